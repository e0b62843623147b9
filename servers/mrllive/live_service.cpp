#include "servers/mrllive/live_service.h"

#include "interface/pel_arbiter_ids.h"
#include "platform/com/class_table.h"
#include "platform/com/local_server.h"
#include "platform/dshow/factory.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/graph_runtime.h"
#include "platform/dshow/system_filters.h"
#include "platform/hw/sim_devices.h"
#include "platform/media/media_filters.h"
#include "platform/sys/service_notify.h"
#include "platform/sys/user_service.h"
#include "platform/win/loop/message_queue.h"
#include "platform/win/loop/stop_signals.h"
#include "platform/win/trace.h"
#include "servers/mrllive/live_server.h"
#include "servers/mrllive/network_writer.h"

#include <QCoreApplication>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

PEL_TRACE_CHANNEL(mrllive);

namespace mrllive {
namespace {

void ShowMessage(const char* text) {
  std::fprintf(stderr, "%s: %s\n", kServiceDisplayName, text);
}
// The system log of the service (the event log's entries).
void LogEvent(const char* text) {
  std::fprintf(stderr, "%s: %s\n", kServiceName, text);
}

using pel::sys::NotifyServiceManager;

using pel::sys::RunUserSystemctl;

HRESULT WriteAppId(bool asService) {
  pel::AppIdRegistration reg;
  reg.appId = APPID_LiveServer;
  reg.name = kServiceName;
  reg.localService = asService ? kServiceName : "";
  reg.exeName = kAppIdExeName;
  return pel::RegisterAppId(reg);
}

// Stops and removes an installed unit; false (with its message shown) when it could not.
bool DeleteService() {
  std::error_code ec;
  const std::filesystem::path unit = ServiceUnitPath();
  if (!std::filesystem::exists(unit, ec)) return true;
  const std::string name = std::string(kServiceName) + ".service";
  const int stop = RunUserSystemctl({"stop", name});
  if (stop > 0) ShowMessage(kTextNoStop);
  RunUserSystemctl({"disable", name});
  if (!std::filesystem::remove(unit, ec)) {
    ShowMessage(kTextNoDelete);
    return false;
  }
  RunUserSystemctl({"daemon-reload"});
  return true;
}

}  // namespace

Command ParseCommand(const std::vector<std::string>& args) {
  if (args.empty()) return Command::Run;
  if (args.size() > 1) return Command::Bad;
  const std::string& a = args[0];
  if (pel::sys::IsSwitch(a, "RegServer")) return Command::RegServer;
  if (pel::sys::IsSwitch(a, "UnregServer")) return Command::UnregServer;
  if (pel::sys::IsSwitch(a, "Service")) return Command::Service;
  return Command::Bad;
}

std::filesystem::path ServiceUnitPath() {
  return pel::sys::UserUnitPath(kServiceName);
}

std::string ServiceUnitText(const std::string& programPath) {
  return std::string("[Unit]\nDescription=") + kServiceDisplayName + " (" + kServiceDescription +
         ")\nAfter=dbus.socket\n\n[Service]\nType=notify\nNotifyAccess=main\nExecStart=\"" +
         programPath + "\"\nRestart=on-failure\n\n[Install]\nWantedBy=default.target\n";
}

HRESULT RegisterServer(const std::string&) {
  if (!DeleteService()) return E_FAIL;
  return WriteAppId(false);
}

HRESULT InstallService(const std::string& programPath) {
  HRESULT hr = WriteAppId(true);
  if (FAILED(hr)) return hr;
  const std::filesystem::path unit = ServiceUnitPath();
  std::error_code ec;
  std::filesystem::create_directories(unit.parent_path(), ec);
  {
    std::ofstream out(unit, std::ios::binary | std::ios::trunc);
    out << ServiceUnitText(programPath);
    if (!out.flush()) {
      ShowMessage(kTextNoServiceManager);
      return E_FAIL;
    }
  }
  const int reload = RunUserSystemctl({"daemon-reload"});
  if (reload < 0) return S_OK;  // no service manager: the unit waits for one
  if (reload != 0 || RunUserSystemctl({"enable", std::string(kServiceName) + ".service"}) != 0) {
    ShowMessage(kTextNoOpen);
    return E_FAIL;
  }
  return S_OK;
}

HRESULT UnregisterServer() {
  const bool deleted = DeleteService();
  const HRESULT hr = pel::UnregisterAppId(APPID_LiveServer);
  return deleted ? hr : E_FAIL;
}

std::string LocalServiceValue() {
  auto reg = pel::LookupAppId(APPID_LiveServer);
  return reg ? reg->localService : std::string();
}

HRESULT RegisterLiveRuntime() {
  static const HRESULT result = [] {
    // The system filters (with the capture graph builder) and the filter graph manager.
    HRESULT hr = pel::RegisterGraphRuntime();
    if (SUCCEEDED(hr)) hr = pel::RegisterMediaFilters();
    if (SUCCEEDED(hr)) hr = RegisterNetworkWriter();
    if (SUCCEEDED(hr)) {
      // The arbiter's class as the registry knows it; its interfaces in any case.
      pel::arbiter::RegisterPelArbiterForClients();
    }
    if (SUCCEEDED(hr)) {
      const HRESULT cards = pel::hw::RegisterConfiguredCardsOnce();
      if (FAILED(cards))
        PEL_TRACE(mrllive, "simulated cards not registered [%08X]", static_cast<unsigned>(cards));
    }
    return hr;
  }();
  return result;
}

int RunLiveService() {
  const bool service = !LocalServiceValue().empty() || std::getenv("NOTIFY_SOCKET") != nullptr;
  NotifyServiceManager("STATUS=starting");
  pel::EnsureThreadQueue();
  HRESULT hr = CoInitialize(nullptr);
  if (FAILED(hr)) return 1;
  // Packet-level authentication, identify-level impersonation.
  CoInitializeSecurity(nullptr, -1, nullptr, nullptr, 4, 2, nullptr, 0, nullptr);
  hr = RegisterLiveRuntime();
  if (FAILED(hr)) {
    std::fprintf(stderr, "mrllive: the live graphs' filters could not be registered (%08X)\n",
                 static_cast<unsigned>(hr));
    return 1;
  }
  if (FAILED(pel::InitializeLocalServers()))
    PEL_TRACE(mrllive, "no session bus: PelArbiter is out of reach");
  pel::SetLastObjectHandler([] {});
  LogEvent("Service started");
  // SIGTERM and SIGINT become WM_QUIT on the service thread.
  pel::CStopSignals stop([] {
    LogEvent("stop requested");
    PostQuitMessage(0);
  });

  CLiveServer server;
  HWND window =
      pel::CreateMessageWindow("MrlLiveServerWindow", kWindowCaption,
                               [&server](HWND hwnd, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
                                 LRESULT result = 0;
                                 if (msg == WM_CREATE) {
                                   if (!server.RunLiveServer(hwnd))
                                     LogEvent("the live server is not serving");
                                   return 0;
                                 }
                                 if (msg == WM_DESTROY) {
                                   server.Stop();
                                   PostQuitMessage(1);
                                 } else if (server.HandleMessage(hwnd, msg, w, l, &result)) {
                                   return result;
                                 }
                                 return DefWindowProcA(hwnd, msg, w, l);
                               });
  if (!window) {
    std::fprintf(stderr, "mrllive: the server window could not be created\n");
    return 1;
  }
  // The port is known now: a line for whoever started the program, and the service
  // manager is told that the server runs.
  std::printf("listening %d\n", server.ListeningPort());
  std::fflush(stdout);
  if (service) NotifyServiceManager("READY=1\nSTATUS=serving");

  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    if (pel::RunMessageFilters(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  NotifyServiceManager("STOPPING=1");
  DestroyWindow(window);
  // WM_DESTROY's own WM_QUIT is taken here, so that nothing of it is left.
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
  CoUninitialize();
  LogEvent("Service stopped");
  return 0;
}

}  // namespace mrllive
