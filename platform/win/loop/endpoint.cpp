#include "platform/win/loop/endpoint.h"

#include "platform/win/hresult.h"
#include "platform/win/paths.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pel::loop {
namespace {

struct CEndpoints {
  std::mutex mu;
  std::map<DWORD, int> fds;  // thread id -> bound socket
  WireSink sink = nullptr;
  int wake[2] = {-1, -1};
  bool readerStarted = false;
};

CEndpoints& Endpoints() {
  static auto* e = new CEndpoints;  // the reader thread uses it until the process ends
  return *e;
}

bool MakeAddress(const std::filesystem::path& path, sockaddr_un* addr, socklen_t* len) {
  const std::string s = path.string();
  if (s.empty() || s.size() >= sizeof(addr->sun_path)) return false;
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  std::memcpy(addr->sun_path, s.data(), s.size());
  *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + s.size() + 1);
  return true;
}

// Takes every waiting datagram of one socket. Datagrams of other users, of the wrong size
// or without the marker are dropped.
void Drain(int fd, DWORD tid, WireSink sink) {
  const uid_t me = ::getuid();
  for (;;) {
    Wire wire{};
    iovec iov{&wire, sizeof(wire)};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    const ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bool sameUser = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
          c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
        ucred cred{};
        std::memcpy(&cred, CMSG_DATA(c), sizeof(cred));
        sameUser = cred.uid == me;
      }
    }
    if (!sameUser || (msg.msg_flags & MSG_TRUNC) != 0 || n != static_cast<ssize_t>(sizeof(wire)) ||
        wire.magic != kWireMagic) {
      continue;
    }
    if (sink != nullptr) sink(tid, wire);
  }
}

void ReaderMain() {
  auto& e = Endpoints();
  std::vector<pollfd> fds;
  std::vector<DWORD> tids;
  for (;;) {
    fds.clear();
    tids.clear();
    fds.push_back({e.wake[0], POLLIN, 0});
    tids.push_back(0);
    {
      std::lock_guard lock(e.mu);
      for (const auto& [tid, fd] : e.fds) {
        fds.push_back({fd, POLLIN, 0});
        tids.push_back(tid);
      }
    }
    const int n = ::poll(fds.data(), fds.size(), -1);
    if (n < 0) continue;
    if ((fds[0].revents & POLLIN) != 0) {
      char buf[64];
      while (::read(e.wake[0], buf, sizeof(buf)) > 0) {
      }
    }
    // Under the lock: an endpoint closed meanwhile is not read (its fd may be reused).
    std::lock_guard lock(e.mu);
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if ((fds[i].revents & POLLIN) == 0) continue;
      auto it = e.fds.find(tids[i]);
      if (it == e.fds.end() || it->second != fds[i].fd) continue;
      Drain(fds[i].fd, tids[i], e.sink);
    }
  }
}

// Removes the socket files nobody is bound to any more: threads of processes that ended
// without closing their endpoints.
void SweepStaleEndpoints() {
  std::error_code ec;
  std::filesystem::directory_iterator it(pel::FolderPath(pel::Folder::Runtime), ec);
  if (ec) return;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("msgq-", 0) != 0 || name.size() == 5 ||
        name.find_first_not_of("0123456789", 5) != std::string::npos) {
      continue;
    }
    sockaddr_un addr{};
    socklen_t len = 0;
    if (!MakeAddress(entry.path(), &addr, &len)) continue;
    const int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return;
    if (::connect(probe, reinterpret_cast<sockaddr*>(&addr), len) != 0 && errno == ECONNREFUSED) {
      ::unlink(entry.path().c_str());
    }
    ::close(probe);
  }
}

void WakeReader(CEndpoints& e) {
  const char c = 1;
  [[maybe_unused]] ssize_t r = ::write(e.wake[1], &c, 1);
}

}  // namespace

void SetWireSink(WireSink sink) {
  auto& e = Endpoints();
  std::lock_guard lock(e.mu);
  e.sink = sink;
}

std::filesystem::path EndpointPath(DWORD tid) {
  return pel::FolderPath(pel::Folder::Runtime) / ("msgq-" + std::to_string(tid));
}

DWORD OpenEndpoint(DWORD tid) {
  if (pel::EnsureFolderPath(pel::Folder::Runtime).empty()) return ERROR_PATH_NOT_FOUND;
  const auto path = EndpointPath(tid);
  sockaddr_un addr{};
  socklen_t len = 0;
  if (!MakeAddress(path, &addr, &len)) return ERROR_FILENAME_EXCED_RANGE;
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Win32ErrorFromErrno(errno);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
  const int rcvbuf = 1 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
  // A socket file with this thread id belongs to a thread that has ended: thread ids are
  // unique among living threads.
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    const DWORD err = Win32ErrorFromErrno(errno);
    ::close(fd);
    return err;
  }
  ::chmod(path.c_str(), 0600);

  auto& e = Endpoints();
  std::lock_guard lock(e.mu);
  if (!e.readerStarted) {
    SweepStaleEndpoints();
    if (::pipe2(e.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
      ::close(fd);
      ::unlink(path.c_str());
      return Win32ErrorFromErrno(errno);
    }
    std::thread(ReaderMain).detach();
    e.readerStarted = true;
  }
  auto old = e.fds.find(tid);
  if (old != e.fds.end()) ::close(old->second);
  e.fds[tid] = fd;
  WakeReader(e);
  return ERROR_SUCCESS;
}

void CloseEndpoint(DWORD tid) {
  auto& e = Endpoints();
  std::lock_guard lock(e.mu);
  auto it = e.fds.find(tid);
  if (it == e.fds.end()) return;
  ::unlink(EndpointPath(tid).c_str());
  ::close(it->second);
  e.fds.erase(it);
  WakeReader(e);
}

// The one unbound socket every send of the process goes out through. Not under the
// endpoints' lock: the reader answers sends while it holds that.
int SenderSocket() {
  static const int fd = [] {
    const int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s >= 0) {
      // A receiver that stopped taking its datagrams must not hold the sender for ever.
      timeval tv{2, 0};
      ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    }
    return s;
  }();
  return fd;
}

DWORD SendWire(DWORD tid, const Wire& wire) {
  const int fd = SenderSocket();
  if (fd < 0) return ERROR_TOO_MANY_OPEN_FILES;
  const auto path = EndpointPath(tid);
  sockaddr_un addr{};
  socklen_t len = 0;
  if (!MakeAddress(path, &addr, &len)) return ERROR_FILENAME_EXCED_RANGE;
  for (;;) {
    const ssize_t n = ::sendto(fd, &wire, sizeof(wire), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&addr), len);
    if (n == static_cast<ssize_t>(sizeof(wire))) return ERROR_SUCCESS;
    if (n < 0 && errno == EINTR) continue;
    const int err = n < 0 ? errno : EMSGSIZE;
    if (err == ENOENT) return ERROR_INVALID_THREAD_ID;
    if (err == ECONNREFUSED) {
      // Nobody is bound to it any more: the thread (or its process) has gone.
      ::unlink(path.c_str());
      return ERROR_INVALID_THREAD_ID;
    }
    if (err == EAGAIN || err == EWOULDBLOCK) return ERROR_NOT_ENOUGH_QUOTA;
    return Win32ErrorFromErrno(err);
  }
}

}  // namespace pel::loop
