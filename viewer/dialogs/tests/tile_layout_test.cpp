// The tiles of one to six viewers, the grid position from the shared state, and three real
// viewer processes tiling themselves from the StateBoard.
#include "viewer/dialogs/tile_layout.h"
#include "viewer_process.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QWidget>

#include <memory>
#include <vector>


namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "tile_layout_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);  // lives to the end of the process
  return *app;
}

struct Tile {
  int l, t, r, b;
};

TEST(TileLayout, TilesForOneToSixViewersOn1280By1024) {
  // hw = 640, hh = 512, tw = 426, th = 341
  const std::vector<std::vector<Tile>> grids = {
      {{0, 0, 1280, 1024}},
      {{0, 0, 641, 1024}, {641, 0, 1280, 1024}},
      {{0, 0, 641, 1024}, {641, 0, 1280, 512}, {641, 512, 1280, 1024}},
      {{0, 0, 641, 512}, {641, 0, 1280, 512}, {0, 512, 641, 1024}, {641, 512, 1280, 1024}},
      {{0, 0, 641, 512}, {641, 0, 1280, 341}, {0, 512, 641, 1024}, {641, 341, 1280, 682}, {641, 682, 1280, 1024}},
      {{0, 0, 427, 512}, {427, 0, 853, 512}, {852, 0, 1280, 512}, {0, 512, 427, 1024}, {427, 512, 852, 1024},
       {853, 512, 1280, 1024}},
  };
  for (int count = 1; count <= 6; ++count)
    for (int index = 0; index < count; ++index) {
      SCOPED_TRACE(testing::Message() << count << " viewers, tile " << index);
      const Tile& e = grids[count - 1][index];
      EXPECT_EQ(TileRect(count, index, 1280, 1024), QRect(QPoint(e.l, e.t), QSize(e.r - e.l, e.b - e.t)));
    }
}

TEST(TileLayout, NoTileOutsideTheGrids) {
  for (auto [count, index] : {std::pair{0, 0}, {7, 0}, {7, 6}, {-1, 0}, {3, 3}, {3, -1}, {6, 6}}) {
    SCOPED_TRACE(testing::Message() << count << " viewers, tile " << index);
    EXPECT_TRUE(TileRect(count, index, 1280, 1024).isNull());
  }
}

TEST(TileLayout, TilesCoverOddWorkAreas) {
  // Every pixel of the work area lies in some tile and no tile leaves it; the only gap is the
  // six-viewer grid's bottom row, whose middle tile ends one pixel before the third column.
  for (auto [W, H] : {std::pair{1280, 1024}, {1366, 738}, {1023, 767}, {641, 479}}) {
    for (int count = 1; count <= 6; ++count) {
      SCOPED_TRACE(testing::Message() << W << "x" << H << ", " << count << " viewers");
      std::vector<QRect> tiles;
      for (int i = 0; i < count; ++i) {
        tiles.push_back(TileRect(count, i, W, H));
        EXPECT_TRUE(QRect(0, 0, W, H).contains(tiles.back())) << "tile " << i;
      }
      int uncovered = 0;
      for (int y = 0; y < H; y += 7)
        for (int x = 0; x < W; ++x) {
          bool in = false;
          for (const QRect& t : tiles) in = in || t.contains(x, y);
          if (!in) {
            ++uncovered;
            EXPECT_TRUE(count == 6 && y >= H / 2 && x == 2 * (W / 3)) << "gap at " << x << "," << y;
          }
        }
      if (count != 6) {
        EXPECT_EQ(uncovered, 0);
      }
    }
  }
}

TEST(TileLayout, PositionAmongTheSlotsWithWindows) {
  const struct {
    const char* name;
    std::vector<unsigned long> windows;
    int slot;
    bool own;
    int index, count;
  } cases[] = {
      {"slots 0, 2, 5: slot 0 first", {1, 0, 1, 0, 0, 1}, 0, true, 0, 3},
      {"slots 0, 2, 5: slot 2 second", {1, 0, 1, 0, 0, 1}, 2, true, 1, 3},
      {"slots 0, 2, 5: slot 5 third", {1, 0, 1, 0, 0, 1}, 5, true, 2, 3},
      {"own window closed", {1, 0, 1, 0, 0, 1}, 1, false, -1, 3},
      {"nobody", {0, 0, 0, 0}, 0, false, -1, 0},
      {"any non-zero value counts", {0, 7, 0, 0xFFFFFFFF}, 3, true, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int index = 99, count = 99;
    EXPECT_EQ(FindTilePosition(c.windows.data(), static_cast<int>(c.windows.size()), c.slot, index, count), c.own);
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(count, c.count);
  }
}

TEST(TileLayout, PlaceTileMovesAndShowsTheWindow) {
  App();
  QWidget w(nullptr, Qt::FramelessWindowHint);
  ASSERT_TRUE(PlaceTile(&w, 3, 2, QRect(10, 20, 1280, 1024)));
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(w.frameGeometry(), QRect(QPoint(651, 532), QSize(639, 512)));
  // A grid of seven places nothing and leaves the window where it is.
  EXPECT_FALSE(PlaceTile(&w, 7, 0, QRect(10, 20, 1280, 1024)));
  EXPECT_EQ(w.frameGeometry(), QRect(QPoint(651, 532), QSize(639, 512)));
  EXPECT_FALSE(PlaceTile(nullptr, 1, 0, QRect(0, 0, 100, 100)));
}

TEST(TileLayout, ThreeViewerProcessesAgreeOnTheGrid) {
  // Slots 0, 2 and 5 on the offscreen screen (800 by 800): one on the left, two stacked on
  // the right; a viewer whose slot shows no window stays where it is.
  App();
  ASSERT_EQ(QGuiApplication::primaryScreen()->availableGeometry(), QRect(0, 0, 800, 800));
  std::vector<std::unique_ptr<CViewerProcess>> viewers;
  for (int slot : {0, 2, 5}) {
    viewers.push_back(std::make_unique<CViewerProcess>(slot));
    ASSERT_EQ(viewers.back()->Line(), "ready");
  }
  const char* expected[] = {"tiled 0 0 401 800", "tiled 401 0 399 400", "tiled 401 400 399 400"};
  for (int i = 0; i < 3; ++i) {
    viewers[i]->Send("tile");
    EXPECT_EQ(viewers[i]->Line(), expected[i]) << "viewer " << i;
  }
  // A viewer that has closed its main window stays where it is.
  viewers[1]->Send("close");
  viewers[1]->Send("tile");
  EXPECT_EQ(viewers[1]->Line(), "unmoved 401 0 399 400");
  // The middle viewer leaves: the other two now stand side by side.
  viewers[1].reset();
  viewers[0]->Send("tile");
  EXPECT_EQ(viewers[0]->Line(), "tiled 0 0 401 800");
  viewers[2]->Send("tile");
  EXPECT_EQ(viewers[2]->Line(), "tiled 401 0 399 800");
}

}  // namespace
