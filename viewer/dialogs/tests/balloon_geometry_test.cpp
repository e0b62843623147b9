// The balloon's quadrant, tail and place on the work area.
#include "viewer/dialogs/balloon_geometry.h"

#include <gtest/gtest.h>

namespace {

using namespace balloon;

TEST(BalloonGeometry, QuadrantByTheMiddlesOfTheWorkArea) {
  const Rect work{100, 50, 1380, 1074};  // middle (740, 562)
  const struct {
    Point anchor;
    Quadrant q;
  } cases[] = {
      {{1000, 100}, Q_UpperRight}, {{200, 100}, Q_UpperLeft},   {{200, 900}, Q_LowerLeft},
      {{1000, 900}, Q_LowerRight}, {{740, 561}, Q_UpperRight},  {{739, 561}, Q_UpperLeft},
      {{739, 562}, Q_LowerLeft},   {{740, 562}, Q_LowerRight},  {{-50, -50}, Q_UpperLeft},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.anchor.x << "," << c.anchor.y);
    EXPECT_EQ(QuadrantOf(c.anchor, work), c.q);
  }
}

TEST(BalloonGeometry, ContentSizeOfTitleRowAndText) {
  const struct {
    const char* name;
    TitleRow title;
    Size text, expected;
  } cases[] = {
      {"title only", {100, 15, false, false}, {0, 0}, {100, 19}},
      {"icon and close button widen the row", {100, 15, true, true}, {50, 30}, {132, 50}},
      {"icon sets a row of 16", {40, 12, true, false}, {0, 0}, {60, 20}},
      {"close button sets at least 12", {0, 0, false, true}, {0, 0}, {12, 16}},
      {"wider text", {100, 15, false, false}, {300, 45}, {300, 64}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ContentSize(c.title, c.text), c.expected);
  }
  EXPECT_EQ(ContentWrapWidth({0, 0, 1280, 1024}), 640);
}

TEST(BalloonGeometry, TailFacesTheAnchorAndItsTipTouchesIt) {
  // Content 200 by 40: the window is 208 by 56, a quarter in a = 50.
  const Rect work{0, 0, 1280, 1024};
  const Size content{200, 40};
  const struct {
    const char* name;
    Point anchor;
    Quadrant q;
    Point tail[3];
    int bodyTop, bodyBottom;
    Rect window, client;
  } cases[] = {
      {"upper left: tail on top, a quarter in", {300, 200}, Q_UpperLeft, {{58, 9}, {50, 1}, {50, 9}}, 8, 56,
       {250, 199, 458, 255}, {4, 12, 204, 52}},
      {"upper right: tail on top, three quarters in", {900, 200}, Q_UpperRight, {{150, 9}, {158, 1}, {158, 9}}, 8, 56,
       {742, 199, 950, 255}, {4, 12, 204, 52}},
      {"lower left: tail at the bottom", {300, 800}, Q_LowerLeft, {{58, 46}, {50, 54}, {50, 46}}, 0, 48,
       {250, 746, 458, 802}, {4, 4, 204, 44}},
      {"lower right: tail at the bottom, three quarters in", {900, 800}, Q_LowerRight,
       {{150, 46}, {158, 54}, {158, 46}}, 0, 48, {742, 746, 950, 802}, {4, 4, 204, 44}},
      {"left edge: moved right, the tip follows the anchor", {10, 0}, Q_UpperLeft, {{58, 9}, {10, 1}, {50, 9}}, 8, 56,
       {0, -1, 208, 55}, {4, 12, 204, 52}},
      {"right edge: moved left, the tip follows the anchor", {1275, 100}, Q_UpperRight,
       {{150, 9}, {203, 1}, {158, 9}}, 8, 56, {1072, 99, 1280, 155}, {4, 12, 204, 52}},
      {"below the work area: the body is kept on it", {900, 1040}, Q_LowerRight, {{150, 46}, {158, 54}, {158, 46}}, 0,
       48, {742, 976, 950, 1032}, {4, 4, 204, 44}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Layout l = LayoutBalloon(content, c.anchor, work);
    EXPECT_EQ(l.quadrant, c.q);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(l.tail[i], c.tail[i]) << "point " << i;
    EXPECT_EQ(l.bodyTop, c.bodyTop);
    EXPECT_EQ(l.bodyBottom, c.bodyBottom);
    EXPECT_EQ(l.window, c.window);
    EXPECT_EQ(l.client, c.client);
    // Horizontally the tip always lands on the anchor.
    EXPECT_EQ(l.window.left + l.tail[1].x, c.anchor.x);
  }
}

TEST(BalloonGeometry, KeptOnAWorkAreaThatDoesNotStartAtZero) {
  const Rect work{100, 50, 1380, 1074};
  // Upper left, just under a top panel: the body's top edge meets the work area.
  Layout l = LayoutBalloon({200, 40}, {300, 20}, work);
  EXPECT_EQ(l.window, (Rect{250, 42, 458, 98}));
  // Near the left edge of the work area: moved right onto it, tip on the anchor.
  l = LayoutBalloon({200, 40}, {120, 300}, work);
  EXPECT_EQ(l.window.left, 100);
  EXPECT_EQ(l.tail[1].x, 20);
  // Lower right, at the very corner.
  l = LayoutBalloon({200, 40}, {1379, 1073}, work);
  EXPECT_EQ(l.window, (Rect{1172, 1019, 1380, 1075}));
  EXPECT_EQ(l.window.left + l.tail[1].x, 1379);
  EXPECT_EQ(l.window.top + l.tail[1].y, 1073);
}

TEST(BalloonGeometry, TailStaysInsideANarrowBalloon) {
  const Rect work{0, 0, 800, 600};
  for (Point anchor : {Point{100, 100}, Point{700, 100}, Point{100, 500}, Point{700, 500}}) {
    SCOPED_TRACE(testing::Message() << anchor.x << "," << anchor.y);
    const Layout l = LayoutBalloon({0, 0}, anchor, work);
    EXPECT_EQ(l.window.Width(), 8);
    EXPECT_EQ(l.window.Height(), 16);
    for (const Point& p : l.tail) EXPECT_EQ(p.x, 4);
    EXPECT_EQ(l.client.Width(), 0);
    EXPECT_EQ(l.client.Height(), 0);
  }
}

}  // namespace
