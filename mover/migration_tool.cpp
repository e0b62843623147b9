/*
 * Runs the migration from start to exit code: it reads the settings, parses the switches, refuses
 * to start beside the programs that hold two named mutexes, and then runs either the wizard or the
 * worker alone. The configuration mutex is held for the whole of that work, and a running QUILLON
 * is sent a command before it and started again after it.
 */
#include "mover/migration_tool.h"

#include "mover/migration_settings.h"
#include "mover/migration_wizard.h"
#include "mover/migration_worker.h"
#include "platform/win/kernel_objects.h"
#include "platform/win/loop/message_queue.h"
#include "platform/win/paths.h"

#include <QApplication>
#include <QEventLoop>

namespace mover {
namespace {

// True when the named mutex could be made and did not exist before; it is closed again.
bool MutexIsFree(const char* name) {
  HANDLE h = CreateMutexA(nullptr, FALSE, name);
  // A null handle counts as taken. GetLastError is read before CloseHandle, which may change it.
  const bool existed = h == nullptr || GetLastError() == ERROR_ALREADY_EXISTS;
  if (h) CloseHandle(h);
  return !existed;
}

}  // namespace

int RunMigrationTool(const std::string& commandLine, int showCommand) {
  MigrationSettings& s = MigrationSettings::Instance();
  s.Exchange(false);
  // Exchange(false) marked every field. Only Veru and the Enable fields stay marked, so a later
  // Exchange(true) writes those and whatever the storage page sets; the values stay readable.
  s.CommonAppData.isSet = s.flag1.isSet = s.flag2.isSet = s.InstallPath.isSet = s.VideoFilePath.isSet = false;
  for (int i = 0; i < 3; ++i) s.Path[i].isSet = s.Capacity[i].isSet = false;

  const std::uint32_t flags = ParseMigrationSwitches(SplitCommandLine(commandLine));
  const std::string caption = ((flags & kFlagInstaller) && (flags & kFlagStrage)) ? "保存場所設定ウィザード"
                                                                                  : "ビデオ情報移行ウィザード";
  if (!MutexIsFree("Global\\PELORINMUTEX")) {
    ShowToolMessage(ProductDisplayName() + "関連アプリケーションが起動中は起動できません。", caption, 's');
    return kExitRefused;
  }
  if (!MutexIsFree("Global\\PELORINMUTEX_CHCONFIG")) {
    ShowToolMessage("チューナ設定が起動中は起動できません。", caption, 's');
    return kExitRefused;
  }
  // Held until the work ends, so a second run started meanwhile is refused by the check above.
  HANDLE config = CreateMutexA(nullptr, TRUE, "Global\\PELORINMUTEX_CHCONFIG");

  bool quillonWasRunning = false;
  if (HWND q = FindWindowA(nullptr, "QUILLON Window")) {
    SendMessageA(q, WM_COMMAND, 102, 0);
    quillonWasRunning = true;
  }

  int result;
  // Without a page bit, as for "/db", the worker runs alone.
  if (flags & kPageMask) {
    auto* wizard = new MigrationWizard(QString::fromStdString(caption), flags);
    wizard->setModal(false);
    (void)showCommand;
    wizard->show();
    QEventLoop loop;
    QObject::connect(wizard, &QDialog::finished, &loop, &QEventLoop::quit);
    loop.exec();
    result = wizard->ExitCode();
    delete wizard;
  } else {
    MigrationWorker& worker = MigrationWorker::Instance();
    worker.SetFlags(flags);
    worker.Start();
    worker.Join();
    result = kExitHeadless;
  }

  if (config) {
    ReleaseMutex(config);
    CloseHandle(config);
  }
  if (quillonWasRunning) {
    // The suite's programs carry no ".exe" here.
    const std::string program = pel::PathJoin(
        pel::ToNativePath(s.InstallPath.value.empty() ? pel::FolderPath(pel::Folder::Install).string()
                                                      : s.InstallPath.value),
        "QUILLON");
    // A failed start is shown but leaves the exit code as it is.
    if (LaunchWithShell(program.c_str(), nullptr, nullptr) != 0)
      ShowToolMessage("Quillon起動に失敗しました。", "チューナ設定", 'w');
  }
  return result;
}

}  // namespace mover
