// The reservation link library: the five functions through which an outside
// mail-reservation program puts reservations into the reservation manager, reads them
// back and is told when one of its own ends or is cancelled.
//
// Texts in the record are CP932, zero-terminated. The calling program makes every call on
// one thread, the one that called RM_Init; the reservation manager's news arrives there
// while that thread runs its message loop (GetMessage/DispatchMessage of the platform, or
// a Qt event loop), and the callback runs on it. When the program has no Qt application
// object, RM_Init makes one for it.
#pragma once

#include "platform/win/types.h"

#pragma pack(push, 1)
struct RM_RESERVATION {
  LONG quality;            // 1 high, 2 standard, 3 long (4 DVD, 5 to 7 user settings 1 to 3)
  char szStation[128];     // station name
  SYSTEMTIME start;        // local time
  SYSTEMTIME end;
  char szTitle[128];
  char szGenre[2048];
};
#pragma pack(pop)
static_assert(sizeof(RM_RESERVATION) == 2340, "the outside program relies on this layout");

// (reservation id, bCanceled): 1 removed, failed or stopped; 0 recorded.
typedef void (*RM_CALLBACK)(LONG id, LONG bCanceled);

#define RSVLINK_EXPORT extern "C" __attribute__((visibility("default")))

RSVLINK_EXPORT LONG RM_Init(RM_CALLBACK callback);
RSVLINK_EXPORT LONG RM_End();
// 0 accepted (*pnID the id), 1 no reservation manager, 2 refused (also a quality outside 1 to 7
// or an end not after the start), 4 the station gives no channel.
RSVLINK_EXPORT LONG RM_SetReservation(LONG* pnID, RM_RESERVATION* pRes);
// 0 found (szStation untouched), 1 no reservation manager, 9 not found.
RSVLINK_EXPORT LONG RM_GetReservation(LONG nID, RM_RESERVATION* pRes);
// Removes nothing; 0.
RSVLINK_EXPORT LONG RM_RemoveReservation(LONG a, LONG b);
