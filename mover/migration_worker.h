// The migration worker: on a thread of its own it finds the storage volumes, measures the
// registered recordings on each, and either only measures, refreshes the database's file
// rows, or imports the earlier version's per-recording INI files in batches of ten, makes
// the thumbnails with thumbshot and deletes the old side files. Progress goes to a sink
// synchronously; a cancel undoes every row this run added.
#pragma once

#include "mover/migration_db.h"
#include "mover/movie_info.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mover {

// A storage volume (a mount point here; root ends with '/'), or a configured folder whose
// volume is not present (fixedFolder set).
struct DriveInfo {
  std::string root;
  std::uint64_t totalBytes = 0, freeBytes = 0, videoBytes = 0;
  std::string fixedFolder;
  int fixedCapacity = 0;
};

struct ThumbnailJob {
  std::string videoPath, bitmapPath;
};

class MigrationWorker {
 public:
  static constexpr size_t kBatch = 10;
  static constexpr DWORD kThumbshotWaitMs = 10000;

  static MigrationWorker& Instance();
  MigrationWorker();
  virtual ~MigrationWorker();

  void SetFlags(std::uint32_t flags) { flags_ = flags; }
  std::uint32_t Flags() const { return flags_; }
  void SetNotifySink(NotifySink sink);
  void AddFolder(const std::string& path) { folders_.push_back(path); }
  std::vector<DriveInfo> GetDrives() const;
  // Replaces the drive list (the storage page's tests give their own volumes).
  void SetDrives(std::vector<DriveInfo> drives);

  // False while running; else starts the thread.
  bool Start();
  // Waits for the thread to end (Finish included).
  void Join();

  std::atomic<bool> running{false};
  std::atomic<bool> cancelRequested{false};
  bool Aborted() const { return aborted_; }

  // The stages, also driven directly by the tests.
  virtual void Run();
  virtual void Finish();
  CMigrationDatabase& Database() { return db_; }

  // The volumes of the machine: mounted block devices and network file systems; "/"
  // when there are none.
  static std::vector<DriveInfo> EnumerateDrives();
  // The INI files directly in a folder ("*.ini", any case of the extension), in name order.
  static std::vector<std::string> CollectIniFiles(const std::string& folder);

 private:
  void Send(UINT message, WPARAM step, const char* text);
  bool Cancelled();
  void DecideMigrationKind();
  void MeasureStorageFromDatabase();
  void MeasureStorageFromIniFiles();
  void SumStorageByDrive();
  void DeleteMissingFileRows();
  void ImportIniFiles();
  void MigrateDatabaseFiles();
  void MigrateBatch(std::vector<MovieInfo>& batch);
  void CreateThumbnails();
  void DeleteOldSideFiles(const char* extension);
  bool FindOrCreateGenre(const std::string& name, int* genreNo);
  bool FindOrCreateSubgenre(const std::string& name, int genreNo, int* subgenreNo);
  int FindStation(const std::string& name);
  void SetThumbnailUri(int contentId);
  void AddFolderOfSettingsWhenNeeded();
  // The drive whose root holds the path (the longest root that is a prefix).
  DriveInfo* DriveOf(const std::string& path);

  std::uint32_t flags_ = 2;
  bool aborted_ = false;
  NotifySink notify_;
  CMigrationDatabase db_;
  mutable std::mutex drivesLock_;
  std::vector<DriveInfo> drives_;
  std::vector<std::string> folders_, iniFiles_;
  std::vector<ThumbnailJob> thumbnailJobs_;
  int firstNewFileNo_ = -1, firstNewContentId_ = -1, firstNewSubgenreNo_ = -1, firstNewGenreNo_ = -1;
  std::thread thread_;
};

}  // namespace mover
