// The channel table reads and writes its saved index through the logged registry key: a
// missing key, a missing value or a value of another type each leave index 0 and one
// "regerr" entry in the viewer's log. A program of its own, because the log's settings
// are read once per process and this one must have the log file on from the start.
#include "foundation/channel_table.h"
#include "foundation/log/log.h"
#include "foundation/user_settings.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"

#include "station_test_util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

struct NoTuner : ITunerAccess {
  HRESULT SetChannel(DWORD, DWORD) override { return S_OK; }
};
struct NoCallback : IAppCallback {
  void Notify(DWORD) override {}
};

std::string LogText() {
  Utlo::Log::GetLogWriter()->Flush();
  std::string name;
  Utlo::Log::MakeLogFileName(name, false);
  std::ifstream in(name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(FreshDatabase, RegistryFailuresOfTheSavedIndexAreLogged) {
  // The log file on, each line written at once (read once, by the first log call).
  HKEY setting = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey, 0, nullptr, 0,
                            KEY_WRITE, nullptr, &setting, nullptr),
            ERROR_SUCCESS);
  const DWORD logging = Utlo::Log::kLogFile | Utlo::Log::kLogFlushEachLine;
  ASSERT_EQ(RegSetValueExA(setting, "Logging", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&logging), sizeof logging),
            ERROR_SUCCESS);
  RegCloseKey(setting);
  ASSERT_EQ(Utlo::Log::GetLoggingFlags(), logging);
  RegDeleteTreeA(HKEY_CURRENT_USER, pel::reg::kProductKey);
  AddStations({{1, 1, 21, "TV1"}, {2, 1, 27, "TV2"}, {3, 1, 40, "TV3"}});

  NoTuner tuner;
  NoCallback callback;
  auto loadedIndex = [&](DWORD viewMode, DWORD device) {
    CChannelTable table(&callback, &tuner);
    table.LoadLastChannel(viewMode, device);
    int i = -1;
    table.GetCurrentIndex(&i);
    return i;
  };

  // No key at all.
  EXPECT_EQ(loadedIndex(1, 0), 0);
  EXPECT_EQ(Count(LogText(), std::string("regerr open. hr[0x80070002],0x20019,0x80000001,") + pel::reg::kProductKey), 1u)
      << LogText();

  // The key without the value of this view.
  ASSERT_TRUE(pel::WriteUserDword(pel::reg::kProductKey, "ChannelTableIndex", 2));
  EXPECT_EQ(loadedIndex(3, 1), 0);
  EXPECT_EQ(Count(LogText(), "regerr qdw. hr[0x80070002],ChannelTableIndex1"), 1u) << LogText();

  // A value of another type.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, pel::reg::kProductKey, 0, KEY_WRITE, &key), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, "ChannelTableIndex0", 0, REG_SZ, reinterpret_cast<const BYTE*>("1"), 2),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(loadedIndex(3, 0), 0);
  EXPECT_EQ(Count(LogText(), "regerr qdw. hr[0x8007000d],ChannelTableIndex0"), 1u) << LogText();

  // A readable value: no further report.
  EXPECT_EQ(loadedIndex(1, 0), 2);
  EXPECT_EQ(Count(LogText(), "regerr"), 3u) << LogText();
}

}  // namespace
