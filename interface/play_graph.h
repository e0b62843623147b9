// What the rest of the viewer asks of the player of recorded contents. Every operation runs
// on the user-interface thread.
#pragma once

#include "platform/win/hresult.h"
#include "platform/win/types.h"

#include <cstdint>
#include <string>
#include <vector>

struct IFilterGraph;
struct RECT;

// The player's state: the top of its state stack.
enum PlayGraphState : int {
  PS_Unknown = 0,
  PS_Play = 1,
  PS_Pause = 2,
  PS_SystemPause = 3,
  PS_FastPlay = 4,
  PS_FF = 5,
  PS_REW = 6,
};

// Bits of the enable-flag word (bit n stands for value n). Bit 10 enables skip back and
// bit 12 frame step; bits 11 and 13 are set in every playing state.
enum ENABLE_FLAGS_PLAY : int {
  EFP_Start = 1,
  EFP_Stop = 2,
  EFP_Pause = 3,
  EFP_FF = 4,
  EFP_REW = 5,
  EFP_Top = 6,
  EFP_Tail = 7,
  EFP_FastPlay = 8,
  EFP_Skip = 9,
  EFP_SkipBack = 10,
  EFP_Playing = 11,
  EFP_Step = 12,
  EFP_Playing2 = 13,
};

// REFERENCE_TIME: 100-nanosecond units.
using REFERENCE_TIME = std::int64_t;

// The operations answer nothing of their own in this base (a player that is not there);
// the viewer's player overrides every one.
class IPlayGraph {
 public:
  virtual ~IPlayGraph() = default;
  virtual void OpenFiles(const std::vector<std::string>& /*paths*/) {}
  // Loads the file_data rows of the contents, ordered by file_index, into the play list.
  virtual HRESULT OpenContents(const std::vector<DWORD>& contentIds, bool fromHead) = 0;
  virtual HRESULT OpenContent(DWORD /*contentId*/, bool /*fromHead*/) { return E_NOTIMPL; }
  virtual void Start(long /*mode*/) {}
  virtual void Stop(bool /*clearStates*/) {}
  virtual HRESULT Pause(bool /*noLivePause*/) { return E_NOTIMPL; }
  virtual void Step() {}
  virtual void FFBase() {}
  virtual void REWBase() {}
  virtual void FastPlay() {}
  virtual void Skip() {}
  virtual void SkipBack() {}
  virtual void Top() {}
  virtual void Tail() {}
  virtual void GetDuration(REFERENCE_TIME* /*duration*/) {}
  virtual void SetFilePosition(ULONG /*pos*/, ULONG /*total*/) {}
  // Ends trick play (timers, border pauses), stores the position and seeks there.
  virtual void SetPosition(const REFERENCE_TIME* /*position*/) {}
  virtual void GetFilePosition(ULONG* /*pos*/, ULONG /*total*/) {}
  virtual void GetPosition(REFERENCE_TIME* /*position*/) {}
  virtual DWORD* EnableFlags() { return nullptr; }
  virtual PlayGraphState State() { return PS_Unknown; }
  virtual DWORD GetCurrentEntry() { return 0; }
  virtual std::string GetTitle() { return {}; }
  virtual std::string GetFilePath() { return {}; }
  virtual void FF() {}
  virtual void REW() {}
  virtual void SetVideoWindow(const RECT* /*rect*/) {}
  virtual void HandleGraphEvent(WPARAM /*wParam*/, LPARAM /*graph*/) {}
  virtual int GetFFLevel() { return 0; }
  virtual int GetREWLevel() { return 0; }
  virtual int GetFFMax() { return 0; }
  virtual int GetREWMax() { return 0; }
  virtual void HideVideo() {}
  // The player's filter graph while one exists (the video display tells it from the live one).
  virtual IFilterGraph* GetFilterGraph() { return nullptr; }

  // Stops the trick-play timers, drops the system-pause states and seeks to the position.
  virtual void ResetPlayState(LONGLONG position) {
    const REFERENCE_TIME at = position;
    SetPosition(&at);
  }
};
