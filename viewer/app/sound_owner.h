// The viewer's slot on the StateBoard and the rule that lets one viewer play sound: the
// instance the user activated last, when its main window exists; with none active, the
// most recently active one that has a main window.
#pragma once

#include "coordination/StateBoard/state_board.h"

// Attend (slot, threadId, message), then DI_ProcessId := processId; the answer of Attend.
HRESULT StateBoardAttend(int slot, ULONG threadId, UINT message, ULONG processId);
// DI_Active := active ? 1 : 0; broadcasts NC_StateChanged when the value changed.
void SetInstanceActive(bool active);
// The slot that plays sound when no instance is active: the most recent slot of the
// active list whose main window exists; -1 when an empty entry comes first; the most
// recent slot when all 16 are listed and none has a main window.
int FindSoundOwner();
// True when no slot has thread id, DI_Active and DI_MainWindow all non-zero.
bool IsSoundFree();
