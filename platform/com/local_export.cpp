// The server side of the local servers: the paths this process exports, the handler of
// incoming calls and the introspection data.
#include "platform/com/connection_point.h"
#include "platform/com/local_bus.h"
#include "platform/com/local_wire.h"
#include "platform/win/trace.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QThread>
#include <QTimer>

#include <set>

// Serves this process's COM objects to other processes. A bus message is queued to the
// application's thread, and Dispatch routes it by path and interface to class creation, reference
// handling, connection points or a member call through IDispatch. Calls from a private socket
// enter at ServeWireCall and share the member lookup and InvokeMember with the bus. Exported
// objects sit in gBus->exports, each entry keyed by its path and held for one owner, until that
// owner releases it or leaves the bus. Releasing an entry leads to CheckLastObject, which can end
// the server.
PEL_TRACE_CHANNEL(com);

namespace pel::comlocal {

void WatchOwner(const QString& owner);

// The first match wins, so the order of known decides which interface becomes the primary one. The
// queried pointer is released at once because only the fact that it exists matters here. Returns
// null when the object answers to none of them.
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

// Makes a reference to object that belongs to owner and describes it in ref. A local object gets a
// new entry and path on every call, even for the same owner, so each reference is released
// separately. A proxy adds nothing to the local table: its own process makes the entry.
HRESULT ExportObject(IUnknown* object, const InterfaceInfo* primary, const QString& owner, ObjectRef& ref) {
  // A proxy travels as the reference it stands for.
  CComPtr<IDispatch> disp;
  // The result is not checked: disp stays null when the object has no IDispatch, and the object is
  // then exported as a local one.
  object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp));
  if (disp) {
    // A proxy (recognised by its type) travels as a new reference of the object's own
    // process, made for the receiver by that process.
    if (const ObjectRef* proxied = ProxyRefOf(disp)) {
      ref = *proxied;
      // Back to the object's own process: it finds the object by the path (this
      // reference is still held while the message travels ahead of its Release).
      if (owner == ref.bus) return S_OK;
      // The remote side accepts this only from the owner of ref.path, so the proxy's own reference
      // has to be alive during the call.
      QDBusMessage m = QDBusMessage::createMethodCall(ref.bus, ref.path, kUnknownInterface, QStringLiteral("AddRefFor"));
      m << owner;
      const Answer answer = CallAndWait(m);
      const QDBusMessage& reply = *answer;
      if (reply.type() != QDBusMessage::ReplyMessage) return ErrorToHResult(reply);
      // The signature is checked before the arguments are read, so a reply of another shape
      // becomes an error instead of an index past the end of the list.
      if (reply.signature() != QLatin1String("io")) return RpcCallFailed();
      HRESULT hr = reply.arguments().at(0).toInt();
      if (FAILED(hr)) return hr;
      // Only the path is new; bus and interfaceName stay as copied from the proxy's reference.
      ref.path = reply.arguments().at(1).value<QDBusObjectPath>().path();
      return S_OK;
    }
  }
  if (!primary) primary = PrimaryInfoOf(object, AllInterfaceInfos());
  // The counter only moves forward here: with nextExport at 7 this export is /obj/7 and the next
  // one /obj/8, so a late call to a released path does not reach a newer object.
  const QString path = QStringLiteral("/obj/%1").arg(gBus->nextExport++);
  Export e;
  // The entry owns this reference, which keeps the object alive until ReleaseExport.
  object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&e.object));
  e.primary = primary;
  e.owner = owner;
  gBus->exports[path] = std::move(e);
  // Until this is set CheckLastObject does nothing, so a server that has not yet handed out an
  // object does not end for having none.
  gBus->servedAny = true;
  WatchOwner(owner);
  ref.bus = gBus->unique;
  ref.path = path;
  ref.interfaceName = primary ? QString::fromStdString(primary->name) : QString();
  return S_OK;
}

// Takes the reference out and erases the entry before releasing it, so teardown that comes back
// into this table finds it consistent and no iterator is used afterwards. A path that is not in
// the table is ignored, which makes a repeated release harmless.
void ReleaseExport(const QString& path) {
  auto it = gBus->exports.find(path);
  if (it == gBus->exports.end()) return;
  CComPtr<IUnknown> object = std::move(it->second.object);
  gBus->exports.erase(it);
  object.Release();  // may run the object's teardown, which may call out
  CheckLastObject();
}

// Collects the paths first because ReleaseExport erases from the map being walked, and an object's
// teardown may remove further entries. Erasing the watcher at the end destroys it, so this must
// not run directly inside that watcher's signal.
void ReleaseExportsOf(const QString& owner) {
  std::vector<QString> paths;
  for (const auto& [path, e] : gBus->exports)
    if (e.owner == owner) paths.push_back(path);
  if (!paths.empty())
    PEL_TRACE(com, "%s left the bus: releasing the %zu objects held for it", qPrintable(owner), paths.size());
  for (const QString& p : paths) ReleaseExport(p);
  gBus->watchers.erase(owner);
}

// Keeps one watcher per owner, however many objects that owner holds. An empty owner is not
// watched, so its entries do not go away through this route.
void WatchOwner(const QString& owner) {
  if (owner.isEmpty() || gBus->watchers.count(owner)) return;
  auto w = std::make_unique<QDBusServiceWatcher>(owner, gBus->conn, QDBusServiceWatcher::WatchForUnregistration);
  QObject::connect(w.get(), &QDBusServiceWatcher::serviceUnregistered, [owner](const QString&) {
    // Deferred to the event loop because ReleaseExportsOf destroys the watcher that is emitting
    // this signal. By then gBus may be gone, hence the check.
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

// Quits the application's loop at its top level: inside a nested loop (a call waiting for
// its answer, a modal dialog) quitting would only cut that wait short.
void QuitAtTopLevel() {
  // Level 1 is the application's own loop. With a modal dialog open the level is 2, and the
  // function tries again every 20 ms until the inner loop has ended.
  if (QThread::currentThread()->loopLevel() > 1) return void(QTimer::singleShot(20, QuitAtTopLevel));
  QCoreApplication::exit(0);
}

// Both flags are set before anything is released: object teardown may lead back here, where
// busGone stops a second pass, and stopping makes HandleFactory refuse new objects.
void BusGone() {
  if (!gBus || gBus->busGone) return;
  gBus->busGone = true;
  gBus->stopping = true;
  PEL_TRACE(com, "the bus has gone: %zu objects held for peers are released%s", gBus->exports.size(),
            gBus->server ? " and the server ends" : "");
  // The owners are copied out because ReleaseExportsOf changes the map. Entries held by :1.5, :1.5
  // and :1.9 give two passes, the first releasing two objects.
  std::set<QString> owners;
  for (const auto& [path, e] : gBus->exports) owners.insert(e.owner);
  for (const QString& owner : owners) ReleaseExportsOf(owner);
  if (gBus->server) QTimer::singleShot(0, QuitAtTopLevel);
}

// Ends a server that has served objects and now has none. The test is made later, from the event
// loop, and looks at the counts again, so an object created or exported in the meantime keeps the
// process running.
void CheckLastObject() {
  if (!gBus || !gBus->servedAny || !gBus->server) return;
  QTimer::singleShot(0, [] {
    if (!gBus || ObjectCount() > 0 || !gBus->exports.empty()) return;
    // A registered callback replaces the default ending: the names stay on the bus and quitting is
    // left to the callback.
    if (gBus->lastObject) return gBus->lastObject();
    // Leave the bus names first: a client arriving now starts a new server.
    gBus->stopping = true;
    // A CreateInstance that is dispatched after this point is answered with CO_E_SERVER_STOPPING,
    // because stopping is already set.
    for (const PublishedClass& c : gBus->classes) {
      gBus->conn.unregisterService(c.busName);
      if (!c.alias.isEmpty()) gBus->conn.unregisterService(c.alias);
    }
    QCoreApplication::quit();
  });
}

// Receives the messages for the paths served here and moves them to the application's thread. It
// keeps no state of its own; what it serves is read from gBus.
class CBusObject final : public QDBusVirtualObject {
 public:
  // Returning true claims the message, so Qt sends no error reply of its own and Dispatch has to
  // answer. Messages other than method calls are declined.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
    if (message.type() != QDBusMessage::MethodCallMessage) return false;
    Post(QDBusMessage(message));
    return true;
  }

  // Everything runs on the apartment's thread, in arrival order; the message is freed on
  // the connection's thread afterwards.
  static void Post(QDBusMessage&& message) {
    // The queued lambda owns this holder: it dispatches the message, hands its content over to be
    // freed, then deletes the holder. Swapping instead of copying leaves no second reference to
    // the message's data on the posting thread.
    auto* held = new QDBusMessage;
    held->swap(message);
    // Queued even when the caller is already on the application's thread, so a handler does not
    // run inside Post and calls keep their order.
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

// Drops the answer when the caller asked for none. gBus is tested again because handlers get here
// after running object code.
void Reply(const QDBusMessage& msg, const QList<QVariant>& args) {
  if (!gBus || msg.isReplyRequired() == false) return;
  gBus->conn.send(msg.createReply(args));
}

// Used when the call itself is malformed or names something unknown. Failures of the object or of
// COM travel as an HRESULT in the first value of a normal reply instead.
void ReplyError(const QDBusMessage& msg, const char* name, const QString& text) {
  if (!gBus || !msg.isReplyRequired()) return;
  gBus->conn.send(msg.createErrorReply(QString::fromLatin1(name), text));
}

// Creates an object of a published class and exports it to the caller. Past the two argument
// checks the answer has the shape (hr, path, interface), whether creation succeeds or fails.
void HandleFactory(const QDBusMessage& msg) {
  if (msg.interface() != kFactoryInterface || msg.member() != QLatin1String("CreateInstance"))
    return ReplyError(msg, "org.freedesktop.DBus.Error.UnknownMethod", QStringLiteral("no such method"));
  if (msg.signature() != QLatin1String("s"))
    return ReplyError(msg, "org.freedesktop.DBus.Error.InvalidArgs", QStringLiteral("expected (s clsid)"));
  const QString text = msg.arguments().at(0).toString();
  // D-Bus does not allow an empty object path, so "/" fills that place in a failed answer.
  const QVariant noPath = QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")));
  // When both flags are set the call is refused below instead of being parked for a resume.
  if (gBus->suspended && !gBus->stopping) {
    gBus->waitingActivations.push_back(msg);  // answered on CoResumeClassObjects
    return;
  }
  if (gBus->stopping) return Reply(msg, {QVariant::fromValue<qint32>(CO_E_SERVER_STOPPING), noPath, QString()});
  PublishedClass* cls = nullptr;
  // An empty class id selects the first published class; a text that is neither empty nor a GUID
  // is answered with CO_E_CLASSSTRING.
  if (text.isEmpty()) {
    if (!gBus->classes.empty()) cls = &gBus->classes.front();
  } else if (auto g = GuidFrom(text)) {
    // The loop does not stop at a match, so if a class id is listed twice the later entry is used.
    for (PublishedClass& c : gBus->classes)
      if (c.clsid == *g) cls = &c;
  } else {
    return Reply(msg, {QVariant::fromValue<qint32>(CO_E_CLASSSTRING), noPath, QString()});
  }
  if (!cls) return Reply(msg, {QVariant::fromValue<qint32>(CLASS_E_CLASSNOTAVAILABLE), noPath, QString()});
  // What is needed from cls is copied now: CreateInstance runs the class's own code, which may
  // change gBus->classes and leave the pointer dangling.
  CComPtr<IClassFactory> factory = cls->factory;
  // REGCLS_SINGLEUSE has the value 0 and cannot be tested as a bit, so single use is the absence
  // of both multiple-use flags.
  const bool singleUse = (cls->flags & (REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE)) == 0;
  const QString busName = cls->busName;
  CComPtr<IUnknown> object;
  HRESULT hr = factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object));
  if (FAILED(hr)) return Reply(msg, {QVariant::fromValue<qint32>(hr), noPath, QString()});
  ObjectRef ref;
  // The caller's bus name becomes the owner, so the object is released when that caller leaves. If
  // the export fails, the local pointer drops the new object.
  hr = ExportObject(object, PrimaryInfoOf(object, AllInterfaceInfos()), msg.service(), ref);
  if (FAILED(hr)) return Reply(msg, {QVariant::fromValue<qint32>(hr), noPath, QString()});
  Reply(msg, {QVariant::fromValue<qint32>(S_OK), QVariant::fromValue(QDBusObjectPath(ref.path)), ref.interfaceName});
  // Reached only after a successful creation, so a failed attempt does not use up the class. The
  // entry is searched again by name because the list may have changed since cls was found.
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

// Handles the reference calls on one export. Release and AddRefFor are accepted only from the
// entry's owner, since each entry stands for that one peer's reference.
void HandleUnknown(const QDBusMessage& msg, const QString& path, Export& e) {
  const QString member = msg.member();
  if (member == QLatin1String("Release") && msg.signature().isEmpty()) {
    if (msg.service() != e.owner) return Reply(msg, {QVariant::fromValue<qint32>(E_ACCESSDENIED)});
    // The answer goes out first, so the caller does not wait for the object's teardown. After
    // ReleaseExport e refers to an erased entry and must not be touched.
    Reply(msg, {QVariant::fromValue<qint32>(S_OK)});
    ReleaseExport(path);
    return;
  }
  // Answers only whether the interface exists. The pointer is released and no new entry is made:
  // the caller goes on using the same path for the other interface.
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
    // ":1.42" passes if it is connected now and is not this process, while a well-known name such
    // as "org.freedesktop.DBus" fails on its first character.
    if (!peer.startsWith(QLatin1Char(':')) || peer == gBus->unique ||
        !gBus->conn.interface()->isServiceRegistered(peer).value()) {
      PEL_TRACE(com, "AddRefFor(\"%s\") from %s refused: not a connection on the bus", qPrintable(peer),
                qPrintable(msg.service()));
      return Reply(msg, {QVariant::fromValue<qint32>(E_INVALIDARG), QVariant::fromValue(QDBusObjectPath("/"))});
    }
    ObjectRef r;
    // If the object is itself a proxy, ExportObject waits for another process, and this entry may
    // be released meanwhile. The extra reference keeps the object alive, and e.primary is read
    // before the wait.
    CComPtr<IUnknown> keep = e.object;
    HRESULT hr = ExportObject(keep, e.primary, peer, r);
    return Reply(msg, {QVariant::fromValue<qint32>(hr), QVariant::fromValue(QDBusObjectPath(SUCCEEDED(hr) ? r.path : "/"))});
  }
  ReplyError(msg, "org.freedesktop.DBus.Error.UnknownMethod", QStringLiteral("no such method"));
}

// Connects a caller's sink to one of the object's connection points, or disconnects it. Advise
// answers (hr, cookie) and Unadvise answers (hr). The object is held by a reference of its own
// because its code may cause the entry e to disappear.
void HandleContainer(const QDBusMessage& msg, Export& e) {
  CComPtr<IUnknown> object = e.object;
  const QString member = msg.member();
  const bool advise = member == QLatin1String("Advise") && msg.signature() == QLatin1String("s(sos)");
  const bool unadvise = member == QLatin1String("Unadvise") && msg.signature() == QLatin1String("su");
  if (!advise && !unadvise)
    return ReplyError(msg, "org.freedesktop.DBus.Error.UnknownMethod", QStringLiteral("no such method"));
  // Keeps the shape each caller expects: a failed Advise still carries a cookie, with the value 0.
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
  // Despite its name, fail also carries the success code of Unadvise, whose answer is a single
  // HRESULT either way.
  if (unadvise) return fail(cp->Unadvise(msg.arguments().at(1).toUInt()));
  ObjectRef r;
  if (!RefFromVariant(msg.arguments().at(1), r) || r.bus != msg.service())
    return fail(CONNECT_E_CANNOTCONNECT);  // a caller hands in only sinks of its own
  CComPtr<IUnknown> sink;
  // The sink lives in the caller's process, so the connection point is given a proxy. By COM's
  // rules it takes its own reference in Advise, and the local one ends with this function.
  hr = ProxyFor(r, &sink);
  if (FAILED(hr)) return fail(hr);
  DWORD cookie = 0;
  hr = cp->Advise(sink, &cookie);
  Reply(msg, {QVariant::fromValue<qint32>(hr), QVariant::fromValue<quint32>(cookie)});
}

// The member a call names (its interface's description and the member), or null.
const MemberInfo* FindMember(const QString& interface, const QString& member, const InterfaceInfo** infoOut) {
  *infoOut = nullptr;
  if (!interface.startsWith(kPrefix)) return nullptr;
  const InterfaceInfo* info = FindInterfaceInfo(interface.mid(kPrefix.size()).toStdString());
  // From here on infoOut is filled even if the member is not found, which lets HandleAutomation
  // tell an unknown interface from an unknown member.
  if (!info) return nullptr;
  *infoOut = info;
  QString name = member;
  WORD kind = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
  // "put_Title" first looks for a property setter called Title. If there is one, the final lookup
  // uses "Title" with exactly that setter's kind; if not, the full name "put_Title" is looked up
  // as a method or getter.
  if (name.startsWith(QLatin1String("put_"))) {
    const MemberInfo* put = info->FindByName(name.mid(4).toStdString(), DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
    if (put) {
      name = name.mid(4);
      kind = put->kind;
    }
  }
  return info->FindByName(name.toStdString(), kind);
}

// The object's IDispatch for a call of info's member: the call names its interface, and
// only an object that implements it answers, through it.
HRESULT DispatchFor(Export& e, const InterfaceInfo* info, const QString& what, CComPtr<IDispatch>& disp) {
  void* p = nullptr;
  HRESULT hr = e.object->QueryInterface(info->iid, &p);
  // Attach takes over the reference QueryInterface returned, without another AddRef. The cast
  // requires that every described interface derives from IDispatch.
  if (SUCCEEDED(hr) && p) disp.Attach(static_cast<IDispatch*>(p));
  // A sink was handed over for its events interface: it answers that one through IDispatch.
  else if (info == e.primary) hr = e.object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp));
  else hr = E_NOINTERFACE;
  // Whatever the object returned, the caller sees E_NOINTERFACE.
  if (FAILED(hr)) {
    PEL_TRACE(com, "%s from %s refused: the object does not implement it", qPrintable(what),
              tCurrentCall ? qPrintable(tCurrentCall->bus) : "?");
    return E_NOINTERFACE;
  }
  return S_OK;
}

// Invokes m on disp unless hr failed already. nextIn(p, value) reads the next value
// that travels in, allRead() says whether the call carried exactly those. outs gets one
// value per out parameter: of the parameter's type, or empty when the call failed.
template <typename NextIn, typename AllRead>
HRESULT InvokeMember(IDispatch* disp, const MemberInfo& m, HRESULT hr, NextIn&& nextIn, AllRead&& allRead,
                     std::vector<CComVariant>& outs) {
  // Slots for the values; by-reference arguments point into them.
  std::vector<CComVariant> values(m.params.size());
  // These are plain bitwise copies or pointers into values, which owns strings and objects. values
  // has its final size from the start and must not grow or be cleared before Invoke returns.
  std::vector<VARIANT> natural;
  natural.reserve(m.params.size());
  CComVariant result;
  // With hr already failed nothing is read or invoked, but outs is still filled below.
  for (size_t i = 0; i < m.params.size() && SUCCEEDED(hr); ++i) {
    const ParamInfo& p = m.params[i];
    // A return value is not an argument for Invoke; it comes back through result.
    if (p.dir == ParamDir::RetVal) continue;
    if (TravelsIn(p)) {
      hr = nextIn(p, values[i]);
      if (FAILED(hr)) break;
    } else if (p.vt != VT_VARIANT) {
      values[i].vt = p.vt;  // an empty value of the type, for the callee to fill
    }
    if (p.dir == ParamDir::In) {
      natural.push_back(values[i]);
    } else {
      VARIANT ref;
      VariantInit(&ref);
      // For a VT_I4 the type becomes VT_BYREF | VT_I4 and the pointer leads to the value itself,
      // since members such as lVal and llVal share one address in the union. A VT_VARIANT
      // parameter needs the address of the whole VARIANT instead.
      ref.vt = static_cast<VARTYPE>(p.vt | VT_BYREF);
      ref.byref = p.vt == VT_VARIANT ? static_cast<void*>(static_cast<VARIANT*>(&values[i]))
                                     : static_cast<void*>(&values[i].llVal);
      natural.push_back(ref);
    }
  }
  // Checked before Invoke, so a call with left-over data is turned down before the object does
  // anything.
  if (SUCCEEDED(hr) && !allRead()) hr = DISP_E_TYPEMISMATCH;
  if (SUCCEEDED(hr)) {
    // DISPPARAMS wants the arguments last to first: (a, b, c) is passed as {c, b, a}. For a
    // property setter the new value is the last argument, so it lands at index 0, where the single
    // named argument DISPID_PROPERTYPUT applies to it.
    std::vector<VARIANT> reversed(natural.rbegin(), natural.rend());
    DISPID putId = DISPID_PROPERTYPUT;
    const bool put = (m.kind & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), put ? &putId : nullptr,
                      static_cast<UINT>(reversed.size()), put ? 1u : 0u};
    hr = disp->Invoke(m.id, IID_NULL, LOCALE_USER_DEFAULT, m.kind, &params, &result, nullptr, nullptr);
  }
  // Runs after a failure too: callers step through outs with their own index and rely on one entry
  // for each parameter that travels out.
  for (size_t i = 0; i < m.params.size(); ++i) {
    const ParamInfo& p = m.params[i];
    if (!TravelsOut(p)) continue;
    CComVariant& value = outs.emplace_back();
    if (SUCCEEDED(hr)) {
      const VARIANT& src = p.dir == ParamDir::RetVal ? static_cast<const VARIANT&>(result) : values[i];
      // The object may answer with another type than declared, such as a VT_I2 for a VT_I4, so the
      // value is converted. If that is impossible the value is left empty and hr stays as it was.
      if (p.vt == VT_VARIANT) VariantCopy(&value, &src);
      else if (FAILED(VariantChangeType(&value, &src, 0, p.vt))) VariantInit(&value);
    }
  }
  return hr;
}

// refused: a failure to answer without serving the call (S_OK serves it).
void HandleAutomation(const QDBusMessage& msg, Export& e, HRESULT refused) {
  // Serves a member call from the bus. Unknown names and wrong signatures get a D-Bus error; after
  // that a failure travels as the leading hr, followed by a value for each out parameter.
  const InterfaceInfo* info = nullptr;
  const MemberInfo* m = FindMember(msg.interface(), msg.member(), &info);
  if (!info) return ReplyError(msg, "org.freedesktop.DBus.Error.UnknownInterface", QStringLiteral("no such interface"));
  if (!m) return ReplyError(msg, "org.freedesktop.DBus.Error.UnknownMethod", QStringLiteral("no such member"));
  if (msg.signature() != InSignature(*m))
    return ReplyError(msg, "org.freedesktop.DBus.Error.InvalidArgs",
                      QStringLiteral("expected (%1)").arg(InSignature(*m)));
  CComPtr<IDispatch> disp;
  HRESULT hr = refused;
  if (SUCCEEDED(hr)) hr = DispatchFor(e, info, msg.interface() + QLatin1Char('.') + msg.member(), disp);
  const QList<QVariant> in = msg.arguments();
  // Advances only for parameters that travel in. The signature has already matched, so the index
  // stays within the list and the allRead test below can simply say true.
  int next = 0;
  std::vector<CComVariant> outs;
  hr = InvokeMember(
      disp, *m, hr, [&](const ParamInfo& p, VARIANT& v) { return Decode(in.at(next++), p.vt, v, &BusObjects()); },
      [] { return true; }, outs);
  QList<QVariant> answer{QVariant::fromValue<qint32>(hr)};
  size_t k = 0;
  for (const ParamInfo& p : m->params) {
    if (!TravelsOut(p)) continue;
    QVariant encoded;
    // If a value cannot be encoded, an empty one of the same type takes its place, so the number
    // and order of values still fit the member. Objects among the values are exported to the
    // calling peer through BusObjects.
    if (FAILED(Encode(outs[k++], p.vt, msg.service(), encoded, &BusObjects()))) {
      CComVariant none;
      Encode(none, p.vt, msg.service(), encoded, &BusObjects());
    }
    answer << encoded;
  }
  Reply(msg, answer);
}

// A call that came on a private socket: the same members as on the bus, from the peer
// at the socket's other end (tCurrentCall).
HRESULT ServeWireCall(const QString& path, const QString& interface, const QString& member, WireReader& args,
                      WireWriter& answer, std::function<void()>& after) {
  // The returned HRESULT says whether the call was served at all; the object's own result is
  // written to answer. A caller must therefore look at both, and tCurrentCall has to be set
  // beforehand because it identifies the peer.
  if (!gBus || !tCurrentCall) return RPC_E_DISCONNECTED;
  const QString& caller = tCurrentCall->bus;
  auto it = gBus->exports.find(path);
  if (it == gBus->exports.end()) return RPC_E_DISCONNECTED;
  Export& e = it->second;
  if (interface == kUnknownInterface) {
    if (member == QLatin1String("Release") && args.AtEnd()) {
      if (caller != e.owner) {
        answer.Put<int32_t>(E_ACCESSDENIED);
        return S_OK;
      }
      answer.Put<int32_t>(S_OK);
      // The release is handed back as a follow-up step, so the object's teardown does not run
      // while the answer is still being built.
      after = [path] { ReleaseExport(path); };
      return S_OK;
    }
    QString iid;
    // The text is read only when the member name matches, since reading moves args forward.
    if (member == QLatin1String("QueryInterface") && args.GetText(iid) && args.AtEnd()) {
      auto g = GuidFrom(iid);
      HRESULT hr = E_INVALIDARG;
      if (g) {
        void* p = nullptr;
        hr = e.object->QueryInterface(*g, &p);
        if (SUCCEEDED(hr) && p) static_cast<IUnknown*>(p)->Release();
      }
      answer.Put<int32_t>(hr);
      return S_OK;
    }
    // Other members of this interface, AddRefFor included, are not served on the socket.
    return DISP_E_MEMBERNOTFOUND;
  }
  const InterfaceInfo* info = nullptr;
  const MemberInfo* m = FindMember(interface, member, &info);
  if (!m) return DISP_E_MEMBERNOTFOUND;
  CComPtr<IDispatch> disp;  // holds the object while the call may release its export
  // This is the last use of e: the invoked member may release the export, and only disp keeps the
  // object alive after that.
  HRESULT hr = DispatchFor(e, info, interface + QLatin1Char('.') + member, disp);
  std::vector<CComVariant> outs;
  hr = InvokeMember(
      disp, *m, hr, [&](const ParamInfo& p, VARIANT& v) { return WireDecode(args, p.vt, v, &BusObjects()); },
      [&] { return args.AtEnd(); }, outs);
  answer.Put<int32_t>(hr);
  size_t k = 0;
  for (const ParamInfo& p : m->params) {
    if (!TravelsOut(p)) continue;
    // A failed encode may have written part of a value. If the answer had 12 bytes and the attempt
    // left 20, it is cut back to 12 before the empty value is written, so the reader stays in
    // step.
    const size_t mark = answer.Bytes().size();
    if (FAILED(WireEncode(outs[k++], p.vt, caller, answer, &BusObjects()))) {
      answer.Bytes().resize(mark);
      CComVariant none;
      WireEncode(none, p.vt, caller, answer, &BusObjects());
    }
  }
  return S_OK;
}

// Routes one call. Introspect and Ping come before the path lookup and so are answered on any
// path; "/" belongs to the channel and the factory, and other paths must be in the export table.
void CBusObject::Dispatch(const QDBusMessage& msg) {
  if (!gBus) return;
  const Caller caller{msg.service()};
  CallScope scope(caller);
  const QString path = msg.path();
  if (msg.interface() == QLatin1String("org.freedesktop.DBus.Introspectable") &&
      msg.member() == QLatin1String("Introspect")) {
    // An unknown path yields an empty body, so the caller gets a valid node that lists only the
    // Introspectable interface.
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
  if (path == QLatin1String("/") && msg.interface() == kChannelInterface) return AcceptChannel(msg);
  if (path == QLatin1String("/")) return HandleFactory(msg);
  // The handlers receive a reference into the table, which is valid only as long as the entry is;
  // they must take their own reference before running code that may release it.
  auto it = gBus->exports.find(path);
  if (it == gBus->exports.end())
    return ReplyError(msg, "org.freedesktop.DBus.Error.UnknownObject", QStringLiteral("no such object"));
  if (msg.interface() == kUnknownInterface) return HandleUnknown(msg, path, it->second);
  if (msg.interface() == kContainerInterface) return HandleContainer(msg, it->second);
  if (msg.interface().startsWith(kPrefix)) return HandleAutomation(msg, it->second, S_OK);
  ReplyError(msg, "org.freedesktop.DBus.Error.UnknownInterface", QStringLiteral("no such interface"));
}

// Names and types are inserted as they are, so they must not contain characters that are special
// in XML.
QString MethodXml(const QString& name, const std::vector<std::pair<QString, QString>>& in,
                  const std::vector<std::pair<QString, QString>>& out) {
  QString x = QStringLiteral("    <method name=\"%1\">\n").arg(name);
  for (const auto& [n, t] : in) x += QStringLiteral("      <arg name=\"%1\" type=\"%2\" direction=\"in\"/>\n").arg(n, t);
  for (const auto& [n, t] : out) x += QStringLiteral("      <arg name=\"%1\" type=\"%2\" direction=\"out\"/>\n").arg(n, t);
  return x + QStringLiteral("    </method>\n");
}

// Describes the calls as HandleAutomation serves them, which is why each method's out list begins
// with hr of type "i". A change to the answer's layout has to be made here as well.
QString InterfaceXml(const InterfaceInfo& info) {
  QString x = QStringLiteral("  <interface name=\"%1%2\">\n").arg(kPrefix, QString::fromStdString(info.name));
  for (const MemberInfo& m : info.members) {
    std::vector<std::pair<QString, QString>> in, out{{QStringLiteral("hr"), QStringLiteral("i")}};
    int n = 0;
    // The number counts every parameter, whichever way it travels. If the first travels only in
    // and the second both ways, they appear as a0, a1 and a1_out.
    for (const ParamInfo& p : m.params) {
      const QString argName = QStringLiteral("a%1").arg(n++);
      if (TravelsIn(p)) in.push_back({argName, SignatureOf(p.vt)});
      if (TravelsOut(p)) out.push_back({argName + QStringLiteral("_out"), SignatureOf(p.vt)});
    }
    x += MethodXml(BusMethodName(m), in, out);
  }
  return x + QStringLiteral("  </interface>\n");
}

// Returns only the interface elements; Dispatch adds the surrounding node. For an exported object
// it asks the object itself about each described interface, so the text reflects that object and
// not just its class.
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
  // The primary interface is listed without asking the object: a sink may answer its events
  // interface only through IDispatch, as DispatchFor allows. Remembering it in listed prevents a
  // second entry below.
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

std::unique_ptr<QDBusVirtualObject> MakeBusObject() { return std::make_unique<CBusObject>(); }

// Puts a message into the same queue as those arriving from the bus, so it is handled in turn with
// them.
void PostCall(QDBusMessage&& message) { CBusObject::Post(std::move(message)); }

// The codec that turns objects into references and back while values are encoded, shared by bus
// and socket calls. Outgoing objects are exported with no primary given, so ExportObject looks one
// up; incoming references become proxies.
const ObjectCodec& BusObjects() {
  static const ObjectCodec codec{
      [](IUnknown* object, const QString& peer, ObjectRef& ref) { return ExportObject(object, nullptr, peer, ref); },
      [](const ObjectRef& ref, IUnknown** object) { return ProxyFor(ref, object); }};
  return codec;
}

}  // namespace pel::comlocal
