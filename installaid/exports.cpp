// The exported functions of the installer support library.
#include "installaid/installaid.h"

#include "installaid/device_check.h"
#include "installaid/file_ops.h"
#include "installaid/folder_tree.h"
#include "platform/dshow/device_enum.h"
#include "platform/hw/pnp_devices.h"
#include "platform/hw/sim_devices.h"
#include "platform/win/paths.h"
#include "platform/win/process.h"
#include "platform/win/trace.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

PEL_TRACE_CHANNEL(installaid);

namespace {

std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

}  // namespace

int DevCheck(int* directShowFound, int* byDescription, int* byHardwareId, const char* logFolder) {
  const std::string folder = Text(logFolder);
  // The device enumerator of this process, with the configured simulated cards in it.
  static const bool registered = [] {
    return SUCCEEDED(pel::RegisterSystemDeviceEnum()) && SUCCEEDED(pel::hw::RegisterConfiguredCardsOnce());
  }();
  if (!registered) PEL_TRACE(installaid, "device enumerator not registered");
  auto list = installaid::MakePnpDeviceList(pel::hw::ListPnpDevices());
  const installaid::DevCheckResult r = installaid::RunDevCheck(list.get(), folder);
  if (byDescription) *byDescription = r.byDescription;
  if (byHardwareId) *byHardwareId = r.byHardwareId;
  if (directShowFound) *directShowFound = r.directShowFound;
  return 0;
}

int OpenFileFromShell(HWND owner, const char* file, const char* parameters, const char* folder, int* result) {
  const bool opened = installaid::OpenWithShell(owner, file, parameters, folder);
  if (result) *result = opened ? 1 : 0;
  return opened ? 0 : -1;
}

int GetVolmInformation(const char* rootPath, int* kind) {
  // No system dialog exists for an empty drive here; a failed read is the answer.
  struct statfs fs{};
  const std::string path = pel::ToNativePath(Text(rootPath));
  if (path.empty() || ::statfs(path.c_str(), &fs) != 0) {
    if (kind) *kind = -1;
    return -1;
  }
  const int k = installaid::VolumeKindForFsType(static_cast<long>(fs.f_type));
  if (kind) *kind = k;
  return k > 0 ? 0 : -2;
}

int CreateDirc(const char* path, int* result) {
  const bool ok = installaid::CreateFolderWithAccess(Text(path));
  if (result) *result = ok ? 0 : 1;
  return ok ? 0 : -1;
}

int MoveFileFromSupportDir(const char* from, const char* to, int* result) {
  const bool ok = installaid::MoveFileIntoPlace(pel::ToNativePath(Text(from)), pel::ToNativePath(Text(to)));
  if (result) *result = ok ? 0 : 1;
  return ok ? 0 : -1;
}

int DelFile(const char* path, int* result) {
  const std::string file = pel::ToNativePath(Text(path));
  bool ok = false;
  if (!file.empty()) {
    // A process that has the file loaded keeps its copy of it; it is named in the trace
    // and left alone.
    if (const unsigned pid = installaid::FindProcessUsingFile(file)) {
      if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, pid)) CloseHandle(h);
      PEL_TRACE(installaid, "%s is loaded by process %u", file.c_str(), pid);
    }
    struct stat st{};
    ok = ::lstat(file.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(file.c_str()) == 0;
  }
  if (result) *result = ok ? 0 : 1;
  return ok ? 0 : -1;
}
