// The Multiplexer2 engine without a graph: pack sizes and order, the opening pack, SCR and
// mux-rate rules, pack stuffing against padding, decoding times around B pictures, time
// stamps per stream, what happens at a run's end and start, and the packs that begin the
// groups of pictures when group starts are on, with whole audio frames on either side.
#include "filters/psjoin/mux2_engine.h"
#include "muxlab/mux/tests/mux_output_check.h"
#include "pack_reader.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include <unistd.h>

namespace fs = std::filesystem;

using namespace psjoin;

namespace {

constexpr DWORD kVideoRate = 5000000;
constexpr DWORD kAudioRate = 192000;

struct Sink : IMux2Sink {
  HRESULT Send(const BYTE* data, size_t size) override {
    samples.emplace_back(data, data + size);
    return result;
  }
  std::vector<std::vector<uint8_t>> samples;
  HRESULT result = S_OK;
  std::vector<packs::Pack> Packs() const {
    std::vector<packs::Pack> v;
    for (const auto& s : samples) v.push_back(packs::Read(s));
    return v;
  }
};

// A video sample: optionally a sequence header with the bit rate, then a picture header
// of the type (1 I, 2 P, 3 B), then filler up to size bytes.
std::vector<BYTE> VideoSample(size_t size, int type, bool sequence, BYTE fill = 0xA5) {
  std::vector<BYTE> v;
  if (sequence) {
    const DWORD value = kVideoRate / 400;
    v = {0, 0, 1, 0xB3, 0x2D, 0x01, 0xE0, 0x34, static_cast<BYTE>(value >> 10), static_cast<BYTE>(value >> 2),
         static_cast<BYTE>(((value & 3) << 6) | 0x20), 0, 0, 0};
  }
  for (BYTE b : {0, 0, 1, 0, 0, static_cast<int>(type << 3), 0xFF, 0xF8}) v.push_back(b);
  while (v.size() < size) v.push_back(fill);
  v.resize(size);
  return v;
}

std::vector<BYTE> AudioSample(size_t size, BYTE fill) { return std::vector<BYTE>(size, fill); }

// The engine's worker run to its end after the samples were taken.
void Drain(CMux2Engine& e, Sink& sink) {
  e.FinishPending();
  while (e.WorkOnce(sink)) {
  }
  e.Finish(sink);
}

int64_t Ts90(REFTIME100 t) { return static_cast<int64_t>(Pts90(t)); }

TEST(Mux2Engine, LongRunPacksOrderAndRates) {
  CMux2Engine e;
  e.SetAudioBitRate(kAudioRate);
  e.StartRun();
  std::map<int, std::vector<uint8_t>> in;
  Sink sink;
  int audio = 0;
  for (int f = 0; f < 60; ++f) {
    std::vector<BYTE> v = VideoSample(9000, f % 12 == 0 ? 1 : 2, f % 12 == 0, static_cast<BYTE>(0x10 + f));
    in[0xE0].insert(in[0xE0].end(), v.begin(), v.end());
    ASSERT_EQ(e.Receive(0, v.data(), v.size(), true, f * kVideoFramePeriod), S_OK);
    // Audio up to the same time, 24 ms a frame.
    while (static_cast<REFTIME100>(audio) * kAudioFrameDuration <= f * kVideoFramePeriod) {
      std::vector<BYTE> a = AudioSample(576, static_cast<BYTE>(audio));
      in[0xC0].insert(in[0xC0].end(), a.begin(), a.end());
      ASSERT_EQ(e.Receive(1, a.data(), a.size(), true, audio * kAudioFrameDuration), S_OK);
      ++audio;
    }
    while (e.WorkOnce(sink)) {
    }
  }
  EXPECT_EQ(e.VideoBitRate(), kVideoRate);
  e.FinishPending();
  while (e.WorkOnce(sink)) {
  }
  const size_t duringRun = sink.samples.size();
  ASSERT_GT(duringRun, 2u);
  // A pack leaves once both streams are past it: the run holds back only the last few.
  EXPECT_LE(e.ReadyPacks(), 8u) << "packs held back while the streams run";
  e.Finish(sink);

  const std::vector<packs::Pack> p = sink.Packs();
  ASSERT_GT(p.size(), 250u);
  EXPECT_GE(duringRun + 10, p.size()) << "sent during the run: " << duringRun << " of " << p.size();
  // The opening pack, then the earliest regular pack, 2 ms later.
  ASSERT_TRUE(p[0].opening);
  EXPECT_EQ(p[0].headerLength, 12);
  EXPECT_EQ(p[0].rateBound, (kVideoRate + kAudioRate) / 400 * 11 / 10);
  EXPECT_EQ(p[1].scr27 - p[0].scr27, 54000u);
  EXPECT_TRUE(p.back().endCode);
  std::map<int, std::vector<uint8_t>> out;
  for (size_t i = 0; i + 1 < p.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(p[i].size, 2048u);
    EXPECT_EQ(p[i].error, "");
    if (i > 0) {
      EXPECT_GT(p[i].scr27, p[i - 1].scr27);
    }
    if (i == 0) continue;
    EXPECT_FALSE(p[i].opening);
    out[p[i].streamId].insert(out[p[i].streamId].end(), p[i].payload.begin(), p[i].payload.end());
    // Regular packs during the run carry a 10 % margin, those sent at the end none.
    const uint32_t rate = (kVideoRate + kAudioRate) / 400;
    EXPECT_EQ(p[i].muxRate, i < duringRun ? rate * 11 / 10 : rate);
    if (p[i].streamId == 0xC0) {
      EXPECT_TRUE(p[i].ptsDtsFlags == 2 || p[i].ptsDtsFlags == 0);
    }
  }
  // Nothing lost, nothing mixed: each stream's payload is its input, in order.
  EXPECT_EQ(out[0xE0], in[0xE0]);
  EXPECT_EQ(out[0xC0], in[0xC0]);
}

// Room left in an audio pack (limit 2034 - 14) and what fills it.
TEST(Mux2Engine, RoomBecomesStuffingOrPadding) {
  struct Case {
    int room;
    int stuffing;
    int padding;
  };
  const Case cases[] = {{0, 0, 0}, {1, 1, 0}, {7, 7, 0}, {8, 0, 8}, {32, 0, 32}, {33, 0, 33}, {1500, 0, 1500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.room);
    CMux2Engine e;
    e.SetVideoBitRate(kVideoRate);
    e.SetAudioBitRate(kAudioRate);
    e.StartRun();
    Sink sink;
    const std::vector<BYTE> a = AudioSample(static_cast<size_t>(2020 - c.room), 0x33);
    e.Receive(1, a.data(), a.size(), true, 0);
    Drain(e, sink);
    const std::vector<packs::Pack> p = sink.Packs();
    ASSERT_EQ(p.size(), 3u);
    EXPECT_TRUE(p[0].opening);
    EXPECT_TRUE(p[2].endCode);
    EXPECT_EQ(p[1].size, 2048u);
    EXPECT_EQ(p[1].error, "");
    EXPECT_EQ(p[1].stuffing, c.stuffing);
    EXPECT_EQ(p[1].padding, c.padding);
    EXPECT_EQ(p[1].pesLength, static_cast<int>(a.size()) + 8);
    EXPECT_EQ(p[1].payload, a);
    EXPECT_EQ(p[1].ptsDtsFlags, 2);
    EXPECT_EQ(p[1].pts, Ts90(kTimeStampOffset));
  }
}

TEST(Mux2Engine, BPictureSetsTheDecodingTime) {
  CMux2Engine e;
  e.SetVideoBitRate(kVideoRate);
  e.SetAudioBitRate(kAudioRate);
  e.StartRun();
  Sink sink;
  const REFTIME100 f = kVideoFramePeriod;
  // Coded order I0 P3 B1 B2 P6 with presentation starts.
  struct Picture {
    int type;
    REFTIME100 start;
    REFTIME100 dts;
  };
  const Picture pictures[] = {{1, 0, 0}, {2, 3 * f, f}, {3, f, f}, {3, 2 * f, 2 * f}, {2, 6 * f, 3 * f}};
  std::vector<uint8_t> coded;
  for (const Picture& pic : pictures) {
    const std::vector<BYTE> v = VideoSample(5000, pic.type, pic.type == 1, static_cast<BYTE>(0x40 + coded.size() / 5000));
    coded.insert(coded.end(), v.begin(), v.end());
    e.Receive(0, v.data(), v.size(), true, pic.start);
  }
  Drain(e, sink);
  std::vector<packs::Pack> video;
  std::vector<uint8_t> sent;
  for (const packs::Pack& p : sink.Packs())
    if (p.streamId == 0xE0) {
      if (p.ptsDtsFlags) video.push_back(p);  // the pack where a picture starts
      sent.insert(sent.end(), p.payload.begin(), p.payload.end());
    }
  ASSERT_EQ(video.size(), 5u);
  // The first P picture and the B picture after it share a decoding time: the B
  // picture's bytes still leave after the P picture's.
  EXPECT_EQ(sent, coded);
  // Sent by due time: the packs come in decoding order here.
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const Picture& pic = pictures[i];
    EXPECT_EQ(video[i].pts, Ts90(pic.start + kTimeStampOffset));
    if (pic.start == pic.dts) {
      EXPECT_EQ(video[i].ptsDtsFlags, 2);
    } else {
      EXPECT_EQ(video[i].ptsDtsFlags, 3);
      EXPECT_EQ(video[i].dts, Ts90(pic.dts + kTimeStampOffset));
    }
  }
}

TEST(Mux2Engine, SampleWithoutTimesContinuesItsTimeLine) {
  CMux2Engine e;
  e.SetVideoBitRate(kVideoRate);
  e.SetAudioBitRate(kAudioRate);
  e.StartRun();
  Sink sink;
  for (int n = 0; n < 3; ++n) {
    const std::vector<BYTE> a = AudioSample(2000, static_cast<BYTE>(n));
    EXPECT_EQ(e.Receive(1, a.data(), a.size(), n != 1, n * kAudioFrameDuration), S_OK);
  }
  Drain(e, sink);
  std::vector<int64_t> pts;
  for (const packs::Pack& p : sink.Packs())
    if (p.streamId == 0xC0) pts.push_back(p.pts);
  const std::vector<int64_t> want = {Ts90(kTimeStampOffset), Ts90(kAudioFrameDuration + kTimeStampOffset),
                                     Ts90(2 * kAudioFrameDuration + kTimeStampOffset)};
  EXPECT_EQ(pts, want);
}

TEST(Mux2Engine, DownstreamFailureIsAnsweredUpstream) {
  CMux2Engine e;
  e.SetVideoBitRate(kVideoRate);
  e.SetAudioBitRate(kAudioRate);
  e.StartRun();
  Sink sink;
  sink.result = VFW_E_WRONG_STATE;
  const std::vector<BYTE> a = AudioSample(1000, 1);
  e.Receive(1, a.data(), a.size(), true, 0);
  Drain(e, sink);
  EXPECT_EQ(e.DownstreamResult(), VFW_E_WRONG_STATE);
  EXPECT_EQ(e.Receive(1, a.data(), a.size(), true, kAudioFrameDuration), VFW_E_WRONG_STATE);
  e.StartRun();  // a new run forgets it
  EXPECT_EQ(e.Receive(1, a.data(), a.size(), true, 0), S_OK);
}

// Every run opens with its own opening pack and SCR, short runs (all packs sent at the
// end) included.
TEST(Mux2Engine, EveryRunOpensWithItsOwnScr) {
  CMux2Engine e;
  e.SetVideoBitRate(kVideoRate);
  e.SetAudioBitRate(kAudioRate);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    e.StartRun();
    Sink sink;
    // The first run ends 10 s in; the second starts at 0 again.
    const REFTIME100 base = run == 0 ? 100000000 : 0;
    for (int n = 0; n < 4; ++n) {
      const std::vector<BYTE> a = AudioSample(2000, static_cast<BYTE>(n));
      e.Receive(1, a.data(), a.size(), true, base + n * kAudioFrameDuration);
    }
    Drain(e, sink);
    const std::vector<packs::Pack> p = sink.Packs();
    ASSERT_EQ(p.size(), 6u);
    ASSERT_TRUE(p[0].opening);
    // The first pack is due when its last byte is: the unit's DTS.
    const REFTIME100 due = base + kTimeStampOffset;
    EXPECT_EQ(p[1].scr27, Scr27(due));
    EXPECT_EQ(p[0].scr27, Scr27(due - 20000));
    EXPECT_TRUE(p[5].endCode);
  }
}

TEST(Mux2Engine, PictureTypeIsReadInsideTheSample) {
  // A picture start code at the sample's end: the coding type byte lies beyond it.
  std::vector<BYTE> d = {0, 0, 1, 0, 0, 0x18};
  EXPECT_EQ(ScanVideoSample(d.data(), 5).pictureType, 0);
  EXPECT_EQ(ScanVideoSample(d.data(), 6).pictureType, 3);
  // A sequence header whose rate bytes are cut off leaves the rate unknown.
  const std::vector<BYTE> v = VideoSample(100, 1, true);
  EXPECT_EQ(ScanVideoSample(v.data(), 10).bitRate, 0u);
  EXPECT_EQ(ScanVideoSample(v.data(), v.size()).bitRate, kVideoRate);
  EXPECT_EQ(ScanVideoSample(v.data(), v.size()).pictureType, 1);
}

TEST(Mux2Engine, AbandonedRunSendsNothing) {
  CMux2Engine e;
  e.SetAudioBitRate(kAudioRate);  // video rate never known
  e.StartRun();
  const std::vector<BYTE> a = AudioSample(500, 1);
  for (int n = 0; n < 3; ++n) e.Receive(1, a.data(), a.size(), true, n * kAudioFrameDuration);
  e.FinishPending();
  EXPECT_FALSE(e.RatesKnown());
  EXPECT_EQ(e.Abandon(), 3u);
  EXPECT_EQ(e.QueuedUnits(), 0u);
}

}  // namespace

// ---- group starts ----

namespace {

// A sink that also keeps whether each sample left as a sync point.
struct MarkingSink : Sink {
  HRESULT SendPack(const BYTE* data, size_t size, bool syncPoint) override {
    sync.push_back(syncPoint);
    return Send(data, size);
  }
  std::vector<bool> sync;
};

// The coded pictures of an MPEG video elementary stream, each with the sequence and group
// headers before it.
std::vector<std::vector<BYTE>> CutPictures(const std::vector<BYTE>& es) {
  std::vector<size_t> starts;
  bool headers = false;
  for (size_t i = 0; i + 3 < es.size(); ++i) {
    if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
    const BYTE code = es[i + 3];
    if ((code == 0xB3 || code == 0xB8) && !headers) {
      starts.push_back(i);
      headers = true;
    } else if (code == 0x00) {
      if (!headers) starts.push_back(i);
      headers = false;
    }
  }
  std::vector<std::vector<BYTE>> pictures;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : es.size();
    pictures.emplace_back(es.begin() + static_cast<std::ptrdiff_t>(starts[k]), es.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return pictures;
}

}  // namespace

// A closed-group stream with group starts on: every group begins a pack that carries the
// system header and the group's first bytes and leaves as a sync point (no other pack
// does); the stream cut at those packs, as the File Writer cuts it, gives files that each
// play alone and together hold every picture, byte for byte. Off, no pack is a sync point
// and only the opening pack has a system header.
TEST(Mux2Engine, MarkedGroupsBeginPacksThatPlayAlone) {
  const fs::path dir = fs::temp_directory_path() / ("mux2_groups_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path es = dir / "closed.m2v", mp2 = dir / "in.mp2";
  auto rv = pel::testkit::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "testsrc=size=352x240:rate=30:duration=2", "-c:v", "mpeg2video", "-b:v", "1500k",
                                      "-g", "15", "-bf", "0", "-flags", "+cgop", "-sc_threshold", "1000000000", "-f",
                                      "mpeg2video", es.string()});
  auto ra = pel::testkit::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "sine=frequency=440:sample_rate=48000:duration=2", "-ac", "2", "-c:a", "mp2",
                                      "-b:a", "224k", "-f", "mp2", mp2.string()});
  ASSERT_EQ(rv.exitCode, 0) << rv.err;
  ASSERT_EQ(ra.exitCode, 0) << ra.err;
  const auto video = pel::testkit::ReadBytes(es.string());
  const auto audio = pel::testkit::ReadBytes(mp2.string());
  const auto pictures = CutPictures(video);
  ASSERT_EQ(pictures.size(), 60u);
  constexpr size_t kAudioFrame = 672;  // 224 kbit/s at 48 kHz: 24 ms
  ASSERT_EQ(audio.size() % kAudioFrame, 0u);

  for (bool marked : {true, false}) {
    SCOPED_TRACE(marked ? "group starts on" : "group starts off");
    CMux2Engine e;
    e.SetAudioBitRate(224000);
    e.SetGroupStarts(marked);
    e.StartRun();
    MarkingSink sink;
    size_t groups = 0, sound = 0;
    for (size_t f = 0; f < pictures.size(); ++f) {
      const auto& p = pictures[f];
      groups += p[3] == 0xB3;
      ASSERT_EQ(e.Receive(0, p.data(), p.size(), true, static_cast<REFTIME100>(f) * kVideoFramePeriod), S_OK);
      while (sound * kAudioFrame < audio.size() &&
             static_cast<REFTIME100>(sound) * kAudioFrameDuration <= static_cast<REFTIME100>(f) * kVideoFramePeriod) {
        ASSERT_EQ(e.Receive(1, audio.data() + sound * kAudioFrame, kAudioFrame, true,
                            static_cast<REFTIME100>(sound) * kAudioFrameDuration),
                  S_OK);
        ++sound;
      }
      while (e.WorkOnce(sink)) {
      }
    }
    Drain(e, sink);
    ASSERT_EQ(groups, 4u);
    ASSERT_EQ(sink.sync.size(), sink.samples.size());

    std::vector<size_t> sync;
    size_t systemHeaders = 0;
    for (size_t i = 0; i < sink.samples.size(); ++i) {
      const auto& s = sink.samples[i];
      if (s.size() == 4) continue;  // the end code
      ASSERT_EQ(s.size(), static_cast<size_t>(kPackSize)) << "sample " << i;
      const bool system = mux_test::Be32(s, 14) == 0x1BB;
      systemHeaders += system;
      if (!sink.sync[i]) continue;
      sync.push_back(i);
      EXPECT_TRUE(system) << "sample " << i;
      const size_t pes = 14 + kSystemHeaderSize;
      ASSERT_EQ(mux_test::Be32(s, pes), 0x1E0u) << "sample " << i;
      EXPECT_EQ(mux_test::Be32(s, pes + 9 + s[pes + 8]), 0x1B3u) << "the packet begins with the sequence header";
    }
    if (!marked) {
      EXPECT_TRUE(sync.empty());
      EXPECT_EQ(systemHeaders, 1u) << "the opening pack's";
      continue;
    }
    ASSERT_EQ(sync.size(), groups);
    EXPECT_EQ(systemHeaders, 1 + groups);

    // Cut as the File Writer cuts: each piece from one sync pack to the next.
    std::vector<uint8_t> joined;
    for (size_t k = 0; k < sync.size(); ++k) {
      std::string bytes;
      const size_t from = k == 0 ? 0 : sync[k], to = k + 1 < sync.size() ? sync[k + 1] : sink.samples.size();
      for (size_t i = from; i < to; ++i) bytes.append(sink.samples[i].begin(), sink.samples[i].end());
      const fs::path piece = dir / ("piece" + std::to_string(k) + ".mpg");
      ASSERT_TRUE(pel::testkit::WriteFile(piece.string(), bytes));
      EXPECT_EQ(mux_test::ProbeStreams(piece), "video,audio") << "piece " << k;
      EXPECT_EQ(mux_test::DecodeErrors(piece), "") << "piece " << k;
      const auto part = mux_test::Extract(piece, "0:v", "mpeg2video", dir / "v.out");
      EXPECT_EQ(part.size() >= 4 ? mux_test::Be32(part, 0) : 0u, 0x1B3u) << "piece " << k;
      joined.insert(joined.end(), part.begin(), part.end());
    }
    EXPECT_TRUE(joined == video) << joined.size() << " of " << video.size() << " bytes";
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

namespace {

// The length of the MPEG audio frame (Layer II) that begins at b[i], or 0 where none does.
size_t AudioFrameAt(const std::vector<uint8_t>& b, size_t i) {
  static const int kKbps[] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
  static const int kHz[] = {44100, 48000, 32000, 0};
  if (i + 4 > b.size() || b[i] != 0xFF || (b[i + 1] & 0xF0) != 0xF0) return 0;
  const int kbps = kKbps[b[i + 2] >> 4], hz = kHz[(b[i + 2] >> 2) & 3];
  if (!kbps || !hz) return 0;
  return static_cast<size_t>(144 * kbps * 1000 / hz + ((b[i + 2] >> 1) & 1));
}

// Whether the bytes are whole frames back to back.
bool WholeAudioFrames(const std::vector<uint8_t>& b) {
  size_t i = 0;
  while (i < b.size()) {
    const size_t n = AudioFrameAt(b, i);
    if (n == 0) return false;
    i += n;
  }
  return i == b.size();
}

}  // namespace

// Group starts on and the stream cut at every pack that begins a group, as the File Writer
// cuts it when it changes file: each piece's sound is whole frames (the first audio packet
// after the cut begins with a frame and carries its time stamp, the last one before it ends
// one) whichever stream runs ahead, so each piece decodes without a word, and the pieces'
// sound back to back is the input's. Frames of 1152, 576 and 417/418 bytes do not divide
// a pack's payload.
TEST(Mux2Engine, EveryPieceCutAtAGroupHoldsWholeAudioFrames) {
  const fs::path dir = fs::temp_directory_path() / ("mux2_frames_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path es = dir / "open.m2v";
  auto rv = pel::testkit::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "testsrc=size=352x240:rate=30:duration=3", "-c:v", "mpeg2video", "-b:v", "1500k",
                                      "-g", "15", "-bf", "0", "-sc_threshold", "1000000000", "-f", "mpeg2video",
                                      es.string()});
  ASSERT_EQ(rv.exitCode, 0) << rv.err;
  const auto pictures = CutPictures(pel::testkit::ReadBytes(es.string()));
  ASSERT_EQ(pictures.size(), 90u);
  struct Case {
    const char* name;
    int kbps, hz;
    REFTIME100 audioLead;  // how far the sound is taken ahead of the pictures
  } const cases[] = {
      {"384 kbit/s, 48 kHz, in step", 384, 48000, 0},
      {"384 kbit/s, 48 kHz, sound 0.4 s ahead", 384, 48000, 4000000},
      {"384 kbit/s, 48 kHz, sound 0.4 s behind", 384, 48000, -4000000},
      {"192 kbit/s, 48 kHz, in step", 192, 48000, 0},
      {"128 kbit/s, 44.1 kHz, sound 0.2 s ahead", 128, 44100, 2000000},
      // The pictures so far ahead that packs leave before the sound catches up.
      {"384 kbit/s, 48 kHz, sound 2.5 s behind", 384, 48000, -25000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path mp2 = dir / "in.mp2";
    auto ra = pel::testkit::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                        "sine=frequency=440:sample_rate=" + std::to_string(c.hz) + ":duration=3", "-ac",
                                        "2", "-c:a", "mp2", "-b:a", std::to_string(c.kbps) + "k", "-f", "mp2",
                                        mp2.string()});
    ASSERT_EQ(ra.exitCode, 0) << ra.err;
    const auto audio = pel::testkit::ReadBytes(mp2.string());
    std::vector<size_t> frames;  // offsets
    for (size_t i = 0; i < audio.size(); i += AudioFrameAt(audio, i)) {
      ASSERT_NE(AudioFrameAt(audio, i), 0u) << i;
      frames.push_back(i);
    }
    const REFTIME100 frameTime = 1152LL * 10000000 / c.hz;

    CMux2Engine e;
    e.SetAudioBitRate(static_cast<DWORD>(c.kbps) * 1000);
    e.SetGroupStarts(true);
    e.StartRun();
    MarkingSink sink;
    size_t sound = 0;
    auto feedSound = [&](REFTIME100 until) {
      for (; sound < frames.size() && static_cast<REFTIME100>(sound) * frameTime <= until; ++sound) {
        const size_t end = sound + 1 < frames.size() ? frames[sound + 1] : audio.size();
        ASSERT_EQ(e.Receive(1, audio.data() + frames[sound], end - frames[sound], true,
                            static_cast<REFTIME100>(sound) * frameTime),
                  S_OK);
        while (e.WorkOnce(sink)) {
        }
      }
    };
    for (size_t f = 0; f < pictures.size(); ++f) {
      const REFTIME100 t = static_cast<REFTIME100>(f) * kVideoFramePeriod;
      ASSERT_EQ(e.Receive(0, pictures[f].data(), pictures[f].size(), true, t), S_OK);
      while (e.WorkOnce(sink)) {
      }
      feedSound(t + c.audioLead);
    }
    feedSound(INT64_MAX);
    Drain(e, sink);

    std::vector<size_t> cuts;
    for (size_t i = 0; i < sink.sync.size(); ++i)
      if (sink.sync[i]) cuts.push_back(i);
    ASSERT_EQ(cuts.size(), 6u);
    cuts.front() = 0;  // the first piece holds the opening pack
    std::vector<uint8_t> joined;
    for (size_t k = 0; k < cuts.size(); ++k) {
      SCOPED_TRACE("piece " + std::to_string(k));
      const size_t to = k + 1 < cuts.size() ? cuts[k + 1] : sink.samples.size();
      std::string bytes;
      std::vector<uint8_t> sound;
      bool first = true;
      for (size_t i = cuts[k]; i < to; ++i) {
        bytes.append(sink.samples[i].begin(), sink.samples[i].end());
        const packs::Pack p = packs::Read(sink.samples[i]);
        if (p.streamId != kAudioStreamId) continue;
        ASSERT_EQ(p.error, "") << "sample " << i;
        if (first) {
          EXPECT_NE(AudioFrameAt(p.payload, 0), 0u) << "the first audio packet begins with a frame";
          EXPECT_NE(p.pts, -1) << "and is dated";
          first = false;
        }
        sound.insert(sound.end(), p.payload.begin(), p.payload.end());
      }
      EXPECT_TRUE(WholeAudioFrames(sound)) << sound.size() << " bytes of sound";
      joined.insert(joined.end(), sound.begin(), sound.end());
      const fs::path piece = dir / ("piece" + std::to_string(k) + ".mpg");
      ASSERT_TRUE(pel::testkit::WriteFile(piece.string(), bytes));
      EXPECT_EQ(mux_test::DecodeErrors(piece), "");
    }
    EXPECT_TRUE(joined == audio) << joined.size() << " of " << audio.size() << " bytes";
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}
