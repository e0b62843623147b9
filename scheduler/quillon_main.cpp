// QUILLON: the reservation manager.
//
//   QUILLON -RegServer     registers the TaskScheduler class
//   QUILLON -UnregServer   removes the registration
//   QUILLON [-Embedding]   runs: one instance per machine, refused while the channel
//                          configuration runs
//   QUILLON -Service       runs as a service of the user's service manager (a systemd
//                          unit of Type=notify): no window, ready and stopping told
//                          through NOTIFY_SOCKET
//
// The hidden window "QUILLON Window" takes the tray menu's commands, command 102 (end
// the recording of tuner 0 and quit) and command 301 (open the settings sheet). SIGTERM
// and SIGINT end the loop as the quit command does, without ending a recording.
#include "interface/pel_arbiter_ids.h"
#include "platform/com/local_server.h"
#include "platform/ui/desktop/desktop_notifier.h"
#include "platform/win/kernel_objects.h"
#include "platform/win/loop/message_queue.h"
#include "platform/win/loop/stop_signals.h"
#include "platform/win/program_path.h"
#include "platform/win/trace.h"
#include "scheduler/scheduler_db.h"
#include "scheduler/service_notify.h"
#include "scheduler/sleep_control.h"
#include "scheduler/task_scheduler.h"
#include "scheduler/ui/keyword_page.h"
#include "scheduler/ui/keyword_rule_store.h"
#include "scheduler/ui/session_end.h"
#include "scheduler/ui/tray_window.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

PEL_TRACE_CHANNEL(quillon);

namespace {

using namespace quillon;

constexpr const char* kCaption = "録画予約マネージャ";

// A refusal the user must see: a message box on the display (and the line on standard
// error); without a display only the line.
void ErrorBox(const char* text) {
  pel::ui::ShowDesktopMessage(nullptr, QString::fromUtf8(kCaption), QString::fromUtf8(text));
}

// The arbitration server's interfaces; its class as the registry knows it.
void RegisterArbiterInterfaces() { pel::arbiter::RegisterPelArbiterForClients(); }

int Serve(bool service) {
  pel::EnsureThreadQueue();
  CoInitializeSecurity(nullptr, -1, nullptr, nullptr, 4, 3, nullptr, 0, nullptr);
  RegisterTaskSchedulerClass("\"" + pel::ProgramPath().string() + "\"");
  RegisterViewerInterfaces();
  RegisterArbiterInterfaces();
  if (FAILED(pel::InitializeLocalServers())) {
    std::fprintf(stderr, "QUILLON: no session bus\n");
    return 2;
  }
  // The manager keeps running when its last client has gone.
  pel::SetLastObjectHandler([] {});
  auto* factory = new pel::CClassFactory(pel::CreatorOf<CTaskScheduler>());
  DWORD cookie = 0;
  HRESULT hr = CoRegisterClassObject(pel::scheduler::CLSID_TaskScheduler, factory, CLSCTX_LOCAL_SERVER,
                                     REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookie);
  factory->Release();
  if (FAILED(hr)) return 3;

  // One instance per machine, none while the channel configuration runs.
  if (HANDLE chconfig = OpenMutexA(SYNCHRONIZE, FALSE, "Global\\PELORINMUTEX_CHCONFIG")) {
    CloseHandle(chconfig);
    ErrorBox("起動に失敗しました。");
    CoRevokeClassObject(cookie);
    return 1;
  }
  if (HANDLE global = OpenMutexA(SYNCHRONIZE, FALSE, "Global\\pelorin_Quillon")) {
    CloseHandle(global);
    HANDLE local = OpenMutexA(SYNCHRONIZE, FALSE, "Local\\L_pelorin_Quillon");
    if (local) {
      CloseHandle(local);
    } else {
      ErrorBox("他ユーザによって起動しています。");
    }
    CoRevokeClassObject(cookie);
    return local ? 0 : 1;
  }
  HANDLE globalMutex = CreateMutexA(nullptr, TRUE, "Global\\pelorin_Quillon");
  const bool raced = globalMutex && GetLastError() == ERROR_ALREADY_EXISTS;
  HANDLE localMutex = raced ? nullptr : CreateMutexA(nullptr, TRUE, "Local\\L_pelorin_Quillon");
  if (!globalMutex || raced || !localMutex) {  // another instance started at the same moment
    if (globalMutex) CloseHandle(globalMutex);
    if (localMutex) CloseHandle(localMutex);
    CoRevokeClassObject(cookie);
    return 0;
  }

  int rc = 0;
  // SIGTERM and SIGINT end the loop, taken at its top level; after it they are taken in and
  // do nothing until the tables are saved and the instance is given up.
  std::optional<pel::CStopSignals> endSignals;
  {
    CSchedulerModule module(SchedulerConfig::FromRegistry());
    CScheduler& scheduler = module.Scheduler();
    // A database that cannot be read is not an error shown to the user: the manager runs
    // on without the clean-up, and the line says why the marks stayed.
    std::string dbFailure;
    const int cleaned = ResetRecordingMarks(&dbFailure);
    if (cleaned > 0) PEL_TRACE(quillon, "%d recording marks reset", cleaned);
    if (cleaned < 0)
      std::fprintf(stderr, "QUILLON: the recording marks are not reset: %s\n", dbFailure.c_str());
    scheduler.SetRecordedBytes(&RecordedBytesInFolder);
    scheduler.LoadTables();
    // Every message the loop takes from the thread's queue reaches the scheduler.
    const auto filter = pel::AddMessageFilter([&scheduler](const MSG& m) {
      if (m.hwnd == nullptr && m.message == WM_SCHEDULER_TICK) {
        scheduler.OnThreadMessage(m.message, m.wParam, m.lParam);
        return true;
      }
      return false;
    });
    scheduler.StartTimers();
    // logind's sleep notices reach the scheduler as the power notices of the main thread.
    CSleepWatch sleepWatch([&scheduler](unsigned pbt) { scheduler.OnThreadMessage(WM_POWERBROADCAST, pbt, 0); });
    // As a service the manager has no window (the service manager stops it with SIGTERM);
    // otherwise the hidden window, the tray icon and the settings sheet with its two pages.
    auto stations = [] {
      std::vector<CStationRecord> list;
      if (!LoadStations(list)) PEL_TRACE(quillon, "the station list cannot be read");
      return list;
    };
    CKeywordRuleStore keywordRules(scheduler);
    std::unique_ptr<CTrayWindow> tray;
    if (!service)
      tray = std::make_unique<CTrayWindow>(module, stations, [&scheduler, &keywordRules, stations] {
        return new KeywordPage(scheduler, keywordRules, stations());
      });
    // A real end of the machine's session ends tuner 0's recording and quits.
    CSessionEndWatch sessionEnd(QDBusConnection::systemBus(), [&scheduler] {
      scheduler.EndTuner(0);
      PostQuitMessage(0);
    });
    if (FAILED(CoResumeClassObjects())) {  // another manager holds the bus name
      std::fprintf(stderr, "QUILLON: the class cannot be published\n");
      rc = 4;
    } else {
      std::fprintf(stderr, "QUILLON: ready\n");
      // The service manager learns that the service runs once its class is published.
      if (service) {
        std::fprintf(stderr, "QUILLON: Service started\n");
        if (!NotifyServiceManager("READY=1\nSTATUS=Service started"))
          PEL_TRACE(quillon, "the service manager cannot be told that the service runs");
      }
      endSignals.emplace();
      rc = QCoreApplication::exec();
      endSignals->Ignore();
      if (service) NotifyServiceManager("STOPPING=1");
    }
    module.FlushUpdates();
    scheduler.SaveTables();
    scheduler.StopTimers();
    pel::RemoveMessageFilter(filter);
  }
  CoRevokeClassObject(cookie);
  ReleaseMutex(globalMutex);
  ReleaseMutex(localMutex);
  CloseHandle(globalMutex);
  CloseHandle(localMutex);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  // Without a display the manager still runs: its windows are drawn off screen.
  if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The widgets' start-up notes a missing runtime folder (and then uses its own); the
  // manager's standard error keeps only its own messages.
  static QtMessageHandler previous = qInstallMessageHandler(
      [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) return;
        if (previous) previous(type, context, text);
      });
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  bool service = false;
  for (int i = 1; i < argc; ++i) service = service || IsServiceSwitch(argv[i]);
  const pel::ServerSwitch sw = pel::ParseServerSwitch(
      pel::CommandLineOf(argc, argv),
      {pel::ServerSwitch::UnregServer, pel::ServerSwitch::RegServer, pel::ServerSwitch::Embedding,
       pel::ServerSwitch::Automation});
  switch (sw) {
    case pel::ServerSwitch::RegServer:
      RegisterTaskSchedulerClass("\"" + pel::ProgramPath().string() + "\"");
      return 0;
    case pel::ServerSwitch::UnregServer:
      return SUCCEEDED(pel::UnregisterClass(pel::scheduler::CLSID_TaskScheduler)) ? 0 : 1;
    default:
      return Serve(service);
  }
}
