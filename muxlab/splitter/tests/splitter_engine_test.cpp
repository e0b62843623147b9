// The splitter's engine on streams made by ffmpeg and on small hand-built data:
// discovery, the reader framework, the time-stamp readers, duration and seeking.
#include "muxlab/splitter/seek_engine.h"
#include "testkit/testkit.h"
#include "muxlab/splitter/stream_discovery.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace MPEG;

namespace {

// A command line of the test's own (ffmpeg, ffprobe with fixed arguments) through the shell.
std::string Run(const std::string& cmd) { return pel::testkit::RunProgram({"/bin/sh", "-c", cmd}).out; }

// Created on the first call and shared by the tests afterwards. The process id keeps parallel runs
// apart; CleanUp removes the directory at the end.
fs::path WorkDir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("splitter_engine_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

struct Made {
  std::string format;  // ffmpeg muxer
  std::string args;    // codec arguments
  int version;
  int audioStreams;
};

// Makes (once) a 6 s stream of test video and tones; returns its path.
fs::path Make(const Made& m) {
  // The codec arguments are not part of the name, so two entries of Formats that differ only in
  // args would share one file.
  std::string name = m.format + "_" + std::to_string(m.audioStreams) + "_" + std::to_string(m.version) + ".mpg";
  fs::path out = WorkDir() / name;
  if (fs::exists(out)) return out;
  std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=352x288:rate=25:duration=6 "
                    "-f lavfi -i sine=frequency=440:duration=6:sample_rate=48000 ";
  if (m.audioStreams > 1) cmd += "-f lavfi -i sine=frequency=880:duration=6:sample_rate=48000 ";
  cmd += "-map 0:v -map 1:a ";
  if (m.audioStreams > 1) cmd += "-map 2:a ";
  cmd += m.args + " -f " + m.format + " " + out.string();
  // An empty path tells the caller that ffmpeg failed.
  if (std::system(cmd.c_str()) != 0) return {};
  return out;
}

// Some tests pick entries by index, 0 for vob and 3 for vcd, so the order matters.
const std::vector<Made>& Formats() {
  static const std::vector<Made> all = {
      {"vob", "-c:v mpeg2video -b:v 2M -c:a mp2 -b:a 192k", 2, 1},
      {"dvd", "-c:v mpeg2video -b:v 2M -c:a mp2 -b:a 192k", 2, 2},
      {"svcd", "-c:v mpeg2video -b:v 2M -c:a mp2 -b:a 224k", 2, 1},
      {"vcd", "-c:v mpeg1video -b:v 1150k -c:a mp2 -b:a 224k -ar 44100", 1, 1},
      {"mpeg", "-c:v mpeg1video -b:v 1M -c:a mp2 -b:a 128k", 1, 2},
  };
  return all;
}

double ProbeValue(const fs::path& p, const char* entry) {
  const std::string v =
      Run("ffprobe -v error -show_entries format=" + std::string(entry) + " -of default=nw=1:nk=1 " + p.string());
  // atof turns empty or unreadable output into 0, so a failed probe shows up as a wrong value in
  // the comparison, not as an error here.
  return std::atof(v.c_str());
}

// The tests replace data between calls to imitate a growing file. A read that passes the end is
// filled up with zeros and answered with S_FALSE.
class CMemorySource : public IByteSource {
 public:
  std::vector<BYTE> data;
  HRESULT Length(LONGLONG* total) override {
    *total = static_cast<LONGLONG>(data.size());
    return S_OK;
  }
  HRESULT SyncRead(LONGLONG pos, LONG n, BYTE* buffer) override {
    LONG done = 0;
    for (; done < n && pos + done < static_cast<LONGLONG>(data.size()); ++done) buffer[done] = data[pos + done];
    for (LONG i = done; i < n; ++i) buffer[i] = 0;
    return done == n ? S_OK : S_FALSE;
  }
};

std::vector<BYTE> ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// First PTS of a video packet at or after byte `from`, in seconds.
double FirstVideoPtsAfter(const std::vector<BYTE>& file, LONGLONG from, int version) {
  // Offsets in this stream count from `from`, which must not lie beyond the end of the file.
  MpegBitStream s(file.data() + from, file.size() - from);
  for (;;) {
    ULONGLONG at = 0;
    if (FAILED(s.FindCodeForward(0x1E0, &at, 0))) return -1;
    ULONGLONG pts = 0;
    if (ReadPesTimeStamp(version, s, &pts) == S_OK) return pts / 90000.0;
    // Steps over the start code just tried; otherwise the search would find the same packet again
    // and never end.
    s.position = at + 4;
  }
}

struct RecordingFactory : IOutputPinFactory {
  std::vector<std::wstring> names;
  HRESULT CreateOutputPin(const std::wstring& name, CSplitterStream*) override {
    names.push_back(name);
    return S_OK;
  }
};

}  // namespace

TEST(SplitterDiscovery, FfmpegStreamsGivePinsWithTheirTypes) {
  for (const Made& m : Formats()) {
    SCOPED_TRACE(m.format);
    const fs::path p = Make(m);
    ASSERT_FALSE(p.empty());
    CFileByteSource src;
    ASSERT_EQ(src.Open(p.string()), S_OK);
    CStreamParserCore core;
    RecordingFactory pins;
    if (m.format == "vcd") {
      // A constrained-parameters stream (CSPS_flag set) is refused.
      EXPECT_EQ(core.CreatePins(src, &pins), E_FAIL);
      EXPECT_TRUE(pins.names.empty());
      continue;
    }
    ASSERT_EQ(core.CreatePins(src, &pins), S_OK) << std::hex << core.LastScanResult();
    EXPECT_EQ(core.Version(), m.version);
    int audio = 0, video = 0;
    for (const auto& [id, r] : core.Streams()) {
      // Records also exist for streams without a pin, such as padding, so the map holds more
      // entries than there are pins.
      if (!r->HasMediaType()) continue;
      const CMediaType& mt = r->mediaType;
      if (r->IsVideo()) {
        ++video;
        EXPECT_TRUE(mt.majortype == MEDIATYPE_Video);
        EXPECT_TRUE(mt.subtype == (m.version == 1 ? MEDIASUBTYPE_MPEG1Payload : MEDIASUBTYPE_MPEG2_VIDEO));
        if (m.version == 2) {
          auto* info = reinterpret_cast<const MPEG2VIDEOINFO*>(mt.Format());
          // 136 is the size of MPEG2VIDEOINFO with its one-element header array included, and the
          // whole sequence header is counted on top. The MPEG-1 block below follows the same rule
          // with 104.
          EXPECT_EQ(mt.FormatLength(), 136 + info->cbSequenceHeader);
          // Times are in units of 100 ns: 10,000,000 / 25 frames gives 400000.
          EXPECT_EQ(info->hdr.AvgTimePerFrame, 400000);
          EXPECT_EQ(info->hdr.bmiHeader.biWidth, 352);
          EXPECT_EQ(info->hdr.rcSource.bottom, 288);
          EXPECT_EQ(reinterpret_cast<const BYTE*>(info->dwSequenceHeader)[3], 0xB3);
          // Main profile at Main level in the DirectShow numbering, which differs from the codes
          // in the stream.
          EXPECT_EQ(info->dwProfile, 2u);
          EXPECT_EQ(info->dwLevel, 2u);
        } else {
          auto* info = reinterpret_cast<const MPEG1VIDEOINFO*>(mt.Format());
          EXPECT_EQ(mt.FormatLength(), 104 + info->cbSequenceHeader);
          EXPECT_EQ(info->cbSequenceHeader, 12u);
          EXPECT_EQ(info->hdr.AvgTimePerFrame, 400000);
          EXPECT_EQ(info->bSequenceHeader[3], 0xB3);
        }
      } else if (r->IsAudio()) {
        ++audio;
        EXPECT_TRUE(mt.subtype == (m.version == 1 ? MEDIASUBTYPE_MPEG1AudioPayload : MEDIASUBTYPE_MPEG2_AUDIO));
        // An 18-byte WAVEFORMATEX plus the 22 extra bytes that cbSize announces.
        ASSERT_EQ(mt.FormatLength(), 40u);
        auto* wf = reinterpret_cast<const MPEG1WAVEFORMAT*>(mt.Format());
        EXPECT_EQ(wf->wfx.wFormatTag, 0x50);
        EXPECT_EQ(wf->fwHeadLayer, 2);
        EXPECT_EQ(wf->wfx.cbSize, 22);
        EXPECT_EQ(wf->wfx.nSamplesPerSec, m.format == "vcd" ? 44100u : 48000u);
        // Flag 16 marks MPEG-1 audio, which holds for these files in either container version, as
        // 44.1 and 48 kHz are MPEG-1 rates.
        EXPECT_EQ(wf->fwHeadFlags & 16, 16);
      }
    }
    EXPECT_EQ(video, 1);
    EXPECT_EQ(audio, m.audioStreams);
    EXPECT_EQ(pins.names.size(), static_cast<size_t>(1 + m.audioStreams));
    // Names carry the record's place among all records in stream-id order.
    for (const auto& n : pins.names) EXPECT_TRUE(n.rfind(L"Audio", 0) == 0 || n.rfind(L"Video", 0) == 0);
  }
}

// AC-3 or LPCM audio in private stream 1 beside MPEG audio: the system header's audio
// bound counts it, but it gets no pin, so discovery completes with the video and the MPEG
// audio. ffmpeg's vob and mpeg muxers list the streams one by one, its dvd muxer gives
// one entry for all audio.
TEST(SplitterDiscovery, PrivateStreamAudioBesideMpegAudioLeavesTheMpegPins) {
  const struct {
    const char* format;
    const char* video;
    const char* other;
    int version;
  } cases[] = {
      {"vob", "mpeg2video", "ac3", 2},
      {"vob", "mpeg2video", "pcm_dvd", 2},
      {"dvd", "mpeg2video", "ac3", 2},
      {"mpeg", "mpeg1video", "ac3", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.other);
    const fs::path p = WorkDir() / (std::string("private_") + c.format + "_" + c.other + ".mpg");
    const std::string cmd =
        std::string("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=352x288:rate=25:duration=2 "
                    "-f lavfi -i sine=frequency=440:duration=2:sample_rate=48000 "
                    "-f lavfi -i sine=frequency=660:duration=2:sample_rate=48000 -map 0:v -map 1:a -map 2:a -c:v ") +
        c.video + " -c:a:0 mp2 -c:a:1 " + c.other + " -f " + c.format + " " + p.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    CFileByteSource src;
    ASSERT_EQ(src.Open(p.string()), S_OK);
    CStreamParserCore core;
    RecordingFactory pins;
    ASSERT_EQ(core.CreatePins(src, &pins), S_OK) << std::hex << core.LastScanResult();
    EXPECT_EQ(core.Version(), c.version);
    // Three streams went in, but the private one gets no pin.
    ASSERT_EQ(pins.names.size(), 2u);
    ASSERT_TRUE(core.Find(0xC0) && core.Find(0xE0));
    EXPECT_TRUE(core.Find(0xC0)->HasMediaType());
    EXPECT_TRUE(core.Find(0xE0)->HasMediaType());
  }
}

TEST(SplitterDiscovery, RefusesEmptyAndPacklessSources) {
  CMemorySource empty;
  CStreamParserCore core;
  EXPECT_EQ(core.CreatePins(empty, nullptr), E_FAIL);
  CMemorySource junk;
  junk.data.assign(5000, 0x47);
  // Constant bytes contain no start code, so the search runs to the end of the data and its own
  // code comes back, unlike the E_FAIL for an empty source.
  EXPECT_EQ(core.CreatePins(junk, nullptr), E_BITSTREAM_BOUNDARY);
}

// Sequence headers: frame-rate codes without a frame duration are refused, not divided by.
TEST(SplitterMediaTypes, VideoFrameRateCodesAndAspect) {
  struct Case {
    DWORD frameRateCode;
    DWORD aspect;
    HRESULT hr;
    REFERENCE_TIME frame;
    DWORD x, y;
  };
  // The durations are cut off, not rounded: 60 frames/s gives 166666 from 166666.67, and
  // 30000/1001 gives 333666. Aspect code 4, a ratio of 2.21 to 1, is expected as 11:5.
  const Case cases[] = {
      {3, 3, S_OK, 400000, 16, 9},        {1, 2, S_OK, 417083, 4, 3},      {8, 4, S_OK, 166666, 11, 5},
      {4, 1, S_OK, 333666, 1, 1},         {0, 2, E_MPEG_SYNTAX, 0, 0, 0},  {9, 2, E_MPEG_SYNTAX, 0, 0, 0},
      {15, 2, E_MPEG_SYNTAX, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frameRateCode);
    // 720x576, bit_rate_value 0x3FFFF... small: sequence header then sequence extension.
    BYTE data[22] = {0, 0, 1, 0xB3, 0x2D, 0x02, 0x40, static_cast<BYTE>((c.aspect << 4) | c.frameRateCode),
                     0x00, 0x4E, 0x23, 0x80,  // bit_rate_value 0x138 (<<6 packing), marker, vbv, flags
                     0, 0, 1, 0xB5, 0x15, 0x8A, 0x00, 0x01, 0x00, 0x00};
    CMediaType mt;
    EXPECT_EQ(BuildVideoMediaType(2, data, sizeof data, mt), c.hr);
    // A refused header leaves no format block to look into.
    if (c.hr != S_OK) continue;
    auto* info = reinterpret_cast<const MPEG2VIDEOINFO*>(mt.Format());
    EXPECT_EQ(info->hdr.AvgTimePerFrame, c.frame);
    EXPECT_EQ(info->hdr.dwPictAspectRatioX, c.x);
    EXPECT_EQ(info->hdr.dwPictAspectRatioY, c.y);
    EXPECT_EQ(info->hdr.bmiHeader.biWidth, 720);
    EXPECT_EQ(info->hdr.bmiHeader.biHeight, 576);
    // The 12-byte sequence header and the 10-byte extension are both kept in the block.
    EXPECT_EQ(info->cbSequenceHeader, 22u);
    EXPECT_EQ(info->dwProfile, 1u);  // profile 5: Simple
    EXPECT_EQ(info->dwLevel, 2u);    // level 8: Main
  }
  // The MPEG-1 block has no aspect fields and no extension.
  BYTE mpeg1[12] = {0, 0, 1, 0xB3, 0x16, 0x01, 0x20, 0x33, 0x00, 0x4E, 0x23, 0x80};
  CMediaType mt;
  ASSERT_EQ(BuildVideoMediaType(1, mpeg1, sizeof mpeg1, mt), S_OK);
  // 104 for the structure plus the 12 header bytes.
  EXPECT_EQ(mt.FormatLength(), 116u);
  // A payload that does not begin with a sequence header.
  BYTE picture[12] = {0, 0, 1, 0x00, 0x16, 0x01, 0x20, 0x33, 0x00, 0x4E, 0x23, 0x80};
  // Start code 0x00 opens a picture, so there is no sequence header to take sizes from, although
  // the bytes after it would look plausible.
  EXPECT_EQ(BuildVideoMediaType(1, picture, sizeof picture, mt), E_MPEG_SYNTAX);
}

TEST(SplitterMediaTypes, AudioFrameHeaders) {
  struct Case {
    BYTE b1, b2, b3;
    HRESULT hr;
    DWORD rate, bitRate;
    WORD align, layer, mode, channels, flags;
  };
  // The mode is expected as a single bit, 1 shifted by the top two bits of b3: 0xC0 gives 3 and so
  // 8, single channel. The first alignment is the frame size, 144 x 192000 / 48000 = 576. At 44.1
  // kHz that division leaves a remainder and frames vary in length, hence 1. In 0xAC the two rate
  // bits are 11, the reserved value.
  const Case cases[] = {
      // MPEG-1 layer II, 192 kbit/s, 48 kHz, stereo, no CRC (protection_bit 1), original.
      {0xFD, 0xA4, 0x04, S_OK, 48000, 192000, 576, 2, 1, 2, 8 | 4 | 16},
      // MPEG-1 layer II at 44.1 kHz: block alignment 1.
      {0xFD, 0xA0, 0xC0, S_OK, 44100, 192000, 1, 2, 8, 1, 8 | 16},
      // MPEG-2 LSF layer III, 64 kbit/s, 24 kHz, joint stereo (mode_extension 2).
      {0xF3, 0x84, 0x60, S_OK, 24000, 64000, 384, 4, 2, 2, 8},
      // MPEG-1 layer I, 384 kbit/s, 32 kHz.
      {0xFF, 0xC8, 0x80, S_OK, 32000, 384000, 576, 1, 4, 2, 8 | 16},
      // The reserved sampling frequency.
      {0xFD, 0xAC, 0x00, E_MPEG_SYNTAX, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.b2));
    BYTE data[4] = {0xFF, c.b1, c.b2, c.b3};
    // The container version changes only the subtype; the wave format must come out the same for
    // both.
    for (int version : {1, 2}) {
      CMediaType mt;
      ASSERT_EQ(BuildAudioMediaType(version, data, 4, mt), c.hr);
      if (c.hr != S_OK) continue;
      EXPECT_TRUE(mt.subtype == (version == 1 ? MEDIASUBTYPE_MPEG1AudioPayload : MEDIASUBTYPE_MPEG2_AUDIO));
      auto* wf = reinterpret_cast<const MPEG1WAVEFORMAT*>(mt.Format());
      EXPECT_EQ(wf->wfx.nSamplesPerSec, c.rate);
      EXPECT_EQ(wf->dwHeadBitrate, c.bitRate);
      EXPECT_EQ(wf->wfx.nAvgBytesPerSec, c.bitRate / 8);
      EXPECT_EQ(wf->wfx.nBlockAlign, c.align);
      EXPECT_EQ(wf->fwHeadLayer, c.layer);
      EXPECT_EQ(wf->fwHeadMode, c.mode);
      EXPECT_EQ(wf->wfx.nChannels, c.channels);
      EXPECT_EQ(wf->fwHeadFlags, c.flags);
      EXPECT_TRUE(mt.bFixedSizeSamples);
      // The stream counts as a run of single bytes, so a sample may hold any number of them.
      EXPECT_EQ(mt.lSampleSize, 1u);
    }
  }
}

TEST(SplitterElementaryStream, BoundsAndText) {
  CMpegElementaryStream video(0xE0, 1000, 46);
  EXPECT_TRUE(video.GetBoundScale());
  EXPECT_EQ(video.GetBufferBytes(), 46u * 1024);
  // The bound is kept in whole units, so the five odd bytes are dropped: 235525 / 1024 gives 230.
  video.SetBufferBytes(230 * 1024 + 5);
  EXPECT_EQ(video.GetSizeBound(), 230u);
  CMpegElementaryStream audio(0xC0, 24000, 32);
  EXPECT_FALSE(audio.GetBoundScale());
  EXPECT_EQ(audio.GetBufferBytes(), 32u * 128);
  // Audio counts in units of 128 bytes: 4096 / 128 = 32.
  audio.SetBufferBytes(4096);
  EXPECT_EQ(audio.GetSizeBound(), 32u);
  // The text shows the bound in units, 32, and not the 4096 bytes it stands for.
  EXPECT_EQ(audio.ToString(), "ストリーム 192\n    stream_rate:\t24000l byte/sec\n    PSTD_buffer_size_bound:\t32l bytes\n");
}

// A reader that records the hooks it saw.
class CTraceReader : public CSystemReader {
 public:
  using CSystemReader::CSystemReader;
  HRESULT OnPacket(SystemPack* pack, const Ref<CPacketBase>& p) override {
    trace += pack ? "P" : "p";
    trace += std::to_string(p->GetStreamId());
    trace += " ";
    return S_OK;
  }
  void OnFinish(HRESULT hr) override { finish = hr; }
  std::string trace;
  HRESULT finish = 1;
};

TEST(SplitterReader, LeadingPacketsCutDataAndTimeStampSearches) {
  const fs::path p = Make(Formats()[3]);  // vcd: MPEG-1
  const std::vector<BYTE> file = ReadAll(p);
  // The windows of 5000 and 65536 bytes below must lie well inside the file.
  ASSERT_GT(file.size(), 100000u);
  // Data cut inside a packet needs more data; the finishing step sees that code.
  {
    MpegBitStream s(file.data(), 5000);
    CTraceReader r(1);
    EXPECT_EQ(r.Parse(&s), E_MPEG_NEED_MORE_DATA);
    EXPECT_EQ(r.finish, E_MPEG_NEED_MORE_DATA);
    // 224 is 0xE0, the video stream: whole packets before the cut were still delivered.
    EXPECT_NE(r.trace.find("P224"), std::string::npos);
  }
  // A stream that begins with a packet, then the program end code: S_OK, no finish.
  {
    // The packet length 5 covers the byte 0x0F, which says that no time stamp follows, and four
    // payload bytes.
    std::vector<BYTE> data = {0, 0, 1, 0xE0, 0, 5, 0x0F, 1, 2, 3, 4, 0, 0, 1, 0xB9};
    MpegBitStream s(data.data(), data.size());
    CTraceReader r(1);
    EXPECT_EQ(r.Parse(&s), S_OK);
    EXPECT_EQ(r.trace, "p224 ");
    EXPECT_EQ(r.finish, 1);
  }
  // Neither a pack nor a packet start code.
  {
    // 0xB3 is a valid start code but belongs inside a video stream; it lies below 0x1BC, where the
    // packet codes begin.
    std::vector<BYTE> data = {0, 0, 1, 0xB3, 0, 0, 0, 0};
    MpegBitStream s(data.data(), data.size());
    CTraceReader r(1);
    EXPECT_EQ(r.Parse(&s), E_MPEG_SYNTAX);
  }
  // First and last time stamps.
  {
    MpegBitStream s(file.data(), 65536);
    ULONGLONG pts = 0;
    EXPECT_EQ(GetFirstTimeStamp(1, s, &pts), S_MPEG_FOUND);
    EXPECT_NEAR(pts / 90000.0, ProbeValue(p, "start_time"), 0.05);
    std::vector<BYTE> none(4096, 0xFF);
    MpegBitStream n(none.data(), none.size());
    // Without a pack start the search's failure comes back, not S_FALSE.
    EXPECT_EQ(GetFirstTimeStamp(1, n, &pts), E_BITSTREAM_BOUNDARY);
  }
  {
    // A window with one pack header and no time-stamped packet: S_FALSE and where the pack lay.
    std::vector<BYTE> data(20, 0xAA);
    const BYTE pack[12] = {0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1, 0x80, 0x1B, 0x83};
    data.insert(data.end(), pack, pack + 12);
    const BYTE padding[10] = {0, 0, 1, 0xBE, 0, 4, 0xFF, 0xFF, 0xFF, 0xFF};
    data.insert(data.end(), padding, padding + 10);
    MpegBitStream s(data.data(), data.size());
    ULONGLONG pts = 7, pos = 0;
    EXPECT_EQ(GetLastTimeStamp(1, s, &pts, &pos), S_FALSE);
    // The 20 filler bytes put the pack at offset 20. The 7 in pts shows that the output is left
    // alone when nothing is found.
    EXPECT_EQ(pos, 20u);
    EXPECT_EQ(pts, 7u);
  }
}

TEST(SplitterDuration, MatchesProbeAndFollowsGrowth) {
  for (const Made& m : Formats()) {
    SCOPED_TRACE(m.format);
    const fs::path p = Make(m);
    CFileByteSource src;
    ASSERT_EQ(src.Open(p.string()), S_OK);
    // The clock is passed in as a function; a constant one is enough where the source does not
    // grow.
    CSeekEngine engine(src, m.version, false, [] { return 0LL; });
    LONGLONG d = 0;
    ASSERT_EQ(engine.UpdateDuration(&d), S_OK);
    // The duration is the last time stamp on the stream's own time axis.
    const double expected = ProbeValue(p, "start_time") + ProbeValue(p, "duration");
    // Engine times count in 100 ns, so dividing by 1e7 gives seconds. The tolerance covers a
    // little over two frames of 40 ms.
    EXPECT_NEAR(d / 1e7, expected, 0.1);
  }
}

TEST(SplitterDuration, RecomputedAtMostOncePerSecondWhileGrowing) {
  const fs::path p = Make(Formats()[0]);
  const std::vector<BYTE> file = ReadAll(p);
  CMemorySource src;
  src.data.assign(file.begin(), file.begin() + file.size() / 2);
  LONGLONG now = 0;
  // The clock reads now by reference, so the test moves time forward without waiting.
  CSeekEngine engine(src, 2, false, [&] { return now; });
  LONGLONG first = 0, d = 0;
  ASSERT_EQ(engine.UpdateDuration(&first), S_OK);
  EXPECT_GT(first, 0);
  src.data.assign(file.begin(), file.end());
  now += kUnitsPerSecond / 2;
  // With S_FALSE the caller still gets the last known duration.
  EXPECT_EQ(engine.UpdateDuration(&d), S_FALSE);  // changed, but not a second yet
  EXPECT_EQ(d, first);
  now += kUnitsPerSecond / 2;
  ASSERT_EQ(engine.UpdateDuration(&d), S_OK);
  // Half of a stream of about 6 s was missing, so some 3 s should be gained; 2 s leaves room for
  // an uneven bit rate.
  EXPECT_GT(d, first + 2 * kUnitsPerSecond);
  const ULONGLONG reads = engine.ReadCount();
  EXPECT_EQ(engine.UpdateDuration(&d), S_OK);  // unchanged length: nothing read
  EXPECT_EQ(engine.ReadCount(), reads);
}

TEST(SplitterDuration, NoTimeStampKeepsZeroAndSeekStillAnswers) {
  CMemorySource src;
  // Zeros hold no start code, so there is no pack and no time stamp to find.
  src.data.assign(200000, 0);
  CSeekEngine engine(src, 2, false, [] { return 0LL; });
  // The 5 must be overwritten: with S_FALSE the duration is still set, here to 0.
  LONGLONG d = 5;
  EXPECT_EQ(engine.UpdateDuration(&d), S_FALSE);
  EXPECT_EQ(d, 0);
  LONGLONG start = -1;
  // With no time stamps to search by, the seek falls back to the start of the data instead of
  // failing.
  EXPECT_EQ(engine.SeekTo(3 * kUnitsPerSecond, &start), S_OK);
  EXPECT_EQ(start, 0);
}

TEST(SplitterSeek, StartsAtAGroupShortlyBeforeTheTarget) {
  for (const Made& m : Formats()) {
    SCOPED_TRACE(m.format);
    const fs::path p = Make(m);
    const std::vector<BYTE> file = ReadAll(p);
    CFileByteSource src;
    ASSERT_EQ(src.Open(p.string()), S_OK);
    CSeekEngine engine(src, m.version, false, [] { return 0LL; });
    LONGLONG start = -1;
    ASSERT_EQ(engine.SeekTo(0, &start), S_OK);
    EXPECT_EQ(start, 0);
    // The first seek also fixes the time base, the stream's first time stamp, which the position
    // check below subtracts.
    EXPECT_NEAR(engine.TimeBase() / 1e7, ProbeValue(p, "start_time"), 0.05);
    for (double target : {1.0, 2.5, 3.7, 5.0}) {
      SCOPED_TRACE(target);
      const LONGLONG t = static_cast<LONGLONG>(target * 1e7);
      ASSERT_EQ(engine.SeekTo(t, &start), S_OK);
      ASSERT_GE(start, 0);
      // Leaves at least the five bytes that PackVersionAt needs.
      ASSERT_LT(static_cast<size_t>(start) + 4, file.size());
      EXPECT_EQ(PackVersionAt(file.data(), file.size(), start), m.version);
      const double first = FirstVideoPtsAfter(file, start, m.version);
      // Playback can only start at a group, and ffmpeg's default group of 12 frames lasts 0.48 s
      // at 25 frames/s, so the start may lie that far before the target but hardly after it.
      EXPECT_GE(first, target - 0.7);
      EXPECT_LE(first, target + 0.05);
      // SeekTo takes a time on the stream's own axis, while the position counts from the time
      // base: with a base of 0.5 s, a target of 2.5 s gives 2.0 s.
      EXPECT_EQ(engine.CurrentPosition(), t - engine.TimeBase());
      // The same time again comes from the seek cache and reads nothing.
      const ULONGLONG reads = engine.ReadCount();
      LONGLONG again = -1;
      ASSERT_EQ(engine.SeekTo(t, &again), S_OK);
      EXPECT_EQ(again, start);
      EXPECT_EQ(engine.ReadCount(), reads);
    }
    // Four targets besides 0 were sought and each was served from the cache right afterwards, yet
    // three entries remain: older ones make way for new ones.
    EXPECT_EQ(engine.SeekCacheSize(), 3u);
  }
}

// A target between 0 and the first group's time stamp starts at the first group: the pack
// that holds the file's first group start.
TEST(SplitterSeek, TargetBeforeTheFirstGroupStartsAtTheFirstGroup) {
  for (const Made& m : Formats()) {
    SCOPED_TRACE(m.format);
    const fs::path p = Make(m);
    const std::vector<BYTE> file = ReadAll(p);
    const std::string bytes(file.begin(), file.end());
    // The explicit length is needed, since the text begins with a zero byte and would otherwise
    // end there.
    const size_t group = bytes.find(std::string("\0\0\1\xB8", 4));
    ASSERT_NE(group, std::string::npos);
    // Searching backwards from the group finds the nearest pack start before it, which is the pack
    // that holds it.
    const size_t pack = bytes.rfind(std::string("\0\0\1\xBA", 4), group);
    ASSERT_NE(pack, std::string::npos);
    const double first = FirstVideoPtsAfter(file, 0, m.version);
    ASSERT_GT(first, 0.3);  // ffmpeg's streams start about half a second in
    CFileByteSource src;
    ASSERT_EQ(src.Open(p.string()), S_OK);
    for (double target : {0.05, first / 2, first - 0.1}) {
      SCOPED_TRACE(target);
      // A new engine for each target, so that no cached seek or time base from the previous one
      // can supply the answer.
      CSeekEngine engine(src, m.version, false, [] { return 0LL; });
      LONGLONG start = -1;
      ASSERT_EQ(engine.SeekTo(static_cast<LONGLONG>(target * 1e7), &start), S_OK);
      EXPECT_EQ(start, static_cast<LONGLONG>(pack));
    }
  }
}

TEST(SplitterSeek, FixedRateAndEndAndResync) {
  const fs::path p = Make(Formats()[0]);
  const std::vector<BYTE> file = ReadAll(p);
  CFileByteSource src;
  ASSERT_EQ(src.Open(p.string()), S_OK);
  // The third argument declares a fixed rate: the position is then estimated from the time, which
  // is why the tolerance below is wider than in the test above.
  CSeekEngine fixed(src, 2, true, [] { return 0LL; });
  LONGLONG start = -1;
  ASSERT_EQ(fixed.SeekTo(3 * kUnitsPerSecond, &start), S_OK);
  EXPECT_EQ(PackVersionAt(file.data(), file.size(), start), 2);
  const double first = FirstVideoPtsAfter(file, start, 2);
  EXPECT_NEAR(first, 3.0 + fixed.TimeBase() / 1e7, 1.5);  // the linear estimate, aligned to a group

  CSeekEngine engine(src, 2, false, [] { return 0LL; });
  ASSERT_EQ(engine.SeekToEnd(&start), S_OK);
  EXPECT_EQ(PackVersionAt(file.data(), file.size(), start), 2);
  // The stream lasts 6 s, so video from beyond 5 s means the start lies close to the end.
  EXPECT_GT(FirstVideoPtsAfter(file, start, 2), 5.0);

  LONGLONG resync = -1;
  // A third of the file's length is an arbitrary offset, most likely inside a packet. The answer
  // must be the absolute offset of a pack.
  ASSERT_EQ(engine.Resync(static_cast<LONGLONG>(file.size() / 3), &resync), S_OK);
  EXPECT_GT(resync, 0);
  EXPECT_EQ(PackVersionAt(file.data(), file.size(), resync), 2);

  // Positions below one second are reported as 0. The next two lines pin this down with half a
  // second, whatever position the seek to the end left behind.
  EXPECT_EQ(engine.ReportedPosition(), engine.CurrentPosition() < kUnitsPerSecond ? 0 : engine.CurrentPosition());
  engine.SetCurrentPosition(kUnitsPerSecond / 2);
  EXPECT_EQ(engine.ReportedPosition(), 0);
}

namespace {
// The made streams are removed when the program ends.
class CleanUp : public ::testing::Environment {
 public:
  void TearDown() override {
    // The overload with an error code does not throw, so a file that cannot be removed does not
    // fail the run.
    std::error_code ec;
    fs::remove_all(WorkDir(), ec);
  }
};
// Registered during static initialization, before the tests start. GoogleTest takes ownership of
// the object and deletes it, so it must not be freed here.
const auto* const kCleanUp = ::testing::AddGlobalTestEnvironment(new CleanUp);
}  // namespace
