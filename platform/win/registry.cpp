// The registry over one SQLite file per hive.
//
// Tables of a hive file:
//   reg_keys(id, parent, name, fname, path, fpath, mtime)
//     name as first written, fname its case-folded form (ASCII upper case, the order of
//     enumeration), path and fpath the full path below the hive root joined with '\'
//     (fpath folded, unique: one indexed lookup opens a key). The hive root is id 1 with
//     an empty path. Ids are never reused, so a handle of a deleted key stays deleted.
//   reg_values(key, name, fname, type, data)
//     rowid order is creation order; setting a value again keeps its row. The index
//     reg_values_order (key, rowid) walks one key's values in that order.
//
// Enumeration by index keeps, on each handle, a batch of the rows that follow the last
// one asked for, read in one statement that seeks past the previous batch; the batch
// serves while the hive's change stamp (the shared change count and this process's own
// writes) stays the same, so listing n entries takes O(n log n) instead of O(n^2).
// mtime is the last write time as a FILETIME count (100 ns since 1601).

#include "platform/win/registry.h"

#include "platform/win/ascii.h"
#include "platform/win/paths.h"
#include "platform/win/trace.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>
#include <map>
#include <memory>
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

PEL_TRACE_CHANNEL(registry);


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
  kEnumKeyAt,
  kEnumKeyAfter,
  kEnumValueAt,
  kEnumValueAfter,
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
    "SELECT name,mtime,fname FROM reg_keys WHERE parent=?1 ORDER BY fname LIMIT ?3 OFFSET ?2",
    "SELECT name,mtime,fname FROM reg_keys WHERE parent=?1 AND fname>?2 ORDER BY fname LIMIT ?3",
    "SELECT name,type,data,rowid FROM reg_values WHERE key=?1 "
    "ORDER BY rowid LIMIT ?3 OFFSET ?2",
    "SELECT name,type,data,rowid FROM reg_values WHERE key=?1 AND rowid>?2 "
    "ORDER BY rowid LIMIT ?3",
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
    " data BLOB NOT NULL, UNIQUE(key, fname));"
    "CREATE INDEX IF NOT EXISTS reg_values_order ON reg_values(key);";

// Hive files made before reg_values_order existed get it when first opened for writing.
const char kValueOrderIndex[] = "CREATE INDEX IF NOT EXISTS reg_values_order ON reg_values(key)";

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

  // The generation when no write is under way, also through a read-only mapping (a
  // process that cannot count writes makes none); nothing when no write may be told.
  std::optional<std::uint64_t> Peek() const {
    if (!page_) return std::nullopt;
    if (page_->writer.load() != 0) return std::nullopt;
    const std::uint64_t g = page_->generation.load();
    if (page_->writer.load() != 0) return std::nullopt;
    return g;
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
    } else if (Writable()) {
      sqlite3_stmt* check = nullptr;
      bool has = true;
      if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE name='reg_values_order'", -1, &check,
                             nullptr) == SQLITE_OK)
        has = sqlite3_step(check) == SQLITE_ROW;
      sqlite3_finalize(check);
      if (!has) sqlite3_exec(db, kValueOrderIndex, nullptr, nullptr, nullptr);  // enumeration works without
    }
    db_ = db;
    gen.Open(path);
    cache.Clear();
    ++localChanges_;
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
    ++localChanges_;
    if (txnDepth_ > 0) return Exec("SAVEPOINT reg_op") ? ERROR_SUCCESS : LastError();
    // A write that other processes could not see in the change count would leave their
    // caches stale: without a writable count there is no write.
    if (!gen.CanCount()) return ERROR_ACCESS_DENIED;
    if (!Exec("BEGIN IMMEDIATE")) return LastError();
    gen.BeginWrite();
    return ERROR_SUCCESS;
  }
  LONG EndWrite(LONG result) {
    ++localChanges_;
    if (result != ERROR_SUCCESS) PEL_TRACE(registry, "%s: write not kept: error %ld", file_, static_cast<long>(result));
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
    ++localChanges_;
  }

  // What enumeration batches are validated by: the shared change count and this
  // process's own writes. Inside a transaction this process holds the write lock, so
  // only its own writes count. Nothing when a write elsewhere is under way.
  struct CStamp {
    std::uint64_t generation = 0;
    std::uint64_t local = 0;
    bool operator==(const CStamp&) const = default;
  };
  std::optional<CStamp> ChangeStamp() const {
    if (!db_) return std::nullopt;
    if (txnDepth_ > 0) return CStamp{~std::uint64_t{0}, localChanges_};
    const std::optional<std::uint64_t> g = gen.Peek();
    if (!g) return std::nullopt;
    return CStamp{*g, localChanges_};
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
  std::uint64_t localChanges_ = 0;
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

// One row of an enumeration: a subkey (name, mtime, fname) or a value (name, type, data,
// rowid).
struct CEnumRow {
  std::string name;
  i64 number = 0;  // mtime of a subkey, type of a value
  std::string data;
  std::string fname;
  i64 rowid = 0;
};

// Rows first.. of a handle's subkeys or values as read at a change stamp.
struct CEnumBatch {
  bool valid = false;
  CHive::CStamp stamp;
  DWORD first = 0;
  bool end = false;  // the rows reach the end of the list
  std::vector<CEnumRow> rows;
};

// Where a handle's key lives: one hive, the merged classes view, or HKEY_USERS.
enum class KeyKind { Hive, Classes, Users };

// What a handle names: a key of one hive by id and by its full path.
struct CKeyHandle {
  CKeyHandle(CHive* hive_, i64 id_, std::string path_, std::string fpath_, REGSAM sam_, bool predefined_,
             KeyKind kind_ = KeyKind::Hive)
      : hive(hive_), id(id_), path(std::move(path_)), fpath(std::move(fpath_)), sam(sam_), predefined(predefined_),
        kind(kind_) {}

  CHive* hive;
  i64 id;
  std::string path;   // as the caller wrote it, '\'-joined, empty for the hive root
  std::string fpath;  // folded
  REGSAM sam;
  bool predefined;
  KeyKind kind = KeyKind::Hive;  // Classes: path is below the two Classes keys
  std::unique_ptr<CEnumBatch> keys, values;
  // The subkeys and values of a Classes or HKEY_USERS handle, kept while the two hives'
  // stamps hold; guarded by gClassesMu.
  struct CMerged {
    bool valid = false;
    CHive::CStamp machine, user;
    std::shared_ptr<const std::vector<CEnumRow>> rows;
  } mergedKeys, mergedValues;
};

CKeyHandle* MachineRoot() {
  static CKeyHandle* root = new CKeyHandle{&MachineHive(), kRootId, "", "", KEY_ALL_ACCESS, true};
  return root;
}
CKeyHandle* UserRoot() {
  static CKeyHandle* root = new CKeyHandle{&UserHive(), kRootId, "", "", KEY_ALL_ACCESS, true};
  return root;
}
CKeyHandle* ClassesRoot() {
  static CKeyHandle* root = new CKeyHandle{nullptr, 0, "", "", KEY_ALL_ACCESS, true, KeyKind::Classes};
  return root;
}
CKeyHandle* UsersRoot() {
  static CKeyHandle* root = new CKeyHandle{nullptr, 0, "", "", KEY_ALL_ACCESS, true, KeyKind::Users};
  return root;
}
// Guards the merged lists of Classes and HKEY_USERS handles (hive handles' batches are
// guarded by their hive's lock). Never held while a hive's lock is taken.
std::mutex gClassesMu;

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
  if (key == HKEY_CLASSES_ROOT) return ClassesRoot();
  if (key == HKEY_USERS) return UsersRoot();
  auto* h = reinterpret_cast<CKeyHandle*>(key);
  std::lock_guard<std::mutex> lock(gHandlesMu);
  return Handles().count(h) ? h : nullptr;
}

HKEY NewHandle(CKeyHandle&& h) {
  auto* p = new CKeyHandle(std::move(h));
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

constexpr std::size_t kBatchRows = 256;
constexpr std::size_t kBatchBytes = 1u << 20;

// Reads the next rows of the handle's subkeys or values into b: from index (after
// false), or those that follow b's last row (after true). At most limit rows and about
// kBatchBytes of names and data.
LONG FillBatch(CReadScope& r, bool values, CEnumBatch& b, DWORD index, bool after, std::size_t limit) {
  CHive& hive = *r.hive;
  const Sql which = values ? (after ? kEnumValueAfter : kEnumValueAt) : (after ? kEnumKeyAfter : kEnumKeyAt);
  CStmt s = hive.Get(which);
  if (!s.ok()) return hive.LastError();
  s.Bind(1, r.h->id);
  if (!after)
    s.Bind(2, static_cast<i64>(index));
  else if (values)
    s.Bind(2, b.rows.back().rowid);
  else
    s.Bind(2, b.rows.back().fname);
  s.Bind(3, static_cast<i64>(limit));
  std::vector<CEnumRow> rows;
  std::size_t bytes = 0;
  bool end = false;
  for (;;) {
    const int rc = s.Step();
    if (rc == SQLITE_DONE) {
      end = rows.size() < limit;
      break;
    }
    if (rc != SQLITE_ROW) return hive.LastError();
    CEnumRow row;
    row.name = s.Text(0);
    row.number = s.Int(1);
    if (values) {
      row.data = s.Blob(2);
      row.rowid = s.Int(3);
    } else {
      row.fname = s.Text(2);
    }
    bytes += row.name.size() + row.data.size();
    rows.push_back(std::move(row));
    if (bytes >= kBatchBytes) break;
  }
  b.first = after ? b.first + static_cast<DWORD>(b.rows.size()) : index;
  b.rows = std::move(rows);
  b.end = end;
  return ERROR_SUCCESS;
}

// The row at index of the handle's subkeys or values: from the handle's batch while the
// hive has not changed since it was read, else read anew. ERROR_NO_MORE_ITEMS past the
// end, ERROR_KEY_DELETED when the key has gone.
LONG EnumRow(CReadScope& r, bool values, DWORD index, const CEnumRow*& row) {
  CKeyHandle& h = *r.h;
  CHive& hive = *r.hive;
  std::unique_ptr<CEnumBatch>& slot = values ? h.values : h.keys;
  if (!slot) slot = std::make_unique<CEnumBatch>();
  CEnumBatch& b = *slot;
  const std::optional<CHive::CStamp> stamp = hive.ChangeStamp();
  const bool current = stamp && b.valid && b.stamp == *stamp;
  const std::size_t end = b.first + b.rows.size();
  if (!(current && index >= b.first && index < end)) {
    if (current && index == end && b.end) return KeyExists(hive, h) ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
    const bool after = current && index == end && !b.rows.empty();
    b.valid = false;
    // Without a stamp nothing can be kept: read just the one row.
    if (LONG e = FillBatch(r, values, b, index, after, stamp ? kBatchRows : 1)) return e;
    if (stamp && hive.ChangeStamp() == stamp) {
      b.valid = true;
      b.stamp = *stamp;
    }
    if (index < b.first || index >= b.first + b.rows.size())
      return KeyExists(hive, h) ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
  }
  row = &b.rows[index - b.first];
  return ERROR_SUCCESS;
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

// ---- HKEY_CLASSES_ROOT (merged view) and HKEY_USERS ----

std::string ClassesPath(bool user, std::string_view path) {
  std::string p = user ? "Software\\Classes" : "SOFTWARE\\Classes";
  if (!path.empty()) {
    p += '\\';
    p.append(path);
  }
  return p;
}

// Opens the classes key of path in the user's or the machine's hive; ERROR_FILE_NOT_FOUND
// when it is not there.
LONG OpenSide(bool user, std::string_view path, REGSAM sam, pel::CUniqueHKey& out) {
  return RegOpenKeyExA(user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, ClassesPath(user, path).c_str(), 0, sam,
                       out.put());
}

// Which of the two hives hold the classes key of path.
LONG WhereIs(std::string_view path, bool& inUser, bool& inMachine) {
  for (const bool user : {true, false}) {
    pel::CUniqueHKey k;
    const LONG e = OpenSide(user, path, KEY_QUERY_VALUE, k);
    if (e != ERROR_SUCCESS && e != ERROR_FILE_NOT_FOUND) return e;
    (user ? inUser : inMachine) = e == ERROR_SUCCESS;
  }
  return ERROR_SUCCESS;
}

// The key that value writes of a classes handle go to: the user's when it exists, else
// the machine's (made for the classes root itself).
LONG WriteSide(const CKeyHandle& h, REGSAM sam, pel::CUniqueHKey& out) {
  bool inUser = false, inMachine = false;
  if (LONG e = WhereIs(h.path, inUser, inMachine)) return e;
  if (inUser || inMachine) return OpenSide(inUser, h.path, sam, out);
  if (h.path.empty())
    return RegCreateKeyExA(HKEY_LOCAL_MACHINE, ClassesPath(false, "").c_str(), 0, nullptr, 0, sam, nullptr,
                           out.put(), nullptr);
  return ERROR_KEY_DELETED;
}

LONG ClassesOpen(const CKeyHandle& base, LPCSTR subKey, REGSAM sam, bool create, PHKEY result,
                 LPDWORD disposition) {
  std::string path;
  if (LONG e = JoinPath(base, subKey, path, nullptr)) return e;
  bool inUser = false, inMachine = false;
  if (LONG e = WhereIs(path, inUser, inMachine)) return e;
  DWORD how = REG_OPENED_EXISTING_KEY;
  if (!inUser && !inMachine && !path.empty()) {
    if (!create) return ERROR_FILE_NOT_FOUND;
    if (!(base.sam & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    pel::CUniqueHKey made;  // new classes keys go to the machine's hive
    if (LONG e = RegCreateKeyExA(HKEY_LOCAL_MACHINE, ClassesPath(false, path).c_str(), 0, nullptr, 0, sam, nullptr,
                                 made.put(), &how))
      return e;
  }
  REGSAM granted = 0;
  if (LONG e = GrantRights(sam, inUser ? UserHive() : MachineHive(), granted)) return e;
  if (disposition) *disposition = how;
  std::string fpath = pel::AsciiUpper(path);
  *result = NewHandle(CKeyHandle{nullptr, 0, std::move(path), std::move(fpath), granted, false, KeyKind::Classes});
  return ERROR_SUCCESS;
}

LONG UsersOpen(LPCSTR subKey, REGSAM sam, bool create, PHKEY result, LPDWORD disposition) {
  const std::string_view sub = subKey ? std::string_view(subKey) : std::string_view();
  if (sub.empty()) {
    REGSAM granted = MapGeneric(sam);
    if (granted & MAXIMUM_ALLOWED) granted = (granted & ~MAXIMUM_ALLOWED) | KEY_READ;
    if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
    *result = NewHandle(CKeyHandle{nullptr, 0, "", "", granted, false, KeyKind::Users});
    return ERROR_SUCCESS;
  }
  const std::size_t cut = sub.find('\\');
  const std::string rest(cut == std::string_view::npos ? std::string_view() : sub.substr(cut + 1));
  if (!pel::AsciiEqualNoCase(sub.substr(0, cut), pel::RegistryCurrentUserName()))
    return create ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;  // no other user's hive is loaded
  if (create)
    return RegCreateKeyExA(HKEY_CURRENT_USER, rest.c_str(), 0, nullptr, 0, sam, nullptr, result, disposition);
  return RegOpenKeyExA(HKEY_CURRENT_USER, rest.c_str(), 0, sam, result);
}

LONG ClassesQueryValue(const CKeyHandle& h, LPCSTR valueName, LPDWORD type, LPBYTE data, LPDWORD size) {
  bool any = h.path.empty();
  for (const bool user : {true, false}) {
    pel::CUniqueHKey k;
    LONG e = OpenSide(user, h.path, KEY_QUERY_VALUE, k);
    if (e == ERROR_FILE_NOT_FOUND) continue;
    if (e) return e;
    any = true;
    e = RegQueryValueExA(k.get(), valueName, nullptr, type, data, size);
    if (e != ERROR_FILE_NOT_FOUND) return e;
  }
  return any ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
}

// Subkeys (with their mtime) or values of one open key, in its order.
LONG ListKey(HKEY key, bool values, std::vector<CEnumRow>& out) {
  DWORD maxSub = 0, maxName = 0, maxData = 0;
  if (LONG e = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, &maxSub, nullptr, nullptr, &maxName,
                                &maxData, nullptr, nullptr))
    return e;
  std::string name(std::max(maxSub, maxName) + 1, '\0');
  std::string data(maxData, '\0');
  for (DWORD i = 0;;) {
    DWORD len = static_cast<DWORD>(name.size());
    DWORD size = static_cast<DWORD>(data.size());
    DWORD type = 0;
    FILETIME ft{};
    const LONG e = values ? RegEnumValueA(key, i, name.data(), &len, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data.data()), &size)
                          : RegEnumKeyExA(key, i, name.data(), &len, nullptr, nullptr, nullptr, &ft);
    if (e == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (e == ERROR_MORE_DATA) {  // grown meanwhile: larger buffers, the same index again
      name.resize(kRegMaxValueNameLength + 1);
      if (size > data.size()) data.resize(size);
      continue;
    }
    if (e) return e;
    CEnumRow row;
    row.name.assign(name.data(), len);
    if (values) {
      row.number = type;
      row.data.assign(data.data(), size);
    } else {
      row.number = static_cast<i64>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    }
    out.push_back(std::move(row));
    ++i;
  }
}

// The merged subkeys of a classes key (name order, each once, the user's copy first) or
// its values (the user's, then the machine's that the user's key does not hold).
LONG MergeClasses(const CKeyHandle& h, bool values, std::vector<CEnumRow>& out) {
  std::vector<CEnumRow> rows;
  std::map<std::string, CEnumRow> keys;
  std::unordered_set<std::string> seen;
  bool any = h.path.empty();
  for (const bool user : {true, false}) {
    pel::CUniqueHKey k;
    LONG e = OpenSide(user, h.path, KEY_READ, k);
    if (e == ERROR_FILE_NOT_FOUND) continue;
    if (e) return e;
    any = true;
    std::vector<CEnumRow> side;
    if ((e = ListKey(k.get(), values, side))) return e;
    for (CEnumRow& r : side) {
      std::string f = pel::AsciiUpper(r.name);
      if (!values)
        keys.emplace(std::move(f), std::move(r));  // a name already there (the user's) stays
      else if (seen.insert(std::move(f)).second)
        rows.push_back(std::move(r));
    }
  }
  if (!any) return ERROR_KEY_DELETED;
  for (auto& entry : keys) rows.push_back(std::move(entry.second));
  out = std::move(rows);
  return ERROR_SUCCESS;
}

std::optional<CHive::CStamp> HiveStamp(CHive& hive) {
  std::lock_guard<std::recursive_mutex> lock(hive.mu);
  bool absent = false;
  if (hive.Connect(false, absent) != ERROR_SUCCESS) return std::nullopt;
  if (absent) return CHive::CStamp{~std::uint64_t{0} - 1, 0};
  return hive.ChangeStamp();
}

// The subkeys or values of a Classes or HKEY_USERS handle: the handle's kept list while
// neither hive has changed since it was made, else a new one.
LONG SpecialList(CKeyHandle& h, bool values, std::shared_ptr<const std::vector<CEnumRow>>& out) {
  CKeyHandle::CMerged& m = values ? h.mergedValues : h.mergedKeys;
  if (h.kind == KeyKind::Users) {
    std::lock_guard<std::mutex> lock(gClassesMu);
    if (!m.rows) {
      auto rows = std::make_shared<std::vector<CEnumRow>>();
      if (!values) rows->push_back(CEnumRow{pel::RegistryCurrentUserName(), NowFileTime(), {}, {}, 0});
      m.rows = std::move(rows);
    }
    out = m.rows;
    return ERROR_SUCCESS;
  }
  const std::optional<CHive::CStamp> machine = HiveStamp(MachineHive()), user = HiveStamp(UserHive());
  {
    std::lock_guard<std::mutex> lock(gClassesMu);
    if (machine && user && m.valid && m.machine == *machine && m.user == *user) {
      out = m.rows;
      return ERROR_SUCCESS;
    }
  }
  auto rows = std::make_shared<std::vector<CEnumRow>>();
  if (LONG e = MergeClasses(h, values, *rows)) return e;
  const bool still = machine && user && HiveStamp(MachineHive()) == machine && HiveStamp(UserHive()) == user;
  std::lock_guard<std::mutex> lock(gClassesMu);
  m.valid = still;
  if (still) {
    m.machine = *machine;
    m.user = *user;
  }
  m.rows = rows;
  out = std::move(rows);
  return ERROR_SUCCESS;
}

LONG SpecialQueryInfo(CKeyHandle& h, DWORD& nKeys, DWORD& maxKey, DWORD& nValues, DWORD& maxName, DWORD& maxData,
                      i64& mtime) {
  std::shared_ptr<const std::vector<CEnumRow>> keys, values;
  if (LONG e = SpecialList(h, false, keys)) return e;
  if (LONG e = SpecialList(h, true, values)) return e;
  nKeys = static_cast<DWORD>(keys->size());
  nValues = static_cast<DWORD>(values->size());
  maxKey = maxName = maxData = 0;
  for (const CEnumRow& r : *keys) maxKey = std::max(maxKey, static_cast<DWORD>(r.name.size()));
  for (const CEnumRow& r : *values) {
    maxName = std::max(maxName, static_cast<DWORD>(r.name.size()));
    maxData = std::max(maxData, static_cast<DWORD>(r.data.size()));
  }
  mtime = 0;
  if (h.kind == KeyKind::Users) {
    mtime = NowFileTime();
    return ERROR_SUCCESS;
  }
  for (const bool user : {true, false}) {
    pel::CUniqueHKey k;
    if (OpenSide(user, h.path, KEY_QUERY_VALUE, k) != ERROR_SUCCESS) continue;
    FILETIME ft{};
    if (RegQueryInfoKeyA(k.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, &ft) == ERROR_SUCCESS)
      mtime = std::max(mtime, static_cast<i64>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) |
                                               ft.dwLowDateTime));
  }
  return ERROR_SUCCESS;
}

// A key's text for the trace: "HKLM\path".
std::string KeyText(HKEY key) {
  const CKeyHandle* h = Resolve(key);
  if (!h) return "<bad handle>";
  const char* root = h->kind == KeyKind::Classes ? "HKCR"
                     : h->kind == KeyKind::Users ? "HKU"
                     : h->hive == &MachineHive() ? "HKLM"
                                                 : "HKCU";
  return h->path.empty() ? std::string(root) : std::string(root) + "\\" + h->path;
}

}  // namespace

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM samDesired, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  CKeyHandle* base = Resolve(key);
  if (!base) return ERROR_INVALID_HANDLE;
  if (base->kind == KeyKind::Classes) return ClassesOpen(*base, subKey, samDesired, false, result, nullptr);
  if (base->kind == KeyKind::Users) return UsersOpen(subKey, samDesired, false, result, nullptr);
  std::string path;
  if (LONG e = JoinPath(*base, subKey, path, nullptr)) return e;
  CHive& hive = *base->hive;
  std::lock_guard<std::recursive_mutex> lock(hive.mu);
  bool absent = false;
  if (LONG e = hive.Connect(false, absent)) return e;
  std::string fpath = pel::AsciiUpper(path);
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

namespace {

LONG CreateKey(HKEY key, LPCSTR subKey, REGSAM samDesired, PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  CKeyHandle* base = Resolve(key);
  if (!base) return ERROR_INVALID_HANDLE;
  if (base->kind == KeyKind::Classes) return ClassesOpen(*base, subKey, samDesired, true, result, disposition);
  if (base->kind == KeyKind::Users) return UsersOpen(subKey, samDesired, true, result, disposition);
  std::string path;
  std::vector<std::size_t> cuts;
  if (LONG e = JoinPath(*base, subKey, path, &cuts)) return e;
  const std::string fpath = pel::AsciiUpper(path);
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
      s.Bind(3, pel::AsciiUpper(name));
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

}  // namespace

LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options, REGSAM samDesired,
                        LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition) {
  const LONG e = CreateKey(key, subKey, samDesired, result, disposition);
  if (e != ERROR_SUCCESS)
    PEL_TRACE(registry, "RegCreateKeyExA %s\\%s: error %ld", KeyText(key).c_str(), subKey ? subKey : "",
              static_cast<long>(e));
  return e;
}

LSTATUS RegCloseKey(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_CLASSES_ROOT || key == HKEY_USERS)
    return ERROR_SUCCESS;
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
  if (CKeyHandle* special = Resolve(key); special && special->kind != KeyKind::Hive) {
    if (!(special->sam & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    if (special->kind == KeyKind::Users) return ERROR_FILE_NOT_FOUND;
    return ClassesQueryValue(*special, valueName, type, data, size);
  }
  CReadScope r = BeginRead(key, KEY_QUERY_VALUE);
  if (r.error) return r.error;
  if (r.absent) return ERROR_FILE_NOT_FOUND;
  CKeyHandle* h = r.h;
  CHive& hive = *r.hive;
  const std::string fname = pel::AsciiUpper(ValueName(valueName));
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

namespace {

LONG SetValue(HKEY key, LPCSTR valueName, DWORD type, const BYTE* data, DWORD size) {
  CKeyHandle* h = Resolve(key);
  if (!h) return ERROR_INVALID_HANDLE;
  if (h->kind != KeyKind::Hive) {
    if (!(h->sam & KEY_SET_VALUE) || h->kind == KeyKind::Users) return ERROR_ACCESS_DENIED;
    pel::CUniqueHKey side;
    if (LONG e = WriteSide(*h, KEY_SET_VALUE, side)) return e;
    return RegSetValueExA(side.get(), valueName, 0, type, data, size);
  }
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
    s.Bind(3, pel::AsciiUpper(name));
    s.Bind(4, static_cast<i64>(type));
    s.BindBlob(5, bytes.data(), bytes.size());
    return s.Step() == SQLITE_DONE ? ERROR_SUCCESS : hive.LastError();
  });
}

LONG DeleteValue(HKEY key, LPCSTR valueName) {
  CKeyHandle* h = Resolve(key);
  if (!h) return ERROR_INVALID_HANDLE;
  if (h->kind != KeyKind::Hive) {
    if (!(h->sam & KEY_SET_VALUE) || h->kind == KeyKind::Users) return ERROR_ACCESS_DENIED;
    pel::CUniqueHKey side;
    if (LONG e = WriteSide(*h, KEY_SET_VALUE, side)) return e;
    return RegDeleteValueA(side.get(), valueName);
  }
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
    s.Bind(2, pel::AsciiUpper(ValueName(valueName)));
    if (s.Step() != SQLITE_DONE) return hive.LastError();
    return hive.Changes() == 0 ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
  });
}

// A key delete through a classes handle: the user's copy when there is one, else the
// machine's.
LONG ClassesDeleteKey(const CKeyHandle& h, LPCSTR subKey, bool tree, bool keepSelf) {
  std::string path;
  if (LONG e = JoinPath(h, subKey, path, nullptr)) return e;
  if (path.empty() && !keepSelf) return ERROR_ACCESS_DENIED;
  bool inUser = false, inMachine = false;
  if (LONG e = WhereIs(path, inUser, inMachine)) return e;
  if (!inUser && !inMachine) return path.empty() ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  const HKEY root = inUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  const std::string full = ClassesPath(inUser, path);
  if (keepSelf) {
    pel::CUniqueHKey k;
    if (LONG e = RegOpenKeyExA(root, full.c_str(), 0, KEY_ALL_ACCESS, k.put())) return e;
    return RegDeleteTreeA(k.get(), nullptr);
  }
  return tree ? RegDeleteTreeA(root, full.c_str()) : RegDeleteKeyA(root, full.c_str());
}

// Deletes the key that subKey names below h (h's own key for an empty subKey): with
// tree, everything below it too; without, a key with subkeys is refused.
LONG DeleteKey(HKEY key, LPCSTR subKey, bool tree, bool keepSelf) {
  CKeyHandle* h = Resolve(key);
  if (!h) return ERROR_INVALID_HANDLE;
  if (h->kind == KeyKind::Users) return ERROR_ACCESS_DENIED;
  if (h->kind == KeyKind::Classes) return ClassesDeleteKey(*h, subKey, tree, keepSelf);
  std::string path;
  if (LONG e = JoinPath(*h, subKey, path, nullptr)) return e;
  const std::string fpath = pel::AsciiUpper(path);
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

// The write calls: a failure shows on the trace channel "registry".
LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
  const LONG e = SetValue(key, valueName, type, data, size);
  if (e != ERROR_SUCCESS)
    PEL_TRACE(registry, "RegSetValueExA %s \"%s\": error %ld", KeyText(key).c_str(), valueName ? valueName : "",
              static_cast<long>(e));
  return e;
}

LSTATUS RegDeleteValueA(HKEY key, LPCSTR valueName) {
  const LONG e = DeleteValue(key, valueName);
  if (e != ERROR_SUCCESS && e != ERROR_FILE_NOT_FOUND)
    PEL_TRACE(registry, "RegDeleteValueA %s \"%s\": error %ld", KeyText(key).c_str(), valueName ? valueName : "",
              static_cast<long>(e));
  return e;
}

LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  const LONG e = DeleteKey(key, subKey, false, false);
  if (e != ERROR_SUCCESS && e != ERROR_FILE_NOT_FOUND)
    PEL_TRACE(registry, "RegDeleteKeyA %s\\%s: error %ld", KeyText(key).c_str(), subKey, static_cast<long>(e));
  return e;
}

LSTATUS RegDeleteTreeA(HKEY key, LPCSTR subKey) {
  const bool self = !subKey || !*subKey;
  const LONG e = DeleteKey(key, subKey, true, self);
  if (e != ERROR_SUCCESS && e != ERROR_FILE_NOT_FOUND)
    PEL_TRACE(registry, "RegDeleteTreeA %s\\%s: error %ld", KeyText(key).c_str(), subKey ? subKey : "",
              static_cast<long>(e));
  return e;
}

LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD reserved, LPSTR keyClass,
                      LPDWORD classLength, FILETIME* lastWriteTime) {
  if (!name || !nameLength) return ERROR_INVALID_PARAMETER;
  const CEnumRow* row = nullptr;
  CReadScope r;
  std::shared_ptr<const std::vector<CEnumRow>> list;
  CKeyHandle* h = Resolve(key);
  if (h && h->kind != KeyKind::Hive) {
    if (!(h->sam & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
    if (LONG e = SpecialList(*h, false, list)) return e;
    if (index >= list->size()) return ERROR_NO_MORE_ITEMS;
    row = &(*list)[index];
  } else {
    r = BeginRead(key, KEY_ENUMERATE_SUB_KEYS);
    if (r.error) return r.error;
    if (r.absent) return ERROR_NO_MORE_ITEMS;
    if (LONG e = EnumRow(r, false, index, row)) return e;
  }
  if (LONG e = CopyName(row->name, name, nameLength)) return e;
  if (keyClass && classLength) {
    if (*classLength >= 1) keyClass[0] = '\0';
    *classLength = 0;
  }
  ToFileTime(row->number, lastWriteTime);
  return ERROR_SUCCESS;
}

LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameLength, LPDWORD reserved,
                      LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  if (!valueName || !valueNameLength) return ERROR_INVALID_PARAMETER;
  if (data && !dataSize) return ERROR_INVALID_PARAMETER;
  const CEnumRow* row = nullptr;
  CReadScope r;
  std::shared_ptr<const std::vector<CEnumRow>> list;
  CKeyHandle* h = Resolve(key);
  if (h && h->kind != KeyKind::Hive) {
    if (!(h->sam & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    if (LONG e = SpecialList(*h, true, list)) return e;
    if (index >= list->size()) return ERROR_NO_MORE_ITEMS;
    row = &(*list)[index];
  } else {
    r = BeginRead(key, KEY_QUERY_VALUE);
    if (r.error) return r.error;
    if (r.absent) return ERROR_NO_MORE_ITEMS;
    if (LONG e = EnumRow(r, true, index, row)) return e;
  }
  if (LONG e = CopyName(row->name, valueName, valueNameLength)) return e;
  if (type) *type = static_cast<DWORD>(row->number);
  return CopyData(row->data, data, dataSize);
}

LSTATUS RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classLength, LPDWORD reserved, LPDWORD subKeys,
                         LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values,
                         LPDWORD maxValueNameLength, LPDWORD maxValueLength, LPDWORD securityDescriptorSize,
                         FILETIME* lastWriteTime) {
  if (reserved) return ERROR_INVALID_PARAMETER;
  i64 nKeys = 0, maxKey = 0, nValues = 0, maxName = 0, maxData = 0, mtime = 0;
  CReadScope r;
  CKeyHandle* special = Resolve(key);
  if (special && special->kind != KeyKind::Hive) {
    if (!(special->sam & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    DWORD k = 0, mk = 0, v = 0, mn = 0, md = 0;
    if (LONG e = SpecialQueryInfo(*special, k, mk, v, mn, md, mtime)) return e;
    nKeys = k, maxKey = mk, nValues = v, maxName = mn, maxData = md;
  } else {
    r = BeginRead(key, KEY_QUERY_VALUE);
    if (r.error) return r.error;
  }
  CKeyHandle* h = r.h;
  CHive* hivePtr = r.hive;
  const bool absent = r.absent;
  if (h && !absent) {
    CHive& hive = *hivePtr;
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

std::string RegistryCurrentUserName() { return "S-1-22-1-" + std::to_string(static_cast<unsigned long>(::getuid())); }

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
