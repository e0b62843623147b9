#include "platform/win/kernel_objects.h"

#include "platform/win/kobj_object.h"
#include "platform/win/paths.h"
#include "platform/win/thread_id.h"
#include "platform/win/trace.h"
#include "platform/win/unique_fd.h"
#include "platform/sys/wake_alarm.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

PEL_TRACE_CHANNEL(timer);

namespace pel {

// ---------------------------------------------------------------------------------------
// Futexes and clocks

void FutexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected, std::int64_t ns) {
  timespec ts{};
  timespec* timeout = nullptr;
  if (ns >= 0) {
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    timeout = &ts;
  }
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT, expected, timeout, nullptr, 0);
}

void FutexWakeAll(std::atomic<std::uint32_t>* word) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

void BumpAndWake(std::atomic<std::uint32_t>* word) {
  word->fetch_add(1, std::memory_order_acq_rel);
  FutexWakeAll(word);
}

std::int64_t MonotonicNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

namespace {

std::int64_t RealtimeNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Sleeps on several words at once; false when the kernel does not offer vectored waits.
bool FutexWaitMany(const std::vector<std::atomic<std::uint32_t>*>& words, const std::vector<std::uint32_t>& values,
                   std::int64_t ns) {
#ifdef SYS_futex_waitv
  static std::atomic<bool> unsupported{false};
  if (unsupported.load(std::memory_order_relaxed)) return false;
  std::vector<futex_waitv> waiters(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    waiters[i] = {};
    waiters[i].val = values[i];
    waiters[i].uaddr = reinterpret_cast<std::uintptr_t>(words[i]);
    waiters[i].flags = FUTEX_32;
  }
  timespec ts{};
  timespec* timeout = nullptr;
  if (ns >= 0) {
    const std::int64_t until = MonotonicNs() + ns;
    ts.tv_sec = static_cast<time_t>(until / 1000000000);
    ts.tv_nsec = static_cast<long>(until % 1000000000);
    timeout = &ts;
  }
  long rc = ::syscall(SYS_futex_waitv, waiters.data(), static_cast<unsigned>(waiters.size()), 0u, timeout,
                      CLOCK_MONOTONIC);
  if (rc < 0 && (errno == ENOSYS || errno == EPERM)) {
    unsupported.store(true, std::memory_order_relaxed);
    return false;
  }
  return true;
#else
  (void)words;
  (void)values;
  (void)ns;
  return false;
#endif
}

// ---------------------------------------------------------------------------------------
// Handle table: slot i is handle (i + 1) * 4, the lowest free slot is used first.

struct CHandleTable {
  std::mutex mutex;
  std::vector<std::shared_ptr<CKernelObject>> slots;
};

CHandleTable& Handles() {
  static CHandleTable* table = new CHandleTable;  // outlives every static destructor
  return *table;
}

// A forked child keeps the parent's handles; the table's lock must not be held by a
// thread the child does not have.
const int gHandleForkHook = pthread_atfork([] { Handles().mutex.lock(); }, [] { Handles().mutex.unlock(); },
                                           [] { new (&Handles().mutex) std::mutex; });

bool IsPseudoHandle(HANDLE h) { return h == GetCurrentProcess() || h == GetCurrentThread(); }

}  // namespace

HANDLE InsertHandle(std::shared_ptr<CKernelObject> object) {
  if (!object) return nullptr;
  CHandleTable& t = Handles();
  std::lock_guard<std::mutex> lock(t.mutex);
  std::size_t i = 0;
  while (i < t.slots.size() && t.slots[i]) ++i;
  if (i == t.slots.size()) t.slots.emplace_back();
  t.slots[i] = std::move(object);
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>((i + 1) * 4));
}

std::shared_ptr<CKernelObject> LookupHandle(HANDLE handle) {
  const auto v = reinterpret_cast<std::uintptr_t>(handle);
  if (v == 0 || v % 4 != 0) return nullptr;
  const std::size_t i = v / 4 - 1;
  CHandleTable& t = Handles();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (i >= t.slots.size()) return nullptr;
  return t.slots[i];
}

namespace {

std::shared_ptr<CKernelObject> RemoveHandle(HANDLE handle) {
  const auto v = reinterpret_cast<std::uintptr_t>(handle);
  if (v == 0 || v % 4 != 0) return nullptr;
  const std::size_t i = v / 4 - 1;
  CHandleTable& t = Handles();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (i >= t.slots.size()) return nullptr;
  return std::move(t.slots[i]);
}

// ---------------------------------------------------------------------------------------
// Named objects: one file per object in the runtime folder.
//
// Byte 0 of the file is the creation guard (an open-file-description lock held while an
// object is looked at or set up), byte 1 the presence lock (a shared lock every process
// holding the object keeps). A file whose presence byte nobody holds is left over and is
// set up afresh by the next creator. Mutex ownership is a flock on the whole file, which
// does not interact with those byte locks.

constexpr std::uint32_t kMagic = 0x424F4B50;  // "PKOB"
constexpr std::size_t kMaxNameBytes = 2048;

struct CSharedHeader {
  std::atomic<std::uint32_t> magic;
  std::uint32_t kind;
  std::uint32_t nameLength;
  std::uint32_t reserved;
  char name[kMaxNameBytes + 8];
  std::atomic<std::uint32_t> seq;       // bumped whenever the object may have become signalled
  std::atomic<std::uint32_t> state;     // mutex: holder's pid; event, timer: signalled; semaphore: count
  std::atomic<std::uint32_t> ownerTid;  // mutex: holder's thread
  std::uint32_t manual;                 // event, timer: manual reset
  std::int32_t maximum;                 // semaphore
  std::atomic<std::int32_t> period;     // timer: ms
  std::atomic<std::int64_t> due;        // timer: CLOCK_REALTIME ns of the next expiry, 0 = not set
  std::uint64_t sectionSize;
  std::atomic<std::int64_t> wakeAt;     // timer: the wake alarm it armed (s since 1970), 0 = none
};
static_assert(sizeof(CSharedHeader) <= 4096);
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

std::size_t HeaderBytes() {
  static const std::size_t bytes = std::max<std::size_t>(4096, static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
  return bytes;
}

std::size_t PageBytes() {
  static const std::size_t bytes = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return bytes;
}

bool HasPrefix(const std::string& s, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  if (s.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

// "g:" or "l:" followed by the name without its namespace prefix.
bool ObjectKey(LPCSTR name, std::string& key) {
  std::string s(name);
  if (HasPrefix(s, "Global\\")) {
    key = "g:" + s.substr(7);
  } else if (HasPrefix(s, "Local\\")) {
    key = "l:" + s.substr(6);
  } else {
    key = "l:" + s;
  }
  return key.size() - 2 <= kMaxNameBytes;
}

std::uint64_t Fnv1a64(const std::string& s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Letters, digits, '-' and '_' stand as they are, every other byte as %XX: no name can
// form a separator or a dot path. Long names are cut and completed by a hash; the full
// name is kept in the file and compared on open.
std::string FileNameForKey(const std::string& key) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = key[0] == 'g' ? "G." : "L.";
  for (std::size_t i = 2; i < key.size(); ++i) {
    const auto c = static_cast<unsigned char>(key[i]);
    if (std::isalnum(c) != 0 || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  if (out.size() > 200) {
    const std::uint64_t h = Fnv1a64(key);
    out.resize(120);
    out += '~';
    for (int i = 15; i >= 0; --i) out += hex[(h >> (i * 4)) & 15];
  }
  return out;
}

bool ByteLock(int fd, short type, off_t start, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = 1;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Whether another open of the file (this process holds one only) keeps the presence lock.
bool OthersPresent(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 1;
  fl.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

class CNamedObject;

// Every object of this process with its descriptor, so that a forked child can take files
// of its own (see AfterForkInChild).
struct CLiveObject {
  std::weak_ptr<CNamedObject> object;
  int fd;
};

std::mutex& LiveMutex() {
  static auto* m = new std::mutex;
  return *m;
}

std::unordered_map<CNamedObject*, CLiveObject>& LiveObjects() {
  static auto* live = new std::unordered_map<CNamedObject*, CLiveObject>;
  return *live;
}

class CNamedObject : public CKernelObject {
 public:
  explicit CNamedObject(KObjectKind kind) : kind_(kind) {}
  ~CNamedObject() override {
    // The last process to let go of a named object removes its file, under the guard, so
    // that no creator can take the file up in between (creators check, under the guard,
    // that the file they opened is still the one under the name).
    const int fd = fd_.Get();
    if (fd >= 0 && !path_.empty() && ByteLock(fd, F_WRLCK, 0, true) && !OthersPresent(fd)) {
      struct stat mine {};
      struct stat named {};
      if (::fstat(fd, &mine) == 0 && ::stat(path_.c_str(), &named) == 0 && mine.st_ino == named.st_ino &&
          mine.st_dev == named.st_dev)
        ::unlink(path_.c_str());
    }
    if (header_ != nullptr) ::munmap(header_, HeaderBytes());
    std::lock_guard<std::mutex> lock(LiveMutex());
    LiveObjects().erase(this);
    fd_.Reset();
  }
  KObjectKind Kind() const override { return kind_; }
  std::atomic<std::uint32_t>* ChangeWord() override { return &header_->seq; }

  // Takes the file and its mapping; the object is known to fork from now on.
  static void Adopt(const std::shared_ptr<CNamedObject>& object, CUniqueFd fd, CSharedHeader* header,
                    std::string path) {
    object->header_ = header;
    object->path_ = std::move(path);
    std::lock_guard<std::mutex> lock(LiveMutex());
    LiveObjects()[object.get()] = CLiveObject{object, fd.Get()};
    object->fd_ = std::move(fd);
  }

  // Around fork: what the object guards with locks of its own (mutexes).
  virtual void LockForFork() {}
  virtual void UnlockAfterFork() {}
  // In a forked child (its only thread). The inherited descriptor shares the parent's open
  // file description, and with it the parent's flock and presence locks: the child takes a
  // description of its own for the same file, and counts as a holder of its own.
  virtual void AfterForkInChild() {
    const int fd = fd_.Get();
    char proc[32] = "/proc/self/fd/";
    FormatUnsigned(proc + std::strlen(proc), static_cast<unsigned>(fd));
    CUniqueFd fresh(::open(proc, O_RDWR | O_CLOEXEC));
    if (!fresh || ::dup3(fresh.Get(), fd, O_CLOEXEC) < 0) {
      fd_.Reset();  // better no file than the parent's locks: the object fails its calls
      return;
    }
    if (!path_.empty() && ByteLock(fd, F_WRLCK, 0, true)) {
      ByteLock(fd, F_RDLCK, 1, false);
      ByteLock(fd, F_UNLCK, 0, false);
    }
  }

  int Fd() const { return fd_.Get(); }
  // Whether no other process holds the object (this one is letting go of it).
  bool LastHolder() {
    const int fd = fd_.Get();
    if (path_.empty()) return fd >= 0;
    return fd >= 0 && ByteLock(fd, F_WRLCK, 0, true) && !OthersPresent(fd);
  }
  CSharedHeader* header_ = nullptr;

 private:
  static void FormatUnsigned(char* out, unsigned v) {
    char digits[12];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n > 0) *out++ = digits[--n];
    *out = '\0';
  }

  CUniqueFd fd_;
  std::string path_;  // empty for an unnamed object
  KObjectKind kind_;
};

std::mutex& RegistryMutex() {
  static auto* m = new std::mutex;
  return *m;
}

std::unordered_map<std::string, std::weak_ptr<CNamedObject>>& Registry() {
  static auto* r = new std::unordered_map<std::string, std::weak_ptr<CNamedObject>>;
  return *r;
}

// Fork: no lock of the objects may be held by a thread that the child does not have, and
// the child gets files of its own. The objects are held alive across the fork.
std::vector<std::shared_ptr<CNamedObject>>& ForkHeld() {
  static auto* held = new std::vector<std::shared_ptr<CNamedObject>>;
  return *held;
}

void LockObjectsForFork() {
  RegistryMutex().lock();
  LiveMutex().lock();
  for (auto& [raw, live] : LiveObjects()) {
    if (std::shared_ptr<CNamedObject> object = live.object.lock()) {
      object->LockForFork();
      ForkHeld().push_back(std::move(object));
    }
  }
}

void UnlockObjectsInParent() {
  for (const auto& object : ForkHeld()) object->UnlockAfterFork();
  std::vector<std::shared_ptr<CNamedObject>> held = std::move(ForkHeld());
  ForkHeld().clear();
  LiveMutex().unlock();
  RegistryMutex().unlock();
  held.clear();  // outside the locks: a last reference closes the object
}

void CleanUpMutexesInChild();

void UnlockObjectsInChild() {
  for (auto& [raw, live] : LiveObjects()) {
    // An object that was being closed in the parent is gone in the child: drop its file.
    if (live.object.expired()) CUniqueFd dropped(live.fd);
  }
  std::erase_if(LiveObjects(), [](const auto& entry) { return entry.second.object.expired(); });
  for (const auto& object : ForkHeld()) object->AfterForkInChild();
  CleanUpMutexesInChild();
  std::vector<std::shared_ptr<CNamedObject>> held = std::move(ForkHeld());
  ForkHeld().clear();
  new (&LiveMutex()) std::mutex;
  new (&RegistryMutex()) std::mutex;
  held.clear();
}

const int gObjectForkHook = pthread_atfork(LockObjectsForFork, UnlockObjectsInParent, UnlockObjectsInChild);

CSharedHeader* MapHeader(int fd) {
  void* p = ::mmap(nullptr, HeaderBytes(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<CSharedHeader*>(p);
}

using Factory = std::function<std::shared_ptr<CNamedObject>()>;
// Sets up a fresh object's fields (and file size for sections); false with the last error set.
using Initializer = std::function<bool(CSharedHeader& header, int fd)>;
// Checks an existing object's file (sections: its size); false when it cannot be used.
using Validator = std::function<bool(const CSharedHeader& header, int fd)>;

bool FreshHeader(int fd, KObjectKind kind, const std::string& key, const Initializer& init, CSharedHeader*& header) {
  if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, static_cast<off_t>(HeaderBytes())) != 0) {
    SetLastError(Win32ErrorFromErrno(errno));
    return false;
  }
  header = MapHeader(fd);
  if (header == nullptr) {
    SetLastError(Win32ErrorFromErrno(errno));
    return false;
  }
  header->kind = static_cast<std::uint32_t>(kind);
  header->nameLength = static_cast<std::uint32_t>(key.size());
  std::memcpy(header->name, key.data(), key.size());
  if (!init(*header, fd)) {
    ::munmap(header, HeaderBytes());
    header = nullptr;
    return false;
  }
  header->magic.store(kMagic, std::memory_order_release);
  return true;
}

// Creates or opens the object; nullptr with the last error set. existed tells whether the
// object was there before.
std::shared_ptr<CNamedObject> AcquireObject(KObjectKind kind, LPCSTR name, bool create, const Factory& make,
                                            const Initializer& init, const Validator& validate, bool& existed) {
  existed = false;
  if (name == nullptr || *name == '\0') {
    if (!create) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    CUniqueFd fd(::memfd_create("pelorin-object", MFD_CLOEXEC));
    if (!fd) {
      SetLastError(Win32ErrorFromErrno(errno));
      return nullptr;
    }
    CSharedHeader* header = nullptr;
    if (!FreshHeader(fd.Get(), kind, "", init, header)) return nullptr;
    std::shared_ptr<CNamedObject> object = make();
    CNamedObject::Adopt(object, std::move(fd), header, std::string());
    return object;
  }

  std::string key;
  if (!ObjectKey(name, key)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto& registry = Registry();
  if (auto it = registry.find(key); it != registry.end()) {
    if (std::shared_ptr<CNamedObject> object = it->second.lock()) {
      if (object->Kind() != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      existed = true;
      return object;
    }
    registry.erase(it);
  }

  const std::filesystem::path dir = EnsureFolderPath(Folder::Runtime);
  if (dir.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  const std::string path = (dir / FileNameForKey(key)).string();
  CUniqueFd file;
  auto fail = [&file](DWORD error) -> std::shared_ptr<CNamedObject> {
    file.Reset();  // drops the guard too
    SetLastError(error);
    return nullptr;
  };
  int fd = -1;
  for (int attempt = 0;; ++attempt) {
    // O_NONBLOCK: whatever else sits under the name (a fifo) must not block the open.
    file.Reset(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0), 0600));
    fd = file.Get();
    if (!file) {
      SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(errno));
      return nullptr;
    }
    struct stat node {};
    if (::fstat(fd, &node) != 0 || !S_ISREG(node.st_mode)) return fail(ERROR_INVALID_HANDLE);
    if (!ByteLock(fd, F_WRLCK, 0, true)) return fail(Win32ErrorFromErrno(errno));
    // The last holder may have removed the file while this open waited for the guard.
    struct stat named {};
    if (::stat(path.c_str(), &named) == 0 && named.st_ino == node.st_ino && named.st_dev == node.st_dev) break;
    file.Reset();
    if (attempt == 100) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return nullptr;
    }
  }

  CSharedHeader* header = nullptr;
  const bool present = OthersPresent(fd);
  if (present) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || static_cast<std::size_t>(st.st_size) < HeaderBytes())
      return fail(ERROR_INVALID_HANDLE);
    header = MapHeader(fd);
    if (header == nullptr) return fail(Win32ErrorFromErrno(errno));
    const bool same = header->magic.load(std::memory_order_acquire) == kMagic &&
                      header->kind == static_cast<std::uint32_t>(kind) && header->nameLength == key.size() &&
                      std::memcmp(header->name, key.data(), key.size()) == 0 && validate(*header, fd);
    if (!same) {
      ::munmap(header, HeaderBytes());
      return fail(ERROR_INVALID_HANDLE);
    }
  } else {
    if (!create) {
      ::unlink(path.c_str());  // left by a process that was killed: nobody holds it
      return fail(ERROR_FILE_NOT_FOUND);
    }
    if (!FreshHeader(fd, kind, key, init, header)) return fail(GetLastError());
  }
  if (!ByteLock(fd, F_RDLCK, 1, false)) {
    const DWORD e = Win32ErrorFromErrno(errno);
    ::munmap(header, HeaderBytes());
    return fail(e);
  }
  ByteLock(fd, F_UNLCK, 0, false);

  std::shared_ptr<CNamedObject> object = make();
  CNamedObject::Adopt(object, std::move(file), header, path);
  // Names used once (one per recorded file) leave expired entries: sweep them now and then.
  if (registry.size() >= 64 && registry.size() % 64 == 0) {
    for (auto it = registry.begin(); it != registry.end();) it = it->second.expired() ? registry.erase(it) : std::next(it);
  }
  registry[key] = object;
  existed = present;
  return object;
}

// Wraps AcquireObject into the Create/Open call results: a handle and the last error.
HANDLE HandleFor(std::shared_ptr<CNamedObject> object, bool existed, bool create) {
  if (!object) return nullptr;
  HANDLE h = InsertHandle(std::move(object));
  SetLastError(create && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

bool AcceptAll(const CSharedHeader&, int) { return true; }

// ---------------------------------------------------------------------------------------
// Mutex

bool ThreadAlive(DWORD tid) {
  return ::syscall(SYS_tgkill, static_cast<pid_t>(::getpid()), static_cast<pid_t>(tid), 0) == 0 || errno != ESRCH;
}

class CMutexObject;

// The mutexes the thread owns: a thread that ends owning one abandons it, also for the
// other processes (its flock is let go, its pid stays in the file as the mark).
struct COwnedMutexes {
  std::vector<std::weak_ptr<CMutexObject>> list;
  ~COwnedMutexes();
};

thread_local COwnedMutexes t_owned;

class CMutexObject : public CNamedObject, public std::enable_shared_from_this<CMutexObject> {
 public:
  CMutexObject() : CNamedObject(KObjectKind::Mutex) {}
  bool Waitable() const override { return true; }

  bool TryAcquire(bool& abandoned) override {
    const DWORD tid = GetCurrentThreadId();
    std::lock_guard<std::mutex> lock(mutex_);
    if (owner_ == tid) {
      if (count_ == UINT32_MAX) return false;
      ++count_;
      return true;
    }
    if (owner_ != 0) {
      // Held by another thread of this process; one that ended without saying so (the
      // process's first thread ends only with the process) abandoned it.
      if (ThreadAlive(owner_)) return false;
      Own(tid, true);
      abandoned = true;
      return true;
    }
    for (;;) {
      if (::flock(Fd(), LOCK_EX | LOCK_NB) == 0) break;
      if (errno != EINTR) return false;
    }
    // A holder that released cleared its pid; one still recorded ended holding the lock.
    abandoned = header_->state.load(std::memory_order_acquire) != 0;
    header_->state.store(static_cast<std::uint32_t>(::getpid()), std::memory_order_release);
    Own(tid, abandoned);
    return true;
  }

  bool Release() { return GiveBack(false); }

  // The owning thread ends: the pid stays recorded, so the next owner is told.
  void Abandon(DWORD tid) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (owner_ == tid) LetGo();
  }

  // A wait-all that could not take everything gives the mutex back as it found it: taken
  // over from a holder that died, it stays marked so, and the next owner is told.
  void Undo() override { GiveBack(true); }
  // A holder that dies wakes nobody: waiters look again this often.
  std::int64_t RetryAfterNs() override { return 50'000'000; }

  void LockForFork() override { mutex_.lock(); }
  void UnlockAfterFork() override { mutex_.unlock(); }
  // The child owns nothing: what the parent's threads own stays theirs (the parent's
  // flock is on the description the child gives up).
  void AfterForkInChild() override {
    CNamedObject::AfterForkInChild();
    new (&mutex_) std::mutex;
    owner_ = 0;
    count_ = 0;
    takenAbandoned_ = false;
  }

 private:
  bool GiveBack(bool undo) {
    const DWORD tid = GetCurrentThreadId();
    std::lock_guard<std::mutex> lock(mutex_);
    if (owner_ != tid) return false;
    if (--count_ == 0) {
      if (!(undo && takenAbandoned_)) header_->state.store(0, std::memory_order_release);
      LetGo();
      auto& owned = t_owned.list;
      for (auto it = owned.begin(); it != owned.end(); ++it) {
        if (auto m = it->lock(); m.get() == this) {
          owned.erase(it);
          break;
        }
      }
    }
    return true;
  }

  void Own(DWORD tid, bool abandoned) {
    header_->ownerTid.store(tid);
    owner_ = tid;
    count_ = 1;
    takenAbandoned_ = abandoned;
    t_owned.list.push_back(weak_from_this());
  }
  void LetGo() {
    header_->ownerTid.store(0);
    owner_ = 0;
    count_ = 0;
    ::flock(Fd(), LOCK_UN);
    BumpAndWake(&header_->seq);
  }

  std::mutex mutex_;
  DWORD owner_ = 0;
  std::uint32_t count_ = 0;
  bool takenAbandoned_ = false;  // the current ownership began with WAIT_ABANDONED
};

COwnedMutexes::~COwnedMutexes() {
  const DWORD tid = GetCurrentThreadId();
  for (auto& weak : list) {
    if (auto m = weak.lock()) m->Abandon(tid);
  }
}

// The forking thread's list named the parent's mutexes.
void CleanUpMutexesInChild() { t_owned.list.clear(); }

// ---------------------------------------------------------------------------------------
// Event

class CEventObject : public CNamedObject {
 public:
  CEventObject() : CNamedObject(KObjectKind::Event) {}
  bool Waitable() const override { return true; }
  bool TryAcquire(bool&) override {
    if (header_->manual != 0) return header_->state.load(std::memory_order_acquire) != 0;
    std::uint32_t expected = 1;
    return header_->state.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
  }
  void Undo() override {
    if (header_->manual == 0) Set();
  }
  void Set() {
    header_->state.store(1, std::memory_order_release);
    BumpAndWake(&header_->seq);
  }
  void Reset() { header_->state.store(0, std::memory_order_release); }
};

// ---------------------------------------------------------------------------------------
// Semaphore

class CSemaphoreObject : public CNamedObject {
 public:
  CSemaphoreObject() : CNamedObject(KObjectKind::Semaphore) {}
  bool Waitable() const override { return true; }
  bool TryAcquire(bool&) override {
    std::uint32_t count = header_->state.load(std::memory_order_acquire);
    while (count > 0) {
      if (header_->state.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) return true;
    }
    return false;
  }
  void Undo() override {
    LONG previous = 0;
    Release(1, previous);
  }
  DWORD Release(LONG n, LONG& previous) {
    if (n <= 0) return ERROR_INVALID_PARAMETER;
    std::uint32_t count = header_->state.load(std::memory_order_acquire);
    for (;;) {
      if (static_cast<std::int64_t>(count) + n > header_->maximum) return ERROR_TOO_MANY_POSTS;
      if (header_->state.compare_exchange_weak(count, count + static_cast<std::uint32_t>(n),
                                               std::memory_order_acq_rel))
        break;
    }
    previous = static_cast<LONG>(count);
    BumpAndWake(&header_->seq);
    return ERROR_SUCCESS;
  }
};

// ---------------------------------------------------------------------------------------
// Waitable timer

class CTimerObject : public CNamedObject {
 public:
  CTimerObject() : CNamedObject(KObjectKind::Timer) {}
  bool Waitable() const override { return true; }

  // Turns an expiry that has come into the signalled state; any process may do it.
  void Fire() {
    std::int64_t due = header_->due.load(std::memory_order_acquire);
    const std::int64_t now = RealtimeNs();
    while (due != 0 && now >= due) {
      const std::int64_t period = static_cast<std::int64_t>(header_->period.load()) * 1000000;
      std::int64_t next = 0;
      if (period > 0) next = due + ((now - due) / period + 1) * period;
      if (header_->due.compare_exchange_weak(due, next, std::memory_order_acq_rel)) {
        header_->state.store(1, std::memory_order_release);
        BumpAndWake(&header_->seq);
        break;
      }
    }
  }
  bool TryAcquire(bool&) override {
    Fire();
    if (header_->manual != 0) return header_->state.load(std::memory_order_acquire) != 0;
    std::uint32_t expected = 1;
    return header_->state.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
  }
  void Undo() override {
    if (header_->manual == 0) {
      header_->state.store(1, std::memory_order_release);
      BumpAndWake(&header_->seq);
    }
  }
  std::int64_t RetryAfterNs() override {
    const std::int64_t due = header_->due.load(std::memory_order_acquire);
    if (due == 0) return -1;
    return std::max<std::int64_t>(0, due - RealtimeNs());
  }
  void Set(std::int64_t dueRealtimeNs, LONG periodMs) {
    header_->state.store(0, std::memory_order_release);
    header_->period.store(periodMs);
    header_->due.store(dueRealtimeNs == 0 ? 1 : dueRealtimeNs, std::memory_order_release);
    BumpAndWake(&header_->seq);  // waiters recompute their sleep
  }
  void Cancel() { header_->due.store(0, std::memory_order_release); }

  // The wake alarm goes with the setting that armed it: a new setting, a cancel, or the
  // last handle of any process.
  ~CTimerObject() override {
    if (header_ != nullptr && header_->wakeAt.load() != 0 && LastHolder()) ClearWake();
  }
  // Arms the wake alarm for the time (0 = none) in place of the one this timer armed
  // before; 0, or the errno value when it cannot be armed (the earlier one stays).
  int ReplaceWake(std::int64_t epochSeconds) {
    const std::int64_t before = header_->wakeAt.exchange(0);
    if (before != 0) sys::ClearWakeAlarm(before);
    if (epochSeconds == 0) return 0;
    if (const int e = sys::ArmWakeAlarm(epochSeconds); e != 0) {
      if (before != 0 && sys::ArmWakeAlarm(before) == 0) header_->wakeAt.store(before);
      return e;
    }
    header_->wakeAt.store(epochSeconds);
    return 0;
  }
  void ClearWake() { ReplaceWake(0); }
};

// ---------------------------------------------------------------------------------------
// Section

class CSectionObject : public CNamedObject {
 public:
  CSectionObject() : CNamedObject(KObjectKind::Section) {}
  std::uint64_t Size() const { return header_->sectionSize; }
};

struct CView {
  std::size_t length;
  std::shared_ptr<CSectionObject> section;
};

std::mutex& ViewMutex() {
  static auto* m = new std::mutex;
  return *m;
}

std::map<std::uintptr_t, CView>& Views() {
  static auto* v = new std::map<std::uintptr_t, CView>;
  return *v;
}

const int gViewForkHook = pthread_atfork([] { ViewMutex().lock(); }, [] { ViewMutex().unlock(); },
                                         [] { new (&ViewMutex()) std::mutex; });

constexpr std::uint64_t kMaxSectionBytes = 1ull << 40;

bool NoFields(CSharedHeader&, int) { return true; }

// An existing section's file must hold all of its bytes.
bool SectionFits(const CSharedHeader& h, int fd) {
  struct stat st {};
  return h.sectionSize <= kMaxSectionBytes && ::fstat(fd, &st) == 0 &&
         static_cast<std::uint64_t>(st.st_size) >= HeaderBytes() + h.sectionSize;
}

template <class T>
std::shared_ptr<CNamedObject> Acquire(KObjectKind kind, LPCSTR name, bool create, const Initializer& init,
                                      const Validator& validate, bool& existed) {
  return AcquireObject(
      kind, name, create, [] { return std::make_shared<T>(); }, init, validate, existed);
}

template <class T>
HANDLE CreateNamed(KObjectKind kind, LPCSTR name, const Initializer& init, const Validator& validate = AcceptAll) {
  bool existed = false;
  std::shared_ptr<CNamedObject> object = Acquire<T>(kind, name, true, init, validate, existed);
  return HandleFor(std::move(object), existed, true);
}

template <class T>
HANDLE OpenNamed(KObjectKind kind, LPCSTR name, const Validator& validate = AcceptAll) {
  bool existed = false;
  std::shared_ptr<CNamedObject> object = Acquire<T>(kind, name, false, NoFields, validate, existed);
  return HandleFor(std::move(object), existed, false);
}

// The object behind a handle of the kind; nullptr with ERROR_INVALID_HANDLE otherwise.
template <class T>
std::shared_ptr<T> ObjectOf(HANDLE handle, KObjectKind kind) {
  std::shared_ptr<T> object = LookupHandleAs<T>(handle, kind);
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

std::string KernelObjectFileName(LPCSTR name) {
  std::string key;
  if (name == nullptr || *name == '\0' || !ObjectKey(name, key)) return {};
  return (FolderPath(Folder::Runtime) / FileNameForKey(key)).string();
}

}  // namespace pel

using namespace pel;

// ---------------------------------------------------------------------------------------
// Mutexes

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
  bool existed = false;
  auto object = Acquire<CMutexObject>(KObjectKind::Mutex, name, true, NoFields, AcceptAll, existed);
  if (object && initialOwner && !existed) {
    bool abandoned = false;
    object->TryAcquire(abandoned);
  }
  return HandleFor(std::move(object), existed, true);
}

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR name) { return OpenNamed<CMutexObject>(KObjectKind::Mutex, name); }

BOOL ReleaseMutex(HANDLE mutex) {
  auto object = ObjectOf<CMutexObject>(mutex, KObjectKind::Mutex);
  if (!object) return FALSE;
  return object->Release() ? TRUE : Fail(ERROR_NOT_OWNER);
}

// ---------------------------------------------------------------------------------------
// Events

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
  return CreateNamed<CEventObject>(KObjectKind::Event, name, [&](CSharedHeader& h, int) {
    h.manual = manualReset ? 1 : 0;
    h.state.store(initialState ? 1 : 0);
    return true;
  });
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR name) { return OpenNamed<CEventObject>(KObjectKind::Event, name); }

BOOL SetEvent(HANDLE event) {
  auto object = ObjectOf<CEventObject>(event, KObjectKind::Event);
  if (!object) return FALSE;
  object->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  auto object = ObjectOf<CEventObject>(event, KObjectKind::Event);
  if (!object) return FALSE;
  object->Reset();
  return TRUE;
}

// ---------------------------------------------------------------------------------------
// Semaphores

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCSTR name) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateNamed<CSemaphoreObject>(KObjectKind::Semaphore, name, [&](CSharedHeader& h, int) {
    h.maximum = maximumCount;
    h.state.store(static_cast<std::uint32_t>(initialCount));
    return true;
  });
}

HANDLE OpenSemaphoreA(DWORD, BOOL, LPCSTR name) {
  return OpenNamed<CSemaphoreObject>(KObjectKind::Semaphore, name);
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount) {
  auto object = ObjectOf<CSemaphoreObject>(semaphore, KObjectKind::Semaphore);
  if (!object) return FALSE;
  LONG previous = 0;
  const DWORD e = object->Release(releaseCount, previous);
  if (e != ERROR_SUCCESS) return Fail(e);
  if (previousCount != nullptr) *previousCount = previous;
  return TRUE;
}

// ---------------------------------------------------------------------------------------
// Sections

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCSTR name) {
  const std::uint64_t size = (static_cast<std::uint64_t>(maximumSizeHigh) << 32) | maximumSizeLow;
  DWORD error = ERROR_SUCCESS;
  if (file != INVALID_HANDLE_VALUE) {
    error = ERROR_NOT_SUPPORTED;
  } else if (((protect & 0xFF) != PAGE_READWRITE && (protect & 0xFF) != PAGE_READONLY) || size == 0) {
    error = ERROR_INVALID_PARAMETER;
  } else if (size > kMaxSectionBytes) {
    error = ERROR_NOT_ENOUGH_MEMORY;
  }
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return nullptr;
  }
  return CreateNamed<CSectionObject>(
      KObjectKind::Section, name,
      [&](CSharedHeader& h, int fd) {
        // The file was cut to the header just before, so the data starts zero-filled.
        if (::ftruncate(fd, static_cast<off_t>(HeaderBytes() + size)) != 0) {
          SetLastError(errno == EFBIG || errno == ENOSPC ? ERROR_NOT_ENOUGH_MEMORY : Win32ErrorFromErrno(errno));
          return false;
        }
        h.sectionSize = size;
        return true;
      },
      SectionFits);
}

HANDLE OpenFileMappingA(DWORD, BOOL, LPCSTR name) {
  return OpenNamed<CSectionObject>(KObjectKind::Section, name, SectionFits);
}

LPVOID MapViewOfFile(HANDLE section, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
  auto object = ObjectOf<CSectionObject>(section, KObjectKind::Section);
  if (!object) return nullptr;
  const std::uint64_t offset = (static_cast<std::uint64_t>(offsetHigh) << 32) | offsetLow;
  const std::uint64_t size = object->Size();
  if (offset % PageBytes() != 0) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  if (offset >= size || bytes > size - offset) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const std::size_t length = bytes == 0 ? static_cast<std::size_t>(size - offset) : bytes;
  int prot = PROT_READ;
  int flags = MAP_SHARED;
  if ((access & FILE_MAP_COPY) != 0 && access != FILE_MAP_ALL_ACCESS) {
    prot |= PROT_WRITE;
    flags = MAP_PRIVATE;
  } else if ((access & FILE_MAP_WRITE) != 0) {
    prot |= PROT_WRITE;
  }
  void* p = ::mmap(nullptr, length, prot, flags, object->Fd(), static_cast<off_t>(HeaderBytes() + offset));
  if (p == MAP_FAILED) {
    SetLastError(Win32ErrorFromErrno(errno));
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(ViewMutex());
  Views()[reinterpret_cast<std::uintptr_t>(p)] = CView{length, std::move(object)};
  return p;
}

BOOL UnmapViewOfFile(LPCVOID address) {
  CView view;
  {
    std::lock_guard<std::mutex> lock(ViewMutex());
    auto it = Views().find(reinterpret_cast<std::uintptr_t>(address));
    if (it == Views().end()) return Fail(ERROR_INVALID_ADDRESS);
    view = std::move(it->second);
    Views().erase(it);
  }
  ::munmap(const_cast<void*>(address), view.length);
  return TRUE;
}

// ---------------------------------------------------------------------------------------
// Waitable timers

HANDLE CreateWaitableTimerA(LPSECURITY_ATTRIBUTES, BOOL manualReset, LPCSTR name) {
  return CreateNamed<CTimerObject>(KObjectKind::Timer, name, [&](CSharedHeader& h, int) {
    h.manual = manualReset ? 1 : 0;
    return true;
  });
}

HANDLE OpenWaitableTimerA(DWORD, BOOL, LPCSTR name) { return OpenNamed<CTimerObject>(KObjectKind::Timer, name); }

BOOL SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* dueTime, LONG periodMs, PTIMERAPCROUTINE completion,
                      LPVOID, BOOL resume) {
  auto object = ObjectOf<CTimerObject>(timer, KObjectKind::Timer);
  if (!object) return FALSE;
  if (dueTime == nullptr || periodMs < 0) return Fail(ERROR_INVALID_PARAMETER);
  if (completion != nullptr) return Fail(ERROR_NOT_SUPPORTED);
  // FILETIME counts 100 ns from 1601-01-01; the Unix epoch is 11644473600 s later.
  constexpr std::int64_t kEpochDelta = 116444736000000000LL;
  const std::int64_t due = dueTime->QuadPart;
  std::int64_t at = 0;
  if (due < 0) {
    const std::int64_t ticks = due == INT64_MIN ? INT64_MAX : -due;
    at = RealtimeNs() + std::min<std::int64_t>(ticks, INT64_MAX / 200) * 100;
  } else if (due <= kEpochDelta) {
    at = 1;  // in the past: due at once
  } else {
    at = std::min<std::int64_t>(due - kEpochDelta, INT64_MAX / 200) * 100;
  }
  // A suspended machine wakes for the first expiry (one that is due within the second
  // needs no alarm). When no alarm can be armed the call fails and the timer keeps its
  // earlier setting.
  const std::int64_t wakeAt = at / 1000000000;
  const bool wake = resume && wakeAt > RealtimeNs() / 1000000000;
  if (const int e = object->ReplaceWake(wake ? wakeAt : 0); e != 0) {
    PEL_TRACE(timer, "wake alarm for %lld refused (%s: %s)", static_cast<long long>(wakeAt),
              sys::WakeAlarmFile().c_str(), std::strerror(e));
    return Fail(ERROR_NOT_SUPPORTED);
  }
  object->Set(at, periodMs);
  return TRUE;
}

BOOL CancelWaitableTimer(HANDLE timer) {
  auto object = ObjectOf<CTimerObject>(timer, KObjectKind::Timer);
  if (!object) return FALSE;
  object->Cancel();
  object->ClearWake();
  return TRUE;
}

// ---------------------------------------------------------------------------------------
// Handles

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); }
HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2)); }

BOOL CloseHandle(HANDLE object) {
  if (IsPseudoHandle(object)) return TRUE;
  std::shared_ptr<CKernelObject> removed = RemoveHandle(object);
  if (!removed) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  removed.reset();  // outside the table's lock: the last reference closes files
  return TRUE;
}

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target, DWORD, BOOL,
                     DWORD options) {
  if (sourceProcess != GetCurrentProcess() || targetProcess != GetCurrentProcess()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  std::shared_ptr<CKernelObject> object = LookupHandle(source);
  if (!object || target == nullptr) {
    SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *target = InsertHandle(object);
  if ((options & DUPLICATE_CLOSE_SOURCE) != 0) CloseHandle(source);
  return TRUE;
}

// ---------------------------------------------------------------------------------------
// Waits

namespace {

DWORD WaitObjects(const std::vector<std::shared_ptr<CKernelObject>>& objects, bool all, DWORD milliseconds) {
  const std::size_t n = objects.size();
  const bool forever = milliseconds == INFINITE;
  const std::int64_t deadline = forever ? 0 : MonotonicNs() + static_cast<std::int64_t>(milliseconds) * 1000000;
  std::vector<std::atomic<std::uint32_t>*> seen(n);
  std::vector<std::uint32_t> seenValues(n);
  std::vector<std::atomic<std::uint32_t>*> words;
  std::vector<std::uint32_t> values;
  std::vector<pollfd> fds;
  for (;;) {
    // Read the change words before trying, so that a change after the try wakes the sleep.
    for (std::size_t i = 0; i < n; ++i) {
      seen[i] = objects[i]->ChangeWord();
      seenValues[i] = seen[i] != nullptr ? seen[i]->load(std::memory_order_acquire) : 0;
    }
    // The members whose change may let the next round succeed.
    std::size_t first = 0;
    std::size_t last = n;
    if (!all) {
      for (std::size_t i = 0; i < n; ++i) {
        bool abandoned = false;
        if (objects[i]->TryAcquire(abandoned))
          return static_cast<DWORD>((abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i);
      }
    } else {
      std::size_t taken = 0;
      std::size_t abandonedAt = n;
      for (; taken < n; ++taken) {
        bool abandoned = false;
        if (!objects[taken]->TryAcquire(abandoned)) break;
        if (abandoned && abandonedAt == n) abandonedAt = taken;
      }
      if (taken == n) return abandonedAt == n ? WAIT_OBJECT_0 : static_cast<DWORD>(WAIT_ABANDONED_0 + abandonedAt);
      for (std::size_t j = taken; j > 0; --j) objects[j - 1]->Undo();
      // Only the member that was missing stands in the way. The ones given back changed
      // through this wait's own give-back, which bumped their words: sleeping on them
      // would wake at once and spin.
      first = taken;
      last = taken + 1;
    }

    std::int64_t sleep = -1;
    if (!forever) {
      sleep = deadline - MonotonicNs();
      if (sleep <= 0) return WAIT_TIMEOUT;
    }
    words.clear();
    values.clear();
    fds.clear();
    for (std::size_t i = first; i < last; ++i) {
      if (seen[i] != nullptr) {
        words.push_back(seen[i]);
        values.push_back(seenValues[i]);
      }
      if (const int fd = objects[i]->PollFd(); fd >= 0) fds.push_back(pollfd{fd, POLLIN, 0});
      const std::int64_t r = objects[i]->RetryAfterNs();
      if (r >= 0 && (sleep < 0 || r < sleep)) sleep = r;
    }
    // Descriptors and words cannot be slept on together: take turns in short slices.
    constexpr std::int64_t kSlice = 10'000'000;
    if (!fds.empty() && !words.empty() && (sleep < 0 || sleep > kSlice)) sleep = kSlice;
    if (words.empty()) {
      const int ms = sleep < 0 ? -1 : static_cast<int>(std::min<std::int64_t>((sleep + 999999) / 1000000, INT_MAX));
      ::poll(fds.data(), fds.size(), ms);
    } else if (words.size() == 1) {
      FutexWait(words[0], values[0], sleep);
    } else if (!FutexWaitMany(words, values, sleep)) {
      FutexWait(words[0], values[0], sleep < 0 || sleep > 5'000'000 ? 5'000'000 : sleep);
    }
  }
}

bool CollectWaitables(DWORD count, const HANDLE* handles, std::vector<std::shared_ptr<CKernelObject>>& objects) {
  objects.clear();
  for (DWORD i = 0; i < count; ++i) {
    std::shared_ptr<CKernelObject> o = LookupHandle(handles[i]);
    if (!o || !o->Waitable()) return false;
    objects.push_back(std::move(o));
  }
  return true;
}

}  // namespace

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) { return WaitForMultipleObjects(1, &object, FALSE, milliseconds); }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || objects == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<CKernelObject>> list;
  if (!CollectWaitables(count, objects, list)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  if (waitAll) {
    // Waiting for all of a list that names one object twice is refused.
    std::vector<const CKernelObject*> seen;
    for (const auto& o : list) seen.push_back(o.get());
    std::sort(seen.begin(), seen.end());
    if (std::adjacent_find(seen.begin(), seen.end()) != seen.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return WAIT_FAILED;
    }
  }
  return WaitObjects(list, waitAll != FALSE, milliseconds);
}
