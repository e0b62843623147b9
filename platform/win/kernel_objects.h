// Named kernel objects (mutexes, events, semaphores, sections, waitable timers), handles and
// waits in the Win32 manner, shared by every process of the user.
//
// Names: "Global\x" and "Local\x" are separate namespaces, a name without a prefix is
// Local. A name may hold any character (at most 2048 bytes after the prefix, else
// ERROR_FILENAME_EXCED_RANGE); it becomes an escaped file name in the runtime
// folder (mode 0600), so no name can reach outside that folder. An object exists while
// some process holds a handle to it (or a view of a section); the last one to close it
// removes the file, and a file left behind by a killed process is not an object.
//
// Creating an object that already exists opens it, returns the handle and sets the last
// error to ERROR_ALREADY_EXISTS; opening a missing one gives NULL and ERROR_FILE_NOT_FOUND;
// a name that belongs to an object of another kind gives NULL and ERROR_INVALID_HANDLE.
//
// Mutexes are flock locks (the kernel releases them when the holder dies); they are
// recursive for the owning thread, and the first waiter after a holder ended without
// releasing (its process killed or ended, or its thread ended) gets WAIT_ABANDONED and
// owns the mutex. Events, semaphores and timers keep
// their state in the shared file as lock-free atomic words, so no process can die holding
// a lock over them.
//
// A child forked without exec keeps the parent's handles, with files of its own: it owns
// none of the mutexes the parent's threads own (and cannot release them), and what it takes
// is its own (abandoned for the parent when the child ends holding it).
#pragma once

#include "platform/win/access_rights.h"
#include "platform/win/hresult.h"
#include "platform/win/types.h"

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};

// Wait results.
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED = 0x80;
inline constexpr DWORD WAIT_ABANDONED_0 = 0x80;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;
inline constexpr DWORD STILL_ACTIVE = 259;

// Access rights (accepted and not enforced: every object is the user's own).
inline constexpr DWORD MUTEX_MODIFY_STATE = 0x0001;
inline constexpr DWORD MUTEX_ALL_ACCESS = 0x001F0001;
inline constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
inline constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003;
inline constexpr DWORD SEMAPHORE_MODIFY_STATE = 0x0002;
inline constexpr DWORD SEMAPHORE_ALL_ACCESS = 0x001F0003;
inline constexpr DWORD TIMER_MODIFY_STATE = 0x0002;
inline constexpr DWORD TIMER_ALL_ACCESS = 0x001F0003;

// Section protection and view access.
inline constexpr DWORD PAGE_READONLY = 0x02;
inline constexpr DWORD PAGE_READWRITE = 0x04;
inline constexpr DWORD FILE_MAP_COPY = 0x0001;
inline constexpr DWORD FILE_MAP_WRITE = 0x0002;
inline constexpr DWORD FILE_MAP_READ = 0x0004;
inline constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001F;

// DuplicateHandle options.
inline constexpr DWORD DUPLICATE_CLOSE_SOURCE = 0x1;
inline constexpr DWORD DUPLICATE_SAME_ACCESS = 0x2;

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
HANDLE OpenMutexA(DWORD access, BOOL inherit, LPCSTR name);
// FALSE with ERROR_NOT_OWNER when the calling thread does not own the mutex.
BOOL ReleaseMutex(HANDLE mutex);

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
HANDLE OpenEventA(DWORD access, BOOL inherit, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// FALSE with ERROR_INVALID_PARAMETER unless 0 <= initial <= maximum and maximum > 0.
HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount, LPCSTR name);
HANDLE OpenSemaphoreA(DWORD access, BOOL inherit, LPCSTR name);
// Adds count (> 0); FALSE with ERROR_TOO_MANY_POSTS when that would pass the maximum.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);

// Only sections in memory (file == INVALID_HANDLE_VALUE) are offered. A new section is
// zero-filled; opening an existing one keeps its size and contents.
HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCSTR name);
HANDLE OpenFileMappingA(DWORD access, BOOL inherit, LPCSTR name);
// bytes 0 maps from the offset to the end; the offset must be a multiple of the page size.
// A view keeps the section alive after its handle is closed.
LPVOID MapViewOfFile(HANDLE section, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
BOOL UnmapViewOfFile(LPCVOID address);

// Waitable timers: due times in 100 ns units, negative = relative to now, positive =
// absolute FILETIME (UTC); period in ms (0 = once). A manual-reset timer stays signalled
// until it is set again; a synchronization timer releases one waiter per expiry.
HANDLE CreateWaitableTimerA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, LPCSTR name);
HANDLE OpenWaitableTimerA(DWORD access, BOOL inherit, LPCSTR name);
using PTIMERAPCROUTINE = void (*)(LPVOID arg, DWORD timerLowValue, DWORD timerHighValue);
// Completion routines are not offered (FALSE with ERROR_NOT_SUPPORTED when one is given).
// resume arms the machine's wake alarm for the first expiry (platform/sys/wake_alarm.h);
// when none can be armed the call fails with ERROR_NOT_SUPPORTED and the timer keeps its
// earlier setting. The alarm goes with a new setting, a cancel or the timer's last handle.
BOOL SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* dueTime, LONG periodMs, PTIMERAPCROUTINE completion,
                      LPVOID completionArg, BOOL resume);
BOOL CancelWaitableTimer(HANDLE timer);

BOOL CloseHandle(HANDLE object);
// Within the calling process only (source and target process GetCurrentProcess()).
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target, DWORD access,
                     BOOL inherit, DWORD options);

// WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i, WAIT_TIMEOUT, or WAIT_FAILED with the last error
// set (ERROR_INVALID_HANDLE for a handle that cannot be waited on, ERROR_INVALID_PARAMETER
// for a count of 0 or more than MAXIMUM_WAIT_OBJECTS, or a wait-all list that holds one
// object twice). A wait-all takes nothing unless it can take everything.
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds);

// Pseudo handles of the calling process and thread.
HANDLE GetCurrentProcess();
HANDLE GetCurrentThread();

namespace pel {

// The file in the runtime folder that holds a named object (for tools and tests).
// Empty for a name that cannot be used.
std::string KernelObjectFileName(LPCSTR name);

}  // namespace pel
