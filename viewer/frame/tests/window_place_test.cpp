// The main window's placements in the user's hive: defaults centred on the monitor, what a
// stored value must be to count, the keys per view mode, what saving writes, and the
// placement of each display mode kept across a restart of a real viewer process.
#include "viewer/frame/window_place.h"

#include "interface/app_controller.h"
#include "platform/win/product_registry.h"
#include "testkit/testkit.h"

#include "platform/win/registry.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using pel::testkit::CChildProcess;
using pel::testkit::ProgramOptions;

const std::string kViewer = std::string(PEL_HELPER_DIR) + "/frame_viewer";

void SetBinary(const std::string& key, const char* name, const void* data, DWORD size, DWORD type = REG_BINARY) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(k, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  RegCloseKey(k);
}

void SetRect(const std::string& key, const char* name, RECT r) {
  const std::int32_t v[4] = {r.left, r.top, r.right, r.bottom};
  SetBinary(key, name, v, sizeof v);
}

// A value as stored: its type and bytes.
std::pair<DWORD, std::vector<BYTE>> Stored(const std::string& key, const char* name) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return {0, {}};
  BYTE buf[64];
  DWORD type = 0, size = sizeof buf;
  const LSTATUS e = RegQueryValueExA(k, name, nullptr, &type, buf, &size);
  RegCloseKey(k);
  if (e != ERROR_SUCCESS) return {0, {}};
  return {type, std::vector<BYTE>(buf, buf + size)};
}

std::vector<BYTE> RectBytes(RECT r) {
  const std::int32_t v[4] = {r.left, r.top, r.right, r.bottom};
  std::vector<BYTE> b(16);
  std::memcpy(b.data(), v, 16);
  return b;
}

std::string Text(RECT r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

const RECT kArea{0, 0, 1920, 1080};

TEST(WindowPlace, KeysPerViewMode) {
  EXPECT_EQ(GeneralKeyPath(1, 5), pel::reg::kGeneralKey);
  EXPECT_EQ(GeneralKeyPath(3, 0), std::string(pel::reg::kGeneralKey) + "0");
  EXPECT_EQ(GeneralKeyPath(3, 15), std::string(pel::reg::kGeneralKey) + "15");
}

TEST(WindowPlace, WhatAStoredRectangleMustBe) {
  const std::string key = GeneralKeyPath(3, 2);
  // TV: a good one. Mini TV: zero width. Video list: a DWORD. Guide: 8 bytes.
  SetRect(key, "LastWindowPlaceTV", RECT{10, 20, 658, 618});
  SetRect(key, "LastWindowPlaceMini", RECT{30, 40, 30, 300});
  const DWORD dword = 5;
  SetBinary(key, "LastWindowPlaceClipShelf", &dword, sizeof dword, REG_DWORD);
  const std::int32_t half[2] = {1, 2};
  SetBinary(key, "LastWindowPlaceEPG", half, sizeof half);
  const DWORD on = 1;
  SetBinary(key, "ShowCaptionBar", &on, sizeof on, REG_DWORD);
  SetBinary(key, "LastShowModeEPG", &on, sizeof on, REG_DWORD);

  const WindowPlaceTable t = LoadWindowPlaceTable(3, 2, kArea);
  struct Case {
    PlaceIndex index;
    RECT rect;
    bool byDefault;
  };
  const Case cases[] = {
      {PI_TV, {10, 20, 658, 618}, false},
      {PI_Mini, {960 - 164, 540 - 134, 960 - 164 + 328, 540 - 134 + 269}, true},  // 328 x 269 centred
      {PI_ClipShelf, {960 - 497, 240, 960 - 497 + 995, 840}, true},                // 995 x 600 centred
      {PI_EPG, {960 - 497, 240, 960 - 497 + 995, 840}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(t.rects[c.index]), Text(c.rect)) << c.index;
    EXPECT_EQ(t.usesDefault[c.index], c.byDefault) << c.index;
    EXPECT_FALSE(t.changed[c.index]);
  }
  EXPECT_TRUE(t.captionBar);
  EXPECT_TRUE(t.epgMaximized);
  EXPECT_FALSE(t.clipShelfMaximized);
  // The same values under view mode 1's key are not this slot's.
  const WindowPlaceTable single = LoadWindowPlaceTable(1, 2, kArea);
  EXPECT_TRUE(single.usesDefault[PI_TV]);
  EXPECT_FALSE(single.captionBar);
  // Nothing stored at all: every rectangle centred, the TV one 648 x 598.
  EXPECT_EQ(Text(single.rects[PI_TV]), Text(RECT{960 - 324, 540 - 299, 960 - 324 + 648, 540 - 299 + 598}));
}

TEST(WindowPlace, CentringAndSwappedEdges) {
  EXPECT_EQ(Text(CenterRect(RECT{0, 0, 101, 51}, RECT{0, 0, 11, 11})), Text(RECT{-45, -20, 56, 31}));
  // A rectangle running backwards comes out with its edges swapped.
  EXPECT_EQ(Text(CenterRect(RECT{0, 0, -100, -40}, RECT{0, 0, 200, 100})), Text(RECT{50, 30, 150, 70}));
}

TEST(WindowPlace, SavingWritesTheChangedRectanglesAsSixteenBytes) {
  WindowPlaceTable t = LoadWindowPlaceTable(1, 0, kArea);
  TakeModePlacement(t, DM_Recordings, RECT{-5, 7, 990, 607}, true);
  TakeModePlacement(t, DM_FullScreen, RECT{1, 1, 2, 2}, false);  // stores nothing
  t.captionBar = true;
  ASSERT_EQ(SaveWindowPlaceTable(t), ERROR_SUCCESS);
  const std::string key = GeneralKeyPath(1, 0);
  EXPECT_EQ(Stored(key, "LastWindowPlaceClipShelf"), std::make_pair(DWORD{REG_BINARY}, RectBytes({-5, 7, 990, 607})));
  const DWORD one = 1;
  const std::vector<BYTE> oneBytes(reinterpret_cast<const BYTE*>(&one), reinterpret_cast<const BYTE*>(&one) + 4);
  EXPECT_EQ(Stored(key, "LastShowModeClipShelf"), std::make_pair(DWORD{REG_DWORD}, oneBytes));
  EXPECT_EQ(Stored(key, "ShowCaptionBar"), std::make_pair(DWORD{REG_DWORD}, oneBytes));
  // Unchanged rectangles and the guide's flag are not written.
  for (const char* name : {"LastWindowPlaceTV", "LastWindowPlaceMini", "LastWindowPlaceEPG", "LastShowModeEPG"})
    EXPECT_EQ(Stored(key, name).first, 0u) << name;
  // Read back.
  const WindowPlaceTable back = LoadWindowPlaceTable(1, 0, kArea);
  EXPECT_EQ(Text(back.rects[PI_ClipShelf]), Text(RECT{-5, 7, 990, 607}));
  EXPECT_TRUE(back.clipShelfMaximized);
  EXPECT_TRUE(back.captionBar);
}

TEST(WindowPlace, LastWindowModeOutsideTheFiveReadsAsTV) {
  const std::pair<DWORD, int> cases[] = {{16, 16}, {32, 32}, {64, 64}, {256, 256}, {512, 512},
                                         {128, 16}, {0, 16},  {1, 16},  {0xFFFFFFFF, 16}};
  for (const auto& [stored, mode] : cases) EXPECT_EQ(NormalizeWindowMode(stored), mode) << stored;
  EXPECT_EQ(ReadLastWindowMode(), 16);  // nothing stored
  WriteLastWindowMode(128);
  EXPECT_EQ(ReadLastWindowMode(), 16);
  WriteLastWindowMode(256);
  EXPECT_EQ(ReadLastWindowMode(), 256);
}

// Two runs of a viewer process over the same hive: the placement of each mode, and the
// mode itself, come back.
TEST(WindowPlace, PlacementOfEachModeSurvivesARestart) {
  RegDeleteTreeA(HKEY_CURRENT_USER, GeneralKeyPath(1, 0).c_str());  // what the tests above left
  ProgramOptions o;
  o.env["QT_QPA_PLATFORM"] = "offscreen";
  {
    CChildProcess viewer({kViewer, "fake", "0"}, o);
    ASSERT_EQ(viewer.ReadLine(), "ready");
    auto ask = [&](const std::string& line) {
      EXPECT_TRUE(viewer.WriteLine(line));
      return viewer.ReadLine();
    };
    EXPECT_EQ(ask("where"), "76 101 648 598 16");  // TV, 648 x 598 centred on the 800 x 800 offscreen screen
    EXPECT_EQ(ask("geometry 100 120 600 450"), "ok");
    EXPECT_EQ(ask("mode 373"), "32");  // leaving TV keeps its placement
    EXPECT_EQ(ask("geometry 50 60 328 269"), "ok");
    EXPECT_EQ(ask("where"), "50 60 328 269 32");
    EXPECT_EQ(ask("close"), "closed");
    EXPECT_EQ(viewer.Finish(), 0);
  }
  const std::string key = GeneralKeyPath(1, 0);
  EXPECT_EQ(Stored(key, "LastWindowPlaceTV"), std::make_pair(DWORD{REG_BINARY}, RectBytes({100, 120, 700, 570})));
  EXPECT_EQ(Stored(key, "LastWindowPlaceMini"), std::make_pair(DWORD{REG_BINARY}, RectBytes({50, 60, 378, 329})));
  const DWORD mini = 32;
  EXPECT_EQ(Stored(key, "LastWindowMode").second,
            std::vector<BYTE>(reinterpret_cast<const BYTE*>(&mini), reinterpret_cast<const BYTE*>(&mini) + 4));
  {
    CChildProcess viewer({kViewer, "fake", "0"}, o);
    ASSERT_EQ(viewer.ReadLine(), "ready");
    auto ask = [&](const std::string& line) {
      EXPECT_TRUE(viewer.WriteLine(line));
      return viewer.ReadLine();
    };
    EXPECT_EQ(ask("where"), "50 60 328 269 32");  // starts in mini TV where it was
    EXPECT_EQ(ask("mode 371"), "16");
    EXPECT_EQ(ask("where"), "100 120 600 450 16");
    EXPECT_EQ(ask("close"), "closed");
    EXPECT_EQ(viewer.Finish(), 0);
  }
}

}  // namespace
