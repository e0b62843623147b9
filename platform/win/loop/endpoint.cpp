#include "platform/win/loop/endpoint.h"

#include "platform/win/hresult.h"
#include "platform/win/paths.h"
#include "platform/win/thread_id.h"
#include "platform/win/trace.h"
#include "platform/win/unique_fd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

PEL_TRACE_CHANNEL(messages);

namespace pel::loop {

bool TakePlace(CQueueRoom& room) {
  std::uint32_t used = room.used.load(std::memory_order_relaxed);
  do {
    if (used >= room.limit) return false;
  } while (!room.used.compare_exchange_weak(used, used + 1, std::memory_order_acq_rel));
  return true;
}

void GivePlace(CQueueRoom& room) {
  std::uint32_t used = room.used.load(std::memory_order_relaxed);
  // Never below zero: a place given back twice (a poster that died half-way) is ignored.
  while (used > 0 && !room.used.compare_exchange_weak(used, used - 1, std::memory_order_acq_rel)) {
  }
}

namespace {

// A room file mapped into this process.
class CMappedRoom {
 public:
  CMappedRoom() = default;
  CMappedRoom(const CMappedRoom&) = delete;
  CMappedRoom& operator=(const CMappedRoom&) = delete;
  ~CMappedRoom() {
    if (room_ != nullptr) ::munmap(room_, sizeof(CQueueRoom));
  }
  // Maps an open room file; false when it is not one.
  bool Map(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || static_cast<std::size_t>(st.st_size) < sizeof(CQueueRoom)) return false;
    void* p = ::mmap(nullptr, sizeof(CQueueRoom), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return false;
    room_ = static_cast<CQueueRoom*>(p);
    return true;
  }
  CQueueRoom* Get() const { return room_; }
  CQueueRoom* Release() { return std::exchange(room_, nullptr); }

 private:
  CQueueRoom* room_ = nullptr;
};

struct CEndpoint {
  pel::CUniqueFd socket;  // bound
  pel::CUniqueFd roomFile;  // holds the shared lock that says the room is alive
  CQueueRoom* room = nullptr;  // mapped
};

struct CEndpoints {
  std::mutex mu;
  std::map<DWORD, CEndpoint> endpoints;  // by thread id
  WireSink sink = nullptr;
  int wake[2] = {-1, -1};  // lives as long as the process (the reader uses it)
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
      for (const auto& [tid, endpoint] : e.endpoints) {
        fds.push_back({endpoint.socket.Get(), POLLIN, 0});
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
      auto it = e.endpoints.find(tids[i]);
      if (it == e.endpoints.end() || it->second.socket.Get() != fds[i].fd) continue;
      Drain(fds[i].fd, tids[i], e.sink);
    }
  }
}

std::filesystem::path RoomPath(DWORD tid) {
  return pel::FolderPath(pel::Folder::Runtime) / ("msgq-" + std::to_string(tid) + ".room");
}

bool IsEndpointName(const std::string& name, std::string_view suffix) {
  if (name.rfind("msgq-", 0) != 0 || name.size() <= 5 + suffix.size()) return false;
  if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  const std::string digits = name.substr(5, name.size() - 5 - suffix.size());
  return digits.find_first_not_of("0123456789") == std::string::npos;
}

// Removes the socket files nobody is bound to any more and the room files nobody holds:
// threads of processes that ended without closing their endpoints.
void SweepStaleEndpoints() {
  std::error_code ec;
  std::filesystem::directory_iterator it(pel::FolderPath(pel::Folder::Runtime), ec);
  if (ec) return;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (IsEndpointName(name, ".room")) {
      pel::CUniqueFd fd(::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
      if (fd && ::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) ::unlink(entry.path().c_str());
      continue;
    }
    if (!IsEndpointName(name, "")) continue;
    sockaddr_un addr{};
    socklen_t len = 0;
    if (!MakeAddress(entry.path(), &addr, &len)) continue;
    pel::CUniqueFd probe(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!probe) return;
    if (::connect(probe.Get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 && errno == ECONNREFUSED) {
      ::unlink(entry.path().c_str());
    }
  }
}

std::uint64_t NewEpoch() {
  static std::atomic<std::uint64_t> counter{0};
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  const std::uint64_t mixed = (static_cast<std::uint64_t>(::getpid()) << 40) ^
                              (static_cast<std::uint64_t>(ts.tv_sec) << 20) ^ static_cast<std::uint64_t>(ts.tv_nsec) ^
                              (++counter << 52);
  return mixed == 0 ? 1 : mixed;
}

// Makes the room file of thread tid: written under a name nobody looks for, locked, then
// renamed over whatever an earlier thread with the same id left.
DWORD CreateRoom(DWORD tid, std::uint32_t limit, pel::CUniqueFd* file, CQueueRoom** room) {
  const auto path = RoomPath(tid);
  const auto temp = path.parent_path() /
                    ("tmp-" + path.filename().string() + "-" + std::to_string(GetCurrentThreadId()));
  pel::CUniqueFd fd(::open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return Win32ErrorFromErrno(errno);
  CMappedRoom mapped;
  if (::flock(fd.Get(), LOCK_SH) != 0 || ::ftruncate(fd.Get(), sizeof(CQueueRoom)) != 0 || !mapped.Map(fd.Get())) {
    const DWORD err = Win32ErrorFromErrno(errno);
    ::unlink(temp.c_str());
    return err != 0 ? err : ERROR_INVALID_DATA;
  }
  CQueueRoom* r = mapped.Get();
  r->limit = limit;
  r->epoch = NewEpoch();
  r->used.store(0, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  r->magic = kRoomMagic;
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const DWORD err = Win32ErrorFromErrno(errno);
    ::unlink(temp.c_str());
    return err;
  }
  *file = std::move(fd);
  *room = mapped.Release();
  return ERROR_SUCCESS;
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

DWORD OpenEndpoint(DWORD tid, std::uint32_t limit, CQueueRoom** room) {
  if (pel::EnsureFolderPath(pel::Folder::Runtime).empty()) return ERROR_PATH_NOT_FOUND;
  const auto path = EndpointPath(tid);
  sockaddr_un addr{};
  socklen_t len = 0;
  if (!MakeAddress(path, &addr, &len)) return ERROR_FILENAME_EXCED_RANGE;
  CEndpoint endpoint;
  endpoint.socket.Reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!endpoint.socket) return Win32ErrorFromErrno(errno);
  const int fd = endpoint.socket.Get();
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
  const int rcvbuf = 1 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
  // The room comes first: a poster that finds the socket always finds its room.
  if (const DWORD err = CreateRoom(tid, limit, &endpoint.roomFile, &endpoint.room); err != 0) return err;
  auto dropRoom = [&] {
    ::unlink(RoomPath(tid).c_str());
    ::munmap(endpoint.room, sizeof(CQueueRoom));
  };
  // A socket file with this thread id belongs to a thread that has ended: thread ids are
  // unique among living threads.
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    const DWORD err = Win32ErrorFromErrno(errno);
    dropRoom();
    return err;
  }
  ::chmod(path.c_str(), 0600);

  auto& e = Endpoints();
  std::lock_guard lock(e.mu);
  if (!e.readerStarted) {
    SweepStaleEndpoints();
    if (::pipe2(e.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
      const DWORD err = Win32ErrorFromErrno(errno);
      ::unlink(path.c_str());
      dropRoom();
      return err;
    }
    std::thread(ReaderMain).detach();
    e.readerStarted = true;
  }
  if (auto old = e.endpoints.find(tid); old != e.endpoints.end()) {
    if (old->second.room != nullptr) ::munmap(old->second.room, sizeof(CQueueRoom));
    e.endpoints.erase(old);
  }
  *room = endpoint.room;
  e.endpoints[tid] = std::move(endpoint);
  WakeReader(e);
  return ERROR_SUCCESS;
}

void CloseEndpoint(DWORD tid) {
  auto& e = Endpoints();
  std::lock_guard lock(e.mu);
  auto it = e.endpoints.find(tid);
  if (it == e.endpoints.end()) return;
  ::unlink(EndpointPath(tid).c_str());
  ::unlink(RoomPath(tid).c_str());
  if (it->second.room != nullptr) ::munmap(it->second.room, sizeof(CQueueRoom));
  e.endpoints.erase(it);  // closes the socket and lets go of the room file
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

DWORD SendWire(DWORD tid, const Wire& wire, SendMode mode) {
  const int fd = SenderSocket();
  if (fd < 0) return ERROR_TOO_MANY_OPEN_FILES;
  const auto path = EndpointPath(tid);
  sockaddr_un addr{};
  socklen_t len = 0;
  if (!MakeAddress(path, &addr, &len)) return ERROR_FILENAME_EXCED_RANGE;
  for (;;) {
    const int flags = MSG_NOSIGNAL | (mode == SendMode::NoWait ? MSG_DONTWAIT : 0);
    const ssize_t n =
        ::sendto(fd, &wire, sizeof(wire), flags, reinterpret_cast<const sockaddr*>(&addr), len);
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

DWORD PostWire(DWORD tid, Wire wire) {
  pel::CUniqueFd fd(::open(RoomPath(tid).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  CMappedRoom mapped;
  // Every living endpoint has its room (made before the socket is bound).
  if (!fd || !mapped.Map(fd.Get()) || mapped.Get()->magic != kRoomMagic) return ERROR_INVALID_THREAD_ID;
  CQueueRoom& room = *mapped.Get();
  if (!TakePlace(room)) {
    PEL_TRACE(messages, "post %#x to thread %u refused: its queue is full (%u messages)", wire.message, tid,
              room.limit);
    return ERROR_NOT_ENOUGH_QUOTA;
  }
  wire.seq = room.epoch;
  const DWORD err = SendWire(tid, wire);
  if (err != ERROR_SUCCESS) {
    GivePlace(room);
    PEL_TRACE(messages, "post %#x to thread %u refused: error %u", wire.message, tid, err);
    // The thread has gone: a room nobody holds goes with its socket file.
    if (err == ERROR_INVALID_THREAD_ID && ::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) {
      struct stat mine {};
      struct stat named {};
      const auto path = RoomPath(tid);
      if (::fstat(fd.Get(), &mine) == 0 && ::stat(path.c_str(), &named) == 0 && mine.st_ino == named.st_ino &&
          mine.st_dev == named.st_dev)
        ::unlink(path.c_str());
    }
  }
  return err;
}

}  // namespace pel::loop
