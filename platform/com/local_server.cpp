#include "platform/com/local_server.h"

#include "platform/com/connection_point.h"
#include "platform/win/trace.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>

PEL_TRACE_CHANNEL(com);

namespace pel {

namespace {

const QString kPrefix = QStringLiteral("jp.velmora.");
const QString kFactoryInterface = QStringLiteral("jp.velmora.IClassFactory");
const QString kUnknownInterface = QStringLiteral("jp.velmora.IUnknown");
const QString kContainerInterface = QStringLiteral("jp.velmora.IConnectionPointContainer");
const QString kRejectedError = QStringLiteral("jp.velmora.Error.CallRejected");
const QString kTimeoutError = QStringLiteral("jp.velmora.Error.Timeout");

HRESULT RpcUnavailable() { return HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE); }
HRESULT RpcCallFailed() { return HRESULT_FROM_WIN32(RPC_S_CALL_FAILED); }

QString GuidText(REFGUID g) { return QString::fromStdString(GuidToString(g)); }

std::optional<GUID> GuidFrom(const QString& s) { return ParseGuid(s.toStdString(), GuidBraces::Optional); }

// The D-Bus type code of a value of type vt.
QString SignatureOf(VARTYPE vt) {
  if (vt & VT_ARRAY) {
    const QString e = SignatureOf(vt & VT_TYPEMASK);
    return e.isEmpty() ? QString() : QStringLiteral("a") + e;
  }
  switch (vt) {
    case VT_I2: return QStringLiteral("n");
    case VT_I4: case VT_INT: case VT_ERROR: return QStringLiteral("i");
    case VT_UI4: case VT_UINT: return QStringLiteral("u");
    case VT_I8: return QStringLiteral("x");
    case VT_UI8: return QStringLiteral("t");
    case VT_UI1: return QStringLiteral("y");
    case VT_R4: case VT_R8: case VT_DATE: return QStringLiteral("d");
    case VT_BOOL: return QStringLiteral("b");
    case VT_BSTR: return QStringLiteral("s");
    case VT_VARIANT: return QStringLiteral("(qv)");
    case VT_DISPATCH: case VT_UNKNOWN: return QStringLiteral("(sos)");
    default: return QString();
  }
}

bool TravelsIn(const ParamInfo& p) { return p.dir == ParamDir::In || p.dir == ParamDir::InOut; }
bool TravelsOut(const ParamInfo& p) { return p.dir != ParamDir::In; }

QString InSignature(const MemberInfo& m) {
  QString s;
  for (const ParamInfo& p : m.params)
    if (TravelsIn(p)) s += SignatureOf(p.vt);
  return s;
}

QString OutSignature(const MemberInfo& m) {
  QString s = QStringLiteral("i");
  for (const ParamInfo& p : m.params)
    if (TravelsOut(p)) s += SignatureOf(p.vt);
  return s;
}

QString BusMethodName(const MemberInfo& m) {
  const QString n = QString::fromStdString(m.name);
  return (m.kind & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) ? QStringLiteral("put_") + n : n;
}

// A reference to an object of some process: where it lives and what it speaks.
struct ObjectRef {
  QString bus;
  QString path;
  QString interfaceName;
};

class CDBusProxy;

// What this process exports: one path per reference handed to a peer.
struct Export {
  CComPtr<IUnknown> object;
  const InterfaceInfo* primary = nullptr;
  QString owner;  // the peer the reference was made for
};

struct PublishedClass {
  CLSID clsid;
  CComPtr<IClassFactory> factory;
  DWORD flags;
  QString busName;
  QString alias;  // the ProgID's name, when this server took it
};

class CBusObject;

struct Bus {
  QDBusConnection conn{QStringLiteral("pel-com-unset")};
  QString unique;
  std::unique_ptr<CBusObject> handler;
  std::map<QString, Export> exports;
  quint64 nextExport = 1;
  std::map<QString, std::unique_ptr<QDBusServiceWatcher>> watchers;
  std::vector<PublishedClass> classes;
  std::function<void()> lastObject;
  int activationTimeoutMs = 30000;
  int callTimeoutMs = kDefaultCallTimeoutMs;
  int waitDepth = 0;                     // nested waits for answers on the main thread
  bool suspended = false;                // CoSuspendClassObjects: activation waits
  std::vector<QDBusMessage> waitingActivations;
  bool servedAny = false;
  bool server = false;    // has published a class object
  bool stopping = false;  // the last object went: no new ones
};

Bus* gBus = nullptr;

std::map<IID, ProxyFactory>& ProxyFactories() {
  static std::map<IID, ProxyFactory> factories;
  return factories;
}

thread_local const QDBusMessage* tCurrentCall = nullptr;
thread_local int tCallTimeout = 0;
thread_local bool tCallTimeoutSet = false;

// libdbus re-enables reading from a connection when the messages it received are freed
// (past 63 MiB of live messages it stops reading); that must happen on the connection's
// own thread, where its socket notifiers live. So messages received are freed there.
void FreeOnConnectionThread(QDBusMessage&& m) {
  if (!gBus) return;
  QObject* owner = gBus->conn.interface();
  if (!owner || owner->thread() == QThread::currentThread()) return;
  auto* held = new QDBusMessage(std::move(m));
  QMetaObject::invokeMethod(owner, [held] { delete held; }, Qt::QueuedConnection);
}

struct CallScope {
  const QDBusMessage* saved;
  explicit CallScope(const QDBusMessage& m) : saved(tCurrentCall) { tCurrentCall = &m; }
  ~CallScope() { tCurrentCall = saved; }
};

// The HRESULT for a failed bus call.
HRESULT ErrorToHResult(const QDBusMessage& reply) {
  const QString name = reply.errorName();
  if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
      name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
      name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
      name == QLatin1String("org.freedesktop.DBus.Error.Disconnected") ||
      name == QLatin1String("org.freedesktop.DBus.Error.NoServer"))
    return RpcUnavailable();
  if (name == QLatin1String("org.freedesktop.DBus.Error.UnknownObject")) return RPC_E_DISCONNECTED;
  if (name == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod") ||
      name == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface"))
    return DISP_E_MEMBERNOTFOUND;
  if (name == QLatin1String("org.freedesktop.DBus.Error.InvalidArgs")) return DISP_E_TYPEMISMATCH;
  if (name == QLatin1String("org.freedesktop.DBus.Error.Timeout") || name == kTimeoutError) return RPC_E_TIMEOUT;
  if (name == kRejectedError) return RPC_E_CALL_REJECTED;
  return RPC_E_SERVERFAULT;
}

// An answer received, freed on the connection's thread.
struct ConnectionThreadDelete {
  void operator()(QDBusMessage* m) const {
    FreeOnConnectionThread(std::move(*m));
    delete m;
  }
};
using Answer = std::unique_ptr<QDBusMessage, ConnectionThreadDelete>;

// Sends a call and waits for its answer (at most the call time-out) while serving
// incoming calls.
Answer CallAndWait(const QDBusMessage& msg) {
  const int limit = tCallTimeoutSet ? tCallTimeout : gBus->callTimeoutMs;
  // Nested waits are bounded: a call served that deep still runs, but cannot wait again.
  if (gBus->waitDepth >= kMaxNestedCalls) {
    PEL_TRACE(com, "call %s.%s to %s refused: %d nested waits", qPrintable(msg.interface()), qPrintable(msg.member()),
              qPrintable(msg.service()), gBus->waitDepth);
    return Answer(new QDBusMessage(msg.createErrorReply(kRejectedError, QStringLiteral("too many nested calls"))));
  }
  // The bus library's own time-out stays off: the wait below keeps the time.
  QDBusPendingCall pending = gBus->conn.asyncCall(msg, std::numeric_limits<int>::max());
  if (!pending.isFinished()) {
    ++gBus->waitDepth;
    {
      QDBusPendingCallWatcher watcher(pending);
      QEventLoop loop;
      QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
      QTimer timer;
      timer.setSingleShot(true);
      QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
      if (limit >= 0) timer.start(limit);
      if (!pending.isFinished()) loop.exec();
    }
    --gBus->waitDepth;
    if (!pending.isFinished()) {
      PEL_TRACE(com, "call %s.%s to %s: no answer within %d ms", qPrintable(msg.interface()), qPrintable(msg.member()),
                qPrintable(msg.service()), limit);
      return Answer(new QDBusMessage(msg.createErrorReply(kTimeoutError, QStringLiteral("no answer in time"))));
    }
  }
  return Answer(new QDBusMessage(pending.reply()));
}

void CheckLastObject();

// ---- marshalling ----------------------------------------------------------------------

HRESULT ExportObject(IUnknown* object, const InterfaceInfo* primary, const QString& owner, ObjectRef& ref);
HRESULT ProxyFor(const ObjectRef& ref, IUnknown** out);
void ReleaseExport(const QString& path);

QVariant RefToVariant(const ObjectRef& r) {
  QDBusArgument arg;
  arg.beginStructure();
  arg << r.bus << QDBusObjectPath(r.path) << r.interfaceName;
  arg.endStructure();
  return QVariant::fromValue(arg);
}

bool RefFromVariant(const QVariant& v, ObjectRef& r) {
  if (v.metaType() != QMetaType::fromType<QDBusArgument>()) return false;
  const QDBusArgument arg = v.value<QDBusArgument>();
  if (arg.currentSignature() != QLatin1String("(sos)")) return false;
  QDBusObjectPath path;
  arg.beginStructure();
  arg >> r.bus >> path >> r.interfaceName;
  arg.endStructure();
  r.path = path.path();
  return true;
}

template <typename T>
QVariant ArrayToVariant(SAFEARRAY* psa, VARTYPE vt) {
  QDBusArgument arg;
  arg.beginArray(QMetaType::fromType<T>());
  const size_t n = psa && psa->cDims == 1 ? psa->rgsabound[0].cElements : 0;
  for (size_t i = 0; i < n; ++i) {
    const char* e = static_cast<const char*>(psa->pvData) + i * psa->cbElements;
    if constexpr (std::is_same_v<T, QString>) {
      arg << QString::fromUtf8(*reinterpret_cast<BSTR const*>(e), SysStringLen(*reinterpret_cast<BSTR const*>(e)));
    } else if constexpr (std::is_same_v<T, bool>) {
      arg << (*reinterpret_cast<const VARIANT_BOOL*>(e) != 0);
    } else if constexpr (std::is_same_v<T, double>) {
      arg << (vt == VT_R4 ? static_cast<double>(*reinterpret_cast<const float*>(e)) : *reinterpret_cast<const double*>(e));
    } else {
      T x;
      std::memcpy(&x, e, sizeof(T));
      arg << x;
    }
  }
  arg.endArray();
  return QVariant::fromValue(arg);
}

// v already has type vt (or is VT_EMPTY for a failed call's out value).
HRESULT Encode(const VARIANT& v, VARTYPE vt, const QString& peer, QVariant& out) {
  if (vt & VT_ARRAY) {
    const VARTYPE e = vt & VT_TYPEMASK;
    SAFEARRAY* psa = v.vt == vt ? v.parray : nullptr;
    if (psa && psa->cDims != 1) return DISP_E_TYPEMISMATCH;
    switch (e) {
      case VT_UI1: {
        QByteArray b;
        if (psa) b = QByteArray(static_cast<const char*>(psa->pvData), static_cast<qsizetype>(psa->rgsabound[0].cElements));
        out = b;
        return S_OK;
      }
      case VT_I2: out = ArrayToVariant<qint16>(psa, e); return S_OK;
      case VT_I4: case VT_INT: case VT_ERROR: out = ArrayToVariant<qint32>(psa, e); return S_OK;
      case VT_UI4: case VT_UINT: out = ArrayToVariant<quint32>(psa, e); return S_OK;
      case VT_I8: out = ArrayToVariant<qint64>(psa, e); return S_OK;
      case VT_UI8: out = ArrayToVariant<quint64>(psa, e); return S_OK;
      case VT_R4: case VT_R8: case VT_DATE: out = ArrayToVariant<double>(psa, e); return S_OK;
      case VT_BOOL: out = ArrayToVariant<bool>(psa, e); return S_OK;
      case VT_BSTR: out = ArrayToVariant<QString>(psa, e); return S_OK;
      default: return DISP_E_BADVARTYPE;
    }
  }
  const bool empty = v.vt == VT_EMPTY && vt != VT_VARIANT;
  switch (vt) {
    case VT_I2: out = QVariant::fromValue<qint16>(empty ? 0 : v.iVal); return S_OK;
    case VT_I4: case VT_INT: case VT_ERROR: out = QVariant::fromValue<qint32>(empty ? 0 : v.lVal); return S_OK;
    case VT_UI4: case VT_UINT: out = QVariant::fromValue<quint32>(empty ? 0 : v.ulVal); return S_OK;
    case VT_I8: out = QVariant::fromValue<qint64>(empty ? 0 : v.llVal); return S_OK;
    case VT_UI8: out = QVariant::fromValue<quint64>(empty ? 0 : v.ullVal); return S_OK;
    case VT_UI1: out = QVariant::fromValue<uchar>(empty ? 0 : v.bVal); return S_OK;
    case VT_R4: out = QVariant::fromValue<double>(empty ? 0 : v.fltVal); return S_OK;
    case VT_R8: out = QVariant::fromValue<double>(empty ? 0 : v.dblVal); return S_OK;
    case VT_DATE: out = QVariant::fromValue<double>(empty ? 0 : v.date); return S_OK;
    case VT_BOOL: out = QVariant::fromValue<bool>(!empty && v.boolVal != 0); return S_OK;
    case VT_BSTR: {
      const std::string_view s = empty ? std::string_view() : BstrView(v.bstrVal);
      out = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
      return S_OK;
    }
    case VT_DISPATCH: case VT_UNKNOWN: {
      ObjectRef r;
      if (!empty && v.punkVal) {
        HRESULT hr = ExportObject(v.punkVal, nullptr, peer, r);
        if (FAILED(hr)) return hr;
      } else {
        r.path = QStringLiteral("/");  // no object
      }
      out = RefToVariant(r);
      return S_OK;
    }
    case VT_VARIANT: {
      VARTYPE inner = v.vt;
      QVariant value;
      if (inner == VT_EMPTY || inner == VT_NULL) {
        value = QVariant::fromValue<qint32>(0);
      } else {
        if (SignatureOf(inner).isEmpty() || inner == VT_VARIANT) return DISP_E_BADVARTYPE;
        HRESULT hr = Encode(v, inner, peer, value);
        if (FAILED(hr)) return hr;
      }
      QDBusArgument arg;
      arg.beginStructure();
      arg << static_cast<quint16>(inner) << QDBusVariant(value);
      arg.endStructure();
      out = QVariant::fromValue(arg);
      return S_OK;
    }
    default: return DISP_E_BADVARTYPE;
  }
}

template <typename T>
HRESULT ArrayFromArgument(const QVariant& in, VARTYPE e, VARIANT& out) {
  std::vector<T> items;
  if (in.metaType() == QMetaType::fromType<QDBusArgument>()) {
    const QDBusArgument arg = in.value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
      T x{};
      arg >> x;
      items.push_back(x);
    }
    arg.endArray();
  } else if constexpr (std::is_same_v<T, QString>) {
    if (in.metaType() != QMetaType::fromType<QStringList>()) return DISP_E_TYPEMISMATCH;
    for (const QString& s : in.toStringList()) items.push_back(s);
  } else {
    return DISP_E_TYPEMISMATCH;
  }
  SAFEARRAY* psa = SafeArrayCreateVector(e, 0, static_cast<ULONG>(items.size()));
  if (!psa) return E_OUTOFMEMORY;
  for (size_t i = 0; i < items.size(); ++i) {
    char* dst = static_cast<char*>(psa->pvData) + i * psa->cbElements;
    if constexpr (std::is_same_v<T, QString>) {
      const QByteArray u = items[i].toUtf8();
      *reinterpret_cast<BSTR*>(dst) = SysAllocStringLen(u.constData(), static_cast<UINT>(u.size()));
    } else if constexpr (std::is_same_v<T, bool>) {
      *reinterpret_cast<VARIANT_BOOL*>(dst) = items[i] ? VARIANT_TRUE : VARIANT_FALSE;
    } else if constexpr (std::is_same_v<T, double>) {
      if (e == VT_R4) *reinterpret_cast<float*>(dst) = static_cast<float>(items[i]);
      else std::memcpy(dst, &items[i], sizeof(double));
    } else {
      std::memcpy(dst, &items[i], sizeof(T));
    }
  }
  VariantInit(&out);
  out.vt = VT_ARRAY | e;
  out.parray = psa;
  return S_OK;
}

// in has the D-Bus type of vt (the message's signature was checked).
HRESULT Decode(const QVariant& in, VARTYPE vt, VARIANT& out) {
  VariantInit(&out);
  if (vt & VT_ARRAY) {
    const VARTYPE e = vt & VT_TYPEMASK;
    switch (e) {
      case VT_UI1: {
        const QByteArray b = in.toByteArray();
        SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(b.size()));
        if (!psa) return E_OUTOFMEMORY;
        if (!b.isEmpty()) std::memcpy(psa->pvData, b.constData(), static_cast<size_t>(b.size()));
        out.vt = VT_ARRAY | VT_UI1;
        out.parray = psa;
        return S_OK;
      }
      case VT_I2: return ArrayFromArgument<qint16>(in, e, out);
      case VT_I4: case VT_INT: case VT_ERROR: return ArrayFromArgument<qint32>(in, e, out);
      case VT_UI4: case VT_UINT: return ArrayFromArgument<quint32>(in, e, out);
      case VT_I8: return ArrayFromArgument<qint64>(in, e, out);
      case VT_UI8: return ArrayFromArgument<quint64>(in, e, out);
      case VT_R4: case VT_R8: case VT_DATE: return ArrayFromArgument<double>(in, e, out);
      case VT_BOOL: return ArrayFromArgument<bool>(in, e, out);
      case VT_BSTR: return ArrayFromArgument<QString>(in, e, out);
      default: return DISP_E_BADVARTYPE;
    }
  }
  switch (vt) {
    case VT_I2: out.iVal = in.value<qint16>(); break;
    case VT_I4: case VT_INT: case VT_ERROR: out.lVal = in.value<qint32>(); break;
    case VT_UI4: case VT_UINT: out.ulVal = in.value<quint32>(); break;
    case VT_I8: out.llVal = in.value<qint64>(); break;
    case VT_UI8: out.ullVal = in.value<quint64>(); break;
    case VT_UI1: out.bVal = in.value<uchar>(); break;
    case VT_R4: out.fltVal = static_cast<float>(in.toDouble()); break;
    case VT_R8: out.dblVal = in.toDouble(); break;
    case VT_DATE: out.date = in.toDouble(); break;
    case VT_BOOL: out.boolVal = in.toBool() ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VT_BSTR: {
      const QByteArray u = in.toString().toUtf8();
      out.bstrVal = SysAllocStringLen(u.constData(), static_cast<UINT>(u.size()));
      if (!out.bstrVal) return E_OUTOFMEMORY;
      break;
    }
    case VT_DISPATCH: case VT_UNKNOWN: {
      ObjectRef r;
      if (!RefFromVariant(in, r)) return DISP_E_TYPEMISMATCH;
      out.vt = vt;
      if (r.path == QLatin1String("/") && r.bus.isEmpty()) return S_OK;  // a null pointer
      IUnknown* p = nullptr;
      HRESULT hr = ProxyFor(r, &p);
      if (FAILED(hr)) {
        out.vt = VT_EMPTY;
        return hr;
      }
      if (vt == VT_DISPATCH) {
        void* d = nullptr;
        hr = p->QueryInterface(IID_IDispatch, &d);
        p->Release();
        if (FAILED(hr)) {
          out.vt = VT_EMPTY;
          return DISP_E_TYPEMISMATCH;
        }
        p = static_cast<IUnknown*>(d);
      }
      out.punkVal = p;
      return S_OK;
    }
    case VT_VARIANT: {
      if (in.metaType() != QMetaType::fromType<QDBusArgument>()) return DISP_E_TYPEMISMATCH;
      const QDBusArgument arg = in.value<QDBusArgument>();
      if (arg.currentSignature() != QLatin1String("(qv)")) return DISP_E_TYPEMISMATCH;
      quint16 inner = 0;
      QDBusVariant value;
      arg.beginStructure();
      arg >> inner >> value;
      arg.endStructure();
      if (inner == VT_EMPTY || inner == VT_NULL) {
        out.vt = inner;
        return S_OK;
      }
      const QString expected = SignatureOf(inner);
      if (expected.isEmpty() || inner == VT_VARIANT) return DISP_E_BADVARTYPE;
      // The inner value must carry the D-Bus type its tag announces.
      QVariant v = value.variant();
      QString actual;
      if (v.metaType() == QMetaType::fromType<QDBusArgument>()) actual = v.value<QDBusArgument>().currentSignature();
      else if (v.metaType() == QMetaType::fromType<QStringList>()) actual = QStringLiteral("as");
      else if (v.metaType() == QMetaType::fromType<QByteArray>()) actual = QStringLiteral("ay");
      else {
        static const std::map<int, QString> basic = {
            {QMetaType::Short, "n"},  {QMetaType::Int, "i"},        {QMetaType::UInt, "u"},
            {QMetaType::LongLong, "x"}, {QMetaType::ULongLong, "t"}, {QMetaType::UChar, "y"},
            {QMetaType::Double, "d"}, {QMetaType::Bool, "b"},       {QMetaType::QString, "s"}};
        auto it = basic.find(v.metaType().id());
        if (it != basic.end()) actual = it->second;
      }
      if (actual != expected) return DISP_E_TYPEMISMATCH;
      return Decode(v, inner, out);
    }
    default: return DISP_E_BADVARTYPE;
  }
  out.vt = vt;
  return S_OK;
}

// ---- the client side: a proxy for an object of another process -------------------------

class CProxyPoint;

class CDBusProxy final : public CComObjectBase<CDBusProxy, IDispatch, IConnectionPointContainer> {
 public:
  CDBusProxy(ObjectRef ref, const InterfaceInfo* info) : ref_(std::move(ref)), info_(info) {}
  ~CDBusProxy() override {
    if (!gBus) return;
    // Give the reference back without waiting: the peer may be gone.
    QDBusMessage m = QDBusMessage::createMethodCall(ref_.bus, ref_.path, kUnknownInterface, QStringLiteral("Release"));
    m.setAutoStartService(false);
    gBus->conn.call(m, QDBus::NoBlock);
  }

  const ObjectRef& Ref() const { return ref_; }
  const InterfaceInfo* Info() const { return info_; }

  HRESULT QueryExtra(REFIID iid, void** object) {
    auto it = ProxyFactories().find(iid);
    if (it == ProxyFactories().end()) return E_NOINTERFACE;
    const ProxyFactory f = it->second;
    if (FAILED(RemoteQueryInterface(iid))) return E_NOINTERFACE;
    return f(this, object);
  }

  HRESULT RemoteQueryInterface(REFIID iid) {
    QDBusMessage m =
        QDBusMessage::createMethodCall(ref_.bus, ref_.path, kUnknownInterface, QStringLiteral("QueryInterface"));
    m << GuidText(iid);
    const Answer answer = CallAndWait(m);
    const QDBusMessage& reply = *answer;
    if (reply.type() != QDBusMessage::ReplyMessage) return ErrorToHResult(reply);
    if (reply.signature() != QLatin1String("i")) return RpcCallFailed();
    return reply.arguments().at(0).toInt();
  }

  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPCSTR* names, UINT count, LCID, DISPID* ids) override {
    if (!names || !ids) return E_POINTER;
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
      ids[i] = DISPID_UNKNOWN;
      const MemberInfo* m = (i == 0 && info_ && names[i]) ? info_->FindByName(names[i]) : nullptr;
      if (m) ids[i] = m->id;
      else hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT*) override;

  HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;

 private:
  ObjectRef ref_;
  const InterfaceInfo* info_;
};

HRESULT CDBusProxy::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                           UINT*) {
  if (!gBus) return CO_E_NOTINITIALIZED;
  if (!info_) return DISP_E_MEMBERNOTFOUND;
  const MemberInfo* m = nullptr;
  for (WORD k : {DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT, DISPATCH_PROPERTYPUTREF})
    if ((flags & k) && (m = info_->FindById(id, k))) break;
  if (!m) return DISP_E_MEMBERNOTFOUND;
  DispArgs args(params);
  size_t expected = 0;
  for (const ParamInfo& p : m->params)
    if (p.dir != ParamDir::RetVal) ++expected;
  if (args.Count() != expected) return DISP_E_BADPARAMCOUNT;

  QDBusMessage msg =
      QDBusMessage::createMethodCall(ref_.bus, ref_.path, kPrefix + QString::fromStdString(info_->name), BusMethodName(*m));
  msg.setAutoStartService(false);
  QList<QVariant> out;
  UINT argIndex = 0;
  for (const ParamInfo& p : m->params) {
    if (p.dir == ParamDir::RetVal) continue;
    const UINT i = argIndex++;
    if (!TravelsIn(p)) continue;
    CComVariant value;
    VARIANT* raw = args.Raw(i);
    HRESULT hr = p.vt == VT_VARIANT ? VariantCopyInd(&value, raw) : VariantChangeType(&value, raw, 0, p.vt);
    if (FAILED(hr)) return hr;
    QVariant encoded;
    hr = Encode(value, p.vt, ref_.bus, encoded);
    if (FAILED(hr)) return hr;
    out << encoded;
  }
  msg.setArguments(out);
  const Answer answer = CallAndWait(msg);
  const QDBusMessage& reply = *answer;
  if (reply.type() != QDBusMessage::ReplyMessage) return ErrorToHResult(reply);
  if (reply.signature() != OutSignature(*m)) return RpcCallFailed();
  const QList<QVariant> answers = reply.arguments();
  const HRESULT hr = answers.at(0).toInt();
  if (FAILED(hr)) return hr;
  int next = 1;
  argIndex = 0;
  for (const ParamInfo& p : m->params) {
    const UINT i = p.dir == ParamDir::RetVal ? 0 : argIndex++;
    if (!TravelsOut(p)) continue;
    CComVariant value;
    HRESULT dh = Decode(answers.at(next++), p.vt, value);
    if (FAILED(dh)) return dh;
    if (p.dir == ParamDir::RetVal) {
      if (result) value.Detach(result);
    } else {
      HRESULT sh = args.SetOut(i, value);
      if (FAILED(sh)) return sh;
    }
  }
  return hr;
}

// The client's stand-in for one connection point of a remote object.
class CProxyPoint final : public CComObjectBase<CProxyPoint, IConnectionPoint> {
 public:
  CProxyPoint(CDBusProxy* owner, REFIID iid) : owner_(owner), iid_(iid) {}
  HRESULT GetConnectionInterface(IID* iid) override {
    if (!iid) return E_POINTER;
    *iid = iid_;
    return S_OK;
  }
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** c) override {
    if (!c) return E_POINTER;
    *c = owner_;
    owner_->AddRef();
    return S_OK;
  }
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    if (!sink) return E_POINTER;
    ObjectRef r;
    HRESULT hr = ExportObject(sink, FindInterfaceInfo(iid_), owner_->Ref().bus, r);
    if (FAILED(hr)) return hr;
    QDBusMessage m = QDBusMessage::createMethodCall(owner_->Ref().bus, owner_->Ref().path, kContainerInterface,
                                                    QStringLiteral("Advise"));
    m.setArguments({GuidText(iid_), RefToVariant(r)});
    const Answer answer = CallAndWait(m);
    const QDBusMessage& reply = *answer;
    if (reply.type() != QDBusMessage::ReplyMessage) hr = ErrorToHResult(reply);
    else if (reply.signature() != QLatin1String("iu")) hr = RpcCallFailed();
    else hr = reply.arguments().at(0).toInt();
    if (FAILED(hr)) {
      ReleaseExport(r.path);  // the server did not take the sink
      return hr;
    }
    *cookie = reply.arguments().at(1).toUInt();
    return hr;
  }
  HRESULT Unadvise(DWORD cookie) override {
    QDBusMessage m = QDBusMessage::createMethodCall(owner_->Ref().bus, owner_->Ref().path, kContainerInterface,
                                                    QStringLiteral("Unadvise"));
    m.setArguments({GuidText(iid_), QVariant::fromValue<quint32>(cookie)});
    const Answer answer = CallAndWait(m);
    const QDBusMessage& reply = *answer;
    if (reply.type() != QDBusMessage::ReplyMessage) return ErrorToHResult(reply);
    if (reply.signature() != QLatin1String("i")) return RpcCallFailed();
    return reply.arguments().at(0).toInt();
  }
  HRESULT EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

 private:
  CComPtr<CDBusProxy> owner_;
  IID iid_;
};

HRESULT CDBusProxy::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = new CProxyPoint(this, iid);
  return S_OK;
}

HRESULT ProxyFor(const ObjectRef& ref, IUnknown** out) {
  *out = nullptr;
  if (ref.bus == gBus->unique) {
    // One of ours came back: the object itself.
    auto it = gBus->exports.find(ref.path);
    if (it == gBus->exports.end()) return RPC_E_DISCONNECTED;
    *out = it->second.object.Get();
    (*out)->AddRef();
    return S_OK;
  }
  if (ref.bus.isEmpty() || !QDBusObjectPath(ref.path).path().startsWith('/')) return DISP_E_TYPEMISMATCH;
  const InterfaceInfo* info = FindInterfaceInfo(ref.interfaceName.toStdString());
  CDBusProxy* p = new CDBusProxy(ref, info);
  *out = static_cast<IDispatch*>(p);
  return S_OK;
}

// ---- the server side --------------------------------------------------------------------

void WatchOwner(const QString& owner);

const InterfaceInfo* PrimaryInfoOf(IUnknown* object, const std::vector<const InterfaceInfo*>& known) {
  for (const InterfaceInfo* info : known) {
    void* p = nullptr;
    if (SUCCEEDED(object->QueryInterface(info->iid, &p)) && p) {
      static_cast<IUnknown*>(p)->Release();
      return info;
    }
  }
  return nullptr;
}

HRESULT ExportObject(IUnknown* object, const InterfaceInfo* primary, const QString& owner, ObjectRef& ref) {
  // A proxy travels as the reference it stands for.
  CComPtr<IDispatch> disp;
  object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp));
  if (disp) {
    // A proxy (recognised by its type) travels as a new reference of the object's own
    // process, made for the receiver by that process.
    if (auto* proxy = dynamic_cast<CDBusProxy*>(disp.Get())) {
      ref = proxy->Ref();
      // Back to the object's own process: it finds the object by the path (this
      // reference is still held while the message travels ahead of its Release).
      if (owner == ref.bus) return S_OK;
      QDBusMessage m = QDBusMessage::createMethodCall(ref.bus, ref.path, kUnknownInterface, QStringLiteral("AddRefFor"));
      m << owner;
      const Answer answer = CallAndWait(m);
      const QDBusMessage& reply = *answer;
      if (reply.type() != QDBusMessage::ReplyMessage) return ErrorToHResult(reply);
      if (reply.signature() != QLatin1String("io")) return RpcCallFailed();
      HRESULT hr = reply.arguments().at(0).toInt();
      if (FAILED(hr)) return hr;
      ref.path = reply.arguments().at(1).value<QDBusObjectPath>().path();
      return S_OK;
    }
  }
  if (!primary) primary = PrimaryInfoOf(object, AllInterfaceInfos());
  const QString path = QStringLiteral("/obj/%1").arg(gBus->nextExport++);
  Export e;
  object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&e.object));
  e.primary = primary;
  e.owner = owner;
  gBus->exports[path] = std::move(e);
  gBus->servedAny = true;
  WatchOwner(owner);
  ref.bus = gBus->unique;
  ref.path = path;
  ref.interfaceName = primary ? QString::fromStdString(primary->name) : QString();
  return S_OK;
}

void ReleaseExport(const QString& path) {
  auto it = gBus->exports.find(path);
  if (it == gBus->exports.end()) return;
  CComPtr<IUnknown> object = std::move(it->second.object);
  gBus->exports.erase(it);
  object.Release();  // may run the object's teardown, which may call out
  CheckLastObject();
}

void ReleaseExportsOf(const QString& owner) {
  std::vector<QString> paths;
  for (const auto& [path, e] : gBus->exports)
    if (e.owner == owner) paths.push_back(path);
  for (const QString& p : paths) ReleaseExport(p);
  gBus->watchers.erase(owner);
}

void WatchOwner(const QString& owner) {
  if (owner.isEmpty() || gBus->watchers.count(owner)) return;
  auto w = std::make_unique<QDBusServiceWatcher>(owner, gBus->conn, QDBusServiceWatcher::WatchForUnregistration);
  QObject::connect(w.get(), &QDBusServiceWatcher::serviceUnregistered, [owner](const QString&) {
    QTimer::singleShot(0, [owner] {
      if (gBus) ReleaseExportsOf(owner);
    });
  });
  gBus->watchers[owner] = std::move(w);
  // The peer may have gone before the watch began.
  if (!gBus->conn.interface()->isServiceRegistered(owner).value())
    QTimer::singleShot(0, [owner] {
      if (gBus) ReleaseExportsOf(owner);
    });
}

void CheckLastObject() {
  if (!gBus || !gBus->servedAny || !gBus->server) return;
  QTimer::singleShot(0, [] {
    if (!gBus || ObjectCount() > 0 || !gBus->exports.empty()) return;
    if (gBus->lastObject) return gBus->lastObject();
    // Leave the bus names first: a client arriving now starts a new server.
    gBus->stopping = true;
    for (const PublishedClass& c : gBus->classes) {
      gBus->conn.unregisterService(c.busName);
      if (!c.alias.isEmpty()) gBus->conn.unregisterService(c.alias);
    }
    QCoreApplication::quit();
  });
}

class CBusObject final : public QDBusVirtualObject {
 public:
  bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
    if (message.type() != QDBusMessage::MethodCallMessage) return false;
    Post(QDBusMessage(message));
    return true;
  }

  // Everything runs on the apartment's thread, in arrival order; the message is freed on
  // the connection's thread afterwards.
  static void Post(QDBusMessage&& message) {
    auto* held = new QDBusMessage(std::move(message));
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [held] {
          Dispatch(*held);
          FreeOnConnectionThread(std::move(*held));
          delete held;
        },
        Qt::QueuedConnection);
  }

  QString introspect(const QString& path) const override;

  static void Dispatch(const QDBusMessage& msg);
};

void Reply(const QDBusMessage& msg, const QList<QVariant>& args) {
  if (!gBus || msg.isReplyRequired() == false) return;
  gBus->conn.send(msg.createReply(args));
}

void ReplyError(const QDBusMessage& msg, const char* name, const QString& text) {
  if (!gBus || !msg.isReplyRequired()) return;
  gBus->conn.send(msg.createErrorReply(QString::fromLatin1(name), text));
}

void HandleFactory(const QDBusMessage& msg) {
  if (msg.interface() != kFactoryInterface || msg.member() != QLatin1String("CreateInstance"))
    return ReplyError(msg, "org.freedesktop.DBus.Error.UnknownMethod", QStringLiteral("no such method"));
  if (msg.signature() != QLatin1String("s"))
    return ReplyError(msg, "org.freedesktop.DBus.Error.InvalidArgs", QStringLiteral("expected (s clsid)"));
  const QString text = msg.arguments().at(0).toString();
  const QVariant noPath = QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")));
  if (gBus->suspended && !gBus->stopping) {
    gBus->waitingActivations.push_back(msg);  // answered on CoResumeClassObjects
    return;
  }
  if (gBus->stopping) return Reply(msg, {QVariant::fromValue<qint32>(CO_E_SERVER_STOPPING), noPath, QString()});
  PublishedClass* cls = nullptr;
  if (text.isEmpty()) {
    if (!gBus->classes.empty()) cls = &gBus->classes.front();
  } else if (auto g = GuidFrom(text)) {
    for (PublishedClass& c : gBus->classes)
      if (c.clsid == *g) cls = &c;
  } else {
    return Reply(msg, {QVariant::fromValue<qint32>(CO_E_CLASSSTRING), noPath, QString()});
  }
  if (!cls) return Reply(msg, {QVariant::fromValue<qint32>(CLASS_E_CLASSNOTAVAILABLE), noPath, QString()});
  CComPtr<IClassFactory> factory = cls->factory;
  const bool singleUse = (cls->flags & (REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE)) == 0;
  const QString busName = cls->busName;
  CComPtr<IUnknown> object;
  HRESULT hr = factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object));
  if (FAILED(hr)) return Reply(msg, {QVariant::fromValue<qint32>(hr), noPath, QString()});
  ObjectRef ref;
  hr = ExportObject(object, PrimaryInfoOf(object, AllInterfaceInfos()), msg.service(), ref);
  if (FAILED(hr)) return Reply(msg, {QVariant::fromValue<qint32>(hr), noPath, QString()});
  Reply(msg, {QVariant::fromValue<qint32>(S_OK), QVariant::fromValue(QDBusObjectPath(ref.path)), ref.interfaceName});
  if (singleUse) {
    // The class object has been used: nobody else reaches this process through it.
    gBus->conn.unregisterService(busName);
    for (auto it = gBus->classes.begin(); it != gBus->classes.end(); ++it)
      if (it->busName == busName) {
        gBus->classes.erase(it);
        break;
      }
  }
}

void HandleUnknown(const QDBusMessage& msg, const QString& path, Export& e) {
  const QString member = msg.member();
  if (member == QLatin1String("Release") && msg.signature().isEmpty()) {
    if (msg.service() != e.owner) return Reply(msg, {QVariant::fromValue<qint32>(E_ACCESSDENIED)});
    Reply(msg, {QVariant::fromValue<qint32>(S_OK)});
    ReleaseExport(path);
    return;
  }
  if (member == QLatin1String("QueryInterface") && msg.signature() == QLatin1String("s")) {
    auto g = GuidFrom(msg.arguments().at(0).toString());
    if (!g) return Reply(msg, {QVariant::fromValue<qint32>(E_INVALIDARG)});
    void* p = nullptr;
    HRESULT hr = e.object->QueryInterface(*g, &p);
    if (SUCCEEDED(hr) && p) static_cast<IUnknown*>(p)->Release();
    return Reply(msg, {QVariant::fromValue<qint32>(hr)});
  }
  if (member == QLatin1String("AddRefFor") && msg.signature() == QLatin1String("s")) {
    // A reference for a third process, asked by a holder of this one.
    if (msg.service() != e.owner)
      return Reply(msg, {QVariant::fromValue<qint32>(E_ACCESSDENIED), QVariant::fromValue(QDBusObjectPath("/"))});
    // Only a connection of its own (a unique name, now on the bus) can hold a reference:
    // its leaving the bus releases it. Not the bus itself, not this process.
    const QString peer = msg.arguments().at(0).toString();
    if (!peer.startsWith(QLatin1Char(':')) || peer == gBus->unique ||
        !gBus->conn.interface()->isServiceRegistered(peer).value()) {
      PEL_TRACE(com, "AddRefFor(\"%s\") from %s refused: not a connection on the bus", qPrintable(peer),
                qPrintable(msg.service()));
      return Reply(msg, {QVariant::fromValue<qint32>(E_INVALIDARG), QVariant::fromValue(QDBusObjectPath("/"))});
    }
    ObjectRef r;
    CComPtr<IUnknown> keep = e.object;
    HRESULT hr = ExportObject(keep, e.primary, peer, r);
    return Reply(msg, {QVariant::fromValue<qint32>(hr), QVariant::fromValue(QDBusObjectPath(SUCCEEDED(hr) ? r.path : "/"))});
  }
  ReplyError(msg, "org.freedesktop.DBus.Error.UnknownMethod", QStringLiteral("no such method"));
}

void HandleContainer(const QDBusMessage& msg, Export& e) {
  CComPtr<IUnknown> object = e.object;
  const QString member = msg.member();
  const bool advise = member == QLatin1String("Advise") && msg.signature() == QLatin1String("s(sos)");
  const bool unadvise = member == QLatin1String("Unadvise") && msg.signature() == QLatin1String("su");
  if (!advise && !unadvise)
    return ReplyError(msg, "org.freedesktop.DBus.Error.UnknownMethod", QStringLiteral("no such method"));
  auto fail = [&](HRESULT hr) {
    if (advise) Reply(msg, {QVariant::fromValue<qint32>(hr), QVariant::fromValue<quint32>(0)});
    else Reply(msg, {QVariant::fromValue<qint32>(hr)});
  };
  auto g = GuidFrom(msg.arguments().at(0).toString());
  if (!g) return fail(E_INVALIDARG);
  CComPtr<IConnectionPointContainer> cpc;
  HRESULT hr = object->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc));
  if (FAILED(hr)) return fail(hr);
  CComPtr<IConnectionPoint> cp;
  hr = cpc->FindConnectionPoint(*g, &cp);
  if (FAILED(hr)) return fail(hr);
  if (unadvise) return fail(cp->Unadvise(msg.arguments().at(1).toUInt()));
  ObjectRef r;
  if (!RefFromVariant(msg.arguments().at(1), r) || r.bus != msg.service())
    return fail(CONNECT_E_CANNOTCONNECT);  // a caller hands in only sinks of its own
  CComPtr<IUnknown> sink;
  hr = ProxyFor(r, &sink);
  if (FAILED(hr)) return fail(hr);
  DWORD cookie = 0;
  hr = cp->Advise(sink, &cookie);
  Reply(msg, {QVariant::fromValue<qint32>(hr), QVariant::fromValue<quint32>(cookie)});
}

// refused: a failure to answer without serving the call (S_OK serves it).
void HandleAutomation(const QDBusMessage& msg, Export& e, HRESULT refused) {
  const QString ifaceName = msg.interface().mid(kPrefix.size());
  const InterfaceInfo* info = FindInterfaceInfo(ifaceName.toStdString());
  if (!info) return ReplyError(msg, "org.freedesktop.DBus.Error.UnknownInterface", QStringLiteral("no such interface"));
  QString name = msg.member();
  WORD kind = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
  if (name.startsWith(QLatin1String("put_"))) {
    const MemberInfo* put = info->FindByName(name.mid(4).toStdString(), DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
    if (put) {
      name = name.mid(4);
      kind = put->kind;
    }
  }
  const MemberInfo* m = info->FindByName(name.toStdString(), kind);
  if (!m) return ReplyError(msg, "org.freedesktop.DBus.Error.UnknownMethod", QStringLiteral("no such member"));
  if (msg.signature() != InSignature(*m))
    return ReplyError(msg, "org.freedesktop.DBus.Error.InvalidArgs",
                      QStringLiteral("expected (%1)").arg(InSignature(*m)));
  // The call names its interface: only an object that implements it answers, through it.
  CComPtr<IDispatch> disp;
  HRESULT hr = refused;
  if (SUCCEEDED(hr)) {
    void* p = nullptr;
    hr = e.object->QueryInterface(info->iid, &p);
    if (SUCCEEDED(hr) && p) disp.Attach(static_cast<IDispatch*>(p));
    // A sink was handed over for its events interface: it answers that one through IDispatch.
    else if (info == e.primary) hr = e.object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp));
    else hr = E_NOINTERFACE;
    if (FAILED(hr)) hr = E_NOINTERFACE;
    if (FAILED(hr))
      PEL_TRACE(com, "%s.%s from %s refused: the object at %s does not implement it", qPrintable(msg.interface()),
                qPrintable(msg.member()), qPrintable(msg.service()), qPrintable(msg.path()));
  }

  // Slots for the values; by-reference arguments point into them.
  const QList<QVariant> in = msg.arguments();
  std::vector<CComVariant> values(m->params.size());
  std::vector<VARIANT> natural;
  CComVariant result;
  int next = 0;
  for (size_t i = 0; i < m->params.size() && SUCCEEDED(hr); ++i) {
    const ParamInfo& p = m->params[i];
    if (p.dir == ParamDir::RetVal) continue;
    if (TravelsIn(p)) {
      hr = Decode(in.at(next++), p.vt, values[i]);
      if (FAILED(hr)) break;
    } else if (p.vt != VT_VARIANT) {
      values[i].vt = p.vt;  // an empty value of the type, for the callee to fill
    }
    if (p.dir == ParamDir::In) {
      natural.push_back(values[i]);
    } else {
      VARIANT ref;
      VariantInit(&ref);
      ref.vt = static_cast<VARTYPE>(p.vt | VT_BYREF);
      ref.byref = p.vt == VT_VARIANT ? static_cast<void*>(static_cast<VARIANT*>(&values[i]))
                                     : static_cast<void*>(&values[i].llVal);
      natural.push_back(ref);
    }
  }
  if (SUCCEEDED(hr)) {
    std::vector<VARIANT> reversed(natural.rbegin(), natural.rend());
    DISPID putId = DISPID_PROPERTYPUT;
    const bool put = (m->kind & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), put ? &putId : nullptr,
                      static_cast<UINT>(reversed.size()), put ? 1u : 0u};
    hr = disp->Invoke(m->id, IID_NULL, LOCALE_USER_DEFAULT, m->kind, &params, &result, nullptr, nullptr);
  }
  QList<QVariant> answer{QVariant::fromValue<qint32>(hr)};
  for (size_t i = 0; i < m->params.size(); ++i) {
    const ParamInfo& p = m->params[i];
    if (!TravelsOut(p)) continue;
    CComVariant value;
    if (SUCCEEDED(hr)) {
      const VARIANT& src = p.dir == ParamDir::RetVal ? static_cast<const VARIANT&>(result) : values[i];
      if (p.vt == VT_VARIANT) VariantCopy(&value, &src);
      else if (FAILED(VariantChangeType(&value, &src, 0, p.vt))) VariantInit(&value);
    }
    QVariant encoded;
    if (FAILED(Encode(value, p.vt, msg.service(), encoded))) {
      CComVariant none;
      Encode(none, p.vt, msg.service(), encoded);
    }
    answer << encoded;
  }
  Reply(msg, answer);
}

void CBusObject::Dispatch(const QDBusMessage& msg) {
  if (!gBus) return;
  CallScope scope(msg);
  const QString path = msg.path();
  if (msg.interface() == QLatin1String("org.freedesktop.DBus.Introspectable") &&
      msg.member() == QLatin1String("Introspect")) {
    const QString body = gBus->handler->introspect(path);
    return Reply(msg, {QStringLiteral(
                           "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
                           "\"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n<node>\n"
                           "  <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
                           "    <method name=\"Introspect\"><arg name=\"xml\" type=\"s\" direction=\"out\"/></method>\n"
                           "  </interface>\n") +
                           body + QStringLiteral("</node>\n")});
  }
  if (msg.interface() == QLatin1String("org.freedesktop.DBus.Peer") && msg.member() == QLatin1String("Ping"))
    return Reply(msg, {});
  if (path == QLatin1String("/")) return HandleFactory(msg);
  auto it = gBus->exports.find(path);
  if (it == gBus->exports.end())
    return ReplyError(msg, "org.freedesktop.DBus.Error.UnknownObject", QStringLiteral("no such object"));
  if (msg.interface() == kUnknownInterface) return HandleUnknown(msg, path, it->second);
  if (msg.interface() == kContainerInterface) return HandleContainer(msg, it->second);
  if (msg.interface().startsWith(kPrefix)) return HandleAutomation(msg, it->second, S_OK);
  ReplyError(msg, "org.freedesktop.DBus.Error.UnknownInterface", QStringLiteral("no such interface"));
}

QString MethodXml(const QString& name, const std::vector<std::pair<QString, QString>>& in,
                  const std::vector<std::pair<QString, QString>>& out) {
  QString x = QStringLiteral("    <method name=\"%1\">\n").arg(name);
  for (const auto& [n, t] : in) x += QStringLiteral("      <arg name=\"%1\" type=\"%2\" direction=\"in\"/>\n").arg(n, t);
  for (const auto& [n, t] : out) x += QStringLiteral("      <arg name=\"%1\" type=\"%2\" direction=\"out\"/>\n").arg(n, t);
  return x + QStringLiteral("    </method>\n");
}

QString InterfaceXml(const InterfaceInfo& info) {
  QString x = QStringLiteral("  <interface name=\"%1%2\">\n").arg(kPrefix, QString::fromStdString(info.name));
  for (const MemberInfo& m : info.members) {
    std::vector<std::pair<QString, QString>> in, out{{QStringLiteral("hr"), QStringLiteral("i")}};
    int n = 0;
    for (const ParamInfo& p : m.params) {
      const QString argName = QStringLiteral("a%1").arg(n++);
      if (TravelsIn(p)) in.push_back({argName, SignatureOf(p.vt)});
      if (TravelsOut(p)) out.push_back({argName + QStringLiteral("_out"), SignatureOf(p.vt)});
    }
    x += MethodXml(BusMethodName(m), in, out);
  }
  return x + QStringLiteral("  </interface>\n");
}

QString CBusObject::introspect(const QString& path) const {
  if (!gBus) return {};
  if (path == QLatin1String("/")) {
    return QStringLiteral("  <interface name=\"%1\">\n").arg(kFactoryInterface) +
           MethodXml(QStringLiteral("CreateInstance"), {{QStringLiteral("clsid"), QStringLiteral("s")}},
                     {{QStringLiteral("hr"), QStringLiteral("i")},
                      {QStringLiteral("path"), QStringLiteral("o")},
                      {QStringLiteral("interface"), QStringLiteral("s")}}) +
           QStringLiteral("  </interface>\n");
  }
  auto it = gBus->exports.find(path);
  if (it == gBus->exports.end()) return {};
  QString x = QStringLiteral("  <interface name=\"%1\">\n").arg(kUnknownInterface) +
              MethodXml(QStringLiteral("Release"), {}, {{QStringLiteral("hr"), QStringLiteral("i")}}) +
              MethodXml(QStringLiteral("QueryInterface"), {{QStringLiteral("iid"), QStringLiteral("s")}},
                        {{QStringLiteral("hr"), QStringLiteral("i")}}) +
              QStringLiteral("  </interface>\n");
  std::set<const InterfaceInfo*> listed;
  if (it->second.primary) {
    x += InterfaceXml(*it->second.primary);
    listed.insert(it->second.primary);
  }
  for (const InterfaceInfo* info : AllInterfaceInfos()) {
    if (listed.count(info)) continue;
    void* p = nullptr;
    if (SUCCEEDED(it->second.object->QueryInterface(info->iid, &p)) && p) {
      static_cast<IUnknown*>(p)->Release();
      x += InterfaceXml(*info);
    }
  }
  return x;
}

// ---- activation -------------------------------------------------------------------------

QStringList SplitCommand(const std::string& command) {
  QStringList words;
  QString cur;
  bool quoted = false, any = false;
  for (QChar c : QString::fromStdString(command)) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (any) words << cur;
      cur.clear();
      any = false;
    } else {
      cur += c;
      any = true;
    }
  }
  if (any) words << cur;
  return words;
}

// Servers this process started: reaped when they end, so that none is left a zombie.
std::set<pid_t>& Spawned() {
  static std::set<pid_t> pids;
  return pids;
}

void ReapServers() {
  for (auto it = Spawned().begin(); it != Spawned().end();) {
    int status = 0;
    const pid_t r = ::waitpid(*it, &status, WNOHANG);
    it = (r == *it || (r < 0 && errno == ECHILD)) ? Spawned().erase(it) : std::next(it);
  }
}

// Starts a server program with an argument vector (no shell). posix_spawn runs no fork
// handlers in the child, so a lock that another thread of this process holds cannot
// stay locked in it.
qint64 SpawnServer(const QString& program, const QStringList& args) {
  std::vector<QByteArray> storage;
  storage.push_back(QFile::encodeName(program));
  for (const QString& a : args) storage.push_back(a.toUtf8());
  std::vector<char*> argv;
  for (QByteArray& b : storage) argv.push_back(b.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  Spawned().insert(pid);
  static QTimer* reaper = [] {
    auto* t = new QTimer(QCoreApplication::instance());
    QObject::connect(t, &QTimer::timeout, [t] {
      ReapServers();
      if (Spawned().empty()) t->stop();
    });
    return t;
  }();
  if (!reaper->isActive()) reaper->start(500);
  return pid;
}

// A process that has ended, reaped or not (a detached server's parent may reap it late).
bool ProcessEnded(qint64 pid) {
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return errno == ESRCH;
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray line = stat.readAll();
  const qsizetype close = line.lastIndexOf(')');
  return close >= 0 && close + 2 < line.size() && line.at(close + 2) == 'Z';
}

QString OwnerOf(const QString& name) {
  QDBusReply<QString> r = gBus->conn.interface()->serviceOwner(name);
  return r.isValid() ? r.value() : QString();
}

HRESULT CreateOn(const QString& owner, REFCLSID clsid, REFIID iid, void** object) {
  QDBusMessage m = QDBusMessage::createMethodCall(owner, QStringLiteral("/"), kFactoryInterface,
                                                  QStringLiteral("CreateInstance"));
  m.setAutoStartService(false);
  m << GuidText(clsid);
  const Answer answer = CallAndWait(m);
  const QDBusMessage& reply = *answer;
  // A server without its factory is ending (or is no server of ours): unavailable.
  if (reply.type() != QDBusMessage::ReplyMessage) return RpcUnavailable();
  if (reply.signature() != QLatin1String("ios")) return RpcCallFailed();
  const HRESULT hr = reply.arguments().at(0).toInt();
  if (FAILED(hr)) return hr;
  ObjectRef ref{owner, reply.arguments().at(1).value<QDBusObjectPath>().path(), reply.arguments().at(2).toString()};
  CComPtr<IUnknown> proxy;
  HRESULT ph = ProxyFor(ref, &proxy);
  if (FAILED(ph)) return ph;
  return proxy->QueryInterface(iid, object);
}

HRESULT ActivateOnce(REFCLSID clsid, const ClassRegistration& reg, REFIID iid, void** object);

// A server may be ending just as it is reached: start again (a few times) when it says so
// or has gone.
HRESULT CreateLocal(REFCLSID clsid, const ClassRegistration& reg, REFIID iid, void** object) {
  HRESULT hr = E_FAIL;
  for (int attempt = 0; attempt < 3; ++attempt) {
    hr = ActivateOnce(clsid, reg, iid, object);
    if (hr != CO_E_SERVER_STOPPING && hr != RpcUnavailable()) break;
  }
  return hr;
}

HRESULT ActivateOnce(REFCLSID clsid, const ClassRegistration& reg, REFIID iid, void** object) {
  if (!gBus) return CO_E_NOTINITIALIZED;
  const QString name = QString::fromStdString(BusNameForClsid(clsid));
  QString owner = OwnerOf(name);
  if (!owner.isEmpty()) return CreateOn(owner, clsid, iid, object);

  QStringList words = SplitCommand(reg.localServer);
  if (words.isEmpty()) return REGDB_E_CLASSNOTREG;
  const QString program = words.takeFirst();
  words << QStringLiteral("-Embedding");
  const qint64 pid = SpawnServer(program, words);
  if (pid <= 0) return CO_E_SERVER_EXEC_FAILURE;
  const QString single = name + QStringLiteral(".p%1").arg(pid);
  QElapsedTimer clock;
  clock.start();
  while (true) {
    owner = OwnerOf(single);
    if (owner.isEmpty()) owner = OwnerOf(name);
    if (!owner.isEmpty()) return CreateOn(owner, clsid, iid, object);
    ReapServers();
    if (ProcessEnded(pid)) {
      // It may have ended because another server of the class won the name meanwhile.
      owner = OwnerOf(name);
      if (!owner.isEmpty()) return CreateOn(owner, clsid, iid, object);
      return CO_E_SERVER_EXEC_FAILURE;
    }
    if (clock.elapsed() > gBus->activationTimeoutMs) return CO_E_SERVER_EXEC_FAILURE;
    // Keep serving incoming calls while the server starts.
    ++gBus->waitDepth;
    {
      QEventLoop loop;
      QTimer::singleShot(10, &loop, &QEventLoop::quit);
      loop.exec();
    }
    --gBus->waitDepth;
  }
}

HRESULT Publish(REFCLSID clsid, IUnknown* factory, DWORD flags) {
  if (!gBus) return CO_E_NOTINITIALIZED;
  const std::string base = BusNameForClsid(clsid);
  CComPtr<IClassFactory> cf;
  if (FAILED(factory->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&cf)))) return E_NOINTERFACE;
  const bool singleUse = (flags & (REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE)) == 0;
  QString name = QString::fromStdString(base);
  if (singleUse) name += QStringLiteral(".p%1").arg(::getpid());
  bool shared = false;
  for (const PublishedClass& c : gBus->classes)
    if (c.busName == name) shared = true;
  if (!shared) {
    QDBusReply<QDBusConnectionInterface::RegisterServiceReply> r = gBus->conn.interface()->registerService(
        name, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!r.isValid() || r.value() != QDBusConnectionInterface::ServiceRegistered) return CO_E_OBJISREG;
  }
  // The ProgID's name, for driving the server by hand, when no other server has it.
  QString alias;
  if (!singleUse) {
    auto reg = LookupClass(clsid);
    const QString friendly = reg ? QString::fromStdString(BusNameForProgId(
                                       reg->progId.empty() ? reg->versionIndependentProgId : reg->progId))
                                 : QString();
    bool ours = false;
    for (const PublishedClass& c : gBus->classes)
      if (!friendly.isEmpty() && c.alias == friendly) ours = true;
    if (!friendly.isEmpty() && !ours) {
      QDBusReply<QDBusConnectionInterface::RegisterServiceReply> r = gBus->conn.interface()->registerService(
          friendly, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
      if (r.isValid() && r.value() == QDBusConnectionInterface::ServiceRegistered) alias = friendly;
      else PEL_TRACE(com, "%s is another server's: this one is reached as %s only", qPrintable(friendly), qPrintable(name));
    }
  }
  gBus->classes.push_back({clsid, cf, flags, name, alias});
  gBus->server = true;
  return S_OK;
}

void Suspend(bool suspended) {
  if (!gBus) return;
  gBus->suspended = suspended;
  if (suspended) return;
  std::vector<QDBusMessage> waiting;
  waiting.swap(gBus->waitingActivations);
  for (QDBusMessage& m : waiting) CBusObject::Post(std::move(m));
}

void Withdraw(REFCLSID clsid) {
  if (!gBus) return;
  for (auto it = gBus->classes.begin(); it != gBus->classes.end(); ++it) {
    if (it->clsid != clsid) continue;
    const QString name = it->busName;
    const QString alias = it->alias;
    gBus->classes.erase(it);
    bool still = false;
    for (const PublishedClass& c : gBus->classes)
      if (c.busName == name) still = true;
    if (!still && !name.isEmpty()) gBus->conn.unregisterService(name);
    if (!alias.isEmpty()) gBus->conn.unregisterService(alias);
    return;
  }
}

}  // namespace

std::string BusNameForClsid(REFCLSID clsid) {
  std::string name = "jp.velmora.Class_";
  for (char c : GuidToString(clsid))
    if (c != '{' && c != '}' && c != '-') name += c;
  return name;
}

std::string BusNameForProgId(std::string_view progId) {
  const std::string_view first = progId.substr(0, progId.find('.'));
  if (first.empty() || first.size() > 200) return {};
  // A bus name element: letters, digits, '_' and '-', not starting with a digit.
  if (first[0] >= '0' && first[0] <= '9') return {};
  for (char c : first)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return {};
  return "jp.velmora." + std::string(first);
}

HRESULT InitializeLocalServers() {
  if (gBus) return S_OK;
  if (!QCoreApplication::instance()) return CO_E_NOTINITIALIZED;
  auto* bus = new Bus();
  bus->conn = QDBusConnection::sessionBus();
  if (!bus->conn.isConnected()) {
    delete bus;
    return CO_E_SERVER_EXEC_FAILURE;
  }
  bus->unique = bus->conn.baseService();
  bus->handler = std::make_unique<CBusObject>();
  if (!bus->conn.registerVirtualObject(QStringLiteral("/"), bus->handler.get(), QDBusConnection::SubPath)) {
    delete bus;
    return CO_E_SERVER_EXEC_FAILURE;
  }
  gBus = bus;
  SetLocalServerHooks({CreateLocal, Publish, Withdraw, Suspend});
  return S_OK;
}

void SetLastObjectHandler(std::function<void()> handler) {
  if (gBus) gBus->lastObject = std::move(handler);
}

void SetActivationTimeout(int milliseconds) {
  if (gBus) gBus->activationTimeoutMs = milliseconds;
}

void SetCallTimeout(int milliseconds) {
  if (gBus) gBus->callTimeoutMs = milliseconds < 0 ? kNoCallTimeout : milliseconds;
}

CCallTimeout::CCallTimeout(int milliseconds) : saved_(tCallTimeout), savedSet_(tCallTimeoutSet) {
  tCallTimeout = milliseconds < 0 ? kNoCallTimeout : milliseconds;
  tCallTimeoutSet = true;
}

CCallTimeout::~CCallTimeout() {
  tCallTimeout = saved_;
  tCallTimeoutSet = savedSet_;
}

std::string CallerBusName() { return tCurrentCall ? tCurrentCall->service().toStdString() : std::string(); }

HRESULT CoGetCallerProcessId(DWORD* pid) {
  if (!pid) return E_POINTER;
  *pid = 0;
  if (!tCurrentCall || !gBus) return RPC_E_CALL_COMPLETE;
  QDBusReply<uint> r = gBus->conn.interface()->servicePid(tCurrentCall->service());
  if (!r.isValid()) return E_FAIL;
  *pid = r.value();
  return S_OK;
}

HRESULT CoGetCallerUserId(DWORD* uid) {
  if (!uid) return E_POINTER;
  *uid = 0;
  if (!tCurrentCall || !gBus) return RPC_E_CALL_COMPLETE;
  QDBusReply<uint> r = gBus->conn.interface()->serviceUid(tCurrentCall->service());
  if (!r.isValid()) return E_FAIL;
  *uid = r.value();
  return S_OK;
}

void RegisterProxyFactory(REFIID iid, ProxyFactory factory) { ProxyFactories()[iid] = std::move(factory); }

HRESULT GetProxyLocation(IUnknown* object, std::string* bus, std::string* path) {
  if (!object || !bus || !path) return E_POINTER;
  CComPtr<IDispatch> disp;
  object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp));
  auto* proxy = disp ? dynamic_cast<CDBusProxy*>(disp.Get()) : nullptr;
  if (!proxy) return E_INVALIDARG;
  *bus = proxy->Ref().bus.toStdString();
  *path = proxy->Ref().path.toStdString();
  return S_OK;
}

size_t ExportedObjectCount() { return gBus ? gBus->exports.size() : 0; }

}  // namespace pel
