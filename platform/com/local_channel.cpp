// The private sockets between two processes of the local servers: opening one over the
// bus, the framing, reading and writing on the apartment's own thread, and the wait for
// an answer.
//
// A frame: u32 length of what follows, u8 kind, u32 serial, then
//   a request: u8 flags (1: no answer wanted), the path, the interface and the member as
//              texts, and the arguments (local_wire);
//   an answer: i32 status (S_OK, or why the call was not served: RPC_E_DISCONNECTED,
//              DISP_E_MEMBERNOTFOUND, ...), then for S_OK the member's answer (its
//              HRESULT first, then the out values).
// Either side may send requests on a socket: it serves the calls of both directions
// between the two processes, so that a call, its answer and the Release after it keep
// their order.
#include "platform/com/local_bus.h"
#include "platform/com/local_wire.h"
#include "platform/win/trace.h"
#include "platform/win/unique_fd.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusUnixFileDescriptor>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

PEL_TRACE_CHANNEL(com);

namespace pel::comlocal {

namespace {

constexpr uint8_t kRequest = 1;
constexpr uint8_t kAnswer = 2;
constexpr uint8_t kNoAnswer = 1;
// Where the serial and the answer's status are, counted from the frame's start.
constexpr size_t kSerialAt = 5;
constexpr size_t kStatusAt = 9;
// Bytes held for a peer that does not read, past which its socket is given up.
constexpr size_t kMaxQueued = size_t{256} << 20;
constexpr size_t kReadChunk = size_t{256} << 10;
// How long a call waits for its answer on the socket alone before it serves everything.
constexpr int64_t kQuickWaitUs = 500;
constexpr int64_t kSpinUs = 60;

struct Waiter {
  bool done = false;
  HRESULT status = S_OK;
  std::string frame;
  QEventLoop* loop = nullptr;
};

bool CallsStayOnBus() {
  static const bool onBus = [] {
    const char* v = std::getenv("PELORIN_COM_CALLS_ON_BUS");
    return v && *v && std::string_view(v) != "0";
  }();
  return onBus;
}

}  // namespace

struct Channel : std::enable_shared_from_this<Channel> {
  QString peer;
  Caller caller;  // the peer, as the caller of the calls it sends
  CUniqueFd fd;
  std::unique_ptr<QSocketNotifier> readable;
  std::unique_ptr<QSocketNotifier> writable;
  std::string in;  // room for what is received; [inPos, inEnd) is not yet taken
  size_t inPos = 0;
  size_t inEnd = 0;
  std::string out;  // to send, from outPos on
  size_t outPos = 0;
  std::map<uint32_t, Waiter*> waiting;
  uint32_t nextSerial = 1;
  bool dead = false;
};

namespace {

void OnReadable(const std::shared_ptr<Channel>& ch);
void OnWritable(const std::shared_ptr<Channel>& ch);

// Gives the socket up: its waiting calls answer RPC_S_SERVER_UNAVAILABLE and later calls
// to the peer go over the bus (which knows whether the peer is still there).
void Kill(const std::shared_ptr<Channel>& ch, const char* why) {
  if (ch->dead) return;
  ch->dead = true;
  PEL_TRACE(com, "the socket to %s is given up: %s", qPrintable(ch->peer), why);
  ch->readable->setEnabled(false);
  ch->writable->setEnabled(false);
  const std::map<uint32_t, Waiter*> waiting = std::move(ch->waiting);
  ch->waiting.clear();
  for (const auto& [serial, w] : waiting) {
    w->done = true;
    w->status = RpcUnavailable();
    if (w->loop) w->loop->quit();
  }
  if (gBus) {
    auto it = gBus->channels.find(ch->peer);
    if (it != gBus->channels.end() && it->second == ch) gBus->channels.erase(it);
    gBus->busOnly.insert(ch->peer);
  }
  // The notifiers may be in the middle of their own signal: they go once the loop is back.
  std::shared_ptr<Channel> keep = ch;
  QTimer::singleShot(0, QCoreApplication::instance(), [keep] {});
}

Channel* Install(const QString& peer, CUniqueFd fd, const Caller& caller) {
  auto ch = std::make_shared<Channel>();
  ch->peer = peer;
  ch->caller = caller;
  ch->fd = std::move(fd);
  std::weak_ptr<Channel> weak = ch;
  ch->readable = std::make_unique<QSocketNotifier>(ch->fd.Get(), QSocketNotifier::Read);
  QObject::connect(ch->readable.get(), &QSocketNotifier::activated, [weak] {
    if (auto c = weak.lock()) OnReadable(c);
  });
  ch->writable = std::make_unique<QSocketNotifier>(ch->fd.Get(), QSocketNotifier::Write);
  ch->writable->setEnabled(false);
  QObject::connect(ch->writable.get(), &QSocketNotifier::activated, [weak] {
    if (auto c = weak.lock()) OnWritable(c);
  });
  gBus->channels[peer] = ch;
  PEL_TRACE(com, "calls with %s travel on a socket of their own", qPrintable(peer));
  return ch.get();
}

// Writes what it can at once; the rest waits for the socket to take it.
bool Send(const std::shared_ptr<Channel>& ch, std::string&& frame) {
  if (ch->dead) return false;
  const uint32_t length = static_cast<uint32_t>(frame.size() - 4);
  std::memcpy(frame.data(), &length, 4);
  if (ch->outPos == ch->out.size()) {
    size_t done = 0;
    while (done < frame.size()) {
      const ssize_t n = ::send(ch->fd.Get(), frame.data() + done, frame.size() - done,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;
      } else {
        Kill(ch, "the peer closed it");
        return false;
      }
    }
    if (done == frame.size()) return true;
    frame.erase(0, done);
    ch->out = std::move(frame);
    ch->outPos = 0;
  } else {
    if (ch->out.size() - ch->outPos + frame.size() > kMaxQueued) {
      Kill(ch, "the peer does not read what is sent to it");
      return false;
    }
    ch->out.append(frame);
  }
  ch->writable->setEnabled(true);
  return true;
}

void OnWritable(const std::shared_ptr<Channel>& ch) {
  while (!ch->dead && ch->outPos < ch->out.size()) {
    const ssize_t n = ::send(ch->fd.Get(), ch->out.data() + ch->outPos, ch->out.size() - ch->outPos,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      ch->outPos += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // What went already is not kept while the rest waits.
      if (ch->outPos > (size_t{1} << 20) && ch->outPos > ch->out.size() / 2) {
        ch->out.erase(0, ch->outPos);
        ch->outPos = 0;
      }
      return;
    } else {
      return Kill(ch, "the peer closed it");
    }
  }
  if (ch->dead) return;
  ch->out.clear();
  ch->outPos = 0;
  ch->writable->setEnabled(false);
}

// One frame (without its length): an answer for a waiting call or a call to serve.
void Take(const std::shared_ptr<Channel>& ch, std::string&& frame) {
  if (frame.size() < kStatusAt) return Kill(ch, "a frame without its header");
  const uint8_t kind = static_cast<uint8_t>(frame[4]);
  uint32_t serial = 0;
  std::memcpy(&serial, frame.data() + kSerialAt, 4);
  WireReader r(frame.data() + kStatusAt, frame.size() - kStatusAt);
  if (kind == kAnswer) {
    int32_t status = 0;
    if (!r.Get(status)) return Kill(ch, "an answer without its status");
    auto it = ch->waiting.find(serial);
    if (it == ch->waiting.end()) return;  // the answer of a call that ran out of time
    Waiter* w = it->second;
    ch->waiting.erase(it);
    w->done = true;
    w->status = status;
    w->frame = std::move(frame);
    if (w->loop) w->loop->quit();
    return;
  }
  if (kind != kRequest) return Kill(ch, "a frame of an unknown kind");
  uint8_t flags = 0;
  QString path, interface, member;
  if (!r.Get(flags) || !r.GetText(path) || !r.GetText(interface) || !r.GetText(member))
    return Kill(ch, "a request without its header");
  WireWriter answer;
  answer.Put<uint32_t>(0);
  answer.Put(kAnswer);
  answer.Put(serial);
  answer.Put<int32_t>(S_OK);
  std::function<void()> after;
  HRESULT status;
  {
    CallScope scope(ch->caller);
    status = ServeWireCall(path, interface, member, r, answer, after);
  }
  if (!(flags & kNoAnswer)) {
    if (FAILED(status)) answer.Bytes().resize(kStatusAt + 4);
    if (answer.Bytes().size() > kMaxFrame + 4) {
      PEL_TRACE(com, "the answer of %s.%s to %s is over %zu bytes: refused", qPrintable(interface),
                qPrintable(member), qPrintable(ch->peer), kMaxFrame);
      answer.Bytes().resize(kStatusAt + 4);
      status = RpcCallFailed();
    }
    const int32_t s = status;
    std::memcpy(answer.Bytes().data() + kStatusAt, &s, 4);
    Send(ch, std::move(answer.Bytes()));
  }
  if (after) after();
}

// Room for at least want more bytes after what is held (zero-filled only as it grows).
void MakeRoom(Channel& ch, size_t want) {
  if (ch.inPos > 0) {
    std::memmove(ch.in.data(), ch.in.data() + ch.inPos, ch.inEnd - ch.inPos);
    ch.inEnd -= ch.inPos;
    ch.inPos = 0;
  }
  if (ch.in.size() - ch.inEnd < want) ch.in.resize(std::max(ch.inEnd + want, ch.in.size() * 2));
}

void OnReadable(const std::shared_ptr<Channel>& ch) {
  if (ch->dead) return;
  bool closed = false;
  const char* why = "the peer closed it";
  for (;;) {
    size_t want = kReadChunk;
    // A large frame gets its room once (it comes in pieces of what the socket holds).
    if (ch->inEnd - ch->inPos >= 4) {
      uint32_t length = 0;
      std::memcpy(&length, ch->in.data() + ch->inPos, 4);
      const size_t missing =
          length + size_t{4} - std::min<size_t>(length + size_t{4}, ch->inEnd - ch->inPos);
      if (length <= kMaxFrame + 64) want = std::max(want, missing);
    }
    if (ch->in.size() - ch->inEnd < want) MakeRoom(*ch, want);
    const size_t room = ch->in.size() - ch->inEnd;
    const ssize_t n = ::recv(ch->fd.Get(), ch->in.data() + ch->inEnd, room, MSG_DONTWAIT);
    if (n > 0) {
      ch->inEnd += static_cast<size_t>(n);
      if (static_cast<size_t>(n) < room) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    closed = true;
    break;
  }
  // Each frame is taken out before it is served: a wait inside it reads the next ones.
  while (!ch->dead) {
    const size_t avail = ch->inEnd - ch->inPos;
    if (avail < 4) break;
    uint32_t length = 0;
    std::memcpy(&length, ch->in.data() + ch->inPos, 4);
    if (length < 5 || length > kMaxFrame + 64) {
      closed = true;
      why = "a frame over the size limit";
      break;
    }
    if (avail < length + size_t{4}) break;
    std::string frame;
    if (ch->inPos == 0 && avail == length + size_t{4} && length > kReadChunk) {
      // A large frame alone in the buffer is handed over as it is.
      frame.swap(ch->in);
      frame.resize(avail);
      ch->inEnd = 0;
    } else {
      frame.assign(ch->in, ch->inPos, length + size_t{4});
      ch->inPos += length + size_t{4};
      if (ch->inPos == ch->inEnd) ch->inPos = ch->inEnd = 0;
    }
    Take(ch, std::move(frame));
  }
  if (closed) Kill(ch, why);
}

Channel* Open(const QString& peer, HRESULT* failed) {
  if (!(gBus->conn.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing)) {
    gBus->busOnly.insert(peer);
    return nullptr;
  }
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv) != 0) return nullptr;
  CUniqueFd mine(sv[0]), theirs(sv[1]);
  QDBusMessage m = QDBusMessage::createMethodCall(peer, QStringLiteral("/"), kChannelInterface,
                                                  QStringLiteral("Open"));
  m.setAutoStartService(false);
  m << QVariant::fromValue(QDBusUnixFileDescriptor(theirs.Get()));  // the message holds a copy
  theirs.Reset();
  gBus->opening.insert(peer);
  const Answer answer = CallAndWait(m);
  gBus->opening.erase(peer);
  // The peer may have opened one to this process meanwhile: that one serves both ways.
  auto it = gBus->channels.find(peer);
  if (it != gBus->channels.end()) return it->second->dead ? nullptr : it->second.get();
  const QDBusMessage& reply = *answer;
  if (reply.type() == QDBusMessage::ErrorMessage) {
    // The call fails as it would on the bus, without waiting there again: a peer that is
    // gone, one that did not answer in time (it may take a socket later), too deep a wait.
    const HRESULT hr = ErrorToHResult(reply);
    if (hr == RpcUnavailable() || hr == RPC_E_TIMEOUT || hr == RPC_E_CALL_REJECTED) {
      if (hr == RpcUnavailable()) gBus->busOnly.insert(peer);
      if (failed) *failed = hr;
      return nullptr;
    }
  }
  if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("i") ||
      reply.arguments().at(0).toInt() != S_OK) {
    PEL_TRACE(
        com, "no socket of its own to %s (%s): calls go over the bus", qPrintable(peer),
        reply.type() == QDBusMessage::ReplyMessage ? "refused" : qPrintable(reply.errorName()));
    gBus->busOnly.insert(peer);
    return nullptr;
  }
  return Install(peer, std::move(mine), Caller{peer});
}

}  // namespace

Channel* ChannelTo(const QString& peer, bool setUp, HRESULT* failed) {
  if (failed) *failed = S_OK;
  if (!gBus || peer.isEmpty() || peer == gBus->unique || CallsStayOnBus()) return nullptr;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() != app->thread()) return nullptr;
  auto it = gBus->channels.find(peer);
  if (it != gBus->channels.end()) return it->second->dead ? nullptr : it->second.get();
  if (!setUp || !peer.startsWith(QLatin1Char(':')) || gBus->busOnly.count(peer) ||
      gBus->opening.count(peer) || gBus->waitDepth >= kMaxNestedCalls)
    return nullptr;
  return Open(peer, failed);
}

void AcceptChannel(const QDBusMessage& msg) {
  auto answer = [&](HRESULT hr) {
    if (msg.isReplyRequired()) gBus->conn.send(msg.createReply(QVariant::fromValue<qint32>(hr)));
  };
  const QString peer = msg.service();
  if (msg.member() != QLatin1String("Open") || msg.signature() != QLatin1String("h")) {
    if (msg.isReplyRequired())
      gBus->conn.send(
          msg.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                               QStringLiteral("no such method")));
    return;
  }
  if (CallsStayOnBus() || QThread::currentThread() != QCoreApplication::instance()->thread())
    return answer(E_NOTIMPL);
  const QDBusUnixFileDescriptor given = msg.arguments().at(0).value<QDBusUnixFileDescriptor>();
  if (!given.isValid()) return answer(E_INVALIDARG);
  CUniqueFd fd(::fcntl(given.fileDescriptor(), F_DUPFD_CLOEXEC, 0));
  int type = 0, domain = 0;
  socklen_t len = sizeof type;
  ucred cred{};
  socklen_t credLen = sizeof cred;
  if (!fd || ::getsockopt(fd.Get(), SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM ||
      (len = sizeof domain, ::getsockopt(fd.Get(), SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0) ||
      domain != AF_UNIX || ::getsockopt(fd.Get(), SOL_SOCKET, SO_PEERCRED, &cred, &credLen) != 0) {
    PEL_TRACE(com, "a socket from %s refused: not a connected AF_UNIX stream", qPrintable(peer));
    return answer(E_INVALIDARG);
  }
  // The bus's rule: the same user only; and the socket must be the caller's own making.
  const QDBusReply<uint> pid = gBus->conn.interface()->servicePid(peer);
  if (cred.uid != ::getuid() || !pid.isValid() || pid.value() != static_cast<uint>(cred.pid)) {
    PEL_TRACE(com, "a socket from %s refused: made by process %d of user %u", qPrintable(peer),
              int(cred.pid), unsigned(cred.uid));
    return answer(E_ACCESSDENIED);
  }
  // One socket between two processes. When both open one at once, the one from the
  // lesser bus name is taken.
  auto it = gBus->channels.find(peer);
  if ((it != gBus->channels.end() && !it->second->dead) ||
      (gBus->opening.count(peer) && !(peer < gBus->unique)))
    return answer(S_FALSE);
  const int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags | O_NONBLOCK) != 0) return answer(E_FAIL);
  gBus->busOnly.erase(peer);
  Install(peer, std::move(fd),
          Caller{peer, static_cast<int>(cred.pid), static_cast<int>(cred.uid)});
  answer(S_OK);
}

void BeginRequest(WireWriter& w, const QString& path, const QString& interface,
                  const QString& member, bool noReply) {
  w.Put<uint32_t>(0);
  w.Put(kRequest);
  w.Put<uint32_t>(0);
  w.Put<uint8_t>(noReply ? kNoAnswer : 0);
  w.PutText(path);
  w.PutText(interface);
  w.PutText(member);
}

WireReader AnswerOf(const ChannelAnswer& a) {
  const size_t at = kStatusAt + 4;
  return a.frame.size() >= at ? WireReader(a.frame.data() + at, a.frame.size() - at)
                              : WireReader(nullptr, 0);
}

ChannelAnswer CallOnChannel(Channel* channel, WireWriter&& request) {
  std::shared_ptr<Channel> ch = channel->shared_from_this();
  if (gBus->waitDepth >= kMaxNestedCalls) {
    PEL_TRACE(com, "call to %s refused: %d nested waits", qPrintable(ch->peer), gBus->waitDepth);
    return {RPC_E_CALL_REJECTED, {}};
  }
  if (request.Bytes().size() > kMaxFrame + 4) {
    PEL_TRACE(com, "call to %s refused: over %zu bytes", qPrintable(ch->peer), kMaxFrame);
    return {RpcCallFailed(), {}};
  }
  const int limit = CallLimit();
  const uint32_t serial = ch->nextSerial++;
  std::memcpy(request.Bytes().data() + kSerialAt, &serial, 4);
  Waiter w;
  ch->waiting[serial] = &w;
  ++gBus->waitDepth;
  Send(ch, std::move(request.Bytes()));
  // A quick answer is taken from the socket directly: for at most kQuickWaitUs the thread
  // sleeps on the socket alone (serving what the peer sends meanwhile, its calls back
  // included), so that it is asleep right after the request went out; the peer's thread
  // then runs on this processor at once. Everything else waits that long at most.
  const auto quickEnd =
      std::chrono::steady_clock::now() +
      std::chrono::microseconds(limit >= 0 ? std::min<int64_t>(kQuickWaitUs, int64_t{limit} * 1000)
                                           : kQuickWaitUs);
  // First a short busy look (yielding the processor each time, so that a peer on this one
  // runs): an answer that comes within it finds the thread awake, without the wake-up of a
  // processor coming out of idle.
  const auto spinEnd = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinUs);
  while (!w.done && !ch->dead && std::chrono::steady_clock::now() < spinEnd) {
    pollfd p{ch->fd.Get(), POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) {
      OnReadable(ch);
      continue;
    }
    sched_yield();
  }
  while (!w.done && !ch->dead) {
    const auto left = quickEnd - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) break;
    const timespec ts{
        0, static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left).count())};
    pollfd p{ch->fd.Get(), POLLIN, 0};
    const int r = ::ppoll(&p, 1, &ts, nullptr);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    OnReadable(ch);
  }
  if (!w.done) {
    QEventLoop loop;
    w.loop = &loop;
    QTimer timer;
    if (limit >= 0) {
      timer.setSingleShot(true);
      QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
      timer.start(limit);
    }
    // As in CallAndWait: calls queued before this wait began are served at once.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
      dispatcher->wakeUp();
    if (!w.done) loop.exec();
    w.loop = nullptr;
  }
  --gBus->waitDepth;
  if (!w.done) {
    ch->waiting.erase(serial);  // a late answer is dropped when it comes
    PEL_TRACE(com, "call to %s: no answer within %d ms", qPrintable(ch->peer), limit);
    return {RPC_E_TIMEOUT, {}};
  }
  return {w.status, std::move(w.frame)};
}

void SendOnChannel(Channel* channel, WireWriter&& request) {
  Send(channel->shared_from_this(), std::move(request.Bytes()));
}

}  // namespace pel::comlocal
