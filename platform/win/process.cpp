#include "platform/win/process.h"

#include "platform/win/ascii.h"
#include "platform/win/hresult.h"
#include "platform/win/kobj_object.h"
#include "platform/win/paths.h"
#include "platform/win/unique_fd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace pel {
namespace {

CUniqueFd PidfdOpen(pid_t pid) { return CUniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }

// The environment variable that names the file in which a program of the suite leaves
// its full exit code for the parent that started it (KeepExitCode).
constexpr char kExitRecordVariable[] = "PELORIN_EXIT_RECORD";

// A new record path in the runtime folder, unique to this process; empty when the folder
// cannot be made (the child's code is then the kernel's eight bits).
std::string NewExitRecordPath() {
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path folder = EnsureFolderPath(Folder::Runtime);
  if (folder.empty()) return {};
  const std::string path = (folder / ("exit-" + std::to_string(::getpid()) + "-" + std::to_string(++counter))).string();
  ::unlink(path.c_str());  // left by an earlier process of the same id
  return path;
}

// The full code a child recorded, when the record is the child's own and agrees with the
// eight bits the kernel gave; else the kernel's value.
DWORD RecordedExitCode(const std::string& record, pid_t pid, int status) {
  if (record.empty()) return static_cast<DWORD>(status);
  std::ifstream in(record);
  long long writer = 0;
  unsigned long long code = 0;
  if (!(in >> writer >> code) || writer != pid || code > 0xFFFFFFFFull || (code & 0xFF) != static_cast<unsigned>(status))
    return static_cast<DWORD>(status);
  return static_cast<DWORD>(code);
}

struct Orphan {
  CUniqueFd pidfd;
  std::string record;
};

// Children whose handles were all closed before they ended: reaped when seen ended.
std::mutex& OrphanMutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::vector<Orphan>& Orphans() {
  static auto* v = new std::vector<Orphan>;
  return *v;
}

void ReapOrphans() {
  std::lock_guard<std::mutex> lock(OrphanMutex());
  auto& list = Orphans();
  for (auto it = list.begin(); it != list.end();) {
    siginfo_t si{};
    const int rc =
        ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(it->pidfd.Get()), &si, WEXITED | WNOHANG);
    if ((rc == 0 && si.si_pid != 0) || (rc != 0 && errno == ECHILD)) {
      if (!it->record.empty()) ::unlink(it->record.c_str());
      it = list.erase(it);
    } else {
      ++it;
    }
  }
}

void AddOrphan(CUniqueFd pidfd, std::string record) {
  {
    std::lock_guard<std::mutex> lock(OrphanMutex());
    Orphans().push_back({std::move(pidfd), std::move(record)});
  }
  ReapOrphans();
}

class CProcessObject : public CKernelObject {
 public:
  CProcessObject(pid_t pid, CUniqueFd pidfd, bool child, std::string exitRecord = {})
      : pid_(pid), pidfd_(std::move(pidfd)), child_(child), exitRecord_(std::move(exitRecord)) {}
  ~CProcessObject() override {
    if (child_ && !exited_) AddOrphan(std::move(pidfd_), std::move(exitRecord_));
  }
  KObjectKind Kind() const override { return KObjectKind::Process; }
  bool Waitable() const override { return true; }
  bool TryAcquire(bool&) override { return Ended(); }
  int PollFd() override { return pidfd_.Get(); }

  bool Ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (exited_) return true;
    pollfd p{pidfd_.Get(), POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    if (child_) {
      siginfo_t si{};
      const int rc = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.Get()), &si, WEXITED | WNOHANG);
      if (rc == 0 && si.si_pid == 0) return false;
      if (rc == 0 && si.si_code == CLD_EXITED) {
        code_ = RecordedExitCode(exitRecord_, pid_, si.si_status);
      } else if (rc == 0) {
        code_ = terminateCode_ ? *terminateCode_ : static_cast<DWORD>(128 + si.si_status);
      } else {
        code_ = terminateCode_.value_or(0);  // reaped elsewhere: the code is not known
      }
    } else {
      code_ = terminateCode_.value_or(0);  // not our child: the kernel tells only its parent
    }
    if (!exitRecord_.empty()) ::unlink(exitRecord_.c_str());
    exited_ = true;
    return true;
  }

  DWORD ExitCode() { return Ended() ? code_ : STILL_ACTIVE; }

  bool Terminate(UINT exitCode) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (exited_) return true;
    if (::syscall(SYS_pidfd_send_signal, pidfd_.Get(), SIGKILL, nullptr, 0) != 0 && errno != ESRCH) return false;
    if (!terminateCode_) terminateCode_ = exitCode;
    return true;
  }

  pid_t Pid() const { return pid_; }

 private:
  std::mutex mutex_;
  pid_t pid_;
  CUniqueFd pidfd_;
  bool child_;
  std::string exitRecord_;  // where the child may leave its full exit code
  bool exited_ = false;
  DWORD code_ = STILL_ACTIVE;
  std::optional<DWORD> terminateCode_;
};

// The main thread of a started process: a handle of its own that is signalled when the
// process ends.
class CMainThreadObject : public CKernelObject {
 public:
  explicit CMainThreadObject(std::shared_ptr<CProcessObject> process) : process_(std::move(process)) {}
  KObjectKind Kind() const override { return KObjectKind::ProcessMainThread; }
  bool Waitable() const override { return true; }
  bool TryAcquire(bool& abandoned) override { return process_->TryAcquire(abandoned); }
  int PollFd() override { return process_->PollFd(); }

 private:
  std::shared_ptr<CProcessObject> process_;
};

// This process's children, so that OpenProcess on one of them shares the object that
// collects its exit code.
std::mutex& ChildMutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::map<pid_t, std::weak_ptr<CProcessObject>>& Children() {
  static auto* c = new std::map<pid_t, std::weak_ptr<CProcessObject>>;
  return *c;
}

void RememberChild(pid_t pid, const std::shared_ptr<CProcessObject>& object) {
  std::lock_guard<std::mutex> lock(ChildMutex());
  auto& children = Children();
  for (auto it = children.begin(); it != children.end();) it = it->second.expired() ? children.erase(it) : std::next(it);
  children[pid] = object;
}

std::shared_ptr<CProcessObject> KnownChild(pid_t pid) {
  std::lock_guard<std::mutex> lock(ChildMutex());
  auto it = Children().find(pid);
  return it == Children().end() ? nullptr : it->second.lock();
}

// A forked child keeps both lists; their locks must not be held by a thread it does not have.
const int gProcessForkHook = pthread_atfork(
    [] {
      OrphanMutex().lock();
      ChildMutex().lock();
    },
    [] {
      ChildMutex().unlock();
      OrphanMutex().unlock();
    },
    [] {
      new (&ChildMutex()) std::mutex;
      new (&OrphanMutex()) std::mutex;
    });

std::shared_ptr<CProcessObject> ProcessOf(HANDLE h) {
  return LookupHandleAs<CProcessObject>(h, KObjectKind::Process);
}

bool EndsWithExe(const std::string& s) {
  return s.size() >= 5 && AsciiEqualNoCase(std::string_view(s).substr(s.size() - 4), ".exe");
}

// The suite's programs are named without ".exe" here; callers that name "x.exe" in a
// folder where only "x" exists get "x". Paths with '\' separators are turned into '/'.
std::string ResolveProgram(const std::string& program) {
  std::string native = ToNativePath(program);
  if (native.find('/') == std::string::npos) return native;
  std::error_code ec;
  if (!std::filesystem::exists(native, ec) && EndsWithExe(native)) {
    const std::string stem = native.substr(0, native.size() - 4);
    if (std::filesystem::is_regular_file(stem, ec)) return stem;
  }
  return native;
}

// Starts the program; on success fills the information with two handles (process, main
// thread) to one object (without information the child is reaped once it ends).
DWORD Spawn(const std::string& given, const std::vector<std::string>& argv, const char* workingFolder,
            const std::vector<std::string>* environment, PROCESS_INFORMATION* info) {
  ReapOrphans();
  if (given.empty() || argv.empty()) return ERROR_INVALID_PARAMETER;
  const std::string program = ResolveProgram(given);
  std::error_code ec;
  if (workingFolder != nullptr && *workingFolder != '\0' &&
      !std::filesystem::is_directory(ToNativePath(workingFolder), ec))
    return ERROR_PATH_NOT_FOUND;

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The child's environment: the given one or this process's, and the path where a program
  // of the suite leaves its full exit code (the kernel carries only eight bits of it).
  std::vector<std::string> texts;
  if (environment != nullptr) {
    texts = *environment;
  } else {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) texts.emplace_back(*e);
  }
  const std::string recordPrefix = std::string(kExitRecordVariable) + "=";
  texts.erase(std::remove_if(texts.begin(), texts.end(),
                             [&](const std::string& t) { return t.rfind(recordPrefix, 0) == 0; }),
              texts.end());
  const std::string record = NewExitRecordPath();
  if (!record.empty()) texts.push_back(recordPrefix + record);
  std::vector<char*> env;
  for (const std::string& e : texts) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string folder;
  if (workingFolder != nullptr && *workingFolder != '\0') {
    folder = ToNativePath(workingFolder);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  const bool search = program.find('/') == std::string::npos;
  char** envp = env.data();
  const int rc = search ? posix_spawnp(&pid, program.c_str(), &actions, &attr, args.data(), envp)
                        : posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    if (!record.empty()) ::unlink(record.c_str());
    if (rc == ENOENT) return ERROR_FILE_NOT_FOUND;
    if (rc == ENOEXEC) return ERROR_BAD_FORMAT;
    return Win32ErrorFromErrno(rc);
  }
  CUniqueFd pidfd = PidfdOpen(pid);
  if (!pidfd) {
    // Without a pidfd the child cannot be followed: end it rather than lose it.
    const DWORD e = Win32ErrorFromErrno(errno);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    if (!record.empty()) ::unlink(record.c_str());
    return e;
  }
  auto object = std::make_shared<CProcessObject>(pid, std::move(pidfd), true, record);
  RememberChild(pid, object);
  if (info != nullptr) {
    info->hProcess = InsertHandle(object);
    info->hThread = InsertHandle(std::make_shared<CMainThreadObject>(object));
    info->dwProcessId = static_cast<DWORD>(pid);
    info->dwThreadId = static_cast<DWORD>(pid);
  }
  return ERROR_SUCCESS;
}

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string s;
  char buf[4096];
  while (in && s.size() < 65536) {
    in.read(buf, sizeof buf);
    s.append(buf, static_cast<std::size_t>(in.gcount()));
  }
  return s;
}

bool ReadEntry(DWORD pid, ProcessEntry& entry) {
  const std::string base = "/proc/" + std::to_string(pid);
  const std::string stat = ReadSmallFile(base + "/stat");
  // "pid (comm) state ppid ..."; comm may hold ')' itself, so the last one ends it.
  const std::size_t open = stat.find('(');
  const std::size_t close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  entry.processId = pid;
  std::istringstream rest(stat.substr(close + 1));
  std::string field;
  std::vector<std::string> fields;
  while (rest >> field && fields.size() < 20) fields.push_back(field);
  // fields[0] state, [1] ppid, ..., [17] num_threads
  if (fields.size() < 18) return false;
  entry.parentProcessId = static_cast<DWORD>(std::strtoul(fields[1].c_str(), nullptr, 10));
  entry.threads = static_cast<DWORD>(std::strtoul(fields[17].c_str(), nullptr, 10));
  char target[4096];
  const ssize_t n = ::readlink((base + "/exe").c_str(), target, sizeof target - 1);
  if (n > 0) {
    std::string path(target, static_cast<std::size_t>(n));
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
      path.resize(path.size() - deleted.size());
    entry.exePath = path;
    entry.exeName = std::filesystem::path(path).filename().string();
  } else {
    entry.exeName = stat.substr(open + 1, close - open - 1);
  }
  return true;
}

std::vector<DWORD> ProcessIds() {
  std::vector<DWORD> ids;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return ids;
  while (dirent* e = ::readdir(dir)) {
    const char* name = e->d_name;
    if (*name == '\0' || !std::all_of(name, name + std::strlen(name), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    ids.push_back(static_cast<DWORD>(std::strtoul(name, nullptr, 10)));
  }
  ::closedir(dir);
  std::sort(ids.begin(), ids.end());
  return ids;
}

class CSnapshotObject : public CKernelObject {
 public:
  KObjectKind Kind() const override { return KObjectKind::Snapshot; }
  std::vector<ProcessEntry> entries;
  std::size_t next = 0;
  std::mutex mutex;
};

BOOL FillEntry(HANDLE snapshot, PROCESSENTRY32* entry, bool first) {
  auto object = LookupHandleAs<CSnapshotObject>(snapshot, KObjectKind::Snapshot);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (entry == nullptr || entry->dwSize < sizeof(PROCESSENTRY32)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(object->mutex);
  if (first) object->next = 0;
  if (object->next >= object->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  const ProcessEntry& e = object->entries[object->next++];
  const DWORD size = entry->dwSize;
  std::memset(entry, 0, sizeof *entry);
  entry->dwSize = size;
  entry->th32ProcessID = e.processId;
  entry->th32ParentProcessID = e.parentProcessId;
  entry->cntThreads = e.threads;
  entry->pcPriClassBase = 8;
  const std::size_t n = std::min<std::size_t>(e.exeName.size(), MAX_PATH - 1);
  std::memcpy(entry->szExeFile, e.exeName.data(), n);
  return TRUE;
}

bool IsAddress(const std::string& s) {
  if (s.rfind("mailto:", 0) == 0) return true;
  const std::size_t colon = s.find("://");
  auto letter = [](char c) { return AsciiLower(c) >= 'a' && AsciiLower(c) <= 'z'; };
  if (colon == std::string::npos || colon < 2 || !letter(s[0])) return false;
  return std::all_of(s.begin(), s.begin() + static_cast<long>(colon), [&letter](char c) {
    return letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
}

// The ShellExecute result (> 32 on success) and, when wanted, a handle to what was started.
int ShellOpen(LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, HANDLE* process) {
  if (process != nullptr) *process = nullptr;
  if (verb != nullptr && *verb != '\0' && !AsciiEqualNoCase(verb, "open") && !AsciiEqualNoCase(verb, "explore")) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return SE_ERR_NOASSOC;
  }
  if (file == nullptr || *file == '\0') {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return SE_ERR_FNF;
  }
  std::string target = file;
  const std::string folder = directory != nullptr && *directory != '\0' ? ToNativePath(directory) : std::string();
  std::string program;
  std::vector<std::string> argv;
  if (IsAddress(target)) {
    // handed to the opener as it stands
  } else {
    target = ToNativePath(target);
    if (!folder.empty() && !target.empty() && target[0] != '/') target = PathJoin(folder, target);
    // Absolute, so that no target can pass for an option of the opener ("-x").
    std::error_code ec;
    if (!target.empty() && target[0] != '/') target = (std::filesystem::current_path(ec) / target).string();
    if (target.find('/') != std::string::npos) target = ResolveProgram(target);
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return SE_ERR_FNF;
    }
    if (S_ISREG(st.st_mode) && ::access(target.c_str(), X_OK) == 0) {
      program = target;
      argv.push_back(target);
      if (parameters != nullptr) {
        for (std::string& a : CommandLineToArgs(parameters)) argv.push_back(std::move(a));
      }
    }
  }
  if (program.empty()) {
    const char* opener = std::getenv("PELORIN_OPENER");
    program = opener != nullptr && *opener != '\0' ? opener : "xdg-open";
    argv = {program, target};
  }
  PROCESS_INFORMATION pi{};
  const DWORD e = Spawn(program, argv, folder.empty() ? nullptr : folder.c_str(), nullptr, &pi);
  if (e != ERROR_SUCCESS) {
    SetLastError(e);
    if (e == ERROR_FILE_NOT_FOUND) return SE_ERR_NOASSOC;
    if (e == ERROR_ACCESS_DENIED) return SE_ERR_ACCESSDENIED;
    return SE_ERR_OOM;
  }
  CloseHandle(pi.hThread);
  if (process != nullptr) {
    *process = pi.hProcess;
  } else {
    CloseHandle(pi.hProcess);
  }
  return 42;
}

}  // namespace

std::vector<std::string> CommandLineToArgs(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  const std::size_t n = line.size();
  for (;;) {
    while (i < n && (line[i] == ' ' || line[i] == '\t' || line[i] == '\n' || line[i] == '\r')) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      const char c = line[i];
      if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) break;
      if (c == '\\') {
        std::size_t slashes = 0;
        while (i < n && line[i] == '\\') {
          ++slashes;
          ++i;
        }
        if (i < n && line[i] == '"') {
          arg.append(slashes / 2, '\\');
          if (slashes % 2 == 1) {
            arg += '"';
            ++i;
          }
          // an even count leaves the quote for the next round
        } else {
          arg.append(slashes, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += c;
      ++i;
    }
    out.push_back(std::move(arg));
  }
  return out;
}

std::vector<ProcessEntry> ListProcesses() {
  std::vector<ProcessEntry> list;
  for (DWORD pid : ProcessIds()) {
    ProcessEntry e;
    if (ReadEntry(pid, e)) list.push_back(std::move(e));
  }
  return list;
}

BOOL CreateProcessArgv(const std::string& program, const std::vector<std::string>& args, const char* workingFolder,
                       const std::vector<std::string>* environment, PROCESS_INFORMATION* processInformation) {
  std::vector<std::string> argv;
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  const DWORD e = Spawn(program, argv, workingFolder, environment, processInformation);
  if (e != ERROR_SUCCESS) {
    SetLastError(e);
    return FALSE;
  }
  return TRUE;
}

BOOL TerminateProcessById(DWORD processId, UINT exitCode) {
  HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, processId);
  if (h == nullptr) return FALSE;
  const BOOL ok = TerminateProcess(h, exitCode);
  const DWORD e = GetLastError();
  CloseHandle(h);
  SetLastError(e);
  return ok;
}

int KeepExitCode(DWORD exitCode) {
  const char* record = std::getenv(kExitRecordVariable);
  if (record == nullptr || *record == '\0') return static_cast<int>(exitCode);
  // Written whole under another name, then renamed: the parent reads all of it or nothing.
  const std::string path = record;
  const std::string part = path + ".part";
  {
    std::ofstream out(part, std::ios::trunc);
    out << ::getpid() << ' ' << exitCode << '\n';
    out.close();
    if (!out || ::rename(part.c_str(), path.c_str()) != 0) ::unlink(part.c_str());
  }
  return static_cast<int>(exitCode);
}

}  // namespace pel

using namespace pel;

BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD, LPVOID environment, LPCSTR currentDirectory, STARTUPINFOA*,
                    PROCESS_INFORMATION* processInformation) {
  std::vector<std::string> argv;
  if (commandLine != nullptr) argv = CommandLineToArgs(commandLine);
  std::string program;
  if (applicationName != nullptr && *applicationName != '\0') {
    program = applicationName;
    if (argv.empty()) argv.push_back(program);
  } else if (!argv.empty()) {
    program = argv[0];
  }
  if (program.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<std::string> env;
  if (environment != nullptr) {
    for (const char* p = static_cast<const char*>(environment); *p != '\0'; p += std::strlen(p) + 1) env.emplace_back(p);
  }
  const DWORD e = Spawn(program, argv, currentDirectory, environment != nullptr ? &env : nullptr, processInformation);
  if (e != ERROR_SUCCESS) {
    SetLastError(e);
    return FALSE;
  }
  return TRUE;
}

void ExitProcess(UINT exitCode) {
  pel::KeepExitCode(exitCode);
  std::exit(static_cast<int>(exitCode & 0xFF));
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode) {
  auto object = ProcessOf(process);
  if (!object || exitCode == nullptr) {
    SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *exitCode = object->ExitCode();
  return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
  if (process == GetCurrentProcess()) {
    pel::KeepExitCode(exitCode);
    ::_exit(static_cast<int>(exitCode & 0xFF));
  }
  auto object = ProcessOf(process);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!object->Terminate(exitCode)) {
    SetLastError(Win32ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

HANDLE OpenProcess(DWORD, BOOL, DWORD processId) {
  if (processId == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (auto known = KnownChild(static_cast<pid_t>(processId))) {
    if (!known->Ended()) return InsertHandle(std::move(known));
  }
  CUniqueFd fd = PidfdOpen(static_cast<pid_t>(processId));
  if (!fd) {
    SetLastError(errno == ESRCH || errno == EINVAL ? ERROR_INVALID_PARAMETER : Win32ErrorFromErrno(errno));
    return nullptr;
  }
  // Only the user's own processes: a probe signal tells whether we could end it.
  if (::syscall(SYS_pidfd_send_signal, fd.Get(), 0, nullptr, 0) != 0 && errno == EPERM) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // Our own child: its exit code can be collected.
  bool child = false;
  ProcessEntry entry;
  if (ReadEntry(processId, entry) && entry.parentProcessId == static_cast<DWORD>(::getpid())) child = true;
  return InsertHandle(std::make_shared<CProcessObject>(static_cast<pid_t>(processId), std::move(fd), child));
}

DWORD GetProcessId(HANDLE process) {
  if (process == GetCurrentProcess()) return static_cast<DWORD>(::getpid());
  auto object = ProcessOf(process);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<DWORD>(object->Pid());
}

BOOL EnumProcesses(DWORD* processIds, DWORD cb, DWORD* bytesReturned) {
  if (processIds == nullptr || bytesReturned == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::vector<DWORD> ids = ProcessIds();
  const std::size_t n = std::min<std::size_t>(ids.size(), cb / sizeof(DWORD));
  std::copy(ids.begin(), ids.begin() + static_cast<long>(n), processIds);
  *bytesReturned = static_cast<DWORD>(n * sizeof(DWORD));
  return TRUE;
}

DWORD GetModuleFileNameExA(HANDLE process, HMODULE module, LPSTR fileName, DWORD size) {
  if (module != nullptr || fileName == nullptr || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const DWORD pid = process == GetCurrentProcess() ? static_cast<DWORD>(::getpid()) : GetProcessId(process);
  if (pid == 0) return 0;
  ProcessEntry entry;
  if (!ReadEntry(pid, entry) || entry.exePath.empty()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  const std::size_t n = std::min<std::size_t>(entry.exePath.size(), size - 1);
  std::memcpy(fileName, entry.exePath.data(), n);
  fileName[n] = '\0';
  if (n < entry.exePath.size()) SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return static_cast<DWORD>(n);
}

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD) {
  if ((flags & TH32CS_SNAPPROCESS) == 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  auto object = std::make_shared<CSnapshotObject>();
  object->entries = ListProcesses();
  return InsertHandle(std::move(object));
}

BOOL Process32First(HANDLE snapshot, PROCESSENTRY32* entry) { return FillEntry(snapshot, entry, true); }
BOOL Process32Next(HANDLE snapshot, PROCESSENTRY32* entry) { return FillEntry(snapshot, entry, false); }

HINSTANCE ShellExecuteA(HWND, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT) {
  const int r = ShellOpen(verb, file, parameters, directory, nullptr);
  return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(r));
}

BOOL ShellExecuteExA(SHELLEXECUTEINFOA* info) {
  if (info == nullptr || info->cbSize < sizeof(SHELLEXECUTEINFOA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  HANDLE process = nullptr;
  const bool wantProcess = (info->fMask & SEE_MASK_NOCLOSEPROCESS) != 0;
  const int r = ShellOpen(info->lpVerb, info->lpFile, info->lpParameters, info->lpDirectory,
                          wantProcess ? &process : nullptr);
  info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(r));
  info->hProcess = process;
  return r > 32 ? TRUE : FALSE;
}
