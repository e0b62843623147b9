// Millisecond clocks and the multimedia timer.
//
// GetTickCount and timeGetTime count milliseconds since the machine started (suspend
// included) and wrap at 2^32, as DWORD arithmetic expects. timeSetEvent runs its callback
// on a timer thread of its own; callers post from there to the thread that does the work.
#pragma once

#include "platform/win/types.h"

using MMRESULT = UINT;
using LPTIMECALLBACK = void (*)(UINT uTimerID, UINT uMsg, DWORD_PTR dwUser, DWORD_PTR dw1,
                                DWORD_PTR dw2);

inline constexpr MMRESULT TIMERR_NOERROR = 0;
inline constexpr MMRESULT TIMERR_BASE = 96;
inline constexpr MMRESULT TIMERR_NOCANDO = TIMERR_BASE + 1;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;

inline constexpr UINT TIME_ONESHOT = 0x0000;
inline constexpr UINT TIME_PERIODIC = 0x0001;
inline constexpr UINT TIME_CALLBACK_FUNCTION = 0x0000;
inline constexpr UINT TIME_KILL_SYNCHRONOUS = 0x0100;

// Bounds of a multimedia timer's delay, in milliseconds.
inline constexpr UINT kTimerPeriodMin = 1;
inline constexpr UINT kTimerPeriodMax = 1000000;

DWORD GetTickCount();
ULONGLONG GetTickCount64();
DWORD timeGetTime();

// Starts a timer that calls lpTimeProc after uDelay ms (TIME_ONESHOT) or every uDelay ms
// (TIME_PERIODIC). Returns the timer id, or 0 when the arguments are refused. Periodic
// ticks keep to the start time's grid: a late tick does not shift the later ones.
MMRESULT timeSetEvent(UINT uDelay, UINT uResolution, LPTIMECALLBACK lpTimeProc, DWORD_PTR dwUser,
                      UINT fuEvent);

// Stops a timer. When it returns, the callback is not running and will not run again
// (unless it is called from the callback itself, which only stops later ticks).
// TIMERR_NOERROR, or MMSYSERR_INVALPARAM for an unknown id.
MMRESULT timeKillEvent(UINT uTimerID);

// Resolution requests: accepted for 1..1000 ms; the timers are always as exact as the
// system's clock allows.
MMRESULT timeBeginPeriod(UINT uPeriod);
MMRESULT timeEndPeriod(UINT uPeriod);
