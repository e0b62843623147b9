#include "platform/win/thread_id.h"

#include <unistd.h>

// Not cached: a forked child's thread has a new id.
DWORD GetCurrentThreadId() { return static_cast<DWORD>(::gettid()); }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }
