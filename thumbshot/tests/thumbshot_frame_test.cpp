// The grabber's parts without a graph: the command line, the capture moment, the media
// types the renderer takes, the frame it keeps from a sample (YUY2, RGB of every width,
// 5-6-5 and 5-5-5, a stride wider than the frame) and the picture it writes, with ffmpeg
// and ffprobe as the oracles of conversion, stretch and file.
#include "platform/win/product_registry.h"
#include "thumbshot/command_line.h"
#include "thumbshot/frame_picture.h"
#include "thumbshot/thumbshot_renderer.h"

#include "platform/dshow/allocator.h"
#include "platform/win/loop/message_queue.h"
#include "platform/win/thread_id.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>

namespace fs = std::filesystem;
using namespace thumbshot;
using pel::testkit::RunProgram;

namespace {

bool Ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-nostdin", "-loglevel", "error", "-y"});
  return RunProgram(args).exitCode == 0;
}

double Psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sse = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sse += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return sse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a.size() / sse);
}

std::string Dir() {
  const std::string d = pel::testkit::RootPath("frames");
  fs::create_directories(d);
  return d;
}

// ffmpeg's reading of a raw picture, converted to 320 x 240 BGR by area averaging.
std::vector<std::uint8_t> FfmpegPicture(const std::vector<std::uint8_t>& raw, const std::string& pixFmt, int w, int h,
                                        const std::string& extra = "") {
  const std::string in = Dir() + "/in.raw", out = Dir() + "/out.raw";
  pel::testkit::WriteFile(in, std::string(raw.begin(), raw.end()));
  std::string vf = extra.empty() ? "" : extra + ",";
  vf += "scale=320:240:flags=area";
  EXPECT_TRUE(Ffmpeg({"-f", "rawvideo", "-pix_fmt", pixFmt, "-s", std::to_string(w) + "x" + std::to_string(h), "-i",
                      in, "-vf", vf, "-f", "rawvideo", "-pix_fmt", "bgr24", out}));
  return pel::testkit::ReadBytes(out);
}

// The picture file as ffmpeg reads it, 320 x 240 BGR top first.
std::vector<std::uint8_t> ReadPicture(const std::string& file) {
  const std::string out = file + ".raw";
  if (!Ffmpeg({"-i", file, "-f", "rawvideo", "-pix_fmt", "bgr24", out})) return {};
  auto b = pel::testkit::ReadBytes(out);
  fs::remove(out);
  return b;
}

std::vector<std::uint8_t> Noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

// A smooth, colourful picture (noise would make every stretch differ in detail).
std::vector<std::uint8_t> Gradient(int w, int h, int bytesPerPixel) {
  std::vector<std::uint8_t> v(static_cast<std::size_t>(w) * h * bytesPerPixel);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < bytesPerPixel; ++c)
        v[(static_cast<std::size_t>(y) * w + x) * bytesPerPixel + c] =
            static_cast<std::uint8_t>((c == 0 ? x * 255 / w : c == 1 ? y * 255 / h : (x + y) * 127 / (w + h)) + 10 * ((x / 16 + y / 16) % 2));
  return v;
}

// ---- Command line ----

TEST(ThumbshotArguments, QuotedArgumentTextIsReadByCountingQuotes) {
  struct Case {
    const char* text;
    bool parses;
    const char* video;
    const char* picture;
  } cases[] = {
      {"\"/v/a b.mpg\" \"/t/1.bmp\"", true, "/v/a b.mpg", "/t/1.bmp"},
      {" \"/v/a.mpg\" \"/t/1.bmp\"", false, "", ""},        // a blank before the first quote
      {"x\"/v/a.mpg\" \"/t/1.bmp\"", false, "", ""},
      {"\"/v/a.mpg\"junk\"/t/1.bmp\"more", true, "/v/a.mpg", "/t/1.bmp"},  // between and after: ignored
      {"\"/v/a.mpg\" \"/t/1.bmp\" \"third\"", true, "/v/a.mpg", "/t/1.bmp"},
      {"", true, "", ""},
      {"\"/v/a.mpg\"", true, "/v/a.mpg", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto a = ParseArgumentText(c.text);
    ASSERT_EQ(a.has_value(), c.parses);
    if (!a) continue;
    EXPECT_EQ(a->video, c.video);
    EXPECT_EQ(a->picture, c.picture);
  }
}

TEST(ThumbshotArguments, ArgumentArray) {
  const char* two[] = {"thumbshot", "/v/a \"b\".mpg", "/t/1.bmp"};
  auto a = ParseArguments(3, two);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->video, "/v/a \"b\".mpg");  // an argument is taken as it is, quotes too
  EXPECT_EQ(a->picture, "/t/1.bmp");
  const char* none[] = {"thumbshot"};
  a = ParseArguments(1, none);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->video.empty() && a->picture.empty());
  const char* three[] = {"thumbshot", "a", "b", "c"};
  EXPECT_FALSE(ParseArguments(4, three));
  const char* plain[] = {"thumbshot", "/v/a.mpg"};
  EXPECT_FALSE(ParseArguments(2, plain));
  const std::string longPath(kMaxPathBytes + 1, 'a');
  const char* tooLong[] = {"thumbshot", longPath.c_str(), "/t/1.bmp"};
  EXPECT_FALSE(ParseArguments(3, tooLong));
}

// ---- The capture moment ----

TEST(ThumbshotMoment, SeekPositionRule) {
  struct Case {
    DWORD seconds;
    LONGLONG duration;
    LONGLONG position;
  } cases[] = {
      {30, 600'000'000, 300'000'000},        // 30 s of 60
      {30, 330'000'001, 300'000'000},        // 30 + 3 < 33.0000001
      {30, 330'000'000, 165'000'000},        // 30 + 3 = 33: half
      {30, 200'000'000, 100'000'000},        // a 20-s video: 10 s
      {30, 0, 0},                            // no duration: the start
      {500, 100'000'000'000, 5'000'000'000},  // no 32-bit wrap
      {0, 600'000'000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    SCOPED_TRACE(c.duration);
    EXPECT_EQ(SeekPosition(c.seconds, c.duration), c.position);
  }
}

TEST(ThumbshotMoment, StillCaptureTimeSetting) {
  RegDeleteKeyA(HKEY_CURRENT_USER, kSettingKey);
  EXPECT_EQ(ReadStillCaptureSeconds(), 30u);  // absent
  // Written under another spelling of the key, as the settings programs spell it.
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_CURRENT_USER, pel::reg::kSettingKey,
                                      kStillCaptureTimeValue, 500),
            ERROR_SUCCESS);
  EXPECT_EQ(ReadStillCaptureSeconds(), 500u);
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_CURRENT_USER, kSettingKey, kStillCaptureTimeValue, 0), ERROR_SUCCESS);
  for (int i = 0; i < 20; ++i) EXPECT_LT(ReadStillCaptureSeconds(), 120u);
  ASSERT_EQ(pel::testkit::SetRegString(HKEY_CURRENT_USER, kSettingKey, kStillCaptureTimeValue, "12"), ERROR_SUCCESS);
  EXPECT_EQ(ReadStillCaptureSeconds(), 30u);  // not a DWORD: as absent
}

// ---- Media types ----

CMediaType VideoType(const GUID& subtype, LONG w, LONG h, bool vih2 = false, WORD bits = 0) {
  CMediaType mt(MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  BITMAPINFOHEADER* bih;
  if (vih2) {
    mt.SetFormatType(&FORMAT_VideoInfo2);
    auto* v = reinterpret_cast<VIDEOINFOHEADER2*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
    std::memset(v, 0, sizeof *v);
    bih = &v->bmiHeader;
  } else {
    mt.SetFormatType(&FORMAT_VideoInfo);
    auto* v = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    std::memset(v, 0, sizeof *v);
    bih = &v->bmiHeader;
  }
  bih->biSize = 40;
  bih->biWidth = w;
  bih->biHeight = h;
  bih->biPlanes = 1;
  bih->biBitCount = bits;
  return mt;
}

TEST(ThumbshotTypes, AcceptedSizesSubtypesAndFormats) {
  struct Case {
    const char* name;
    GUID subtype;
    LONG w, h;
    bool vih2;
    bool accepted;
    PixelCode code;
    bool rgb565;
  } cases[] = {
      {"YUY2 720x480", MEDIASUBTYPE_YUY2, 720, 480, false, true, kPixelYuy2, false},
      {"YUY2 VIH2", MEDIASUBTYPE_YUY2, 352, 240, true, true, kPixelYuy2, false},
      {"RGB565", MEDIASUBTYPE_RGB565, 320, 240, false, true, kPixelRgb16, true},
      {"RGB555", MEDIASUBTYPE_RGB555, 320, 240, true, true, kPixelRgb16, false},
      {"RGB24", MEDIASUBTYPE_RGB24, 40, 30, false, true, kPixelRgb24, false},
      {"RGB32", MEDIASUBTYPE_RGB32, 720, 30, false, true, kPixelRgb32, false},
      {"width 39", MEDIASUBTYPE_RGB24, 39, 240, false, false, kPixelRgb24, false},
      {"width 721", MEDIASUBTYPE_RGB24, 721, 240, false, false, kPixelRgb24, false},
      {"height 29", MEDIASUBTYPE_RGB24, 320, 29, false, false, kPixelRgb24, false},
      {"704x576", MEDIASUBTYPE_YUY2, 704, 576, false, false, kPixelRgb24, false},
      {"top-down", MEDIASUBTYPE_RGB32, 320, -240, false, false, kPixelRgb24, false},
      {"YV12", MEDIASUBTYPE_YV12, 352, 240, false, false, kPixelRgb24, false},
      {"IYUV", MEDIASUBTYPE_IYUV, 352, 240, true, false, kPixelRgb24, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CMediaType mt = VideoType(c.subtype, c.w, c.h, c.vih2);
    const auto layout = LayoutForType(mt);
    ASSERT_EQ(layout.has_value(), c.accepted);
    if (!layout) continue;
    EXPECT_EQ(layout->code, c.code);
    EXPECT_EQ(layout->rgb565, c.rgb565);
    EXPECT_EQ(layout->width, c.w);
    EXPECT_EQ(layout->height, c.h);
  }
  CMediaType audio = VideoType(MEDIASUBTYPE_YUY2, 352, 240);
  audio.majortype = MEDIATYPE_Audio;
  EXPECT_FALSE(LayoutForType(audio));
  CMediaType mpeg = VideoType(MEDIASUBTYPE_YUY2, 352, 240);
  mpeg.formattype = FORMAT_MPEGVideo;
  EXPECT_FALSE(LayoutForType(mpeg));
}

// ---- YUY2 conversion ----

TEST(ThumbshotYuy2, Bt601PixelsAndTheColourKeyLuma) {
  struct Case {
    int y, u, v;
    int b, g, r;
  } cases[] = {
      {16, 128, 128, 0, 0, 0},
      {235, 128, 128, 254, 254, 254},  // 1.164 x 219 = 254.9, truncated
      {29, 128, 128, 14, 14, 14},  // 1.164 x 13 = 15.1: 15, 15, 15 becomes 14
      {28, 128, 128, 13, 13, 13},
      {30, 128, 128, 16, 16, 16},
      {81, 90, 240, 0, 0, 255},    // red: R clamps at 255, B below 0
      {145, 54, 34, 0, 255, 0},     // green
      {41, 240, 110, 255, 0, 18},   // blue, R = 29.1 - 28.7 = 0.4 + ... truncated
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.y << "," << c.u << "," << c.v);
    std::uint8_t bgr[3];
    Yuy2PixelToBgr(c.y, c.u, c.v, bgr);
    // The formula, in double precision, clamped then truncated.
    const double yy = 1.164 * (c.y - 16), u = c.u - 128, v = c.v - 128;
    auto t = [](double x) { return static_cast<int>(std::clamp(x, 0.0, 255.0)); };
    int b = t(yy + 2.018 * u), g = t(yy - 0.813 * v - 0.391 * u), r = t(yy + 1.596 * v);
    if (b == 15 && g == 15 && r == 15) b = g = r = 14;
    EXPECT_EQ(bgr[0], b);
    EXPECT_EQ(bgr[1], g);
    EXPECT_EQ(bgr[2], r);
    if (c.u == 128 && c.v == 128) {
      EXPECT_EQ(bgr[0], c.b);
      EXPECT_EQ(bgr[1], c.g);
      EXPECT_EQ(bgr[2], c.r);
    }
  }
}

TEST(ThumbshotYuy2, RowsGoBottomUpAndStopAtTheEndOfInput) {
  FrameLayout f{40, 30, kPixelYuy2, false};
  std::vector<std::uint8_t> in(40 * 2 * 30);
  for (int r = 0; r < 30; ++r)
    for (int x = 0; x < 40; x += 2) {
      std::uint8_t* p = &in[(r * 40 + x) * 2];
      p[0] = p[2] = static_cast<std::uint8_t>(16 + r * 7);
      p[1] = p[3] = 128;
    }
  std::vector<std::uint8_t> buf(f.BufferSize(), 0xEE);
  EXPECT_EQ(ConvertYuy2ToRgb24(in.data(), in.size(), {80, true}, f, buf.data()), 30);
  for (int r = 0; r < 30; ++r) {
    std::uint8_t want[3];
    Yuy2PixelToBgr(16 + r * 7, 128, 128, want);
    EXPECT_EQ(buf[(29 - r) * f.Stride()], want[0]) << r;  // input row r is buffer row 29 - r
  }
  // Ten and a half rows of input: ten rows filled, the rest untouched.
  std::fill(buf.begin(), buf.end(), 0xEE);
  EXPECT_EQ(ConvertYuy2ToRgb24(in.data(), 80 * 10 + 40, {80, true}, f, buf.data()), 10);
  std::uint8_t row10[3];
  Yuy2PixelToBgr(16 + 10 * 7, 128, 128, row10);
  EXPECT_EQ(buf[19 * f.Stride()], row10[0]) << "row 10 from the top is converted in part";
  EXPECT_EQ(buf[18 * f.Stride()], 0xEE);
  EXPECT_EQ(buf[19 * f.Stride() + 3 * 20], 0xEE) << "past the input";
}

// A 720 x 480 YUY2 frame, with ffmpeg's conversion and area scaling as the oracle; every
// row of the picture is filled. The same frame arriving with rows of 768 pixels (a wider
// stride) gives the same picture.
TEST(ThumbshotYuy2, FullFrameMatchesFfmpegAndHonoursAWiderStride) {
  const int w = 720, h = 480;
  std::vector<std::uint8_t> yuy2(static_cast<std::size_t>(w) * h * 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &yuy2[(static_cast<std::size_t>(y) * w + x) * 2];
      p[0] = static_cast<std::uint8_t>(16 + (x + y) * 219 / (w + h));
      p[1] = static_cast<std::uint8_t>(x % 2 == 0 ? 16 + x * 224 / w : 16 + y * 224 / h);
    }
  FrameLayout f{w, h, kPixelYuy2, false};
  std::vector<std::uint8_t> buf(f.BufferSize());
  ASSERT_EQ(ConvertYuy2ToRgb24(yuy2.data(), yuy2.size(), {w * 2, true}, f, buf.data()), h);
  const auto mine = StretchHalftone(FrameToBgrTopDown(f, buf.data()), w, h, 320, 240);
  const auto ref = FfmpegPicture(yuy2, "yuyv422", w, h);
  EXPECT_GE(Psnr(mine, ref), 35.0);
  std::vector<std::uint8_t> wide(static_cast<std::size_t>(768) * h * 2, 0x80);
  for (int y = 0; y < h; ++y) std::memcpy(&wide[static_cast<std::size_t>(y) * 768 * 2], &yuy2[static_cast<std::size_t>(y) * w * 2], w * 2);
  std::vector<std::uint8_t> buf2(f.BufferSize());
  ASSERT_EQ(ConvertYuy2ToRgb24(wide.data(), wide.size(), {768 * 2, true}, f, buf2.data()), h);
  EXPECT_EQ(buf2, buf);
}

// ---- RGB frames ----

// RGB24 and RGB32 of widths whose rows are not a multiple of 4 bytes, and the two 16-bit
// layouts, against ffmpeg's reading of the same bottom-up rows.
TEST(ThumbshotRgb, EveryWidthAndBothSixteenBitLayoutsMatchFfmpeg) {
  struct Case {
    const char* name;
    PixelCode code;
    bool rgb565;
    int w, h, bytes;
    const char* pixFmt;
  } cases[] = {
      {"RGB24 41 wide", kPixelRgb24, false, 41, 31, 3, "bgr24"},
      {"RGB24 322 wide", kPixelRgb24, false, 322, 242, 3, "bgr24"},
      {"RGB24 720x480", kPixelRgb24, false, 720, 480, 3, "bgr24"},
      {"RGB32 43 wide", kPixelRgb32, false, 43, 30, 4, "bgr0"},
      {"RGB565 45 wide", kPixelRgb16, true, 45, 33, 2, "rgb565le"},
      {"RGB555 45 wide", kPixelRgb16, false, 45, 33, 2, "rgb555le"},
      {"RGB565 352x240", kPixelRgb16, true, 352, 240, 2, "rgb565le"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameLayout f{c.w, c.h, c.code, c.rgb565};
    auto picture = Gradient(c.w, c.h, c.bytes);
    if (c.bytes == 2) {
      // The same smooth picture packed into 16 bits.
      const auto bgr = Gradient(c.w, c.h, 3);
      for (std::size_t i = 0, o = 0; i < bgr.size(); i += 3, o += 2) {
        const unsigned b = bgr[i], g = bgr[i + 1], r = bgr[i + 2];
        const unsigned p = c.rgb565 ? (r >> 3) << 11 | (g >> 2) << 5 | b >> 3 : (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
        picture[o] = static_cast<std::uint8_t>(p);
        picture[o + 1] = static_cast<std::uint8_t>(p >> 8);
      }
    }
    // Into DIB rows (bottom-up, padded to 4 bytes), as a decoder delivers them.
    const std::size_t rowBytes = static_cast<std::size_t>(c.w) * c.bytes, stride = DibStride(c.w, c.bytes * 8);
    std::vector<std::uint8_t> dib(stride * c.h, 0xA5);
    for (int r = 0; r < c.h; ++r)
      std::memcpy(&dib[static_cast<std::size_t>(c.h - 1 - r) * stride], &picture[r * rowBytes], rowBytes);
    std::vector<std::uint8_t> buf(f.BufferSize());
    ASSERT_EQ(CopyRgbRows(dib.data(), dib.size(), {stride, false}, f, buf.data()), c.h);
    const auto top = FrameToBgrTopDown(f, buf.data());
    // Unscaled: the pixels themselves, against ffmpeg's conversion of the picture.
    const std::string in = Dir() + "/rgb.raw", out = Dir() + "/rgb.bgr";
    pel::testkit::WriteFile(in, std::string(picture.begin(), picture.end()));
    ASSERT_TRUE(Ffmpeg({"-f", "rawvideo", "-pix_fmt", c.pixFmt, "-s", std::to_string(c.w) + "x" + std::to_string(c.h),
                        "-i", in, "-f", "rawvideo", "-pix_fmt", "bgr24", out}));
    const auto ref = pel::testkit::ReadBytes(out);
    ASSERT_EQ(top.size(), ref.size());
    int worst = 0;
    for (std::size_t i = 0; i < ref.size(); ++i) worst = std::max(worst, std::abs(int(top[i]) - int(ref[i])));
    EXPECT_LE(worst, c.bytes == 2 ? 4 : 0);  // 5- and 6-bit values widen to 8 bits in more than one way
    // Stretched: against ffmpeg's area scaling.
    EXPECT_GE(Psnr(StretchHalftone(top, c.w, c.h, 320, 240), FfmpegPicture(picture, c.pixFmt, c.w, c.h)), 35.0);
  }
}

TEST(ThumbshotRgb, SampleLargerThanTheBufferFillsItAndNoMore) {
  FrameLayout f{40, 30, kPixelRgb24, false};
  std::vector<std::uint8_t> buf(f.BufferSize() + 16, 0x11);
  const auto big = Noise(f.BufferSize() * 3, 3);
  EXPECT_EQ(CopyRgbRows(big.data(), big.size(), {f.Stride(), false}, f, buf.data()), 30);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + f.BufferSize(), big.begin()));
  for (std::size_t i = f.BufferSize(); i < buf.size(); ++i) EXPECT_EQ(buf[i], 0x11);
}

// ---- The renderer keeping a frame ----

struct Sample {
  explicit Sample(std::vector<std::uint8_t> bytes) : data(std::move(bytes)) {
    HRESULT hr = S_OK;
    s = new CMediaSample("test sample", nullptr, &hr, data.empty() ? nullptr : data.data(), static_cast<LONG>(data.size()));
    s->AddRef();
    if (!data.empty()) s->SetActualDataLength(static_cast<LONG>(data.size()));
  }
  ~Sample() { s->Release(); }
  std::vector<std::uint8_t> data;
  CMediaSample* s;
};

bool QuitPosted() {
  MSG m;
  bool quit = false;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
    if (m.message == WM_QUIT) quit = true;
  return quit;
}

// "Captured" only once a frame was copied; then WM_QUIT to the owner thread, the picture
// when the renderer goes, and later frames are ignored.
TEST(ThumbshotRenderer, KeepsTheFirstFrameWithDataAndWritesItWhenItGoes) {
  pel::EnsureThreadQueue();
  const std::string picture = Dir() + "/kept/first.bmp";
  CThumbshotRenderer* r = CThumbshotRenderer::Create(picture, GetCurrentThreadId());
  const CMediaType mt = VideoType(MEDIASUBTYPE_RGB24, 40, 30);
  ASSERT_EQ(r->CheckMediaType(&mt), S_OK);
  ASSERT_EQ(r->SetMediaType(&mt), S_OK);
  {
    Sample empty({});
    r->DoRenderSample(empty.s);
  }
  EXPECT_FALSE(r->Captured()) << "nothing was copied";
  EXPECT_FALSE(QuitPosted());
  std::vector<std::uint8_t> red(DibStride(40, 24) * 30, 0);
  for (std::size_t i = 2; i < red.size(); i += 3) red[i] = 255;
  {
    Sample s(red);
    r->DoRenderSample(s.s);
  }
  EXPECT_TRUE(r->Captured());
  EXPECT_TRUE(QuitPosted());
  {
    Sample blue(std::vector<std::uint8_t>(red.size(), 0));
    r->DoRenderSample(blue.s);
  }
  EXPECT_FALSE(QuitPosted());
  EXPECT_FALSE(fs::exists(picture)) << "written only when the renderer goes";
  r->Release();
  ASSERT_TRUE(fs::exists(picture));
  const auto got = ReadPicture(picture);
  ASSERT_EQ(got.size(), 320u * 240 * 3);
  for (std::size_t i = 0; i < got.size(); i += 3) {
    ASSERT_EQ(got[i], 0) << i;
    ASSERT_EQ(got[i + 2], 255) << i;
  }
}

// A sample that carries a type of its own: its subtype is read (5-6-5 where the
// connection said 5-5-5, 32 bits where it said 24) with the stride of its own width, and
// the frame keeps its size.
TEST(ThumbshotRenderer, SampleTypeReselectsThePixelCodeAndStride) {
  struct Case {
    const char* name;
    GUID connected, sampled;
    int strideWidth, bytes;
    std::vector<std::uint8_t> pixel;  // one pixel as the sample holds it
    std::uint8_t b, g, r;             // the picture's colour
  } cases[] = {
      {"5-5-5 then 5-6-5", MEDIASUBTYPE_RGB555, MEDIASUBTYPE_RGB565, 64, 2, {0xE0, 0x07}, 0, 255, 0},
      {"RGB24 then RGB32", MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB32, 48, 4, {0xFF, 0x00, 0x00, 0x00}, 255, 0, 0},
      {"YUY2 wider rows", MEDIASUBTYPE_YUY2, MEDIASUBTYPE_YUY2, 64, 2, {235, 128, 235, 128}, 254, 254, 254},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string picture = Dir() + "/kept/" + std::to_string(&c - cases) + ".bmp";
    CThumbshotRenderer* r = CThumbshotRenderer::Create(picture, GetCurrentThreadId());
    const CMediaType mt = VideoType(c.connected, 40, 30);
    ASSERT_EQ(r->SetMediaType(&mt), S_OK);
    const std::size_t stride = DibStride(c.strideWidth, c.bytes * 8);
    // The frame's 40 pixels of each row in the colour, the rest of the row black.
    std::vector<std::uint8_t> bytes(stride * 30, 0);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; x += static_cast<int>(c.pixel.size()) / c.bytes)
        std::memcpy(&bytes[y * stride + x * c.bytes], c.pixel.data(), c.pixel.size());
    Sample s(bytes);
    CMediaType changed = VideoType(c.sampled, c.strideWidth, 30);
    s.s->SetMediaType(&changed);
    r->DoRenderSample(s.s);
    ASSERT_TRUE(r->Captured());
    r->Release();
    const auto got = ReadPicture(picture);
    ASSERT_EQ(got.size(), 320u * 240 * 3);
    for (std::size_t i = 0; i < got.size(); i += 3) {
      ASSERT_EQ(got[i], c.b) << i;
      ASSERT_EQ(got[i + 1], c.g) << i;
      ASSERT_EQ(got[i + 2], c.r) << i;
    }
    QuitPosted();
  }
}

// ---- The picture file ----

TEST(ThumbshotPicture, BitmapIs320x240TwentyFourBitBottomUpAndFfprobeReadsIt) {
  const int w = 100, h = 75;
  FrameLayout f{w, h, kPixelRgb24, false};
  const auto top = Gradient(w, h, 3);
  std::vector<std::uint8_t> buf(f.BufferSize(), 0);
  for (int r = 0; r < h; ++r) std::memcpy(&buf[(h - 1 - r) * f.Stride()], &top[r * w * 3], w * 3);
  const std::string file = Dir() + "/p.bmp";
  ASSERT_TRUE(SavePicture(f, buf.data(), file));
  const auto bytes = pel::testkit::ReadBytes(file);
  ASSERT_EQ(bytes.size(), 54u + 320 * 240 * 3);
  auto u32 = [&](int at) { return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24; };
  EXPECT_EQ(bytes[0], 'B');
  EXPECT_EQ(bytes[1], 'M');
  EXPECT_EQ(u32(18), 320);
  EXPECT_EQ(u32(22), 240);  // positive height: bottom-up
  EXPECT_EQ(bytes[28], 24);
  EXPECT_EQ(u32(30), 0);  // uncompressed
  EXPECT_EQ(RunProgram({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height,pix_fmt", "-of",
                        "csv=p=0", file})
                .out,
            "bmp,320,240,bgr24\n");
  EXPECT_GE(Psnr(ReadPicture(file), FfmpegPicture(top, "bgr24", w, h)), 38.0);
  // The image writer of another extension.
  const std::string png = Dir() + "/p.png";
  ASSERT_TRUE(SavePicture(f, buf.data(), png));
  EXPECT_EQ(RunProgram({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0", png}).out,
            "png,320,240\n");
  EXPECT_EQ(ReadPicture(png), ReadPicture(file));
}

TEST(ThumbshotPicture, FolderRulesAndRefusedExtensionsLeaveNothing) {
  FrameLayout f{40, 30, kPixelRgb24, false};
  std::vector<std::uint8_t> buf(f.BufferSize(), 0x40);
  const std::string base = Dir() + "/folders";
  fs::create_directories(base);
  struct Case {
    const char* name;
    std::string path;
    bool written;
  } cases[] = {
      {"existing folder", base + "/a.bmp", true},
      {"one missing level", base + "/new/b.bmp", true},
      {"two missing levels", base + "/x/y/c.bmp", false},
      {"unknown extension", base + "/d.xyz", false},
      {"no extension", base + "/e", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SavePicture(f, buf.data(), c.path), c.written);
    EXPECT_EQ(fs::exists(c.path), c.written);
  }
  EXPECT_FALSE(fs::exists(base + "/x"));
  for (const auto& e : fs::recursive_directory_iterator(base))
    EXPECT_EQ(e.path().string().find(".part"), std::string::npos) << e.path();
}

}  // namespace
