// One download run: the host station's two list files, then every file they name, by
// up to six worker threads at once, with retry passes over the files that failed. The
// run reports each step to a window with messages (none in silent mode).
#pragma once

#include "guidefetch/epg_logger.h"
#include "guidefetch/http_session.h"
#include "guidefetch/loader_settings.h"
#include "platform/win/types.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace gfetch {

// Messages of the run to its window (wParam 0, lParam 0 unless said).
inline constexpr UINT WM_LOADER_INIT_FAILED = 0x0400 + 100;
inline constexpr UINT WM_LOADER_INIT_DONE = 0x0400 + 101;
inline constexpr UINT WM_LOADER_DATA_START = 0x0400 + 102;  // sent; lParam = files of the data phase
inline constexpr UINT WM_LOADER_LIST_INVALID = 0x0400 + 103;
inline constexpr UINT WM_LOADER_FILE_FAILED = 0x0400 + 105;
inline constexpr UINT WM_LOADER_FILE_DONE = 0x0400 + 106;
inline constexpr UINT WM_LOADER_STOPPING = 0x0400 + 107;
inline constexpr UINT WM_LOADER_FINISHED = 0x0400 + 108;
inline constexpr UINT WM_LOADER_CONNECTION_LOST = 0x0400 + 109;
inline constexpr UINT WM_LOADER_FILE_MISSING = 0x0400 + 110;
inline constexpr UINT WM_LOADER_NOTHING_TO_GET = 0x0400 + 112;
inline constexpr UINT WM_LOADER_LISTS_FAILED = 0x0400 + 116;
inline constexpr UINT WM_LOADER_SIGN_IN_FAILED = 0x0400 + 117;  // wParam: a SignInFailure
inline constexpr UINT WM_LOADER_DATA_FAILED = 0x0400 + 118;     // lParam = files still failed at the end
inline constexpr UINT WM_LOADER_NO_STATION = 0x0400 + 119;      // no host station is set up
// Questions the run asks through its window's thread (sent; the answer is the result):
inline constexpr UINT WM_LOADER_ASK_RETRY = 0x0400 + 120;     // lParam = failed files; IDYES / IDNO
inline constexpr UINT WM_LOADER_SAY_GAVE_UP = 0x0400 + 121;   // five retry passes did not get every file
inline constexpr UINT WM_LOADER_SAY_NO_FOLDER = 0x0400 + 122;  // no cache folder

// Why the server refused the sign-in.
enum SignInFailure : int {
  kSignInRefused = 1,    // the name or password was not accepted
  kSignInNeeded = 2,     // the server asks for a sign-in and none is set up
  kSignInUnsafe = 3,     // the server offers only Basic sign-in over plain HTTP
};

inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

// Outcomes of one job and of the whole run.
enum DownloadStatus { kFetched = 2, kFailed = 3, kStopped = 6 };
enum DownloadStatusError { kRunCompleted = 0, kRunAborted = 8, kRunInitFailed = 9 };

struct CLoadJob {
  CLoadJob(const std::string& remotePath, const std::string& localDir);
  std::string fileName;
  std::string localDir;   // relative to the save folder, ending in '/'
  std::string remoteDir;  // up to and including the last '/'
  std::string message;
  int status = 0;  // 8: the run was stopped before this job started
  int result = 0;  // the last transfer's TransferResult
  long httpStatus = 0;  // and the server's status (0 none)
};

class CEPGLoader {
 public:
  CEPGLoader(const CLoaderSettings& settings, HWND notifyWindow);
  ~CEPGLoader();

  // The whole run on the calling thread: 0 completed, 1 aborted, -1 initialization failed.
  int Run();
  // From the window's thread: the workers take no further job.
  void RequestStop();

  // The cache folder every run stores below (set by the entry for the call).
  static void SetCacheFolder(const std::string& folder);
  static std::string CacheFolder();
  // The registry key path of the product below HKEY_LOCAL_MACHINE.
  static void SetRegistryKey(const std::string& key);
  static std::string RegistryKey();

  // Reads a list file into the job lists; false for an unreadable list or one with an
  // invalid line (the valid lines are still taken).
  bool ParseListFile(const std::string& localPath);
  const std::vector<std::unique_ptr<CLoadJob>>& RequiredJobs() const { return requiredJobs_; }
  const std::vector<std::unique_ptr<CLoadJob>>& DataJobs() const { return dataJobs_; }

 private:
  bool Initialize();
  void RunJobs(std::vector<CLoadJob*>& jobs);
  void WorkerMain();
  DownloadStatus FetchJob(CLoadJob& job);
  void PostToWindow(UINT message);
  void PostMessageToWindow(UINT message, LPARAM lParam);
  void Log(const std::string& text);
  static void InsertSorted(std::vector<std::unique_ptr<CLoadJob>>& list, std::unique_ptr<CLoadJob> job);

  CLoaderSettings settings_;
  HWND notifyWindow_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopRequested_{false};
  std::atomic<int> state_{0};
  std::atomic<bool> signInTold_{false};  // the sign-in failure is told once per run
  std::vector<std::unique_ptr<CLoadJob>> listJobs_, requiredJobs_, dataJobs_;
  std::vector<CLoadJob*> failedJobs_;
  std::vector<CLoadJob*>* currentJobs_ = nullptr;
  int successCount_ = 0;
  std::size_t nextIndex_ = 0;
  std::mutex jobMutex_;
  std::unique_ptr<CEPGLogger> logger_;
  std::unique_ptr<CHttpSession> http_;
};

}  // namespace gfetch
