// The main window's input filter against a fake window and controller and a real channel
// table: the hot keys in every display mode, the wheel over the picture, the broadcasts
// of the shared state and the remote control's posted keys, each through the real
// message loop and Qt event delivery where it comes from there.
// The shared state's header names a member "slots": it comes before any Qt header.
#include "coordination/StateBoard/state_board.h"
#include "viewer/input/input_filter.h"

#include "interface/settings.h"
#include "platform/win/thread_id.h"
#include "testkit/testkit.h"
#include "viewer/input/key_codes.h"
#include "viewer/input/tests/input_fakes.h"

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

class InputFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    AddTestStations();
    channels_ = std::make_unique<CChannelTable>(nullptr, &tuner_);
    channels_->LoadLastChannel(1, 0);  // current: the first station (preset 1)
    controller_.channels = channels_.get();
    host_.main = &main_;
    host_.view = view_;
    auto* layout = new QVBoxLayout(&main_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    layout->addWidget(edit_);
    view_->setMinimumSize(320, 240);
    main_.resize(320, 300);
  }

  // The effects of one key code, from a clean start.
  Effects Press(DWORD code, bool* handled = nullptr) {
    effects_.clear();
    const bool h = filter_.HandleKeyCode(code);
    if (handled) *handled = h;
    return effects_;
  }

  QApplication& app_ = TestApp();  // before the widgets
  Effects effects_;
  CRecordingTuner tuner_{effects_};
  std::unique_ptr<CChannelTable> channels_;
  CFakeController controller_{effects_};
  CFakeHost host_{effects_, &controller_};
  QWidget main_;
  QWidget* view_ = new QWidget(&main_);
  QLineEdit* edit_ = new QLineEdit(&main_);
  CInputFilter filter_{CHotKeyTable()};
};

struct KeyCase {
  int mode;
  DWORD code;
  Effects effects;
  bool handled;
  const char* why;
  // Conditions (defaults: channel keys allowed, OSD page mode 0, no edition flag).
  bool channel = true;
  int pageMode = 0;
  bool edition = false;
  bool maximized = false;
};

constexpr DWORD Sh = kHotKeyShift, Ct = kHotKeyCtrl, Al = kHotKeyAlt;

TEST_F(InputFilterTest, HotKeysByDisplayModeAndState) {
  filter_.Install(&host_);
  const KeyCase cases[] = {
      {DM_TV, Al | 'X', {"post 371"}, true, "Mode/TV"},
      {DM_TV, Al | 0x0D, {"post 372"}, true, "Mode/FullScreen"},
      {DM_FullScreen, Al | 0x0D, {"return"}, true, "full screen: back"},
      {DM_TV, 'F', {"post 372"}, true, "Mode/R_FullScreen"},
      {DM_FullScreen, 'F', {"return"}, true, "Mode/R_FullScreen in full screen"},
      {DM_TV, Al | 'C', {"post 373"}, true, "Mode/Mini"},
      {DM_TV, Al | 'V', {"post 374"}, true, "Mode/ClipShelf"},
      {DM_TV, Al | 'E', {"post 375"}, true, "Mode/ProgramGuide"},
      // Mode/Next, windowed and maximised.
      {DM_TV, Al | 'Z', {"post 373"}, true, "next: TV → mini"},
      {DM_MiniTV, Al | 'Z', {"post 374"}, true, "next: mini → list"},
      {DM_FullScreen, Al | 'Z', {"return"}, true, "next: full screen → back"},
      {DM_Recordings, Al | 'Z', {"post 371"}, true, "next: list → TV"},
      {DM_Recordings, Al | 'Z', {"post 375"}, true, "next: list → guide (edition)", true, 0, true},
      {DM_Guide, Al | 'Z', {"post 371"}, true, "next: guide → TV"},
      {DM_TV, Al | 'Z', {"post 374"}, true, "next maximised: TV → list", true, 0, false, true},
      {DM_FullScreen, Al | 'Z', {"post 374"}, true, "next maximised: full → list", true, 0, false, true},
      {DM_Recordings, Al | 'Z', {"post 375"}, true, "next maximised: list → guide", true, 0, false, true},
      {DM_Guide, Al | 'Z', {"post 372"}, true, "next maximised: guide → full", true, 0, false, true},
      {DM_None, Al | 'Z', {}, true, "next: no mode, nothing"},
      // The video list and the guide keep every other key for their control.
      {DM_Recordings, ' ', {}, false, "list: space to the control"},
      {DM_Recordings, Al | 'X', {"post 371"}, true, "list: Mode/TV"},
      {DM_Guide, Al | 'C', {"post 373"}, true, "guide: Mode/Mini"},
      {DM_Guide, Al | 0x0D, {"post 372"}, true, "guide: Mode/FullScreen"},
      {DM_Recordings, 'F', {}, false, "list: R_FullScreen to the control"},
      {DM_Guide, 0x79, {}, false, "guide: F10 to the control"},
      {DM_Recordings, 0x70, {}, false, "list: presets to the control"},
      // Arrow keys: the OSD page takes them while it has one, else playback.
      {DM_TV, 0x25, {"osd arrow 37"}, true, "OSD/R_Left", true, 1},
      {DM_TV, 0x0D, {"osd arrow 13"}, true, "OSD/R_Return", true, 1},
      {DM_TV, 0x25, {"post 425"}, true, "Play/REW"},
      {DM_TV, 0x27, {"post 427"}, true, "Play/FF"},
      {DM_TV, 0x26, {"post 428"}, true, "Play/Next"},
      {DM_TV, 0x28, {"post 424"}, true, "Play/Head"},
      // Presets.
      {DM_TV, 0x70, {"tune 2/1"}, true, "Preset01"},
      {DM_TV, 0x73, {"tune 2/8"}, true, "Preset04"},
      {DM_TV, 0x72, {}, true, "Preset03: no station carries 3, consumed"},
      {DM_TV, 0x83, {"tune 6/801"}, true, "Preset20: the radio station"},
      {DM_TV, 0x70, {}, false, "Preset01 without channel keys: unhandled", false},
      {DM_TV, 0x79, {}, true, "F10 without channel keys: consumed", false},
      {DM_TV, '2', {"tune 2/3"}, true, "R_Preset02"},
      {DM_TV, 0xDE, {"tune 2/40"}, true, "R_Preset12"},
      {DM_TV, 'J', {"tune 2/40"}, true, "R_Jump: the current station (preset 12) again"},
      {DM_TV, 'J', {}, false, "R_Jump without channel keys", false},
      {DM_TV, 0x22, {"post 353"}, true, "Channel/Prev"},
      {DM_TV, 0x21, {"post 354"}, true, "Channel/Next"},
      {DM_TV, 0x22, {"post 353"}, true, "Channel/Prev without channel keys", false},
      // The OSD's lists.
      {DM_TV, 'E', {"post 372", "osd program menu"}, true, "ViewProgramList (edition)", true, 0, true},
      {DM_FullScreen, 'E', {"osd program menu"}, true, "ViewProgramList in full screen", true, 0, true},
      {DM_TV, 'E', {}, false, "ViewProgramList needs the edition flag"},
      {DM_TV, 'V', {"post 372", "osd recordings 0"}, true, "R_ViewClipShelf"},
      {DM_FullScreen, 'V', {"osd recordings 0"}, true, "R_ViewClipShelf in full screen"},
      {DM_TV, 'I', {"post 437"}, true, "ViewProgramDetail"},
      // Sound, menu, picture.
      {DM_TV, Al | 'M', {"post 361"}, true, "Mute"},
      {DM_TV, 0x6D, {"post 363"}, true, "VolumeDown"},
      {DM_TV, 0x6B, {"post 362"}, true, "VolumeUp"},
      {DM_TV, 'L', {"post 364"}, true, "Language"},
      {DM_TV, 0xBF, {"post 32803"}, true, "ShowRecOSD"},
      {DM_TV, 'W', {"post 32805"}, true, "AspectRatio from normal"},
      {DM_TV, Sh | 0x28, {"post 441"}, true, "Video/Top"},
      {DM_TV, Sh | 0x26, {"post 441"}, true, "Video/Bottom"},
      // Playback and recording.
      {DM_TV, 0xBE, {"post 421"}, true, "SingleFrame"},
      {DM_TV, ' ', {"post 422"}, true, "Pause"},
      {DM_TV, 'Y', {"post 422"}, true, "R_Pause"},
      {DM_TV, 0x1B, {"post 423"}, true, "Play/Stop"},
      {DM_TV, 'P', {"post 426"}, true, "Play"},
      {DM_TV, 0x09, {"post 430"}, true, "Skip"},
      {DM_TV, Sh | 0x09, {"post 435"}, true, "SkipBack"},
      {DM_TV, Ct | 'P', {"post 436"}, true, "PinP"},
      {DM_TV, Ct | 'S', {"post 431"}, true, "Still"},
      {DM_TV, 'C', {"post 431"}, true, "R_Still"},
      {DM_TV, Sh | Ct | 'R', {"post 432"}, true, "Rec/Stop"},
      {DM_TV, 'T', {"post 432"}, true, "R_Stop"},
      {DM_TV, Ct | 'R', {"post 433"}, true, "Rec/Start"},
      {DM_TV, 'R', {"post 433"}, true, "R_Start"},
      {DM_TV, 0x0D, {"osd status"}, true, "ShowOrHide"},
      // Menus: Alt alone is Alt with its own bit, not Menu/Menu's plain 18.
      {DM_TV, 0x12, {"post 381"}, true, "Menu/Menu"},
      {DM_TV, Al | 0x12, {}, false, "Alt held on Alt"},
      {DM_TV, 'M', {"post 381"}, true, "R_Menu"},
      {DM_FullScreen, 'M', {"osd option menu"}, true, "R_Menu in full screen"},
      // Keys without a shortcut.
      {DM_TV, 0x65, {}, true, "keypad 5 consumed"},
      {DM_TV, 0x6A, {}, true, "keypad * consumed"},
      {DM_TV, 0x6F, {}, false, "keypad / unhandled"},
      {DM_TV, Sh | 'Q', {}, false, "Shift+Q unhandled"},
      {DM_TV, Ct | Al | 'X', {}, false, "extra modifier: no match"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    controller_.displayMode = c.mode;
    controller_.recorder.flags = c.channel ? EftBit(EFT_Channel) : 0;
    host_.pageMode = c.pageMode;
    host_.edition = c.edition;
    host_.maximized = c.maximized;
    bool handled = false;
    EXPECT_EQ(Press(c.code, &handled), c.effects);
    EXPECT_EQ(handled, c.handled);
  }
}

TEST_F(InputFilterTest, TableEditsDecideTheKeys) {
  CHotKeyTable table;
  table.SetCode(HK_SoundMute, ' ');         // equal codes act by the earlier row
  table.SetCode(HK_PlayRPause, 0xFFFFFFFF);  // bits above the modifiers never match
  table.SetCode(HK_ChannelPreset01, 0);      // 0 is no key
  CInputFilter filter(table);
  filter.Install(&host_);
  auto press = [&](DWORD code) {
    effects_.clear();
    const bool handled = filter.HandleKeyCode(code);
    return std::make_pair(handled, effects_);
  };
  EXPECT_EQ(press(' '), std::make_pair(true, Effects{"post 361"}));
  EXPECT_EQ(press('Y'), std::make_pair(false, Effects{}));
  EXPECT_EQ(press(0x70), std::make_pair(false, Effects{}));
  EXPECT_EQ(press(0), std::make_pair(false, Effects{}));
}

TEST_F(InputFilterTest, OnlyTheLowByteOfTheKeyCounts) {
  filter_.Install(&host_);
  bool handled = false;
  effects_.clear();
  filter_.OnHotKey(0x100 | 'R', Qt::ControlModifier, handled);
  EXPECT_TRUE(handled);
  EXPECT_EQ(effects_, Effects{"post 433"});
  EXPECT_EQ(host_.inactivityRestarts, 1);
}

TEST_F(InputFilterTest, AspectRatioAndPictureSettingFollowTheirState) {
  filter_.Install(&host_);
  host_.aspect = 1;
  EXPECT_EQ(Press('W'), Effects{"post 32804"});
  // The picture setting in use alternates between the first two.
  const std::pair<const char*, const char*> settings[] = {
      {"Display01", "picture 2"}, {"Display02", "picture 1"}, {"DisplayOSD", "picture 1"}, {"Other", "picture 2"}};
  for (const auto& [stored, effect] : settings) {
    ASSERT_EQ(pel::testkit::SetRegString(HKEY_CURRENT_USER, kRendererKey, "DisplaySetting", stored), ERROR_SUCCESS);
    EXPECT_EQ(Press(0xBC), Effects{effect}) << stored;
  }
}

TEST_F(InputFilterTest, LeftButtonHeldKeepsTheStartMenuShut) {
  filter_.Install(&host_);
  main_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main_));
  QTest::mousePress(main_.windowHandle(), Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(Press(0x12), Effects{});
  QTest::mouseRelease(main_.windowHandle(), Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(Press(0x12), Effects{"post 381"});
}

TEST(WheelCoalescer, OneStepPerBurst) {
  struct Case {
    const char* why;
    std::vector<std::pair<int, std::uint64_t>> events;  // delta, time (ms)
    std::vector<int> steps;
  } cases[] = {
      {"five notches at once", {{-120, 1000}, {-120, 1000}, {-120, 1001}, {-120, 1002}, {-120, 1003}}, {1, 0, 0, 0, 0}},
      {"away from the user", {{120, 50}, {120, 60}}, {-1, 0}},
      {"two bursts", {{-120, 0}, {-120, 20}, {120, 400}, {120, 420}}, {1, 0, -1, 0}},
      {"a burst chains while notches keep coming", {{-120, 0}, {-120, 140}, {-120, 280}, {-120, 420}}, {1, 0, 0, 0}},
      {"gap just over", {{-120, 0}, {-120, 151}}, {1, 1}},
      {"gap exactly", {{-120, 0}, {-120, 150}}, {1, 0}},
      {"reversed inside a burst is swallowed", {{-120, 0}, {120, 10}}, {1, 0}},
      {"zero deltas neither step nor join", {{-120, 0}, {0, 100}, {-120, 200}}, {1, 0, 1}},
      {"small touchpad deltas", {{-8, 0}, {-8, 16}, {-8, 32}}, {1, 0, 0}},
      {"a clock going back starts anew", {{-120, 5000}, {-120, 10}}, {1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    CWheelCoalescer wheel;
    std::vector<int> steps;
    for (const auto& [delta, time] : c.events) steps.push_back(wheel.Offer(delta, time));
    EXPECT_EQ(steps, c.steps);
  }
}

std::unique_ptr<QWheelEvent> Wheel(QWidget& target, QPoint local, int delta, quint64 time) {
  auto e = std::make_unique<QWheelEvent>(local, target.mapToGlobal(local), QPoint(), QPoint(0, delta), Qt::NoButton,
                                         Qt::NoModifier, Qt::NoScrollPhase, false);
  e->setTimestamp(time);
  return e;
}

TEST_F(InputFilterTest, WheelBurstOverThePictureStepsOneStation) {
  filter_.Install(&host_);
  main_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main_));
  struct Case {
    const char* why;
    int mode;
    bool channel;
    QWidget* receiver;
    QPoint at;  // in the main window
    int delta;
    bool consumed;
    Effects effects;
  } cases[] = {
      {"towards the user: next station", DM_TV, true, view_, {50, 50}, -120, true, {"tune 2/3"}},
      {"away: previous station", DM_TV, true, view_, {50, 50}, 120, true, {"tune 2/40"}},
      {"over the main window itself", DM_MiniTV, true, &main_, {50, 50}, -120, true, {"tune 2/3"}},
      {"another widget, point over the picture", DM_FullScreen, true, edit_, {50, 50}, -120, true, {"tune 2/3"}},
      {"another widget elsewhere", DM_TV, true, edit_, {5, 290}, -120, false, {}},
      {"video list", DM_Recordings, true, view_, {50, 50}, -120, false, {}},
      {"guide", DM_Guide, true, view_, {50, 50}, -120, false, {}},
      {"channel keys off", DM_TV, false, view_, {50, 50}, -120, false, {}},
  };
  quint64 time = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    channels_->SelectIndex(0);
    controller_.displayMode = c.mode;
    controller_.recorder.flags = c.channel ? EftBit(EFT_Channel) : 0;
    effects_.clear();
    time += 10000;
    // Five notches at once: one step.
    bool consumed = true;
    for (int i = 0; i < 5; ++i) {
      auto e = Wheel(main_, c.at, c.delta, time);
      consumed = filter_.HandleWheel(c.receiver, *e) && consumed;
    }
    EXPECT_EQ(consumed, c.consumed);
    EXPECT_EQ(effects_, c.effects);
  }
}

TEST_F(InputFilterTest, WheelThroughTheWindow) {
  filter_.Install(&host_);
  main_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main_));
  effects_.clear();
  for (int i = 0; i < 5; ++i) {
    auto e = Wheel(main_, {40, 40}, -120, 777);
    QCoreApplication::sendEvent(main_.windowHandle(), e.get());
  }
  EXPECT_EQ(effects_, Effects{"tune 2/3"});
}

TEST_F(InputFilterTest, KeysThroughTheWindow) {
  filter_.Install(&host_);
  main_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main_));
  main_.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&main_));
  edit_->setFocus();
  QWindow* window = main_.windowHandle();
  // QTest::keyClick knows no media keys: the press and release go to the window as the
  // window system delivers them.
  auto click = [window](Qt::Key key, Qt::KeyboardModifiers modifiers) {
    if (key < Qt::Key_Escape || key == Qt::Key_Return) {
      QTest::keyClick(window, key, modifiers);
      return;
    }
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(window, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QCoreApplication::sendEvent(window, &release);
  };
  struct Case {
    int mode;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    Effects effects;
    QString text;  // what reached the focus widget
  } cases[] = {
      {DM_TV, Qt::Key_R, Qt::ControlModifier, {"post 433"}, ""},
      {DM_TV, Qt::Key_Return, Qt::AltModifier, {"post 372"}, ""},
      {DM_TV, Qt::Key_MediaNext, Qt::NoModifier, {"post 430"}, ""},
      {DM_TV, Qt::Key_VolumeUp, Qt::NoModifier, {"post 362"}, ""},
      {DM_TV, Qt::Key_MediaTogglePlayPause, Qt::NoModifier, {"post 426"}, ""},
      {DM_TV, Qt::Key_ChannelUp, Qt::NoModifier, {"post 354"}, ""},
      {DM_TV, Qt::Key_Q, Qt::NoModifier, {}, "q"},
      {DM_Recordings, Qt::Key_Space, Qt::NoModifier, {}, " "},
      {DM_Recordings, Qt::Key_X, Qt::AltModifier, {"post 371"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " key 0x" << std::hex << c.key);
    controller_.displayMode = c.mode;
    edit_->clear();
    effects_.clear();
    click(c.key, c.modifiers);
    EXPECT_EQ(effects_, c.effects);
    EXPECT_EQ(edit_->text(), c.text);
  }
}

TEST_F(InputFilterTest, AltAloneOpensTheWindowMenu) {
  filter_.Install(&host_);
  main_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main_));
  QWindow* window = main_.windowHandle();
  auto key = [window](QEvent::Type type, Qt::Key k, Qt::KeyboardModifiers m) {
    QKeyEvent e(type, k, m);
    QCoreApplication::sendEvent(window, &e);
  };
  const auto P = QEvent::KeyPress, R = QEvent::KeyRelease;
  const auto A = Qt::AltModifier, N = Qt::NoModifier;
  struct Step {
    QEvent::Type type;  // QEvent::MouseButtonPress: a click
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  };
  struct Case {
    const char* why;
    std::vector<Step> steps;
    Effects effects;
  } cases[] = {
      {"Alt pressed and released", {{P, Qt::Key_Alt, A}, {R, Qt::Key_Alt, A}}, {"syscommand 61696"}},
      {"Alt+X", {{P, Qt::Key_Alt, A}, {P, Qt::Key_X, A}, {R, Qt::Key_X, A}, {R, Qt::Key_Alt, A}}, {"post 371"}},
      {"Alt with a click between", {{P, Qt::Key_Alt, A}, {QEvent::MouseButtonPress, Qt::Key_unknown, N}, {R, Qt::Key_Alt, N}}, {}},
      {"Ctrl+Alt", {{P, Qt::Key_Control, Qt::ControlModifier}, {P, Qt::Key_Alt, A | Qt::ControlModifier}, {R, Qt::Key_Alt, A}}, {}},
      {"a release without its press", {{R, Qt::Key_Alt, N}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    effects_.clear();
    for (const auto& s : c.steps) {
      if (s.type == QEvent::MouseButtonPress)
        QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(5, 5));
      else
        key(s.type, s.key, s.modifiers);
    }
    EXPECT_EQ(effects_, c.effects);
  }
}

TEST_F(InputFilterTest, DoubleClickAndContextMenuOnThePicture) {
  filter_.Install(&host_);
  main_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main_));
  const std::pair<int, Effects> clicks[] = {{DM_TV, {"post 372"}}, {DM_MiniTV, {"post 372"}},
                                            {DM_FullScreen, {"return"}}, {DM_Recordings, {}}};
  for (const auto& [mode, effects] : clicks) {
    controller_.displayMode = mode;
    effects_.clear();
    QTest::mouseDClick(main_.windowHandle(), Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_EQ(effects_, effects) << mode;
  }
  const std::pair<int, Effects> menus[] = {{DM_TV, {"context menu"}}, {DM_FullScreen, {"context menu"}},
                                           {DM_Guide, {}}};
  for (const auto& [mode, effects] : menus) {
    controller_.displayMode = mode;
    effects_.clear();
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(30, 30), view_->mapToGlobal(QPoint(30, 30)));
    QCoreApplication::sendEvent(view_, &e);
    EXPECT_EQ(effects_, effects) << mode;
  }
}

TEST_F(InputFilterTest, PointerInFullScreen) {
  filter_.Install(&host_);
  controller_.displayMode = DM_FullScreen;
  const QPoint a(10, 10), b(20, 20);
  effects_.clear();
  filter_.HandlePointerMove(a, true);
  filter_.HandlePointerMove(a, true);
  filter_.HandlePointerMove(b, false);
  filter_.HandlePointerMove(b, false);
  EXPECT_EQ(effects_, (Effects{"pointer moved 1", "hide pointer", "pointer moved 0"}));
  controller_.displayMode = DM_TV;
  effects_.clear();
  filter_.HandlePointerMove(a, true);
  EXPECT_EQ(effects_, Effects{});
}

TEST(ResizeGrip, CornerOfTheBottomBar) {
  const QRect bar(100, 500, 400, 24);  // x 100..499, y 500..523
  const QSize grip(13, 13);
  struct Case {
    QPoint point;
    bool in;
  } cases[] = {{{499, 523}, true}, {{487, 511}, true}, {{486, 511}, false}, {{487, 510}, false},
               {{500, 523}, false}, {{499, 524}, false}, {{300, 510}, false}};
  for (const auto& c : cases) EXPECT_EQ(InResizeGrip(bar, grip, c.point), c.in) << c.point.x() << "," << c.point.y();
  EXPECT_FALSE(InResizeGrip(bar, QSize(), {499, 523}));        // no grip image
  EXPECT_FALSE(InResizeGrip(QRect(), grip, {499, 523}));        // no bar shown
  EXPECT_TRUE(InResizeGrip(QRect(0, 0, 8, 8), grip, {0, 0}));  // a grip larger than the bar
}

TEST_F(InputFilterTest, GripResizesOutsideFullScreenAndMaximised) {
  filter_.Install(&host_);
  host_.bottomBar = QRect(0, 400, 300, 20);
  host_.grip = QSize(13, 13);
  const QPoint on(295, 415), off(100, 415);
  struct Case {
    const char* why;
    int mode;
    bool maximized;
    bool consumed;
    Effects effects;
  } cases[] = {
      {"TV", DM_TV, false, true, {"grip cursor 1", "grip resize"}},
      {"video list", DM_Recordings, false, true, {"grip cursor 1", "grip resize"}},
      {"full screen", DM_FullScreen, false, false, {}},
      {"maximised", DM_TV, true, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    controller_.displayMode = c.mode;
    host_.maximized = c.maximized;
    effects_.clear();
    EXPECT_EQ(filter_.HandleGripPress(on), c.consumed);
    EXPECT_FALSE(filter_.HandleGripPress(off));
    EXPECT_EQ(effects_, c.effects);
    filter_.HandleGripMove(off);  // the usual pointer again for the next case
  }
  // Moving over the grip sets the pointer once, leaving it puts the usual one back.
  controller_.displayMode = DM_TV;
  host_.maximized = false;
  effects_.clear();
  EXPECT_TRUE(filter_.HandleGripMove(on));
  EXPECT_TRUE(filter_.HandleGripMove(on + QPoint(1, 1)));
  EXPECT_FALSE(filter_.HandleGripMove(off));
  EXPECT_FALSE(filter_.HandleGripMove(off));
  EXPECT_EQ(effects_, (Effects{"grip cursor 1", "grip cursor 0"}));
}

// Runs the Qt loop until the thread's queue is empty.
void Drain() {
  for (int i = 0; i < 50 && pel::PendingMessageCount() > 0; ++i) QCoreApplication::processEvents();
  QCoreApplication::processEvents();
}

TEST_F(InputFilterTest, BroadcastsOfTheSharedState) {
  ASSERT_TRUE(pel::EnsureThreadQueue());
  const DWORD self = GetCurrentThreadId();
  // Not installed: nobody acts.
  effects_.clear();
  ASSERT_TRUE(PostThreadMessageA(self, WM_STATEBOARD_NOTIFY, DllSh::NC_StateChanged, 0));
  Drain();
  EXPECT_EQ(effects_, Effects{});
  filter_.Install(&host_);
  ASSERT_TRUE(PostThreadMessageA(self, WM_STATEBOARD_NOTIFY, DllSh::NC_StateChanged, 0));
  ASSERT_TRUE(PostThreadMessageA(self, WM_STATEBOARD_NOTIFY, DllSh::NC_ContentChanged, 0));
  ASSERT_TRUE(PostThreadMessageA(self, WM_STATEBOARD_NOTIFY, 7, 0));  // an unknown code: nothing
  Drain();
  EXPECT_EQ(effects_, (Effects{"sound owner 00", "contents"}));
  filter_.Uninstall();
  effects_.clear();
  ASSERT_TRUE(PostThreadMessageA(self, WM_STATEBOARD_NOTIFY, DllSh::NC_ContentChanged, 0));
  Drain();
  EXPECT_EQ(effects_, Effects{});
}

TEST_F(InputFilterTest, RemoteControlPostsKeysAndAppCommands) {
  ASSERT_TRUE(pel::EnsureThreadQueue());
  HWND window = pel::CreateMessageWindow("PelInputTest", "", [](HWND h, UINT m, WPARAM w, LPARAM l) {
    return DefWindowProcA(h, m, w, l);
  });
  ASSERT_NE(window, nullptr);
  filter_.Install(&host_);
  effects_.clear();
  // The remote posts the stored code, modifier bits included: only the low byte counts.
  ASSERT_TRUE(PostMessageA(window, WM_KEYDOWN, 0x40000 | 'F', 0));             // Mode/R_FullScreen
  ASSERT_TRUE(PostMessageA(window, WM_KEYDOWN, 0x2F, 0));                       // no hot key
  ASSERT_TRUE(PostMessageA(window, WM_APPCOMMAND, 0, static_cast<LPARAM>(11) << 16));  // next track
  ASSERT_TRUE(PostMessageA(window, WM_APPCOMMAND, 0, static_cast<LPARAM>(8) << 16));   // mute
  ASSERT_TRUE(PostMessageA(window, WM_APPCOMMAND, 0, static_cast<LPARAM>(50) << 16));  // passed on
  Drain();
  EXPECT_EQ(effects_, (Effects{"post 372", "post 430", "post 361"}));
  DestroyWindow(window);
}

}  // namespace
