/*
 * Joins the TV view and the main window in both directions. One adapter answers what the view
 * asks, from the window, the controller or the automation object; the other lets the display modes
 * show panes, refresh the list and drive the on-screen display. InstallTVView builds the pair,
 * makes it a child of the window's widget, creates the view's two parts and only then hands it to
 * the window. InstalledTVView finds it later through a guarded pointer.
 */
#include "viewer/tvview/frame_binding.h"
#include "viewer/tvview/osd_host.h"

#include "platform/win/trace.h"
#include "viewer/app/velmora_tv.h"
#include "viewer/frame/main_window.h"
#include "viewer/tvview/tv_view.h"
#include "viewer/tvview/tv_view_site.h"

#include <QPointer>
#include <QWindow>

#include <cmath>

PEL_TRACE_CHANNEL(tvview);

namespace {

// What the view asks of the main window.
class CFrameSite final : public ITVViewSite {
 public:
  explicit CFrameSite(CMainWindow& window) : window_(window) {}
  IAppController* Controller() override { return GetAppController(); }
  QWidget* MainWidget() override { return window_.Widget(); }
  void PostCommand(int id) override { window_.PostCommand(id); }
  void StartWindowDrag(const QPoint&) override {
    // The window system does the move, so the press position is not needed. windowHandle() is null
    // until the top-level window has a native one, and the drag is then dropped.
    if (QWidget* w = window_.Widget())
      if (QWindow* handle = w->window()->windowHandle()) handle->startSystemMove();
  }
  void OpenContextMenu(const QPoint& globalPos) override { window_.ShowContextMenu(globalPos); }
  int ControlBarHeight() override {
    QWidget* bar = window_.TopRebar();
    // A hidden bar takes no room, so it counts as 0 like a missing one.
    return bar && bar->isVisible() ? bar->height() : 0;
  }
  int RecordingQuality() override { return static_cast<int>(window_.RecordQuality()); }
  int PlannedRecordingMinutes() override {
    const double minutes = window_.StopAfterMinutes();
    // Rounded to the nearest minute: 89.6 gives 90, and 0.4 gives 0, the same answer as no planned
    // stop.
    return minutes > 0 ? static_cast<int>(std::lround(minutes)) : 0;
  }
  void SetChannel(DWORD input, DWORD channel) override {
    if (CVELMORATV* a = GetAutomationObject()) a->SetChannel(input, channel);
    else PEL_TRACE(tvview, "SetChannel from the page: no automation object");
  }
  void PlayVideo(DWORD id, bool fromHead) override {
    if (CVELMORATV* a = GetAutomationObject()) a->PlayVideo(id, fromHead ? 1 : 0);
    else PEL_TRACE(tvview, "PlayVideo from the page: no automation object");
  }
  void SwitchOSDOption(LONG row, LONG item) override {
    if (CVELMORATV* a = GetAutomationObject()) a->putref_SwitchOSDOption(row, item);
    else PEL_TRACE(tvview, "SwitchOSDOption from the page: no automation object");
  }

 private:
  CMainWindow& window_;
};

// The view as the display modes drive it.
class CFrameTVView final : public QObject, public IFrameView {
 public:
  // The view is given the address of site_, so site_ is declared first: it is built before the
  // view and destroyed after it.
  explicit CFrameTVView(CMainWindow& window) : site_(window), view_(&site_) {}
  CTVView& View() { return view_; }

  QWidget* ShowMode(int pane) override { return view_.ShowMode(pane); }
  // A pane hidden in the TV or video-list mode is the user's choice and is remembered; the
  // full-screen, mini TV and guide modes hide the panes and keep the remembered choice.
  void ShowInfoBar(int show) override {
    view_.ShowInfoBar(show);
    if (show == 0 && !ModeHidesPanes()) view_.SetInfoBarFlag(false);
  }
  void ShowProgramList(int show) override {
    view_.ShowProgramList(show);
    if (show == 0 && !ModeHidesPanes()) view_.SetProgramListFlag(false);
  }
  bool InfoBarFlag() override { return view_.ShowInfoBarFlag(); }
  bool ProgramListFlag() override { return view_.ShowTVProgramListFlag(); }
  void LaunchZenvo(const std::string& arguments) override {
    CTVView::LaunchZenvo(site_.MainWidget(), QString::fromStdString(arguments));
  }
  void RefreshProgramList() override {
    QWidget* list = view_.ProgramListView();
    // A list without a Refresh() method is left alone; asking first spares a failed invoke.
    if (list && list->metaObject()->indexOfMethod("Refresh()") >= 0)
      QMetaObject::invokeMethod(list, "Refresh", Qt::DirectConnection);
  }
  void HideOSD() override {
    if (COSDHost* osd = view_.OSDHost()) osd->Call(osd::PageCall::HideFullscreenOSD);
  }
  // The recording panel follows the menu's choice now, not at the next recording event.
  void ShowRecOSD(bool shown) override {
    if (COSDHost* osd = view_.OSDHost()) osd->ShowRecIndicator(!shown);
  }

 private:
  static bool ModeHidesPanes() {
    IAppController* c = GetAppController();
    // Without a controller the mode counts as TV, so a pane hidden then is remembered as hidden.
    const int mode = c ? c->GetDisplayMode() : DM_TV;
    return mode == DM_FullScreen || mode == DM_MiniTV || mode == DM_Guide;
  }

  CFrameSite site_;
  CTVView view_;
};

QPointer<CFrameTVView>& Installed() {
  // Qt clears this pointer when the binding is deleted with the widget, so InstalledTVView then
  // gives null and not a dead address.
  static QPointer<CFrameTVView> installed;
  return installed;
}

}  // namespace

CTVView* InstallTVView(CMainWindow& window) {
  auto* binding = new CFrameTVView(window);
  binding->setParent(window.Widget());
  QWidget* area = window.ViewArea();
  binding->View().Create(area, 2);
  binding->View().Create(area, 1);
  window.SetView(binding);
  Installed() = binding;
  return &binding->View();
}

CTVView* InstalledTVView() { return Installed() ? &Installed()->View() : nullptr; }
