// The client side of the local servers: a proxy for an object of another process, its
// connection points, and the wait for an answer.
#include "platform/com/connection_point.h"
#include "platform/com/local_bus.h"
#include "platform/com/local_wire.h"
#include "platform/win/trace.h"

#include <QAbstractEventDispatcher>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QEventLoop>
#include <QTimer>

#include <limits>
#include <map>

PEL_TRACE_CHANNEL(com);

namespace pel::comlocal {

namespace {

// The map is built on first use, so a static initialiser in another source file can register a
// factory whatever the initialisation order.
std::map<IID, ProxyFactory>& ProxyFactories() {
  static std::map<IID, ProxyFactory> factories;
  return factories;
}

}  // namespace

// The HRESULT for a failed bus call.
HRESULT ErrorToHResult(const QDBusMessage& reply) {
  const QString name = reply.errorName();
  if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
      name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
      name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
      name == QLatin1String("org.freedesktop.DBus.Error.Disconnected") ||
      name == QLatin1String("org.freedesktop.DBus.Error.NoServer")) {
    PEL_TRACE(com, "no answer from a gone peer: %s", qPrintable(reply.errorMessage()));
    return RpcUnavailable();
  }
  // Here the peer did answer, but no longer has the object; the group above covers peers that
  // cannot be reached at all.
  if (name == QLatin1String("org.freedesktop.DBus.Error.UnknownObject")) return RPC_E_DISCONNECTED;
  if (name == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod") ||
      name == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface"))
    return DISP_E_MEMBERNOTFOUND;
  if (name == QLatin1String("org.freedesktop.DBus.Error.InvalidArgs")) return DISP_E_TYPEMISMATCH;
  // kTimeoutError and kRejectedError are the names CallAndWait puts into the error replies it
  // makes itself, so local refusals pass through the same mapping as remote ones.
  if (name == QLatin1String("org.freedesktop.DBus.Error.Timeout") || name == kTimeoutError) return RPC_E_TIMEOUT;
  if (name == kRejectedError) return RPC_E_CALL_REJECTED;
  return RPC_E_SERVERFAULT;
}

// Sends a call and waits for its answer (at most the call time-out) while serving
// incoming calls.
Answer CallAndWait(const QDBusMessage& msg) {
  // A negative limit means waiting without an end: the timer below is then not started.
  const int limit = CallLimit();
  // Nested waits are bounded: a call served that deep still runs, but cannot wait again.
  if (gBus->waitDepth >= kMaxNestedCalls) {
    PEL_TRACE(com, "call %s.%s to %s refused: %d nested waits", qPrintable(msg.interface()), qPrintable(msg.member()),
              qPrintable(msg.service()), gBus->waitDepth);
    // The refusal is shaped like an error reply from the peer, so callers need one check on the
    // message type; ErrorToHResult turns it into RPC_E_CALL_REJECTED.
    return Answer(new QDBusMessage(msg.createErrorReply(kRejectedError, QStringLiteral("too many nested calls"))));
  }
  // The bus library's own time-out stays off: the wait below keeps the time.
  QDBusPendingCall pending = gBus->conn.asyncCall(msg, limit >= 0 ? limit + 1000 : std::numeric_limits<int>::max());
  if (!pending.isFinished()) {
    // Raised only around the event loop, because calls served inside it may come back into this
    // function and have to see the deeper level.
    ++gBus->waitDepth;
    {
      QDBusPendingCallWatcher watcher(pending);
      QEventLoop loop;
      QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
      QTimer timer;
      timer.setSingleShot(true);
      QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
      if (limit >= 0) timer.start(limit);
      // This wait may run inside the delivery of a posted call (a call served while an
      // earlier one waits). The event dispatcher takes the calls that were already queued
      // when that delivery began as seen, and would sleep over them until something new is
      // posted: woken here, the wait serves them at once.
      if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->wakeUp();
      // Checked again because an answer may have come since the first test; the loop is then not
      // entered.
      if (!pending.isFinished()) loop.exec();
    }
    --gBus->waitDepth;
    // Asks the call itself, not which signal ended the loop, so an answer that came together with
    // the time-out still counts.
    if (!pending.isFinished()) {
      PEL_TRACE(com, "call %s.%s to %s: no answer within %d ms", qPrintable(msg.interface()), qPrintable(msg.member()),
                qPrintable(msg.service()), limit);
      // The late answer is taken when it comes (the call is not dropped while it waits).
      auto* late = new QDBusPendingCallWatcher(pending);
      QObject::connect(late, &QDBusPendingCallWatcher::finished, late, [late] {
        FreeOnConnectionThread(late->reply());
        late->deleteLater();
      });
      return Answer(new QDBusMessage(msg.createErrorReply(kTimeoutError, QStringLiteral("no answer in time"))));
    }
  }
  // This may be an error message as well as a reply, so callers test the type before they read
  // arguments.
  return Answer(new QDBusMessage(pending.reply()));
}

class CProxyPoint;

// Stands for one object of another process and holds one reference on it, given back in the
// destructor. Member names and ids are resolved locally from info_; Invoke and
// RemoteQueryInterface go over a channel when ChannelTo gives one, else over the bus.
class CDBusProxy final : public CComObjectBase<CDBusProxy, IDispatch, IConnectionPointContainer> {
 public:
  CDBusProxy(ObjectRef ref, const InterfaceInfo* info) : ref_(std::move(ref)), info_(info) {}
  ~CDBusProxy() override {
    // A proxy may outlive the bus state; then there is nothing left to send through.
    if (!gBus) return;
    // Give the reference back without waiting: the peer may be gone. On the calls' own
    // socket when there is one, so that it comes after them.
    if (Channel* ch = ChannelTo(ref_.bus, false)) {
      WireWriter w;
      // The last argument is true here, where no answer is awaited; the requests that wait for one
      // pass false.
      BeginRequest(w, ref_.path, kUnknownInterface, QStringLiteral("Release"), true);
      SendOnChannel(ch, std::move(w));
      return;
    }
    QDBusMessage m = QDBusMessage::createMethodCall(ref_.bus, ref_.path, kUnknownInterface, QStringLiteral("Release"));
    // Dropping a reference must not start a server that has already gone.
    m.setAutoStartService(false);
    gBus->conn.call(m, QDBus::NoBlock);
  }

  const ObjectRef& Ref() const { return ref_; }
  const InterfaceInfo* Info() const { return info_; }

  // The local lookup comes first, so an interface without a registered factory costs no remote
  // call. Any remote failure, a lost peer included, is reported as E_NOINTERFACE.
  HRESULT QueryExtra(REFIID iid, void** object) {
    auto it = ProxyFactories().find(iid);
    if (it == ProxyFactories().end()) return E_NOINTERFACE;
    // Copied before the remote call: the wait serves incoming calls, and one of them could
    // register another factory for the same iid.
    const ProxyFactory f = it->second;
    if (FAILED(RemoteQueryInterface(iid))) return E_NOINTERFACE;
    return f(this, object);
  }

  HRESULT RemoteQueryInterface(REFIID iid) {
    HRESULT failed = S_OK;
    // Three outcomes: an error in failed ends the call, a channel is used, and null without an
    // error means going over the bus.
    Channel* ch = ChannelTo(ref_.bus, true, &failed);
    if (FAILED(failed)) return failed;
    if (ch) {
      WireWriter w;
      BeginRequest(w, ref_.path, kUnknownInterface, QStringLiteral("QueryInterface"), false);
      w.PutText(GuidText(iid));
      const ChannelAnswer a = CallOnChannel(ch, std::move(w));
      if (FAILED(a.status)) return a.status;
      WireReader r = AnswerOf(a);
      int32_t hr = 0;
      // The answer must be exactly one HRESULT; a short one or one with bytes left over counts as
      // a failed call.
      return r.Get(hr) && r.AtEnd() ? hr : RpcCallFailed();
    }
    QDBusMessage m =
        QDBusMessage::createMethodCall(ref_.bus, ref_.path, kUnknownInterface, QStringLiteral("QueryInterface"));
    m << GuidText(iid);
    const Answer answer = CallAndWait(m);
    const QDBusMessage& reply = *answer;
    if (reply.type() != QDBusMessage::ReplyMessage) return ErrorToHResult(reply);
    // The signature is tested before at(0), which needs at least one argument to be there.
    if (reply.signature() != QLatin1String("i")) return RpcCallFailed();
    return reply.arguments().at(0).toInt();
  }

  HRESULT GetTypeInfoCount(UINT* count) override {
    // Reports no type information, in line with GetTypeInfo below; callers have to work with names
    // and ids.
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
      // Only the first name, the member's, is looked up. Parameter names are not supported: asking
      // for a member and one parameter fills ids[0], sets ids[1] to DISPID_UNKNOWN and returns
      // DISP_E_UNKNOWNNAME.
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
  HRESULT InvokeOnChannel(Channel* ch, const QString& interface, const MemberInfo& m, DispArgs& args, VARIANT* result);
  static HRESULT InValue(DispArgs& args, UINT i, const ParamInfo& p, CComVariant& value);
  template <typename Next>
  static HRESULT TakeOuts(const MemberInfo& m, DispArgs& args, VARIANT* result, Next&& next);

  ObjectRef ref_;
  // Not owned, so it must outlive the proxy. It is null when the interface is not known here; such
  // a proxy can still be passed on, but Invoke finds no members.
  const InterfaceInfo* info_;
};

// Finds the member, checks the argument count, sends the in values and copies the out values back.
// The exception and argument-error outputs are not filled in, so the HRESULT is all a caller
// learns about a failure.
HRESULT CDBusProxy::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                           UINT*) {
  if (!gBus) return CO_E_NOTINITIALIZED;
  if (!info_) return DISP_E_MEMBERNOTFOUND;
  const MemberInfo* m = nullptr;
  // The order decides when several flags are set: with METHOD | PROPERTYGET a method of that id
  // wins, and the property is tried only if there is none.
  for (WORD k : {DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT, DISPATCH_PROPERTYPUTREF})
    if ((flags & k) && (m = info_->FindById(id, k))) break;
  if (!m) return DISP_E_MEMBERNOTFOUND;
  DispArgs args(params);
  size_t expected = 0;
  // The return value goes through result, not through params: a member with In, Out and RetVal
  // parameters takes two arguments.
  for (const ParamInfo& p : m->params)
    if (p.dir != ParamDir::RetVal) ++expected;
  if (args.Count() != expected) return DISP_E_BADPARAMCOUNT;

  const QString interface = kPrefix + QString::fromStdString(info_->name);
  HRESULT failed = S_OK;
  Channel* ch = ChannelTo(ref_.bus, true, &failed);
  if (FAILED(failed)) return failed;
  if (ch) return InvokeOnChannel(ch, interface, *m, args, result);

  QDBusMessage msg = QDBusMessage::createMethodCall(ref_.bus, ref_.path, interface, BusMethodName(*m));
  msg.setAutoStartService(false);
  QList<QVariant> out;
  // Counts pure out parameters too, although they are not sent, so that the index stays the
  // caller's argument position. With an Out followed by an In, the In is read at index 1.
  UINT argIndex = 0;
  for (const ParamInfo& p : m->params) {
    if (p.dir == ParamDir::RetVal) continue;
    const UINT i = argIndex++;
    if (!TravelsIn(p)) continue;
    CComVariant value;
    HRESULT hr = InValue(args, i, p, value);
    if (FAILED(hr)) return hr;
    QVariant encoded;
    hr = Encode(value, p.vt, ref_.bus, encoded, &BusObjects());
    if (FAILED(hr)) return hr;
    out << encoded;
  }
  msg.setArguments(out);
  const Answer answer = CallAndWait(msg);
  const QDBusMessage& reply = *answer;
  if (reply.type() != QDBusMessage::ReplyMessage) return ErrorToHResult(reply);
  // Guarantees one answer of the right type for the HRESULT and for each out value, which the at()
  // calls below depend on. Failed calls are held to it as well, so they too must carry a full set
  // of out values.
  if (reply.signature() != OutSignature(*m)) return RpcCallFailed();
  const QList<QVariant> answers = reply.arguments();
  const HRESULT hr = answers.at(0).toInt();
  // The caller's out arguments and result stay untouched when the server reports failure.
  if (FAILED(hr)) return hr;
  // Position 0 is the HRESULT; the lambda then takes one answer for each parameter that travels
  // out, in declared order.
  int next = 1;
  return TakeOuts(*m, args, result, [&](const ParamInfo& p, CComVariant& value) {
    return Decode(answers.at(next++), p.vt, value, &BusObjects());
  });
}

// The same call on the socket to the object's process.
HRESULT CDBusProxy::InvokeOnChannel(Channel* ch, const QString& interface, const MemberInfo& m, DispArgs& args,
                                    VARIANT* result) {
  // The whole request is built before it is handed over, so a value that cannot be converted or
  // encoded returns with nothing sent.
  WireWriter w;
  BeginRequest(w, ref_.path, interface, BusMethodName(m), false);
  UINT argIndex = 0;
  for (const ParamInfo& p : m.params) {
    if (p.dir == ParamDir::RetVal) continue;
    const UINT i = argIndex++;
    if (!TravelsIn(p)) continue;
    CComVariant value;
    HRESULT hr = InValue(args, i, p, value);
    if (FAILED(hr)) return hr;
    hr = WireEncode(value, p.vt, ref_.bus, w, &BusObjects());
    if (FAILED(hr)) return hr;
  }
  const ChannelAnswer a = CallOnChannel(ch, std::move(w));
  if (FAILED(a.status)) return a.status;
  WireReader r = AnswerOf(a);
  int32_t hr = 0;
  if (!r.Get(hr)) return RpcCallFailed();
  // The rest of the answer is left unread, as out values of a failed call are not used.
  if (FAILED(hr)) return hr;
  // Each decode moves r forward, so the values have to be taken strictly in the order of the
  // parameters.
  const HRESULT th = TakeOuts(m, args, result, [&](const ParamInfo& p, CComVariant& value) {
    return WireDecode(r, p.vt, value, &BusObjects());
  });
  if (FAILED(th)) return th;
  // Bytes left over mean that the answer does not fit the member's declaration. By then the out
  // values have already been handed to the caller.
  return r.AtEnd() ? hr : RpcCallFailed();
}

HRESULT CDBusProxy::InValue(DispArgs& args, UINT i, const ParamInfo& p, CComVariant& value) {
  VARIANT* raw = args.Raw(i);
  // Brings the value to the declared type, as Encode and WireEncode expect: the string "7" for a
  // VT_I4 parameter travels as the number 7. A VT_VARIANT parameter keeps the caller's type and
  // only has its reference resolved.
  return p.vt == VT_VARIANT ? VariantCopyInd(&value, raw) : VariantChangeType(&value, raw, 0, p.vt);
}

template <typename Next>
HRESULT CDBusProxy::TakeOuts(const MemberInfo& m, DispArgs& args, VARIANT* result, Next&& next) {
  UINT argIndex = 0;
  for (const ParamInfo& p : m.params) {
    // The 0 for a RetVal is a filler; that branch does not use i.
    const UINT i = p.dir == ParamDir::RetVal ? 0 : argIndex++;
    if (!TravelsOut(p)) continue;
    CComVariant value;
    HRESULT dh = next(p, value);
    if (FAILED(dh)) return dh;
    if (p.dir == ParamDir::RetVal) {
      // Detach moves the value out without a copy, so the caller becomes the one to clear it.
      // Without a result the value was still decoded, to get past it, and is dropped here.
      if (result) value.Detach(result);
    } else {
      HRESULT sh = args.SetOut(i, value);
      if (FAILED(sh)) return sh;
    }
  }
  return S_OK;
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
    // The pointer handed out needs a reference of its own, which the caller releases.
    owner_->AddRef();
    return S_OK;
  }
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    if (!sink) return E_POINTER;
    ObjectRef r;
    // The sink is exported before the call, because the server needs a reference it can call back
    // on, made for the peer that holds the remote object.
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
    // The error branches have put their code into hr, so the cookie below is read only from an
    // answer with the signature "iu".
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
    // The iid goes along because the request is addressed to the container and has to name the
    // connection point. The explicit quint32 fixes the D-Bus type as "u".
    m.setArguments({GuidText(iid_), QVariant::fromValue<quint32>(cookie)});
    const Answer answer = CallAndWait(m);
    const QDBusMessage& reply = *answer;
    if (reply.type() != QDBusMessage::ReplyMessage) return ErrorToHResult(reply);
    if (reply.signature() != QLatin1String("i")) return RpcCallFailed();
    return reply.arguments().at(0).toInt();
  }
  HRESULT EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

 private:
  // A counted reference: the proxy, and with it the reference on the remote object, lives at least
  // as long as this point.
  CComPtr<CDBusProxy> owner_;
  IID iid_;
};

// Succeeds for any iid without asking the server; an unsupported one shows up at Advise. Each call
// makes a new point, so two points for the same iid are different objects.
HRESULT CDBusProxy::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = new CProxyPoint(this, iid);
  return S_OK;
}

HRESULT ProxyFor(const ObjectRef& ref, IUnknown** out) {
  *out = nullptr;
  // Needs gBus to be set. For an object of this process the caller gets the real pointer, so calls
  // on it do not travel.
  if (ref.bus == gBus->unique) {
    // One of ours came back: the object itself.
    auto it = gBus->exports.find(ref.path);
    // The path may name an export that has since been withdrawn.
    if (it == gBus->exports.end()) return RPC_E_DISCONNECTED;
    *out = it->second.object.Get();
    (*out)->AddRef();
    return S_OK;
  }
  // QDBusObjectPath empties a malformed path, so "/a//b" fails the test just like a path without a
  // leading slash.
  if (ref.bus.isEmpty() || !QDBusObjectPath(ref.path).path().startsWith('/')) return DISP_E_TYPEMISMATCH;
  const InterfaceInfo* info = FindInterfaceInfo(ref.interfaceName.toStdString());
  // Proxies are not shared: receiving the same reference twice gives two objects, so comparing
  // pointers does not tell whether they stand for the same remote object.
  CDBusProxy* p = new CDBusProxy(ref, info);
  *out = static_cast<IDispatch*>(p);
  return S_OK;
}

const ObjectRef* ProxyRefOf(IUnknown* object) {
  CComPtr<IDispatch> disp;
  if (!object || FAILED(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp)))) return nullptr;
  // Any object may come in here; the dynamic_cast singles out the proxies, and other objects yield
  // null.
  auto* proxy = dynamic_cast<CDBusProxy*>(disp.Get());
  // Points into the proxy, and disp gives up its reference on return, so the result is valid only
  // while the caller keeps object alive.
  return proxy ? &proxy->Ref() : nullptr;
}

}  // namespace pel::comlocal

namespace pel {

// Registering an iid again replaces its earlier factory.
void RegisterProxyFactory(REFIID iid, ProxyFactory factory) { comlocal::ProxyFactories()[iid] = std::move(factory); }

HRESULT GetProxyLocation(IUnknown* object, std::string* bus, std::string* path) {
  if (!object || !bus || !path) return E_POINTER;
  const comlocal::ObjectRef* ref = comlocal::ProxyRefOf(object);
  // An object of this process has no proxy location; bus and path are left as they were.
  if (!ref) return E_INVALIDARG;
  *bus = ref->bus.toStdString();
  *path = ref->path.toStdString();
  return S_OK;
}

}  // namespace pel
