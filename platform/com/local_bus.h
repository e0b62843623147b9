// The local servers' shared state and the pieces that the proxy, export and activation
// parts of the layer share (internal to platform/com).
#pragma once

#include "platform/com/local_marshal.h"
#include "platform/com/local_server.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVirtualObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace pel::comlocal {

inline const QString kPrefix = QStringLiteral("jp.velmora.");
inline const QString kFactoryInterface = QStringLiteral("jp.velmora.IClassFactory");
inline const QString kUnknownInterface = QStringLiteral("jp.velmora.IUnknown");
inline const QString kContainerInterface = QStringLiteral("jp.velmora.IConnectionPointContainer");
inline const QString kRejectedError = QStringLiteral("jp.velmora.Error.CallRejected");
inline const QString kTimeoutError = QStringLiteral("jp.velmora.Error.Timeout");

inline HRESULT RpcUnavailable() { return HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE); }
inline HRESULT RpcCallFailed() { return HRESULT_FROM_WIN32(RPC_S_CALL_FAILED); }

inline QString GuidText(REFGUID g) { return QString::fromStdString(GuidToString(g)); }

inline std::optional<GUID> GuidFrom(const QString& s) { return ParseGuid(s.toStdString(), GuidBraces::Optional); }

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

struct Bus {
  QDBusConnection conn{QStringLiteral("pel-com-unset")};
  QString unique;
  std::unique_ptr<QDBusVirtualObject> handler;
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

extern Bus* gBus;

// The incoming call being served on this thread (null when none), and the call time-out
// that a CCallTimeout set for this thread.
extern thread_local const QDBusMessage* tCurrentCall;
extern thread_local int tCallTimeout;
extern thread_local bool tCallTimeoutSet;

struct CallScope {
  const QDBusMessage* saved;
  explicit CallScope(const QDBusMessage& m) : saved(tCurrentCall) { tCurrentCall = &m; }
  ~CallScope() { tCurrentCall = saved; }
};

// libdbus re-enables reading from a connection when the messages it received are freed
// (past 63 MiB of live messages it stops reading); that must happen on the connection's
// own thread, where its socket notifiers live. So messages received are freed there.
void FreeOnConnectionThread(QDBusMessage&& m);

// An answer received, freed on the connection's thread.
struct ConnectionThreadDelete {
  void operator()(QDBusMessage* m) const {
    FreeOnConnectionThread(std::move(*m));
    delete m;
  }
};
using Answer = std::unique_ptr<QDBusMessage, ConnectionThreadDelete>;

// The HRESULT for a failed bus call.
HRESULT ErrorToHResult(const QDBusMessage& reply);
// Sends a call and waits for its answer (at most the call time-out) while serving
// incoming calls; past kMaxNestedCalls nested waits it is refused at once.
Answer CallAndWait(const QDBusMessage& msg);

// Interface pointers on the bus: what the marshalling uses.
const ObjectCodec& BusObjects();
HRESULT ExportObject(IUnknown* object, const InterfaceInfo* primary, const QString& owner, ObjectRef& ref);
HRESULT ProxyFor(const ObjectRef& ref, IUnknown** out);
void ReleaseExport(const QString& path);
const InterfaceInfo* PrimaryInfoOf(IUnknown* object, const std::vector<const InterfaceInfo*>& known);
void CheckLastObject();
// The proxy's location when object is one (null otherwise).
const ObjectRef* ProxyRefOf(IUnknown* object);

// The handler of every path of this process on the bus.
std::unique_ptr<QDBusVirtualObject> MakeBusObject();
// Serves a received call on the main thread (in arrival order).
void PostCall(QDBusMessage&& message);

// Activation and publishing (the class table's hooks).
HRESULT CreateLocal(REFCLSID clsid, const ClassRegistration& reg, REFIID iid, void** object);
HRESULT Publish(REFCLSID clsid, IUnknown* factory, DWORD flags);
void Withdraw(REFCLSID clsid);
void Suspend(bool suspended);

}  // namespace pel::comlocal
