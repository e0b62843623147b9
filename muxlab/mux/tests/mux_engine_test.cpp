// The multiplexer engine without a graph: packs into a write callback, checked by the
// pack walk and by ffprobe/ffmpeg.
#include "muxlab/mux/es_cutter.h"
#include "muxlab/mux/mux_engine.h"
#include "muxlab/mux/tests/mux_output_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace mpg2mux;
using pel::testkit::ReadBytes;

namespace {

// Collects what the sink delivers twice over: as one run of bytes for the pack walk, and as
// lengths that show where each delivery ended.
struct Output {
  std::vector<BYTE> bytes;
  std::vector<size_t> deliveries;  // length of each delivered sample
};

// An engine wired to a sink that writes into out. The callback captures this and the sink gets the
// address of settings, so a harness must stay where it was built.
struct Harness {
  explicit Harness(ULONG type, ULONG packSize = 0, ULONG cbr = 0) {
    settings.MpegType = type;
    // An explicit size wins, then the size the mode prescribes, then 2048. DVD gives 2048 and VCD
    // 2324 from the mode; MPEG-2 prescribes none and falls through to 2048.
    settings.PackSize = packSize ? packSize : (ModePackSize(type) ? ModePackSize(type) : 2048);
    settings.CBR = cbr;
    sink = std::make_unique<CCallbackSink>(&settings, [this](const BYTE* d, size_t n) {
      out.bytes.insert(out.bytes.end(), d, d + n);
      out.deliveries.push_back(n);
      return S_OK;
    });
    EXPECT_EQ(CreateMultiplexer(&settings, sink.get(), &engine), S_OK);
  }
  CMpegMuxStream* Add(bool video, ULONG bufferBytes, ULONGLONG rate) {
    CMpegMuxStream* s = nullptr;
    EXPECT_EQ(video ? engine->AddVideoStream(&s) : engine->AddAudioStream(&s), S_OK);
    if (s) EXPECT_EQ(engine->SetStreamParams(s, bufferBytes, rate), S_OK);
    return s;
  }
  MPEGMUX_SETTINGS settings;
  Output out;
  std::unique_ptr<CCallbackSink> sink;
  // Declared last and therefore destroyed first, while the sink it was given and the buffers
  // behind that sink still exist.
  std::unique_ptr<CMpegMultiplexer> engine;
};

// Pushes a cut stream's units, one thread per stream, as an input pin would.
void PushAll(CMpegMultiplexer* e, CMpegMuxStream* s, const std::vector<BYTE>& bytes, const EsCut& cut) {
  for (const EsUnit& u : cut.units) {
    DWORD flags = MUX_AU_TIME_VALID | (u.decodesEarly ? MUX_AU_PREROLL : 0);
    // ASSERT_EQ returns from the function it stands in, which is why this helper returns void. A
    // failed push leaves the stream without its end.
    ASSERT_EQ(e->PushSample(s, flags, u.pts, bytes.data() + u.offset, u.length, nullptr), S_OK);
  }
  e->EndStream(static_cast<BYTE>(s->GetStreamId()));
}

// Runs once for each kind of program stream. The encoded inputs are costly to make, so they are
// built once for the whole suite and shared through static members.
class MuxModes : public ::testing::TestWithParam<ULONG> {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes that run at the same time out of each other's files.
    dir_ = fs::temp_directory_path() / ("mux_engine_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // A failure here is only remembered; each test asserts ok_ first and so reports it as its own
    // failure.
    ok_ = mux_test::MakeInputs(dir_, false, 4) && mux_test::MakeInputs(dir_, true, 4);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static fs::path dir_;
  static bool ok_;
};
fs::path MuxModes::dir_;
bool MuxModes::ok_ = false;

TEST_P(MuxModes, OutputIsReadByFfmpegAndCopiesOutTheInputsByteForByte) {
  ASSERT_TRUE(ok_);
  const ULONG type = GetParam();
  // The types from 3 up, MPEG-2, S-VCD and DVD, take the MPEG-2 video input and the MPEG-2 pack
  // layout; 1 and 2 take the MPEG-1 ones.
  const bool mpeg2 = type >= MPEGMUX_MPEG2;
  const auto video = ReadBytes((dir_ / (mpeg2 ? "in.m2v" : "in.m1v")).string());
  const auto audio = ReadBytes((dir_ / "in.mp2").string());
  EsCut vc, ac;
  ASSERT_EQ(CutVideo(video, &vc), S_OK);
  ASSERT_EQ(CutAudio(audio, &ac), S_OK);

  Harness h(type);
  CMpegMuxStream* a = h.Add(false, 2 * 1152, ac.byteRate);
  CMpegMuxStream* v = h.Add(true, static_cast<ULONG>(vc.byteRate / 30), vc.byteRate);
  ASSERT_TRUE(a && v);
  ASSERT_EQ(h.engine->Start(), S_OK);
  std::thread tv([&] { PushAll(h.engine.get(), v, video, vc); });
  std::thread ta([&] { PushAll(h.engine.get(), a, audio, ac); });
  // Both threads must be done before Finish, so that every sample and both stream ends are in
  // before the program is closed.
  tv.join();
  ta.join();
  ASSERT_EQ(h.engine->Finish(), S_OK);
  EXPECT_EQ(h.engine->GetTotalInputSize(), video.size() + audio.size());

  const ULONG pack = h.settings.PackSize;
  auto w = mux_test::WalkPacks(h.out.bytes, pack, mpeg2);
  ASSERT_EQ(w.error, "");
  // In these two modes the last pack gives up four bytes to the end code, so the whole program
  // stays a multiple of the pack size: for DVD 2044 + 4 = 2048. In the other modes the code
  // follows a full pack.
  EXPECT_EQ(w.lastShort, type == MPEGMUX_SVCD || type == MPEGMUX_DVD);
  EXPECT_EQ(w.systemHeaders, 1u);
  for (size_t i = 0; i < w.packs; ++i) EXPECT_EQ(w.zeroBytes[i], 0u) << "pack " << i;
  for (size_t i = 1; i < w.scr.size(); ++i) EXPECT_GT(w.scr[i], w.scr[i - 1]) << "pack " << i;
  // Every delivery is one pack, the last pack may be short by the end code, then the code.
  ASSERT_GE(h.out.deliveries.size(), 3u);
  EXPECT_EQ(h.out.deliveries.back(), 4u);
  // The last two deliveries are left out because they are the possibly short last pack and the end
  // code.
  for (size_t i = 0; i + 2 < h.out.deliveries.size(); ++i) EXPECT_EQ(h.out.deliveries[i], pack);

  const fs::path file = dir_ / ("out" + std::to_string(type) + ".mpg");
  ASSERT_TRUE(pel::testkit::WriteFile(file.string(), std::string(h.out.bytes.begin(), h.out.bytes.end())));
  EXPECT_EQ(mux_test::ProbeStreams(file), "video,audio");
  EXPECT_EQ(mux_test::DecodeErrors(file), "");
  // Equality with the input proves more than clean decoding: no byte of the elementary stream was
  // lost, repeated or moved by the packets.
  EXPECT_TRUE(mux_test::Extract(file, "0:v", mpeg2 ? "mpeg2video" : "mpeg1video", dir_ / "v.out") == video);
  EXPECT_TRUE(mux_test::Extract(file, "0:a", "mp2", dir_ / "a.out") == audio);
}

INSTANTIATE_TEST_SUITE_P(Modes, MuxModes,
                         ::testing::Values(MPEGMUX_MPEG1, MPEGMUX_VCD, MPEGMUX_MPEG2, MPEGMUX_SVCD, MPEGMUX_DVD));

// The first pack: pack header, system header, one padding packet filling the rest.
TEST(MuxEngine, FirstPackHoldsTheSystemHeaderAndPadding) {
  struct Case {
    ULONG type, pack, header, padLength;
  } cases[] = {{MPEGMUX_MPEG1, 2324, 12, 2288}, {MPEGMUX_MPEG2, 2048, 14, 2010}};
  // The padding length is what remains after the pack header, the 18-byte system header and the
  // packet's own 6 bytes. For MPEG-1 that is 2324 - 12 - 18 - 6 = 2288, for MPEG-2 it is 2048 - 14
  // - 18 - 6 = 2010.
  for (const Case& c : cases) {
    Harness h(c.type, c.pack);
    h.Add(false, 2304, 24000);
    h.Add(true, 40000, 1000000);
    ASSERT_EQ(h.engine->Start(), S_OK);
    ASSERT_EQ(h.engine->Finish(), S_OK);
    const auto& b = h.out.bytes;
    ASSERT_GE(b.size(), c.pack);
    ASSERT_EQ(h.out.deliveries[0], c.pack);
    const size_t sys = c.header;
    EXPECT_EQ(mux_test::Be32(b, sys), 0x1BBu);
    EXPECT_EQ((b[sys + 4] << 8) | b[sys + 5], 12);  // 6 + 3 per stream
    // The system header lists the streams in entries of 3 bytes after its first 12 bytes, so the
    // audio id is at offset 12 and the video id at 15, in the order they were added.
    EXPECT_EQ(b[sys + 12], 0xC0);
    EXPECT_EQ(b[sys + 15], 0xE0);
    const size_t pad = sys + 18;
    EXPECT_EQ(mux_test::Be32(b, pad), 0x1BEu);
    EXPECT_EQ(ULONG((b[pad + 4] << 8) | b[pad + 5]), c.padLength);
    if (c.type == MPEGMUX_MPEG1) EXPECT_EQ(b[pad + 6], 0x0F);
    EXPECT_EQ(b[c.pack - 1], 0xFF);
    // No data: the program is the first pack, a padding-only last pack and the end code.
    EXPECT_EQ(h.out.deliveries.size(), 3u);
  }
}

TEST(MuxEngine, StreamIdsRunOutAndAreNotReused) {
  Harness h(MPEGMUX_MPEG2);
  CMpegMuxStream* s = nullptr;
  // Audio ids run from 0xC0 to 0xDF, 32 in all, and video ids from 0xE0 to 0xEF, 16 in all. One
  // more of either kind is refused as an invalid argument.
  for (int i = 0; i < 32; ++i) {
    ASSERT_EQ(h.engine->AddAudioStream(&s), S_OK);
    EXPECT_EQ(s->GetStreamId(), 0xC0u + i);
  }
  EXPECT_EQ(h.engine->AddAudioStream(&s), E_INVALIDARG);
  for (int i = 0; i < 16; ++i) ASSERT_EQ(h.engine->AddVideoStream(&s), S_OK);
  EXPECT_EQ(h.engine->AddVideoStream(&s), E_INVALIDARG);

  Harness g(MPEGMUX_MPEG1);
  ASSERT_EQ(g.engine->AddAudioStream(&s), S_OK);
  ASSERT_EQ(g.engine->AddAudioStream(&s), S_OK);
  // Two streams took 0xC0 and 0xC1. With the first removed, one stream is left, and the next
  // request is answered with S_FALSE and a null stream instead of a second stream under an id
  // already in use.
  ASSERT_EQ(g.engine->RemoveStream(0xC0), S_OK);
  EXPECT_EQ(g.engine->AddAudioStream(&s), S_FALSE);
  EXPECT_EQ(s, nullptr);  // never a stream that does not exist
  EXPECT_EQ(g.engine->GetStreamCount(), 1);
}

TEST(MuxEngine, CreationRefusesUnknownTypes) {
  MPEGMUX_SETTINGS st;
  // The null callback is never needed, since no engine is created here and nothing is written.
  CCallbackSink sink(&st, nullptr);
  std::unique_ptr<CMpegMultiplexer> e;
  // The type is still the valid default, so the missing result pointer is the only reason for the
  // refusal. Types 6 and 0 below lie just outside the range 1 to 5.
  EXPECT_EQ(CreateMultiplexer(&st, &sink, nullptr), E_POINTER);
  st.MpegType = 6;
  EXPECT_EQ(CreateMultiplexer(&st, &sink, &e), E_FAIL);
  EXPECT_EQ(e, nullptr);
  st.MpegType = 0;
  EXPECT_EQ(CreateMultiplexer(&st, &sink, &e), E_FAIL);
}

TEST(MuxEngine, FinishTwiceAndAStartAfterFinishMakesASecondProgram) {
  Harness h(MPEGMUX_DVD);
  CMpegMuxStream* a = h.Add(false, 2304, 24000);
  std::vector<BYTE> data(3000, 0x55);
  ASSERT_EQ(h.engine->Start(), S_OK);
  ASSERT_EQ(h.engine->PushSample(a, MUX_AU_TIME_VALID, 9000, data.data(), 3000, nullptr), S_OK);
  ASSERT_EQ(h.engine->Finish(), S_OK);
  EXPECT_TRUE(h.engine->IsEndWritten());
  EXPECT_EQ(h.engine->Finish(), S_OK);
  // After the end code samples are dropped.
  EXPECT_EQ(h.engine->PushSample(a, MUX_AU_TIME_VALID, 9000, data.data(), 3000, nullptr), S_OK);
  // Taken after the dropped sample, so it marks where the second program begins.
  const size_t first = h.out.bytes.size();
  EXPECT_EQ(first % 2048, 0u);
  ASSERT_EQ(h.engine->Start(), S_OK);
  ASSERT_EQ(h.engine->PushSample(a, MUX_AU_TIME_VALID, 9000, data.data(), 3000, nullptr), S_OK);
  ASSERT_EQ(h.engine->Finish(), S_OK);
  std::vector<BYTE> second(h.out.bytes.begin() + first, h.out.bytes.end());
  // Both programs get the same input, so they must have equal length. If the dropped sample had
  // been kept, its 3000 bytes would make the second one longer.
  EXPECT_EQ(second.size(), first);
  auto w = mux_test::WalkPacks(second, 2048, true);
  EXPECT_EQ(w.error, "");
  EXPECT_EQ(w.systemHeaders, 1u);
}

TEST(MuxEngine, ScheduleTakesTheEarliestKeyAndWaitsForEveryStream) {
  // Audio head 1000 against video decode time 999: video first; 1000 against 1000: audio.
  for (ULONGLONG videoKey : {999ull, 1000ull}) {
    Harness h(MPEGMUX_MPEG2);
    CMpegMuxStream* a = h.Add(false, 2304, 24000);
    CMpegMuxStream* v = h.Add(true, 40000, 24000);
    std::vector<BYTE> da(2000, 0xAA), dv(2000, 0xBB);
    ASSERT_EQ(h.engine->Start(), S_OK);
    ASSERT_EQ(h.engine->PushSample(a, MUX_AU_TIME_VALID, 1000, da.data(), 2000, nullptr), S_OK);
    // Nothing leaves while the video queue is empty.
    EXPECT_EQ(a->QueueCount(), 1u);
    ASSERT_EQ(h.engine->PushSample(v, MUX_AU_TIME_VALID, videoKey, dv.data(), 2000, nullptr), S_OK);
    ASSERT_EQ(h.engine->Finish(), S_OK);
    // The first payload byte after the first pack tells which stream went first.
    const auto& b = h.out.bytes;
    // Skips the first pack, which holds no data, and the 14-byte header of the second: 2048 + 14 =
    // 2062. Byte 3 of the packet there is the stream id.
    const size_t pes = 2048 + 14;
    ASSERT_GT(b.size(), pes + 20);
    EXPECT_EQ(b[pes + 3], videoKey == 999 ? 0xE0 : 0xC0);
    // Each sample is filled with one value, so it does not matter where exactly the payload begins
    // as long as byte 20 is within it.
    EXPECT_EQ(b[pes + 20], videoKey == 999 ? 0xBB : 0xAA);
  }
}

TEST(MuxEngine, PicturesDecodedEarlyGetTheDecodeTimeOfThePreviousOne) {
  Harness h(MPEGMUX_MPEG2);
  CMpegMuxStream* v = h.Add(true, 40000, 1000000);
  std::vector<BYTE> d(100, 0);
  auto push = [&](DWORD flags, ULONGLONG t) {
    // Appends to the stream directly instead of through the engine, so the unit stays at hand and
    // the fields that Append fills in can be read back.
    auto u = std::make_shared<CMpegAccessUnit>(v, flags | MUX_AU_TIME_VALID, t, d.data(), 100, nullptr);
    EXPECT_EQ(v->Append(u), S_OK);
    return u;
  };
  // The initialisers run from left to right, so this is the order of arrival. Only units marked as
  // decoded early count for the decode time: i1 is the first and gets 0, and p1 gets the 300 of
  // i1, not the 200 of b2, which has no decode time at all.
  auto b1 = push(0, 100), b2 = push(0, 200), i1 = push(MUX_AU_PREROLL, 300), p1 = push(MUX_AU_PREROLL, 600);
  EXPECT_EQ(b1->kind, 2u);
  EXPECT_EQ(b2->decodeTime, MUX_NO_TIME);
  EXPECT_EQ(i1->kind, 3u);
  EXPECT_EQ(i1->decodeTime, 0u);
  EXPECT_EQ(p1->decodeTime, 300u);
}

TEST(MuxEngine, CbrWishEndsWithARateChangeAfterTheFirstKick) {
  for (bool afterKick : {false, true}) {
    Harness h(MPEGMUX_MPEG1, 0, 1);
    CMpegMuxStream* a = h.Add(false, 2304, 24000);
    std::vector<BYTE> d(100, 0);
    ASSERT_EQ(h.engine->Start(), S_OK);
    if (afterKick) ASSERT_EQ(h.engine->PushSample(a, MUX_AU_TIME_VALID, 0, d.data(), 100, nullptr), S_OK);
    // A new rate gives S_OK, the same rate again S_FALSE, and an id without a stream E_FAIL. Only
    // the first call is a change, and whether it comes before or after a sample decides if the CBR
    // wish survives.
    EXPECT_EQ(h.engine->SetStreamRate(0xC0, 30000), S_OK);
    EXPECT_EQ(h.engine->SetStreamRate(0xC0, 30000), S_FALSE);
    EXPECT_EQ(h.engine->SetStreamRate(0xC5, 30000), E_FAIL);
    ASSERT_EQ(h.engine->Finish(), S_OK);
    // fixed_flag of the system header in the first pack shows the wish as it was then;
    // the engine's own flag is what the next system header would show.
    ASSERT_EQ(h.engine->Start(), S_OK);
    ASSERT_EQ(h.engine->Finish(), S_OK);
    const auto& b = h.out.bytes;
    // Halving works only because both programs have the same length. The 100-byte sample fits into
    // the last pack, so with or without it a program is two packs of 2324 bytes and the end code,
    // 4652 bytes.
    const size_t second = b.size() / 2;
    // The pack header takes 12 bytes, and byte 9 of the system header has the fixed flag in bit 1.
    // It stays set when the rate changed before any sample and is cleared when it changed after
    // one.
    EXPECT_EQ((b[second + 12 + 9] >> 1) & 1, afterKick ? 0 : 1) << afterKick;
  }
}

TEST(MuxEngine, NoRateKnownStillGivesRisingClockReferences) {
  Harness h(MPEGMUX_MPEG1, 2324);
  CMpegMuxStream* a = nullptr;
  ASSERT_EQ(h.engine->AddAudioStream(&a), S_OK);  // rate 0: the mux rate stays 0
  std::vector<BYTE> d(10000, 1);
  ASSERT_EQ(h.engine->Start(), S_OK);
  ASSERT_EQ(h.engine->PushSample(a, MUX_AU_TIME_VALID, 0, d.data(), 10000, nullptr), S_OK);
  ASSERT_EQ(h.engine->Finish(), S_OK);
  EXPECT_EQ(h.engine->GetMuxRate(), 0u);
  auto w = mux_test::WalkPacks(h.out.bytes, 2324, false);
  ASSERT_EQ(w.error, "");
  // Without a rate no time can be derived from the bytes sent, so each pack is expected exactly
  // one second after the last, 90000 ticks of the 90 kHz clock.
  for (size_t i = 1; i < w.scr.size(); ++i) EXPECT_EQ(w.scr[i], w.scr[i - 1] + 90000);
}

// Packet sizes around every boundary: the packs are full whatever the payload sizes.
TEST(MuxEngine, PacksAreFullForAnyPayloadSize) {
  for (ULONG type : {MPEGMUX_MPEG1, MPEGMUX_MPEG2, MPEGMUX_DVD}) {
    for (ULONG size = 1; size < 2400; size += 37) {
      Harness h(type);
      CMpegMuxStream* a = h.Add(false, 2304, 24000);
      CMpegMuxStream* v = h.Add(true, 40000, 400000);
      std::vector<BYTE> d(size * 3 + 7, 0x42);
      ASSERT_EQ(h.engine->Start(), S_OK);
      for (int i = 0; i < 12; ++i) {
        // Three lengths take turns: the swept size, a tiny 4, and one of three times the size plus
        // 7. At size 1 they are 1, 4 and 10 bytes; at 2369 the largest is 7114 and spans several
        // packs. Every fourth sample also comes without a time, which changes the length of the
        // packet header.
        ULONG n = (i % 3 == 0) ? size : (i % 3 == 1) ? 4 : size * 3 + 7;
        ASSERT_EQ(h.engine->PushSample(i % 2 ? a : v, i % 4 ? MUX_AU_TIME_VALID : 0, 3000 * i, d.data(), n, nullptr),
                  S_OK);
      }
      ASSERT_EQ(h.engine->Finish(), S_OK);
      auto w = mux_test::WalkPacks(h.out.bytes, h.settings.PackSize, type != MPEGMUX_MPEG1);
      ASSERT_EQ(w.error, "") << type << " " << size;
      for (size_t i = 0; i < w.packs; ++i) ASSERT_EQ(w.zeroBytes[i], 0u) << type << " " << size << " pack " << i;
    }
  }
}

// A closed-group stream whose groups are marked: every group begins a pack that holds the
// system header and leaves as a sync point; the stream cut at those packs gives files that
// each play alone and together hold every picture, byte for byte.
TEST(MuxEngine, MarkedGroupsBeginPacksThatPlayAlone) {
  const fs::path dir = fs::temp_directory_path() / ("mux_groups_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct Case {
    ULONG type;
    const char* codec;
  } cases[] = {{MPEGMUX_MPEG2, "mpeg2video"}, {MPEGMUX_MPEG1, "mpeg1video"}};
  for (const Case& c : cases) {
    const bool mpeg2 = c.type == MPEGMUX_MPEG2;
    const fs::path es = dir / "closed.es", mp2 = dir / "in.mp2";
    // The options fix where groups begin: 15 pictures each, closed, without B-pictures, and with a
    // scene change threshold so high that no extra intra picture starts a group early.
    auto rv = pel::testkit::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                        "testsrc=size=352x240:rate=30000/1001:duration=2", "-c:v", c.codec, "-b:v",
                                        "1500k", "-g", "15", "-bf", "0", "-flags", "+cgop", "-sc_threshold",
                                        "1000000000", "-f", c.codec, es.string()});
    auto ra = pel::testkit::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                        "sine=frequency=440:sample_rate=44100:duration=2", "-ac", "2", "-c:a", "mp2",
                                        "-b:a", "224k", "-f", "mp2", mp2.string()});
    ASSERT_EQ(rv.exitCode, 0) << rv.err;
    ASSERT_EQ(ra.exitCode, 0) << ra.err;
    const auto video = ReadBytes(es.string());
    const auto audio = ReadBytes(mp2.string());
    EsCut vc, ac;
    ASSERT_EQ(CutVideo(video, &vc), S_OK);
    ASSERT_EQ(CutAudio(audio, &ac), S_OK);

    Harness h(c.type);
    CMpegMuxStream* a = h.Add(false, 2 * 1152, ac.byteRate);
    CMpegMuxStream* v = h.Add(true, static_cast<ULONG>(vc.byteRate / 30), vc.byteRate);
    ASSERT_TRUE(a && v);
    size_t groups = 0;
    ASSERT_EQ(h.engine->Start(), S_OK);
    std::thread tv([&] {
      for (const EsUnit& u : vc.units) {
        const BYTE* d = video.data() + u.offset;
        // A unit counts as a group start when it begins with the sequence header code 00 00 01 B3.
        // The length is tested first so that a short unit is not read past its end.
        const bool group = u.length >= 4 && d[0] == 0 && d[1] == 0 && d[2] == 1 && d[3] == 0xB3;
        // Written by the video thread and read only after its join, so it needs no lock.
        groups += group;
        const DWORD flags = MUX_AU_TIME_VALID | (u.decodesEarly ? MUX_AU_PREROLL : 0) | (group ? MUX_AU_GROUP_START : 0);
        ASSERT_EQ(h.engine->PushSample(v, flags, u.pts, d, u.length, nullptr), S_OK);
      }
      h.engine->EndStream(0xE0);
    });
    std::thread ta([&] { PushAll(h.engine.get(), a, audio, ac); });
    tv.join();
    ta.join();
    ASSERT_EQ(h.engine->Finish(), S_OK);
    ASSERT_EQ(groups, 4u) << c.codec;  // 60 pictures in groups of 15

    const ULONG pack = h.settings.PackSize;
    const auto& b = h.out.bytes;
    auto w = mux_test::WalkPacks(b, pack, mpeg2);
    ASSERT_EQ(w.error, "") << c.codec;
    // One more than the groups, because the opening pack also has a system header although it is
    // no sync point.
    EXPECT_EQ(w.systemHeaders, 1 + groups);
    const std::vector<size_t>& sync = h.sink->SyncPacks();
    ASSERT_EQ(sync.size(), groups);
    const size_t header = mpeg2 ? 14 : 12;
    for (size_t i : sync) {
      // SyncPacks gives pack numbers, and all packs before the last have the same size, so the
      // product is the byte offset.
      const size_t at = i * pack;
      ASSERT_LT(at + header + 18 + 40, b.size());
      EXPECT_EQ(mux_test::Be32(b, at), 0x1BAu);
      EXPECT_EQ(mux_test::Be32(b, at + header), 0x1BBu) << "pack " << i;
      // The system header's rate bound is no lower than the rate its pack names.
      const size_t sys = at + header;
      // The rate bound is 22 bits with a marker bit at each end. For example the bytes 80 27 11
      // give 0 + (39 << 7) + 8 = 5000, in the same unit as the pack's mux rate.
      const unsigned rateBound = ((b[sys + 6] & 0x7Fu) << 15) | (unsigned(b[sys + 7]) << 7) | (b[sys + 8] >> 1);
      EXPECT_GE(rateBound, w.muxRate[i]) << "pack " << i;
      const size_t pes = at + header + 18;
      EXPECT_EQ(mux_test::Be32(b, pes), 0x1E0u) << "pack " << i;
      // The packet's payload begins with the sequence header.
      const size_t headerBytes = mpeg2 ? 9 + b[pes + 8] : [&] {
        size_t q = pes + 6;
        while (b[q] == 0xFF) ++q;
        if ((b[q] & 0xC0) == 0x40) q += 2;
        q += (b[q] & 0xF0) == 0x30 ? 10 : (b[q] & 0xF0) == 0x20 ? 5 : 1;
        return q - pes;
      }();
      EXPECT_EQ(mux_test::Be32(b, pes + headerBytes), 0x1B3u) << "pack " << i;
    }

    // Cut as the File Writer cuts: each piece from one sync pack to the next.
    std::vector<BYTE> joined;
    for (size_t k = 0; k < sync.size(); ++k) {
      // A piece ends where the next begins, and the last one runs to the end of the output and so
      // includes the end code. Packs before the first sync point belong to no piece.
      const size_t from = sync[k] * pack, to = k + 1 < sync.size() ? sync[k + 1] * pack : b.size();
      const fs::path piece = dir / ("piece" + std::to_string(k) + ".mpg");
      ASSERT_TRUE(pel::testkit::WriteFile(piece.string(), std::string(b.begin() + from, b.begin() + to)));
      EXPECT_EQ(mux_test::ProbeStreams(piece), "video,audio") << c.codec << " piece " << k;
      EXPECT_EQ(mux_test::DecodeErrors(piece), "") << c.codec << " piece " << k;
      const auto part = mux_test::Extract(piece, "0:v", c.codec, dir / "v.out");
      EXPECT_EQ(part.size() >= 4 ? mux_test::Be32(part, 0) : 0u, 0x1B3u) << "piece " << k;
      joined.insert(joined.end(), part.begin(), part.end());
    }
    // Only the video is compared, as every video byte lies at or after the first sync pack. A
    // group that spilled into the piece before it would already fail the decode or the header
    // check above.
    EXPECT_TRUE(joined == video) << c.codec << ": " << joined.size() << " of " << video.size() << " bytes";
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// Marked groups among packets of every size: the packs stay full and well formed, and only
// the packs that begin a group are sync points.
TEST(MuxEngine, MarkedGroupsKeepPacksFullForAnyPayloadSize) {
  for (ULONG type : {MPEGMUX_MPEG1, MPEGMUX_MPEG2}) {
    for (ULONG size = 1; size < 2400; size += 53) {
      Harness h(type);
      CMpegMuxStream* a = h.Add(false, 2304, 24000);
      CMpegMuxStream* v = h.Add(true, 40000, 400000);
      // The payload contains no start codes, so the flag on the sample is the only thing that
      // marks a group here.
      std::vector<BYTE> d(size * 3 + 7, 0x42);
      ASSERT_EQ(h.engine->Start(), S_OK);
      size_t groups = 0;
      for (int i = 0; i < 24; ++i) {
        const ULONG n = (i % 3 == 0) ? size : (i % 3 == 1) ? 4 : size * 3 + 7;
        const bool video = i % 2 == 0;
        // Samples 0, 6, 12 and 18 are marked, four groups. All of them have the swept size, so a
        // group may begin with a sample of a single byte or with one longer than a pack.
        const bool group = video && i % 6 == 0;
        groups += group;
        ASSERT_EQ(h.engine->PushSample(video ? v : a, MUX_AU_TIME_VALID | (group ? MUX_AU_GROUP_START : 0), 3000 * i,
                                       d.data(), n, nullptr),
                  S_OK);
      }
      ASSERT_EQ(h.engine->Finish(), S_OK);
      auto w = mux_test::WalkPacks(h.out.bytes, h.settings.PackSize, type != MPEGMUX_MPEG1);
      ASSERT_EQ(w.error, "") << type << " " << size;
      for (size_t i = 0; i < w.packs; ++i) ASSERT_EQ(w.zeroBytes[i], 0u) << type << " " << size << " pack " << i;
      EXPECT_EQ(w.systemHeaders, 1 + groups) << type << " " << size;
      EXPECT_EQ(h.sink->SyncPacks().size(), groups) << type << " " << size;
    }
  }
}

}  // namespace

namespace {

// A run asked for by the end of a stream may still be under way when Finish asks for the
// end: the end is never lost (Finish returns, the program has its end code).
TEST(MuxEngine, FinishRightAfterAnEndOfStreamAlwaysEnds) {
  std::vector<BYTE> d(6000, 0x33);
  // The outcome depends on thread timing, so one pass proves little; many rounds give the overlap
  // between the run and Finish a chance to occur.
  for (int round = 0; round < 300; ++round) {
    Harness h(MPEGMUX_DVD);
    CMpegMuxStream* a = h.Add(false, 2304, 24000);
    CMpegMuxStream* v = h.Add(true, 40000, 400000);
    ASSERT_EQ(h.engine->Start(), S_OK);
    for (int i = 0; i < 6; ++i) {
      ASSERT_EQ(h.engine->PushSample(v, MUX_AU_TIME_VALID, 3000 * i, d.data(), 6000, nullptr), S_OK);
      ASSERT_EQ(h.engine->PushSample(a, MUX_AU_TIME_VALID, 3000 * i, d.data(), 600, nullptr), S_OK);
    }
    // Both ends come right before Finish with nothing to wait for in between, so that a run they
    // start can still be busy when the end is asked for.
    h.engine->EndStream(0xC0);
    h.engine->EndStream(0xE0);
    ASSERT_EQ(h.engine->Finish(), S_OK);
    ASSERT_TRUE(h.engine->IsEndWritten());
    ASSERT_EQ(mux_test::WalkPacks(h.out.bytes, 2048, true).error, "") << round;
  }
}

}  // namespace
