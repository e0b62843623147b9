// RepeatToolbar: makes buttons of a skinned toolbar repeat their command while held: once
// at the press, again after 500 ms, then every 100 ms while the pointer stays on the
// button (moving off pauses, moving back resumes); the release stops at once. The main
// window attaches it to the sound toolbar for volume down and up.
#pragma once

#include "viewer/toolbars/skin_toolbar.h"

#include <QPointer>

#include <memory>
#include <vector>

// The timers the repeating runs on (window timers of the toolbar); tests give a clock of
// their own.
class IRepeatTimers {
 public:
  virtual ~IRepeatTimers() = default;
  // Sets (again) the periodic timer id; each period calls RepeatToolbar::OnTimer(id).
  virtual void SetTimer(int id, int periodMs) = 0;
  virtual void KillTimer(int id) = 0;
  // Calls RepeatToolbar::OnTimer(id) once from the event loop.
  virtual void PostTimer(int id) = 0;
};

inline constexpr int kRepeatFirstDelayMs = 500;
inline constexpr int kRepeatPeriodMs = 100;

class RepeatToolbar : public IToolbarPressListener {
 public:
  // timers null: Qt timers of its own.
  explicit RepeatToolbar(IToolbarHost* host, IRepeatTimers* timers = nullptr);
  ~RepeatToolbar() override;

  // Listens to the toolbar's presses (null: to none).
  void Attach(CSkinToolBar* toolbar);
  void AddRepeatCommand(int id);
  bool Repeats(int id) const;

  // IToolbarPressListener
  bool OnBeginDrag(int id, bool leftButtonDown) override;
  void OnHotItemChange(int id) override;
  void OnEndDrag(int id) override;

  // Timer 0 (posted at the press) starts timer 1 (500 ms); timer 1 sends the command and
  // starts timer 2 (100 ms), which sends it each period.
  void OnTimer(int id);

  int PressedCommand() const { return m_pressed; }
  bool PressedIsHot() const { return m_hot; }

 private:
  class QtTimers;

  IToolbarHost* m_host;
  std::unique_ptr<IRepeatTimers> m_ownTimers;
  IRepeatTimers* m_timers;
  QPointer<CSkinToolBar> m_toolbar;
  std::vector<int> m_repeat;
  int m_pressed = 0;
  bool m_hot = false;
  bool m_held = false;
};
