// The Multiplexer2 in a graph: FFmpeg-made MPEG-2 video and MP2 audio joined into a
// program stream that FFmpeg reads back (both streams, a clean decode, the elementary
// streams unchanged), with 2048-byte packs and a rising SCR; the end of stream passed on
// once, after the last pack, so that a File Writer stopped at the completion event holds
// the whole stream; a File Writer that goes on in its next files at group starts; its media
// types; and a run that ends before the bit rates are known.
#include "filters/psjoin/mux2_filter.h"
#include "filters/shiftfile/file_writer_filter.h"
#include "pack_reader.h"
#include "stream_filters.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <set>
#include <thread>

using namespace mux2test;
namespace tk = pel::testkit;

namespace {

CMediaType VideoType() {
  CMediaType mt(MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
  mt.SetFormatType(&FORMAT_MPEG2Video);
  mt.AllocFormatBuffer(SIZE_MPEG2VIDEOINFO(0));
  std::memset(mt.Format(), 0, mt.FormatLength());
  return mt;
}

CMediaType AudioType(DWORD bitRate, DWORD sampleRate, const GUID& subtype = MEDIASUBTYPE_MPEG2_AUDIO) {
  CMediaType mt(MEDIATYPE_Audio);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  MPEG1WAVEFORMAT wf{};
  wf.wfx.wFormatTag = WAVE_FORMAT_MPEG;
  wf.wfx.nChannels = 2;
  wf.wfx.nSamplesPerSec = sampleRate;
  wf.wfx.nAvgBytesPerSec = bitRate / 8;
  wf.wfx.cbSize = 22;
  wf.fwHeadLayer = 2;
  wf.dwHeadBitrate = bitRate;
  mt.SetFormat(reinterpret_cast<const BYTE*>(&wf), sizeof wf);
  return mt;
}

struct Graph {
  CComPtr<IGraphBuilder> graph;
  CComPtr<IMediaControl> control;
  CMpegMux2Filter* mux = nullptr;
  CPacketSource* video = nullptr;
  CPacketSource* audio = nullptr;
  CKeepingSink* sink = nullptr;

  // Downstream is a CKeepingSink unless a filter and its input pin are given.
  Graph(std::vector<Packet> v, std::vector<Packet> a, const CMediaType& audioType, IBaseFilter* downstream = nullptr,
        IPin* downstreamIn = nullptr) {
    EXPECT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph)), S_OK);
    control = CComPtr<IMediaControl>::From(graph.Get());
    HRESULT hr = E_FAIL;
    mux = static_cast<CMpegMux2Filter*>(CMpegMux2Filter::CreateInstance(nullptr, &hr));
    EXPECT_EQ(hr, S_OK);
    mux->NonDelegatingAddRef();
    video = CPacketSource::Create(VideoType(), std::move(v));
    audio = CPacketSource::Create(audioType, std::move(a));
    if (!downstream) {
      sink = CKeepingSink::Create();
      downstream = sink;
      downstreamIn = sink->In();
    }
    EXPECT_EQ(graph->AddFilter(mux, kMpegMux2FilterName), S_OK);
    EXPECT_EQ(graph->AddFilter(video, u"Video"), S_OK);
    EXPECT_EQ(graph->AddFilter(audio, u"Audio"), S_OK);
    EXPECT_EQ(graph->AddFilter(downstream, u"Sink"), S_OK);
    EXPECT_EQ(graph->ConnectDirect(video->Out(), mux->GetInputPin(0), nullptr), S_OK);
    EXPECT_EQ(graph->ConnectDirect(audio->Out(), mux->GetInputPin(1), nullptr), S_OK);
    EXPECT_EQ(graph->ConnectDirect(mux->GetOutputPin(0), downstreamIn, nullptr), S_OK);
    CComPtr<IMediaFilter> mf = CComPtr<IMediaFilter>::From(graph.Get());
    EXPECT_EQ(mf->SetSyncSource(nullptr), S_OK);
  }
  ~Graph() {
    control->Stop();
    control.Release();
    graph.Release();
    for (CUnknown* f : std::initializer_list<CUnknown*>{mux, video, audio, sink})
      if (f) f->NonDelegatingRelease();
  }
};

tk::ProgramResult Tool(const std::vector<std::string>& argv) {
  tk::ProgramResult r = tk::RunProgram(argv);
  EXPECT_EQ(r.exitCode, 0) << argv[0] << ": " << r.err;
  return r;
}

std::vector<BYTE> Bytes(const std::string& path) {
  std::vector<std::uint8_t> b = tk::ReadBytes(path);
  return std::vector<BYTE>(b.begin(), b.end());
}

// FFmpeg-made elementary streams of the given length and the packets cut from them.
struct Streams {
  std::vector<BYTE> videoEs, audioEs;
  std::vector<Packet> video, audio;
  DWORD bitRate = 0, sampleRate = 0;
};

Streams MakeStreams(const std::string& dir, const char* seconds, const char* audioRate = "192k",
                    const char* sampleRate = "48000") {
  std::filesystem::create_directories(dir);
  const std::string m2v = dir + "/in.m2v", mp2 = dir + "/in.mp2";
  Tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=352x288:rate=30,noise=alls=20:allf=t+u", "-t",
        seconds, "-c:v", "mpeg2video", "-b:v", "4M", "-maxrate", "4M", "-bufsize", "1835k", "-g", "15", "-bf", "2", "-f",
        "mpeg2video", m2v});
  Tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", std::string("sine=frequency=440:sample_rate=") + sampleRate,
        "-t", seconds, "-ac", "2", "-c:a", "mp2", "-b:a", audioRate, "-f", "mp2", mp2});
  Streams s;
  s.videoEs = Bytes(m2v);
  s.audioEs = Bytes(mp2);
  s.audio = SplitAudio(s.audioEs, &s.bitRate, &s.sampleRate);
  s.video = SplitVideo(s.videoEs, 333333);
  return s;
}

// FFmpeg reads the program stream in file cleanly, and both elementary streams come back
// byte for byte.
void ExpectStreamsBack(const std::string& dir, const std::string& file, const Streams& in) {
  tk::ProgramResult probe =
      Tool({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", file});
  EXPECT_NE(probe.out.find("mpeg2video"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("mp2"), std::string::npos) << probe.out;
  tk::ProgramResult decode = Tool({"ffmpeg", "-v", "error", "-i", file, "-f", "null", "-"});
  EXPECT_EQ(decode.err, "");

  const std::string m2vBack = dir + "/back.m2v", mp2Back = dir + "/back.mp2";
  Tool({"ffmpeg", "-v", "error", "-y", "-i", file, "-map", "0:v", "-c", "copy", "-f", "mpeg2video", m2vBack});
  Tool({"ffmpeg", "-v", "error", "-y", "-i", file, "-map", "0:a", "-c", "copy", "-f", "mp2", mp2Back});
  const std::vector<BYTE> videoBack = Bytes(m2vBack), audioBack = Bytes(mp2Back);
  EXPECT_TRUE(videoBack == in.videoEs) << "video differs: " << videoBack.size() << " of " << in.videoEs.size()
                                       << " bytes back";
  EXPECT_TRUE(audioBack == in.audioEs) << "audio differs: " << audioBack.size() << " of " << in.audioEs.size()
                                       << " bytes back";
}

TEST(Mux2Filter, FfmpegReadsTheJoinedStream) {
  const std::string dir = tk::RootPath("mux2");
  const std::string out = dir + "/out.mpg";
  Streams in = MakeStreams(dir, "4");
  ASSERT_FALSE(in.videoEs.empty());
  ASSERT_FALSE(in.audioEs.empty());
  ASSERT_EQ(in.bitRate, 192000u);
  ASSERT_GT(in.video.size(), 100u);

  Graph g(in.video, in.audio, AudioType(in.bitRate, in.sampleRate));
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  // Both inputs have ended: one end goes downstream, after the last pack and the end code.
  ASSERT_TRUE(g.sink->WaitEnds(1));
  {
    const std::vector<std::vector<BYTE>> atEnd = g.sink->Samples();
    ASSERT_FALSE(atEnd.empty());
    EXPECT_TRUE(packs::Read(std::vector<uint8_t>(atEnd.back().begin(), atEnd.back().end())).endCode)
        << "end of stream before the end code";
  }
  EXPECT_FALSE(g.mux->WorkerRunning());
  const size_t countAtEnd = g.sink->Count();
  ASSERT_EQ(g.control->Pause(), S_OK);  // nothing is left for the pause to send
  ASSERT_EQ(g.control->Stop(), S_OK);
  EXPECT_EQ(g.sink->Count(), countAtEnd);
  EXPECT_FALSE(g.sink->WaitEnds(2, 0)) << "more than one end of stream";

  const std::vector<std::vector<BYTE>> samples = g.sink->Samples();
  ASSERT_GT(samples.size(), 300u);  // more than are held back: packs left during the run too
  std::string file;
  uint64_t lastScr = 0;
  std::set<uint32_t> rates;
  for (size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    file.append(samples[i].begin(), samples[i].end());
    const packs::Pack p = packs::Read(std::vector<uint8_t>(samples[i].begin(), samples[i].end()));
    if (i + 1 == samples.size()) {
      EXPECT_TRUE(p.endCode);
      continue;
    }
    ASSERT_EQ(p.size, 2048u);
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.opening, i == 0);
    if (i > 0) {
      EXPECT_GT(p.scr27, lastScr);
    }
    lastScr = p.scr27;
    if (!p.opening) rates.insert(p.muxRate);
  }
  // Packs sent during the run carry the 10 % margin, those sent at the end none.
  ASSERT_EQ(rates.size(), 2u);
  EXPECT_EQ(*rates.rbegin(), *rates.begin() * 11 / 10);
  ASSERT_TRUE(tk::WriteFile(out, file));
  ExpectStreamsBack(dir, out, in);
}

// A recording graph ends at the completion event: the File Writer is stopped (and its file
// cut) as soon as the end of stream reached it, so every pack must be written before that.
TEST(Mux2Filter, FileWriterHoldsTheWholeStreamAtCompletion) {
  const std::string dir = tk::RootPath("mux2file");
  const std::string out = dir + "/out.mpg";
  Streams in = MakeStreams(dir, "3");
  ASSERT_EQ(in.bitRate, 192000u);
  ASSERT_GT(in.video.size(), 60u);

  HRESULT hr = E_FAIL;
  CUnknown* made = CFileWriterFilter::CreateInstance(nullptr, &hr);
  ASSERT_EQ(hr, S_OK);
  made->NonDelegatingAddRef();
  auto* writer = static_cast<CFileWriterFilter*>(made);
  ASSERT_EQ(writer->SetFileName(std::u16string(out.begin(), out.end()).c_str(), nullptr), S_OK);
  {
    Graph g(in.video, in.audio, AudioType(in.bitRate, in.sampleRate), writer->Filter(), writer->InputPin());
    CComPtr<IMediaEventEx> events = CComPtr<IMediaEventEx>::From(g.graph.Get());
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    LONG code = 0;
    ASSERT_EQ(events->WaitForCompletion(20000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    ASSERT_EQ(g.control->Stop(), S_OK);
  }
  made->NonDelegatingRelease();
  ExpectStreamsBack(dir, out, in);
}

// Asked through IMpegMuxGroupStarts, the filter sends every pack that begins a group of
// pictures (a video sample that begins with the sequence header) as a sync point, with a
// system header after its pack header and the sequence header first in its packet; no
// other pack is a sync point. Off (the default), none is.
TEST(Mux2Filter, MarkedGroupsLeaveAsSyncPoints) {
  const std::string dir = tk::RootPath("mux2_groups");
  Streams in = MakeStreams(dir, "2");
  ASSERT_GT(in.video.size(), 50u);
  size_t groups = 0;
  for (const Packet& p : in.video)
    groups += p.bytes.size() >= 4 && p.bytes[0] == 0 && p.bytes[1] == 0 && p.bytes[2] == 1 && p.bytes[3] == 0xB3;
  ASSERT_GE(groups, 4u);
  for (BOOL on : {TRUE, FALSE}) {
    SCOPED_TRACE(on ? "group starts on" : "off");
    Graph g(in.video, in.audio, AudioType(in.bitRate, in.sampleRate));
    auto marks = CComPtr<IMpegMuxGroupStarts>::From(static_cast<IBaseFilter*>(g.mux));
    ASSERT_TRUE(marks);
    BOOL now = TRUE;
    EXPECT_EQ(marks->GetGroupStarts(&now), S_OK);
    EXPECT_EQ(now, FALSE) << "off by default";
    EXPECT_EQ(marks->GetGroupStarts(nullptr), E_POINTER);
    ASSERT_EQ(marks->SetGroupStarts(on), S_OK);
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    ASSERT_TRUE(g.sink->WaitEnds(1));
    const auto samples = g.sink->Samples();
    const auto sync = g.sink->SyncPoints();
    ASSERT_EQ(sync.size(), samples.size());
    size_t marked = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
      if (!sync[i]) continue;
      ++marked;
      const std::vector<uint8_t> s(samples[i].begin(), samples[i].end());
      ASSERT_EQ(s.size(), 2048u) << i;
      EXPECT_EQ(s[14] << 24 | s[15] << 16 | s[16] << 8 | s[17], 0x1BB) << i;
      const size_t pes = 14 + psjoin::kSystemHeaderSize, body = pes + 9 + s[pes + 8];
      EXPECT_EQ(s[pes + 3], 0xE0) << i;
      EXPECT_EQ(s[body] << 24 | s[body + 1] << 16 | s[body + 2] << 8 | s[body + 3], 0x1B3) << i;
    }
    EXPECT_EQ(marked, on ? groups : 0u);
  }
}

// The size of a file once it has stopped growing (the multiplexer has sent what it can of
// the input so far).
uintmax_t SettledSize(const std::string& file) {
  std::error_code ec;
  uintmax_t last = 0;
  for (int same = 0, polls = 0; same < 5 && polls < 500; ++polls) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uintmax_t now = std::filesystem::file_size(file, ec);
    same = !ec && now == last && now > 0 ? same + 1 : 0;
    last = ec ? 0 : now;
  }
  return last;
}

// The joined stream recorded by a File Writer with group starts on, asked to go on in the
// next file before each video packet of `changes` once the file has taken in what came
// before it (the writer changes at the next pack that begins a group); the files in order.
std::vector<std::string> RecordInFiles(const std::string& dir, const Streams& in, const std::vector<size_t>& changes) {
  const std::string base = dir + (changes.empty() ? "/whole" : "/part");
  std::vector<std::string> files{base + ".mpg"};
  for (size_t i = 0; i < changes.size(); ++i) files.push_back(base + std::to_string(i + 2) + ".mpg");
  for (const std::string& f : files) std::filesystem::remove(f);
  HRESULT hr = E_FAIL;
  CUnknown* made = CFileWriterFilter::CreateInstance(nullptr, &hr);
  EXPECT_EQ(hr, S_OK);
  if (FAILED(hr)) return {};
  made->NonDelegatingAddRef();
  auto* writer = static_cast<CFileWriterFilter*>(made);
  EXPECT_EQ(writer->SetFileName(std::u16string(files[0].begin(), files[0].end()).c_str(), nullptr), S_OK);
  {
    Graph g(in.video, in.audio, AudioType(in.bitRate, in.sampleRate), writer->Filter(), writer->InputPin());
    auto marks = CComPtr<IMpegMuxGroupStarts>::From(static_cast<IBaseFilter*>(g.mux));
    EXPECT_TRUE(marks && marks->SetGroupStarts(TRUE) == S_OK);
    size_t asked = 0;
    g.video->Stream()->beforePacket = [&](size_t n) {
      if (asked < changes.size() && n == changes[asked]) {
        EXPECT_GT(SettledSize(files[asked]), 0u);
        const std::string& next = files[++asked];
        EXPECT_EQ(writer->ContinueInFile(std::u16string(next.begin(), next.end()).c_str()), S_OK) << next;
      }
    };
    CComPtr<IMediaEventEx> events = CComPtr<IMediaEventEx>::From(g.graph.Get());
    EXPECT_TRUE(SUCCEEDED(g.control->Run()));
    LONG code = 0;
    EXPECT_EQ(events->WaitForCompletion(20000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(g.control->Stop(), S_OK);
    EXPECT_EQ(asked, changes.size());
  }
  made->NonDelegatingRelease();
  return files;
}

// The presentation times of a file's audio frames, as ffprobe lists them.
std::string AudioFrameTimes(const std::string& file) {
  return Tool({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries", "packet=pts", "-of", "csv=p=0", file})
      .out;
}

// A recording that goes on in its next file while the graph runs (open groups, as a card's
// encoder makes them): every file's sound begins and ends on a frame boundary, so ffmpeg
// decodes each file without a word; together the files hold every audio frame with its
// time, as the file made without a change does, and their sound back to back is the input
// byte for byte. Frames of 576 and 1044/1045 bytes: packs end inside frames.
TEST(Mux2Filter, FilesChangedAtGroupStartsBeginAndEndOnWholeAudioFrames) {
  struct Case {
    const char* rate;
    const char* sampleRate;
  } const cases[] = {{"192k", "48000"}, {"384k", "44100"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rate) + " at " + c.sampleRate);
    const std::string dir = tk::RootPath(std::string("mux2_files_") + c.rate);
    const Streams in = MakeStreams(dir, "4", c.rate, c.sampleRate);
    ASSERT_GT(in.video.size(), 110u);
    const std::vector<std::string> whole = RecordInFiles(dir, in, {});
    const std::vector<std::string> parts = RecordInFiles(dir, in, {20, 50, 80});
    ASSERT_EQ(whole.size(), 1u);
    ASSERT_EQ(parts.size(), 4u);
    std::string times;
    std::vector<BYTE> sound;
    for (const std::string& f : parts) {
      SCOPED_TRACE(f);
      ASSERT_TRUE(std::filesystem::exists(f));
      EXPECT_EQ(Tool({"ffmpeg", "-v", "error", "-i", f, "-f", "null", "-"}).err, "");
      times += AudioFrameTimes(f);
      const std::string mp2 = dir + "/part.mp2";
      Tool({"ffmpeg", "-v", "error", "-y", "-i", f, "-map", "0:a", "-c", "copy", "-f", "mp2", mp2});
      const std::vector<BYTE> back = Bytes(mp2);
      sound.insert(sound.end(), back.begin(), back.end());
    }
    const std::string wholeTimes = AudioFrameTimes(whole[0]);
    EXPECT_EQ(std::count(times.begin(), times.end(), '\n'), static_cast<std::ptrdiff_t>(in.audio.size()));
    EXPECT_EQ(times, wholeTimes) << "every frame once, at its time";
    EXPECT_TRUE(sound == in.audioEs) << sound.size() << " of " << in.audioEs.size() << " bytes";
  }
}

TEST(Mux2Filter, MediaTypes) {
  HRESULT hr = E_FAIL;
  CMpegMux2Filter* f = static_cast<CMpegMux2Filter*>(CMpegMux2Filter::CreateInstance(nullptr, &hr));
  ASSERT_EQ(hr, S_OK);
  f->NonDelegatingAddRef();
  EXPECT_EQ(f->GetPinCount(), 3);
  CMediaType bare(MEDIATYPE_Video);
  bare.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
  const CMediaType video = VideoType();
  const CMediaType audio = AudioType(192000, 48000);
  const CMediaType payload = AudioType(192000, 48000, FourccSubtype(WAVE_FORMAT_MPEG));
  struct Case {
    int pin;
    const CMediaType* mt;
    HRESULT want;
  };
  const Case cases[] = {{0, &video, S_OK},  {0, &bare, S_FALSE}, {0, &audio, S_FALSE},
                        {1, &audio, S_OK},  {1, &payload, S_OK}, {1, &video, S_FALSE}};
  for (const Case& c : cases) EXPECT_EQ(f->CheckInputType(c.pin, c.mt), c.want);

  CMediaType mt;
  EXPECT_EQ(f->GetInputMediaType(0, -1, &mt), E_INVALIDARG);
  EXPECT_EQ(f->GetInputMediaType(0, 2, &mt), E_UNEXPECTED);
  EXPECT_EQ(f->GetInputMediaType(2, 0, &mt), S_FALSE);
  ASSERT_EQ(f->GetInputMediaType(1, 1, &mt), S_OK);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_MPEG2_AUDIO);
  EXPECT_EQ(mt.cbFormat, 0u);
  EXPECT_EQ(f->GetOutputMediaType(0, 1, &mt), E_UNEXPECTED);
  ASSERT_EQ(f->GetOutputMediaType(0, 0, &mt), S_OK);
  EXPECT_EQ(mt.majortype, MEDIATYPE_Stream);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_MPEG2_PROGRAM);

  // The audio bit rate comes from the wave format; a block too short for it is none.
  EXPECT_EQ(f->CompleteInputConnect(1, &audio), S_OK);
  EXPECT_EQ(f->Engine().AudioBitRate(), 192000u);
  CMediaType shortBlock = audio;
  shortBlock.SetFormat(audio.Format(), sizeof(WAVEFORMATEX));
  EXPECT_EQ(f->CompleteInputConnect(1, &shortBlock), S_FALSE);
  f->NonDelegatingRelease();
}

// The worker waits for both bit rates; a run that ends first still ends its worker.
TEST(Mux2Filter, RunEndsBeforeTheRatesAreKnown) {
  HRESULT hr = E_FAIL;
  CMpegMux2Filter* f = static_cast<CMpegMux2Filter*>(CMpegMux2Filter::CreateInstance(nullptr, &hr));
  f->NonDelegatingAddRef();
  ASSERT_EQ(f->Pause(), S_OK);
  ASSERT_TRUE(f->WorkerRunning());
  ASSERT_EQ(f->Run(0), S_OK);
  std::future<HRESULT> paused = std::async(std::launch::async, [f] { return f->Pause(); });
  ASSERT_EQ(paused.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the worker did not end";
  EXPECT_EQ(paused.get(), S_OK);
  EXPECT_FALSE(f->WorkerRunning());
  // Running again after the pause starts a worker again.
  ASSERT_EQ(f->Run(0), S_OK);
  EXPECT_TRUE(f->WorkerRunning());
  ASSERT_EQ(f->Pause(), S_OK);
  EXPECT_FALSE(f->WorkerRunning());
  // The next run gets a worker of its own.
  EXPECT_EQ(f->Stop(), S_OK);
  EXPECT_EQ(f->Pause(), S_OK);
  EXPECT_TRUE(f->WorkerRunning());
  EXPECT_EQ(f->Stop(), S_OK);
  EXPECT_FALSE(f->WorkerRunning());
  f->NonDelegatingRelease();
}

}  // namespace
