/*
 * Lays a transparent web page over the live picture and turns the program's state into script
 * calls of that page. Controller events arrive in OnEvent, which reads the current state from the
 * controller, recorder and registry and sends it through Call once a loaded page is attached. In
 * the other direction the page's calls come over a web channel to two objects that check each
 * argument before passing it on. A request filter, a picture scheme and a navigation check limit
 * what the page may load. The picture scheme must be registered before the application object
 * exists, the renderer chosen after it but before the first page.
 */
#include "viewer/tvview/osd_host.h"

#include "common/epg_store.h"
#include "foundation/channel_table.h"
#include "interface/play_graph.h"
#include "interface/recorder_control.h"
#include "interface/settings.h"
#include "platform/ui/html_dialog.h"
#include "platform/win/trace.h"
#include "platform/win/win_time.h"
#include "viewer/tvview/tv_view_site.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QFile>
#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPainter>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

PEL_TRACE_CHANNEL(osd);

namespace {

constexpr int kCommandToggleRecOSD = 32803;

// A string value of a registry key ("" when it cannot be read).
std::string ReadRegString(HKEY root, const char* path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  char buf[256] = {};
  // One byte less than the buffer, so the zeroed last byte still ends the text. A value longer
  // than 255 bytes makes the query fail and gives "". The size that comes back can include the
  // stored terminator, which strnlen drops.
  DWORD type = 0, size = sizeof buf - 1;
  std::string out;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buf), &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ))
    out.assign(buf, strnlen(buf, size));
  RegCloseKey(key);
  return out;
}

DWORD UserSetting(const char* name, DWORD fallback) {
  // The fallback stands when the value cannot be read.
  DWORD v = fallback;
  ReadRegDWORD(HKEY_CURRENT_USER, kSettingKey, name, v);
  return v;
}

QString Text(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The script the page gets before its own: Qt's web channel client and a window.external
// that offers the three calls of the pages and nothing else.
QString BridgeScript() {
  QFile f(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  QString source;
  if (f.open(QIODevice::ReadOnly)) source = QString::fromUtf8(f.readAll());
  // Modes reported before the channel is open wait in pending and go out in order once it is; a
  // missing preview reported that early is dropped. Without the channel transport the script
  // returns before it replaces window.external. The object is frozen and the property fixed, so
  // page script cannot swap the three calls for others.
  source += QStringLiteral(R"JS(
(function () {
  var pending = [];
  var status = null;
  window.pelorinReportMode = function (m) { if (status) status.ReportMode(m); else pending.push(m); };
  window.pelorinPreviewMissing = function (id) { if (status) status.PreviewMissing(id); };
  if (typeof qt === 'undefined' || !qt.webChannelTransport) return;
  new QWebChannel(qt.webChannelTransport, function (ch) {
    var e = ch.objects.external;
    status = ch.objects.status;
    var ext = Object.freeze({
      SetChannel: function (input, channel) { e.SetChannel(input, channel); },
      PlayVideo: function (id, fromHead) { e.PlayVideo(id, fromHead); },
      SwitchOSDOption: function (row, item) { e.SwitchOSDOption(row, item); }
    });
    Object.defineProperty(window, 'external', { value: ext, writable: false, configurable: false });
    while (pending.length) status.ReportMode(pending.shift());
  });
})();
)JS");
  return source;
}

}  // namespace

// Loads of the page: its own files, the allowed pictures, nothing else.
class COSDRequestFilter final : public QWebEngineUrlRequestInterceptor {
 public:
  explicit COSDRequestFilter(COSDHost* host) : QWebEngineUrlRequestInterceptor(host), host_(host) {}
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    // The folder list is read from the host at each request, so a change to it counts from the
    // next load on.
    if (osd::IsAllowedPageUrl(info.requestUrl(), host_->pictureFolders_)) return;
    PEL_TRACE(osd, "page load refused: %s", info.requestUrl().toString().toUtf8().constData());
    info.block(true);
  }

 private:
  COSDHost* host_;
};

// The thumbnails reach the page through a scheme of their own ("pelorin-picture:<path>"):
// a page of the program's resources may not read files, and this scheme hands it the
// pictures of the allowed folders only.
class COSDPictureScheme final : public QWebEngineUrlSchemeHandler {
 public:
  explicit COSDPictureScheme(COSDHost* host) : QWebEngineUrlSchemeHandler(host), host_(host) {}
  void requestStarted(QWebEngineUrlRequestJob* job) override {
    const QUrl url = job->requestUrl();
    if (!osd::IsAllowedPageUrl(url, host_->pictureFolders_)) {
      PEL_TRACE(osd, "picture refused: %s", url.toString().toUtf8().constData());
      job->fail(QWebEngineUrlRequestJob::RequestDenied);
      return;
    }
    // The file is a child of the job: it stays open while the engine reads the reply and is
    // deleted with the job, also on the failure path below.
    auto* file = new QFile(url.path(), job);
    if (!file->open(QIODevice::ReadOnly)) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    const QString suffix = url.path().section(QLatin1Char('.'), -1).toLower();
    // Only the suffix decides, in lower case: "A.PNG" is sent as image/png, and a name that ends
    // in neither png nor jpg goes out as image/bmp.
    const QByteArray type = suffix == QLatin1String("png")   ? "image/png"
                            : suffix == QLatin1String("jpg") ? "image/jpeg"
                                                             : "image/bmp";
    job->reply(type, file);
  }

 private:
  COSDHost* host_;
};

class COSDPage final : public QWebEnginePage {
 public:
  COSDPage(QWebEngineProfile* profile, COSDHost* host) : QWebEnginePage(profile, host), host_(host) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
    // The empty folder list and the scheme test keep navigation to the page's own resources: a
    // thumbnail may be loaded into the page but not opened as a page. Sub frames are held to the
    // same rule.
    const bool ok = url.scheme() == QLatin1String("qrc") && osd::IsAllowedPageUrl(url, {});
    if (!ok) {
      PEL_TRACE(osd, "navigation refused (%s frame): %s", isMainFrame ? "main" : "sub",
                url.toString().toUtf8().constData());
      // Queued, so that listeners run after the engine's callback has returned and may change the
      // page. The guarded pointer covers a host that is deleted in between.
      QMetaObject::invokeMethod(host_, [h = QPointer<COSDHost>(host_), url] {
        if (h) emit h->navigationRefused(url);
      }, Qt::QueuedConnection);
    }
    return ok;
  }
  // No pop-up windows.
  QWebEnginePage* createWindow(WebWindowType) override {
    // The engine does not pass the wanted address here, so about:blank is reported in its place.
    QMetaObject::invokeMethod(host_, [h = QPointer<COSDHost>(host_)] {
      if (h) emit h->navigationRefused(QUrl(QStringLiteral("about:blank")));
    }, Qt::QueuedConnection);
    return nullptr;
  }
  // The page's own errors stay in the page.
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                const QString&) override {
    if (level == ErrorMessageLevel) PEL_TRACE(osd, "page error line %d: %s", line, message.toUtf8().constData());
  }

 private:
  COSDHost* host_;
};

// ---- window.external --------------------------------------------------------------------

void COSDExternal::SetChannel(const QJsonValue& inputKind, const QJsonValue& channel) {
  long input = 0, ch = 0;
  // The page may pass any script value, so kind and number are both checked before the casts to
  // DWORD. One bad argument drops the whole call and adds one to refused_.
  if (!osd::CheckedInt(inputKind, 0, 6, &input) || !osd::CheckedInt(channel, 0, 0x7FFFFFFF, &ch)) {
    ++refused_;
    PEL_TRACE(osd, "SetChannel refused: arguments are not an input kind and a channel number");
    return;
  }
  if (site_) site_->SetChannel(static_cast<DWORD>(input), static_cast<DWORD>(ch));
}

void COSDExternal::PlayVideo(const QJsonValue& contentId, const QJsonValue& fromHead) {
  long id = 0, head = 0;
  // The flag may be a boolean or the number 0 or 1. For a boolean the comma expression stores the
  // value and yields true: true gives head 1 and headOk true. The number 2 fails the check and the
  // call is refused.
  const bool headOk = fromHead.isBool() ? (head = fromHead.toBool() ? 1 : 0, true) : osd::CheckedInt(fromHead, 0, 1, &head);
  if (!osd::CheckedInt(contentId, 1, 0x7FFFFFFF, &id) || !headOk) {
    ++refused_;
    PEL_TRACE(osd, "PlayVideo refused: arguments are not a content id and a flag");
    return;
  }
  if (site_) site_->PlayVideo(static_cast<DWORD>(id), head != 0);
}

void COSDExternal::SwitchOSDOption(const QJsonValue& row, const QJsonValue& item) {
  long r = 0, i = 0;
  // Rows 0..6 of the option menu and row 9 of the video-list options; rows 7 and 8 stay
  // in the page.
  if (!osd::CheckedInt(row, 0, 9, &r) || r == 7 || r == 8 || !osd::CheckedInt(item, 0, 7, &i)) {
    ++refused_;
    PEL_TRACE(osd, "SwitchOSDOption refused: no such row and item");
    return;
  }
  if (site_) site_->SwitchOSDOption(r, i);
}

void COSDStatus::ReportMode(const QJsonValue& mode) {
  long m = 0;
  // A value that is no mode number is ignored without a trace and is not counted as refused.
  if (osd::CheckedInt(mode, 0, 99, &m)) emit modeReported(static_cast<int>(m));
}

void COSDStatus::PreviewMissing(const QJsonValue& contentId) {
  long id = 0;
  if (osd::CheckedInt(contentId, 1, 0x7FFFFFFF, &id)) emit previewMissing(id);
}

// ---- the host ---------------------------------------------------------------------------

QUrl COSDHost::DefaultPageUrl(int veru) {
  // With veru 1 the result is qrc:/osd/osd.html?plus=1.
  QUrl url(QStringLiteral("qrc:/osd/osd.html"));
  url.setQuery(QStringLiteral("plus=%1").arg(veru));
  return url;
}

void COSDHost::PrepareWebEngine() {
  static bool done = false;
  if (done) return;
  // Only the first call has an effect. If it comes after the application object was made, the
  // scheme stays unregistered for the whole run, so the program has to call this at its start; the
  // call in the constructor does not replace that.
  done = true;
  pel::ui::PrepareWebEngine();
  // The thumbnails' scheme; it can only be made known before the application object.
  if (!QCoreApplication::instance()) {
    QWebEngineUrlScheme scheme(osd::kPictureScheme);
    // Path syntax means scheme and path with no host part, so url.path() in the scheme handler is
    // the file's path.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
  }
}

void COSDHost::PrepareRendering() {
  static bool done = false;
  // A call before the application object returns without setting done, so a later call can still
  // do the probe.
  if (done || !QCoreApplication::instance()) return;
  done = true;
  if (QQuickWindow::graphicsApi() != QSGRendererInterface::OpenGL) return;  // chosen already
  QOpenGLContext probe;
  if (!probe.create()) {
    PEL_TRACE(osd, "no OpenGL context on this display: the on-screen display draws in software");
  } else {
    std::string renderer;
    QOffscreenSurface surface;
    surface.setFormat(probe.format());
    surface.create();
    // If the context cannot be made current, the renderer name stays empty and the test below
    // judges the empty name.
    if (probe.makeCurrent(&surface)) {
      if (const GLubyte* text = probe.functions()->glGetString(GL_RENDERER))
        renderer = reinterpret_cast<const char*>(text);
      probe.doneCurrent();
    }
    if (osd::IsHardwareRenderer(renderer)) return;
    // A software rasteriser gains nothing from OpenGL, and a window that holds the page
    // would be composited through it as a whole: a context that fails then (a loaded
    // machine, a lost display connection) leaves the whole window black, live picture and
    // bars. The page and its window draw in software instead.
    PEL_TRACE(osd, "OpenGL here is drawn in software (%s): the on-screen display draws in software",
              renderer.empty() ? "no renderer" : renderer.c_str());
  }
  // With the OpenGL one they would get no renderer and end the program.
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  // The web engine has to follow the window: without this switch it could still try to draw
  // through the GPU while the window is composited in software.
  pel::ui::AddWebEngineSwitch("--disable-gpu");
}

COSDPage* COSDHost::MakePage() {
  auto* page = new COSDPage(profile_, this);
  // Without a transparent background the page would cover the live picture.
  page->setBackgroundColor(Qt::transparent);
  auto* s = page->settings();
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  s->setAttribute(QWebEngineSettings::ShowScrollBars, false);
  s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
  // The channel belongs to the host and not to the page, so a replacement page finds the same
  // registered objects.
  page->setWebChannel(channel_);
  QWebEngineScript bridge;
  bridge.setName(QStringLiteral("pelorin-bridge"));
  bridge.setInjectionPoint(QWebEngineScript::DocumentReady);
  // The main world is where the page's own scripts run; in another world they would not see the
  // window.external set by the bridge.
  bridge.setWorldId(QWebEngineScript::MainWorld);
  bridge.setRunsOnSubFrames(false);
  bridge.setSourceCode(BridgeScript());
  page->scripts().insert(bridge);
  connect(page, &QWebEnginePage::loadFinished, this, [this, page](bool ok) {
    // MakePage also builds replacements. A signal that a replaced page still sends no longer
    // matches page_ and is ignored, so it cannot change the state of the new one.
    if (page == page_) OnLoadFinished(ok);
  });
  connect(page, &QWebEnginePage::renderProcessTerminated, this,
          [this, page](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
            if (page == page_) OnRenderProcessEnded(static_cast<int>(status), exitCode);
          });
  return page;
}

COSDHost::COSDHost(ITVViewSite* site, QWidget* parent, const QUrl& pageUrl) : QWidget(parent), site_(site) {
  // Both come before the profile, page and view are made, because Qt takes the choice of renderer
  // only before its first Quick window.
  PrepareWebEngine();
  PrepareRendering();
  // paintEvent fills the whole rectangle itself, so Qt need not erase the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(false);

  profile_ = new QWebEngineProfile(this);  // off the record: nothing is stored
  filter_ = new COSDRequestFilter(this);
  profile_->setUrlRequestInterceptor(filter_);
  // schemeByName returns a scheme with an empty name when none was registered. The page then works
  // without thumbnails.
  if (!QWebEngineUrlScheme::schemeByName(osd::kPictureScheme).name().isEmpty())
    profile_->installUrlSchemeHandler(osd::kPictureScheme, new COSDPictureScheme(this));
  else
    PEL_TRACE(osd, "the picture scheme was not made known before the application: no thumbnails in the page");
  external_ = new COSDExternal(site_);
  external_->setParent(this);
  status_ = new COSDStatus();
  status_->setParent(this);
  channel_ = new QWebChannel(this);
  // The names "external" and "status" are the ones the bridge script looks up in ch.objects and
  // must stay the same in both places.
  channel_->registerObject(QStringLiteral("external"), external_);
  channel_->registerObject(QStringLiteral("status"), status_);
  connect(status_, &COSDStatus::modeReported, this, &COSDHost::OnModeReported);
  connect(status_, &COSDStatus::previewMissing, this, &COSDHost::previewImageMissing);
  page_ = MakePage();

  view_ = new QWebEngineView(this);
  view_->setPage(page_);
  // Mouse events pass through the page to the host, whose handlers start the window drag and open
  // the context menu. The view takes no focus either, so keys stay with the host and reach the
  // page through SendArrowKey.
  view_->setAttribute(Qt::WA_TransparentForMouseEvents);
  view_->setFocusPolicy(Qt::NoFocus);
  view_->setContextMenuPolicy(Qt::NoContextMenu);
  view_->setGeometry(rect());

  DWORD veru = 0;
  ReadRegDWORD(HKEY_LOCAL_MACHINE, pel::reg::kVeru.key, pel::reg::kVeru.name, veru);
  // Without a non-zero value pinp_ stays null, and ShowPinP and LayoutPinP return at once.
  if (veru) {
    pinp_ = new QWidget(this);
    pinp_->setObjectName(QStringLiteral("PinP"));
    pinp_->setAutoFillBackground(true);
    pinp_->hide();
  }

  if (IAppController* c = site_ ? site_->Controller() : nullptr) {
    // The HWND carries the address of this QWidget and not a native window handle. The destructor
    // takes it back with a null window.
    c->SetVideoWindow(reinterpret_cast<HWND>(this));
    if (IRecorderControl* rec = c->GetRecorder()) rec->StartPreview(c->GetViewMode() != kViewModeSeveral, nullptr);
    // A controller need not be an event source. listening_ records that the listener was added, so
    // the destructor removes it only then.
    if (auto* src = dynamic_cast<IEventSource*>(c)) {
      src->AddListener(this);
      listening_ = true;
    }
    if (CChannelTable* table = c->GetChannelTable()) {
      int index = -1;
      // The station the table names as current is selected again. A failure of either step is only
      // traced, and the host goes on without a station.
      DWORD rc = table->GetCurrentIndex(&index);
      if (rc != 0) PEL_TRACE(osd, "no current station: %#x", rc);
      else if ((rc = table->SelectIndex(index)) != 0) PEL_TRACE(osd, "station %d not selected: %#x", index, rc);
    }
  }
  FollowPlayTime();
  // Kept because a replacement page loads the same address after a render process has ended.
  pageUrl_ = pageUrl.isEmpty() ? DefaultPageUrl(static_cast<int>(veru)) : pageUrl;
  page_->load(pageUrl_);
}

COSDHost::~COSDHost() {
  // From here on Call does nothing, so whatever the teardown sets off cannot reach the page.
  attached_ = false;
  // The model goes with the main window's bars; only the one still there is told.
  if (timeView_.model && GetMainPlayTimeModel() == timeView_.model) timeView_.model->RemoveView(&timeView_);
  if (IAppController* c = site_ ? site_->Controller() : nullptr) {
    // The controller may outlive the host: it must hold neither the listener nor the window
    // address once the host is gone.
    if (listening_)
      if (auto* src = dynamic_cast<IEventSource*>(c)) src->RemoveListener(this);
    c->SetVideoWindow(nullptr);
  }
  // The page goes before its profile.
  delete view_;
  view_ = nullptr;
  delete page_;
  page_ = nullptr;
  delete profile_;
  profile_ = nullptr;
}

QWebEnginePage* COSDHost::Page() const { return page_; }

bool COSDHost::OsdGate() {
  // The user's value wins. When it cannot be read the program's default counts, and a negative
  // default means none was set, which turns the display on: -1 gives 1, 0 gives 0.
  const int def = GetSettings().defaultUseOSD;
  return UserSetting(pel::reg::kUseOsd.name, def < 0 ? 1 : static_cast<DWORD>(def)) != 0;
}

bool COSDHost::OverlayGate() {
  // Unread, the overlay counts as on: the renderer uses it when the value is missing.
  DWORD v = 1;
  ReadRegDWORD(HKEY_CURRENT_USER, kRendererKey, pel::reg::kUseHardwareOverlay.name, v);
  return v != 0;
}

int COSDHost::Call(osd::PageCall call, const QJsonArray& args) {
  // A call made while no page is attached is dropped, not kept for later, and gives 1. 0 means
  // only that the script was handed over: runJavaScript returns before the page has run it.
  if (!attached_ || !page_) return 1;
  page_->runJavaScript(osd::PageCallScript(call, args));
  return 0;
}

void COSDHost::OnLoadFinished(bool ok) {
  const QUrl url = page_->url();
  // After the page's render process ended only a page that loaded comes back.
  const bool gate = OverlayGate();
  // A failed load with no restart behind it still shows the view when the overlay is on; the same
  // failure after a restart leaves it hidden. With the overlay off it is hidden in both cases.
  view_->setVisible(gate && (ok || pageRestarts_ == 0));
  // isHidden() tells what was set on the view itself; isVisible() would also be false while the
  // main window is not yet shown.
  PEL_TRACE(osd, "page %s %s; %s", url.toString().toUtf8().constData(), ok ? "loaded" : "not loaded",
            !view_->isHidden() ? "the display is shown"
            : gate             ? "the display stays hidden"
                               : "the hardware overlay is off: the display stays hidden");
  // A refused or failed load leaves the page that is shown (and its state) as it was.
  if (!ok) return;
  // Several viewers side by side: the page gets no calls and the display stays inactive.
  IAppController* c = site_ ? site_->Controller() : nullptr;
  const bool severalViewers = c && c->GetViewMode() == kViewModeSeveral;
  // A page from outside the resources, or one whose path ends in null.htm, detaches as well, and
  // later calls are dropped until another page loads.
  if (severalViewers || url.scheme() != QLatin1String("qrc") || url.path().endsWith(QLatin1String("null.htm"))) {
    attached_ = false;
    return;
  }
  // True for the first page and again after a render process ended, since that clears attached_. A
  // reload of an attached page does not repeat the start-up steps below.
  const bool first = !attached_;
  attached_ = true;
  // Sent after attached_ is set, so a listener may call the page straight from its slot.
  emit pageAttached();
  Call(osd::PageCall::EnableAnimation, {UserSetting(pel::reg::kAnimateOsd.name, 1) != 0 ? 1 : 0});
  if (first && site_) {
    // Toggled twice: the setting stays and the page shows the indicator's state.
    site_->PostCommand(kCommandToggleRecOSD);
    site_->PostCommand(kCommandToggleRecOSD);
  }
  // What the recorder said while the page was loading reached nobody (a recording started
  // from the keyboard before a slow first load): the page gets the recording state now.
  if (first) ShowRecIndicator(false);
}

void COSDHost::OnRenderProcessEnded(int status, int exitCode) {
  // Whatever the view still holds (the last picture of the page, or nothing the compositor
  // can draw) must not cover the live picture: the view goes until a page is there again.
  const bool wasAttached = attached_;
  // Cleared before the mode report below, because listeners of that signal may call the page and
  // its process is gone.
  attached_ = false;
  if (view_) view_->hide();
  // A menu that was open took the display's picture profile; no menu is open now.
  if (pageMode_ != 0) OnModeReported(0);
  PEL_TRACE(osd, "the page's render process ended (status %d, code %d)%s", status, exitCode,
            wasAttached ? "" : " before the page was attached");
  // A load that succeeds does not set the count back, so a page that keeps ending its process
  // cannot restart without limit.
  if (pageRestarts_ >= kMaxPageRestarts) {
    PEL_TRACE(osd, "the page's render process ended %d times: the display stays hidden", pageRestarts_ + 1);
    return;
  }
  ++pageRestarts_;
  // A new page, once the engine has finished with the ended process: the old page would
  // not hand its bridge script to a later process.
  QTimer::singleShot(0, this, [this] {
    if (!page_ || !view_) return;
    COSDPage* old = page_;
    // page_ changes first, so signals of the old page fail the comparison in MakePage's handlers,
    // and the view has its new page before the old one is deleted. The view stays hidden until
    // OnLoadFinished shows it.
    page_ = MakePage();
    view_->setPage(page_);
    delete old;  // before the profile it was made for
    page_->load(pageUrl_);
  });
}

void COSDHost::OnModeReported(int mode) {
  pageMode_ = mode;
  // Read again at each report because the setting can change while the program runs. 0 means that
  // the text names no profile, and the last known number is kept.
  const int stored = osd::ProfileFromDisplaySetting(
      ReadRegString(HKEY_CURRENT_USER, kRendererKey, pel::reg::kDisplaySetting.name));
  if (stored != 0) profile_number_ = stored;
  const int select = osd::ProfileForMode(mode, profile_number_);
  // A negative result means that this mode leaves the display setting as it is.
  if (select >= 0)
    if (IAppController* c = site_ ? site_->Controller() : nullptr) c->SelectDisplaySetting(select);
  emit pageModeChanged(mode);
}

// 0 stands for no controller or no play graph, so a non-zero answer also proves that both are
// there.
int COSDHost::PlayState() {
  IAppController* c = site_ ? site_->Controller() : nullptr;
  IPlayGraph* p = c ? c->GetPlayGraph() : nullptr;
  return p ? static_cast<int>(p->State()) : 0;
}

bool COSDHost::Recording(double* elapsedDays) {
  IAppController* c = site_ ? site_->Controller() : nullptr;
  IRecorderControl* r = c ? c->GetRecorder() : nullptr;
  bool recording = false;
  COleDateTimeSpan span;
  if (r) r->IsRecording(&recording, &span);
  // The span converts to a number of days, so half an hour is about 0.0208. The caller's variable
  // is set to 0 when nothing is recorded, never left as it was.
  if (elapsedDays) *elapsedDays = recording ? static_cast<double>(span) : 0.0;
  return recording;
}

int COSDHost::CurrentStationIndex() {
  IAppController* c = site_ ? site_->Controller() : nullptr;
  CChannelTable* t = c ? c->GetChannelTable() : nullptr;
  int index = -1;
  if (!t || t->GetCurrentIndex(&index) != 0) return -1;
  return index;
}

void COSDHost::ShowTvTitleNow(int stationIndex) {
  IAppController* c = site_ ? site_->Controller() : nullptr;
  CChannelTable* t = c ? c->GetChannelTable() : nullptr;
  const auto* stations = t ? t->GetStations() : nullptr;
  // This also catches the -1 that CurrentStationIndex gives when there is no current station.
  if (!stations || stationIndex < 0 || stationIndex >= static_cast<int>(stations->size())) return;
  const CStationRecord& st = (*stations)[static_cast<size_t>(stationIndex)];
  std::string programme, unused;
  DATE s = 0, e = 0;
  ruvur::GetEPGStore()->FindProgramAt(static_cast<USHORT>(st.ruvur_channel_code), COleDateTime::GetCurrentTime(),
                                      programme, s, e);
  if (programme.empty()) programme = st.station_name;
  // The label gets a space on each side and is then cut to 7 bytes: "12" becomes " 12 ", while a
  // label of 8 characters keeps its first 6 after the leading space and loses the trailing one.
  // Another space follows before the programme.
  std::string label = " " + osd::StationLabel(st.inputKind, st.preset_number, st.channel_number) + " ";
  if (label.size() > 7) label.resize(7);
  Call(osd::PageCall::ShowTvTitle, {Text(label + " " + programme), stationIndex});
}

void COSDHost::ShowTitle() {
  if (PlayState() != 0) {
    // No null checks are needed: PlayState is non-zero only when site, controller and play graph
    // exist.
    IPlayGraph* p = site_->Controller()->GetPlayGraph();
    // Sent before the gates, so the page knows the playing entry even when no title may be shown.
    Call(osd::PageCall::OnPlaying, {static_cast<double>(p->GetCurrentEntry())});
    if (!OsdGate() || !OverlayGate()) return;
    Call(osd::PageCall::ShowTvTitle, {Text(p->GetTitle()), -1});
    return;
  }
  if (!OsdGate() || !OverlayGate()) return;
  ShowTvTitleNow(CurrentStationIndex());
}

void COSDHost::ShowOperation(int operation, int level) {
  if (!OsdGate() || !OverlayGate()) return;
  Call(osd::PageCall::ShowTvOperate, {operation, level});
}

void COSDHost::ShowVolume() {
  if (!OsdGate() || !OverlayGate()) return;
  IAppController* c = site_ ? site_->Controller() : nullptr;
  if (!c) return;
  Call(osd::PageCall::SetVolume, {c->GetMuteState() == MS_MuteOn, osd::VolumeSteps(c->GetVolume())});
}

void COSDHost::OnTimeChanged(const std::string& positionText, int percent) {
  Call(osd::PageCall::SetPlayPosition, {Text(positionText), percent});
}

void COSDHost::FollowPlayTime() {
  PlayTimeModel* model = GetMainPlayTimeModel();
  // The model may not exist yet when the host is built, so OnEvent calls this again at each event.
  // The comparison keeps the view from being added twice to the same model.
  if (!model || model == timeView_.model) return;
  model->AddView(&timeView_);
  timeView_.model = model;
}

void COSDHost::CTimeView::OnTimeChanged() {
  if (model) host_->OnTimeChanged(model->FormatTime(), static_cast<int>(model->GetSliderPosition(100)));
}

void COSDHost::OnTimeReset() {
  double days = 0;
  const bool recording = Recording(&days);
  // Days become whole seconds: 0.0625 gives 5400 and the text 01:30:00. Rounding keeps a value
  // just under a full second from losing it. Hours start again after a day, so 1.5 days reads
  // 12:00:00.
  const long long total = std::llround(days * 86400.0);
  const int sec = static_cast<int>(total % 60), min = static_cast<int>(total / 60 % 60),
            hour = static_cast<int>(total / 3600 % 24);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", hour, min, sec);
  // -1 tells the page that nothing is being recorded, 0 that the recording has no planned length.
  const int length = recording && site_ ? site_->PlannedRecordingMinutes() : -1;
  Call(osd::PageCall::SetRecPosition, {QString::fromLatin1(text), recording ? length : -1});
}

void COSDHost::ShowRecIndicator(bool hide) {
  if (!OsdGate() || !OverlayGate()) return;
  // The time goes out before the indicator, so it does not appear with the values of an earlier
  // recording.
  OnTimeReset();
  int how = 0;
  if (!hide && Recording()) {
    const int def = GetSettings().defaultShowRecOSD;
    // 0 hides the indicator. During a recording the page gets -1 when the user's setting is on and
    // 1 when it is off. A negative default counts as off here, unlike in OsdGate.
    how = UserSetting(pel::reg::kShowRecOsd.name, def < 0 ? 0 : static_cast<DWORD>(def)) != 0 ? -1
                                                                                              : 1;
  }
  Call(osd::PageCall::ShowRec, {how});
}

void COSDHost::ShowProgramMenu() {
  // Only the overlay is asked, not OsdGate, so the menu opens even when the user has switched the
  // display off. ShowOptionMenu does the same, which lets the user switch it on again there.
  if (!OverlayGate() || Recording()) return;
  IAppController* c = site_ ? site_->Controller() : nullptr;
  CChannelTable* t = c ? c->GetChannelTable() : nullptr;
  const auto* stations = t ? t->GetStations() : nullptr;
  if (!stations) return;
  // Taken once, so all rows show the programmes of the same moment.
  const DATE now = COleDateTime::GetCurrentTime();
  int index = 0;
  for (const CStationRecord& st : *stations) {
    std::string title;
    DATE s = 0, e = 0;
    ruvur::GetEPGStore()->FindProgramAt(static_cast<USHORT>(st.ruvur_channel_code), now, title, s, e);
    if (title.empty()) title = st.station_name;
    // The row number follows the table's order, which is what CurrentStationIndex counts in, so
    // the index sent last marks the right row.
    Call(osd::PageCall::SetProgram, {index, st.inputKind, static_cast<double>(st.channel_number),
                                     Text(osd::StationLabel(st.inputKind, st.preset_number, st.channel_number)),
                                     Text(title)});
    ++index;
  }
  Call(osd::PageCall::ShowProgram, {CurrentStationIndex()});
}

void COSDHost::ShowOptionMenu() {
  if (!OverlayGate()) return;
  const int stored = osd::ProfileFromDisplaySetting(
      ReadRegString(HKEY_CURRENT_USER, kRendererKey, pel::reg::kDisplaySetting.name));
  if (stored != 0) profile_number_ = stored;
  DWORD aspect = 0x403;
  ReadRegDWORD(HKEY_CURRENT_USER, kRendererKey, pel::reg::kAspectRatio.name, aspect);
  const bool recording = Recording();
  const int playing = PlayState();
  // -1 marks a row that does not apply now. Quality can be chosen only while nothing is recorded,
  // the duration only during a recording, and picture-in-picture only while something plays
  // without a recording. A recording therefore gives quality -1, a duration item and pip -1.
  const int quality = recording ? -1 : (site_ ? site_->RecordingQuality() : 0);
  const int duration = recording ? osd::DurationItem(site_ ? site_->PlannedRecordingMinutes() : 0) : -1;
  const int pip = playing != 0 && !recording ? (pinpShown_ ? 0 : 1) : -1;
  // The page counts items from 0: profile 3 is sent as item 2. In the on/off rows item 0 is on and
  // 1 is off, so the flags are turned round.
  Call(osd::PageCall::ShowOption,
       {profile_number_ - 1, aspect == 0x1009 ? 1 : 0, OsdGate() ? 0 : 1, quality, duration, pip,
        UserSetting(pel::reg::kAnimateOsd.name, 1) != 0 ? 0 : 1});
}

void COSDHost::SendArrowKey(int key) { Call(osd::PageCall::OnArrowKey, {key}); }

void COSDHost::ShowStatus() {
  if (!OsdGate() || !OverlayGate()) return;
  ShowTitle();
  IAppController* c = site_ ? site_->Controller() : nullptr;
  IPlayGraph* p = c ? c->GetPlayGraph() : nullptr;
  // With no play graph there is no operation to show, and only the title sent above appears.
  switch (PlayState()) {
    case PS_Play: ShowOperation(5, 0); break;
    case PS_Pause: ShowOperation(1, 0); break;
    case PS_FastPlay: ShowOperation(6, 0); break;
    case PS_FF: ShowOperation(7, p ? p->GetFFLevel() : 0); break;
    case PS_REW: ShowOperation(4, p ? p->GetREWLevel() : 0); break;
    default: break;
  }
  if (Recording()) {
    const int def = GetSettings().defaultShowRecOSD;
    // Only the value for a switched-off setting is sent here; with the setting on,
    // ShowRecIndicator has its own value.
    if (UserSetting(pel::reg::kShowRecOsd.name, def < 0 ? 0 : static_cast<DWORD>(def)) == 0)
      Call(osd::PageCall::ShowRec, {1});
  }
}

void COSDHost::ShowPage(bool hide) {
  if (view_) view_->setVisible(!hide);
}

void COSDHost::ShowPinP(bool on) {
  // Asking for the present state does nothing, so the preview is neither started nor stopped
  // twice.
  if (!pinp_ || on == pinpShown_) return;
  IAppController* c = site_ ? site_->Controller() : nullptr;
  IRecorderControl* r = c ? c->GetRecorder() : nullptr;
  pinpShown_ = on;
  if (on) {
    DWORD def = static_cast<DWORD>(GetSettings().defaultPinPPos);
    pinpCorner_ = static_cast<int>(UserSetting(pel::reg::kPipPos.name, def));
    // Placed before it is shown, so the window does not appear at an old position and the recorder
    // knows the size before the preview starts.
    LayoutPinP();
    pinp_->show();
    pinp_->raise();
    if (r) r->StartPreview(false, reinterpret_cast<HWND>(pinp_.data()));
  } else {
    pinp_->hide();
    if (r) r->StopGraph();
  }
}

void COSDHost::LayoutPinP() {
  if (!pinp_) return;
  const osd::Rect pr = osd::PinPRect(width(), height(), pinpCorner_);
  pinp_->setGeometry(pr.left, pr.top, pr.width, pr.height);
  IAppController* c = site_ ? site_->Controller() : nullptr;
  if (IRecorderControl* r = c ? c->GetRecorder() : nullptr) r->SetVideoWindow(VideoSize{pr.width, pr.height});
}

void COSDHost::AddGenre(const std::string& genre) { Call(osd::PageCall::AddGenre, {Text(genre)}); }

void COSDHost::AddVideo(const OsdVideo& v) {
  // Numbers go as doubles, the number form of JSON, which holds 32-bit values exactly.
  Call(osd::PageCall::AddVideo,
       {static_cast<double>(v.contentId), Text(v.title), Text(v.genre), Text(v.created), static_cast<double>(v.channel),
        Text(v.stationName), Text(v.thumbnail), Text(v.format), static_cast<double>(v.statusFlag),
        static_cast<double>(v.durationSeconds), static_cast<double>(v.playCount)});
}

bool COSDHost::OnEvent(DWORD code, IEventSource*) {
  FollowPlayTime();
  IAppController* c = site_ ? site_->Controller() : nullptr;
  const int mode = c ? c->GetDisplayMode() : 0;
  // Done before the test for an attached page, because this window is a widget of the host and not
  // part of the page.
  if (code == VE_VideoAreaChanged) {
    if (pinp_) pinp_->hide();
    pinpShown_ = false;
  }
  // These events are not kept. OnLoadFinished sends the recording state itself when a page is
  // attached for the first time.
  if (!attached_) {
    if (code == VE_RecordingChanged) PEL_TRACE(osd, "the recording state changed before the page loaded");
    return true;
  }
  switch (code) {
    case VE_DisplayModeChanged:
      if (mode != DM_FullScreen) Call(osd::PageCall::HideFullscreenOSD);
      break;
    case VE_MuteChanged:
    case VE_VolumeChanged: ShowVolume(); break;
    case VE_ChannelChanged: ShowTitle(); break;
    case VE_PlayStateChanged: {
      IPlayGraph* p = c ? c->GetPlayGraph() : nullptr;
      switch (PlayState()) {
        case PS_Unknown: ShowOperation(2, 0); break;
        case PS_Play:
          ShowTitle();
          ShowOperation(5, 0);
          ShowVideo(-1);
          break;
        case PS_Pause: ShowOperation(1, 0); break;
        case PS_FastPlay: ShowOperation(6, 0); break;
        case PS_FF: ShowOperation(7, p ? p->GetFFLevel() : 0); break;
        case PS_REW: ShowOperation(4, p ? p->GetREWLevel() : 0); break;
        default: break;
      }
      break;
    }
    case VE_RecordingChanged: ShowRecIndicator(false); break;
    default: break;
  }
  return true;
}

// ---- window -----------------------------------------------------------------------------

void COSDHost::paintEvent(QPaintEvent*) {
  // The colour key where no picture has been drawn.
  QPainter(this).fillRect(rect(), QColor(0x0F, 0x0F, 0x0F));
}

void COSDHost::resizeEvent(QResizeEvent*) {
  if (view_) view_->setGeometry(rect());
  // The rectangle is worked out from the host's size, so it has to be set again, and the recorder
  // told, whenever that changes.
  if (pinpShown_) LayoutPinP();
}

void COSDHost::mousePressEvent(QMouseEvent* e) {
  IAppController* c = site_ ? site_->Controller() : nullptr;
  const int mode = c ? c->GetDisplayMode() : DM_TV;
  // Only the two windowed modes without other panes to protect start a drag; a missing controller
  // counts as TV mode.
  if (e->button() == Qt::LeftButton && (mode == DM_TV || mode == DM_MiniTV) && site_)
    site_->StartWindowDrag(e->globalPosition().toPoint());
}

void COSDHost::mouseReleaseEvent(QMouseEvent* e) {
  IAppController* c = site_ ? site_->Controller() : nullptr;
  const int mode = c ? c->GetDisplayMode() : DM_TV;
  // The menu opens on release, in each mode except the guide.
  if (e->button() == Qt::RightButton && mode != DM_Guide && site_) site_->OpenContextMenu(e->globalPosition().toPoint());
}

void COSDHost::childEvent(QChildEvent* e) {
  QWidget::childEvent(e);
  // The renderer's own picture window comes below the page; the page and the
  // picture-in-picture window stay on top.
  if (e->added() && view_) {
    // The event comes while the child is still being constructed, before it is shown or stacked,
    // so raising waits for the event loop. The picture-in-picture window is raised last and ends
    // above the page.
    QTimer::singleShot(0, this, [this] {
      if (view_) view_->raise();
      if (pinp_ && pinpShown_) pinp_->raise();
    });
  }
}
