// The window's button looks and tooltips from its command table (viewer/commands): the
// answers of the dispatcher installed on the window, and the commands' labels. Header only: whoever installs the commands on the
// window (the program) links both sides.
#pragma once

#include "viewer/commands/frame_commands.h"
#include "viewer/toolbars/frame/frame_bars.h"

#include <memory>

class CCommandButtonStates final : public IButtonStateProvider {
 public:
  explicit CCommandButtonStates(CMainWindow& window) : m_window(window) {}
  int GetButtonImageGroup(int id) override {
    CCommandDispatcher* commands = CommandsOf(m_window);
    return commands ? static_cast<int>(commands->GetButtonImageGroup(static_cast<WORD>(id))) : 0;
  }
  int GetButtonState(int id) override {
    CCommandDispatcher* commands = CommandsOf(m_window);
    const DWORD state = commands ? commands->GetButtonState(static_cast<WORD>(id)) : kButtonNone;
    return state == kButtonNone ? kToolButtonNormal : static_cast<int>(state);
  }

 private:
  CMainWindow& m_window;
};

// The window's bars take their looks from its command table, and their tooltips from its
// labels unless a tooltip source is set already.
inline void UseCommandButtonStates() {
  MainBarsButtonStates() = [](CMainWindow& window) -> std::unique_ptr<IButtonStateProvider> {
    return std::make_unique<CCommandButtonStates>(window);
  };
  if (!MainBarsToolTips()) MainBarsToolTips() = [](int id) { return CommandLabel(static_cast<WORD>(id)); };
}
