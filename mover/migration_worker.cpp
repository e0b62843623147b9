/*
 * Runs the recording migration on a background thread and reports progress through a notify sink.
 * Run first settles whether the database or the .ini files are the source, reads the mounted
 * drives, and then either measures the space recordings take or imports them and makes thumbnails.
 * The steps share flags_, drives_ and thumbnailJobs_: import steps queue jobs which the thumbnail
 * and clean-up steps later walk through. Long loops poll Cancelled, and Finish uses the first row
 * numbers noted during the import to undo a cancelled migration. The sink has to be set before
 * Start, because the thread reads it without a lock.
 */
#include "mover/migration_worker.h"

#include "foundation/content/content_service.h"
#include "mover/migration_settings.h"
#include "platform/db/database.h"
#include "platform/win/ascii.h"
#include "platform/win/kernel_objects.h"
#include "platform/win/paths.h"
#include "platform/win/process.h"
#include "platform/win/trace.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

PEL_TRACE_CHANNEL(mover);

namespace mover {
namespace {

namespace fs = std::filesystem;

// Shared tail of the storage queries; the caller puts the SELECT part in front and may append more
// AND conditions. The one placeholder takes a path prefix passed through EscapeLikeParameter with
// "%" added, which is why the escape character is declared here.
constexpr const char* kFileJoin =
    "FROM file_data INNER JOIN content_data ON file_data.content_id = content_data.content_id "
    "WHERE file_data.file_uri LIKE ? ESCAPE '\\' AND content_data.import_form <> 1";

// True for regular files, so a directory of that name counts as missing. stat follows symbolic
// links, so a link to a regular file passes.
bool FileExists(const std::string& path) {
  struct stat st{};
  return ::stat(pel::ToNativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The size of a file that opens for reading; false when it does not.
bool ReadableSize(const std::string& path, std::uint64_t* size) {
  const std::string native = pel::ToNativePath(path);
  std::ifstream in(native, std::ios::binary);
  // Opening comes first because file_size succeeds on a file this process may not read. On either
  // failure *size keeps the caller's value.
  if (!in) return false;
  std::error_code ec;
  const auto n = fs::file_size(native, ec);
  if (ec) return false;
  *size = n;
  return true;
}

// Exact, case-sensitive match on the type field of the mount table. EnumerateDrives needs it
// because network mounts name a server or share as their device, not a path under /dev/.
bool Remote(const std::string& type) {
  static const std::set<std::string> kRemote = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "9p"};
  return kRemote.count(type) != 0;
}

// Roots end in a slash so that prefix tests stop at a folder boundary: "/mnt/a/" does not match
// "/mnt/ab/x.ts", while "/mnt/a" would. An empty root becomes "/".
std::string WithSlash(std::string root) {
  if (root.empty() || root.back() != '/') root += '/';
  return root;
}

// A mount-table field with its octal escapes ("\040" for a blank) undone.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Three characters must follow the backslash, so a cut-off escape at the end is copied as it
    // stands. For "/mnt/My\040Disk" the digits 040 are octal for 32, a blank, and i skips them to
    // give "/mnt/My Disk".
    if (s[i] == '\\' && i + 3 < s.size()) {
      const std::string oct = s.substr(i + 1, 3);
      if (oct.size() == 3 && std::all_of(oct.begin(), oct.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        out += static_cast<char>(std::stoi(oct, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

}  // namespace

MigrationWorker& MigrationWorker::Instance() {
  // Allocated once and not deleted, so no static destructor runs at program exit and waits there
  // for the thread.
  static MigrationWorker* worker = new MigrationWorker();
  return *worker;
}

MigrationWorker::MigrationWorker() = default;

MigrationWorker::~MigrationWorker() {
  // Destroying a std::thread that is still joinable would terminate the program.
  if (thread_.joinable()) thread_.join();
}

// The database object gets the same sink, so its messages reach the same receiver as those of the
// worker. The copy into notify_ has to come before the move.
void MigrationWorker::SetNotifySink(NotifySink sink) {
  notify_ = sink;
  db_.SetNotifySink(std::move(sink));
}

// Returns a copy taken under the lock, so the caller can read it while the worker goes on.
// Measuring holds this lock across whole passes, so a call can block until the pass ends.
std::vector<DriveInfo> MigrationWorker::GetDrives() const {
  std::lock_guard<std::mutex> lock(drivesLock_);
  return drives_;
}

void MigrationWorker::SetDrives(std::vector<DriveInfo> drives) {
  std::lock_guard<std::mutex> lock(drivesLock_);
  drives_ = std::move(drives);
}

// Returns false while a run is in progress. Otherwise it joins the previous thread before reusing
// thread_, since assigning to a joinable std::thread terminates the program. The join also waits
// for the earlier Finish, which runs after running has dropped to false. The cancel flag is
// cleared after that join, so the earlier run still sees its own cancel.
bool MigrationWorker::Start() {
  if (running) return false;
  running = true;
  if (thread_.joinable()) thread_.join();
  cancelRequested = false;
  thread_ = std::thread([this] {
    Run();
    running = false;
    Finish();
  });
  return true;
}

void MigrationWorker::Join() {
  if (thread_.joinable()) thread_.join();
}

// Calls the sink directly on the calling thread. Some callers hold drivesLock_, which is not
// recursive, so a sink must hand the message to another thread before anything calls GetDrives.
void MigrationWorker::Send(UINT message, WPARAM step, const char* text) {
  if (notify_) notify_(message, step, text);
}

// Not a plain query: seeing a cancel request also sets aborted_, which makes Finish undo the
// import. Call it where the work really stops when it returns true.
bool MigrationWorker::Cancelled() {
  if (!cancelRequested) return false;
  aborted_ = true;
  return true;
}

// Builds the drive list from the kernel's mount table, one entry per mount folder with its total
// and free bytes. Mounts that are not directories or do not answer statvfs are left out. The
// result has at least one entry, the root.
std::vector<DriveInfo> MigrationWorker::EnumerateDrives() {
  std::vector<DriveInfo> drives;
  std::ifstream mounts("/proc/self/mounts");
  std::set<std::string> seen;
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream in(line);
    std::string device, dir, type;
    if (!(in >> device >> dir >> type)) continue;
    // Undone after the split into fields, since a decoded blank would have cut the folder name in
    // two.
    dir = Unescape(dir);
    // Block devices, network file systems and the root, whatever holds it; never a
    // single file mounted over another.
    if (device.rfind("/dev/", 0) != 0 && !Remote(type) && dir != "/") continue;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) continue;
    dir = WithSlash(dir);
    // Several file systems can be mounted on one folder; the first line for it makes the entry and
    // later ones are skipped.
    if (!seen.insert(dir).second) continue;
    struct statvfs vfs{};
    if (::statvfs(dir.c_str(), &vfs) != 0) continue;
    DriveInfo d;
    d.root = dir;
    d.totalBytes = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    // f_bavail counts the blocks an unprivileged process may use, so space reserved for root is
    // not offered. The cast to 64 bits comes before the multiplication, so the product cannot
    // overflow a narrower type.
    d.freeBytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    drives.push_back(d);
  }
  // The rest of the worker can then count on a root entry; if statvfs fails too, the sizes stay at
  // the defaults of DriveInfo.
  if (drives.empty()) {
    DriveInfo d;
    d.root = "/";
    struct statvfs vfs{};
    if (::statvfs("/", &vfs) == 0) {
      d.totalBytes = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;
      d.freeBytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    }
    drives.push_back(d);
  }
  return drives;
}

// Lists the .ini files directly in the folder, without subfolders, in any letter case. An empty,
// missing or unreadable folder gives an empty list. Trailing slashes are cut so that the joined
// paths hold a single one.
std::vector<std::string> MigrationWorker::CollectIniFiles(const std::string& folder) {
  std::vector<std::string> files;
  std::string dir = pel::ToNativePath(folder);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::error_code ec;
  if (dir.empty() || !fs::is_directory(dir, ec)) return files;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // More than four characters are required, so a file named just ".ini" is not taken.
    if (name.size() > 4 && pel::AsciiEqualNoCase(name.substr(name.size() - 4), ".ini") &&
        it->is_regular_file(ec))
      files.push_back(dir + "/" + name);
  }
  // Directory order is unspecified; sorting makes the import order repeatable within a folder.
  std::sort(files.begin(), files.end());
  return files;
}

// Picks the longest root that begins the path: "/mnt/rec/tv/a.ts" matches both "/" and
// "/mnt/rec/", and the second wins. Returns null when none matches. The pointer leads into
// drives_, so the caller must hold drivesLock_ for as long as it uses it.
DriveInfo* MigrationWorker::DriveOf(const std::string& path) {
  const std::string native = pel::ToNativePath(path);
  DriveInfo* best = nullptr;
  for (DriveInfo& d : drives_)
    if (native.rfind(d.root, 0) == 0 && (!best || d.root.size() > best->root.size())) best = &d;
  return best;
}

// Body of the thread. The kind must be decided before flags_ is tested, and the drives must be
// listed before anything adds to their videoBytes. When both source flags are set, the database
// goes first and the .ini branch is not taken.
void MigrationWorker::Run() {
  aborted_ = false;
  db_.Initialize();
  DecideMigrationKind();
  {
    std::lock_guard<std::mutex> lock(drivesLock_);
    drives_ = EnumerateDrives();
  }
  if (flags_ & kFlagNoMigrate) {
    if (flags_ & kFlagDb) {
      MeasureStorageFromDatabase();
    } else if (flags_ & kFlagIni) {
      AddFolderOfSettingsWhenNeeded();
      MeasureStorageFromIniFiles();
    }
  } else if (flags_ & kFlagDb) {
    MigrateDatabaseFiles();
    if (!aborted_) SumStorageByDrive();
  } else if (flags_ & kFlagIni) {
    AddFolderOfSettingsWhenNeeded();
    ImportIniFiles();
  }
  // Catches a cancel that arrived after the last check in the steps, so that Finish still treats
  // the run as cancelled.
  if (cancelRequested) aborted_ = true;
}

// With both the installer and the no-migrate flag, the state of the database service picks the
// source, and flag1 records the choice: 0 for the database, 1 for .ini files. In other runs the
// caller's flags stand, but a service that does not start clears them all, so Run then does no
// measuring or migrating.
void MigrationWorker::DecideMigrationKind() {
  const DWORD r = db_.EnsureServiceRunning();
  if ((flags_ & kFlagInstaller) && (flags_ & kFlagNoMigrate)) {
    MigrationSettings& s = MigrationSettings::Instance();
    if (r == 0) {
      flags_ |= kFlagDb;
      s.flag1.Set(0);
    } else {
      flags_ |= kFlagIni;
      s.flag1.Set(1);
    }
  } else if (r != 0) {
    flags_ = 0;
  }
}

// With kFlagSelect the folders already in folders_ are used alone; otherwise the configured video
// folder joins them.
void MigrationWorker::AddFolderOfSettingsWhenNeeded() {
  if (flags_ & kFlagSelect) return;
  const std::string v = MigrationSettings::Instance().VideoFilePath.value;
  if (!v.empty()) folders_.push_back(v);
}

// Adds to each drive the sum of the file sizes the database holds under its root. The sizes come
// from the rows, not from the disk, so the import has to write them first. The lock is held for
// the whole pass, including the Send calls.
void MigrationWorker::SumStorageByDrive() {
  std::lock_guard<std::mutex> lock(drivesLock_);
  for (DriveInfo& d : drives_) {
    if (Cancelled()) return;
    Send(kMsgMeasured, 1, d.root.c_str());
    // Volumes mounted inside this one hold their own recordings.
    std::string sql = std::string("SELECT SUM(file_data.file_size) AS sum_result ") + kFileJoin;
    DbParams params{EscapeLikeParameter(d.root) + "%"};
    for (const DriveInfo& inner : drives_) {
      // Keeps just the roots that lie below this one. With "/" and "/mnt/rec/", the query for "/"
      // excludes "/mnt/rec/%", so a recording there is counted once, for the inner drive.
      if (&inner == &d || inner.root.size() <= d.root.size() || inner.root.rfind(d.root, 0) != 0) continue;
      sql += " AND file_data.file_uri NOT LIKE ? ESCAPE '\\'";
      params.emplace_back(EscapeLikeParameter(inner.root) + "%");
    }
    std::int64_t sum = 0;
    if (SUCCEEDED(db_.GetSum(sql, params, &sum)) && sum > 0) d.videoBytes += static_cast<std::uint64_t>(sum);
  }
}

// Drops rows whose file is gone. The rows are read into memory first, so the deletes do not
// disturb a running query; rows lacking a number or a path stay.
void MigrationWorker::DeleteMissingFileRows() {
  std::vector<FileDataRow> rows;
  db_.SelectFileData("SELECT * FROM file_data", {}, rows);
  for (const FileDataRow& r : rows) {
    if (Cancelled()) return;
    if (r.file_no.isSet && r.file_uri.isSet && !FileExists(r.file_uri.value))
      db_.Execute("DELETE FROM file_data WHERE file_no = ?", {std::int64_t{r.file_no.value}});
  }
}

// Tries the SUM query on the first drive to learn whether the database can answer it. If so,
// SumStorageByDrive does the work; if not, rows of missing files are removed and the size of each
// remaining file is read from the disk.
void MigrationWorker::MeasureStorageFromDatabase() {
  std::int64_t probe = 0;
  const std::string first = drives_.empty() ? "/" : drives_.front().root;
  const HRESULT hr = db_.GetSum(std::string("SELECT SUM(file_data.file_size) AS sum_result ") + kFileJoin,
                                {EscapeLikeParameter(first) + "%"}, &probe);
  if (SUCCEEDED(hr)) {
    Send(kMsgStageBegins, drives_.size(), nullptr);
    SumStorageByDrive();
    return;
  }
  DeleteMissingFileRows();
  std::int32_t count = 0;
  db_.GetCount("SELECT COUNT(*) AS count_result FROM file_data", {}, &count);
  Send(kMsgStageBegins, static_cast<WPARAM>(count), nullptr);
  std::lock_guard<std::mutex> lock(drivesLock_);
  for (DriveInfo& d : drives_) {
    std::vector<FileDataRow> rows;
    db_.SelectFileData(std::string("SELECT file_data.* ") + kFileJoin, {EscapeLikeParameter(d.root) + "%"}, rows);
    bool measured = false;
    for (const FileDataRow& r : rows) {
      if (Cancelled()) return;
      Send(kMsgMeasured, 1, nullptr);
      std::uint64_t size = 0;
      if (r.file_uri.isSet && ReadableSize(r.file_uri.value, &size)) {
        d.videoBytes += size;
        measured = true;
      }
    }
    // flag2 becomes 1 once a readable file was found, compared with 2 when
    // MeasureStorageFromIniFiles finds .ini files.
    if (measured) MigrationSettings::Instance().flag2.Set(1);
  }
}

// Sums the videos that the .ini files describe, per drive of their folder. An .ini that does not
// load, has no channel name or whose video cannot be read adds nothing but still counts as a
// progress step.
void MigrationWorker::MeasureStorageFromIniFiles() {
  std::lock_guard<std::mutex> lock(drivesLock_);
  for (const std::string& folder : folders_) {
    DriveInfo* drive = DriveOf(folder);
    if (!drive) return;
    iniFiles_ = CollectIniFiles(folder);
    if (!iniFiles_.empty()) MigrationSettings::Instance().flag2.Set(2);
    Send(kMsgStageBegins, iniFiles_.size(), nullptr);
    for (const std::string& ini : iniFiles_) {
      if (Cancelled()) return;
      Send(kMsgMeasured, 1, drive->root.c_str());
      MovieInfo info;
      std::uint64_t size = 0;
      // The order matters: VideoPath is asked after Load has filled info, and size is used when
      // ReadableSize has set it.
      if (info.Load(ini) && !info.channelName.empty() && ReadableSize(info.VideoPath(), &size))
        drive->videoBytes += size;
    }
  }
}

// Imports in batches of up to kBatch, then makes thumbnails and deletes the old side files. The
// .ini files are the source of the import, so they go after the rows are in the database. The sums
// come last because they read those rows.
void MigrationWorker::ImportIniFiles() {
  iniFiles_.clear();
  for (const std::string& folder : folders_) {
    const auto found = CollectIniFiles(folder);
    iniFiles_.insert(iniFiles_.end(), found.begin(), found.end());
  }
  // Each .ini stands for 6 progress steps. One that fails to load reports all 6 at once; one that
  // loads but is dropped in MigrateBatch reports 1 for reading and 5 there, so the bar still
  // reaches its end.
  Send(kMsgStageBegins, 6 * iniFiles_.size(), nullptr);
  while (!iniFiles_.empty()) {
    std::vector<MovieInfo> batch;
    while (!iniFiles_.empty() && batch.size() < kBatch) {
      if (Cancelled()) return;
      const std::string path = iniFiles_.front();
      iniFiles_.erase(iniFiles_.begin());
      MovieInfo info;
      if (info.Load(path)) {
        Send(kMsgIniRead, 1, path.c_str());
        batch.push_back(std::move(info));
      } else {
        Send(kMsgIniRead, 6, nullptr);
      }
    }
    MigrateBatch(batch);
    if (aborted_) return;
  }
  if (!Cancelled()) CreateThumbnails();
  if (!Cancelled()) DeleteOldSideFiles(".bmp");
  if (!Cancelled()) DeleteOldSideFiles(".ini");
  if (!Cancelled()) SumStorageByDrive();
}

void MigrationWorker::SetThumbnailUri(int contentId) {
  db_.Execute("UPDATE content_data SET thumbnail_uri = ? WHERE content_id = ?",
              {ThumbnailPath(static_cast<DWORD>(contentId)), std::int64_t{contentId}});
}

// Refreshes the recordings already in the database: stores the current file size, queues a
// thumbnail job and points the content at its new thumbnail path. A file that does not open keeps
// its stored size but still gets the job.
void MigrationWorker::MigrateDatabaseFiles() {
  std::vector<FileDataRow> rows;
  db_.SelectFileData("SELECT * FROM file_data", {}, rows);
  Send(kMsgStageBegins, rows.size(), nullptr);
  for (const FileDataRow& r : rows) {
    if (Cancelled()) return;
    Send(kMsgFileRowTaken, 1, r.file_uri.isSet ? r.file_uri.value.c_str() : "");
    if (!r.file_no.isSet || !r.file_uri.isSet) continue;
    const std::string native = pel::ToNativePath(r.file_uri.value);
    std::ifstream in(native, std::ios::binary);
    if (in) {
      std::error_code ec;
      const auto size = fs::file_size(native, ec);
      if (ec) continue;
      // A cleared row with one field set, so that the update carries the size and no other value.
      FileDataRow change;
      change.Clear();
      change.file_size.Set(static_cast<std::int64_t>(size));
      db_.UpdateFileData("SELECT * FROM file_data WHERE file_no = ?", {std::int64_t{r.file_no.value}}, change);
    }
    const int contentId = r.content_id.isSet ? r.content_id.value : 0;
    thumbnailJobs_.push_back({r.file_uri.value, ThumbnailPath(static_cast<DWORD>(contentId))});
    ContentDataRow content;
    // The old thumbnail path must be read before SetThumbnailUri overwrites it below.
    db_.SelectContentData("SELECT * FROM content_data WHERE content_id = ?", {std::int64_t{contentId}}, content);
    // The earlier thumbnail goes; a path the database names is only deleted when it is a
    // thumbnail of this content ("<content_id>.bmp"), never any other file.
    if (content.valid && content.thumbnail_uri.isSet && !content.thumbnail_uri.value.empty()) {
      const fs::path old(pel::ToNativePath(content.thumbnail_uri.value));
      std::error_code ec;
      if (pel::AsciiEqualNoCase(old.filename().string(), std::to_string(contentId) + ".bmp") &&
          fs::is_regular_file(old, ec))
        fs::remove(old, ec);
      else
        PEL_TRACE(mover, "thumbnail path %s kept: not this content's thumbnail", old.c_str());
    }
    SetThumbnailUri(contentId);
  }
  CreateThumbnails();
}

// Looks for a genre whose name contains the given text and adds one if there is none. The text may
// stand anywhere, so "Sport" also finds "Motorsport". False means no number is available, and
// MigrateBatch then drops the recording.
bool MigrationWorker::FindOrCreateGenre(const std::string& name, int* genreNo) {
  if (name.empty()) return false;
  GenreDataRow row;
  const HRESULT hr = db_.SelectGenre("SELECT * FROM genre WHERE genre_name LIKE ? ESCAPE '\\' ORDER BY genre_no",
                                     {"%" + EscapeLikeParameter(name) + "%"}, row);
  if (SUCCEEDED(hr) && row.valid && row.genre_no.isSet) {
    *genreNo = row.genre_no.value;
    return true;
  }
  GenreDataRow add;
  add.Clear();
  add.genre_name.Set(name);
  db_.CreateGenre(add);
  if (!add.valid || !add.genre_no.isSet) return false;
  // Remembered once per worker: Finish deletes from this number upwards after a cancel, with -1
  // meaning nothing was added.
  if (firstNewGenreNo_ == -1) firstNewGenreNo_ = add.genre_no.value;
  *genreNo = add.genre_no.value;
  return true;
}

// Works as FindOrCreateGenre does, but within one genre, so the same name under another genre is
// not reused.
bool MigrationWorker::FindOrCreateSubgenre(const std::string& name, int genreNo, int* subgenreNo) {
  if (name.empty()) return false;
  SubGenreDataRow row;
  const HRESULT hr = db_.SelectSubgenre(
      "SELECT * FROM sub_genre WHERE subgenre_name LIKE ? ESCAPE '\\' AND genre_no = ? ORDER BY subgenre_no",
      {"%" + EscapeLikeParameter(name) + "%", std::int64_t{genreNo}}, row);
  if (SUCCEEDED(hr) && row.valid && row.subgenre_no.isSet) {
    *subgenreNo = row.subgenre_no.value;
    return true;
  }
  SubGenreDataRow add;
  add.Clear();
  add.subgenre_name.Set(name);
  add.genre_no.Set(genreNo);
  db_.CreateSubgenre(add);
  if (!add.valid || !add.subgenre_no.isSet) return false;
  if (firstNewSubgenreNo_ == -1) firstNewSubgenreNo_ = add.subgenre_no.value;
  *subgenreNo = add.subgenre_no.value;
  return true;
}

// Matches the whole name, without the "%" of the genre search. 0 stands for an empty or unknown
// station and does not stop the import.
int MigrationWorker::FindStation(const std::string& name) {
  if (name.empty()) return 0;
  StationDataRow row;
  const HRESULT hr = db_.SelectStation(
      "SELECT * FROM station_data WHERE station_name LIKE ? ESCAPE '\\' ORDER BY station_code",
      {EscapeLikeParameter(name)}, row);
  return SUCCEEDED(hr) && row.valid && row.station_code.isSet ? row.station_code.value : 0;
}

// Turns loaded .ini data into content rows and then file rows. contents and kept grow together, so
// index i means the same recording in both; a recording that is dropped must enter neither.
void MigrationWorker::MigrateBatch(std::vector<MovieInfo>& batch) {
  std::vector<ContentDataRow> contents;
  std::vector<MovieInfo> kept;
  size_t dropped = 0;
  for (MovieInfo& info : batch) {
    if (Cancelled()) break;
    // "Sports::Soccer" splits into genre "Sports" and subgenre "Soccer". The station name is what
    // follows the first colon of channelName, so "27:North" gives "North".
    const size_t sep = info.genre.find("::");
    const std::string genreName = sep == std::string::npos ? info.genre : info.genre.substr(0, sep);
    const std::string subName = sep == std::string::npos ? "" : info.genre.substr(sep + 2);
    const size_t colon = info.channelName.find(':');
    const std::string station = colon == std::string::npos ? "" : info.channelName.substr(colon + 1);
    int genreNo = 0, subgenreNo = 0;
    ContentDataRow row;
    if (!FindOrCreateGenre(genreName, &genreNo) || !FindOrCreateSubgenre(subName, genreNo, &subgenreNo) ||
        !FillContentRow(info, row, FindStation(station), genreNo, subgenreNo)) {
      ++dropped;
      continue;
    }
    contents.push_back(row);
    kept.push_back(std::move(info));
  }
  if (dropped) Send(kMsgContentAdded, 5 * dropped, nullptr);
  if (aborted_) return;
  const HRESULT created = db_.CreateContentData(contents);
  if (SUCCEEDED(created)) {
    // The call has written validity and the new content_id into the rows, and the later steps
    // depend on both.
    for (const ContentDataRow& row : contents) {
      if (!row.valid || !row.content_id.isSet) continue;
      if (firstNewContentId_ == -1) firstNewContentId_ = row.content_id.value;
      SetThumbnailUri(row.content_id.value);
    }
  }
  if (FAILED(created)) {
    Send(kMsgFileAdded, 5 * kept.size(), nullptr);
  } else {
    std::vector<FileDataRow> files;
    for (size_t i = 0; i < kept.size(); ++i) {
      if (Cancelled()) return;
      const ContentDataRow& c = contents[i];
      if (!c.valid || !c.content_id.isSet) continue;
      FileDataRow f;
      if (!FillFileRow(c.content_id.value, kept[i], f)) continue;
      std::int32_t count = 0;
      // A failed count is taken as "not yet registered".
      db_.GetCount("SELECT COUNT(*) AS count_result FROM file_data WHERE file_uri = ?", {f.file_uri.value}, &count);
      if (count > 0) {
        // The video is already registered, so it gets no second row. The empty bitmap path makes
        // CreateThumbnails pass over it, while its side files are still deleted.
        thumbnailJobs_.push_back({f.file_uri.value, ""});
        continue;
      }
      files.push_back(f);
    }
    db_.CreateFileData(files);
    for (const FileDataRow& f : files) {
      if (!f.valid || !f.file_no.isSet) continue;
      if (firstNewFileNo_ == -1) firstNewFileNo_ = f.file_no.value;
      thumbnailJobs_.push_back({f.file_uri.value, ThumbnailPath(static_cast<DWORD>(f.content_id.value))});
    }
  }
  // Removes content left without a file, such as the row just created for an already registered
  // video. The condition covers the whole table, not just this batch, so it must run after
  // CreateFileData.
  db_.Execute("DELETE FROM content_data WHERE NOT EXISTS "
              "(SELECT 1 FROM file_data WHERE file_data.content_id = content_data.content_id)",
              {});
}

// Runs the thumbshot program from the install folder for each queued job, one at a time. A job is
// reported before the check that may skip it, so progress moves for skipped ones too.
void MigrationWorker::CreateThumbnails() {
  std::string folder;
  MakeThumbnailFolder(folder);
  pel::EnsureDirectory(pel::ToNativePath(folder));
  const std::string install = MigrationSettings::Instance().InstallPath.value;
  const std::string grabber = pel::PathJoin(
      pel::ToNativePath(install.empty() ? pel::FolderPath(pel::Folder::Install).string() : install), "thumbshot");
  for (const ThumbnailJob& job : thumbnailJobs_) {
    if (Cancelled()) return;
    Send(kMsgThumbnail, 1, job.videoPath.c_str());
    if (job.bitmapPath.empty() || FileExists(job.bitmapPath)) continue;
    PEL_TRACE(mover, "thumbnail %s -> %s with %s", job.videoPath.c_str(), job.bitmapPath.c_str(), grabber.c_str());
    PROCESS_INFORMATION pi{};
    if (!pel::CreateProcessArgv(grabber, {pel::ToNativePath(job.videoPath), job.bitmapPath}, nullptr, nullptr,
                                &pi)) {
      PEL_TRACE(mover, "thumbshot %s does not start", grabber.c_str());
      continue;
    }
    // A timeout is traced and the loop goes on; closing the handles does not end the process.
    if (WaitForSingleObject(pi.hProcess, kThumbshotWaitMs) != 0) PEL_TRACE(mover, "thumbshot still runs after 10 s");
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
}

// Swaps the video's extension for the given one: "/rec/show.ts" becomes "/rec/show.bmp". It works
// from the queued jobs, so .ini files of recordings that were dropped stay on disk.
void MigrationWorker::DeleteOldSideFiles(const char* extension) {
  for (const ThumbnailJob& job : thumbnailJobs_) {
    if (Cancelled()) return;
    std::string side = job.videoPath;
    const size_t slash = side.find_last_of("/\\"), dot = side.rfind('.');
    // A dot counts only after the last slash; for "/rec.d/show" the extension is appended, giving
    // "/rec.d/show.bmp".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) side.resize(dot);
    side += extension;
    Send(kMsgSideFileDeleted, 1, side.c_str());
    std::error_code ec;
    fs::remove(pel::ToNativePath(side), ec);
  }
}

// After a cancelled migration, deletes the rows from the first new number upwards, files before
// contents and subgenres before genres, so that rows go before those they refer to. The database
// is released after these deletes, and the closing message carries 1 for a cancelled run, 0
// otherwise.
void MigrationWorker::Finish() {
  if (aborted_ && !(flags_ & kFlagNoMigrate)) {
    if (firstNewFileNo_ > 0) db_.Execute("DELETE FROM file_data WHERE file_no >= ?", {std::int64_t{firstNewFileNo_}});
    if (firstNewContentId_ > 0)
      db_.Execute("DELETE FROM content_data WHERE content_id >= ?", {std::int64_t{firstNewContentId_}});
    if (firstNewSubgenreNo_ > 0)
      db_.Execute("DELETE FROM sub_genre WHERE subgenre_no >= ?", {std::int64_t{firstNewSubgenreNo_}});
    if (firstNewGenreNo_ > 0) db_.Execute("DELETE FROM genre WHERE genre_no >= ?", {std::int64_t{firstNewGenreNo_}});
  }
  db_.Release();
  Send(kMsgFinished, aborted_ ? 1 : 0, nullptr);
}

}  // namespace mover
