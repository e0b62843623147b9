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
#include <set>
#include <string>
#include <vector>

namespace pel::comlocal {

inline const QString kPrefix = QStringLiteral("jp.velmora.");
inline const QString kFactoryInterface = QStringLiteral("jp.velmora.IClassFactory");
inline const QString kUnknownInterface = QStringLiteral("jp.velmora.IUnknown");
inline const QString kContainerInterface = QStringLiteral("jp.velmora.IConnectionPointContainer");
inline const QString kChannelInterface = QStringLiteral("jp.velmora.IChannel");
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

struct Channel;
class WireReader;
class WireWriter;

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
  bool busGone = false;   // the connection to the bus broke (its daemon ended)
  // The private sockets to other processes (local_channel), by the peer's unique name;
  // peers whose calls stay on the bus; peers this process is opening a socket to.
  std::map<QString, std::shared_ptr<Channel>> channels;
  std::set<QString> busOnly;
  std::set<QString> opening;
};

extern Bus* gBus;

// Who made an incoming call: its bus name, and its process and user where the transport
// knows them (a private socket does; on the bus they are asked of the bus daemon).
struct Caller {
  QString bus;
  int pid = -1;
  int uid = -1;
};

// The incoming call being served on this thread (null when none), and the call time-out
// that a CCallTimeout set for this thread.
extern thread_local const Caller* tCurrentCall;
extern thread_local int tCallTimeout;
extern thread_local bool tCallTimeoutSet;

struct CallScope {
  const Caller* saved;
  explicit CallScope(const Caller& c) : saved(tCurrentCall) { tCurrentCall = &c; }
  ~CallScope() { tCurrentCall = saved; }
};

// The time-out of a call this thread makes now (kNoCallTimeout: none).
inline int CallLimit() { return tCallTimeoutSet ? tCallTimeout : gBus->callTimeoutMs; }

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
// The connection to the bus broke: every peer went with it, so the objects held for them
// are released; a server then ends (QCoreApplication::exit(0) once no nested loop runs).
void BusGone();
// The proxy's location when object is one (null otherwise).
const ObjectRef* ProxyRefOf(IUnknown* object);

// The handler of every path of this process on the bus.
std::unique_ptr<QDBusVirtualObject> MakeBusObject();
// Serves a received call on the main thread (in arrival order).
void PostCall(QDBusMessage&& message);

// The private sockets between two processes (local_channel): once a client calls into a
// process, its calls, their answers, the events back and Release travel on a connected
// AF_UNIX stream socket of the two, in the layer's own framing (local_wire), read and
// written by the apartment threads themselves. The bus keeps names, activation, the
// remaining members of IUnknown and the connection points, and peer death.
//
// The socket to peer for calls of this thread; null when they go over the bus (another
// thread than the apartment's, a peer that cannot take a socket, one that broke, or
// PELORIN_COM_CALLS_ON_BUS set in the environment). With setUp, the first use opens it (one
// call over the bus); when that call shows the peer gone, out of time or the wait too
// deep, *failed is the call's answer (RPC_S_SERVER_UNAVAILABLE, RPC_E_TIMEOUT,
// RPC_E_CALL_REJECTED) and the call is not made on the bus either.
Channel* ChannelTo(const QString& peer, bool setUp, HRESULT* failed = nullptr);
// The largest frame a socket carries (the bus's own limit of one message).
inline constexpr size_t kMaxFrame = size_t{128} << 20;
// Starts a request for path's member of interface; its arguments follow in w.
void BeginRequest(WireWriter& w, const QString& path, const QString& interface, const QString& member, bool noReply);
// The answer of a call on a socket: status is the transport's (S_OK: the answer is in
// frame, read from AnswerOf).
struct ChannelAnswer {
  HRESULT status = S_OK;
  std::string frame;
};
WireReader AnswerOf(const ChannelAnswer& a);
// Sends the request and waits for its answer as CallAndWait does (time-out, nesting,
// serving incoming calls meanwhile); a socket that breaks is RPC_S_SERVER_UNAVAILABLE.
ChannelAnswer CallOnChannel(Channel* channel, WireWriter&& request);
// Sends a request that wants no answer.
void SendOnChannel(Channel* channel, WireWriter&& request);
// The bus's side of opening: takes the socket a peer sends (same user, and made by the
// process that owns the caller's bus name) and answers the call.
void AcceptChannel(const QDBusMessage& msg);
// Serves a call that came on a socket: the answer (the HRESULT first) goes into answer;
// the result is the transport's status. after runs once the answer is sent.
HRESULT ServeWireCall(const QString& path, const QString& interface, const QString& member, WireReader& args,
                      WireWriter& answer, std::function<void()>& after);

// Activation and publishing (the class table's hooks).
HRESULT CreateLocal(REFCLSID clsid, const ClassRegistration& reg, REFIID iid, void** object);
HRESULT Publish(REFCLSID clsid, IUnknown* factory, DWORD flags);
void Withdraw(REFCLSID clsid);
void Suspend(bool suspended);

}  // namespace pel::comlocal
