// Second process for the kernel object, thread and process tests. The first argument is
// the command; the result is the exit code (see Report).
#include "platform/win/kernel_objects.h"
#include "platform/win/process.h"
#include "platform/win/threads.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <sched.h>
#include <unistd.h>

namespace {

// Exit codes of the wait commands.
int Report(DWORD r) {
  if (r == WAIT_TIMEOUT) return 2;
  if (r == WAIT_FAILED) return 4;
  if (r >= WAIT_ABANDONED_0 && r < WAIT_ABANDONED_0 + MAXIMUM_WAIT_OBJECTS) return 3;
  return 10 + static_cast<int>(r);
}

HANDLE OpenByKind(const std::string& kind, const char* name) {
  if (kind == "event") return OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name);
  if (kind == "semaphore") return OpenSemaphoreA(SYNCHRONIZE | SEMAPHORE_MODIFY_STATE, FALSE, name);
  if (kind == "mutex") return OpenMutexA(SYNCHRONIZE, FALSE, name);
  if (kind == "timer") return OpenWaitableTimerA(SYNCHRONIZE, FALSE, name);
  return nullptr;
}

bool SetNamedEvent(const char* name) {
  HANDLE e = OpenEventA(EVENT_MODIFY_STATE, FALSE, name);
  if (e == nullptr) return false;
  const BOOL ok = SetEvent(e);
  CloseHandle(e);
  return ok != FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  const std::string cmd = argv[1];

  if (cmd == "exit" && argc == 3) return std::atoi(argv[2]);
  // The full code kept for the parent: from main, through ExitProcess, or from a grandchild
  // (started directly, not through CreateProcess) whose record must not count for this one.
  if (cmd == "keep" && argc == 3) return pel::KeepExitCode(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
  if (cmd == "exitprocess" && argc == 3) ExitProcess(static_cast<UINT>(std::strtoul(argv[2], nullptr, 10)));
  if (cmd == "grandchild" && argc == 3) {
    const std::string run = std::string("'") + argv[0] + "' keep " + argv[2];
    (void)std::system(run.c_str());
    return std::atoi(argv[2]) & 0xFF;
  }
  if (cmd == "sleep") {
    for (;;) ::pause();
  }

  // create-mutex NAME: 183 when it already existed, 0 when new, 1 on failure.
  if (cmd == "create-mutex" && argc == 3) {
    HANDLE m = CreateMutexA(nullptr, FALSE, argv[2]);
    if (m == nullptr) return 1;
    return GetLastError() == ERROR_ALREADY_EXISTS ? 183 : 0;
  }
  // open NAME KIND: 0 found, 2 not found, 6 another kind, 1 otherwise.
  if (cmd == "open" && argc == 4) {
    HANDLE h = OpenByKind(argv[3], argv[2]);
    if (h != nullptr) return 0;
    const DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND ? 2 : e == ERROR_INVALID_HANDLE ? 6 : 1;
  }
  // hold-mutex NAME READY: owns the mutex, sets READY and waits to be killed.
  if (cmd == "hold-mutex" && argc == 4) {
    HANDLE m = CreateMutexA(nullptr, FALSE, argv[2]);
    if (m == nullptr || WaitForSingleObject(m, INFINITE) != WAIT_OBJECT_0) return 1;
    if (!SetNamedEvent(argv[3])) return 1;
    for (;;) ::pause();
  }
  // wait KIND NAME MS: the wait's result (Report).
  if (cmd == "wait" && argc == 5) {
    HANDLE h = OpenByKind(argv[2], argv[3]);
    if (h == nullptr) return 1;
    const DWORD ms = std::strcmp(argv[4], "inf") == 0 ? INFINITE : static_cast<DWORD>(std::atoi(argv[4]));
    return Report(WaitForSingleObject(h, ms));
  }
  // set-event NAME
  if (cmd == "set-event" && argc == 3) return SetNamedEvent(argv[2]) ? 0 : 1;
  // release-semaphore NAME N: the previous count, or 200 when the release fails.
  if (cmd == "release-semaphore" && argc == 4) {
    HANDLE s = OpenSemaphoreA(SEMAPHORE_MODIFY_STATE, FALSE, argv[2]);
    if (s == nullptr) return 201;
    LONG previous = -1;
    if (!ReleaseSemaphore(s, std::atoi(argv[3]), &previous)) return 200;
    return static_cast<int>(previous);
  }
  // section NAME SIZE TEXT READY DONE: creates the section, writes TEXT at its start,
  // sets READY, waits for DONE, then exits 0 when the other side wrote "reply" at 1000.
  if (cmd == "section" && argc == 7) {
    const DWORD size = static_cast<DWORD>(std::atoi(argv[3]));
    HANDLE s = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, argv[2]);
    if (s == nullptr) return 1;
    auto* view = static_cast<char*>(MapViewOfFile(s, FILE_MAP_WRITE, 0, 0, 0));
    if (view == nullptr) return 1;
    std::memcpy(view, argv[4], std::strlen(argv[4]) + 1);
    if (!SetNamedEvent(argv[5])) return 1;
    HANDLE done = OpenEventA(SYNCHRONIZE, FALSE, argv[6]);
    if (done == nullptr || WaitForSingleObject(done, INFINITE) != WAIT_OBJECT_0) return 1;
    return std::strcmp(view + 1000, "reply") == 0 ? 0 : 3;
  }
  // mutex-churn NAME SECTION N: N times creates the mutex, takes it, bumps the counter in
  // the section's first word (not atomically: only the mutex keeps the count right) and
  // checks that nobody else is inside (second word), releases and closes it.
  if (cmd == "mutex-churn" && argc == 5) {
    HANDLE s = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, argv[3]);
    if (s == nullptr) return 1;
    auto* words = static_cast<volatile std::uint32_t*>(MapViewOfFile(s, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (words == nullptr) return 1;
    const int n = std::atoi(argv[4]);
    int overlaps = 0;
    for (int i = 0; i < n; ++i) {
      HANDLE m = CreateMutexA(nullptr, FALSE, argv[2]);
      if (m == nullptr) return 1;
      const DWORD r = WaitForSingleObject(m, INFINITE);
      if (r != WAIT_OBJECT_0) return 5;
      if (words[1] != 0) ++overlaps;
      words[1] = 1;
      const std::uint32_t count = words[0];
      sched_yield();
      words[0] = count + 1;
      words[1] = 0;
      ReleaseMutex(m);
      CloseHandle(m);
    }
    return overlaps == 0 ? 0 : 3;
  }
  // report FILE ...: writes the working folder, PEL_PROBE and every argument, each
  // followed by a NUL, to FILE.
  if (cmd == "report" && argc >= 3) {
    std::ofstream out(argv[2], std::ios::binary);
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return 1;
    const char* probe = std::getenv("PEL_PROBE");
    out << cwd << '\0' << (probe != nullptr ? probe : "<unset>") << '\0';
    for (int i = 3; i < argc; ++i) out << argv[i] << '\0';
    return out ? 0 : 1;
  }
  return 100;
}
