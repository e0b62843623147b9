// The skinned frame's geometry: non-client sizes, caption buttons, hit test, cursors,
// button images, the system menu and the caption reveal arithmetic.
#include "viewer/skin/skin_geometry.h"

#include <gtest/gtest.h>

using namespace skin;

namespace {

constexpr int kCh = 24, kN = 3;
const QSize kButton(22, 18);

NcInput Normal(Rc window, bool caption = true) {
  NcInput in;
  in.window = window;
  in.caption = caption;
  in.captionHeight = kCh;
  in.borderWidth = kN;
  in.closeSize = in.maximiseSize = in.minimiseSize = kButton;
  return in;
}

}  // namespace

TEST(SkinGeometry, LayoutPerMode) {
  struct Case {
    const char* name;
    NcInput in;
    Rc client, caption, close, maximise, minimise, icon;
  };
  NcInput maximised = Normal({-3, -3, 1923, 1053});
  maximised.mode = FrameMode::Maximised;
  maximised.workArea = {0, 0, 1920, 1050};
  NcInput fullScreen = Normal({0, 0, 1920, 1080});
  fullScreen.mode = FrameMode::FullScreen;
  fullScreen.monitor = {0, 0, 1920, 1080};
  fullScreen.caption = false;
  NcInput odd = Normal({0, 0, 300, 200});
  odd.captionHeight = 25;  // (3 + 28 - 18) / 2 = 6.5: truncated to 6
  const Case cases[] = {
      // 400 by 300 at (100, 50): strip 3..27, buttons from the right edge 397 with 2-pixel gaps.
      {"normal",
       Normal({100, 50, 500, 350}),
       {3, 27, 397, 297},
       {3, 3, 397, 27},
       {373, 6, 395, 24},
       {349, 6, 371, 24},
       {325, 6, 347, 24},
       {5, 7, 21, 23}},
      {"normal without caption",
       Normal({100, 50, 500, 350}, false),
       {3, 3, 397, 297},
       {},
       {},
       {},
       {},
       {}},
      // A maximised window larger than the work area: the client is the work area.
      {"maximised",
       maximised,
       {3, 27, 1923, 1053},
       {3, 3, 1923, 27},
       {1899, 6, 1921, 24},
       {1875, 6, 1897, 24},
       {1851, 6, 1873, 24},
       {5, 7, 21, 23}},
      {"full screen", fullScreen, {0, 0, 1920, 1080}, {}, {}, {}, {}, {}},
      {"odd caption height",
       odd,
       {3, 28, 297, 197},
       {3, 3, 297, 28},
       {273, 6, 295, 24},
       {249, 6, 271, 24},
       {225, 6, 247, 24},
       {5, 7, 21, 23}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NcLayout l = ComputeNcLayout(c.in);
    EXPECT_EQ(l.window, (Rc{0, 0, c.in.window.Width(), c.in.window.Height()}));
    EXPECT_EQ(l.client, c.client);
    EXPECT_EQ(l.caption, c.caption);
    EXPECT_EQ(l.close, c.close);
    EXPECT_EQ(l.maximise, c.maximise);
    EXPECT_EQ(l.minimise, c.minimise);
    EXPECT_EQ(l.icon, c.icon);
  }
}

TEST(SkinGeometry, MarginsPerMode) {
  struct Case {
    FrameMode mode;
    bool caption;
    QMargins margins;
  };
  const Case cases[] = {
      {FrameMode::Normal, true, {3, 27, 3, 3}},     {FrameMode::Normal, false, {3, 3, 3, 3}},
      {FrameMode::Maximised, true, {0, 24, 0, 0}},  {FrameMode::Maximised, false, {0, 0, 0, 0}},
      {FrameMode::FullScreen, false, {0, 0, 0, 0}}, {FrameMode::FullScreen, true, {0, 24, 0, 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NcMargins(c.mode, c.caption, kCh, kN), c.margins) << int(c.mode) << c.caption;
}

TEST(SkinGeometry, HitTestRegions) {
  const NcLayout withCaption = ComputeNcLayout(Normal({0, 0, 400, 300}));
  const NcLayout without = ComputeNcLayout(Normal({0, 0, 400, 300}, false));
  const HitInput normal{true, true, false, kCh};
  const HitInput noCaption{false, true, false, kCh};
  const HitInput fixed{true, false, false, kCh};
  const HitInput maximised{true, true, true, kCh};
  struct Case {
    const char* name;
    const NcLayout* layout;
    HitInput in;
    QPoint p;
    int hit;
  };
  const Case cases[] = {
      {"client", &withCaption, normal, {200, 150}, kHtClient},
      {"client top-left pixel", &withCaption, normal, {3, 27}, kHtClient},
      {"close", &withCaption, normal, {380, 10}, kHtClose},
      {"maximise", &withCaption, normal, {360, 10}, kHtMaxButton},
      {"minimise", &withCaption, normal, {330, 10}, kHtMinButton},
      {"gap between buttons", &withCaption, normal, {372, 10}, kHtCaption},
      {"icon", &withCaption, normal, {10, 12}, kHtSysMenu},
      {"caption", &withCaption, normal, {200, 10}, kHtCaption},
      {"caption left of the icon", &withCaption, normal, {4, 12}, kHtCaption},
      {"top border", &withCaption, normal, {200, 1}, kHtTop},
      {"left border", &withCaption, normal, {1, 150}, kHtLeft},
      {"right border", &withCaption, normal, {398, 150}, kHtRight},
      {"bottom border", &withCaption, normal, {200, 298}, kHtBottom},
      {"top-left corner", &withCaption, normal, {0, 0}, kHtTopLeft},
      {"top-right corner", &withCaption, normal, {399, 0}, kHtTopRight},
      {"bottom-left corner", &withCaption, normal, {0, 299}, kHtBottomLeft},
      {"bottom-right corner", &withCaption, normal, {399, 299}, kHtBottomRight},
      // Corner zones reach a caption height along each edge from the frame's inner edges.
      {"left edge in the top corner zone", &withCaption, normal, {1, 26}, kHtTopLeft},
      {"left edge below the top corner zone", &withCaption, normal, {1, 27}, kHtLeft},
      {"left edge in the bottom corner zone", &withCaption, normal, {1, 273}, kHtBottomLeft},
      {"left edge above the bottom corner zone", &withCaption, normal, {1, 272}, kHtLeft},
      {"top edge in the left corner zone", &withCaption, normal, {26, 1}, kHtTopLeft},
      {"top edge past the left corner zone", &withCaption, normal, {27, 1}, kHtTop},
      {"top edge in the right corner zone", &withCaption, normal, {373, 1}, kHtTopRight},
      {"bottom edge in the right corner zone", &withCaption, normal, {380, 298}, kHtBottomRight},
      {"outside", &withCaption, normal, {400, 150}, kHtNowhere},
      {"outside above", &withCaption, normal, {200, -1}, kHtNowhere},
      {"fixed frame: border", &withCaption, fixed, {1, 150}, kHtNowhere},
      {"fixed frame: caption still moves", &withCaption, fixed, {200, 10}, kHtCaption},
      {"maximised: border does not size", &withCaption, maximised, {200, 1}, kHtNowhere},
      {"maximised: caption", &withCaption, maximised, {200, 10}, kHtCaption},
      {"no caption: top border", &without, noCaption, {200, 1}, kHtTop},
      {"no caption: where the caption was", &without, noCaption, {200, 10}, kHtClient},
      {"no caption: buttons are gone", &without, noCaption, {380, 10}, kHtClient},
      {"no caption: top-left corner", &without, noCaption, {1, 20}, kHtTopLeft},
  };
  for (const Case& c : cases) EXPECT_EQ(HitTest(*c.layout, c.p, c.in), c.hit) << c.name;
}

TEST(SkinGeometry, SizingEdgesAndCursors) {
  struct Case {
    int hit;
    Qt::Edges edges;
    bool sizes;
    Qt::CursorShape cursor;
  };
  const Case cases[] = {
      {kHtLeft, Qt::LeftEdge, true, Qt::SizeHorCursor},
      {kHtRight, Qt::RightEdge, true, Qt::SizeHorCursor},
      {kHtTop, Qt::TopEdge, true, Qt::SizeVerCursor},
      {kHtBottom, Qt::BottomEdge, true, Qt::SizeVerCursor},
      {kHtTopLeft, Qt::TopEdge | Qt::LeftEdge, true, Qt::SizeFDiagCursor},
      {kHtBottomRight, Qt::BottomEdge | Qt::RightEdge, true, Qt::SizeFDiagCursor},
      {kHtTopRight, Qt::TopEdge | Qt::RightEdge, true, Qt::SizeBDiagCursor},
      {kHtBottomLeft, Qt::BottomEdge | Qt::LeftEdge, true, Qt::SizeBDiagCursor},
      {kHtCaption, {}, false, Qt::ArrowCursor},
      {kHtClose, {}, false, Qt::ArrowCursor},
      {kHtClient, {}, false, Qt::ArrowCursor},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EdgesForHit(c.hit), c.edges) << c.hit;
    Qt::CursorShape shape = Qt::ArrowCursor;
    EXPECT_EQ(CursorForHit(c.hit, shape), c.sizes) << c.hit;
    EXPECT_EQ(shape, c.cursor) << c.hit;
  }
}

TEST(SkinGeometry, CaptionButtonImagesAndCommands) {
  struct Case {
    CaptionButton button;
    bool minimised, maximised;
    ButtonImage image;
    int command;
  };
  const Case cases[] = {
      {CaptionButton::Close, false, false, ButtonImage::Close, kScClose},
      {CaptionButton::Close, false, true, ButtonImage::Close, kScClose},
      {CaptionButton::Minimise, false, false, ButtonImage::Minimise, kScMinimize},
      {CaptionButton::Minimise, true, false, ButtonImage::Restore, kScRestore},
      {CaptionButton::Maximise, false, false, ButtonImage::Maximise, kScMaximize},
      {CaptionButton::Maximise, false, true, ButtonImage::Restore, kScRestore},
      {CaptionButton::Maximise, true, false, ButtonImage::Maximise, kScMaximize},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ImageForButton(c.button, c.minimised, c.maximised), c.image)
        << int(c.button) << c.minimised << c.maximised;
    EXPECT_EQ(CommandForButton(c.button, c.minimised, c.maximised), c.command);
  }
  struct Look {
    ButtonLook look;
    bool active, styleBit;
    int index;
  };
  const Look looks[] = {
      {ButtonLook::Normal, true, true, 0},   {ButtonLook::Hot, true, true, 1},
      {ButtonLook::Pressed, true, true, 2},  {ButtonLook::Hot, false, true, 3},
      {ButtonLook::Pressed, true, false, 3}, {ButtonLook::Normal, false, false, 3},
  };
  for (const Look& l : looks) EXPECT_EQ(ButtonImageIndex(l.look, l.active, l.styleBit), l.index);
}

TEST(SkinGeometry, SystemMenuGreyedItems) {
  struct Case {
    bool minimised, maximised, minBox, maxBox;
    SysMenuState s;
  };
  //                    restore move  size  min    max    close default
  const Case cases[] = {
      {false, false, true, true, {false, true, true, true, true, true, kScClose}},
      {false, true, true, true, {true, false, false, true, false, true, kScClose}},
      {true, false, true, true, {true, false, false, false, true, true, kScRestore}},
      {false, false, false, false, {false, true, true, false, false, true, kScClose}},
      {false, false, true, false, {false, true, true, true, false, true, kScClose}},
  };
  for (const Case& c : cases) {
    const SysMenuState s = SystemMenuState(c.minimised, c.maximised, c.minBox, c.maxBox);
    SCOPED_TRACE(testing::Message() << c.minimised << c.maximised << c.minBox << c.maxBox);
    EXPECT_EQ(s.restore, c.s.restore);
    EXPECT_EQ(s.move, c.s.move);
    EXPECT_EQ(s.size, c.s.size);
    EXPECT_EQ(s.minimise, c.s.minimise);
    EXPECT_EQ(s.maximise, c.s.maximise);
    EXPECT_EQ(s.close, c.s.close);
    EXPECT_EQ(s.defaultCommand, c.s.defaultCommand);
  }
}

TEST(SkinGeometry, CaptionModesAndReveal) {
  EXPECT_TRUE(CaptionShownForMode(1));
  EXPECT_FALSE(CaptionShownForMode(0));
  EXPECT_FALSE(CaptionShownForMode(2));
  struct Reveal {
    bool maximised;
    int mode;
    bool reveals;
  };
  const Reveal reveals[] = {
      {false, 0, true}, {false, 1, false}, {false, 2, false}, {true, 2, true}, {true, 1, true}};
  for (const Reveal& r : reveals)
    EXPECT_EQ(RevealsOnTopBorder(r.maximised, r.mode), r.reveals) << r.maximised << r.mode;
  EXPECT_EQ(NormalCaptionMode(true, false), 1);
  EXPECT_EQ(NormalCaptionMode(true, true), 1);
  EXPECT_EQ(NormalCaptionMode(false, true), 0);
  EXPECT_EQ(NormalCaptionMode(false, false), 2);

  struct Change {
    Rc before;
    bool show;
    Rc after;
  };
  const Change changes[] = {
      {{100, 100, 500, 400}, true, {100, 76, 500, 400}},
      {{100, 76, 500, 400}, false, {100, 100, 500, 400}},
      // Shown at the screen's top: moved down to 0, the height kept.
      {{100, 10, 500, 400}, true, {100, 0, 500, 414}},
  };
  for (const Change& c : changes) EXPECT_EQ(RectAfterCaptionChange(c.before, c.show, kCh), c.after);
  EXPECT_EQ(StoredNormalRect({100, 76, 500, 400}, true, kCh), (Rc{100, 100, 500, 400}));
  EXPECT_EQ(StoredNormalRect({100, 76, 500, 400}, false, kCh), (Rc{100, 76, 500, 400}));
}
