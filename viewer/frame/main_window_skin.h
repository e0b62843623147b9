// The skin on the viewer's main window: the skinned frame as the window's placement object
// (IFrameSkin), its system commands sent to the window's message map, and the window's
// menus painted from the skin.
#pragma once

#include "viewer/frame/main_window.h"
#include "viewer/skin/skin_frame.h"

#include <initializer_list>

class QMenu;
class QWidget;

class CFrameSkinAdapter final : public QObject, public IFrameSkin {
 public:
  CFrameSkinAdapter(CSkinFrame* frame, QWidget* owner);
  FramePlacement GetPlacement() override;
  void SetPlacement(ZOrder z, int show, const RECT& rect) override;
  bool IsFullScreen() override;
  bool IsMaximized() override;
  void SetCaptionModes(int maximized, int normal) override;
  void KillCaptionTimer() override;
  CSkinFrame* Frame() const { return frame_; }

 private:
  QPointer<CSkinFrame> frame_;
};

// Attaches the skinned frame and menus to the main window's top-level widget: its rebar rows
// (the children "TopRebar" and "BottomRebar") are painted with the skin's brushes and the
// size grip, system
// commands of the caption buttons and the system menu go to `hwnd` as WM_SYSCOMMAND (moving
// and sizing stay with the frame), the system menu carries "常に手前に表示" (32905), and the
// given menu trees (menus without a parent widget) are skinned with the window's own. The
// answer is the placement object for CMainWindow::SetSkinFrame, owned by the widget.
IFrameSkin* AttachMainWindowSkin(QWidget* topLevel, HWND hwnd, std::initializer_list<QMenu*> menus);
