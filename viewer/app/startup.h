// The viewer's entry: one program for three purposes, chosen by the command line.
//
//   pelorin -RegServer     registers the automation class (exit code: the HRESULT)
//   pelorin -UnregServer   removes it
//   pelorin -Embedding     (or -Automation) serves one automation object, started by COM
//   pelorin                asks the reservation manager to start a viewer (RunTV), exits
//
// Around these: the configuration program's mutex refuses the start, the database check
// runs on every path, and at exit the configuration program can be started.
#pragma once

#include "platform/win/types.h"
#include "viewer/app/engines.h"
#include "viewer/app/main_window_hook.h"

#include <string>

namespace pel::viewer {
inline constexpr const char* kViewerMutex = "Global\\PELORINMUTEX";
inline constexpr const char* kSetupMutex = "Global\\PELORINMUTEX_CHCONFIG";
inline constexpr const char* kTextStartFailed = "起動に失敗しました";
}  // namespace pel::viewer

// What the program brings to the start-up: its engines and its main window.
struct ViewerHost {
  IEngineFactory* engines = nullptr;
  MainWindowMaker mainWindow;
  // The program registered as LocalServer32 (quoted by the registration).
  std::string programPath;
};

// The entry sequence; needs a QCoreApplication (QApplication for windows). The exit code.
int RunViewer(const std::string& commandLine, int showCommand, const ViewerHost& host);

// The registration of the automation class with programPath as its local server.
HRESULT RegisterViewerServer(const std::string& programPath);
HRESULT UnregisterViewerServer();

// The at-exit request to start the configuration program (with the viewer switch).
void RequestSetupAtExit();
bool SetupRequestedAtExit();

// The process the reservation manager runs in: the one process allowed to take the
// foreground from this viewer (0: none).
DWORD ForegroundAllowedProcess();

// The main window maker the automation object's Show uses.
MainWindowMaker& MainWindowFactory();
