#include "viewer/app/sound_owner.h"

#include "foundation/content/content_host.h"
#include "platform/win/loop/message_queue.h"

using DllSh::kStateBoardSlots;

HRESULT StateBoardAttend(int slot, ULONG threadId, UINT message, ULONG processId) {
  // The thread's message queue (and its endpoint) must exist before the board names it: a
  // broadcast to a thread without one takes the slot for a dead instance's and zeroes it.
  pel::EnsureThreadQueue();
  const HRESULT hr = GetStateBoard().Attend(slot, threadId, message);
  if (SUCCEEDED(hr)) GetStateBoard().SetData(DllSh::DI_ProcessId, processId, nullptr);
  return hr;
}

void SetInstanceActive(bool active) {
  const ULONG value = active ? 1 : 0;
  ULONG old = 0;
  if (SUCCEEDED(GetStateBoard().SetData(DllSh::DI_Active, value, &old)) && old != value)
    GetStateBoard().BroadcastMessage(DllSh::NC_StateChanged, 0);
}

int FindSoundOwner() {
  ULONG list[kStateBoardSlots], windows[kStateBoardSlots];
  if (FAILED(GetStateBoard().GetLastActiveList(list, kStateBoardSlots)) ||
      FAILED(GetStateBoard().GetDataAll(DllSh::DI_MainWindow, windows, kStateBoardSlots)))
    return -1;
  for (ULONG slot : list) {
    if (slot == 0xFFFFFFFFu || slot >= static_cast<ULONG>(kStateBoardSlots)) return -1;
    if (windows[slot]) return static_cast<int>(slot);
  }
  return static_cast<int>(list[0]);
}

bool IsSoundFree() {
  ULONG threads[kStateBoardSlots], active[kStateBoardSlots], windows[kStateBoardSlots];
  if (FAILED(GetStateBoard().GetDataAll3(DllSh::DI_ThreadId, threads, DllSh::DI_Active, active,
                                         DllSh::DI_MainWindow, windows, kStateBoardSlots)))
    return true;
  for (int i = 0; i < kStateBoardSlots; ++i)
    if (threads[i] && active[i] && windows[i]) return false;
  return true;
}
