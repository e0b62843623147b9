#include "guidefetch/guidefetch.h"

#include "guidefetch/epg_loader.h"
#include "guidefetch/loader_settings.h"
#include "guidefetch/program_import.h"
#include "guidefetch/progress_dialog.h"
#include "guidefetch/text_routines.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"
#include "platform/win/trace.h"

#include <QApplication>

#include <exception>
#include <mutex>

PEL_TRACE_CHANNEL(guidefetch);

namespace {

// One call at a time per process: the cache folder, the key and the store are the
// library's.
std::mutex g_callLock;

std::string ReadValue(const std::string& keyPath, const char* name, DWORD firstSize) {
  std::string value;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return value;
  gfetch::ReadRegString(key, name, value, firstSize, 7);
  RegCloseKey(key);
  return value;
}

const char kNoUser[] =
    "\xE3\x83\xA6\xE3\x83\xBC\xE3\x82\xB6\xE3\x83\xBC\xE7\x99\xBB\xE9\x8C\xB2\xE3\x81\x8C\xE8\xA1\x8C\xE3\x81\xAA"
    "\xE3\x82\x8F\xE3\x82\x8C\xE3\x81\xA6\xE3\x81\x84\xE3\x81\xBE\xE3\x81\x9B\xE3\x82\x93\xE3\x80\x82\n\n[\xE3\x82"
    "\xB9\xE3\x82\xBF\xE3\x83\xBC\xE3\x83\x88]-[\xE3\x83\x97\xE3\x83\xAD\xE3\x82\xB0\xE3\x83\xA9\xE3\x83\xA0]-[PELO"
    "RIN]-[RUVUR-EPG Veru\xE3\x83\xA6\xE3\x83\xBC\xE3\x82\xB6\xE3\x83\xBC\xE7\x99\xBB\xE9\x8C\xB2]\xE3\x81\xA7\xE3"
    "\x83\xA6\xE3\x83\xBC\xE3\x82\xB6\xE3\x83\xBC\xE7\x99\xBB\xE9\x8C\xB2\xE3\x82\x92\xE8\xA1\x8C\xE3\x81\xAA\xE3"
    "\x81\xA3\xE3\x81\xA6\xE3\x81\x8F\xE3\x81\xA0\xE3\x81\x95\xE3\x81\x84\xE3\x80\x82";

}  // namespace

BOOL OpenGuideFetchDlg(HWND hParent, LPCSTR szCacheDir, LPCSTR szRegKey) {
  std::lock_guard<std::mutex> lock(g_callLock);
  try {
    const std::string cache = szCacheDir ? szCacheDir : "";
    const std::string product = szRegKey ? szRegKey : "";
    gfetch::CEPGLoader::SetCacheFolder(cache);
    gfetch::CEPGLoader::SetRegistryKey(product);

    const std::string stationDb = pel::InstallFile("StationDB.ini").string();
    const std::string userId = ReadValue(pel::reg::BelowKey(product, pel::reg::kGuideUserId),
                                         pel::reg::kGuideUserId.name, 128);
    const bool window = hParent != nullptr && qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    if (userId.empty()) {
      // Silent mode must not wait for a person: the refusal is traced instead.
      if (window) gfetch::ShowMessageBox(nullptr, kNoUser, false);
      else PEL_TRACE(guidefetch, "no user identifier (GuideFetch\\UserID): nothing is downloaded");
      return FALSE;
    }
    std::string region =
        ReadValue(pel::reg::BelowKey(product, pel::reg::kRegion), pel::reg::kRegion.name, 128);
    if (region.empty()) region = gfetch::kDefaultRegion;

    gfetch::CLoaderSettings settings;
    std::string why;
    if (!settings.LoadConfiguration(&why)) PEL_TRACE(guidefetch, "%s", why.c_str());
    settings.SetDays(-1);
    settings.SetUserId(userId);
    settings.SetHostStation(gfetch::FindStationCode(stationDb, region));

    if (window) {
      gfetch::CDownloadProgressDlg dialog(settings);
      dialog.exec();
    } else {
      gfetch::CEPGLoader run(settings, nullptr);
      run.Run();
    }
    gfetch::OpenEPGStore(cache);
    gfetch::ImportProgramInformation();
    return TRUE;
  } catch (const std::exception& e) {
    PEL_TRACE(guidefetch, "the call ended with %s", e.what());
    return FALSE;
  }
}
