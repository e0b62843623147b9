// Thread and process ids in the Windows manner: a thread id is the kernel's thread id,
// unique across every process of the machine while the thread lives.
#pragma once

#include "platform/win/types.h"

DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
