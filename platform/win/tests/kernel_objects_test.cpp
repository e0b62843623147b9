/*
 * Exercises handles, mutexes, events, semaphores, sections, waitable timers and waits on several
 * objects, between threads, between processes and across fork. Other processes are started from
 * one helper program, which is told by its arguments what to do and answers through its exit code,
 * so many expectations here are plain numbers. Named objects are tied to a file in the runtime
 * folder, and several tests check when that file appears and disappears. Where order matters, a
 * thread or peer sets an event once it is ready, and short timed waits serve only to show that
 * something is still blocked.
 */
#include "platform/win/kernel_objects.h"
#include "platform/win/paths.h"
#include "platform/win/process.h"
#include "platform/win/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string kPeer = std::string(PEL_HELPER_DIR) + "/kobj_peer";

// Starts the helper without waiting for it. The result has to be passed to Finish, which waits and
// closes both handles.
PROCESS_INFORMATION StartPeer(const std::vector<std::string>& args) {
  PROCESS_INFORMATION pi{};
  EXPECT_TRUE(pel::CreateProcessArgv(kPeer, args, nullptr, nullptr, &pi)) << GetLastError();
  return pi;
}

// Call it once for each started peer: the two handles are closed here, but their values stay in
// the structure.
DWORD Finish(PROCESS_INFORMATION& pi) {
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
  // A value the tests do not expect from a peer, so a failed query cannot be mistaken for a
  // result.
  DWORD code = 9999;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

// Runs a peer to its end. When this returns the peer is gone and its handles with it. For "open"
// and "create-mutex" the tests expect Win32 error numbers; for "wait" they expect 10 for a wait
// that succeeded, 2 for a timeout and 3 for an abandoned mutex.
DWORD RunPeer(const std::vector<std::string>& args) {
  PROCESS_INFORMATION pi = StartPeer(args);
  return Finish(pi);
}

// Runs f on a thread of its own and gives its handle.
HANDLE Spawn(std::function<DWORD()> f) { return pel::StartThread(std::move(f)); }

// Waits for the thread, returns what its function returned, and closes the handle, so a thread
// handle may be passed here only once.
DWORD ThreadResult(HANDLE t) {
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  CloseHandle(t);
  return code;
}

// ---------------------------------------------------------------------------------------
// Names

TEST(KernelObjectNames, NamespacesAndEscaping) {
  // An event is created under one spelling and opened under another; same tells whether both must
  // reach one object.
  struct Case {
    const char* created;
    const char* opened;
    bool same;
  };
  const Case cases[] = {
      {"plain", "Local\\plain", true},
      {"Local\\loc", "loc", true},
      {"Global\\glob", "glob", false},
      {"Global\\glob2", "Local\\glob2", false},
      {"Global\\PELORINMUTEX_CHCONFIG", "Global\\PELORINMUTEX_CHCONFIG", true},
      {"Local\\mutex.//home/u/Videos/a b.ts", "Local\\mutex.//home/u/Videos/a b.ts", true},
      {"Local\\../../escape", "Local\\../../escape", true},
      {"Local\\..", "Local\\..", true},
      {"Local\\%2F", "Local\\/", false},
      {"MRL Access Check Mutex", "MRL Access Check Mutex", true},
      {"Case", "case", false},
      // A forward slash is no namespace prefix: the name stays in the local namespace.
      {"Global/VELMORA_PELORIN_STATEBOARD_EVENT", "Local\\Global/VELMORA_PELORIN_STATEBOARD_EVENT", true},
      {"Global/slash", "Global\\slash", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.created) + " / " + c.opened);
    HANDLE created = CreateEventA(nullptr, TRUE, FALSE, c.created);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE opened = OpenEventA(EVENT_ALL_ACCESS, FALSE, c.opened);
    if (c.same) {
      ASSERT_NE(opened, nullptr);
      // Setting the event through one handle and seeing it through the other proves a shared
      // object; two valid handles alone would not.
      ASSERT_TRUE(SetEvent(opened));
      EXPECT_EQ(WaitForSingleObject(created, 0), WAIT_OBJECT_0);
      CloseHandle(opened);
    } else {
      EXPECT_EQ(opened, nullptr);
      EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    }
    // Every name stays a plain file of the runtime folder, private to the user.
    const std::filesystem::path file = pel::KernelObjectFileName(c.created);
    // With the parent folder being exactly the runtime folder, the rows with slashes and ".." show
    // that a name cannot lead elsewhere.
    EXPECT_EQ(file.parent_path(), pel::FolderPath(pel::Folder::Runtime));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Closing ends the object before the next row, where creation must again report ERROR_SUCCESS
    // and not ERROR_ALREADY_EXISTS.
    CloseHandle(created);
  }
}

// Names far longer than a usual 255-byte file name must still be told apart. Both names here have
// 2015 characters after the prefix and differ only in the last one; 2049 characters are refused.
TEST(KernelObjectNames, LongNamesUpToTheBound) {
  const std::string base = "Local\\filemapping.//" + std::string(2000, 'x');
  const std::string a = base + "a";
  const std::string b = base + "b";  // shares the cut file-name stem with a
  HANDLE ha = CreateEventA(nullptr, TRUE, FALSE, a.c_str());
  HANDLE hb = CreateEventA(nullptr, TRUE, FALSE, b.c_str());
  ASSERT_NE(ha, nullptr);
  ASSERT_NE(hb, nullptr);
  // Creating b must not find a: ERROR_ALREADY_EXISTS here would mean that both names had been
  // reduced to the same file.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  SetEvent(ha);
  EXPECT_EQ(WaitForSingleObject(hb, 0), WAIT_TIMEOUT);
  EXPECT_NE(pel::KernelObjectFileName(a.c_str()), pel::KernelObjectFileName(b.c_str()));
  const std::string tooLong = "Local\\" + std::string(2049, 'y');
  EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, tooLong.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
  CloseHandle(ha);
  CloseHandle(hb);
}

TEST(KernelObjectNames, SomethingElseUnderTheNameIsNoObject) {
  // The folder has to exist before mkfifo and create_directory can place anything under the names
  // used below.
  const std::filesystem::path dir = pel::EnsureFolderPath(pel::Folder::Runtime);
  ASSERT_FALSE(dir.empty());
  // A blocking open of a FIFO would wait for its other end, so this row also shows that the call
  // returns at all.
  ASSERT_EQ(::mkfifo(pel::KernelObjectFileName("a-fifo").c_str(), 0600), 0);
  ASSERT_TRUE(std::filesystem::create_directory(pel::KernelObjectFileName("a-folder")));
  for (const char* name : {"a-fifo", "a-folder"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, name), nullptr);
    // Only a failure is asked for, since the two kinds of file may fail for different reasons.
    EXPECT_NE(GetLastError(), ERROR_SUCCESS);
    std::filesystem::remove(pel::KernelObjectFileName(name));
  }
}

// A name belongs to one kind of object at a time, and a handle works only with the calls of its
// kind. Both mistakes give ERROR_INVALID_HANDLE, also when another process makes them.
TEST(KernelObjectNames, KindsDoNotMix) {
  HANDLE m = CreateMutexA(nullptr, FALSE, "shared-name");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "shared-name"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(OpenSemaphoreA(SYNCHRONIZE, FALSE, "shared-name"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // The same from another process, which finds the object by its file.
  EXPECT_EQ(RunPeer({"open", "shared-name", "event"}), 6u);
  // Asked for as a mutex the peer succeeds; asked for as an event it returned 6, the number of
  // ERROR_INVALID_HANDLE.
  EXPECT_EQ(RunPeer({"open", "shared-name", "mutex"}), 0u);
  // Calls of one kind refuse handles of another.
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(SetEvent(m));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(ReleaseMutex(e));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  LONG previous = 0;
  EXPECT_FALSE(ReleaseSemaphore(e, 1, &previous));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(MapViewOfFile(e, FILE_MAP_READ, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(e);
  CloseHandle(m);
}

TEST(KernelObjectNames, ExistsOnlyWhileAHandleIsOpen) {
  HANDLE first = CreateEventA(nullptr, TRUE, TRUE, "lifetime");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // Asks for an auto-reset event that is not set, but gets the existing one. The two waits below
  // both succeed, which only a set, manual-reset event allows.
  HANDLE second = CreateEventA(nullptr, FALSE, FALSE, "lifetime");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // The existing object keeps its own kind of reset and state.
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
  CloseHandle(first);
  CloseHandle(second);
  // The last handle took the file with it.
  EXPECT_FALSE(std::filesystem::exists(pel::KernelObjectFileName("lifetime")));
  EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, "lifetime"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // With the old object gone the arguments count again: the new event starts unset, so the wait on
  // it times out.
  HANDLE again = CreateEventA(nullptr, FALSE, FALSE, "lifetime");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_TIMEOUT);
  CloseHandle(again);
}

// Contrast with a mutex that others still hold open: if the killed owner had the only handle,
// nobody is left to be told. The leftover file must then count neither as an existing object nor
// as an abandoned one.
TEST(KernelObjectNames, FileLeftByAKilledProcessIsNoObject) {
  const char* name = "Global\\PELORINMUTEX";
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "killed-ready");
  // The holder dies owning the mutex, with nobody else holding it: what is left is a file.
  auto killHolder = [&] {
    // The event is manual-reset and the lambda runs twice, so without the reset the second run
    // would not wait for its own holder.
    ResetEvent(ready);
    PROCESS_INFORMATION holder = StartPeer({"hold-mutex", name, "killed-ready"});
    // The peer signals only once it holds the mutex; a kill before that would not leave the state
    // this test is about.
    ASSERT_EQ(WaitForSingleObject(ready, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(TerminateProcess(holder.hProcess, 1));
    EXPECT_EQ(Finish(holder), 1u);
    EXPECT_TRUE(std::filesystem::exists(pel::KernelObjectFileName(name)));
  };
  // Creating over it gives a new mutex, not an abandoned one.
  killHolder();
  HANDLE m = CreateMutexA(nullptr, FALSE, name);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // WAIT_OBJECT_0 and not WAIT_ABANDONED: the new mutex has inherited nothing from the dead owner.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  ReleaseMutex(m);
  CloseHandle(m);
  // Opening finds nothing and clears the file away.
  killHolder();
  EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, name), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(std::filesystem::exists(pel::KernelObjectFileName(name)));
  CloseHandle(ready);
}

// The peer's codes are 2 for ERROR_FILE_NOT_FOUND and 183 for ERROR_ALREADY_EXISTS. The last two
// runs show that a peer which creates the mutex and exits leaves nothing behind for the next.
TEST(KernelObjectNames, AlreadyExistsAcrossProcesses) {
  const char* name = "Global\\VELMORA_PELORIN_PREFMUTEX";
  EXPECT_EQ(RunPeer({"open", name, "mutex"}), 2u);
  HANDLE m = CreateMutexA(nullptr, FALSE, name);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(RunPeer({"create-mutex", name}), 183u);
  EXPECT_EQ(RunPeer({"open", name, "mutex"}), 0u);
  CloseHandle(m);
  // The peers' handles went with them: nobody holds it any more.
  EXPECT_EQ(RunPeer({"create-mutex", name}), 0u);
  EXPECT_EQ(RunPeer({"open", name, "mutex"}), 2u);
}

// ---------------------------------------------------------------------------------------
// Handles

TEST(Handles, CloseAndDuplicate) {
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(e, nullptr);
  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), e, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
  ASSERT_TRUE(CloseHandle(e));
  // A second close of the same handle is reported as an error and must not affect the object,
  // which the copy still refers to.
  EXPECT_FALSE(CloseHandle(e));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // The object lives on through the copy.
  EXPECT_TRUE(SetEvent(copy));
  EXPECT_EQ(WaitForSingleObject(copy, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(copy));
  // Null and two made-up values that no call has returned; each must be turned down with an error.
  for (HANDLE bad : {static_cast<HANDLE>(nullptr), reinterpret_cast<HANDLE>(3), reinterpret_cast<HANDLE>(4000)}) {
    EXPECT_FALSE(CloseHandle(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
}

// ---------------------------------------------------------------------------------------
// Mutexes

TEST(Mutex, RecursiveForTheOwnerOnly) {
  // Created as owned, so this is level one and the wait below makes it two. The first release
  // leaves one level and other threads still time out, the second frees the mutex, and a third
  // fails with ERROR_NOT_OWNER.
  HANDLE m = CreateMutexA(nullptr, TRUE, "LOGGER_MUTEX");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // second level
  // Another thread can neither take nor release it.
  EXPECT_EQ(ThreadResult(Spawn([m] { return WaitForSingleObject(m, 0); })), WAIT_TIMEOUT);
  EXPECT_EQ(ThreadResult(Spawn([m] {
              return ReleaseMutex(m) ? ERROR_SUCCESS : GetLastError();
            })),
            ERROR_NOT_OWNER);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(ThreadResult(Spawn([m] { return WaitForSingleObject(m, 0); })), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  // Free now: another thread takes it (and ends holding it).
  EXPECT_EQ(ThreadResult(Spawn([m] { return WaitForSingleObject(m, 0); })), WAIT_OBJECT_0);
  CloseHandle(m);
}

// The request for initial ownership counts only for the call that really creates the mutex.
TEST(Mutex, InitialOwnerOnlyWhenCreated) {
  HANDLE m = CreateMutexA(nullptr, FALSE, "initial-owner");
  ASSERT_NE(m, nullptr);
  // Opening the existing mutex with initialOwner does not take it.
  HANDLE again = Spawn([] {
    HANDLE h = CreateMutexA(nullptr, TRUE, "initial-owner");
    // Read at once, before ReleaseMutex can replace it with an error of its own.
    const DWORD e = GetLastError();
    // A failing release is the proof that this thread did not become the owner.
    const BOOL released = ReleaseMutex(h);
    CloseHandle(h);
    return e == ERROR_ALREADY_EXISTS && !released ? 0u : 1u;
  });
  EXPECT_EQ(ThreadResult(again), 0u);
  CloseHandle(m);
}

// The next waiter receives WAIT_ABANDONED and owns the mutex all the same, so it has to release
// it. After that release the mark is gone and the next wait returns WAIT_OBJECT_0.
TEST(Mutex, ThreadThatEndsHoldingItAbandonsIt) {
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  EXPECT_EQ(ThreadResult(Spawn([m] { return WaitForSingleObject(m, INFINITE); })), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(m);
}

// The abandonment travels twice: a thread here ends as owner, the peer is told and ends as owner
// too, and then this process is told in turn.
TEST(Mutex, ThreadThatEndsHoldingItAbandonsItForOtherProcesses) {
  const char* name = "Global\\PELORINMUTEX_CHCONFIG";
  HANDLE m = CreateMutexA(nullptr, FALSE, name);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(ThreadResult(Spawn([m] { return WaitForSingleObject(m, INFINITE); })), WAIT_OBJECT_0);
  EXPECT_EQ(RunPeer({"wait", "mutex", name, "inf"}), 3u);  // WAIT_ABANDONED, and the peer ends owning it
  EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(m);
}

TEST(Mutex, WaiterWokenByRelease) {
  HANDLE m = CreateMutexA(nullptr, TRUE, "handoff");
  HANDLE started = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE waiter = Spawn([m, started] {
    SetEvent(started);
    const DWORD r = WaitForSingleObject(m, INFINITE);
    ReleaseMutex(m);
    return r;
  });
  ASSERT_EQ(WaitForSingleObject(started, INFINITE), WAIT_OBJECT_0);
  // Waiting on the thread's handle, not on the mutex: a timeout shows that the thread is still
  // blocked and has not slipped past the owner.
  EXPECT_EQ(WaitForSingleObject(waiter, 20), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(ThreadResult(waiter), WAIT_OBJECT_0);
  CloseHandle(started);
  CloseHandle(m);
}

TEST(Mutex, ExcludesAcrossProcessesThatKeepCreatingAndClosingIt) {
  // The mutex comes and goes with the peers' handles (and its file with it); the counter
  // lives on in a section this process keeps.
  HANDLE s = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8, "churn-count");
  // The section holds 8 bytes, used here as two 32-bit words, and starts zeroed, so the peers
  // count from 0.
  auto* words = static_cast<std::uint32_t*>(MapViewOfFile(s, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(words, nullptr);
  constexpr int kPeers = 4;
  constexpr int kRounds = 250;
  std::vector<PROCESS_INFORMATION> peers;
  for (int i = 0; i < kPeers; ++i)
    peers.push_back(StartPeer({"mutex-churn", "Local\\churn", "churn-count", std::to_string(kRounds)}));
  for (PROCESS_INFORMATION& p : peers) EXPECT_EQ(Finish(p), 0u);
  // 4 peers with 250 rounds each make 1000. A lower count would mean that two peers were inside at
  // once, for instance because one locked a file that had just been removed while another created
  // a new one.
  EXPECT_EQ(words[0], static_cast<std::uint32_t>(kPeers * kRounds));
  EXPECT_EQ(words[1], 0u);
  // All peers have exited and this process never opened the mutex, so no handle is left to keep
  // its file.
  EXPECT_FALSE(std::filesystem::exists(pel::KernelObjectFileName("Local\\churn")));
  UnmapViewOfFile(words);
  CloseHandle(s);
}

// Here this process has the mutex open when its owner is killed, so the object survives and the
// blocked waiter is woken with WAIT_ABANDONED.
TEST(Mutex, HolderKilledLeavesItAbandonedForTheNextWaiter) {
  const char* name = "Local\\mutex.//video/rec 1.ts";
  // Created before the peer starts, so that the name exists when the peer looks for it.
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "holder-ready");
  PROCESS_INFORMATION holder = StartPeer({"hold-mutex", name, "holder-ready"});
  ASSERT_EQ(WaitForSingleObject(ready, INFINITE), WAIT_OBJECT_0);
  // Has to happen while the holder is alive; without a second handle the mutex would end with it.
  HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, name);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
  HANDLE waiting = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE waiter = Spawn([m, waiting] {
    SetEvent(waiting);
    return WaitForSingleObject(m, INFINITE);
  });
  ASSERT_EQ(WaitForSingleObject(waiting, INFINITE), WAIT_OBJECT_0);
  // A real SIGKILL gives the holder no chance to clean up. It appears in the exit code as 128 + 9
  // = 137.
  ASSERT_EQ(::kill(static_cast<pid_t>(holder.dwProcessId), SIGKILL), 0);
  EXPECT_EQ(Finish(holder), 128u + SIGKILL);
  // The waiter owns it now; once it has ended without releasing, the next one is told so too.
  EXPECT_EQ(ThreadResult(waiter), WAIT_ABANDONED);
  EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_ABANDONED);
  ASSERT_TRUE(ReleaseMutex(m));
  // Released properly, it is an ordinary mutex again, also for another process; that
  // peer exits owning it, which abandons it once more.
  EXPECT_EQ(RunPeer({"wait", "mutex", name, "inf"}), 10u);
  // The peer before got 10, an ordinary acquisition, but exited as owner, so the mark is set anew
  // and reported here.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED);
  ReleaseMutex(m);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  ReleaseMutex(m);
  CloseHandle(m);
  CloseHandle(waiting);
  CloseHandle(ready);
}

// A forked child that does not exec keeps the handles, but owns nothing the parent owned:
// it can neither take nor give back the parent's mutex, and what it takes is its own.
// (Exit codes of the children: 0 as expected, others name the step that went wrong.)
int InForkedChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(10);  // a hang ends the child instead of the test run
    ::_exit(body());
  }
  // Blocks until the child has ended. A normal exit gives the body's value, a signal gives 128
  // plus its number, so a child stopped by its alarm (SIGALRM, 14) reads as 142; -1 stands for a
  // failed fork or wait.
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs for a named and an unnamed mutex. The child's attempts must fail, and they must also leave
// the parent's ownership untouched.
TEST(AfterFork, ChildDoesNotOwnTheParentsMutex) {
  for (const char* name : {"Local\\fork-held", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(name != nullptr ? name : "unnamed");
    HANDLE m = CreateMutexA(nullptr, TRUE, name);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(InForkedChild([m] {
                if (WaitForSingleObject(m, 0) != WAIT_TIMEOUT) return 1;
                if (ReleaseMutex(m) || GetLastError() != ERROR_NOT_OWNER) return 2;
                return 0;
              }),
              0);
    // Still this process's: another thread cannot take it, another process neither.
    EXPECT_EQ(ThreadResult(Spawn([m] { return WaitForSingleObject(m, 0); })), WAIT_TIMEOUT);
    // Only a named mutex can be reached from another program; code 2 is the peer's timeout.
    if (name != nullptr) {
      EXPECT_EQ(RunPeer({"wait", "mutex", name, "0"}), 2u);
    }
    EXPECT_TRUE(ReleaseMutex(m));
    // Exactly one level was held, so the second release fails. This shows that nothing the child
    // did has changed the parent's level count.
    EXPECT_FALSE(ReleaseMutex(m));
    CloseHandle(m);
  }
}

// The child takes the mutex after the fork, and the parent sees it as held by someone else.
// Depending on whether the child releases it before exiting, the parent's next wait returns
// WAIT_OBJECT_0 or WAIT_ABANDONED.
TEST(AfterFork, WhatTheChildTakesIsItsOwn) {
  struct Case {
    const char* name;
    bool releaseBeforeExit;
    DWORD parentGetsAfter;
  };
  const Case cases[] = {
      {"Local\\fork-child-takes", true, WAIT_OBJECT_0},
      {"Local\\fork-child-takes", false, WAIT_ABANDONED},
      {nullptr, true, WAIT_OBJECT_0},
      {nullptr, false, WAIT_ABANDONED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.name != nullptr ? c.name : "unnamed") << " release " << c.releaseBeforeExit);
    HANDLE m = CreateMutexA(nullptr, FALSE, c.name);
    HANDLE holds = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE checked = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(m, nullptr);
    // InForkedChild waits for the child to end, so it runs on a thread of its own while this
    // thread checks the mutex. The two unnamed events are shared with the child and set the order:
    // holds comes from the child, checked goes back to it.
    HANDLE child = Spawn([&] {
      return static_cast<DWORD>(InForkedChild([&] {
        if (WaitForSingleObject(m, 0) != WAIT_OBJECT_0) return 1;
        SetEvent(holds);
        if (WaitForSingleObject(checked, INFINITE) != WAIT_OBJECT_0) return 2;
        if (c.releaseBeforeExit && !ReleaseMutex(m)) return 3;
        return 0;
      }));
    });
    // Bounded, so that a child which stops early with a code of its own makes the test fail here
    // and not hang.
    ASSERT_EQ(WaitForSingleObject(holds, 10000), WAIT_OBJECT_0);
    // The child holds it: this process does not.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
    EXPECT_FALSE(ReleaseMutex(m));
    SetEvent(checked);
    EXPECT_EQ(ThreadResult(child), 0u);
    // The child has ended by now, so what is left to wait for is at most the abandonment being
    // noticed.
    EXPECT_EQ(WaitForSingleObject(m, 1000), c.parentGetsAfter);
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(holds);
    CloseHandle(checked);
    CloseHandle(m);
  }
}

TEST(AfterFork, ChildDoesNotKeepWhatTheParentLetsGo) {
  // The parent lets go of its mutex by closing its last handle while a forked child still
  // holds the object: the lock goes with the parent's file, and the next owner is told.
  const char* name = "Local\\fork-let-go";
  HANDLE m = CreateMutexA(nullptr, TRUE, name);
  HANDLE forked = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(m, nullptr);
  HANDLE child = Spawn([forked, done] {
    return static_cast<DWORD>(InForkedChild([forked, done] {
      SetEvent(forked);
      return WaitForSingleObject(done, INFINITE) == WAIT_OBJECT_0 ? 0 : 1;
    }));
  });
  ASSERT_EQ(WaitForSingleObject(forked, 10000), WAIT_OBJECT_0);
  // Closes this process's last handle while it still owns the mutex. The child's inherited handle
  // keeps the object in existence but must not keep it locked.
  CloseHandle(m);
  // Code 3, abandoned: the peer gets the mutex at once, although the child is still running and
  // has its handle open.
  EXPECT_EQ(RunPeer({"wait", "mutex", name, "0"}), 3u);
  SetEvent(done);
  EXPECT_EQ(ThreadResult(child), 0u);
  CloseHandle(forked);
  CloseHandle(done);
}

TEST(AfterFork, ChildUsesTheObjectsWhileOtherThreadsDo) {
  // Other threads keep creating and closing objects while this one forks: no lock of the
  // handle table or the named objects may be left held in a child.
  std::atomic<bool> stop{false};
  std::vector<HANDLE> busy;
  for (int i = 0; i < 2; ++i) {
    // The number is captured by value because the loop goes on changing i. The flag is captured by
    // reference, so both threads must be joined before the test returns.
    busy.push_back(Spawn([&stop, i] {
      const std::string name = "Local\\fork-busy-" + std::to_string(i);
      while (!stop.load()) {
        HANDLE e = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
        HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
        WaitForSingleObject(m, 0);
        ReleaseMutex(m);
        CloseHandle(m);
        CloseHandle(e);
      }
      return 0u;
    }));
  }
  int failed = 0;
  for (int round = 0; round < 100; ++round) {
    // A child gets a copy of memory with only the forking thread running. A lock that a busy
    // thread held at that moment would never be released there, the child would hang, and its
    // alarm would count it as failed.
    const int code = InForkedChild([] {
      // One of the busy threads creates and closes this same name, so it may or may not exist at
      // this moment; either way the call has to give a handle.
      HANDLE e = CreateEventA(nullptr, TRUE, FALSE, "Local\\fork-busy-0");
      HANDLE m = CreateMutexA(nullptr, FALSE, "Local\\fork-busy-mutex");
      if (e == nullptr || m == nullptr) return 1;
      if (WaitForSingleObject(m, 0) != WAIT_OBJECT_0 || !ReleaseMutex(m)) return 2;
      CloseHandle(m);
      CloseHandle(e);
      return 0;
    });
    if (code != 0) ++failed;
  }
  // Stops the busy threads before the handles are waited for; they loop until they see the flag.
  stop = true;
  for (HANDLE t : busy) ThreadResult(t);
  EXPECT_EQ(failed, 0);
}

// ---------------------------------------------------------------------------------------
// Events

TEST(Event, ManualAndAutoReset) {
  // first and second are the results of two waits in a row on the new event. Only an auto-reset
  // event that starts set gives two different results, because the first wait uses it up.
  struct Case {
    BOOL manual;
    BOOL initial;
    DWORD first;
    DWORD second;
  };
  const Case cases[] = {
      {TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
      {TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},
      {FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "manual " << c.manual << " initial " << c.initial);
    HANDLE e = CreateEventA(nullptr, c.manual, c.initial, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(WaitForSingleObject(e, 0), c.first);
    EXPECT_EQ(WaitForSingleObject(e, 0), c.second);
    ASSERT_TRUE(SetEvent(e));
    ASSERT_TRUE(SetEvent(e));  // no count: two sets are one
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    // After the two sets a manual event is still set, while an auto-reset event is empty again,
    // since the second set added nothing.
    EXPECT_EQ(WaitForSingleObject(e, 0), c.manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
    ASSERT_TRUE(ResetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 10), WAIT_TIMEOUT);
    CloseHandle(e);
  }
}

// Two threads wait on one auto-reset event, and each set must let exactly one through. It does not
// matter whether the threads already wait when it is set, because the event stays set until a wait
// takes it.
TEST(Event, AutoResetReleasesOneWaiterPerSet) {
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, "PELORINPLUS Modal Event");
  HANDLE threads[2] = {Spawn([e] { return WaitForSingleObject(e, INFINITE); }),
                       Spawn([e] { return WaitForSingleObject(e, INFINITE); })};
  SetEvent(e);
  // WAIT_OBJECT_0 is 0, so the result is directly the index of the thread that got through, and 1
  // - first is the other.
  const DWORD first = WaitForMultipleObjects(2, threads, FALSE, INFINITE);
  ASSERT_LT(first, 2u);
  // The other one is still waiting: nothing left to take.
  EXPECT_EQ(WaitForSingleObject(threads[1 - first], 50), WAIT_TIMEOUT);
  SetEvent(e);
  EXPECT_EQ(WaitForSingleObject(threads[1 - first], INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  for (HANDLE t : threads) EXPECT_EQ(ThreadResult(t), WAIT_OBJECT_0);
  CloseHandle(e);
}

TEST(Event, SetInOneProcessWakesAWaitInTheOther) {
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, "PELORINPLUS ClipShelf Event");
  ASSERT_NE(e, nullptr);
  // The peer sets it while this process waits without a bound.
  HANDLE waiter = Spawn([e] { return WaitForSingleObject(e, INFINITE); });
  // If the peer is quicker than the waiting thread, nothing is lost: the set state stays until the
  // thread's wait takes it.
  EXPECT_EQ(RunPeer({"set-event", "PELORINPLUS ClipShelf Event"}), 0u);
  EXPECT_EQ(ThreadResult(waiter), WAIT_OBJECT_0);
  // And the other way round: the peer waits, this process sets.
  PROCESS_INFORMATION peer = StartPeer({"wait", "event", "PELORINPLUS ClipShelf Event", "inf"});
  // The wait is on the peer's process handle, so a timeout means that the peer is still running.
  EXPECT_EQ(WaitForSingleObject(peer.hProcess, 30), WAIT_TIMEOUT);
  SetEvent(e);
  EXPECT_EQ(Finish(peer), 10u);
  // A peer that finds nothing set times out.
  EXPECT_EQ(RunPeer({"wait", "event", "PELORINPLUS ClipShelf Event", "20"}), 2u);
  CloseHandle(e);
}

// ---------------------------------------------------------------------------------------
// Semaphores

TEST(Semaphore, CreateChecksItsCounts) {
  struct Case {
    LONG initial;
    LONG maximum;
    bool ok;
  };
  // The maximum must be above 0 and the initial count between 0 and the maximum, both included;
  // otherwise creation fails with ERROR_INVALID_PARAMETER.
  const Case cases[] = {{0, 1, true}, {1, 1, true}, {3, 5, true}, {2, 1, false}, {-1, 3, false}, {0, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.initial << "/" << c.maximum);
    HANDLE s = CreateSemaphoreA(nullptr, c.initial, c.maximum, nullptr);
    EXPECT_EQ(s != nullptr, c.ok);
    if (s == nullptr) {
      EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
      continue;
    }
    // Exactly as many waits succeed as the initial count says, and the next one times out.
    for (LONG i = 0; i < c.initial; ++i) EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    CloseHandle(s);
  }
}

// The count goes 0, 3 by the peer, still 3 after the refused request, then 5 here. A release that
// would pass the maximum adds nothing, not even the part that would fit, and a release of 0 is
// invalid. Four waits here and one in the peer bring the count back to 0.
TEST(Semaphore, CountsAcrossProcesses) {
  const char* name = "CAPTURE_FRACTAL_FRAME_GENERATOR";
  HANDLE s = CreateSemaphoreA(nullptr, 0, 5, name);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(RunPeer({"release-semaphore", name, "3"}), 0u);  // previous count 0
  EXPECT_EQ(RunPeer({"release-semaphore", name, "3"}), 200u);  // 6 > 5: refused, nothing added
  // Starts at a value no count can have, so the 3 below must have been written by the call.
  LONG previous = -1;
  ASSERT_TRUE(ReleaseSemaphore(s, 2, &previous));
  EXPECT_EQ(previous, 3);
  EXPECT_FALSE(ReleaseSemaphore(s, 1, &previous));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  EXPECT_FALSE(ReleaseSemaphore(s, 0, &previous));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(RunPeer({"wait", "semaphore", name, "0"}), 10u);  // the fifth, taken by the peer
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  EXPECT_EQ(RunPeer({"release-semaphore", name, "1"}), 0u);
  CloseHandle(s);
}

// ---------------------------------------------------------------------------------------
// Sections

TEST(Section, NewIsZeroedExistingKeepsSizeAndContents) {
  const char* name = "Local\\filemapping.//video/a.ts";
  HANDLE s = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8, name);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  auto* v = static_cast<std::uint64_t*>(MapViewOfFile(s, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(*v, 0u);
  *v = 0x1122334455667788ull;
  // Asks for 16384 bytes under the same name. The call succeeds, but the section keeps its 8 bytes
  // and its contents.
  HANDLE again = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096 * 4, name);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  auto* w = static_cast<std::uint64_t*>(MapViewOfFile(again, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(*w, 0x1122334455667788ull);
  // Still 8 bytes: a view past them is refused.
  EXPECT_EQ(MapViewOfFile(again, FILE_MAP_READ, 0, 0, 16), nullptr);
  // The view keeps the section alive after both handles are gone.
  CloseHandle(s);
  CloseHandle(again);
  // Works although both handles are closed, because the views v and w still hold the section. Only
  // after both are unmapped is the name gone.
  HANDLE reopened = OpenFileMappingA(FILE_MAP_READ, FALSE, name);
  ASSERT_NE(reopened, nullptr);
  CloseHandle(reopened);
  EXPECT_TRUE(UnmapViewOfFile(v));
  EXPECT_TRUE(UnmapViewOfFile(w));
  // The address is no longer a view, so a second unmap is refused with ERROR_INVALID_ADDRESS.
  EXPECT_FALSE(UnmapViewOfFile(w));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, name), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Section, BadRequests) {
  // With INVALID_HANDLE_VALUE there is no file to take a size from, so a size of 0 cannot be
  // accepted.
  EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, "zero"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  HANDLE s = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 3 * 4096, nullptr);
  ASSERT_NE(s, nullptr);
  struct Case {
    DWORD offset;
    SIZE_T bytes;
    DWORD error;  // 0: maps
  };
  // The section has 12288 bytes, and a byte count of 0 means up to its end. 4096 + 8192 reaches
  // the end exactly and maps, while 4096 + 8193 goes one byte past it. An offset of 12288 leaves
  // nothing to map. Offset 100 fails because of its alignment, whereas a multiple of 4096 is
  // enough.
  const Case cases[] = {
      {0, 0, 0},           {4096, 0, 0}, {4096, 8192, 0}, {100, 0, ERROR_MAPPED_ALIGNMENT},
      {4096, 8193, ERROR_ACCESS_DENIED}, {3 * 4096, 0, ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << "+" << c.bytes);
    void* v = MapViewOfFile(s, FILE_MAP_WRITE, 0, c.offset, c.bytes);
    if (c.error == 0) {
      ASSERT_NE(v, nullptr);
      EXPECT_TRUE(UnmapViewOfFile(v));
    } else {
      EXPECT_EQ(v, nullptr);
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
  // A section cannot be waited on.
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(s);
}

// The peer creates the section, writes into it and signals section-ready; this process reads the
// text, writes a reply and signals section-done. Each side touches the memory only after the
// other's event.
TEST(Section, WritesSeenByTheOtherProcess) {
  const char* name = "Local\\filemapping.//video/shared.ts";
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "section-ready");
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, "section-done");
  PROCESS_INFORMATION peer = StartPeer({"section", name, "8192", "written by the peer", "section-ready", "section-done"});
  ASSERT_EQ(WaitForSingleObject(ready, INFINITE), WAIT_OBJECT_0);
  HANDLE s = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
  ASSERT_NE(s, nullptr);
  auto* view = static_cast<char*>(MapViewOfFile(s, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  EXPECT_STREQ(view, "written by the peer");
  // Written well behind the peer's text, so both strings exist side by side in the 8192 bytes. It
  // has to be complete before the event below is set.
  std::strcpy(view + 1000, "reply");
  SetEvent(done);
  EXPECT_EQ(Finish(peer), 0u);  // the peer read the reply
  UnmapViewOfFile(view);
  CloseHandle(s);
  CloseHandle(ready);
  CloseHandle(done);
}

// ---------------------------------------------------------------------------------------
// Waitable timers

LARGE_INTEGER Due(LONGLONG v) {
  // Times count in units of 100 ns: a negative value is relative to now, a positive one is
  // absolute and counts from 1601 in UTC.
  LARGE_INTEGER li;
  li.QuadPart = v;
  return li;
}

TEST(WaitableTimer, RelativeAbsoluteAndPeriodic) {
  HANDLE t = CreateWaitableTimerA(nullptr, FALSE, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);  // never set
  // 20 * 10000 units of 100 ns are 20 ms.
  LARGE_INTEGER due = Due(-20 * 10000);  // 20 ms from now
  ASSERT_TRUE(SetWaitableTimer(t, &due, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);  // a synchronization timer is used up
  // An absolute time in the past is due at once.
  due = Due(116444736000000000LL + 10000000LL);  // 1970-01-01 00:00:01 UTC
  ASSERT_TRUE(SetWaitableTimer(t, &due, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);
  // Periodic: every expiry releases a wait.
  due = Due(-1);
  // First due almost at once, then every 2 ms. The timer resets itself with each wait, so three
  // successful waits need three expiries.
  ASSERT_TRUE(SetWaitableTimer(t, &due, 2, nullptr, nullptr, FALSE));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(CancelWaitableTimer(t));
  // 20 ms would cover ten more periods, so a timeout shows that the cancel has stopped them.
  EXPECT_EQ(WaitForSingleObject(t, 20), WAIT_TIMEOUT);
  CloseHandle(t);
}

// A manual-reset timer stays signalled through any number of waits, also for a peer that opens it
// by name, until it is set again.
TEST(WaitableTimer, ManualStaysSignalledCancelBeforeDue) {
  HANDLE t = CreateWaitableTimerA(nullptr, TRUE, "Local\\manual-timer");
  LARGE_INTEGER soon = Due(-1);
  ASSERT_TRUE(SetWaitableTimer(t, &soon, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);
  EXPECT_EQ(RunPeer({"wait", "timer", "Local\\manual-timer", "0"}), 10u);
  LARGE_INTEGER late = Due(-3600LL * 10000000LL);  // an hour from now
  ASSERT_TRUE(SetWaitableTimer(t, &late, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);  // setting it again clears it
  ASSERT_TRUE(CancelWaitableTimer(t));
  EXPECT_EQ(WaitForSingleObject(t, 10), WAIT_TIMEOUT);
  // A null due time is refused as a bad argument.
  EXPECT_FALSE(SetWaitableTimer(t, nullptr, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(t);
}

// A timer set with resume must also arm an alarm that wakes the machine. The alarm is redirected
// to a plain file in the test folder, so the test can read what was armed and can play another
// program that arms an alarm of its own.
TEST(WaitableTimer, ResumeArmsTheWakeAlarmOrIsRefused) {
  const std::string root = std::getenv("PELORIN_ROOT");
  const std::string file = root + "/wakealarm";
  ASSERT_EQ(::setenv("PELORIN_WAKEALARM_FILE", file.c_str(), 1), 0);
  // Reads the file anew each time; 0 stands for no alarm.
  auto armed = [&] {
    std::ifstream in(file);
    long long v = 0;
    in >> v;
    return v;
  };
  auto arm = [&](long long v) { std::ofstream(file) << v << "\n"; };
  const long long now = static_cast<long long>(std::time(nullptr));
  // Turns Unix seconds into a due time. The constant is the distance from 1601 to 1970 in units of
  // 100 ns.
  auto at = [](long long seconds) { return Due(116444736000000000LL + seconds * 10000000LL); };

  arm(0);
  HANDLE t = CreateWaitableTimerA(nullptr, TRUE, "Local\\resume-timer");
  LARGE_INTEGER due = at(now + 3600);
  ASSERT_TRUE(SetWaitableTimer(t, &due, 0, nullptr, nullptr, TRUE));
  // The file holds Unix seconds, so the due time must have been converted back.
  EXPECT_EQ(armed(), now + 3600);
  // The alarm moves with the timer, and goes with a setting that does not ask for it.
  due = at(now + 7200);
  ASSERT_TRUE(SetWaitableTimer(t, &due, 0, nullptr, nullptr, TRUE));
  EXPECT_EQ(armed(), now + 7200);
  ASSERT_TRUE(SetWaitableTimer(t, &due, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(armed(), 0);
  // A cancel and the last handle take it too.
  ASSERT_TRUE(SetWaitableTimer(t, &due, 0, nullptr, nullptr, TRUE));
  ASSERT_TRUE(CancelWaitableTimer(t));
  EXPECT_EQ(armed(), 0);
  ASSERT_TRUE(SetWaitableTimer(t, &due, 0, nullptr, nullptr, TRUE));
  CloseHandle(t);
  EXPECT_EQ(armed(), 0);
  // An earlier alarm armed by someone else wakes the machine before: it stays, also
  // through a cancel.
  t = CreateWaitableTimerA(nullptr, TRUE, nullptr);
  // Ten minutes from now, while due still stands at two hours: the earlier alarm belongs to
  // someone else and must not be replaced or cleared.
  arm(now + 600);
  ASSERT_TRUE(SetWaitableTimer(t, &due, 0, nullptr, nullptr, TRUE));
  EXPECT_EQ(armed(), now + 600);
  ASSERT_TRUE(CancelWaitableTimer(t));
  EXPECT_EQ(armed(), now + 600);

  // No alarm that can be armed: refused, and the timer keeps its earlier setting.
  LARGE_INTEGER soon = Due(-1);
  ASSERT_TRUE(SetWaitableTimer(t, &soon, 0, nullptr, nullptr, FALSE));
  ASSERT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  // Points to a folder the test has not created, which stands for a machine without a usable
  // alarm.
  ASSERT_EQ(::setenv("PELORIN_WAKEALARM_FILE", (root + "/no-clock/wakealarm").c_str(), 1), 0);
  EXPECT_FALSE(SetWaitableTimer(t, &due, 0, nullptr, nullptr, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  // The timer had fired before the refused call. It is still signalled, which shows that the
  // refusal came before the old setting was cleared.
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);
  // Without resume nothing is asked of the clock.
  EXPECT_TRUE(SetWaitableTimer(t, &due, 0, nullptr, nullptr, FALSE));
  CloseHandle(t);
  ::unsetenv("PELORIN_WAKEALARM_FILE");
}

// ---------------------------------------------------------------------------------------
// Waits on several objects

TEST(WaitMultiple, AnyGivesTheLowestSignalledIndex) {
  // The manual event starts unset, the auto-reset event set, and the semaphore holds 1. The first
  // wait takes index 1, the second finds only index 2, and the third finds nothing. Once h[0] is
  // set it wins as the lowest index.
  HANDLE h[3] = {CreateEventA(nullptr, TRUE, FALSE, nullptr), CreateEventA(nullptr, FALSE, TRUE, nullptr),
                 CreateSemaphoreA(nullptr, 1, 1, nullptr)};
  EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_TIMEOUT);
  SetEvent(h[0]);
  EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_OBJECT_0);
  for (HANDLE x : h) CloseHandle(x);
}

TEST(WaitMultiple, AllTakesNothingUntilEverythingIsThere) {
  HANDLE h[3] = {CreateEventA(nullptr, FALSE, TRUE, nullptr), CreateSemaphoreA(nullptr, 1, 2, nullptr),
                 CreateMutexA(nullptr, FALSE, nullptr)};
  HANDLE holder = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // Owns the mutex until told to let go, so the wait-all finds two of its three objects ready and
  // one missing.
  HANDLE other = Spawn([&] {
    WaitForSingleObject(h[2], INFINITE);
    SetEvent(holder);
    WaitForSingleObject(release, INFINITE);
    ReleaseMutex(h[2]);
    return 0u;
  });
  ASSERT_EQ(WaitForSingleObject(holder, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(3, h, TRUE, 20), WAIT_TIMEOUT);
  // The failed wait-all left the event set and the count in the semaphore.
  EXPECT_EQ(WaitForMultipleObjects(2, h, TRUE, 0), WAIT_OBJECT_0);
  // The two-object wait above used up the event and the count, so both are restored. The release
  // comes last and makes the mutex the missing object that completes the wait.
  SetEvent(h[0]);
  ReleaseSemaphore(h[1], 1, nullptr);
  SetEvent(release);
  EXPECT_EQ(WaitForMultipleObjects(3, h, TRUE, INFINITE), WAIT_OBJECT_0);
  // The completed wait-all has taken all three: the event is reset, the count is 0, and the mutex
  // belongs to this thread, which can release it.
  EXPECT_EQ(WaitForSingleObject(h[0], 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(h[1], 0), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(h[2]));
  EXPECT_EQ(ThreadResult(other), 0u);
  for (HANDLE x : h) CloseHandle(x);
  CloseHandle(holder);
  CloseHandle(release);
}

TEST(WaitMultiple, AbandonedIndex) {
  HANDLE h[2] = {CreateEventA(nullptr, TRUE, FALSE, nullptr), CreateMutexA(nullptr, FALSE, nullptr)};
  EXPECT_EQ(ThreadResult(Spawn([&] { return WaitForSingleObject(h[1], 0); })), WAIT_OBJECT_0);
  // The thread ended owning the mutex at index 1, and the event at index 0 is never set. The index
  // is therefore added to WAIT_ABANDONED_0 instead of WAIT_OBJECT_0.
  EXPECT_EQ(WaitForMultipleObjects(2, h, FALSE, INFINITE), WAIT_ABANDONED_0 + 1);
  ReleaseMutex(h[1]);
  for (HANDLE x : h) CloseHandle(x);
}

// CPU time the calling thread has used so far, in ms.
double ThreadCpuMs() {
  // User and system time together, for the calling thread alone, so a difference is meaningful
  // only between two calls on the same thread.
  rusage ru{};
  ::getrusage(RUSAGE_THREAD, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000.0 +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000.0;
}

TEST(WaitMultiple, AllSleepsWhileOnlySomeAreReady) {
  // Each ready object stands beside an event nobody sets: the wait-all takes the ready one
  // and gives it back, and that give-back must not wake it again.
  struct Case {
    const char* what;
    HANDLE ready;
    DWORD result = 0;
    double cpuMs = 0;
  };
  // The order matters: the code below sets the timer through index 3.
  Case cases[] = {
      {"auto-reset event", CreateEventA(nullptr, FALSE, TRUE, nullptr)},
      {"semaphore", CreateSemaphoreA(nullptr, 1, 1, nullptr)},
      {"free mutex", CreateMutexA(nullptr, FALSE, "Local\\wait-all-cpu")},
      {"timer that has fired", CreateWaitableTimerA(nullptr, FALSE, nullptr)},
  };
  LARGE_INTEGER now;
  now.QuadPart = -1;
  ASSERT_TRUE(SetWaitableTimer(cases[3].ready, &now, 0, nullptr, nullptr, FALSE));
  std::vector<HANDLE> threads;
  for (Case& c : cases) {
    // Each thread writes only into its own array element, and the results are read after all
    // threads have been joined.
    threads.push_back(Spawn([&c] {
      HANDLE h[2] = {c.ready, CreateEventA(nullptr, FALSE, FALSE, nullptr)};
      const double before = ThreadCpuMs();
      // Must time out after a second, because the other event is created unset and nothing sets
      // it.
      c.result = WaitForMultipleObjects(2, h, TRUE, 1000);
      c.cpuMs = ThreadCpuMs() - before;
      CloseHandle(h[1]);
      return 0u;
    }));
  }
  for (HANDLE t : threads) ThreadResult(t);
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.result, WAIT_TIMEOUT);
    // A loop that kept waking itself would burn CPU for much of the 1000 ms; a sleeping wait stays
    // far below 100 ms.
    EXPECT_LT(c.cpuMs, 100.0);
    // What the wait took it gave back.
    EXPECT_EQ(WaitForSingleObject(c.ready, 0), WAIT_OBJECT_0);
    // Takes effect for the mutex, which the wait above has just acquired. For the other kinds the
    // call fails and its result is ignored.
    ReleaseMutex(c.ready);
    CloseHandle(c.ready);
  }
}

// A wait-all may take an abandoned mutex and have to give it back because another object is
// missing. The caller has not been told yet, so the mark must survive until a wait really
// succeeds.
TEST(WaitMultiple, AllKeepsAnAbandonmentUntilItTakesTheMutex) {
  // The holder ends owning the mutex: a thread of this process, or a peer process killed.
  for (const bool killPeer : {false, true}) {
    SCOPED_TRACE(killPeer ? "peer killed" : "thread ended");
    const char* name = killPeer ? "Local\\wait-all-abandoned-peer" : "Local\\wait-all-abandoned-thread";
    HANDLE m = nullptr;
    if (killPeer) {
      HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "wait-all-holder-ready");
      PROCESS_INFORMATION holder = StartPeer({"hold-mutex", name, "wait-all-holder-ready"});
      ASSERT_EQ(WaitForSingleObject(ready, INFINITE), WAIT_OBJECT_0);
      // Opened before the holder is killed, so that the mutex outlives it and can be reported as
      // abandoned.
      m = OpenMutexA(SYNCHRONIZE, FALSE, name);
      ASSERT_TRUE(TerminateProcess(holder.hProcess, 1));
      Finish(holder);
      CloseHandle(ready);
    } else {
      m = CreateMutexA(nullptr, FALSE, name);
      EXPECT_EQ(ThreadResult(Spawn([m] { return WaitForSingleObject(m, INFINITE); })), WAIT_OBJECT_0);
    }
    ASSERT_NE(m, nullptr);
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE h[2] = {m, e};
    // A wait-all that times out took the mutex and gave it back: the mark stays.
    EXPECT_EQ(WaitForMultipleObjects(2, h, TRUE, 20), WAIT_TIMEOUT);
    // So does one that goes round until the event is set, and then takes both.
    HANDLE started = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE all = Spawn([h, started] {
      SetEvent(started);
      const DWORD r = WaitForMultipleObjects(2, h, TRUE, INFINITE);
      // The release has to happen on this thread, since it is the owner, and before the thread
      // ends; otherwise the mutex would be abandoned again and the last check would fail.
      if (r == WAIT_ABANDONED_0 || r == WAIT_OBJECT_0) ReleaseMutex(h[0]);
      return r;
    });
    ASSERT_EQ(WaitForSingleObject(started, INFINITE), WAIT_OBJECT_0);
    // The event is still unset, so after 30 ms the thread must still be waiting.
    EXPECT_EQ(WaitForSingleObject(all, 30), WAIT_TIMEOUT);
    SetEvent(e);
    EXPECT_EQ(ThreadResult(all), WAIT_ABANDONED_0);
    // Told once: released properly, the mutex is an ordinary one again.
    EXPECT_EQ(WaitForMultipleObjects(2, h, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(started);
    CloseHandle(e);
    CloseHandle(m);
  }
}

TEST(WaitMultiple, ObjectsSignalledByOtherProcesses) {
  // Both objects are named so that peers can signal them, while the waits run in this process.
  HANDLE h[2] = {CreateEventA(nullptr, TRUE, FALSE, "multi-event"), CreateSemaphoreA(nullptr, 0, 3, "multi-sem")};
  HANDLE any = Spawn([&] { return WaitForMultipleObjects(2, h, FALSE, INFINITE); });
  EXPECT_EQ(RunPeer({"release-semaphore", "multi-sem", "1"}), 0u);
  EXPECT_EQ(ThreadResult(any), WAIT_OBJECT_0 + 1);
  HANDLE all = Spawn([&] { return WaitForMultipleObjects(2, h, TRUE, INFINITE); });
  EXPECT_EQ(RunPeer({"set-event", "multi-event"}), 0u);
  EXPECT_EQ(WaitForSingleObject(all, 30), WAIT_TIMEOUT);  // the semaphore is still empty
  // Adds 2 to an empty semaphore. The wait-all needs one, which leaves the other for the check
  // below.
  EXPECT_EQ(RunPeer({"release-semaphore", "multi-sem", "2"}), 0u);
  EXPECT_EQ(ThreadResult(all), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(h[1], 0), WAIT_OBJECT_0);  // one of the two left
  EXPECT_EQ(WaitForSingleObject(h[1], 0), WAIT_TIMEOUT);
  for (HANDLE x : h) CloseHandle(x);
}

TEST(WaitMultiple, BadArguments) {
  HANDLE e = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  // One handle repeated 65 times, one more than a single wait accepts; the calls below use
  // different counts from the same array.
  std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, e);
  EXPECT_EQ(WaitForMultipleObjects(0, many.data(), FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, many.data(), FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // One object twice: fine for wait-any, refused for wait-all (also through a duplicate).
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many.data(), FALSE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(2, many.data(), TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A different handle value for the same object, so the check for repeats has to compare objects
  // and not handle values.
  HANDLE dup = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), e, GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS));
  HANDLE same[2] = {e, dup};
  EXPECT_EQ(WaitForMultipleObjects(2, same, TRUE, 0), WAIT_FAILED);
  CloseHandle(dup);
  std::vector<HANDLE> distinct;
  // The full number of different objects is allowed for a wait-all, so the limit itself is
  // inclusive.
  for (DWORD i = 0; i < MAXIMUM_WAIT_OBJECTS; ++i) distinct.push_back(CreateEventA(nullptr, TRUE, TRUE, nullptr));
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, distinct.data(), TRUE, 0), WAIT_OBJECT_0);
  for (HANDLE x : distinct) CloseHandle(x);
  HANDLE closed = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  CloseHandle(closed);
  // The event at index 0 is set and could satisfy the wait, yet the call fails: the closed handle
  // is noticed before any object is taken.
  HANDLE pair[2] = {e, closed};
  EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // The value from GetCurrentThread cannot be waited on here, unlike the handles that Spawn
  // returns.
  EXPECT_EQ(WaitForSingleObject(GetCurrentThread(), 0), WAIT_FAILED);
  CloseHandle(e);
}

}  // namespace
