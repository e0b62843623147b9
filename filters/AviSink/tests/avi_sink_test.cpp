// The "AVI Writer" filter in a graph: dynamic pins, a recording from an MPEG-4 and a PCM
// source pin read back by ffprobe and ffmpeg, one EC_COMPLETE, the writer thread at work
// on every run, write failures reported as EC_ERRORABORT, and IAviSinkConfig,
// IFileSinkFilter, ISpecifyPropertyPages and progress through IMediaSeeking.
#include "avi_test_support.h"
#include "filters/AviSink/avi_sink.h"
#include "filters/testing/frame_source.h"
#include "platform/dshow/tests/test_filters.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

using namespace avitest;

namespace {

// One frame at the filter's default rate, in 100 ns units: 1001 * 10000000 / 24000, rounded down.
constexpr REFERENCE_TIME kFrame = 417083;

// Creates the filter through its factory template and the class id, as a client of the module
// would, so the template itself is tested as well.
CComPtr<IBaseFilter> NewSink() {
  CComPtr<IBaseFilter> f;
  const CFactoryTemplate& t = avisink::FilterTemplate();
  EXPECT_EQ(pel::CreateFromTemplates(std::span<const CFactoryTemplate>(&t, 1), CLSID_AviSink, nullptr,
                                     IBaseFilter::kIid, reinterpret_cast<void**>(&f)),
            S_OK);
  return f;
}

// The subtype is left as GUID_NULL, so only the compression field of the bitmap header names the
// codec.
CMediaType VideoType(int w, int h, DWORD compression) {
  CMediaType mt(MEDIATYPE_Video);
  mt.SetSubtype(&GUID_NULL);
  mt.SetFormatType(&FORMAT_VideoInfo);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  vih->AvgTimePerFrame = kFrame;
  vih->bmiHeader = BITMAPINFOHEADER{40, w, h, 1, 24, compression, static_cast<DWORD>(w * h * 3), 0, 0, 0, 0};
  return mt;
}

CMediaType PcmType() {
  CMediaType mt(MEDIATYPE_Audio);
  mt.SetSubtype(&MEDIASUBTYPE_PCM);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  // Two channels of 16 bits make 4 bytes per sample frame, and 48000 of those make 192000 bytes a
  // second.
  WAVEFORMATEX wf{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
  mt.SetFormat(reinterpret_cast<BYTE*>(&wf), sizeof wf);
  return mt;
}

// The times come from the frame's index, so each frame starts exactly where the one before it
// ends.
std::vector<ftest::Frame> VideoFramesOf(const VideoFrames& v) {
  std::vector<ftest::Frame> out;
  for (size_t i = 0; i < v.frames.size(); ++i)
    out.push_back({v.frames[i].data, static_cast<REFERENCE_TIME>(i) * kFrame,
                   static_cast<REFERENCE_TIME>(i + 1) * kFrame, (v.frames[i].flags & avisink::kAviKeyFrame) != 0});
  return out;
}

// The slice must be a multiple of 4 and above zero: a step of 0 would never end, and another size
// would cut through a sample frame. The last slice may be shorter.
std::vector<ftest::Frame> PcmFrames(const std::vector<BYTE>& pcm, size_t slice) {
  std::vector<ftest::Frame> out;
  for (size_t at = 0; at < pcm.size(); at += slice) {
    const size_t n = std::min(slice, pcm.size() - at);
    // Counted from the byte position and not added up, so rounding errors do not grow. With slices
    // of 4800 bytes the second one starts at 4800 / 4 * 10000000 / 48000 = 250000, which is 25 ms.
    const REFERENCE_TIME t = static_cast<REFERENCE_TIME>(at / 4) * 10'000'000 / 48000;
    out.push_back({std::vector<BYTE>(pcm.begin() + static_cast<std::ptrdiff_t>(at),
                                     pcm.begin() + static_cast<std::ptrdiff_t>(at + n)),
                   t, t + static_cast<REFERENCE_TIME>(n / 4) * 10'000'000 / 48000, true});
  }
  return out;
}

// A graph with one source and the sink, ready for connections. The source is held by a plain
// pointer because the tests call its own methods, so its reference is given back by hand in the
// destructor.
struct Recording {
  CComPtr<IGraphBuilder> graph;
  CComPtr<IMediaControl> control;
  CComPtr<IMediaEventEx> events;
  ftest::CFrameSource* source = ftest::CFrameSource::Create();
  CComPtr<IBaseFilter> sink = NewSink();

  Recording() {
    EXPECT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph)), S_OK);
    control = CComPtr<IMediaControl>::From(graph.Get());
    events = CComPtr<IMediaEventEx>::From(graph.Get());
    EXPECT_EQ(graph->AddFilter(source, u"Source"), S_OK);
    EXPECT_EQ(graph->AddFilter(sink.Get(), u"AVI Writer"), S_OK);
    // Without a clock the samples are not held back until their time, and two seconds of material
    // do not take two seconds to record.
    CComPtr<IMediaFilter>::From(graph.Get())->SetSyncSource(nullptr);
  }
  ~Recording() {
    // Streaming has to end before the filters go. The graph is released next, and the source last,
    // since this object holds a reference of its own to it.
    control->Stop();
    graph.Release();
    source->Release();
  }
  void Connect(IPin* out) {
    // Always the sink's last pin: the free one.
    IPin* in = nullptr;
    // The sink adds a free pin each time its last one is connected, so the index changes with
    // every connection and is searched for again.
    for (int i = 0;; ++i) {
      IPin* p = testf::PinAt(sink.Get(), i);
      if (!p) break;
      in = p;
    }
    ASSERT_EQ(graph->ConnectDirect(out, in, nullptr), S_OK);
  }
  void SetFile(const std::string& path) {
    const std::u16string wide(path.begin(), path.end());
    ASSERT_EQ(CComPtr<IFileSinkFilter>::From(sink.Get())->SetFileName(wide.c_str(), nullptr), S_OK);
  }
  // The raw events until EC_COMPLETE (default handling off), counting EC_COMPLETE.
  int CompleteEvents(int waitMs) {
    int n = 0;
    // Ends when no event arrives for waitMs. The wait starts anew after each event, so a second
    // EC_COMPLETE shortly after the first would still be counted.
    for (;;) {
      LONG code = 0;
      LONG_PTR a = 0, b = 0;
      if (events->GetEvent(&code, &a, &b, waitMs) != S_OK) return n;
      if (code == EC_COMPLETE) ++n;
    }
  }
};

std::vector<std::u16string> PinNames(IBaseFilter* f) {
  std::vector<std::u16string> names;
  for (int i = 0;; ++i) {
    IPin* p = testf::PinAt(f, i);
    if (!p) break;
    PIN_INFO info{};
    p->QueryPinInfo(&info);
    // QueryPinInfo returns the filter with a reference, which would leak if it were not released
    // here.
    if (info.pFilter) info.pFilter->Release();
    names.push_back(info.achName);
  }
  return names;
}

// Records 48 frames of video and two seconds of stereo sound through two pins. The file is then
// judged by tools other than the writer: ffmpeg must decode it without errors and give back the
// same amount of PCM.
TEST(AviSink, RecordsVideoAndAudioPinsIntoAFileFfmpegReads) {
  const VideoFrames v = MakeMpeg4(48, 12);
  const std::vector<BYTE> pcm = MakeRaw("-f lavfi -i sine=frequency=300:sample_rate=48000:duration=2 -ac 2 -f s16le",
                                        "src.pcm");
  Recording r;
  IPin* vout = r.source->AddStream(u"Video", VideoType(v.width, v.height, avisink::Fourcc("FMP4")), VideoFramesOf(v));
  IPin* aout = r.source->AddStream(u"Audio", PcmType(), PcmFrames(pcm, 4800));
  // Before the first connection there is just one pin to connect to.
  EXPECT_EQ(PinNames(r.sink.Get()), (std::vector<std::u16string>{u"Input0"}));
  r.Connect(vout);
  r.Connect(aout);
  // Two connected pins and one free.
  EXPECT_EQ(PinNames(r.sink.Get()), (std::vector<std::u16string>{u"Input0", u"Input1", u"Input2"}));
  const std::string path = Root() + "/graph.avi";
  r.SetFile(path);
  // By default the graph handles EC_COMPLETE itself and passes on a single one when all its
  // renderers are done. Only with that turned off can the test see how many the filter sends.
  ASSERT_EQ(r.events->CancelDefaultHandling(EC_COMPLETE), S_OK);
  ASSERT_TRUE(SUCCEEDED(r.control->Run()));
  EXPECT_EQ(r.CompleteEvents(3000), 1) << "one EC_COMPLETE for the filter, not one per pin";
  ASSERT_EQ(r.control->Stop(), S_OK);
  EXPECT_EQ(DecodeErrors(path), "");
  EXPECT_EQ(Probe(path, "v:0", "nb_read_frames"), 48);
  const RunResult back = avitest::Run("ffmpeg -v error -i '" + path + "' -map 0:a -f s16le -", false);
  // Compares the sizes only; the 384000 or so bytes of sound must come back without a gap or an
  // addition.
  EXPECT_EQ(back.out.size(), pcm.size());
  // The header area in front has a fixed size, so the movi list starts at the same place in the
  // file whatever the streams are.
  EXPECT_EQ(MoviListPosition(ReadFile(path)), 8192u);
  // Progress: frames written, or the largest video time.
  CComPtr<IMediaSeeking> seek = CComPtr<IMediaSeeking>::From(r.sink.Get());
  ASSERT_TRUE(seek);
  DWORD caps = 0;
  EXPECT_EQ(seek->GetCapabilities(&caps), S_OK);
  // Position can be read, but no seeking is offered.
  EXPECT_EQ(caps, AM_SEEKING_CanGetCurrentPos);
  LONGLONG pos = 0;
  EXPECT_EQ(seek->GetCurrentPosition(&pos), S_OK);
  // The position counts frames until another time format is chosen.
  EXPECT_EQ(pos, 48);
  EXPECT_EQ(seek->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
  EXPECT_EQ(seek->GetCurrentPosition(&pos), S_OK);
  // In media time it is the start of the last frame, number 47 counting from 0, and not its end.
  EXPECT_EQ(pos, 47 * kFrame);
}

// Runs the same connected filter twice with a new file each time. Both files must grow before Stop
// is called, so a writer that saved all its data only on stopping, or worked only in the first
// run, would fail here.
TEST(AviSink, TheWriterThreadWritesDuringEveryRun) {
  const VideoFrames v = MakeMpeg4(24, 12);
  Recording r;
  r.Connect(r.source->AddStream(u"Video", VideoType(v.width, v.height, avisink::Fourcc("FMP4")), VideoFramesOf(v)));
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const std::string path = Root() + "/run" + std::to_string(run) + ".avi";
    r.SetFile(path);
    ASSERT_TRUE(SUCCEEDED(r.control->Run()));
    ASSERT_TRUE(ftest::WaitEvent(r.events.Get(), EC_COMPLETE));
    // Still running: the thread has written the frames by now.
    bool grown = false;
    // Waits up to 40 times 100 ms. The file must pass 8192 + 10000 bytes, which is beyond the
    // header area and so proves that frame data has arrived.
    for (int i = 0; i < 40 && !grown; ++i) {
      grown = std::filesystem::exists(path) && std::filesystem::file_size(path) > 8192 + 10000;
      if (!grown) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(grown) << "frames reach the file while the graph runs";
    ASSERT_EQ(r.control->Stop(), S_OK);
    EXPECT_EQ(Probe(path, "v:0", "nb_read_frames"), 24);
  }
}

// An error must be seen in two places: as the result of Run, and as an EC_ERRORABORT event that
// carries the code.
TEST(AviSink, AFailedWriteIsReportedAndTheRunRefused) {
  Recording r;
  const VideoFrames v = MakeMpeg4(2, 12);
  r.Connect(r.source->AddStream(u"Video", VideoType(v.width, v.height, avisink::Fourcc("FMP4")), VideoFramesOf(v)));
  // On Linux this device opens normally but fails each write with ENOSPC, so the failure comes
  // from writing and not from creating the file.
  r.SetFile("/dev/full");
  // Run is called on the filter itself, so the result is the filter's own and not one the graph
  // has made of it.
  EXPECT_TRUE(FAILED(CComPtr<IMediaFilter>::From(r.sink.Get())->Run(0)));
  LONG_PTR p1 = 0;
  EXPECT_TRUE(testf::WaitEvent(r.events.Get(), EC_ERRORABORT, &p1, 2000));
  // The expected code is built with the same errno mapping that LastErrorResult uses.
  EXPECT_EQ(static_cast<HRESULT>(p1), HRESULT_FROM_WIN32(::Win32ErrorFromErrno(ENOSPC)));
  // Here the file cannot even be created, because its folder does not exist.
  r.SetFile(Root() + "/no/such/folder/x.avi");
  EXPECT_TRUE(FAILED(CComPtr<IMediaFilter>::From(r.sink.Get())->Run(0)));
}

// Checks the defaults, the null pointers, the settings one by one and as a block, and the limits
// on names. Nothing is connected, so the whole test works on a filter without a graph.
TEST(AviSink, ConfigurationAndFileInterfacesAnswerAsDocumented) {
  CComPtr<IBaseFilter> f = NewSink();
  CComPtr<IAviSinkConfig> c = CComPtr<IAviSinkConfig>::From(f.Get());
  ASSERT_TRUE(c);
  AVISINK_SETTINGS s{};
  // These are the values of a new filter; 24000 / 1001 is the usual 23.976 frames a second, and
  // the buffer is 1 MB.
  ASSERT_EQ(c->GetSettings(&s), S_OK);
  EXPECT_EQ(s.captureMode, 0);
  EXPECT_EQ(s.rate, 24000u);
  EXPECT_EQ(s.scale, 1001u);
  EXPECT_EQ(s.audioPreload, 500u);
  EXPECT_EQ(s.bufferSize, 0x100000);
  EXPECT_EQ(s.splitting, 0);
  EXPECT_EQ(s.filePartSize, 0);
  EXPECT_EQ(s.maxParts, 0);
  // Every getter refuses a null pointer.
  EXPECT_EQ(c->GetCaptureMode(nullptr), E_INVALIDARG);
  EXPECT_EQ(c->GetRate(nullptr), E_INVALIDARG);
  EXPECT_EQ(c->GetScale(nullptr), E_INVALIDARG);
  EXPECT_EQ(c->GetFirstPass(nullptr), E_INVALIDARG);
  EXPECT_EQ(c->GetAudioPreload(nullptr), E_INVALIDARG);
  EXPECT_EQ(c->GetBufferSize(nullptr), E_INVALIDARG);
  EXPECT_EQ(c->GetSplitting(nullptr), E_INVALIDARG);
  EXPECT_EQ(c->GetFilePartSize(nullptr), E_INVALIDARG);
  EXPECT_EQ(c->GetSettings(nullptr), E_INVALIDARG);
  EXPECT_EQ(c->GetPartCount(nullptr), E_INVALIDARG);
  // Splitting off clears the part size.
  ASSERT_EQ(c->SetSplitting(TRUE), S_OK);
  // 700 MB in bytes is 700 * 1048576 = 734003200.
  ASSERT_EQ(c->SetFilePartSize(700LL << 20), S_OK);
  LONGLONG part = 0;
  ASSERT_EQ(c->GetFilePartSize(&part), S_OK);
  EXPECT_EQ(part, 734003200);
  ASSERT_EQ(c->SetSplitting(FALSE), S_OK);
  ASSERT_EQ(c->GetFilePartSize(&part), S_OK);
  EXPECT_EQ(part, 0);
  // The values follow the order of the fields: capture mode, rate, scale, first pass, audio
  // preload, splitting, part size, most parts, buffer size.
  AVISINK_SETTINGS all{1, 30000, 1001, 1, 250, 1, 1 << 20, 3, 42};
  ASSERT_EQ(c->SetSettings(&all), S_OK);
  ASSERT_EQ(c->GetSettings(&s), S_OK);
  EXPECT_EQ(s.captureMode, 1);
  EXPECT_EQ(s.rate, 30000u);
  EXPECT_EQ(s.scale, 1001u);
  EXPECT_EQ(s.firstPass, 1);
  EXPECT_EQ(s.audioPreload, 250u);
  EXPECT_EQ(s.splitting, 1);
  EXPECT_EQ(s.filePartSize, 1 << 20);
  EXPECT_EQ(s.maxParts, 3);
  EXPECT_EQ(s.bufferSize, 42);
  EXPECT_EQ(c->SetAudioStreamFilePath(u"/tmp/a"), E_FAIL) << "no audio pin";
  // One character more than the 260 allowed. The length is checked before the audio pin is looked
  // for, since the short path above fails with E_FAIL and this one with the name error.
  const std::u16string tooLong(261, u'a');
  EXPECT_EQ(c->SetAudioStreamFilePath(tooLong.c_str()), HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));

  CComPtr<IFileSinkFilter> file = CComPtr<IFileSinkFilter>::From(f.Get());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->SetFileName(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(file->SetFileName(tooLong.c_str(), nullptr), HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
  // Starts as a pointer that is not null, so the check below proves that the call wrote null for a
  // filter without a file name.
  WCHAR* name = reinterpret_cast<WCHAR*>(1);
  ASSERT_EQ(file->GetCurFile(&name, nullptr), S_OK);
  EXPECT_EQ(name, nullptr);
  ASSERT_EQ(file->SetFileName(u"/tmp/rec.avi", nullptr), S_OK);
  AM_MEDIA_TYPE mt;
  // Filled with a pattern for the same reason: the zeros found afterwards must have been written
  // by GetCurFile.
  std::memset(&mt, 0xAB, sizeof mt);
  ASSERT_EQ(file->GetCurFile(&name, &mt), S_OK);
  EXPECT_EQ(std::u16string(name), u"/tmp/rec.avi");
  // The string was allocated for the caller, who has to free it, like the page list further down.
  CoTaskMemFree(name);
  EXPECT_EQ(mt.majortype, GUID_NULL);
  EXPECT_EQ(mt.cbFormat, 0u);
  EXPECT_EQ(file->GetCurFile(nullptr, nullptr), E_POINTER);

  CComPtr<ISpecifyPropertyPages> pages = CComPtr<ISpecifyPropertyPages>::From(f.Get());
  CAUUID list{};
  ASSERT_EQ(pages->GetPages(&list), S_OK);
  ASSERT_EQ(list.cElems, 1u);
  EXPECT_EQ(list.pElems[0], CLSID_AviSinkPropertyPage);
  CoTaskMemFree(list.pElems);

  const AMOVIESETUP_FILTER* setup = avisink::FilterTemplate().m_pAMovieSetup_Filter;
  // With this merit the graph never picks the filter by itself when it looks for a renderer; it
  // must be added on purpose.
  EXPECT_EQ(setup->dwMerit, MERIT_DO_NOT_USE);
  EXPECT_EQ(std::u16string(setup->strName), u"AVI Writer");
  // Tells that the input pin may exist more than once, in line with the pins that appear on
  // connection.
  EXPECT_TRUE(setup->lpPin[0].bMany);
}

// Text is refused on the first free pin. The second video stream is refused although a pin is free
// for it, because the writer takes only one video stream.
TEST(AviSink, OnlyVideoAndAudioConnectAndASecondVideoStreamIsRefused) {
  Recording r;
  const VideoFrames v = MakeMpeg4(2, 12);
  CMediaType text(MEDIATYPE_Text);
  IPin* t = r.source->AddStream(u"Text", text, {});
  IPin* v1 = r.source->AddStream(u"V1", VideoType(v.width, v.height, avisink::Fourcc("FMP4")), VideoFramesOf(v));
  IPin* v2 = r.source->AddStream(u"V2", VideoType(v.width, v.height, avisink::Fourcc("FMP4")), VideoFramesOf(v));
  EXPECT_TRUE(FAILED(r.graph->ConnectDirect(t, testf::PinAt(r.sink.Get(), 0), nullptr)));
  r.Connect(v1);
  EXPECT_TRUE(FAILED(r.graph->ConnectDirect(v2, testf::PinAt(r.sink.Get(), 1), nullptr)));
  // One connected and one free pin: a refused connection must not add another.
  EXPECT_EQ(PinNames(r.sink.Get()).size(), 2u);
}

}  // namespace

namespace {

// The first pass stores the sound in a stream chunk file and writes no AVI. The second has only a
// video pin and takes the sound from that file. In the end the AVI must hold as many audio packets
// as the MP3 it all began with.
TEST(AviSink, TwoPassesThroughTheGraphAddTheFirstPassAudioBack) {
  const VideoFrames v = MakeMpeg4(48, 12);
  const std::vector<BYTE> mp3 =
      MakeRaw("-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 -ac 2 -c:a libmp3lame -b:a 128k "
              "-write_xing 0 -id3v2_version 0 -f mp3",
              "src.mp3");
  CMediaType mp3Type(MEDIATYPE_Audio);
  const GUID layer3 = FourccSubtype(WAVE_FORMAT_MPEGLAYER3);
  mp3Type.SetSubtype(&layer3);
  mp3Type.SetFormatType(&FORMAT_WaveFormatEx);
  // 128000 bits a second are 16000 bytes a second.
  WAVEFORMATEX wf{WAVE_FORMAT_MPEGLAYER3, 2, 44100, 16000, 1152, 0, 0};
  mp3Type.SetFormat(reinterpret_cast<BYTE*>(&wf), sizeof wf);
  std::vector<ftest::Frame> slices;
  // Slices of 1000 bytes do not match the MPEG frames, which are 417 or 418 bytes long here, so
  // most slices end inside a frame and the input has to join the pieces. Only the first slice has
  // a time; the later frames must be timed by their own lengths.
  for (size_t at = 0; at < mp3.size(); at += 1000)
    slices.push_back({std::vector<BYTE>(mp3.begin() + static_cast<std::ptrdiff_t>(at),
                                        mp3.begin() + static_cast<std::ptrdiff_t>(std::min(at + 1000, mp3.size()))),
                      at == 0 ? std::optional<REFERENCE_TIME>(0) : std::nullopt, 0, true});
  const std::string side = Root() + "/graph_pass1.audio";
  const std::u16string wideSide(side.begin(), side.end());
  const std::string pass1 = Root() + "/graph_pass1.avi";
  {
    Recording r;
    r.Connect(r.source->AddStream(u"Video", VideoType(v.width, v.height, avisink::Fourcc("FMP4")), VideoFramesOf(v)));
    r.Connect(r.source->AddStream(u"Audio", mp3Type, slices));
    CComPtr<IAviSinkConfig> c = CComPtr<IAviSinkConfig>::From(r.sink.Get());
    ASSERT_EQ(c->SetFirstPass(TRUE), S_OK);
    // Works only now that the audio pin is connected; without one the call fails.
    ASSERT_EQ(c->SetAudioStreamFilePath(wideSide.c_str()), S_OK);
    r.SetFile(pass1);
    ASSERT_TRUE(SUCCEEDED(r.control->Run()));
    ASSERT_TRUE(ftest::WaitEvent(r.events.Get(), EC_COMPLETE));
    ASSERT_EQ(r.control->Stop(), S_OK);
  }
  EXPECT_FALSE(std::filesystem::exists(pass1)) << "no AVI in the first pass";
  ASSERT_TRUE(std::filesystem::exists(side));
  const std::string pass2 = Root() + "/graph_pass2.avi";
  {
    // A new graph and a new sink, so nothing but the side file passes from one run to the other.
    Recording r;
    r.Connect(r.source->AddStream(u"Video", VideoType(v.width, v.height, avisink::Fourcc("FMP4")), VideoFramesOf(v)));
    CComPtr<IAviSinkConfig> c = CComPtr<IAviSinkConfig>::From(r.sink.Get());
    ASSERT_EQ(c->AddStreamFile(wideSide.c_str()), S_OK);
    // A file that cannot be opened gives the system's error, and the stream added just before
    // stays usable.
    EXPECT_EQ(c->AddStreamFile(u"/no/such/file"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    r.SetFile(pass2);
    ASSERT_TRUE(SUCCEEDED(r.control->Run()));
    ASSERT_TRUE(ftest::WaitEvent(r.events.Get(), EC_COMPLETE));
    ASSERT_EQ(r.control->Stop(), S_OK);
    LONG parts = 0;
    ASSERT_EQ(c->GetPartCount(&parts), S_OK);
    EXPECT_EQ(parts, 1);
  }
  EXPECT_EQ(DecodeErrors(pass2), "");
  EXPECT_EQ(Probe(pass2, "v:0", "nb_read_frames"), 48);
  // Equal counts show that no frame was lost where slices were joined or when the side file was
  // written and read back.
  EXPECT_EQ(Probe(pass2, "a:0", "nb_read_packets"), Probe(Root() + "/src.mp3", "a:0", "nb_read_packets"));
}

}  // namespace
