// Local servers against clients that misbehave: classes known by CLSID only, calls on
// interfaces an object lacks, references for names that never leave, hung servers and
// sinks, and activation held by a suspended server.
#include "local_server_fixture.h"
#include "platform/com/connection_point.h"
#include "platform/com/local_bus.h"
#include "platform/com/local_wire.h"
#include "platform/win/unique_fd.h"

#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QProcess>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cstring>
#include <vector>

namespace {

using namespace comtest;

TEST_F(LocalServer, AClassKnownByItsClsidOnlyIsServedUnderItsClsidsName) {
  EXPECT_EQ(pel::BusNameForClsid(calc::CLSID_Calc), "jp.velmora.Class_0B7C43D15E2F4A609D113C5E7A9B2F03");
  CComPtr<IDispatch> bare, c, twin;
  ASSERT_EQ(bare.CoCreateInstance(calc::CLSID_BareCalc, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  EXPECT_EQ(Add(bare, 2, 2), 4);
  EXPECT_TRUE(Owned(NameOf(calc::CLSID_BareCalc)));
  // Two servers whose ProgIDs share their first part ("PelComTest") have names of their own;
  // the first one to start also answers to the ProgID's name.
  ASSERT_EQ(c.CoCreateInstance(calc::CLSID_Calc, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  ASSERT_EQ(twin.CoCreateInstance(calc::CLSID_TwinCalc, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  const ULONG pb = PidOf(bare), pc = PidOf(c), pt = PidOf(twin);
  EXPECT_NE(pc, pt);
  EXPECT_NE(pb, pc);
  EXPECT_EQ(Add(twin, 20, 1), 21);
  EXPECT_EQ(QDBusConnection::sessionBus().interface()->serviceOwner(kCalcBus).value(), Where(c).bus);
  bare.Release();
  c.Release();
  twin.Release();
  EXPECT_TRUE(Until([&] { return Ended(pb) && Ended(pc) && Ended(pt); }));
}

TEST_F(LocalServer, AnObjectAnswersOnlyTheInterfacesItImplements) {
  CComPtr<IDispatch> c;
  ASSERT_EQ(c.CoCreateInstance(calc::CLSID_Calc, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  const Location at = Where(c);
  // The events interface's member 1 is not the calculator's member 1 (Add).
  const QDBusMessage r = RawCall(at.bus, at.path, QStringLiteral("jp.velmora._ICalcEvents"), QStringLiteral("OnPing"),
                                 {QVariant::fromValue<qint32>(5), QVariant::fromValue(true)});
  ASSERT_EQ(r.type(), QDBusMessage::ReplyMessage) << r.errorMessage().toStdString();
  EXPECT_EQ(r.arguments().at(0).toInt(), E_NOINTERFACE);
  CComVariant total;
  ASSERT_EQ(Call(c, calc::kTotal, {}, &total, DISPATCH_PROPERTYGET), S_OK);
  EXPECT_EQ(total.lVal, 0);
  const QDBusMessage ok = RawCall(at.bus, at.path, QStringLiteral("jp.velmora.ICalc"), QStringLiteral("Add"),
                                  {QVariant::fromValue<qint32>(5), QVariant::fromValue<qint32>(6)});
  ASSERT_EQ(ok.type(), QDBusMessage::ReplyMessage);
  EXPECT_EQ(ok.arguments().at(1).toInt(), 11);
}

TEST_F(LocalServer, AReferenceIsMadeOnlyForAnotherConnectionOnTheBus) {
  CComPtr<IDispatch> c;
  ASSERT_EQ(c.CoCreateInstance(calc::CLSID_Calc, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  const ULONG pid = PidOf(c);
  const Location at = Where(c);
  // Nobody could ever release a reference made for these: it would keep the server alive.
  for (const QString& peer : {QString(), QStringLiteral("org.freedesktop.DBus"), kCalcBus, QStringLiteral(":1.999999"),
                              at.bus}) {
    const QDBusMessage r =
        RawCall(at.bus, at.path, QStringLiteral("jp.velmora.IUnknown"), QStringLiteral("AddRefFor"), {peer});
    ASSERT_EQ(r.type(), QDBusMessage::ReplyMessage) << peer.toStdString();
    EXPECT_EQ(r.arguments().at(0).toInt(), E_INVALIDARG) << peer.toStdString();
  }
  c.Release();
  EXPECT_TRUE(Until([pid] { return Ended(pid); }));
}

TEST_F(LocalServer, ASinkThatNeverAnswersCannotStackUpTheServer) {
  CComPtr<IDispatch> c;
  ASSERT_EQ(c.CoCreateInstance(calc::CLSID_Calc, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  QProcess client;
  client.start(QString::fromStdString(kHelpers + "/com_test_client"), {"hang"});
  ASSERT_TRUE(client.waitForStarted());
  ASSERT_TRUE(Until([&] { return client.canReadLine() || client.state() == QProcess::NotRunning; }));
  const QList<QByteArray> ready = client.readLine().trimmed().split(' ');
  ASSERT_EQ(ready.size(), 3);
  const QString bus = QString::fromUtf8(ready[1]), path = QString::fromUtf8(ready[2]);
  // Every FireEvent on the hung client's object waits for its sink: a flood of them,
  // from a connection of its own (another client, as far as the server can tell).
  QDBusConnection flooder = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("flooder"));
  ASSERT_TRUE(flooder.isConnected());
  constexpr int kFlood = 200;
  // The server is busy first: the whole flood is queued before it serves the first call,
  // and the waits that nest then must still serve the calls queued behind them.
  QDBusMessage busy = QDBusMessage::createMethodCall(bus, path, QStringLiteral("jp.velmora.ICalc"),
                                                     QStringLiteral("Sleep"));
  busy << qint32(300);
  QDBusPendingCall slept = flooder.asyncCall(busy, 60000);
  std::vector<QDBusPendingCall> calls;
  for (int i = 0; i < kFlood; ++i) {
    QDBusMessage m = QDBusMessage::createMethodCall(bus, path, QStringLiteral("jp.velmora.ICalc"), QStringLiteral("FireEvent"));
    m << qint32(i);
    calls.push_back(flooder.asyncCall(m, 60000));
  }
  auto answered = [&] {
    int n = 0;
    for (const QDBusPendingCall& p : calls) n += p.isFinished();
    return n;
  };
  // Only the first few nest; the rest run at that depth and their events fail at once.
  EXPECT_TRUE(Until([&] { return answered() >= kFlood - pel::kMaxNestedCalls; }, 15000)) << answered();
  EXPECT_TRUE(Until([&] { return slept.isFinished(); }, 15000));
  int rejected = 0;
  for (const QDBusPendingCall& p : calls)
    if (p.isFinished() && p.reply().type() == QDBusMessage::ReplyMessage &&
        p.reply().arguments().at(0).toInt() == RPC_E_CALL_REJECTED)
      ++rejected;
  EXPECT_GE(rejected, kFlood - pel::kMaxNestedCalls);
  {
    pel::CCallTimeout limit(5000);
    EXPECT_EQ(Add(c, 3, 4), 7);  // another client is served meanwhile
  }
  client.kill();
  client.waitForFinished();
  EXPECT_TRUE(Until([&] { return answered() == kFlood; }, 15000));
  EXPECT_EQ(Add(c, 1, 2), 3);
}

// A socket made by a child process that has ended (its maker is not the caller).
pel::CUniqueFd SocketOfAnotherProcess() {
  int carrier[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, carrier) != 0) return {};
  pel::CUniqueFd mine(carrier[0]), theirs(carrier[1]);
  const pid_t child = ::fork();
  if (child == 0) {
    int made[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, made) != 0) ::_exit(1);
    char byte = 'x';
    iovec io{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &made[0], sizeof(int));
    ::_exit(::sendmsg(carrier[1], &m, 0) == 1 ? 0 : 1);
  }
  theirs.Reset();
  char byte = 0;
  iovec io{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr m{};
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  const ssize_t n = ::recvmsg(mine.Get(), &m, MSG_CMSG_CLOEXEC);
  int status = 0;
  ::waitpid(child, &status, 0);
  cmsghdr* c = CMSG_FIRSTHDR(&m);
  if (n != 1 || !c || c->cmsg_type != SCM_RIGHTS) return {};
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(c), sizeof(int));
  return pel::CUniqueFd(fd);
}

// Reads one frame from a socket of the calls (blocking; the other side is a real server).
std::string ReadFrame(int fd) {
  std::string frame;
  auto readSome = [&](size_t n) {
    while (n > 0) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20000) != 1) return false;
      char buf[4096];
      const ssize_t got = ::recv(fd, buf, std::min(n, sizeof buf), MSG_DONTWAIT);
      if (got <= 0) return false;
      frame.append(buf, static_cast<size_t>(got));
      n -= static_cast<size_t>(got);
    }
    return true;
  };
  if (!readSome(4)) return {};
  uint32_t length = 0;
  std::memcpy(&length, frame.data(), 4);
  if (!readSome(length)) return {};
  return frame;
}

TEST_F(LocalServer, ASocketForCallsIsTakenOnlyFromItsOwnMakerAndSpeaksTheFraming) {
  if (::getenv("PELORIN_COM_CALLS_ON_BUS")) GTEST_SKIP() << "every call stays on the bus in this run";
  CComPtr<IDispatch> c;
  ASSERT_EQ(c.CoCreateInstance(calc::CLSID_Calc, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  const Location at = Where(c);
  auto open = [&](int fd) {
    const QDBusMessage r = RawCall(at.bus, QStringLiteral("/"), QStringLiteral("jp.velmora.IChannel"),
                                   QStringLiteral("Open"), {QVariant::fromValue(QDBusUnixFileDescriptor(fd))});
    return r.type() == QDBusMessage::ReplyMessage && r.signature() == QLatin1String("i") ? r.arguments().at(0).toInt()
                                                                                       : E_UNEXPECTED;
  };
  int p[2], d[2], s[2], s2[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, d), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s2), 0);
  pel::CUniqueFd pipeRead(p[0]), pipeWrite(p[1]), dgram(d[0]), dgramOther(d[1]), mine(s[0]), theirs(s[1]);
  pel::CUniqueFd second(s2[0]), secondOther(s2[1]);
  pel::CUniqueFd foreign = SocketOfAnotherProcess();
  ASSERT_TRUE(foreign.Valid());
  struct Case {
    const char* what;
    int fd;
    HRESULT expected;
  } cases[] = {
      {"a pipe", pipeRead.Get(), E_INVALIDARG},
      {"a datagram socket", dgram.Get(), E_INVALIDARG},
      {"a socket another process made", foreign.Get(), E_ACCESSDENIED},
      {"a socket of the caller's own", theirs.Get(), S_OK},
      {"a second socket of the same caller", second.Get(), S_FALSE},  // one socket between two processes
  };
  for (const Case& k : cases) EXPECT_EQ(open(k.fd), k.expected) << k.what;
  theirs.Reset();

  // A call on the accepted socket, in the layer's framing: ICalc.Add(2, 3).
  using namespace pel::comlocal;
  WireWriter w;
  BeginRequest(w, at.path, QStringLiteral("jp.velmora.ICalc"), QStringLiteral("Add"), false);
  const uint32_t serial = 77;
  std::memcpy(w.Bytes().data() + 5, &serial, 4);
  w.Put<int32_t>(2);
  w.Put<int32_t>(3);
  const uint32_t length = static_cast<uint32_t>(w.Bytes().size() - 4);
  std::memcpy(w.Bytes().data(), &length, 4);
  ASSERT_EQ(::send(mine.Get(), w.Bytes().data(), w.Bytes().size(), MSG_NOSIGNAL), static_cast<ssize_t>(w.Bytes().size()));
  const std::string answer = ReadFrame(mine.Get());
  ASSERT_EQ(answer.size(), 4u + 1 + 4 + 4 + 4 + 4);
  WireReader r(answer.data() + 4, answer.size() - 4);
  uint8_t kind = 0;
  uint32_t gotSerial = 0;
  int32_t status = -1, hr = -1, sum = 0;
  ASSERT_TRUE(r.Get(kind) && r.Get(gotSerial) && r.Get(status) && r.Get(hr) && r.Get(sum));
  EXPECT_EQ(kind, 2);
  EXPECT_EQ(gotSerial, serial);
  EXPECT_EQ(status, S_OK);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(sum, 5);

  // A frame past the size limit: the server gives the socket up, and nothing else.
  const uint32_t huge = 0xFFFFFFF0u;
  ASSERT_EQ(::send(mine.Get(), &huge, 4, MSG_NOSIGNAL), 4);
  EXPECT_EQ(ReadFrame(mine.Get()), std::string());  // closed
  EXPECT_EQ(Add(c, 1, 2), 3);
}

TEST_F(LocalServer, SuspendedClassObjectsHoldActivationUntilResumed) {
  CComPtr<IDispatch> first, second;
  ASSERT_EQ(first.CoCreateInstance(calc::CLSID_Calc, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  const ULONG pid = PidOf(first);
  CComVariant ms(LONG(500));
  ASSERT_EQ(Call(first, calc::kSuspendFor, {&ms}), S_OK);  // the server resumes after 500 ms
  QElapsedTimer clock;
  clock.start();
  ASSERT_EQ(second.CoCreateInstance(calc::CLSID_Calc, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  EXPECT_GE(clock.elapsed(), 400);  // answered once resumed, by the same server
  EXPECT_EQ(PidOf(second), pid);
  EXPECT_EQ(Add(first, 1, 2), 3);  // objects already made kept working
  first.Release();
  second.Release();
  EXPECT_TRUE(Until([pid] { return Ended(pid); }));
}

}  // namespace
