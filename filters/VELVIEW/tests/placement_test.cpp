// Placement of the picture (aspect modes, monitor clipping, the source cut alike), the
// settings read from the registry, the status line's text and the BMP layout.
#include "filters/VELVIEW/placement.h"
#include "filters/VELVIEW/settings.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace velview;

static bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
static std::ostream& operator<<(std::ostream& o, const RECT& r) {
  return o << "(" << r.left << "," << r.top << "," << r.right << "," << r.bottom << ")";
}

TEST(PlaceVideo, AspectModesClippingAndTheSourceCut) {
  struct Case {
    const char* name;
    RECT client;
    DWORD mode;
    LONG x, y;
    RECT monitor;
    RECT source;
    RECT dest, src;
    bool large;
  };
  const RECT screen{0, 0, 1920, 1080}, pic{0, 0, 720, 480};
  const Case cases[] = {
      {"fit 4:3 in 800x400", {0, 0, 800, 400}, 1, 4, 3, screen, pic, {133, 0, 667, 400}, pic, true},
      {"fit 4:3 in 400x800", {0, 0, 400, 800}, 1, 4, 3, screen, pic, {0, 250, 400, 550}, pic, true},
      {"stretch", {10, 20, 810, 420}, 0, 4, 3, screen, pic, {10, 20, 810, 420}, pic, true},
      {"fill 4:3 in 800x400 grows vertically", {0, 300, 800, 700}, 2, 4, 3, screen, pic, {0, 200, 800, 800}, pic, true},
      {"fill 4:3 in 400x800 grows horizontally", {500, 0, 900, 800}, 2, 4, 3, screen, pic, {167, 0, 1233, 800}, pic,
       true},
      {"fill 16:9 in 640x480", {200, 0, 840, 480}, 2, 16, 9, screen, pic, {94, 0, 946, 480}, pic, true},
      {"fill clipped by the monitor cuts the source", {0, 0, 640, 480}, 2, 16, 9, screen, pic, {0, 0, 746, 480},
       {89, 0, 720, 480}, true},
      // clipped by the monitor: the source loses the same share
      {"half off the left edge", {-360, 0, 360, 480}, 0, 4, 3, screen, pic, {0, 0, 360, 480}, {360, 0, 720, 480}, true},
      {"cut at the bottom of a small monitor", {0, 0, 720, 480}, 0, 4, 3, {0, 0, 1920, 240}, pic, {0, 0, 720, 240},
       {0, 0, 720, 240}, true},
      {"crop rectangle as source", {0, 0, 720, 480}, 0, 4, 3, screen, {100, 50, 460, 290}, {0, 0, 720, 480},
       {100, 50, 460, 290}, true},
      {"48 wide is too small", {0, 0, 48, 200}, 0, 4, 3, screen, pic, {0, 0, 48, 200}, pic, false},
      {"65 high is large enough", {0, 0, 49, 65}, 0, 4, 3, screen, pic, {0, 0, 49, 65}, pic, true},
      {"64 high is too small", {0, 0, 400, 64}, 0, 4, 3, screen, pic, {0, 0, 400, 64}, pic, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Placement p;
    ASSERT_TRUE(PlaceVideo(c.client, c.monitor, c.mode, c.x, c.y, c.source, &p));
    EXPECT_EQ(p.dest, c.dest);
    EXPECT_EQ(p.source, c.src);
    EXPECT_EQ(p.large, c.large);
  }
  Placement p;
  EXPECT_FALSE(PlaceVideo(RECT{0, 0, 0, 100}, screen, 0, 4, 3, pic, &p)) << "an empty client area";
}

TEST(PlaceVideo, FitIn800x400Is534Wide) {
  Placement p;
  ASSERT_TRUE(PlaceVideo(RECT{0, 0, 800, 400}, RECT{0, 0, 1920, 1080}, kAspectFit, 4, 3, RECT{0, 0, 720, 480}, &p));
  EXPECT_EQ(p.dest.left, 133);
  EXPECT_EQ(p.dest.right, 667);
  EXPECT_EQ(p.dest.right - p.dest.left, 534);
  EXPECT_EQ(p.dest.bottom - p.dest.top, 400);
}

namespace {
void SetDword(HKEY key, const char* name, DWORD v) {
  ASSERT_EQ(RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v), ERROR_SUCCESS);
}
}  // namespace

TEST(Settings, DefaultsOfAnEmptyKeyAMissingKeyAndSingleValues) {
  const char* path = "Software\\VELMORA\\Common\\Renderer\\Test";
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, path);
  RendererSettings s;
  ASSERT_TRUE(ReadSettings(HKEY_LOCAL_MACHINE, path, &s)) << "the key is created when missing";
  EXPECT_EQ(s.flags, 0x702u) << "mode 2, overlay, deinterlace and IP conversion on";
  EXPECT_EQ(s.color.brightness, 750);
  EXPECT_EQ(s.color.hue, 0);
  EXPECT_EQ(s.color.contrast, 10000);
  EXPECT_EQ(s.color.saturation, 10000);
  EXPECT_EQ(s.aspectX, 4);
  EXPECT_EQ(s.aspectY, 3);
  EXPECT_EQ(s.aspectMode, 0u);

  pel::CUniqueHKey key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_WRITE, key.put()), ERROR_SUCCESS);
  SetDword(key.get(), "deinterlace mode", 1);
  RendererSettings one;
  ASSERT_TRUE(ReadSettings(HKEY_LOCAL_MACHINE, path, &one));
  EXPECT_EQ(one.flags, 0x701u);

  SetDword(key.get(), "use hardware overlay", 0);
  SetDword(key.get(), "use software IP conversion", 0);
  SetDword(key.get(), "display debug status", 1);
  SetDword(key.get(), "aspect ratio mode", 7);
  SetDword(key.get(), "aspect ratio", 0x1009);
  SetDword(key.get(), "brightness", 5000);
  SetDword(key.get(), "progressive method", 1);
  RendererSettings many;
  many.color.hue = 33;  // left as it was: no "hue" value
  ASSERT_TRUE(ReadSettings(HKEY_LOCAL_MACHINE, path, &many));
  EXPECT_EQ(many.flags, 0xA01u);
  EXPECT_EQ(many.aspectMode, 0u) << "unknown modes are stretch";
  EXPECT_EQ(many.aspectX, 16);
  EXPECT_EQ(many.aspectY, 9);
  EXPECT_EQ(many.color.brightness, 5000);
  EXPECT_EQ(many.color.hue, 33);
  EXPECT_EQ(many.progressiveMethod, 1u);

  // A key that cannot be opened: the built-in defaults.
  RendererSettings none;
  none.flags = 0;
  EXPECT_FALSE(ReadSettings(reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x1234)), "x", &none));
  EXPECT_EQ(none.flags, 0x302u);
  EXPECT_EQ(none.color.brightness, 750);
  EXPECT_EQ(none.color.contrast, 10000);
}

TEST(StatusLine, FormatsTimesLatenessModesAndTags) {
  StatusInfo s;
  s.sampleTime = 123456789;  // 12.345 s
  s.latenessMs = -1250;
  s.fieldRate = true;
  s.width = 720;
  s.height = 480;
  s.flags = 0x702;
  s.ownsOverlay = true;
  std::string line = StatusLine(s);
  EXPECT_EQ(line.size(), 64u);
  EXPECT_EQ(line.substr(0, line.find_last_not_of(' ') + 1), "00012.345 (-1.250) 60FPS 720x480 DI(pg) HW");
  s.flags = 0x302;
  s.ownsOverlay = false;
  s.fieldRate = false;
  s.latenessMs = 5;
  s.recording = true;
  s.live = true;
  s.liveCount = 7;
  line = StatusLine(s);
  EXPECT_EQ(line.substr(0, line.find_last_not_of(' ') + 1),
            "00012.345 (+0.005) 30FPS 720x480 DI(bo) SW [Recording] Live(7)");
  s.flags = 0x100;
  s.ownsOverlay = true;
  s.recording = s.live = false;
  line = StatusLine(s);
  EXPECT_NE(line.find("DI(no) HW"), std::string::npos);
  // How the surface path draws comes last, after the recording and live tags.
  s.path = "GL";
  s.recording = s.live = true;
  line = StatusLine(s);
  EXPECT_EQ(line.substr(0, line.find_last_not_of(' ') + 1),
            "00012.345 (+0.005) 30FPS 720x480 DI(no) HW [Recording] Live(7) GL");
  s.path = "CPU";
  s.recording = s.live = false;
  line = StatusLine(s);
  EXPECT_EQ(line.size(), 64u);
  EXPECT_EQ(line.substr(0, line.find_last_not_of(' ') + 1), "00012.345 (+0.005) 30FPS 720x480 DI(no) HW CPU");
}

TEST(BmpFile, HeadersOfA24BitPicture) {
  std::vector<BYTE> bits(((5 * 3 + 3) & ~3) * 3, 0x55);
  const std::vector<BYTE> f = BmpFile(5, -3, bits.data());
  ASSERT_EQ(f.size(), 54u + 48u);
  auto u32 = [&](std::size_t at) {
    uint32_t v;
    std::memcpy(&v, &f[at], 4);
    return v;
  };
  auto u16 = [&](std::size_t at) {
    uint16_t v;
    std::memcpy(&v, &f[at], 2);
    return v;
  };
  EXPECT_EQ(f[0], 'B');
  EXPECT_EQ(f[1], 'M');
  EXPECT_EQ(u32(2), 102u);
  EXPECT_EQ(u32(6), 0u);
  EXPECT_EQ(u32(10), 54u);
  EXPECT_EQ(u32(14), 40u);
  EXPECT_EQ(static_cast<int32_t>(u32(18)), 5);
  EXPECT_EQ(static_cast<int32_t>(u32(22)), -3) << "top-down stays signed";
  EXPECT_EQ(u16(26), 1);
  EXPECT_EQ(u16(28), 24);
  EXPECT_EQ(u32(30), 0u);
  EXPECT_EQ(u32(34), 48u);
  EXPECT_EQ(f[54], 0x55);
}
