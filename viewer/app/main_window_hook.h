// What the start-up, the automation object and the controller ask of the main window. The
// skinned main window comes with the window layer; until then the program's window is a
// bare video window (program_engines.cpp) and tests give a fake.
#pragma once

#include "platform/win/types.h"

#include <functional>
#include <memory>

class IMainWindow {
 public:
  virtual ~IMainWindow() = default;
  // Creates the window (again, after it was destroyed); false when it cannot be made.
  virtual bool Create() = 0;
  // The window exists (it was created and not destroyed).
  virtual bool Exists() = 0;
  // The window is on the screen, perhaps minimised: the user may be using it. A window
  // made with SW_HIDE that nothing showed since is not.
  virtual bool Shown() { return Exists(); }
  virtual void Show(DWORD showCommand) = 0;
  // Restores a minimised window and brings it to the foreground.
  virtual void RestoreAndRaise() = 0;
  virtual void SetRecordingQualityChoice(int index) = 0;
  virtual void SetProgramSpanChoice(int span) = 0;
  // WM_COMMAND, sent.
  virtual void SendCommand(int id) = 0;
  virtual void TileWindow(int slot) = 0;
  virtual void HideOSD() = 0;
  virtual HWND Handle() = 0;
};

// Makes the main window object (null when it cannot be allocated). The window calls
// onDestroyed when it is destroyed (the run loop then deletes the object).
using MainWindowMaker = std::function<std::unique_ptr<IMainWindow>(std::function<void()> onDestroyed)>;

// The process-wide main window (null until Show makes it).
IMainWindow* GetMainWindow();
std::unique_ptr<IMainWindow>& MainWindowSlot();
