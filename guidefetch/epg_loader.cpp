#include "guidefetch/epg_loader.h"

#include "guidefetch/text_routines.h"
#include "platform/win/loop/message_queue.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

namespace gfetch {
namespace {

std::mutex g_stateLock;
std::string g_cacheFolder;
std::string g_registryKey;

bool Exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

// A line of a list file names a file on the server relative to its root: no leading
// separator, no ".." or empty steps that would climb out, no back-slashes or control
// characters.
bool IsSafeListLine(const std::string& line) {
  if (line.empty() || line[0] == '/') return false;
  std::size_t pos = 0;
  while (pos <= line.size()) {
    const std::size_t slash = line.find('/', pos);
    const std::string part = line.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    if (part == "..") return false;
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  for (const char c : line) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '\\' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

}  // namespace

CLoadJob::CLoadJob(const std::string& remotePath, const std::string& dir) : localDir(dir) {
  const std::size_t slash = remotePath.rfind('/');
  if (slash == std::string::npos) {
    fileName = remotePath;
  } else {
    fileName = remotePath.substr(slash + 1);
    remoteDir = remotePath.substr(0, slash + 1);
  }
}

void CEPGLoader::SetCacheFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_stateLock);
  g_cacheFolder = folder;
}
std::string CEPGLoader::CacheFolder() {
  std::lock_guard<std::mutex> lock(g_stateLock);
  return g_cacheFolder;
}
void CEPGLoader::SetRegistryKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(g_stateLock);
  g_registryKey = key;
}
std::string CEPGLoader::RegistryKey() {
  std::lock_guard<std::mutex> lock(g_stateLock);
  return g_registryKey;
}

CEPGLoader::CEPGLoader(const CLoaderSettings& settings, HWND notifyWindow)
    : settings_(settings), notifyWindow_(notifyWindow) {}

CEPGLoader::~CEPGLoader() = default;

void CEPGLoader::Log(const std::string& text) {
  if (logger_) logger_->Write(text);
}

void CEPGLoader::PostToWindow(UINT message) { PostMessageToWindow(message, 0); }

void CEPGLoader::PostMessageToWindow(UINT message, LPARAM lParam) {
  std::lock_guard<std::mutex> lock(jobMutex_);
  if (notifyWindow_) PostMessageA(notifyWindow_, message, 0, lParam);
}

void CEPGLoader::RequestStop() {
  if (!running_.exchange(false)) return;
  stopRequested_ = true;
  {
    std::lock_guard<std::mutex> lock(jobMutex_);
    Log("operation terminated");
  }
  PostToWindow(WM_LOADER_STOPPING);
}

bool CEPGLoader::Initialize() {
  const std::string cache = CacheFolder();
  if (cache.empty()) {
    if (notifyWindow_) SendMessageA(notifyWindow_, WM_LOADER_SAY_NO_FOLDER, 0, 0);
    return false;
  }
  settings_.SetSaveDirectory(cache);
  MakeDirectories(settings_.SaveDirectory());
  DWORD debug = pel::reg::kGuideDebug.numberDefault;
  HKEY key = nullptr;
  const std::string path = pel::reg::BelowKey(RegistryKey(), pel::reg::kGuideDebug);
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
    DWORD type = 0, size = sizeof debug;
    if (RegQueryValueExA(key, pel::reg::kGuideDebug.name, nullptr, &type, reinterpret_cast<BYTE*>(&debug), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
      debug = pel::reg::kGuideDebug.numberDefault;
    RegCloseKey(key);
  }
  if (debug == 1) {
    logger_->Open(settings_.SaveDirectory() + "RUVURTMP/log/");
  }
  if (!IsMailAddress(settings_.UserId())) {
    Log("your mail address is invalid");
    return false;
  }
  if (settings_.HostStation().empty()) {
    // Without it the list files have no folder on the server: nothing can be fetched.
    Log("no host station is found in the station settings");
    PostToWindow(WM_LOADER_NO_STATION);
    return false;
  }
  if (!IsSafeFileName(settings_.HostStation())) {
    Log("the host station's code is no folder name");
    return false;
  }
  return true;
}

void CEPGLoader::InsertSorted(std::vector<std::unique_ptr<CLoadJob>>& list, std::unique_ptr<CLoadJob> job) {
  for (std::size_t i = list.size(); i > 0; --i) {
    const int c = list[i - 1]->fileName.compare(job->fileName);
    if (c == 0) return;  // the first line of a name wins
    if (c < 0) {
      list.insert(list.begin() + static_cast<std::ptrdiff_t>(i), std::move(job));
      return;
    }
  }
  list.insert(list.begin(), std::move(job));
}

bool CEPGLoader::ParseListFile(const std::string& localPath) {
  std::ifstream in(localPath, std::ios::binary);
  if (!in) return false;
  const bool required = localPath.find("required") != std::string::npos;
  bool valid = true;
  std::string raw;
  char buffer[100];
  for (;;) {
    in.getline(buffer, sizeof buffer);
    if (in.bad()) return false;
    const std::streamsize got = in.gcount();
    if (got == 0 && in.eof()) break;
    std::string line = TrimBlanks(std::string(buffer, std::strlen(buffer)));
    if (in.fail() && !in.eof()) in.clear();  // a line of 100 bytes or more arrives in pieces
    if (line.find('.') == std::string::npos) {
      if (in.eof()) break;
      continue;
    }
    auto job = std::make_unique<CLoadJob>(line, required ? "RUVURTMP/" : "RUVUREPG/");
    if (!IsSafeListLine(line) || !IsSafeFileName(job->fileName)) {
      valid = false;  // a name that would leave the cache folder is never fetched
    } else if (required) {
      InsertSorted(requiredJobs_, std::move(job));
    } else {
      std::string rest = line;
      const std::string first = SplitFirst(rest, "/");
      const std::string second = SplitFirst(rest, "/");
      if (second != "etc" && rest.compare(0, 4, second) != 0) {
        valid = false;
      } else if (!(first == "data" && ToLowerCopy(rest) == "epglist.dat")) {
        InsertSorted(dataJobs_, std::move(job));
      }
    }
    if (in.eof()) break;
  }
  return valid;
}

DownloadStatus CEPGLoader::FetchJob(CLoadJob& job) {
  MakeDirectories(settings_.SaveDirectory() + job.localDir);
  const std::string remote = job.remoteDir + job.fileName;
  const int result = http_->GetFile(remote, settings_.SaveDirectory() + job.localDir + job.fileName);
  job.result = result;
  job.httpStatus = CHttpSession::LastStatus();
  if (result == kTransferOk) return kFetched;
  job.message += "getting to " + remote + "\n";
  const std::string why = CHttpSession::LastErrorText();
  switch (result) {
    case kTransferNoConnection:
      job.message += "connection not established\n";
      return kStopped;
    case kTransferAuthFailed:
      job.message += "the server refused the sign-in\n";
      return kStopped;
    case kTransferAuthUnsafe:
      job.message += "the server asks for Basic sign-in over plain http; the password is not sent\n";
      return kStopped;
    case kTransferOpenFailed:
    case kTransferHeadersFailed:
    case kTransferSendFailed:
      job.message += "[send] an error occurred at sending request : " + why + "\n";
      break;
    case kTransferReceiveFailed:
      job.message += "[recv] an error occurred at recieving request : " + why + "\n";
      break;
    case kTransferBadStatus:
      job.message += "unexpected status\n";
      break;
    case kTransferBadRange:
      job.message += "bad responce headers\n";
      break;
    case kTransferCut:
      job.message += "[recv] the transfer was cut off; it continues at the next pass" +
                     (why.empty() ? std::string() : " : " + why) + "\n";
      break;
    default:
      job.message += "file open error\n";
      break;
  }
  return kFailed;
}

void CEPGLoader::WorkerMain() {
  for (;;) {
    CLoadJob* job = nullptr;
    {
      std::lock_guard<std::mutex> lock(jobMutex_);
      if (nextIndex_ >= currentJobs_->size()) return;
      job = (*currentJobs_)[nextIndex_++];
    }
    DownloadStatus outcome;
    if (stopRequested_) {
      job->status = 8;
      state_ = 6;
      outcome = kStopped;
    } else {
      outcome = FetchJob(*job);
    }
    std::lock_guard<std::mutex> lock(jobMutex_);
    if (!job->message.empty()) {
      Log(job->message);
      job->message.clear();
    }
    const std::string local = settings_.SaveDirectory() + job->localDir + job->fileName;
    if (outcome == kFetched) {
      ++successCount_;
      if (notifyWindow_) PostMessageA(notifyWindow_, WM_LOADER_FILE_DONE, 0, 0);
    } else if (outcome == kFailed) {
      // Only a file the server answered for without it, and that is not here, is missing;
      // every other failure (a cut connection, a refused one, a short body) is a failure
      // that the next pass tries again.
      const bool notOnServer = job->result == kTransferBadStatus && (job->httpStatus == 404 || job->httpStatus == 410);
      const bool missing = notOnServer && !Exists(local) && !Exists(PartialPath(local));
      if (!missing) {
        failedJobs_.push_back(job);
        if (notifyWindow_) PostMessageA(notifyWindow_, WM_LOADER_FILE_FAILED, 0, 0);
      } else if (notifyWindow_) {
        PostMessageA(notifyWindow_, WM_LOADER_FILE_MISSING, 0, 0);
      }
    } else {
      state_ = 6;
      if (job->result == kTransferAuthFailed || job->result == kTransferAuthUnsafe) {
        const bool noSignIn = settings_.UserName().empty() && settings_.Password().empty();
        const WPARAM why = noSignIn ? kSignInNeeded : job->result == kTransferAuthUnsafe ? kSignInUnsafe : kSignInRefused;
        if (notifyWindow_ && !signInTold_.exchange(true)) PostMessageA(notifyWindow_, WM_LOADER_SIGN_IN_FAILED, why, 0);
      } else if (notifyWindow_) {
        PostMessageA(notifyWindow_, job->status == 8 ? WM_LOADER_STOPPING : WM_LOADER_CONNECTION_LOST, 0, 0);
      }
      return;
    }
  }
}

void CEPGLoader::RunJobs(std::vector<CLoadJob*>& jobs) {
  currentJobs_ = &jobs;
  nextIndex_ = 0;
  if (jobs.empty()) return;
  const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(settings_.WorkerCount()), jobs.size());
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < count; ++i) workers.emplace_back([this] { WorkerMain(); });
  for (auto& w : workers) w.join();
  if (state_ == 6) {
    state_ = 0;
    stopRequested_ = false;
    throw kRunAborted;
  }
}

namespace {
std::vector<CLoadJob*> Refs(const std::vector<std::unique_ptr<CLoadJob>>& jobs) {
  std::vector<CLoadJob*> out;
  for (const auto& j : jobs) out.push_back(j.get());
  return out;
}
}  // namespace

int CEPGLoader::Run() {
  state_ = 0;
  signInTold_ = false;
  running_ = true;
  failedJobs_.clear();
  logger_ = std::make_unique<CEPGLogger>();
  if (!Initialize()) {
    Log("initialization failed");
    PostToWindow(WM_LOADER_INIT_FAILED);
    running_ = false;
    logger_.reset();
    return -1;
  }
  int result = 0;
  try {
    Log(Format("\n[setting information]\nserver :\t%s:%d\nUserID :\t%s\nHostStation :\t%s\nDays :\t%d\nSaveDirectory "
               ":\t%s\n",
               settings_.ServerHost().c_str(), settings_.ServerPort(), settings_.UserId().c_str(),
               settings_.HostStation().c_str(), settings_.Days(), settings_.SaveDirectory().c_str()));
    PostToWindow(WM_LOADER_INIT_DONE);
    http_ = std::make_unique<CHttpSession>();
    const int connected = http_->Connect(settings_.UserAgent(), settings_.Scheme(), settings_.ServerHost(),
                                         settings_.ServerPort(), settings_.UserName(), settings_.Password());
    if (connected == 1) Log("internet open failed: " + ErrorText(CHttpSession::LastError()));
    if (connected == 2) Log("internet connect failed: no server is set up");

    const std::string listDir = "RUVURTMP/list/" + settings_.HostStation() + "/";
    listJobs_.push_back(std::make_unique<CLoadJob>("list/" + settings_.HostStation() + "/required.dat", listDir));
    listJobs_.push_back(std::make_unique<CLoadJob>("list/" + settings_.HostStation() + "/epglist.dat", listDir));
    Log("[list files]");
    Log(Format("the number of the file to download : %d", 2));
    std::vector<CLoadJob*> lists = Refs(listJobs_);
    RunJobs(lists);
    if (failedJobs_.size() == listJobs_.size()) {
      Log("list files download failed");
      PostToWindow(WM_LOADER_LISTS_FAILED);
      throw kRunAborted;
    }
    Log(Format("list files downloaded ( success : %d, failure : %d )", successCount_,
               static_cast<int>(failedJobs_.size())));
    for (const auto& job : listJobs_) {
      const std::string path = settings_.SaveDirectory() + job->localDir + job->fileName;
      if (ParseListFile(path) || job->fileName != "epglist.dat") continue;
      if (!Exists(path)) {
        Log(Format("%s : file not found", path.c_str()));
        PostToWindow(WM_LOADER_FILE_MISSING);
      } else {
        PostToWindow(WM_LOADER_LIST_INVALID);
      }
      throw kRunAborted;
    }
    const int total = static_cast<int>(dataJobs_.size() + requiredJobs_.size());
    Log(Format("[EPG files]\nthe number of the file to download : %d", total));
    if (total == 0) {
      PostToWindow(WM_LOADER_NOTHING_TO_GET);
      throw kRunCompleted;
    }
    if (notifyWindow_) SendMessageA(notifyWindow_, WM_LOADER_DATA_START, 0, total);
    successCount_ = 0;
    failedJobs_.clear();
    std::vector<CLoadJob*> data = Refs(dataJobs_), required = Refs(requiredJobs_);
    RunJobs(data);
    RunJobs(required);
    for (int pass = 0; !failedJobs_.empty(); ++pass) {
      if (pass > 4) {
        if (notifyWindow_) SendMessageA(notifyWindow_, WM_LOADER_SAY_GAVE_UP, 0, 0);
        break;
      }
      const LRESULT answer =
          notifyWindow_ ? SendMessageA(notifyWindow_, WM_LOADER_ASK_RETRY, 0, static_cast<LPARAM>(failedJobs_.size()))
                        : kIdNo;
      if (answer != kIdYes) {
        PostToWindow(WM_LOADER_STOPPING);
        break;
      }
      std::vector<CLoadJob*> retry = failedJobs_;
      failedJobs_.clear();
      RunJobs(retry);
    }
    Log(Format("epg data files downloaded ( success : %d, failure : %d )", successCount_,
               static_cast<int>(failedJobs_.size())));
    if (!failedJobs_.empty())
      PostMessageToWindow(WM_LOADER_DATA_FAILED, static_cast<LPARAM>(failedJobs_.size()));
  } catch (DownloadStatusError e) {
    result = e == kRunAborted ? 1 : 0;
  }
  failedJobs_.clear();
  listJobs_.clear();
  requiredJobs_.clear();
  dataJobs_.clear();
  Log(result == 1 ? "operation aborted" : "operation complete");
  PostToWindow(WM_LOADER_FINISHED);
  stopRequested_ = false;
  running_ = false;
  logger_.reset();
  http_.reset();
  return result;
}

}  // namespace gfetch
