// Decoding real streams made by ffmpeg and comparing every picture with ffmpeg's own
// decoding of the same stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>

#include "mpegcodec/idct.h"
#include "stream_support.h"

namespace {

using namespace m2vtest;

// One encoder run: name becomes both the file name in the work directory and the suffix of the
// test name, so it must be unique and hold letters, digits and underscores only. encoderArgs go
// between the codec choice and the output path, where ffmpeg reads them as output options. filter
// is last and has a default, so a case without one can simply leave it out.
struct StreamCase {
  const char* name;
  const char* pixFmt;  // yuv420p or yuv422p
  int width, height, frames;
  std::vector<std::string> encoderArgs;
  const char* filter = nullptr;  // extra filter after the test source
};

// Builds the lavfi graph: 352 x 288 gives "testsrc2=size=352x288:rate=25", and a filter is chained
// on with a comma.
std::string Source(const StreamCase& c) {
  std::string s = "testsrc2=size=" + std::to_string(c.width) + "x" + std::to_string(c.height) + ":rate=25";
  if (c.filter) s += std::string(",") + c.filter;
  return s;
}

// The directory is fetched once for the whole suite and shared by the cases; their files stay
// apart only through StreamCase::name.
class DecodeTest : public ::testing::TestWithParam<StreamCase> {
 protected:
  static void SetUpTestSuite() { s_dir = WorkDir(); }
  static std::string s_dir;
};
std::string DecodeTest::s_dir;

// Size of one raw planar picture, used as the stride through ffmpeg's output. For 352 x 288 that
// is 101376 + 2 x 176 x 144 = 152064 bytes in yuv420p and 101376 + 2 x 176 x 288 = 202752 in
// yuv422p. Halved sides round up.
size_t FrameBytes(const StreamCase& c) {
  const size_t y = static_cast<size_t>(c.width) * c.height;
  const size_t cw = static_cast<size_t>((c.width + 1) / 2);
  // pixFmt is a plain char pointer, so it is wrapped in a std::string to compare the text and not
  // the address. Whatever is not yuv420p counts as having chroma of full height.
  const size_t ch = std::string(c.pixFmt) == "yuv420p" ? static_cast<size_t>((c.height + 1) / 2) : c.height;
  return y + 2 * cw * ch;
}

// Each stream is decoded first with the default paths and held against ffmpeg with a tolerance,
// then again with the plain paths and the lesser IDCT levels, which must agree with the first
// decoding to the byte.
TEST_P(DecodeTest, EveryPictureMatchesFfmpeg) {
  const StreamCase& c = GetParam();
  const std::string m2v = s_dir + "/" + c.name + ".m2v";
  const std::string ref = s_dir + "/" + c.name + ".yuv";
  std::vector<std::string> enc = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", Source(c),
                                  "-frames:v", std::to_string(c.frames), "-pix_fmt", c.pixFmt, "-c:v", "mpeg2video"};
  // The case's own arguments come after the common ones and before the output path, since ffmpeg
  // applies options to the next file named.
  enc.insert(enc.end(), c.encoderArgs.begin(), c.encoderArgs.end());
  enc.push_back(m2v);
  ASSERT_TRUE(RunProgram(enc)) << "encoding " << c.name;
  ASSERT_TRUE(RunProgram({"ffmpeg", "-v", "error", "-y", "-i", m2v, "-f", "rawvideo", "-pix_fmt", c.pixFmt, ref}));
  const std::vector<uint8_t> reference = ReadFile(ref);
  const size_t fb = FrameBytes(c);
  // Fatal on purpose: the comparison below reads reference at i * fb and would run past its end if
  // ffmpeg had written fewer pictures.
  ASSERT_EQ(reference.size(), fb * static_cast<size_t>(c.frames));

  const std::vector<Picture> pictures = DecodeStream(ReadFile(m2v), 1500);
  ASSERT_EQ(pictures.size(), static_cast<size_t>(c.frames));
  for (size_t i = 0; i < pictures.size(); ++i) {
    ASSERT_EQ(pictures[i].bytes.size(), fb) << "picture " << i;
    // MPEG-2 does not prescribe one exact inverse DCT, so two correct decoders may differ slightly
    // and equality cannot be asked for. By the usual 8-bit formula 48 dB is a mean squared error
    // of about 1.
    EXPECT_GE(Psnr(pictures[i].bytes.data(), reference.data() + i * fb, fb), 48.0) << c.name << " picture " << i;
  }
  // The plain paths give the very same pictures as the vector ones.
  mpegcodec::SetSimdEnabled(false);
  // The switch is not tied to a decoder and outlasts this test. It is set back right after
  // decoding and before the next ASSERT, which would leave the function and let later tests run on
  // the plain paths.
  const std::vector<Picture> plain = DecodeStream(ReadFile(m2v), 1500);
  mpegcodec::SetSimdEnabled(true);
  ASSERT_EQ(plain.size(), pictures.size());
  // Equality is tested inside EXPECT_TRUE so that a mismatch prints the picture number and not the
  // contents of two byte vectors.
  for (size_t i = 0; i < plain.size(); ++i) EXPECT_TRUE(plain[i].bytes == pictures[i].bytes) << "plain paths, picture " << i;
  // So do the transforms for processors with less than the best one here (SSE2 without
  // AVX2, AVX2 without AVX-512).
  for (const auto level : {mpegcodec::IdctSimd::Sse2, mpegcodec::IdctSimd::Avx2}) {
    // Asking for the highest level returns the one really in effect. A level equal to it was
    // already covered by the first decoding, and a level that comes back changed is not available
    // here; both are skipped. With AVX2 as the best, only the SSE2 round decodes again.
    const mpegcodec::IdctSimd best = mpegcodec::SetIdctSimd(mpegcodec::IdctSimd::Avx512);
    if (best == level || mpegcodec::SetIdctSimd(level) != level) continue;
    const std::vector<Picture> other = DecodeStream(ReadFile(m2v), 1500);
    // Back to the best level before the assertions, for the same reason as with the plain paths
    // above.
    mpegcodec::SetIdctSimd(mpegcodec::IdctSimd::Avx512);
    const char* name = level == mpegcodec::IdctSimd::Sse2 ? "SSE2" : "AVX2";
    ASSERT_EQ(other.size(), pictures.size()) << name;
    for (size_t i = 0; i < other.size(); ++i)
      EXPECT_TRUE(other[i].bytes == pictures[i].bytes) << name << " IDCT, picture " << i;
  }
}

// Each case turns on coding tools the others lack or combine differently. In odd_size_three_b
// neither 344 nor 280 is a multiple of 16 (21.5 and 17.5 macroblocks), so the last column and row
// of macroblocks are only partly shown; both sizes are still even, so chroma is exactly 172 x 140.
INSTANTIATE_TEST_SUITE_P(
    Streams, DecodeTest,
    ::testing::Values(
        StreamCase{"progressive_ipb", "yuv420p", 352, 288, 30, {"-g", "12", "-bf", "2", "-b:v", "2M"}},
        StreamCase{"intra_only", "yuv420p", 352, 288, 6, {"-g", "1", "-qscale:v", "3"}},
        StreamCase{"no_b_pictures", "yuv420p", 176, 144, 20, {"-g", "10", "-bf", "0", "-b:v", "500k"}},
        StreamCase{"interlaced_field_motion", "yuv420p", 352, 288, 24,
                   {"-flags", "+ildct+ilme", "-top", "1", "-g", "12", "-bf", "2", "-b:v", "3M"}},
        StreamCase{"alternate_scan_table_one_nonlinear", "yuv420p", 352, 288, 20,
                   {"-flags", "+ildct+ilme", "-alternate_scan", "1", "-intra_vlc", "1", "-non_linear_quant", "1",
                    "-qmax", "28", "-bf", "2", "-b:v", "3M"}},
        StreamCase{"dc_precision_10_matrices", "yuv420p", 352, 288, 16,
                   {"-dc", "10", "-bf", "2", "-qscale:v", "2", "-intra_matrix",
                    "8,16,19,22,26,27,29,34,16,16,22,24,27,29,34,37,19,22,26,27,29,34,34,38,22,22,26,27,29,34,37,40,"
                    "22,26,27,29,32,35,40,48,26,27,29,32,35,40,48,58,26,27,29,34,38,46,56,69,27,29,35,38,46,56,69,90",
                    "-inter_matrix",
                    "16,17,18,19,20,21,22,23,17,18,19,20,21,22,23,24,18,19,20,21,22,23,24,25,19,20,21,22,23,24,26,27,"
                    "20,21,22,23,25,26,27,28,21,22,23,24,26,27,28,30,22,23,24,26,27,28,30,31,23,24,25,27,28,30,31,33"}},
        StreamCase{"chroma_422_interlaced", "yuv422p", 352, 288, 20,
                   {"-flags", "+ildct+ilme", "-bf", "2", "-b:v", "4M"}},
        StreamCase{"odd_size_three_b", "yuv420p", 344, 280, 24, {"-bf", "3", "-b:v", "1M"}},
        StreamCase{"fast_motion_long_vectors", "yuv420p", 352, 288, 20, {"-bf", "2", "-b:v", "2M", "-me_range", "64"},
                   "scroll=h=0.03:v=0.02"}),
    [](const ::testing::TestParamInfo<StreamCase>& i) { return std::string(i.param.name); });

// Encodes a short stream once for the tests below.
std::vector<uint8_t> MakeStream(const std::string& dir, const std::string& name, std::vector<std::string> args) {
  // The picture size is fixed at 176 x 144, so a test that needs another size has to run ffmpeg
  // itself. The file stays in dir under name, where a test can pass it on to other programs.
  const std::string path = dir + "/" + name + ".m2v";
  std::vector<std::string> enc = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25",
                                  "-c:v", "mpeg2video"};
  enc.insert(enc.end(), args.begin(), args.end());
  enc.push_back(path);
  // ASSERT macros only work in functions returning void, so failure is passed on as an empty
  // vector and callers must check for it before using the stream.
  if (!RunProgram(enc)) return {};
  return ReadFile(path);
}

// Byte offset of the first start code `code` at or after `from`; npos when none.
size_t FindCode(const std::vector<uint8_t>& s, uint8_t code, size_t from = 0) {
  // Written as i + 3 < size because size - 3 would wrap around for a vector shorter than three
  // bytes. The result points at the first zero of the prefix, so the payload starts 4 bytes later,
  // and a search for the next code must start there or it finds the same one again.
  for (size_t i = from; i + 3 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == code) return i;
  return std::string::npos;
}

TEST(DisplayOrderTest, PicturesComeOutInDisplayOrderAndTheLastReferenceOnlyWhenFlushed) {
  const std::string dir = WorkDir();
  // Seven pictures with a GOP length of 12 stay in one GOP, so temporal_reference runs from 0 to 6
  // without starting over.
  const std::vector<uint8_t> s = MakeStream(dir, "order", {"-frames:v", "7", "-g", "12", "-bf", "2", "-b:v", "1M"});
  ASSERT_FALSE(s.empty());
  using namespace mpegcodec;
  DecoderContext* ctx = CreateDecoder();
  CStartCodeSplitter sp;
  std::vector<int> order;
  const uint8_t* cur = s.data();
  SampleTimes t;
  // The decoder is driven by hand here because the test needs temporal_reference from the slots. A
  // null slot means that no picture is ready to be shown yet: seven coded pictures give only six
  // numbers before the flush.
  while (PictureBuffer* b = sp.SplitPicture(cur, s.data() + s.size(), t))
    if (FrameSlot* f = DecodePicture(ctx, *b)) order.push_back(f->temporal_reference);
  // The splitter may still hold a picture when the input runs out; Finish hands it over, and it is
  // decoded like the others.
  if (PictureBuffer* b = sp.Finish())
    if (FrameSlot* f = DecodePicture(ctx, *b)) order.push_back(f->temporal_reference);
  // Coded I0 P3 B1 B2 P6 B4 B5: P6 still waits for the next reference.
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  // The first flush gives out the reference that was held back, the second finds nothing left.
  FrameSlot* last = FlushDecoder(ctx);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->temporal_reference, 6);
  EXPECT_EQ(FlushDecoder(ctx), nullptr);
  DestroyDecoder(ctx);
}

TEST(FramePeriodTest, RateCodeAndExtensionGiveThePeriod) {
  const std::string dir = WorkDir();
  std::vector<uint8_t> s = MakeStream(dir, "ntsc", {"-frames:v", "3", "-r", "30000/1001", "-g", "1"});
  ASSERT_FALSE(s.empty());
  // A new decoder for each call, so that the period comes from the headers of this stream alone
  // and not from an earlier one. The picture returned by DecodePicture is of no interest.
  auto period = [](const std::vector<uint8_t>& stream) {
    mpegcodec::DecoderContext* ctx = mpegcodec::CreateDecoder();
    mpegcodec::PictureBuffer b(1 << 20);
    b.Assign(stream.data(), stream.size());
    mpegcodec::DecodePicture(ctx, b);
    const double p = mpegcodec::GetFramePeriod(ctx);
    mpegcodec::DestroyDecoder(ctx);
    return p;
  };
  EXPECT_DOUBLE_EQ(period(s), 1001.0 / 30000.0);
  // In units of 100 ns the period is 333666.67, and the cast cuts off the fraction.
  EXPECT_EQ(static_cast<int64_t>(period(s) * 10000000), 333666);
  // frame_rate_extension_n = 1 halves the period.
  const size_t ext = FindCode(s, 0xB5);
  ASSERT_NE(ext, std::string::npos);
  // After the 4 bytes of the start code the sequence extension has 48 bits, and its last byte
  // holds low_delay (1 bit), frame_rate_extension_n (2) and frame_rate_extension_d (5). The mask
  // keeps low_delay, 0x20 sets n to 1 and d becomes 0: the rate is multiplied by (1 + 1) / (0 +
  // 1).
  s[ext + 9] = static_cast<uint8_t>((s[ext + 9] & 0x80) | 0x20);
  EXPECT_DOUBLE_EQ(period(s), 1001.0 / 60000.0);
}

TEST(ReferenceTest, BrokenLinkSkipsOnlyTheLeadingBPictures) {
  const std::string dir = WorkDir();
  std::vector<uint8_t> s = MakeStream(dir, "gops", {"-frames:v", "24", "-g", "12", "-bf", "2", "-b:v", "1M"});
  ASSERT_FALSE(s.empty());
  const std::vector<Picture> all = DecodeStream(s);
  ASSERT_EQ(all.size(), 24u);
  // The second GOP header is wanted, so the search restarts 4 bytes past the first one.
  const size_t gop2 = FindCode(s, 0xB8, FindCode(s, 0xB8) + 4);
  ASSERT_NE(gop2, std::string::npos);
  // The start code takes 4 bytes and time_code 25 bits, so byte 7 holds the last bit of time_code
  // (0x80), closed_gop (0x40) and then this flag.
  s[gop2 + 7] |= 0x20;  // broken_link
  const std::vector<Picture> cut = DecodeStream(s);
  // Display order ... P9 B10 B11 I12 ...: B10 and B11 are gone, P9 is still shown.
  ASSERT_EQ(cut.size(), 22u);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(cut[i].bytes, all[i].bytes) << i;
  for (size_t i = 10; i < 22; ++i) EXPECT_EQ(cut[i].bytes, all[i + 2].bytes) << i;
}

TEST(ReferenceTest, StreamStartingWithAPPictureSkipsItUntilTheNextIntraPicture) {
  const std::string dir = WorkDir();
  std::vector<uint8_t> s = MakeStream(dir, "pfirst", {"-frames:v", "20", "-g", "10", "-bf", "0", "-b:v", "1M"});
  ASSERT_FALSE(s.empty());
  const std::vector<Picture> all = DecodeStream(s);
  ASSERT_EQ(all.size(), 20u);
  // Keep the sequence header, drop the first I picture's slices and picture header by
  // starting from the second picture (a P picture).
  const size_t pic1 = FindCode(s, 0x00);
  // With no B pictures, coded order is display order, so the second picture start code belongs to
  // picture 1.
  const size_t pic2 = FindCode(s, 0x00, pic1 + 4);
  std::vector<uint8_t> cut(s.begin(), s.begin() + static_cast<ptrdiff_t>(pic1));
  cut.insert(cut.end(), s.begin() + static_cast<ptrdiff_t>(pic2), s.end());
  const std::vector<Picture> rest = DecodeStream(cut);
  // Pictures 1..9 are P pictures without a reference; decoding resumes at picture 10.
  ASSERT_EQ(rest.size(), 10u);
  // With a GOP length of 10 the next intra picture is number 10, so rest[0] pairs with all[10].
  for (size_t i = 0; i < rest.size(); ++i) EXPECT_EQ(rest[i].bytes, all[10 + i].bytes) << i;
}

TEST(ReferenceTest, SizeChangeShowsEveryPictureOfBothSequences) {
  const std::string dir = WorkDir();
  std::vector<uint8_t> a = MakeStream(dir, "size_a", {"-frames:v", "6", "-g", "6", "-bf", "2", "-b:v", "1M"});
  const std::string path = dir + "/size_b.m2v";
  ASSERT_TRUE(RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-frames:v",
                   "6", "-c:v", "mpeg2video", "-g", "6", "-bf", "2", path}));
  const std::vector<uint8_t> b = ReadFile(path);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  // Elementary streams can be joined byte for byte, because the second one brings its own sequence
  // header.
  std::vector<uint8_t> both = a;
  both.insert(both.end(), b.begin(), b.end());
  const std::vector<Picture> pics = DecodeStream(both);
  const std::vector<Picture> first = DecodeStream(a);
  const std::vector<Picture> second = DecodeStream(b);
  ASSERT_EQ(first.size(), 6u);
  ASSERT_EQ(second.size(), 6u);
  // Nothing is lost at the change: the last picture of the old size is shown too.
  ASSERT_EQ(pics.size(), first.size() + second.size());
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(pics[i].width, 176);
    EXPECT_EQ(pics[i].bytes, first[i].bytes) << i;
  }
  // The second sequence decodes exactly as on its own.
  for (size_t i = 0; i < second.size(); ++i) {
    // Counted from the end, so the index does not depend on how many pictures the first sequence
    // gave.
    const Picture& p = pics[pics.size() - second.size() + i];
    EXPECT_EQ(p.width, 320);
    EXPECT_EQ(p.bytes, second[i].bytes) << i;
  }
}

// The weights made for one quantiser scale are kept while the picture lasts; a later
// sequence with other matrices and the same fixed scale must not find them again.
TEST(ReferenceTest, NewMatricesAtTheSameScaleDecodeAsOnTheirOwn) {
  const std::string dir = WorkDir();
  // The fixed qscale keeps the quantiser scale the same in both streams, so that the matrices are
  // what sets their weights apart.
  const std::vector<std::string> common = {"-frames:v", "6", "-g", "6", "-bf", "2", "-qscale:v", "4"};
  std::vector<std::string> custom = common;
  custom.insert(custom.end(),
                {"-intra_matrix",
                 "8,9,10,11,12,13,14,15,9,10,11,12,13,14,15,16,10,11,12,13,14,15,16,17,11,12,13,14,15,16,17,18,"
                 "12,13,14,15,16,17,18,19,13,14,15,16,17,18,19,20,14,15,16,17,18,19,20,21,15,16,17,18,19,20,21,22",
                 "-inter_matrix",
                 "40,38,36,34,32,30,28,26,38,36,34,32,30,28,26,24,36,34,32,30,28,26,24,22,34,32,30,28,26,24,22,20,"
                 "32,30,28,26,24,22,20,18,30,28,26,24,22,20,18,16,28,26,24,22,20,18,16,16,26,24,22,20,18,16,16,16"});
  const std::vector<uint8_t> a = MakeStream(dir, "matrices_default", common);
  const std::vector<uint8_t> b = MakeStream(dir, "matrices_custom", custom);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  for (const bool simd : {true, false}) {
    mpegcodec::SetSimdEnabled(simd);
    // Both orders are tried, so each set of matrices is once the older and once the newer.
    // Pointers keep the streams from being copied into the pairs.
    for (const auto& [first, second] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
      std::vector<uint8_t> both = *first;
      both.insert(both.end(), second->begin(), second->end());
      const std::vector<Picture> pics = DecodeStream(both);
      const std::vector<Picture> alone = DecodeStream(*second);
      ASSERT_EQ(alone.size(), 6u);
      ASSERT_EQ(pics.size(), 12u);
      // Makes sure the matrices matter at all: if both streams decoded to the same first picture,
      // the comparison below could not show stale weights.
      ASSERT_NE(DecodeStream(*first)[0].bytes, alone[0].bytes);
      for (size_t i = 0; i < alone.size(); ++i)
        EXPECT_EQ(pics[6 + i].bytes, alone[i].bytes) << "simd " << simd << ", picture " << i;
    }
  }
  // The last round ran with the plain paths, so the vector ones are turned on again for the tests
  // that follow.
  mpegcodec::SetSimdEnabled(true);
}

TEST(ToolTest, M2vdecWritesTheSameBytesAsFfmpegWithinTolerance) {
  const std::string dir = WorkDir();
  const std::vector<uint8_t> s = MakeStream(dir, "tool", {"-frames:v", "12", "-bf", "2", "-pix_fmt", "yuv422p"});
  ASSERT_FALSE(s.empty());
  // The input is the file MakeStream has just written under the name "tool".
  const std::string in = dir + "/tool.m2v", out = dir + "/tool_out.yuv", ref = dir + "/tool_ref.yuv";
  ASSERT_TRUE(RunProgram({std::string(PEL_BINARY_DIR) + "/tools/m2vdec/m2vdec", in, out}));
  ASSERT_TRUE(RunProgram({"ffmpeg", "-v", "error", "-y", "-i", in, "-f", "rawvideo", "-pix_fmt", "yuv422p", ref}));
  const std::vector<uint8_t> o = ReadFile(out), r = ReadFile(ref);
  ASSERT_EQ(o.size(), r.size());
  // In 4:2:2 the two chroma planes together are as large as luma: 25344 + 2 x 88 x 144 = 50688
  // bytes.
  const size_t fb = 176 * 144 * 2;
  for (size_t i = 0; i * fb < o.size(); ++i) EXPECT_GE(Psnr(o.data() + i * fb, r.data() + i * fb, fb), 48.0) << i;
  // Bad arguments and a missing input are errors.
  EXPECT_FALSE(RunProgram({std::string(PEL_BINARY_DIR) + "/tools/m2vdec/m2vdec", in}));
  EXPECT_FALSE(RunProgram({std::string(PEL_BINARY_DIR) + "/tools/m2vdec/m2vdec", dir + "/missing.m2v", out}));
}

TEST(CorruptStreamTest, FlippedAndCutStreamsNeverCrash) {
  const std::string dir = WorkDir();
  const std::vector<uint8_t> s = MakeStream(dir, "corrupt", {"-frames:v", "12", "-bf", "2", "-flags", "+ildct+ilme",
                                                             "-b:v", "1M"});
  ASSERT_FALSE(s.empty());
  // A fixed seed, so a failing round can be repeated: std::mt19937 gives the same numbers on every
  // platform.
  std::mt19937 rng(12345);
  for (int round = 0; round < 60; ++round) {
    std::vector<uint8_t> bad = s;
    // From 1 to 20 flips; the 60 rounds go through each count three times.
    const int flips = 1 + round % 20;
    for (int i = 0; i < flips; ++i) {
      // The first 12 bytes are left alone: the start code and the 64 bits of the sequence header
      // with size, rates and matrix flags. The decoder thus gets a valid picture size to begin
      // with.
      const size_t pos = 12 + rng() % (bad.size() - 12);
      bad[pos] ^= static_cast<uint8_t>(1u << (rng() % 8));
    }
    // Every third round also loses its tail, keeping at least half: of 1000 bytes, 500 to 999
    // remain.
    if (round % 3 == 0) bad.resize(bad.size() / 2 + rng() % (bad.size() / 2));
    const std::vector<Picture> pics = DecodeStream(bad, 1 + rng() % 3000);
    // What the pictures look like is not checked, only that decoding returns and that damage to a
    // stream of 12 pictures yields at most one more.
    EXPECT_LE(pics.size(), 13u) << "round " << round;
  }
  // Random bytes with start codes sprinkled in.
  for (int round = 0; round < 20; ++round) {
    std::vector<uint8_t> junk(20000);
    for (auto& b : junk) b = static_cast<uint8_t>(rng());
    // The real start of the stream gives the decoder a sequence header to work from; without one
    // the random bytes would have no picture size.
    std::copy(s.begin(), s.begin() + 200, junk.begin());
    for (int i = 0; i < 40; ++i) {
      // The range stops short of the end so that the four bytes written below fit.
      const size_t pos = rng() % (junk.size() - 4);
      // Picture, slices (0x01, 0x05 and 0xAF, the highest slice code), sequence header, extension
      // and GOP header.
      const uint8_t codes[] = {0x00, 0x01, 0x05, 0xB3, 0xB5, 0xB8, 0xAF};
      junk[pos] = 0;
      junk[pos + 1] = 0;
      junk[pos + 2] = 1;
      junk[pos + 3] = codes[rng() % 7];
    }
    // The result is ignored because random data has no right answer; returning at all is the test.
    DecodeStream(junk, 777);
  }
}

}  // namespace
