// What every renderer with a Qt video window answers through IVideoWindow, checked on the
// window of a made renderer (its widget, an owner widget shown on the screen): the flags
// only as OATRUE/OAFALSE, the window state read from the widget, positions within the
// renderer's ideal sizes, no full screen of its own, and the cursor and foreground calls
// reaching the widget.
#pragma once

#include "platform/com/automation.h"
#include "platform/dshow/device_interfaces.h"

#include <QApplication>
#include <QRect>
#include <QWidget>

#include <gtest/gtest.h>

namespace vwtest {

inline void CheckVideoWindowContract(IVideoWindow* window, QWidget* widget) {
  QWidget owner;
  owner.resize(640, 480);
  owner.show();
  ASSERT_EQ(window->put_Owner(reinterpret_cast<OAHWND>(&owner)), S_OK);
  EXPECT_EQ(widget->parentWidget(), &owner);

  LONG maxW = 0, maxH = 0, minW = 0, minH = 0;
  ASSERT_EQ(window->GetMaxIdealImageSize(&maxW, &maxH), S_OK);
  ASSERT_EQ(window->GetMinIdealImageSize(&minW, &minH), S_OK);
  EXPECT_GE(maxW, minW);
  EXPECT_GE(maxH, minH);
  EXPECT_EQ(window->GetMaxIdealImageSize(nullptr, &maxH), E_POINTER);

  // Positions: a bad one changes nothing.
  struct Place {
    LONG l, t, w, h;
    HRESULT hr;
    QRect after;
  } places[] = {
      {10, 20, 64, 48, S_OK, QRect(10, 20, 64, 48)},
      {0, 0, 0, 48, E_INVALIDARG, QRect(10, 20, 64, 48)},
      {0, 0, 64, -1, E_INVALIDARG, QRect(10, 20, 64, 48)},
      {0, 0, maxW + 1, 48, E_INVALIDARG, QRect(10, 20, 64, 48)},
      {5, 6, 320, 240, S_OK, QRect(5, 6, 320, 240)},
  };
  for (const Place& c : places) {
    SCOPED_TRACE(testing::Message() << c.l << "," << c.t << " " << c.w << "x" << c.h);
    EXPECT_EQ(window->SetWindowPosition(c.l, c.t, c.w, c.h), c.hr);
    EXPECT_EQ(widget->geometry(), c.after);
    LONG l = 0, t = 0, w = 0, h = 0;
    ASSERT_EQ(window->GetWindowPosition(&l, &t, &w, &h), S_OK);
    EXPECT_EQ(QRect(l, t, w, h), c.after);
  }
  EXPECT_EQ(window->put_Width(0), E_INVALIDARG);
  ASSERT_EQ(window->put_Left(7), S_OK);
  ASSERT_EQ(window->put_Height(100), S_OK);
  LONG v = 0;
  ASSERT_EQ(window->get_Left(&v), S_OK);
  EXPECT_EQ(v, 7);
  ASSERT_EQ(window->get_Height(&v), S_OK);
  EXPECT_EQ(v, 100);
  EXPECT_EQ(widget->geometry(), QRect(7, 6, 320, 100));

  // The flags: OATRUE and OAFALSE only, read back from the widget.
  struct Flag {
    LONG put;
    HRESULT hr;
    bool visibleAfter;
  } flags[] = {{-1, S_OK, true}, {5, E_INVALIDARG, true}, {1, E_INVALIDARG, true}, {0, S_OK, false},
               {1, E_INVALIDARG, false}, {-1, S_OK, true}};
  for (const Flag& f : flags) {
    SCOPED_TRACE(f.put);
    EXPECT_EQ(window->put_Visible(f.put), f.hr);
    EXPECT_EQ(widget->isVisible(), f.visibleAfter);
    LONG visible = 7;
    ASSERT_EQ(window->get_Visible(&visible), S_OK);
    EXPECT_EQ(visible, f.visibleAfter ? -1 : 0);
  }

  // The window state is the widget's: hidden from the outside reads back as SW_HIDE.
  LONG state = -5;
  ASSERT_EQ(window->get_WindowState(&state), S_OK);
  EXPECT_EQ(state, 1);
  widget->hide();
  ASSERT_EQ(window->get_WindowState(&state), S_OK);
  EXPECT_EQ(state, 0);
  ASSERT_EQ(window->put_WindowState(5), S_OK);  // SW_SHOW
  EXPECT_TRUE(widget->isVisible());
  ASSERT_EQ(window->put_WindowState(0), S_OK);
  EXPECT_FALSE(widget->isVisible());
  ASSERT_EQ(window->put_Visible(-1), S_OK);

  // No full screen of its own: asked for it, the window says so instead of pretending.
  EXPECT_EQ(window->put_FullScreenMode(-1), E_NOTIMPL);
  LONG full = 7;
  ASSERT_EQ(window->get_FullScreenMode(&full), S_OK);
  EXPECT_EQ(full, 0);

  // The foreground call raises the widget above its siblings.
  QWidget sibling(&owner);
  sibling.setGeometry(0, 0, 640, 480);
  sibling.show();
  ASSERT_EQ(owner.children().last(), &sibling);
  ASSERT_EQ(window->SetWindowForeground(-1), S_OK);
  EXPECT_EQ(owner.children().last(), widget) << "the window is the topmost child after SetWindowForeground";

  LONG hidden = 7;
  ASSERT_EQ(window->HideCursor(-1), S_OK);
  EXPECT_EQ(widget->cursor().shape(), Qt::BlankCursor);
  ASSERT_EQ(window->IsCursorHidden(&hidden), S_OK);
  EXPECT_EQ(hidden, -1);
  ASSERT_EQ(window->HideCursor(0), S_OK);
  EXPECT_NE(widget->cursor().shape(), Qt::BlankCursor);

  // Kept and answered only.
  ASSERT_EQ(window->put_MessageDrain(reinterpret_cast<OAHWND>(&owner)), S_OK);
  OAHWND drain = 0;
  ASSERT_EQ(window->get_MessageDrain(&drain), S_OK);
  EXPECT_EQ(drain, reinterpret_cast<OAHWND>(&owner));
  ASSERT_EQ(window->put_BackgroundPalette(-1), S_OK);
  ASSERT_EQ(window->get_BackgroundPalette(&v), S_OK);
  EXPECT_EQ(v, -1);

  BSTR caption = SysAllocString("Preview 映像");
  ASSERT_EQ(window->put_Caption(caption), S_OK);
  SysFreeString(caption);
  BSTR back = nullptr;
  ASSERT_EQ(window->get_Caption(&back), S_OK);
  EXPECT_EQ(pel::BstrView(back), "Preview 映像");
  SysFreeString(back);

  ASSERT_EQ(window->put_Owner(0), S_OK);  // let go of the owner before it goes
  EXPECT_EQ(widget->parentWidget(), nullptr);
}

}  // namespace vwtest
