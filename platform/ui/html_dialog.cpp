#include "platform/ui/html_dialog.h"

#include "platform/com/class_table.h"
#include "platform/com/connection_point.h"
#include "platform/ui/control_window.h"
#include "platform/win/guid.h"
#include "platform/win/hresult.h"
#include "platform/win/loop/message_queue.h"
#include "platform/win/trace.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QOpenGLContext>
#include <QPointer>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include <cmath>
#include <unistd.h>

// QtGui's setter of the application's global share context (QGuiApplication makes that
// context through it when Qt::AA_ShareOpenGLContexts was set before the application).
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

PEL_TRACE_CHANNEL(htmldlg);

namespace pel::ui {

namespace {

constexpr int kMaxArguments = 8;
constexpr int kMaxTextBytes = 4096;
constexpr int kMaxMemberName = 64;
constexpr std::size_t kMaxHandles = 4096;

std::function<void(CHtmlDialog&)>& Observer() {
  static std::function<void(CHtmlDialog&)> observer;
  return observer;
}

bool ValidMemberName(const QString& name) {
  if (name.isEmpty() || name.size() > kMaxMemberName) return false;
  for (qsizetype i = 0; i < name.size(); ++i) {
    const QChar c = name.at(i);
    const bool letter = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                        (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || c == QLatin1Char('_');
    const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

QString HrText(HRESULT hr) {
  return QStringLiteral("0x%1").arg(static_cast<quint32>(hr), 8, 16, QLatin1Char('0'));
}

// The script every frame gets before its own: Qt's web channel client in the top frame and
// the "pelorin" object; inner frames share the top frame's.
QString BridgeScript() {
  QFile f(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  QString source;
  if (f.open(QIODevice::ReadOnly)) source = QString::fromUtf8(f.readAll());
  source += QStringLiteral(R"JS(
(function () {
  if (window !== window.top) {
    try {
      if (window.top.pelorin) {
        Object.defineProperty(window, 'pelorin', { value: window.top.pelorin, writable: false, configurable: false });
        return;
      }
    } catch (e) {}
  }
  var ready = new Promise(function (resolve) {
    if (typeof qt === 'undefined' || !qt.webChannelTransport) { resolve(null); return; }
    new QWebChannel(qt.webChannelTransport, function (ch) { resolve(ch.objects.external); });
  });
  function PelObject(handle) { this.handle = handle; Object.freeze(this); }
  function wrap(v) {
    if (v && typeof v === 'object' && v.object === true && typeof v.handle === 'number') return new PelObject(v.handle);
    if (Array.isArray(v)) return v.map(wrap);
    return v;
  }
  function unwrap(a) { return (a instanceof PelObject) ? { object: true, handle: a.handle } : a; }
  function invoke(handle, member, kind, args) {
    return ready.then(function (ext) {
      if (!ext) throw new Error('no dialog host');
      return new Promise(function (resolve, reject) {
        ext.Invoke(handle, member, kind, Array.prototype.map.call(args, unwrap), function (r) {
          if (r && r.ok) { resolve(wrap(r.value)); return; }
          var e = new Error(member + ': ' + (r ? r.error : 'no answer'));
          e.hr = r ? r.hr : 0;
          reject(e);
        });
      });
    });
  }
  PelObject.prototype.call = function (m) { return invoke(this.handle, m, 'method', Array.prototype.slice.call(arguments, 1)); };
  PelObject.prototype.get = function (m) { return invoke(this.handle, m, 'get', Array.prototype.slice.call(arguments, 1)); };
  PelObject.prototype.put = function (m) { return invoke(this.handle, m, 'put', Array.prototype.slice.call(arguments, 1)); };
  Object.freeze(PelObject.prototype);
  var closing = [];
  var external = null;
  ready.then(function (ext) { external = ext; });
  var handlers = {};
  var frames = 0;
  // A frame's controls go with its page; the call is sent at once, from this frame's realm.
  Object.defineProperty(window, '__pelorinReleaseFrame', { value: function (token) {
    if (external) external.ReleaseFrame(token);
    for (var h in handlers) if (handlers[h].token === token) delete handlers[h];
  }, writable: false, configurable: false });
  Object.defineProperty(window, '__pelorinEvent', { value: function (handle, dispid) {
    var entry = handlers[handle];
    if (entry && typeof entry.on[dispid] === 'function') { try { entry.on[dispid](); } catch (e) {} }
  }, writable: false, configurable: false });
  var api = {
    ready: ready.then(function (ext) { return ext ? new PelObject(1) : null; }),
    onClose: function (f) { if (typeof f === 'function') closing.push(f); },
    close: function () { ready.then(function (ext) { if (ext) ext.RequestClose(); }); },
    control: function (element) {
      var win = element.ownerDocument.defaultView;
      if (!win.__pelorinToken) {
        Object.defineProperty(win, '__pelorinToken', { value: 'frame' + (++frames) });
        var top = window;
        win.addEventListener('pagehide', function () { top.__pelorinReleaseFrame(win.__pelorinToken); });
      }
      var token = win.__pelorinToken;
      var r = element.getBoundingClientRect(), x = r.left, y = r.top;
      for (var w = win; w !== window && w.frameElement; w = w.parent) {
        var f = w.frameElement, fr = f.getBoundingClientRect();
        x += fr.left + f.clientLeft;
        y += fr.top + f.clientTop;
      }
      return ready.then(function (ext) {
        if (!ext) throw new Error('no dialog host');
        return new Promise(function (resolve, reject) {
          ext.CreateControl(token, element.dataset.clsid || '', x, y, r.width, r.height, function (a) {
            if (a && a.ok) {
              var obj = wrap(a.value);
              handlers[obj.handle] = { token: token, on: {} };
              resolve(obj);
              return;
            }
            var e = new Error('control: ' + (a ? a.error : 'no answer'));
            e.hr = a ? a.hr : 0;
            reject(e);
          });
        });
      });
    },
    showControl: function (obj, visible) {
      if (external && obj instanceof PelObject) external.ShowControl(obj.handle, !!visible);
    },
    onEvent: function (obj, dispid, fn) {
      if (obj instanceof PelObject && handlers[obj.handle] && typeof fn === 'function') handlers[obj.handle].on[dispid] = fn;
    }
  };
  Object.defineProperty(window, '__pelorinClosing', { value: function () {
    var runs = closing.map(function (f) { try { return Promise.resolve(f()).catch(function () {}); } catch (e) { return null; } });
    Promise.all(runs).then(function () { return ready; }).then(function (ext) { if (ext) ext.CloseNow(); });
    return true;
  }, writable: false, configurable: false });
  Object.defineProperty(window, 'pelorin', { value: Object.freeze(api), writable: false, configurable: false });
})();
)JS");
  return source;
}

// A JSON value as an argument of the call; false when it is not one the bridge carries.
bool ToVariant(const QJsonValue& v, const std::map<int, IDispatch*>& objects, CComVariant& out) {
  switch (v.type()) {
    case QJsonValue::Null:
      VariantClear(&out);
      out.vt = VT_NULL;
      return true;
    case QJsonValue::Bool:
      out = CComVariant(v.toBool());
      return true;
    case QJsonValue::Double: {
      const double d = v.toDouble();
      if (!std::isfinite(d)) return false;
      if (d == std::floor(d) && d >= -2147483648.0 && d <= 2147483647.0)
        out = CComVariant(static_cast<LONG>(d));
      else if (d == std::floor(d) && d >= 0 && d <= 4294967295.0)
        out = CComVariant(static_cast<ULONG>(d));
      else
        out = CComVariant(d);
      return true;
    }
    case QJsonValue::String: {
      const QByteArray text = v.toString().toUtf8();
      if (text.size() > kMaxTextBytes) return false;
      out = CComVariant(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
      return true;
    }
    case QJsonValue::Object: {
      const QJsonObject o = v.toObject();
      if (o.size() != 2 || o.value(QStringLiteral("object")) != QJsonValue(true)) return false;
      const QJsonValue h = o.value(QStringLiteral("handle"));
      if (!h.isDouble()) return false;
      auto it = objects.find(h.toInt(-1));
      if (it == objects.end()) return false;
      out = CComVariant(it->second);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

void AddWebEngineSwitch(const char* flag) {
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  if (flags.contains(flag)) return;
  flags += QByteArray(" ") + flag;
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
}

void PrepareWebEngine() {
  static bool done = false;
  if (done) return;
  done = true;
  if (geteuid() == 0) AddWebEngineSwitch("--no-sandbox");
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (platform.startsWith("offscreen") || platform.startsWith("minimal")) {
    AddWebEngineSwitch("--disable-gpu");
    // Nothing of a windowless run draws through OpenGL. The offscreen platform would still
    // make its contexts on the X display it finds, and on a display without GLX that ends
    // the program; without them Qt Quick and the engine draw in software.
    if (!qEnvironmentVariableIsSet("QT_QPA_OFFSCREEN_NO_GLX")) qputenv("QT_QPA_OFFSCREEN_NO_GLX", "1");
  }
}

void ShareOpenGLContexts() {
  // The browser engine draws through the application's global share context. A program
  // that links the engine gets it set up before its application exists; a host that only
  // loads a module bringing the engine has none, and the engine's first page would crash
  // it. The context is made here as the application makes it, once, for the process.
  if (!QCoreApplication::instance() || QOpenGLContext::globalShareContext()) return;
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  auto* context = new QOpenGLContext;  // the process's, as the application's own would be
  context->setFormat(QSurfaceFormat::defaultFormat());
  if (!context->create())
    PEL_TRACE(htmldlg, "no OpenGL context for the browser engine to share: it draws without one");
  qt_gl_set_global_share_context(context);
}

QString HtmlTitle(const QByteArray& html) {
  static const QRegularExpression title(QStringLiteral("<title[^>]*>([^<]*)</title>"),
                                        QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch m = title.match(QString::fromUtf8(html));
  return m.hasMatch() ? m.captured(1).trimmed() : QString();
}

// ---- the bridge -----------------------------------------------------------------------

// A control's events, heard for the page: answers the control's events interface and passes
// each event's number on.
class CControlEventSink final : public IDispatch {
 public:
  CControlEventSink(const IID& events, std::function<void(DISPID)> deliver)
      : events_(events), deliver_(std::move(deliver)) {}
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == events_) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPCSTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    if (deliver_) deliver_(id);
    return S_OK;
  }
  void Detach() { deliver_ = nullptr; }

 private:
  IID events_;
  std::function<void(DISPID)> deliver_;
  ULONG refs_ = 1;
};

struct CHtmlBridge::Control {
  QString token;
  int handle = 0;
  QPointer<QWidget> container;
  CComPtr<IConnectionPoint> point;
  DWORD cookie = 0;
  CControlEventSink* sink = nullptr;
};

CHtmlBridge::CHtmlBridge(CHtmlDialog* dialog, IDispatch* arguments,
                         std::function<bool(std::string_view)> allowMember)
    : QObject(dialog), dialog_(dialog), allowMember_(std::move(allowMember)) {
  if (arguments) {
    arguments->AddRef();
    objects_.emplace(nextHandle_++, arguments);
  }
}

CHtmlBridge::~CHtmlBridge() {
  ReleaseAll();
}

void CHtmlBridge::ReleaseAll() {
  for (auto& c : controls_) DestroyControl(*c);
  controls_.clear();
  auto objects = std::move(objects_);
  objects_.clear();
  for (auto& [handle, object] : objects) object->Release();
}

QJsonObject CHtmlBridge::Refuse(const char* why) {
  ++refused_;
  PEL_TRACE(htmldlg, "page call refused: %s", why);
  return QJsonObject{{QStringLiteral("ok"), false},
                     {QStringLiteral("hr"), static_cast<double>(static_cast<quint32>(E_ACCESSDENIED))},
                     {QStringLiteral("error"), QString::fromLatin1(why)}};
}

QJsonObject CHtmlBridge::Invoke(const QJsonValue& handle, const QJsonValue& member,
                                const QJsonValue& kind, const QJsonValue& args) {
  if (!handle.isDouble()) return Refuse("no object handle");
  const int h = handle.toInt(-1);
  auto it = objects_.find(h);
  if (it == objects_.end()) return Refuse("unknown object handle");
  if (!member.isString() || !ValidMemberName(member.toString())) return Refuse("not a member name");
  const QByteArray name = member.toString().toLatin1();
  const std::string_view memberName(name.constData(), static_cast<std::size_t>(name.size()));
  WORD flags = 0;
  const QString k = kind.toString();
  if (k == QLatin1String("method")) flags = DISPATCH_METHOD;
  else if (k == QLatin1String("get")) flags = DISPATCH_PROPERTYGET;
  else if (k == QLatin1String("put")) flags = DISPATCH_PROPERTYPUT;
  else return Refuse("not a kind of call");
  // The argument object answers only the members its owner lets the page call.
  if (h == 1 && (!allowMember_ || !allowMember_(memberName))) return Refuse("member not offered to the page");
  if (!args.isArray()) return Refuse("arguments are not a list");
  const QJsonArray list = args.toArray();
  if (list.size() > kMaxArguments) return Refuse("too many arguments");
  std::vector<CComVariant> values(static_cast<std::size_t>(list.size()));
  for (qsizetype i = 0; i < list.size(); ++i)
    if (!ToVariant(list.at(i), objects_, values[static_cast<std::size_t>(i)])) return Refuse("argument of a kind not carried");

  IDispatch* target = it->second;
  target->AddRef();  // the call may end the dialog and release the table
  std::vector<VARIANT*> pointers;
  for (CComVariant& v : values) pointers.push_back(&v);
  CComVariant result;
  const HRESULT hr = pel::InvokeByName(target, memberName, flags, pointers, &result);
  target->Release();
  if (FAILED(hr)) {
    PEL_TRACE(htmldlg, "%s failed: %#x", name.constData(), static_cast<unsigned>(hr));
    return QJsonObject{{QStringLiteral("ok"), false},
                       {QStringLiteral("hr"), static_cast<double>(static_cast<quint32>(hr))},
                       {QStringLiteral("error"), HrText(hr)}};
  }
  QJsonValue value;
  auto convert = [this](const VARIANT& v, QJsonValue& out) -> bool {
    switch (v.vt) {
      case VT_EMPTY:
      case VT_NULL: out = QJsonValue(); return true;
      case VT_BOOL: out = v.boolVal != VARIANT_FALSE; return true;
      case VT_I1: out = static_cast<double>(v.cVal); return true;
      case VT_UI1: out = static_cast<double>(v.bVal); return true;
      case VT_I2: out = static_cast<double>(v.iVal); return true;
      case VT_UI2: out = static_cast<double>(v.uiVal); return true;
      case VT_I4: out = static_cast<double>(v.lVal); return true;
      case VT_UI4: out = static_cast<double>(v.ulVal); return true;
      case VT_R8: out = v.dblVal; return true;
      case VT_BSTR: {
        const std::string_view s = pel::BstrView(v.bstrVal);
        out = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
        return true;
      }
      case VT_DISPATCH:
        if (!v.pdispVal) {
          out = QJsonValue();
          return true;
        }
        if (objects_.size() >= kMaxHandles) return false;
        out = QJsonObject{{QStringLiteral("object"), true}, {QStringLiteral("handle"), AddObject(v.pdispVal)}};
        return true;
      default: return false;
    }
  };
  if (result.vt == (VT_ARRAY | VT_VARIANT)) {
    QJsonArray items;
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(result.parray, 1, &lo);
    SafeArrayGetUBound(result.parray, 1, &hi);
    for (LONG i = lo; i <= hi; ++i) {
      CComVariant element;
      QJsonValue item;
      if (FAILED(SafeArrayGetElement(result.parray, &i, &element)) || !convert(element, item))
        return Refuse("an answer of a kind not carried");
      items.append(item);
    }
    value = items;
  } else if (!convert(result, value)) {
    return Refuse("an answer of a kind not carried");
  }
  return QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("value"), value}};
}

int CHtmlBridge::AddObject(IDispatch* object) {
  object->AddRef();
  objects_.emplace(nextHandle_, object);
  return nextHandle_++;
}

QJsonObject CHtmlBridge::CreateControl(const QJsonValue& token, const QJsonValue& clsid, const QJsonValue& x,
                                       const QJsonValue& y, const QJsonValue& width, const QJsonValue& height) {
  if (!token.isString() || token.toString().isEmpty() || token.toString().size() > 32) return Refuse("no frame token");
  const QByteArray text = clsid.toString().toLatin1();
  const std::optional<GUID> id = pel::ParseGuid(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
  if (!clsid.isString() || !id) return Refuse("not a class identifier");
  const HtmlControlClass* cls = nullptr;
  for (const HtmlControlClass& c : controlClasses_)
    if (c.clsid == *id) cls = &c;
  if (!cls) return Refuse("control class not offered to the page");
  double rect[4];
  const QJsonValue* parts[4] = {&x, &y, &width, &height};
  for (int i = 0; i < 4; ++i) {
    if (!parts[i]->isDouble() || !std::isfinite(parts[i]->toDouble())) return Refuse("not a rectangle");
    rect[i] = parts[i]->toDouble();
    if (rect[i] < (i < 2 ? -4096 : 1) || rect[i] > 4096) return Refuse("rectangle out of bounds");
  }
  if (objects_.size() >= kMaxHandles || !dialog_) return Refuse("no room for a control");

  CComPtr<IDispatch> object;
  HRESULT hr = CoCreateInstance(*id, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&object));
  CComPtr<IControlWindow> window;
  if (SUCCEEDED(hr)) hr = object->QueryInterface(IID_IControlWindow, reinterpret_cast<void**>(&window));
  if (FAILED(hr)) {
    PEL_TRACE(htmldlg, "control not made: %#x", static_cast<unsigned>(hr));
    return QJsonObject{{QStringLiteral("ok"), false},
                       {QStringLiteral("hr"), static_cast<double>(static_cast<quint32>(hr))},
                       {QStringLiteral("error"), HrText(hr)}};
  }
  auto control = std::make_unique<Control>();
  control->token = token.toString();
  control->handle = AddObject(object);
  control->container = new QWidget(dialog_);
  control->container->setGeometry(static_cast<int>(std::lround(rect[0])), static_cast<int>(std::lround(rect[1])),
                                  static_cast<int>(std::lround(rect[2])), static_cast<int>(std::lround(rect[3])));
  QWidget* inner = nullptr;
  if (FAILED(hr = window->CreateControlWindow(control->container, &inner)) || !inner) {
    delete control->container;
    objects_.erase(control->handle);
    object->Release();  // the table's reference
    return QJsonObject{{QStringLiteral("ok"), false},
                       {QStringLiteral("hr"), static_cast<double>(static_cast<quint32>(FAILED(hr) ? hr : E_FAIL))},
                       {QStringLiteral("error"), HrText(FAILED(hr) ? hr : E_FAIL)}};
  }
  inner->setGeometry(0, 0, control->container->width(), control->container->height());
  control->container->show();
  control->container->raise();
  CComPtr<IConnectionPointContainer> points;
  if (SUCCEEDED(object->QueryInterface(IConnectionPointContainer::kIid, reinterpret_cast<void**>(&points))) &&
      SUCCEEDED(points->FindConnectionPoint(cls->events, &control->point))) {
    const int handle = control->handle;
    control->sink = new CControlEventSink(cls->events, [this, handle](DISPID d) { DeliverEvent(handle, d); });
    if (FAILED(control->point->Advise(static_cast<IDispatch*>(control->sink), &control->cookie))) {
      control->point.Release();
      control->cookie = 0;
    }
  }
  const int handle = control->handle;
  controls_.push_back(std::move(control));
  return QJsonObject{{QStringLiteral("ok"), true},
                     {QStringLiteral("value"), QJsonObject{{QStringLiteral("object"), true}, {QStringLiteral("handle"), handle}}}};
}

void CHtmlBridge::DestroyControl(Control& control) {
  if (control.point && control.cookie) control.point->Unadvise(control.cookie);
  control.point.Release();
  if (control.sink) {
    control.sink->Detach();
    control.sink->Release();
    control.sink = nullptr;
  }
  delete control.container.data();
  auto it = objects_.find(control.handle);
  if (it != objects_.end()) {
    IDispatch* object = it->second;
    objects_.erase(it);
    object->Release();
  }
}

void CHtmlBridge::ReleaseFrame(const QJsonValue& token) {
  const QString t = token.toString();
  for (auto it = controls_.begin(); it != controls_.end();) {
    if ((*it)->token == t) {
      DestroyControl(**it);
      it = controls_.erase(it);
    } else {
      ++it;
    }
  }
}

void CHtmlBridge::ShowControl(const QJsonValue& handle, const QJsonValue& visible) {
  if (!handle.isDouble() || !visible.isBool()) {
    Refuse("not a control and a flag");
    return;
  }
  for (const auto& c : controls_)
    if (c->handle == handle.toInt(-1) && c->container) c->container->setVisible(visible.toBool());
}

std::vector<QWidget*> CHtmlBridge::ControlWindows() const {
  std::vector<QWidget*> out;
  for (const auto& c : controls_)
    if (c->container) out.push_back(c->container.data());
  return out;
}

void CHtmlBridge::DeliverEvent(int handle, DISPID id) {
  if (!dialog_ || !dialog_->Page()) return;
  dialog_->Page()->runJavaScript(QStringLiteral("window.__pelorinEvent(%1, %2)").arg(handle).arg(id));
}

void CHtmlBridge::RequestClose() {
  if (!dialog_) return;
  QMetaObject::invokeMethod(dialog_, [d = QPointer<CHtmlDialog>(dialog_)] {
    if (d) d->BeginClose();
  }, Qt::QueuedConnection);
}

void CHtmlBridge::CloseNow() {
  if (!dialog_) return;
  QMetaObject::invokeMethod(dialog_, [d = QPointer<CHtmlDialog>(dialog_)] {
    if (d) d->FinishClose();
  }, Qt::QueuedConnection);
}

// ---- the page -------------------------------------------------------------------------

// Loads of the page: files of its own resource folder and nothing else.
class CHtmlRequestFilter final : public QWebEngineUrlRequestInterceptor {
 public:
  explicit CHtmlRequestFilter(CHtmlDialog* dialog) : QWebEngineUrlRequestInterceptor(dialog), dialog_(dialog) {}
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    if (dialog_->Allowed(info.requestUrl())) return;
    PEL_TRACE(htmldlg, "load refused: %s", info.requestUrl().toString().toUtf8().constData());
    info.block(true);
  }

 private:
  CHtmlDialog* dialog_;
};

class CHtmlPage final : public QWebEnginePage {
 public:
  CHtmlPage(QWebEngineProfile* profile, CHtmlDialog* dialog) : QWebEnginePage(profile, dialog), dialog_(dialog) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
    const bool ok = dialog_->Allowed(url);
    if (!ok) {
      PEL_TRACE(htmldlg, "navigation refused (%s frame): %s", isMainFrame ? "main" : "inner",
                url.toString().toUtf8().constData());
      QMetaObject::invokeMethod(dialog_, [d = QPointer<CHtmlDialog>(dialog_), url] {
        if (d) emit d->navigationRefused(url);
      }, Qt::QueuedConnection);
    }
    return ok;
  }
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                const QString& source) override {
    if (level == ErrorMessageLevel)
      PEL_TRACE(htmldlg, "page error %s:%d: %s", source.toUtf8().constData(), line, message.toUtf8().constData());
  }

 private:
  CHtmlDialog* dialog_;
};

// ---- the dialog -----------------------------------------------------------------------

CHtmlDialog::CHtmlDialog(const HtmlDialogRequest& request, QWidget* parent)
    : QDialog(parent), request_(request) {
  PrepareWebEngine();
  ShareOpenGLContexts();
  setModal(true);
  resize(request.width, request.height);
  profile_ = new QWebEngineProfile(this);  // off the record: nothing kept on disk
  profile_->setUrlRequestInterceptor(new CHtmlRequestFilter(this));
  auto* page = new CHtmlPage(profile_, this);
  page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  page->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);
  QWebEngineScript bridge;
  bridge.setName(QStringLiteral("pelorin-bridge"));
  bridge.setSourceCode(BridgeScript());
  bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
  bridge.setWorldId(QWebEngineScript::MainWorld);
  bridge.setRunsOnSubFrames(true);
  page->scripts().insert(bridge);
  bridge_ = new CHtmlBridge(this, request.arguments, request.allowMember);
  bridge_->SetControlClasses(request.controls);
  channel_ = new QWebChannel(this);
  channel_->registerObject(QStringLiteral("external"), bridge_);
  page->setWebChannel(channel_);
  view_ = new QWebEngineView(this);
  view_->setPage(page);
  view_->setContextMenuPolicy(Qt::NoContextMenu);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  connect(page, &QWebEnginePage::windowCloseRequested, this, &CHtmlDialog::BeginClose);
  connect(page, &QWebEnginePage::titleChanged, this, [this](const QString& title) {
    if (title.isEmpty() || title == windowTitle()) return;
    setWindowTitle(title);
    if (hwnd_) SetWindowTextA(hwnd_, title.toUtf8().constData());
  });
  connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
    loaded_ = ok;
    emit pageLoaded(ok);
    if (Observer()) Observer()(*this);
  });
}

CHtmlDialog::~CHtmlDialog() {
  if (hwnd_) DestroyWindow(hwnd_);
  bridge_->ReleaseAll();
  // The page goes before its profile.
  QWebEnginePage* page = Page();
  delete view_;
  view_ = nullptr;
  delete page;
}

QWebEnginePage* CHtmlDialog::Page() const {
  return view_ ? view_->page() : nullptr;
}

bool CHtmlDialog::Allowed(const QUrl& url) const {
  if (url.scheme() == QLatin1String("data") || url == QUrl(QStringLiteral("about:blank"))) return false;
  if (url.scheme() != QLatin1String("qrc")) return false;
  const QString folder = request_.resourceFolder.mid(1);  // ":/x" -> "/x"
  const QString path = QUrl(url).adjusted(QUrl::NormalizePathSegments).path();
  if (path.contains(QLatin1String(".."))) return false;
  return path.startsWith(folder + QLatin1Char('/'));
}

HRESULT CHtmlDialog::RunModal() {
  const QString file = request_.resourceFolder + QLatin1Char('/') + request_.page;
  QFile page(file);
  if (!page.open(QIODevice::ReadOnly)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  const QString title = HtmlTitle(page.read(64 * 1024));
  setWindowTitle(title);
  // The window handle others find the dialog by; WM_CLOSE to it closes the dialog.
  hwnd_ = pel::CreateMessageWindow("PelHtmlDialog", title.toUtf8().toStdString(),
                                   [d = QPointer<CHtmlDialog>(this)](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
                                     if (msg == WM_CLOSE) {
                                       if (d) d->BeginClose();
                                       return 0;
                                     }
                                     return DefWindowProcA(h, msg, w, l);
                                   });
  if (!hwnd_) PEL_TRACE(htmldlg, "no window handle for the dialog: it cannot be closed from outside");
  view_->setUrl(QUrl(QStringLiteral("qrc") + file));
  exec();
  bridge_->ReleaseAll();
  return S_OK;
}

void CHtmlDialog::BeginClose() {
  if (finished_) return;
  if (closing_ || !Page()) {
    FinishClose();
    return;
  }
  closing_ = true;
  Page()->runJavaScript(QStringLiteral("typeof window.__pelorinClosing === 'function' && window.__pelorinClosing()"),
                        [d = QPointer<CHtmlDialog>(this)](const QVariant& started) {
                          if (d && started.toBool() != true) d->FinishClose();
                        });
}

void CHtmlDialog::FinishClose() {
  if (finished_) return;
  finished_ = true;
  done(QDialog::Accepted);
}

void CHtmlDialog::closeEvent(QCloseEvent* event) {
  if (finished_) {
    event->accept();
    return;
  }
  event->ignore();
  BeginClose();
}

void CHtmlDialog::reject() {
  if (finished_) {
    QDialog::reject();
    return;
  }
  BeginClose();
}

void CHtmlDialog::SetObserver(std::function<void(CHtmlDialog&)> observer) {
  Observer() = std::move(observer);
}

HRESULT ShowHtmlDialog(HWND, const HtmlDialogRequest& request) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return E_UNEXPECTED;
  CHtmlDialog dialog(request);
  return dialog.RunModal();
}

}  // namespace pel::ui
