#include "platform/win/named_object.h"

#include "platform/win/ascii.h"
#include "platform/win/paths.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pel::kobj {
namespace {

constexpr std::uint32_t kMagic = 0x424F4B50;  // "PKOB"

// "g:" or "l:" followed by the name without its namespace prefix.
bool ObjectKey(LPCSTR name, std::string& key) {
  std::string s(name);
  if (AsciiStartsWithNoCase(s, "Global\\")) {
    key = "g:" + s.substr(7);
  } else if (AsciiStartsWithNoCase(s, "Local\\")) {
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
    const char lower = AsciiLower(static_cast<char>(c));
    if ((c >= '0' && c <= '9') || (lower >= 'a' && lower <= 'z') || c == '-' || c == '_') {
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

// Every object of this process with its descriptor and header mapping, so that a forked
// child can take files of its own (see AfterForkInChild). An entry goes, with the mapping
// and the descriptor, in one step under the lock.
struct CLiveObject {
  std::weak_ptr<CNamedObject> object;
  int fd;
  void* header;
};

std::mutex& LiveMutex() {
  static auto* m = new std::mutex;
  return *m;
}

std::unordered_map<CNamedObject*, CLiveObject>& LiveObjects() {
  static auto* live = new std::unordered_map<CNamedObject*, CLiveObject>;
  return *live;
}

std::mutex& RegistryMutex() {
  static auto* m = new std::mutex;
  return *m;
}

std::unordered_map<std::string, std::weak_ptr<CNamedObject>>& Registry() {
  static auto* r = new std::unordered_map<std::string, std::weak_ptr<CNamedObject>>;
  return *r;
}

}  // namespace

std::size_t HeaderBytes() {
  static const std::size_t bytes = std::max<std::size_t>(4096, static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
  return bytes;
}

std::size_t PageBytes() {
  static const std::size_t bytes = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return bytes;
}

CNamedObject::~CNamedObject() {
  // The file goes under the guard, so that no creator can take it up in between (creators
  // check, under the guard, that the file they opened is still the one under the name).
  const int fd = fd_.Get();
  if (fd >= 0 && !path_.empty() && ByteLock(fd, F_WRLCK, 0, true) && !OthersPresent(fd)) {
    struct stat mine {};
    struct stat named {};
    if (::fstat(fd, &mine) == 0 && ::stat(path_.c_str(), &named) == 0 && mine.st_ino == named.st_ino &&
        mine.st_dev == named.st_dev)
      ::unlink(path_.c_str());
  }
  std::lock_guard<std::mutex> lock(LiveMutex());
  LiveObjects().erase(this);
  if (header_ != nullptr) ::munmap(header_, HeaderBytes());
  fd_.Reset();
}

void CNamedObject::Adopt(const std::shared_ptr<CNamedObject>& object, CUniqueFd fd, CSharedHeader* header,
                         std::string path) {
  object->header_ = header;
  object->path_ = std::move(path);
  std::lock_guard<std::mutex> lock(LiveMutex());
  LiveObjects()[object.get()] = CLiveObject{object, fd.Get(), header};
  object->fd_ = std::move(fd);
}

namespace {

// Async-signal-safe decimal text (a forked child may not be able to allocate).
void FormatUnsigned(char* out, unsigned v) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) *out++ = digits[--n];
  *out = '\0';
}

}  // namespace

void CNamedObject::AfterForkInChild() {
  const int fd = fd_.Get();
  if (fd < 0) return;
  char proc[32] = "/proc/self/fd/";
  FormatUnsigned(proc + std::strlen(proc), static_cast<unsigned>(fd));
  CUniqueFd fresh(::open(proc, O_RDWR | O_CLOEXEC));
  if (!fresh || ::dup3(fresh.Get(), fd, O_CLOEXEC) < 0) {
    fd_.Reset();  // better no file than the parent's locks: the object fails its calls
    return;
  }
  // A mapping holds its description as a descriptor does: the header is mapped anew, at
  // the same place, from the child's own (the same pages of the same file).
  ::mmap(header_, HeaderBytes(), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
  if (!path_.empty() && ByteLock(fd, F_WRLCK, 0, true)) {
    ByteLock(fd, F_RDLCK, 1, false);
    ByteLock(fd, F_UNLCK, 0, false);
  }
}

bool CNamedObject::LastHolder() {
  const int fd = fd_.Get();
  if (path_.empty()) return fd >= 0;
  return fd >= 0 && ByteLock(fd, F_WRLCK, 0, true) && !OthersPresent(fd);
}

namespace {

// Fork (pthread_atfork): no lock of the objects may be held by a thread that the child does not have, and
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

void UnlockObjectsInChild() {
  for (auto& [raw, live] : LiveObjects()) {
    // An object that was being closed in the parent is gone in the child: drop its file
    // and mapping, which would keep the parent's locks alive.
    if (live.object.expired()) {
      if (live.header != nullptr) ::munmap(live.header, HeaderBytes());
      CUniqueFd dropped(live.fd);
    }
  }
  std::erase_if(LiveObjects(), [](const auto& entry) { return entry.second.object.expired(); });
  for (const auto& object : ForkHeld()) object->AfterForkInChild();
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

}  // namespace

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

}  // namespace pel::kobj

namespace pel {

std::string KernelObjectFileName(LPCSTR name) {
  std::string key;
  if (name == nullptr || *name == '\0' || !kobj::ObjectKey(name, key)) return {};
  return (FolderPath(Folder::Runtime) / kobj::FileNameForKey(key)).string();
}


}  // namespace pel
