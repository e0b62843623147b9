// The on-screen display host: the video owner window of the TV view with a transparent
// HTML page (data/osd, bundled under qrc:/osd/) laid over the live picture. The viewer
// drives the page only through its fixed functions with JSON arguments (PageCallScript);
// the page reaches the viewer only through window.external (SetChannel, PlayVideo,
// SwitchOSDOption, each argument checked) and its mode reports. The page can load nothing
// but its own files and the thumbnail pictures of the allowed folders.
#pragma once

#include "interface/app_controller.h"
#include "viewer/toolbars/play_time.h"
#include "viewer/tvview/osd_logic.h"

#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <string>
#include <vector>

class ITVViewSite;
class QWebChannel;
class QWebEngineView;
class QWebEnginePage;
class QWebEngineProfile;
class COSDPage;
class COSDRequestFilter;

// window.external as the page sees it (through the web channel).
class COSDExternal final : public QObject {
  Q_OBJECT
 public:
  explicit COSDExternal(ITVViewSite* site) : site_(site) {}
  Q_INVOKABLE void SetChannel(const QJsonValue& inputKind, const QJsonValue& channel);
  Q_INVOKABLE void PlayVideo(const QJsonValue& contentId, const QJsonValue& fromHead);
  Q_INVOKABLE void SwitchOSDOption(const QJsonValue& row, const QJsonValue& item);
  // Calls refused for their arguments (kept for the trace and the tests).
  int Refused() const { return refused_; }

 private:
  ITVViewSite* site_;
  int refused_ = 0;
};

// The page's mode reports (the numbers of osd::kMode*).
class COSDStatus final : public QObject {
  Q_OBJECT
 public:
  Q_INVOKABLE void ReportMode(const QJsonValue& mode);
  // The preview picture of this content could not be loaded.
  Q_INVOKABLE void PreviewMissing(const QJsonValue& contentId);
 signals:
  void modeReported(int mode);
  void previewMissing(long contentId);
};

// One video of the on-screen video list, as addVideo takes it.
struct OsdVideo {
  long contentId = 0;
  std::string title, genre, created, stationName, thumbnail, format;
  long channel = 0, statusFlag = 0, durationSeconds = 0, playCount = 0;
};

class COSDHost final : public QWidget, public IEventListener {
  Q_OBJECT
 public:
  // pageUrl empty: the bundled page; a URL of "null.htm" leaves the display inactive.
  explicit COSDHost(ITVViewSite* site, QWidget* parent = nullptr, const QUrl& pageUrl = {});
  ~COSDHost() override;

  static QUrl DefaultPageUrl(int veru);
  // The browser engine's switches for this process (pel::ui::PrepareWebEngine) and, before
  // QApplication, the thumbnails' URL scheme; before the first page. Called by the
  // constructor; a program may call it before QApplication.
  static void PrepareWebEngine();
  // Once the application exists and before the first page: where the display can make no
  // OpenGL context for its windows, or its OpenGL is a software rasteriser (no usable GPU,
  // a virtual display), the engine's views draw through Qt Quick's software renderer and
  // the engine composites without the GPU.
  static void PrepareRendering();
  // Where thumbnails may be loaded from (the thumbnail folder).
  void SetPictureFolders(std::vector<std::string> folders) { pictureFolders_ = std::move(folders); }

  bool IsAttached() const { return attached_; }
  int PageMode() const { return pageMode_; }
  QWebEnginePage* Page() const;
  QWebEngineView* View() const { return view_; }
  const COSDExternal& External() const { return *external_; }

  // One page function; 1 when no page is attached (nothing runs), else 0.
  int Call(osd::PageCall call, const QJsonArray& args = {});

  // ---- operations of the main window and the TV view
  void ShowTitle();
  void ShowOperation(int operation, int level);
  void ShowVolume();
  void OnTimeChanged(const std::string& positionText, int percent);
  void OnTimeReset();
  void ShowRecIndicator(bool hide);
  void ShowProgramMenu();
  void ShowOptionMenu();
  void SendArrowKey(int key);
  void ShowStatus();
  void ShowPage(bool hide);
  void ShowPinP(bool on);
  bool PinPShown() const { return pinpShown_; }
  QWidget* PinPWindow() const { return pinp_; }

  // ---- the on-screen video list (the list's loader calls these)
  void AddGenre(const std::string& genre);
  void AddVideo(const OsdVideo& video);
  void ResetVideo() { Call(osd::PageCall::ResetVideo); }
  void SortVideo(int order) { Call(osd::PageCall::SortVideo, {order}); }
  void ShowVideo(int how) { Call(osd::PageCall::ShowVideo, {how}); }
  void ReloadPreviewImg(long contentId) { Call(osd::PageCall::ReloadPreviewImg, {static_cast<double>(contentId)}); }

  // IEventListener
  bool OnEvent(DWORD code, IEventSource* source) override;

  // The gates, read anew at each call.
  static bool OsdGate();
  static bool OverlayGate();

 signals:
  // The page finished loading and its functions may be called.
  void pageAttached();
  void pageModeChanged(int mode);
  // The page's preview picture of a video failed to load (its thumbnail is missing).
  void previewImageMissing(long contentId);
  // A page load was refused (address outside the bundled pages).
  void navigationRefused(const QUrl& url);

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void childEvent(QChildEvent*) override;

 private:
  // The page with its settings, web channel, bridge script and signals.
  COSDPage* MakePage();
  void OnLoadFinished(bool ok);
  // The page's render process ended: the view is hidden and the page loaded anew.
  void OnRenderProcessEnded(int status, int exitCode);
  void OnModeReported(int mode);
  void ShowTvTitleNow(int stationIndex);
  void LayoutPinP();
  int CurrentStationIndex();
  int PlayState();
  bool Recording(double* elapsedDays = nullptr);
  // Registers the host as a view of the main window's play-time model once there is one.
  void FollowPlayTime();

  // The host as a view of the play time: the play position and the recording line.
  class CTimeView final : public IPlayTimeView {
   public:
    explicit CTimeView(COSDHost* host) : host_(host) {}
    void OnTimeChanged() override;
    void OnTimeReset() override { host_->OnTimeReset(); }
    PlayTimeModel* model = nullptr;

   private:
    COSDHost* host_;
  };

  ITVViewSite* site_;
  CTimeView timeView_{this};
  QWebEngineProfile* profile_ = nullptr;
  COSDRequestFilter* filter_ = nullptr;
  COSDPage* page_ = nullptr;
  QWebEngineView* view_ = nullptr;
  QWebChannel* channel_ = nullptr;
  COSDExternal* external_ = nullptr;
  COSDStatus* status_ = nullptr;
  QPointer<QWidget> pinp_;
  bool attached_ = false;
  bool listening_ = false;
  bool pinpShown_ = false;
  int pinpCorner_ = 0;
  int pageMode_ = 0;
  int profile_number_ = 1;
  QUrl pageUrl_;
  // Loads after the page's render process ended; a page whose process keeps ending is
  // loaded this many times and then left hidden.
  int pageRestarts_ = 0;
  static constexpr int kMaxPageRestarts = 3;
  std::vector<std::string> pictureFolders_;
  friend class COSDRequestFilter;
  friend class COSDPictureScheme;
  friend class COSDPage;
};
