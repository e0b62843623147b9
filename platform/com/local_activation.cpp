// Activation of the local servers: starting a class's server, finding it by its bus
// name and asking its factory; publishing this process's class objects.
#include "platform/com/local_bus.h"
#include "platform/win/paths.h"
#include "platform/win/trace.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>

PEL_TRACE_CHANNEL(com);

namespace pel::comlocal {

namespace {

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
  // A server outlives the client that started it, so it must not hold the client's
  // standard streams (a client whose output is read through a pipe would otherwise look
  // unfinished until the server ends): input from /dev/null, output appended to the
  // servers' log in the runtime folder.
  const std::string log = (pel::EnsureFolderPath(pel::Folder::Runtime) / "servers.log").string();
  posix_spawn_file_actions_t io;
  posix_spawn_file_actions_init(&io);
  posix_spawn_file_actions_addopen(&io, 0, "/dev/null", O_RDONLY, 0);
  std::error_code ec;
  const bool restart = std::filesystem::file_size(log, ec) > (4u << 20) && !ec;  // keep it small
  posix_spawn_file_actions_addopen(&io, 1, log.c_str(), O_WRONLY | O_CREAT | (restart ? O_TRUNC : O_APPEND), 0600);
  posix_spawn_file_actions_adddup2(&io, 1, 2);
  pid_t pid = 0;
  const int failed = ::posix_spawn(&pid, argv[0], &io, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&io);
  if (failed != 0) return -1;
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

}  // namespace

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
  for (QDBusMessage& m : waiting) PostCall(std::move(m));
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

}  // namespace pel::comlocal
