// The local servers' process-wide part: joining the bus, the names of classes, time-outs
// and the caller's identity. The rest: local_marshal (values), local_proxy (the client
// side), local_export (the server side), local_activation (starting and publishing).
#include "platform/com/local_server.h"

#include "platform/com/local_bus.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QThread>
#include <QTimer>

namespace pel {

namespace comlocal {

Bus* gBus = nullptr;

thread_local const Caller* tCurrentCall = nullptr;
thread_local int tCallTimeout = 0;
thread_local bool tCallTimeoutSet = false;

void FreeOnConnectionThread(QDBusMessage&& m) {
  if (!gBus) return;
  QObject* owner = gBus->conn.interface();
  if (!owner || owner->thread() == QThread::currentThread()) return;
  // QDBusMessage has no move constructor: a "moved" copy would leave the caller a
  // reference, and whichever thread dropped the last one would free the message. Take
  // the caller's reference itself.
  auto* held = new QDBusMessage;
  held->swap(m);
  QMetaObject::invokeMethod(owner, [held] { delete held; }, Qt::QueuedConnection);
}

}  // namespace comlocal

using namespace comlocal;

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
  bus->handler = MakeBusObject();
  if (!bus->conn.registerVirtualObject(QStringLiteral("/"), bus->handler.get(), QDBusConnection::SubPath)) {
    delete bus;
    return CO_E_SERVER_EXEC_FAILURE;
  }
  gBus = bus;
  // The library announces a broken connection (the bus daemon ended) as a local signal;
  // a timer's start slot takes it to the loop.
  auto* gone = new QTimer(QCoreApplication::instance());
  gone->setSingleShot(true);
  QObject::connect(gone, &QTimer::timeout, [] { BusGone(); });
  bus->conn.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"), QStringLiteral("org.freedesktop.DBus.Local"),
                    QStringLiteral("Disconnected"), gone, SLOT(start()));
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

std::string CallerBusName() { return tCurrentCall ? tCurrentCall->bus.toStdString() : std::string(); }

HRESULT CoGetCallerProcessId(DWORD* pid) {
  if (!pid) return E_POINTER;
  *pid = 0;
  if (!tCurrentCall || !gBus) return RPC_E_CALL_COMPLETE;
  if (tCurrentCall->pid >= 0) {
    *pid = static_cast<DWORD>(tCurrentCall->pid);
    return S_OK;
  }
  QDBusReply<uint> r = gBus->conn.interface()->servicePid(tCurrentCall->bus);
  if (!r.isValid()) return E_FAIL;
  *pid = r.value();
  return S_OK;
}

HRESULT CoGetCallerUserId(DWORD* uid) {
  if (!uid) return E_POINTER;
  *uid = 0;
  if (!tCurrentCall || !gBus) return RPC_E_CALL_COMPLETE;
  if (tCurrentCall->uid >= 0) {
    *uid = static_cast<DWORD>(tCurrentCall->uid);
    return S_OK;
  }
  QDBusReply<uint> r = gBus->conn.interface()->serviceUid(tCurrentCall->bus);
  if (!r.isValid()) return E_FAIL;
  *uid = r.value();
  return S_OK;
}

size_t ExportedObjectCount() { return gBus ? gBus->exports.size() : 0; }

}  // namespace pel
