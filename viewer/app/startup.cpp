#include "viewer/app/startup.h"

#include "foundation/db_connection.h"
#include "foundation/diag/load_monitor.h"
#include "foundation/log/log.h"
#include "foundation/station_record.h"
#include "interface/settings.h"
#include "interface/task_scheduler_ids.h"
#include "interface/velmora_tv_ids.h"
#include "platform/com/automation.h"
#include "platform/com/class_table.h"
#include "platform/com/local_server.h"
#include "platform/db/database.h"
#include "platform/win/kernel_objects.h"
#include "platform/win/trace.h"
#include "viewer/app/controller.h"
#include "viewer/app/message_box.h"
#include "viewer/app/power_watch.h"
#include "viewer/app/velmora_tv.h"

#include <QCoreApplication>
#include <QProcess>
#include <QThread>

#include <filesystem>
#include <optional>

PEL_TRACE_CHANNEL(viewer);

using Utlo::Log::LogHResult;
using Utlo::Log::LogPrintf;

namespace {

constexpr DWORD kCatTrace = 0x20000000;
constexpr DWORD kCatDetail = 0x80000000;

bool gSetupAtExit = false;
bool gSetupWithViewer = false;
DWORD gForegroundProcess = 0;

const std::string kClsidText = pel::GuidToString(pel::viewer::CLSID_VELMORATV);
const std::string kLibIdText = pel::GuidToString(pel::viewer::LIBID_PELORINLib);

void StartFailed() { ShowViewerMessage(GetProductDisplayName(), pel::viewer::kTextStartFailed); }

// The configuration program's mutex is only probed: opening it never creates it.
bool SetupRunning() {
  HANDLE h = OpenMutexA(SYNCHRONIZE, FALSE, pel::viewer::kSetupMutex);
  if (h) {
    CloseHandle(h);
    return true;
  }
  return GetLastError() != ERROR_FILE_NOT_FOUND;
}

DWORD ConfiguredTuners() {
  DWORD n = 0;
  ReadRegDWORD(HKEY_LOCAL_MACHINE, pel::reg::kTunerCount.key, pel::reg::kTunerCount.name, n);
  return n;
}

// The stations with a preset, by preset number: E_FAIL when the query fails, S_FALSE when
// there is none.
HRESULT ProbeStations() {
  CDBConnection connection;
  CStationRow rows;
  HRESULT hr = BuildSelectQuery(connection, rows, "preset_number", 0, DBCOMPAREOPS_NE, "preset_number", 0);
  if (FAILED(hr)) return hr;
  hr = rows.MoveNext() == S_OK ? S_OK : S_FALSE;
  rows.CloseRowset();
  return hr;
}

void StartSetupAtExit() {
  if (!gSetupAtExit) return;
  std::string folder;
  GetInstallPath(folder);
  const std::string program = pel::PathJoin(folder, "Pelsetup");
  QStringList args;
  if (gSetupWithViewer) args << QStringLiteral("/StartPELORIN");
  if (!QProcess::startDetached(QString::fromStdString(program), args)) {
    LogPrintf(kCatDetail, 10000915, "setup start failed: %s", program.c_str());
    PEL_TRACE(viewer, "the configuration program could not be started: %s", program.c_str());
  }
}

// Direct start: the reservation manager starts the viewer through COM.
void AskReservationManager(int showCommand) {
  CComPtr<IDispatch> scheduler;
  HRESULT hr = CoCreateInstance(pel::scheduler::CLSID_TaskScheduler, nullptr, CLSCTX_ALL, IID_IDispatch,
                                reinterpret_cast<void**>(&scheduler));
  if (SUCCEEDED(hr)) {
    // Only the reservation manager's own process may take the foreground from us.
    ULONG pid = 0;
    VARIANT out = pel::MakeByRef(VT_UI4, &pid);
    CComVariant ignored;
    if (SUCCEEDED(pel::InvokeDispatch(scheduler, pel::scheduler::DISPID_GetProcessID, DISPATCH_METHOD, {&out},
                                      &ignored)))
      gForegroundProcess = pid;
    CComVariant show(static_cast<LONG>(showCommand));
    hr = pel::InvokeDispatch(scheduler, pel::scheduler::DISPID_RunTV, DISPATCH_METHOD, {&show}, &ignored);
  }
  if (FAILED(hr)) {
    PEL_TRACE(viewer, "the reservation manager did not start a viewer: %#x", static_cast<unsigned>(hr));
    LogHResult(hr, kCatTrace, 10000918, "RunTV");
    StartFailed();
  }
}

// COM start: the controller, the single-use class object and the run loop.
int ServeAutomation(const ViewerHost& host) {
  HANDLE viewerMutex = CreateMutexA(nullptr, FALSE, pel::viewer::kViewerMutex);
  CAppController controller(host.engines);
  SetAppController(&controller);
  MainWindowFactory() = host.mainWindow;
  int exitCode = 0;
  bool lastLockGone = false;
  if (FAILED(pel::InitializeLocalServers())) {
    LogPrintf(kCatTrace, 10000033, "no session bus");
  } else {
    pel::SetLastObjectHandler([&lastLockGone] {
      lastLockGone = true;
      QCoreApplication::exit(0);
    });
    SetClientGoneHandler([&lastLockGone] {
      lastLockGone = true;
      QCoreApplication::exit(0);
    });
    auto* factory = new pel::CClassFactory(pel::CreatorOf<CVELMORATV>());
    DWORD cookie = 0;
    HRESULT hr = CoRegisterClassObject(pel::viewer::CLSID_VELMORATV, factory, CLSCTX_LOCAL_SERVER,
                                       REGCLS_SINGLEUSE | REGCLS_SUSPENDED, &cookie);
    factory->Release();
    LogHResult(hr, kCatTrace, 10000033, "CoRegisterClassObject");
    HRESULT resumed = E_FAIL;
    if (SUCCEEDED(hr)) {
      resumed = CoResumeClassObjects();
      LogHResult(resumed, kCatTrace, 10000034, "CoResumeClassObjects");
    }
    DWORD logging = 0;
    ReadRegDWORD(HKEY_LOCAL_MACHINE, pel::reg::kLogging.key, pel::reg::kLogging.name, logging);
    // Suspend and resume reach the controller as its power messages.
    CPowerWatch powerWatch(&controller);
    std::optional<Utlo::Diag::CLoadMonitor> monitor(std::in_place, (logging & 0x4) != 0, 1000);
    if (SUCCEEDED(resumed)) {
      for (;;) {
        const int result = QCoreApplication::exec();
        if (result == 0 || lastLockGone) break;
        if (!GetMainWindow()) continue;
        // The main window was destroyed: the client may show it again, unless it let go of the
        // object while the window was on the screen (or left the bus): then nobody can, and
        // the engines' own objects of this process must not keep it running.
        MainWindowSlot().reset();
        const bool letGo = !GetAutomationObject();
        const HRESULT fired = letGo ? S_OK : GetAutomationObject()->Fire(pel::viewer::DISPID_OnWindowClosed);
        pel::ObjectCountDecrement();  // the window's lock
        if ((fired & 0xFFFF) == 0x6BA) {
          LogHResult(fired, kCatTrace, 10000919, "OnWindowClosed");
          exitCode = 0;
          break;  // the client is gone: nobody will release the object
        }
        // A client that lets the viewer go in answer to the event (QUILLON does when nothing
        // records) releases it while the event is delivered: the client-gone handler then ran
        // inside the wait for the sink's answer, where its exit ended that wait and not the
        // run loop, so the mark it left decides here.
        PEL_TRACE(viewer, "the window closed and its sinks were told [%08X]; %s", static_cast<unsigned>(fired),
                  letGo ? "the client had let go before: the viewer ends"
                  : lastLockGone ? "the client let go: the viewer ends"
                                 : "the client keeps the viewer");
        if (letGo || lastLockGone || (pel::ObjectCount() <= 0 && pel::ExportedObjectCount() == 0)) break;
      }
    }
    SetClientGoneHandler(nullptr);
    controller.ShutdownEngines();
    monitor.reset();
    if (SUCCEEDED(hr)) CoRevokeClassObject(cookie);
    QThread::msleep(GetMainWindow() ? 1000 : 0);
    MainWindowSlot().reset();
  }
  SetAppController(nullptr);
  if (viewerMutex) CloseHandle(viewerMutex);
  return exitCode;
}

}  // namespace

MainWindowMaker& MainWindowFactory() {
  static MainWindowMaker maker;
  return maker;
}

void RequestSetupAtExit() { gSetupAtExit = gSetupWithViewer = true; }
bool SetupRequestedAtExit() { return gSetupAtExit; }
DWORD ForegroundAllowedProcess() { return gForegroundProcess; }

HRESULT RegisterViewerServer(const std::string& programPath) {
  pel::ClassRegistration reg;
  reg.clsid = pel::viewer::CLSID_VELMORATV;
  reg.description = "VELMORATV Class";
  reg.progId = "PELORIN.VELMORATV.1";
  reg.versionIndependentProgId = "PELORIN.VELMORATV";
  reg.localServer = "\"" + programPath + "\"";
  HRESULT hr = pel::RegisterClass(reg);
  if (FAILED(hr)) return hr;
  // The class's type library and the Programmable mark.
  const std::string classKey = "SOFTWARE\\Classes\\CLSID\\" + kClsidText;
  HKEY h = nullptr;
  LSTATUS rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, (classKey + "\\TypeLib").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                               nullptr, &h, nullptr);
  if (rc == ERROR_SUCCESS) {
    rc = RegSetValueExA(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(kLibIdText.c_str()),
                        static_cast<DWORD>(kLibIdText.size() + 1));
    RegCloseKey(h);
  }
  if (rc == ERROR_SUCCESS)
    rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, (classKey + "\\Programmable").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                         nullptr, &h, nullptr);
  if (rc == ERROR_SUCCESS) RegCloseKey(h);
  if (rc == ERROR_SUCCESS) {
    const std::string lib = "SOFTWARE\\Classes\\TypeLib\\" + kLibIdText + "\\1.0";
    rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, lib.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
    if (rc == ERROR_SUCCESS) {
      static const char kName[] = "PELORIN 1.0 Type Library";
      rc = RegSetValueExA(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(kName), sizeof kName);
      RegCloseKey(h);
    }
  }
  return HRESULT_FROM_WIN32(rc);
}

HRESULT UnregisterViewerServer() {
  const HRESULT hr = pel::UnregisterClass(pel::viewer::CLSID_VELMORATV);
  if (FAILED(hr)) return hr;
  const LSTATUS rc = RegDeleteTreeA(HKEY_LOCAL_MACHINE, ("SOFTWARE\\Classes\\TypeLib\\" + kLibIdText).c_str());
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return HRESULT_FROM_WIN32(rc);
  return S_OK;
}

int RunViewer(const std::string& commandLine, int showCommand, const ViewerHost& host) {
  LogPrintf(kCatTrace, 10000023, "_tWinMain(%#x, , %s, %#x) Logging Revision 0.2\r\n", 0u, commandLine.c_str(),
            static_cast<unsigned>(showCommand));
  LogHResult(CoInitialize(nullptr), kCatTrace, 10000024, "CoInitialize");
  // The automation interfaces this program serves and calls, for the bus.
  pel::RegisterInterfaceInfo(&pel::viewer::VelmoraTvInfo());
  pel::RegisterInterfaceInfo(&pel::viewer::VelmoraTvEventsInfo());
  pel::RegisterInterfaceInfo(&pel::scheduler::TaskSchedulerInfo());
  using pel::ServerSwitch;
  const ServerSwitch sw = pel::ParseServerSwitch(
      commandLine, {ServerSwitch::UnregServer, ServerSwitch::RegServer, ServerSwitch::Automation, ServerSwitch::Embedding});
  int exitCode = 0;
  bool comStart = false, directStart = true;
  if (sw == ServerSwitch::UnregServer || sw == ServerSwitch::RegServer) {
    const HRESULT hr = sw == ServerSwitch::RegServer ? RegisterViewerServer(host.programPath) : UnregisterViewerServer();
    LogHResult(hr, kCatTrace, sw == ServerSwitch::RegServer ? 10000029 : 10000028, "registration");
    exitCode = static_cast<int>(hr);
    directStart = false;
  } else if (sw == ServerSwitch::Automation || sw == ServerSwitch::Embedding) {
    comStart = true;
    directStart = false;
  }
  if (SetupRunning()) {
    LogPrintf(kCatDetail, 10000722, "the configuration program runs");
    comStart = directStart = false;
    StartFailed();
  }
  if (directStart && ConfiguredTuners() < 1) {
    LogPrintf(kCatDetail, 10000913, "no tuner configured");
    RequestSetupAtExit();
    directStart = false;
  }
  pel::db::EnsureDatabaseService();
  if (directStart) {
    const HRESULT hr = ProbeStations();
    if (FAILED(hr)) {
      LogPrintf(kCatDetail, 10000917, "station query failed hr[%#x]", static_cast<unsigned>(hr));
      PEL_TRACE(viewer, "the station query failed: %#x", static_cast<unsigned>(hr));
      StartFailed();
      directStart = false;
    } else if (hr == S_FALSE) {
      LogPrintf(kCatDetail, 10000914, "no station");
      RequestSetupAtExit();
      directStart = false;
    }
  }
  if (comStart) {
    exitCode = ServeAutomation(host);
  } else if (directStart) {
    if (SUCCEEDED(pel::InitializeLocalServers())) AskReservationManager(showCommand);
    else StartFailed();
  }
  SetAppController(nullptr);
  StartSetupAtExit();
  CoUninitialize();
  LogPrintf(kCatTrace, 10000037, "_tWinMain() nRet:%#x", static_cast<unsigned>(exitCode));
  return exitCode;
}
