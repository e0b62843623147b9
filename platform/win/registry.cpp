// The registry over one SQLite file per hive.
//
// Tables of a hive file:
//   reg_keys(id, parent, name, fname, path, fpath, mtime)
//     name as first written, fname its case-folded form (ASCII upper case, the order of
//     enumeration), path and fpath the full path below the hive root joined with '\'
//     (fpath folded, unique: one indexed lookup opens a key). The hive root is id 1 with
//     an empty path. Ids are never reused, so a handle of a deleted key stays deleted.
//   reg_values(key, name, fname, type, data)
//     rowid order is creation order; setting a value again keeps its row.
// mtime is the last write time as a FILETIME count (100 ns since 1601).

#include "platform/win/registry.h"

#include "platform/win/paths.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

namespace fs = std::filesystem;
using i64 = sqlite3_int64;

constexpr i64 kRootId = 1;
constexpr int kBusyTimeoutMs = 30000;

// Rights that only read: anything else asks for write access.
constexpr REGSAM kReadRights = KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY | READ_CONTROL | SYNCHRONIZE |
                               KEY_WOW64_RES;

bool WantsWrite(REGSAM sam) { return (sam & ~kReadRights) != 0; }

// The generic rights as the registry maps them.
constexpr REGSAM kGenericRead = 0x80000000u;
constexpr REGSAM kGenericWrite = 0x40000000u;
constexpr REGSAM kGenericExecute = 0x20000000u;
constexpr REGSAM kGenericAll = 0x10000000u;

REGSAM MapGeneric(REGSAM sam) {
  REGSAM out = sam & ~(kGenericRead | kGenericWrite | kGenericExecute | kGenericAll);
  if (sam & (kGenericRead | kGenericExecute)) out |= KEY_READ;
  if (sam & kGenericWrite) out |= KEY_WRITE;
  if (sam & kGenericAll) out |= KEY_ALL_ACCESS;
  return out;
}

char FoldChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string Fold(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = FoldChar(c);
  return out;
}

i64 NowFileTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return (static_cast<i64>(ts.tv_sec) + 11644473600LL) * 10000000LL + ts.tv_nsec / 100;
}

void ToFileTime(i64 v, FILETIME* ft) {
  if (!ft) return;
  ft->dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(v) & 0xFFFFFFFFu);
  ft->dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(v) >> 32);
}

LONG FromSqlite(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return ERROR_SUCCESS;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERROR_LOCK_VIOLATION;
    case SQLITE_FULL:
      return ERROR_DISK_FULL;
    case SQLITE_NOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return ERROR_REGISTRY_CORRUPT;
    case SQLITE_CANTOPEN:
      return ERROR_CANTOPEN;
    default:
      return ERROR_REGISTRY_IO_FAILED;
  }
}

// True when the mode bits and owner of st let this process write, as they would for
// an ordinary user: root gets no exemption, so a read-only hive is read-only for all.
bool ModeAllowsWrite(const struct stat& st) {
  if (st.st_uid == geteuid()) return (st.st_mode & S_IWUSR) != 0;
  bool inGroup = st.st_gid == getegid();
  if (!inGroup) {
    gid_t groups[256];
    const int n = getgroups(256, groups);
    for (int i = 0; i < n && !inGroup; ++i) inGroup = groups[i] == st.st_gid;
  }
  if (inGroup) return (st.st_mode & S_IWGRP) != 0;
  return (st.st_mode & S_IWOTH) != 0;
}

// The SQL of the hive, one prepared statement each.
enum Sql : int {
  kFindKey,
  kKeyExists,
  kInsertKey,
  kTouchKey,
  kGetValue,
  kSetValue,
  kDeleteValue,
  kChildCount,
  kEnumKey,
  kEnumValue,
  kKeyInfo,
  kValueInfo,
  kKeyTime,
  kDeleteKeyValues,
  kDeleteKeyRow,
  kDeleteRangeValues,
  kDeleteRangeKeys,
  kSqlCount
};

const char* const kSqlText[kSqlCount] = {
    "SELECT id FROM reg_keys WHERE fpath=?1",
    "SELECT 1 FROM reg_keys WHERE id=?1",
    "INSERT INTO reg_keys(parent,name,fname,path,fpath,mtime) VALUES(?1,?2,?3,?4,?5,?6)",
    "UPDATE reg_keys SET mtime=?2 WHERE id=?1",
    "SELECT type,data FROM reg_values WHERE key=?1 AND fname=?2",
    "INSERT INTO reg_values(key,name,fname,type,data) VALUES(?1,?2,?3,?4,?5) "
    "ON CONFLICT(key,fname) DO UPDATE SET type=excluded.type,data=excluded.data",
    "DELETE FROM reg_values WHERE key=?1 AND fname=?2",
    "SELECT count(*) FROM reg_keys WHERE parent=?1",
    "SELECT name,mtime FROM reg_keys WHERE parent=?1 ORDER BY fname LIMIT 1 OFFSET ?2",
    "SELECT name,type,data FROM reg_values WHERE key=?1 ORDER BY rowid LIMIT 1 OFFSET ?2",
    "SELECT count(*),coalesce(max(length(CAST(name AS BLOB))),0) FROM reg_keys WHERE parent=?1",
    "SELECT count(*),coalesce(max(length(CAST(name AS BLOB))),0),coalesce(max(length(data)),0) "
    "FROM reg_values WHERE key=?1",
    "SELECT mtime FROM reg_keys WHERE id=?1",
    "DELETE FROM reg_values WHERE key=?1",
    "DELETE FROM reg_keys WHERE id=?1",
    "DELETE FROM reg_values WHERE key IN (SELECT id FROM reg_keys WHERE fpath>=?1 AND fpath<?2)",
    "DELETE FROM reg_keys WHERE fpath>=?1 AND fpath<?2",
};

const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS reg_keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL, name TEXT NOT NULL,"
    " fname TEXT NOT NULL, path TEXT NOT NULL, fpath TEXT NOT NULL UNIQUE, mtime INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS reg_keys_parent ON reg_keys(parent, fname);"
    "CREATE TABLE IF NOT EXISTS reg_values("
    " key INTEGER NOT NULL, name TEXT NOT NULL, fname TEXT NOT NULL, type INTEGER NOT NULL,"
    " data BLOB NOT NULL, UNIQUE(key, fname));";

std::atomic<unsigned> gForkGeneration{0};

// A statement taken for one use: reset and cleared when it goes.
class CStmt {
 public:
  explicit CStmt(sqlite3_stmt* s) : s_(s) {}
  ~CStmt() {
    if (s_) {
      sqlite3_reset(s_);
      sqlite3_clear_bindings(s_);
    }
  }
  CStmt(const CStmt&) = delete;
  CStmt& operator=(const CStmt&) = delete;
  bool ok() const { return s_ != nullptr; }
  void Bind(int i, i64 v) { sqlite3_bind_int64(s_, i, v); }
  void Bind(int i, std::string_view t) {
    sqlite3_bind_text(s_, i, t.empty() ? "" : t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
  }
  void BindBlob(int i, const void* p, std::size_t n) {
    static const char kEmpty = 0;
    sqlite3_bind_blob(s_, i, n ? p : &kEmpty, static_cast<int>(n), SQLITE_TRANSIENT);
  }
  int Step() { return sqlite3_step(s_); }
  i64 Int(int c) { return sqlite3_column_int64(s_, c); }
  std::string_view Text(int c) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, c));
    return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, c))) : std::string_view();
  }
  std::string_view Blob(int c) {
    const auto* p = static_cast<const char*>(sqlite3_column_blob(s_, c));
    return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, c))) : std::string_view();
  }

 private:
  sqlite3_stmt* s_;
};

// The change count of a hive, shared by every process that uses it: a small file next
// to the hive file, mapped. A writer, once it holds the hive's write lock (only one
// writer at a time), puts its token in `writer`; after its commit or rollback it raises
// `generation` and takes its token out again unless a later writer has put its own.
// A reader serves from its cache only while `writer` is empty and `generation` is the
// one its cache was filled at. A writer that dies mid-write leaves its token, which
// only turns the caches off until the next write has ended. A process that cannot
// write this count may neither write the hive nor cache what it reads. (Changes made
// to a hive file by other means than these calls, with the sqlite3 shell for example,
// are not counted: close the suite's programs first.)
struct SharedGeneration {
  std::atomic<std::uint64_t> generation;
  std::atomic<std::uint64_t> writer;
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

class CGenerationPage {
 public:
  ~CGenerationPage() { Close(); }

  void Open(const fs::path& hiveFile) {
    Close();
    const fs::path path = hiveFile.string() + "-gen";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    bool writable = fd >= 0;
    if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (static_cast<std::size_t>(st.st_size) < sizeof(SharedGeneration) &&
                                  (!writable || ::ftruncate(fd, sizeof(SharedGeneration)) != 0))) {
      ::close(fd);
      return;
    }
    struct stat hive {};
    if (writable && st.st_size == 0 && ::stat(hiveFile.c_str(), &hive) == 0)
      ::fchmod(fd, hive.st_mode & 0666);  // whoever may write the hive may count its writes
    void* p = ::mmap(nullptr, sizeof(SharedGeneration), writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED,
                     fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) return;
    page_ = static_cast<SharedGeneration*>(p);
    writable_ = writable;
  }

  void Close() {
    if (page_) ::munmap(page_, sizeof(SharedGeneration));
    page_ = nullptr;
    writable_ = false;
  }

  bool CanCount() const { return page_ && writable_; }

  // A write has taken the hive's write lock / has ended.
  void BeginWrite() {
    if (!page_ || !writable_) return;
    token_ = (static_cast<std::uint64_t>(::getpid()) << 32) | (++serial_ & 0xFFFFFFFFu);
    page_->writer.store(token_);
  }
  void EndWrite() {
    if (!page_ || !writable_) return;
    page_->generation.fetch_add(1);
    std::uint64_t mine = token_;
    page_->writer.compare_exchange_strong(mine, 0);
  }

  // The generation when no write is under way; nothing when caching is not safe now.
  std::optional<std::uint64_t> Snapshot() const {
    if (!page_ || !writable_) return std::nullopt;
    if (page_->writer.load() != 0) return std::nullopt;
    const std::uint64_t g = page_->generation.load();
    if (page_->writer.load() != 0) return std::nullopt;
    return g;
  }

 private:
  SharedGeneration* page_ = nullptr;
  bool writable_ = false;
  std::uint64_t token_ = 0;
  std::uint32_t serial_ = 0;
};

// What this process read from a hive at one generation: key ids by folded path (0 for a
// missing key), which key ids exist, and values by key id and folded name.
class CReadCache {
 public:
  struct Value {
    bool found;
    DWORD type;
    std::string data;
  };

  // Usable at generation g: entries of another generation are dropped.
  void Use(std::uint64_t g) {
    if (g != generation_ || !valid_) {
      Clear();
      generation_ = g;
      valid_ = true;
    }
  }
  void Clear() {
    keys_.clear();
    values_.clear();
    valid_ = false;
  }

  const i64* FindKey(const std::string& fpath) const {
    auto it = keys_.find(fpath);
    return it == keys_.end() ? nullptr : &it->second;
  }
  void StoreKey(const std::string& fpath, i64 id) {
    if (keys_.size() >= kMaxEntries) keys_.clear();
    keys_[fpath] = id;
  }
  const Value* FindValue(i64 id, std::string_view fname) {
    scratch_.assign(reinterpret_cast<const char*>(&id), sizeof id);
    scratch_.append(fname);
    auto it = values_.find(scratch_);
    return it == values_.end() ? nullptr : &it->second;
  }
  void StoreValue(i64 id, std::string_view fname, Value v) {
    if (values_.size() >= kMaxEntries || v.data.size() > kMaxCachedData) {
      if (v.data.size() > kMaxCachedData) return;
      values_.clear();
    }
    std::string k(reinterpret_cast<const char*>(&id), sizeof id);
    k.append(fname);
    values_[std::move(k)] = std::move(v);
  }

 private:
  static constexpr std::size_t kMaxEntries = 4096;
  static constexpr std::size_t kMaxCachedData = 4096;
  std::unordered_map<std::string, i64> keys_;
  std::unordered_map<std::string, Value> values_;
  std::string scratch_;
  std::uint64_t generation_ = 0;
  bool valid_ = false;
};

class CHive {
 public:
  explicit CHive(pel::Folder folder, const char* file) : folder_(folder), file_(file) {}

  std::recursive_mutex mu;

  fs::path FilePath() const { return pel::FolderPath(folder_) / file_; }

  // True when this process may write the hive: the file's mode bits, or before the
  // file exists those of the nearest existing folder on its way.
  bool Writable() const {
    struct stat st {};
    fs::path p = FilePath();
    if (::stat(p.c_str(), &st) == 0) return S_ISREG(st.st_mode) && ModeAllowsWrite(st);
    for (p = p.parent_path(); !p.empty(); p = p.parent_path()) {
      if (::stat(p.c_str(), &st) == 0) return S_ISDIR(st.st_mode) && ModeAllowsWrite(st);
      if (p == p.root_path()) break;
    }
    return false;
  }

  // Opens the connection. With create false a missing file is not made: absent is set
  // and the hive reads as empty.
  LONG Connect(bool create, bool& absent) {
    absent = false;
    if (generation_ != gForkGeneration.load()) {
      // A connection inherited through fork belongs to the parent: forget it unused.
      db_ = nullptr;
      stmts_.fill(nullptr);
      cache.Clear();
      generation_ = gForkGeneration.load();
    }
    if (db_) return ERROR_SUCCESS;
    const fs::path path = FilePath();
    std::error_code ec;
    if (!fs::exists(path, ec)) {
      if (!create) {
        absent = true;
        return ERROR_SUCCESS;
      }
      if (!pel::EnsureDirectory(path.parent_path())) return ERROR_PATH_NOT_FOUND;
    }
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_close(db);
      return FromSqlite(rc);
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    rc = sqlite3_exec(db, "SELECT 1 FROM reg_keys WHERE id=1", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      // A new file: make the tables and the root key in one write.
      std::string sql = std::string("BEGIN IMMEDIATE;") + kSchema +
                        "INSERT OR IGNORE INTO reg_keys(id,parent,name,fname,path,fpath,mtime) "
                        "VALUES(1,0,'','','',''," +
                        std::to_string(NowFileTime()) + ");COMMIT;";
      rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
      if (rc != SQLITE_OK) {
        const LONG err = FromSqlite(rc);
        sqlite3_close(db);
        return err;
      }
    }
    db_ = db;
    gen.Open(path);
    cache.Clear();
    return ERROR_SUCCESS;
  }

  CStmt Get(Sql which) {
    sqlite3_stmt*& s = stmts_[which];
    if (!s && sqlite3_prepare_v3(db_, kSqlText[which], -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
      s = nullptr;
    return CStmt(s);
  }

  bool Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
  i64 LastRowId() const { return sqlite3_last_insert_rowid(db_); }
  int Changes() const { return sqlite3_changes(db_); }
  LONG LastError() const { return FromSqlite(sqlite3_extended_errcode(db_)); }

  // One write: a transaction of its own, or a savepoint inside RegistryTransaction.
  LONG BeginWrite() {
    if (txnDepth_ > 0) return Exec("SAVEPOINT reg_op") ? ERROR_SUCCESS : LastError();
    // A write that other processes could not see in the change count would leave their
    // caches stale: without a writable count there is no write.
    if (!gen.CanCount()) return ERROR_ACCESS_DENIED;
    if (!Exec("BEGIN IMMEDIATE")) return LastError();
    gen.BeginWrite();
    return ERROR_SUCCESS;
  }
  LONG EndWrite(LONG result) {
    if (txnDepth_ > 0) {
      if (result != ERROR_SUCCESS) Exec("ROLLBACK TO reg_op");
      Exec("RELEASE reg_op");
      return result;
    }
    if (result == ERROR_SUCCESS && !Exec("COMMIT")) result = LastError();
    if (result != ERROR_SUCCESS) Exec("ROLLBACK");
    cache.Clear();
    gen.EndWrite();
    return result;
  }

  int& TxnDepth() { return txnDepth_; }

  void Close() {
    for (auto& s : stmts_) {
      if (s) sqlite3_finalize(s);
      s = nullptr;
    }
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
    gen.Close();
    cache.Clear();
  }

  // The generation at which cached reads may be served now, with the cache switched
  // to it; nothing when they may not (a write under way here or elsewhere).
  std::optional<std::uint64_t> CacheSnapshot() {
    if (txnDepth_ > 0 || !db_) return std::nullopt;
    std::optional<std::uint64_t> g = gen.Snapshot();
    if (g) cache.Use(*g);
    return g;
  }
  // True when what was read since the snapshot may be kept: no write began or ended.
  bool CacheStillValid(std::optional<std::uint64_t> g) const {
    if (!g) return false;
    std::optional<std::uint64_t> now = gen.Snapshot();
    return now && *now == *g;
  }

  CGenerationPage gen;
  CReadCache cache;

 private:
  pel::Folder folder_;
  const char* file_;
  sqlite3* db_ = nullptr;
  std::array<sqlite3_stmt*, kSqlCount> stmts_{};
  unsigned generation_ = 0;
  int txnDepth_ = 0;
};

// Made at first use, so that code running before main may use the registry too.
CHive& MachineHive() {
  static CHive* hive = new CHive(pel::Folder::MachineHive, "machine.reg.db");
  return *hive;
}
CHive& UserHive() {
  static CHive* hive = new CHive(pel::Folder::UserHive, "user.reg.db");
  return *hive;
}

// What a handle names: a key of one hive by id and by its full path.
struct CKeyHandle {
  CHive* hive;
  i64 id;
  std::string path;   // as the caller wrote it, '\'-joined, empty for the hive root
  std::string fpath;  // folded
  REGSAM sam;
  bool predefined;
};

CKeyHandle* MachineRoot() {
  static CKeyHandle* root = new CKeyHandle{&MachineHive(), kRootId, "", "", KEY_ALL_ACCESS, true};
  return root;
}
CKeyHandle* UserRoot() {
  static CKeyHandle* root = new CKeyHandle{&UserHive(), kRootId, "", "", KEY_ALL_ACCESS, true};
  return root;
}

std::mutex gHandlesMu;
std::unordered_set<CKeyHandle*>& Handles() {
  static auto* set = new std::unordered_set<CKeyHandle*>();
  return *set;
}

void LockAllForFork() {
  MachineHive().mu.lock();
  UserHive().mu.lock();
  gHandlesMu.lock();
}
void UnlockAllAfterFork() {
  gHandlesMu.unlock();
  UserHive().mu.unlock();
  MachineHive().mu.unlock();
}
// In the child the locks still name the parent's thread as their owner, and a recursive
// mutex refuses an unlock from any other thread: make them new instead, so that the
// child (and a grandchild it forks in turn) can lock them again.
void ChildAfterFork() {
  gForkGeneration.fetch_add(1);
  gHandlesMu.unlock();
  new (&UserHive().mu) std::recursive_mutex();
  new (&MachineHive().mu) std::recursive_mutex();
}
const int gForkHook = pthread_atfork(LockAllForFork, UnlockAllAfterFork, ChildAfterFork);

CKeyHandle* Resolve(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE) return MachineRoot();
  if (key == HKEY_CURRENT_USER) return UserRoot();
  auto* h = reinterpret_cast<CKeyHandle*>(key);
  std::lock_guard<std::mutex> lock(gHandlesMu);
  return Handles().count(h) ? h : nullptr;
}

HKEY NewHandle(const CKeyHandle& h) {
  auto* p = new CKeyHandle(h);
  std::lock_guard<std::mutex> lock(gHandlesMu);
  Handles().insert(p);
  return reinterpret_cast<HKEY>(p);
}

// Joins a subkey text onto a handle's path. Empty components (a leading '\', "\\")
// are refused; one trailing '\' is allowed.
LONG JoinPath(const CKeyHandle& base, LPCSTR subKey, std::string& path, std::vector<std::size_t>* cuts) {
  path = base.path;
  if (!subKey || !*subKey) return ERROR_SUCCESS;
  std::string_view sub(subKey);
  if (sub.back() == '\\') sub.remove_suffix(1);
  if (sub.empty() || sub.front() == '\\') return ERROR_BAD_PATHNAME;
  std::size_t depth = static_cast<std::size_t>(std::count(base.path.begin(), base.path.end(), '\\')) +
                      (base.path.empty() ? 0 : 1);
  std::size_t start = 0;
  while (start <= sub.size()) {
    std::size_t end = sub.find('\\', start);
    if (end == std::string_view::npos) end = sub.size();
    const std::size_t len = end - start;
    if (len == 0) return ERROR_BAD_PATHNAME;
    if (len > kRegMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
    if (++depth > kRegMaxKeyDepth) return ERROR_INVALID_PARAMETER;
    if (!path.empty()) path += '\\';
    path.append(sub.substr(start, len));
    if (cuts) cuts->push_back(path.size());
    start = end + 1;
  }
  return ERROR_SUCCESS;
}

// Key id by folded path; 0 when there is none.
i64 FindKey(CHive& hive, std::string_view fpath) {
  if (fpath.empty()) return kRootId;
  CStmt s = hive.Get(kFindKey);
  if (!s.ok()) return 0;
  s.Bind(1, fpath);
  return s.Step() == SQLITE_ROW ? s.Int(0) : 0;
}

// The same through the read cache of the snapshot, when there is one.
i64 FindKeyCached(CHive& hive, const std::string& fpath, std::optional<std::uint64_t> snap) {
  if (!snap) return FindKey(hive, fpath);
  if (const i64* id = hive.cache.FindKey(fpath)) return *id;
  const i64 id = FindKey(hive, fpath);
  if (hive.CacheStillValid(snap)) hive.cache.StoreKey(fpath, id);
  return id;
}

bool KeyExistsCached(CHive& hive, const CKeyHandle& h, std::optional<std::uint64_t> snap) {
  // Paths are unique and ids never reused: the key exists while its path names its id.
  return h.predefined || FindKeyCached(hive, h.fpath, snap) == h.id;
}

bool KeyExists(CHive& hive, const CKeyHandle& h) {
  if (h.predefined) return true;
  CStmt s = hive.Get(kKeyExists);
  if (!s.ok()) return false;
  s.Bind(1, h.id);
  return s.Step() == SQLITE_ROW;
}

LONG Touch(CHive& hive, i64 id) {
  CStmt s = hive.Get(kTouchKey);
  if (!s.ok()) return hive.LastError();
  s.Bind(1, id);
  s.Bind(2, NowFileTime());
  return s.Step() == SQLITE_DONE ? ERROR_SUCCESS : hive.LastError();
}

// Removes every key strictly below fpath with its values.
LONG DeleteBelow(CHive& hive, const std::string& fpath) {
  if (fpath.empty())
    return hive.Exec("DELETE FROM reg_values WHERE key<>1; DELETE FROM reg_keys WHERE id<>1") ? ERROR_SUCCESS
                                                                                             : hive.LastError();
  const std::string lo = fpath + '\\';
  const std::string hi = fpath + ']';  // ']' follows '\' in byte order
  for (Sql which : {kDeleteRangeValues, kDeleteRangeKeys}) {
    CStmt s = hive.Get(which);
    if (!s.ok()) return hive.LastError();
    s.Bind(1, lo);
    s.Bind(2, hi);
    if (s.Step() != SQLITE_DONE) return hive.LastError();
  }
  return ERROR_SUCCESS;
}

LONG DeleteOne(CHive& hive, i64 id) {
  for (Sql which : {kDeleteKeyValues, kDeleteKeyRow}) {
    CStmt s = hive.Get(which);
    if (!s.ok()) return hive.LastError();
    s.Bind(1, id);
    if (s.Step() != SQLITE_DONE) return hive.LastError();
  }
  return ERROR_SUCCESS;
}

i64 ParentId(CHive& hive, const std::string& fpath) {
  const std::size_t cut = fpath.rfind('\\');
  return cut == std::string::npos ? kRootId : FindKey(hive, std::string_view(fpath).substr(0, cut));
}

// Strings keep their terminator and multi-strings their closing empty item whatever
// size the caller counted, so that a reader always finds them terminated.
std::string NormaliseData(DWORD type, const BYTE* data, DWORD size) {
  std::string bytes(reinterpret_cast<const char*>(data), data ? size : 0);
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    if (bytes.empty() || bytes.back() != '\0') bytes.push_back('\0');
  } else if (type == REG_MULTI_SZ) {
    if (bytes.empty()) {
      bytes.assign(1, '\0');
    } else if (!(bytes.size() == 1 && bytes[0] == '\0')) {
      if (bytes.back() != '\0') bytes.push_back('\0');
      if (bytes.size() < 2 || bytes[bytes.size() - 2] != '\0') bytes.push_back('\0');
    }
  }
  return bytes;
}

std::string_view ValueName(LPCSTR name) { return name ? std::string_view(name) : std::string_view(); }

// A change of the values of h's key as one write: the key must still exist, and its
// last write time moves on.
template <typename Change>
LONG ChangeValues(CHive& hive, const CKeyHandle& h, Change change) {
  if (LONG e = hive.BeginWrite()) return e;
  LONG err = KeyExists(hive, h) ? ERROR_SUCCESS : ERROR_KEY_DELETED;
  if (err == ERROR_SUCCESS) err = change();
  if (err == ERROR_SUCCESS) err = Touch(hive, h.id);
  return hive.EndWrite(err);
}

// The rights a new handle gets for the rights asked: write rights only on a writable
// hive; MAXIMUM_ALLOWED gives all rights there and read rights elsewhere.
LONG GrantRights(REGSAM desired, const CHive& hive, REGSAM& granted) {
  REGSAM sam = MapGeneric(desired);
  if (sam & MAXIMUM_ALLOWED) {
    const REGSAM rest = sam & ~MAXIMUM_ALLOWED;
    const bool writable = hive.Writable();
    if (WantsWrite(rest) && !writable) return ERROR_ACCESS_DENIED;
    granted = rest | (writable ? KEY_ALL_ACCESS : KEY_READ);
    return ERROR_SUCCESS;
  }
  if (WantsWrite(sam) && !hive.Writable()) return ERROR_ACCESS_DENIED;
  granted = sam;
  return ERROR_SUCCESS;
}

// A read call's handle, its hive locked and connected (absent: the hive file does not
// exist yet and reads as empty).
struct CReadScope {
  CKeyHandle* h = nullptr;
  CHive* hive = nullptr;
  std::unique_lock<std::recursive_mutex> lock;
  bool absent = false;
  LONG error = ERROR_SUCCESS;
};

CReadScope BeginRead(HKEY key, REGSAM right) {
  CReadScope r;
  r.h = Resolve(key);
  if (!r.h) {
    r.error = ERROR_INVALID_HANDLE;
  } else if (!(r.h->sam & right)) {
    r.error = ERROR_ACCESS_DENIED;
  } else {
    r.hive = r.h->hive;
    r.lock = std::unique_lock<std::recursive_mutex>(r.hive->mu);
    r.error = r.hive->Connect(false, r.absent);
  }
  return r;
}

// The row at index of an enumeration of the handle's key: SQLITE_ROW, or the error for
// its end (ERROR_NO_MORE_ITEMS, or ERROR_KEY_DELETED when the key has gone).
LONG StepAt(CReadScope& r, CStmt& s, DWORD index) {
  if (!s.ok()) return r.hive->LastError();
  s.Bind(1, r.h->id);
  s.Bind(2, static_cast<i64>(index));
  const int rc = s.Step();
  if (rc == SQLITE_ROW) return ERROR_SUCCESS;
  if (rc != SQLITE_DONE) return r.hive->LastError();
  return KeyExists(*r.hive, *r.h) ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
}

// A name into a buffer of *length characters with its terminator; *length becomes the
// name's length without it.
LONG CopyName(std::string_view found, LPSTR buf, LPDWORD length) {
  if (found.size() + 1 > *length) return ERROR_MORE_DATA;
  std::memcpy(buf, found.data(), found.size());
  buf[found.size()] = '\0';
  *length = static_cast<DWORD>(found.size());
  return ERROR_SUCCESS;
}

// Data into a buffer of *size bytes (none asked for with data null); *size becomes the
// data's size, also with ERROR_MORE_DATA for a short buffer.
LONG CopyData(std::string_view bytes, LPBYTE data, LPDWORD size) {
  const DWORD need = static_cast<DWORD>(bytes.size());
  if (data) {
    if (*size < need) {
      *size = need;
      return ERROR_MORE_DATA;
    }
    if (need) std::memcpy(data, bytes.data(), need);
  }
  if (size) *size = need;
  return ERROR_SUCCESS;
}

}  // namespace

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM samDesired, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  CKeyHandle* base = Resolve(key);
  if (!base) return ERROR_INVALID_HANDLE;
  std::string path;
  if (LONG e = JoinPath(*base, subKey, path, nullptr)) return e;
  CHive& hive = *base->hive;
  std::lock_guard<std::recursive_mutex> lock(hive.mu);
  bool absent = false;
  if (LONG e = hive.Connect(false, absent)) return e;
  std::string fpath = Fold(path);
  i64 id = 0;
  if (absent) {
    id = fpath.empty() ? kRootId : 0;
  } else {
    const std::optional<std::uint64_t> snap = hive.CacheSnapshot();
    if (!KeyExistsCached(hive, *base, snap)) return ERROR_KEY_DELETED;
    id = (subKey && *subKey) ? FindKeyCached(hive, fpath, snap) : base->id;
  }
  if (id == 0) return ERROR_FILE_NOT_FOUND;
  REGSAM granted = 0;
  if (LONG e = GrantRights(samDesired, hive, granted)) return e;
  *result = NewHandle(CKeyHandle{&hive, id, std::move(path), std::move(fpath), granted, false});
  return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options, REGSAM samDesired,
                        LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  CKeyHandle* base = Resolve(key);
  if (!base) return ERROR_INVALID_HANDLE;
  std::string path;
  std::vector<std::size_t> cuts;
  if (LONG e = JoinPath(*base, subKey, path, &cuts)) return e;
  const std::string fpath = Fold(path);
  CHive& hive = *base->hive;
  std::lock_guard<std::recursive_mutex> lock(hive.mu);

  // An existing key is opened like RegOpenKeyExA does.
  bool absent = false;
  if (LONG e = hive.Connect(false, absent)) return e;
  if (!absent) {
    if (!KeyExists(hive, *base)) return ERROR_KEY_DELETED;
    if (const i64 id = (subKey && *subKey) ? FindKey(hive, fpath) : base->id) {
      REGSAM granted = 0;
      if (LONG e = GrantRights(samDesired, hive, granted)) return e;
      if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
      *result = NewHandle(CKeyHandle{&hive, id, path, fpath, granted, false});
      return ERROR_SUCCESS;
    }
  } else if (fpath.empty()) {
    // The root of a hive that has no file yet: there is nothing to create.
    REGSAM granted = 0;
    if (LONG e = GrantRights(samDesired, hive, granted)) return e;
    if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
    *result = NewHandle(CKeyHandle{&hive, kRootId, path, fpath, granted, false});
    return ERROR_SUCCESS;
  }
  if (!(base->sam & KEY_CREATE_SUB_KEY) || !hive.Writable()) return ERROR_ACCESS_DENIED;
  REGSAM granted = 0;
  if (LONG e = GrantRights(samDesired, hive, granted)) return e;
  if (LONG e = hive.Connect(true, absent)) return e;
  if (LONG e = hive.BeginWrite()) return e;

  LONG err = ERROR_SUCCESS;
  bool created = false;
  i64 id = base->id;
  if (!KeyExists(hive, *base)) err = ERROR_KEY_DELETED;
  std::size_t from = base->path.empty() ? 0 : base->path.size() + 1;  // the first new name
  for (std::size_t i = 0; err == ERROR_SUCCESS && i < cuts.size(); ++i) {
    const std::size_t end = cuts[i];
    const std::string_view prefix = std::string_view(fpath).substr(0, end);
    const i64 found = FindKey(hive, prefix);
    if (found) {
      id = found;
    } else {
      const i64 now = NowFileTime();
      CStmt s = hive.Get(kInsertKey);
      if (!s.ok()) {
        err = hive.LastError();
        break;
      }
      const std::string_view name = std::string_view(path).substr(from, end - from);
      s.Bind(1, id);
      s.Bind(2, name);
      s.Bind(3, Fold(name));
      s.Bind(4, std::string_view(path).substr(0, end));
      s.Bind(5, prefix);
      s.Bind(6, now);
      if (s.Step() != SQLITE_DONE) {
        err = hive.LastError();
        break;
      }
      const i64 parent = id;
      id = hive.LastRowId();
      err = Touch(hive, parent);
      created = true;
    }
    from = end + 1;
  }
  err = hive.EndWrite(err);
  if (err != ERROR_SUCCESS) return err;
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = NewHandle(CKeyHandle{&hive, id, path, fpath, granted, false});
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER) return ERROR_SUCCESS;
  auto* h = reinterpret_cast<CKeyHandle*>(key);
  {
    std::lock_guard<std::mutex> lock(gHandlesMu);
    if (!Handles().erase(h)) return ERROR_INVALID_HANDLE;
  }
  delete h;
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
  if (data && !size) return ERROR_INVALID_PARAMETER;
  CReadScope r = BeginRead(key, KEY_QUERY_VALUE);
  if (r.error) return r.error;
  if (r.absent) return ERROR_FILE_NOT_FOUND;
  CKeyHandle* h = r.h;
  CHive& hive = *r.hive;
  const std::string fname = Fold(ValueName(valueName));
  const std::optional<std::uint64_t> snap = hive.CacheSnapshot();
  const CReadCache::Value* cached = snap ? hive.cache.FindValue(h->id, fname) : nullptr;
  CReadCache::Value read;
  if (!cached) {
    CStmt s = hive.Get(kGetValue);
    if (!s.ok()) return hive.LastError();
    s.Bind(1, h->id);
    s.Bind(2, fname);
    const int rc = s.Step();
    if (rc == SQLITE_ROW) {
      read = CReadCache::Value{true, static_cast<DWORD>(s.Int(0)), std::string(s.Blob(1))};
    } else if (rc == SQLITE_DONE) {
      read = CReadCache::Value{false, REG_NONE, {}};
    } else {
      return hive.LastError();
    }
    cached = &read;
    if (hive.CacheStillValid(snap)) hive.cache.StoreValue(h->id, fname, read);
  }
  if (!cached->found) return KeyExistsCached(hive, *h, snap) ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
  if (type) *type = cached->type;
  return CopyData(cached->data, data, size);
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
  CKeyHandle* h = Resolve(key);
  if (!h) return ERROR_INVALID_HANDLE;
  if (!data && size) return ERROR_NOACCESS;
  if (size > kRegMaxValueDataSize) return ERROR_INVALID_PARAMETER;
  const std::string_view name = ValueName(valueName);
  if (name.size() > kRegMaxValueNameLength) return ERROR_INVALID_PARAMETER;
  if (!(h->sam & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  CHive& hive = *h->hive;
  std::lock_guard<std::recursive_mutex> lock(hive.mu);
  if (!hive.Writable()) return ERROR_ACCESS_DENIED;
  bool absent = false;
  if (LONG e = hive.Connect(true, absent)) return e;
  const std::string bytes = NormaliseData(type, data, size);
  return ChangeValues(hive, *h, [&]() -> LONG {
    CStmt s = hive.Get(kSetValue);
    if (!s.ok()) return hive.LastError();
    s.Bind(1, h->id);
    s.Bind(2, name);
    s.Bind(3, Fold(name));
    s.Bind(4, static_cast<i64>(type));
    s.BindBlob(5, bytes.data(), bytes.size());
    return s.Step() == SQLITE_DONE ? ERROR_SUCCESS : hive.LastError();
  });
}

LSTATUS RegDeleteValueA(HKEY key, LPCSTR valueName) {
  CKeyHandle* h = Resolve(key);
  if (!h) return ERROR_INVALID_HANDLE;
  if (!(h->sam & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  CHive& hive = *h->hive;
  std::lock_guard<std::recursive_mutex> lock(hive.mu);
  bool absent = false;
  if (LONG e = hive.Connect(false, absent)) return e;
  if (absent) return ERROR_FILE_NOT_FOUND;
  if (!hive.Writable()) return ERROR_ACCESS_DENIED;
  return ChangeValues(hive, *h, [&]() -> LONG {
    CStmt s = hive.Get(kDeleteValue);
    if (!s.ok()) return hive.LastError();
    s.Bind(1, h->id);
    s.Bind(2, Fold(ValueName(valueName)));
    if (s.Step() != SQLITE_DONE) return hive.LastError();
    return hive.Changes() == 0 ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
  });
}

namespace {

// Deletes the key that subKey names below h (h's own key for an empty subKey): with
// tree, everything below it too; without, a key with subkeys is refused.
LONG DeleteKey(HKEY key, LPCSTR subKey, bool tree, bool keepSelf) {
  CKeyHandle* h = Resolve(key);
  if (!h) return ERROR_INVALID_HANDLE;
  std::string path;
  if (LONG e = JoinPath(*h, subKey, path, nullptr)) return e;
  const std::string fpath = Fold(path);
  if (fpath.empty() && !keepSelf) return ERROR_ACCESS_DENIED;  // a hive root stays
  CHive& hive = *h->hive;
  std::lock_guard<std::recursive_mutex> lock(hive.mu);
  bool absent = false;
  if (LONG e = hive.Connect(false, absent)) return e;
  if (absent) return fpath.empty() ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  if (!hive.Writable()) return ERROR_ACCESS_DENIED;
  if (keepSelf && !(h->sam & KEY_SET_VALUE) && !h->predefined) return ERROR_ACCESS_DENIED;
  if (LONG e = hive.BeginWrite()) return e;
  LONG err = ERROR_SUCCESS;
  i64 id = 0;
  if (!KeyExists(hive, *h)) {
    err = ERROR_KEY_DELETED;
  } else {
    id = (subKey && *subKey) ? FindKey(hive, fpath) : h->id;
    if (!id) err = ERROR_FILE_NOT_FOUND;
  }
  if (err == ERROR_SUCCESS && !tree) {
    CStmt s = hive.Get(kChildCount);
    if (!s.ok()) {
      err = hive.LastError();
    } else {
      s.Bind(1, id);
      if (s.Step() != SQLITE_ROW)
        err = hive.LastError();
      else if (s.Int(0) > 0)
        err = ERROR_ACCESS_DENIED;
    }
  }
  if (err == ERROR_SUCCESS && tree) err = DeleteBelow(hive, fpath);
  if (err == ERROR_SUCCESS) {
    if (keepSelf) {
      CStmt s = hive.Get(kDeleteKeyValues);
      if (!s.ok()) {
        err = hive.LastError();
      } else {
        s.Bind(1, id);
        if (s.Step() != SQLITE_DONE) err = hive.LastError();
      }
      if (err == ERROR_SUCCESS) err = Touch(hive, id);
    } else {
      const i64 parent = ParentId(hive, fpath);
      err = DeleteOne(hive, id);
      if (err == ERROR_SUCCESS && parent) err = Touch(hive, parent);
    }
  }
  return hive.EndWrite(err);
}

}  // namespace

LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  return DeleteKey(key, subKey, false, false);
}

LSTATUS RegDeleteTreeA(HKEY key, LPCSTR subKey) {
  const bool self = !subKey || !*subKey;
  return DeleteKey(key, subKey, true, self);
}

LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD reserved, LPSTR keyClass,
                      LPDWORD classLength, FILETIME* lastWriteTime) {
  if (!name || !nameLength) return ERROR_INVALID_PARAMETER;
  CReadScope r = BeginRead(key, KEY_ENUMERATE_SUB_KEYS);
  if (r.error) return r.error;
  if (r.absent) return ERROR_NO_MORE_ITEMS;
  CStmt s = r.hive->Get(kEnumKey);
  if (LONG e = StepAt(r, s, index)) return e;
  if (LONG e = CopyName(s.Text(0), name, nameLength)) return e;
  if (keyClass && classLength) {
    if (*classLength >= 1) keyClass[0] = '\0';
    *classLength = 0;
  }
  ToFileTime(s.Int(1), lastWriteTime);
  return ERROR_SUCCESS;
}

LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameLength, LPDWORD reserved,
                      LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  if (!valueName || !valueNameLength) return ERROR_INVALID_PARAMETER;
  if (data && !dataSize) return ERROR_INVALID_PARAMETER;
  CReadScope r = BeginRead(key, KEY_QUERY_VALUE);
  if (r.error) return r.error;
  if (r.absent) return ERROR_NO_MORE_ITEMS;
  CStmt s = r.hive->Get(kEnumValue);
  if (LONG e = StepAt(r, s, index)) return e;
  if (LONG e = CopyName(s.Text(0), valueName, valueNameLength)) return e;
  if (type) *type = static_cast<DWORD>(s.Int(1));
  return CopyData(s.Blob(2), data, dataSize);
}

LSTATUS RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classLength, LPDWORD reserved, LPDWORD subKeys,
                         LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values,
                         LPDWORD maxValueNameLength, LPDWORD maxValueLength, LPDWORD securityDescriptorSize,
                         FILETIME* lastWriteTime) {
  if (reserved) return ERROR_INVALID_PARAMETER;
  CReadScope r = BeginRead(key, KEY_QUERY_VALUE);
  if (r.error) return r.error;
  CKeyHandle* h = r.h;
  CHive& hive = *r.hive;
  const bool absent = r.absent;
  i64 nKeys = 0, maxKey = 0, nValues = 0, maxName = 0, maxData = 0, mtime = 0;
  if (!absent) {
    if (!KeyExists(hive, *h)) return ERROR_KEY_DELETED;
    CStmt k = hive.Get(kKeyInfo);
    CStmt v = hive.Get(kValueInfo);
    CStmt t = hive.Get(kKeyTime);
    if (!k.ok() || !v.ok() || !t.ok()) return hive.LastError();
    k.Bind(1, h->id);
    v.Bind(1, h->id);
    t.Bind(1, h->id);
    if (k.Step() != SQLITE_ROW || v.Step() != SQLITE_ROW || t.Step() != SQLITE_ROW) return hive.LastError();
    nKeys = k.Int(0);
    maxKey = k.Int(1);
    nValues = v.Int(0);
    maxName = v.Int(1);
    maxData = v.Int(2);
    mtime = t.Int(0);
  }
  if (keyClass && classLength) {
    if (*classLength < 1) return ERROR_MORE_DATA;
    keyClass[0] = '\0';
  }
  if (classLength) *classLength = 0;
  if (subKeys) *subKeys = static_cast<DWORD>(nKeys);
  if (maxSubKeyLength) *maxSubKeyLength = static_cast<DWORD>(maxKey);
  if (maxClassLength) *maxClassLength = 0;
  if (values) *values = static_cast<DWORD>(nValues);
  if (maxValueNameLength) *maxValueNameLength = static_cast<DWORD>(maxName);
  if (maxValueLength) *maxValueLength = static_cast<DWORD>(maxData);
  if (securityDescriptorSize) *securityDescriptorSize = 0;
  ToFileTime(mtime, lastWriteTime);
  return ERROR_SUCCESS;
}

namespace pel {

std::filesystem::path RegistryHivePath(HKEY root) {
  if (root == HKEY_LOCAL_MACHINE) return MachineHive().FilePath();
  if (root == HKEY_CURRENT_USER) return UserHive().FilePath();
  return {};
}

void RegistryCloseHives() {
  for (CHive* hive : {&MachineHive(), &UserHive()}) {
    std::lock_guard<std::recursive_mutex> lock(hive->mu);
    if (hive->TxnDepth() == 0) hive->Close();
  }
}

LSTATUS RegistryTransaction(HKEY root, const std::function<LSTATUS()>& fn) {
  CHive* hive = root == HKEY_LOCAL_MACHINE ? &MachineHive() : root == HKEY_CURRENT_USER ? &UserHive() : nullptr;
  if (!hive || !fn) return ERROR_INVALID_HANDLE;
  std::lock_guard<std::recursive_mutex> lock(hive->mu);
  if (hive->TxnDepth() > 0) return fn();  // already inside one: join it
  if (!hive->Writable()) return ERROR_ACCESS_DENIED;
  bool absent = false;
  if (LONG e = hive->Connect(true, absent)) return e;
  if (LONG e = hive->BeginWrite()) return e;
  ++hive->TxnDepth();
  LSTATUS result = ERROR_SUCCESS;
  try {
    result = fn();
  } catch (...) {
    --hive->TxnDepth();
    hive->EndWrite(ERROR_OPERATION_ABORTED);
    throw;
  }
  --hive->TxnDepth();
  return hive->EndWrite(result);
}

}  // namespace pel
