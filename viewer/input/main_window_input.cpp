#include "viewer/input/main_window_input.h"

#include "viewer/commands/commands.h"
#include "viewer/frame/main_window.h"
#include "viewer/frame/window_place.h"
#include "viewer/input/hot_key_table.h"
#include "viewer/input/input_filter.h"
#include "viewer/input/input_host.h"
#include "viewer/skin/skin_library.h"
#include "viewer/toolbars/frame/frame_bars.h"
#include "viewer/tvview/frame_binding.h"
#include "viewer/tvview/osd_host.h"
#include "viewer/tvview/tv_view.h"

#include <QWidget>
#include <QWindow>

#include <memory>

namespace {

std::function<void(bool)>& RecordingListSlot() {
  static std::function<void(bool)> opener;
  return opener;
}

// The TV view's on-screen display (null before the view exists).
COSDHost* OSD() {
  CTVView* view = InstalledTVView();
  return view ? view->OSDHost() : nullptr;
}
const CHotKeyTable*& TableSlot() {
  static const CHotKeyTable* table = nullptr;
  return table;
}

constexpr UINT kAutoHideMs = 1500;

class CMainWindowInput final : public IInputHost {
 public:
  explicit CMainWindowInput(CMainWindow& window) : window_(window) {}

  void PostCommand(int id) override { window_.PostCommand(id); }
  IAppController* Controller() override { return window_.Controller(); }
  void SendSysCommand(unsigned command) override {
    if (HWND hwnd = window_.Handle()) SendMessageA(hwnd, WM_SYSCOMMAND, command, 0);
  }
  void RestartInactivityTimer() override { window_.RestartInactivityTimer(); }
  void ReturnToDisplayMode() override { window_.ReturnToDisplayMode(); }
  bool IsFrameMaximized() override {
    IFrameSkin* skin = window_.SkinFrame();
    return skin && skin->IsMaximized();
  }
  bool IsFrameFullScreen() override {
    IFrameSkin* skin = window_.SkinFrame();
    return skin && skin->IsFullScreen();
  }
  bool IsEdition() override { return window_.Veru(); }
  int AspectRatioIndex() override { return GetAspectRatioIndex(); }
  QWidget* MainWidget() override { return window_.Widget(); }
  QWidget* TVViewWidget() override { return window_.ViewArea(); }
  QWidget* PictureWidget() override {
    if (COSDHost* osd = OSD()) return osd;
    return window_.ViewArea();
  }
  // The video-list host reloads (its control's UpdateContents, which the host offers by
  // name; a view without the control has none).
  void UpdateContents() override {
    CTVView* view = InstalledTVView();
    QWidget* host = view ? view->VideoListHost() : nullptr;
    if (host && host->metaObject()->indexOfMethod("UpdateContents()") >= 0)
      QMetaObject::invokeMethod(host, "UpdateContents");
  }
  int OSDPageMode() override {
    COSDHost* osd = OSD();
    return osd ? osd->PageMode() : 0;
  }
  void OSDSendArrowKey(unsigned code) override {
    if (COSDHost* osd = OSD()) osd->SendArrowKey(static_cast<int>(code));
  }
  void OSDShowProgramMenu() override {
    if (COSDHost* osd = OSD()) osd->ShowProgramMenu();
  }
  void OSDShowRecordingList(bool hide) override {
    if (RecordingListSlot()) RecordingListSlot()(hide);
  }
  void OSDShowStatus() override {
    if (COSDHost* osd = OSD()) osd->ShowStatus();
  }
  void OSDShowOptionMenu() override {
    if (COSDHost* osd = OSD()) osd->ShowOptionMenu();
  }
  void ShowContextMenu(QPoint globalPos) override { window_.ShowContextMenu(globalPos); }
  void FullScreenPointerMoved(bool overPicture) override {
    window_.ShowControlBars(true);
    if (QWidget* w = window_.Widget()) w->unsetCursor();
    KillTimer(window_.Handle(), kTimerAutoHide);
    if (overPicture) SetTimer(window_.Handle(), kTimerAutoHide, kAutoHideMs, nullptr);
  }
  void HidePointer() override {
    if (QWidget* w = window_.Widget()) w->setCursor(Qt::BlankCursor);
  }
  QRect BottomBarRect() override {
    QWidget* bar = window_.BottomRebar();
    if (!bar || !bar->isVisible()) return {};
    return QRect(bar->mapToGlobal(QPoint(0, 0)), bar->size());
  }
  QSize ResizeGripSize() override { return gripSize_; }
  // The skin's size-grip image, read when the window is made.
  void LoadGripSize() {
    CUIResource skin;
    gripSize_ = skin.LoadBitmap(skinid::kSizeGrip).size();
  }
  void StartGripResize() override {
    if (QWidget* w = window_.Widget())
      if (QWindow* handle = w->windowHandle()) handle->startSystemResize(Qt::BottomEdge | Qt::RightEdge);
  }
  void SetGripCursor(bool over) override {
    if (QWidget* w = window_.Widget()) {
      if (over)
        w->setCursor(Qt::SizeFDiagCursor);
      else
        w->unsetCursor();
    }
  }

 private:
  CMainWindow& window_;
  QSize gripSize_;
};

// What one window holds: the filter with its table and the host over the window.
struct CAttachedInput {
  explicit CAttachedInput(CMainWindow& window) : host(window) {}
  CMainWindowInput host;
  std::unique_ptr<CInputFilter> filter;
};

}  // namespace

void AttachMainWindowInput(CMainWindow& window) {
  // The window's bars show each command's label with its shortcut.
  MainBarsToolTips() = [](int id) { return MainWindowCommandToolTip(id); };
  auto input = std::make_shared<CAttachedInput>(window);
  window.AddCreateStep([input](CMainWindow&) {
    // The table and the grip are read once per window, when it is made.
    input->host.LoadGripSize();
    input->filter = std::make_unique<CInputFilter>();
    input->filter->Install(&input->host);
    TableSlot() = &input->filter->HotKeys();
  });
  window.AddMessageHook(WM_DESTROY, [input](UINT, WPARAM, LPARAM, bool& handled) -> LRESULT {
    if (input->filter) {
      if (TableSlot() == &input->filter->HotKeys()) TableSlot() = nullptr;
      input->filter.reset();
    }
    handled = false;  // the frame's own destruction runs on
    return 0;
  });
}

const CHotKeyTable* MainWindowHotKeys() { return TableSlot(); }

std::string MainWindowToolTipText(int commandId, std::string_view label) {
  if (const CHotKeyTable* table = TableSlot()) return table->ToolTipText(commandId, label);
  static const CHotKeyTable defaults;
  return defaults.ToolTipText(commandId, label);
}

std::string MainWindowCommandToolTip(int commandId) {
  if (commandId <= 0 || commandId > 0xFFFF) return {};
  return MainWindowToolTipText(commandId, CommandLabel(static_cast<WORD>(commandId)));
}

void SetRecordingListOpener(std::function<void(bool hide)> opener) { RecordingListSlot() = std::move(opener); }
