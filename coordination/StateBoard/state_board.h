// StateBoard: the board through which the viewer processes of one user see each other.
//
// One shared section, private to the user, holds 16 instance slots of six 32-bit values
// and the list of slot numbers ordered by most recent activation. A viewer attends the
// slot numbered by its device number, publishes its values there, reads those of every
// instance and posts notifications to every attended instance.
//
// CStateBoard has no data members: the state is the shared section and a little data of
// the process (the own slot, the lock handle), so any number of objects behave as one.
//
// The lock is a named mutex taken in one step; a holder that dies leaves it abandoned and
// the next caller takes it. An operation that cannot take the lock within 5000 ms fails
// with E_UNEXPECTED and changes nothing (rather than going on without it). A process
// whose first call could not set up its view of the section in that time sets it up at
// its next call. Values are 32-bit words (ULONG).
//
#pragma once

#include "platform/win/hresult.h"
#include "platform/win/types.h"

#include <cstdint>

#define STATEBOARD_API __attribute__((visibility("default")))

namespace DllSh {

enum DATA_INDEX : int {
  DI_ThreadId = 0,     // thread that receives the notifications (set by Attend)
  DI_Message = 1,      // thread message number of the notifications (set by Attend)
  DI_Active = 2,       // non-zero for the instance the user activated last
  DI_MainWindow = 3,   // 1 while the instance's main window exists
  DI_ProcessId = 4,    // the instance's process id
  DI_WindowHandle = 5  // the instance's main window handle
};

enum NOTIFY_CODE : int {
  NC_StateChanged = 0,   // an instance's active or main-window value changed
  NC_ContentChanged = 1  // the recorded contents changed
};

inline constexpr int kStateBoardSlots = 16;
inline constexpr int kStateBoardValues = 6;

// The shared section as every process sees it.
struct StateBoardSlot {
  std::uint32_t values[kStateBoardValues];
};
struct StateBoardSection {
  StateBoardSlot instances[kStateBoardSlots];  // by slot number
  std::int32_t mru[kStateBoardSlots];  // slot numbers, most recent first; -1 unused
};
static_assert(sizeof(StateBoardSection) == 448);

// Names of the section and of its lock in the user's local namespace.
inline constexpr const char* kStateBoardSectionName = "Global/VELMORA_PELORIN_STATEBOARD_SECTION";
inline constexpr const char* kStateBoardLockName = "Global/VELMORA_PELORIN_STATEBOARD_MUTEX";
// How long an operation waits for the lock.
inline constexpr DWORD kStateBoardLockTimeoutMs = 5000;

class STATEBOARD_API CStateBoard {
 public:
  CStateBoard() = default;
  CStateBoard(const CStateBoard&) = default;
  // Does nothing: every object is the same board.
  CStateBoard& operator=(const CStateBoard&) { return *this; }

  // Takes slot 0..15 for this process (E_INVALIDARG otherwise): under the lock the slot's
  // values are zeroed, then DI_ThreadId := threadId and DI_Message := message. The slot is
  // taken whether or not another process had it; the MRU list is not touched.
  // E_UNEXPECTED when the lock can be neither opened nor taken.
  HRESULT Attend(int slot, ULONG threadId, UINT message);
  // Takes the own slot out of the MRU list, zeroes it and closes the lock.
  // E_UNEXPECTED when this process has no slot (or the lock cannot be taken).
  HRESULT Leave();
  // Stores one value of the own slot; oldValue (may be null) receives the previous one.
  // DI_Active non-zero clears DI_Active of every slot first and moves the own slot to the
  // front of the MRU list. E_UNEXPECTED when not attended, E_INVALIDARG for an index
  // outside 0..5.
  HRESULT SetData(DATA_INDEX index, ULONG value, ULONG* oldValue);
  // One value of the own slot, read without the lock.
  HRESULT GetData(DATA_INDEX index, ULONG& value);
  // values[k] := field index of slot k; count must be 16. Needs no own slot.
  HRESULT GetDataAll(DATA_INDEX index, ULONG* values, int count);
  HRESULT GetDataAll2(DATA_INDEX index1, ULONG* values1, DATA_INDEX index2, ULONG* values2, int count);
  HRESULT GetDataAll3(DATA_INDEX index1, ULONG* values1, DATA_INDEX index2, ULONG* values2, DATA_INDEX index3,
                      ULONG* values3, int count);
  // The first entry of the MRU list, -1 when it is empty.
  int GetLastActiveIndex();
  // The 16 MRU entries (slot numbers; 0xFFFFFFFF for an unused entry); count must be 16.
  HRESULT GetLastActiveList(ULONG* order, int count);
  // Posts DI_Message (wParam = code, lParam) to the thread of every attended slot, the
  // caller's own included. A slot whose thread has gone (ERROR_INVALID_THREAD_ID) is
  // zeroed, unless another thread attended it meanwhile.
  void BroadcastMessage(NOTIFY_CODE code, ULONG lParam);
};

}  // namespace DllSh
