// The configuration program's frame with real processes beside it: the viewer's and a
// second run's mutexes (held by another process, and by a running Pelsetup program), the
// tuners held at the real arbitration server, QUILLON's window told to quit and the
// programs started at the end, the overlay value saved and restored, the log, and the
// shared routines.
#include "setup/pelsetup_run.h"

#include "foundation/tests/station_test_util.h"
#include "interface/pel_arbiter_ids.h"
#include "platform/com/local_server.h"
#include "platform/win/kernel_objects.h"
#include "platform/win/loop/message_queue.h"
#include "platform/win/paths.h"
#include "platform/win/product_registry.h"
#include "setup/tests/setup_env.h"
#include "setup/tuner_dialog.h"
#include "testkit/pump.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace setuptest;
using namespace pelsetup;
using std::chrono::seconds;

using pel::reg::kRendererKey;
constexpr const char* kOverlay = "use hardware overlay";

QApplication& App() {
  static int argc = 1;
  static char name[] = "pelsetup_run_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

template <typename F>
bool WaitFor(F condition, seconds limit = seconds(20)) {
  App();
  return pel::testkit::PumpUntil(condition, static_cast<int>(std::chrono::milliseconds(limit).count()));
}

bool MutexExists(const char* name) {
  HANDLE h = OpenMutexA(SYNCHRONIZE, FALSE, name);
  if (h) CloseHandle(h);
  return h != nullptr;
}

// The programs started from the install folder, in order.
std::vector<std::string> Starts() {
  std::vector<std::string> v;
  const std::string text = pel::testkit::ReadFile(pel::testkit::RootPath("starts"));
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    v.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return v;
}

class PelsetupRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    App();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ASSERT_EQ(pel::InitializeLocalServers(), S_OK);
    pel::EnsureThreadQueue();
  }
  void SetUp() override {
    ResetRegistry();
    RemoveDatabase();
    ForgetProductDisplayName();
    fs::remove(SetupLogPath());
    fs::remove(pel::testkit::RootPath("starts"));
    ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, kProduct, "PelsetupLogMode", 1), 0);
    boxes_.clear();
    SetSetupBoxShower([this](const SetupBox& b) {
      boxes_.push_back(b.caption + "|" + b.text + (b.icon == BoxIcon::Error ? "|error" : "|warning") +
                       (b.topmost ? "|topmost" : ""));
    });
  }
  void TearDown() override { SetSetupBoxShower(nullptr); }
  // The stand-ins for QUILLON and the viewer in the install folder.
  static void InstallPrograms(bool viewer) {
    for (const char* name : {"QUILLON", "pelorin"}) {
      fs::remove(Install(name));
      if (viewer || std::string(name) == "QUILLON")
        fs::create_symlink(PEL_HELPER_DIR "/fake_quillon", Install(name));
    }
  }
  // A run whose dialog only answers; what the dialog saw is kept.
  int RunWithDialog(const char* commandLine, int answer) {
    PelsetupRunHooks hooks;
    hooks.showDialog = [&](CTunerSettingsDialog&) {
      configurationHeld_ = MutexExists(kConfigurationMutex);
      overlayDuring_ = RegDword(HKEY_CURRENT_USER, kRendererKey, kOverlay);
      return answer;
    };
    return RunPelsetup(commandLine, hooks);
  }

  std::vector<std::string> boxes_;
  bool configurationHeld_ = false;
  std::optional<DWORD> overlayDuring_;
};

TEST(PelsetupSwitch, OnlyTheExactWordStartsTheViewer) {
  struct Case {
    const char* line;
    bool set;
  } cases[] = {
      {"/StartPELORIN", true},      {"-StartPELORIN", true},     {"x\t/StartPELORIN  y", true},
      {"/startpelorin", false},     {"/StartPELORINX", false},   {"\"/StartPELORIN\"", false},
      {"", false},                  {"StartPELORIN", false},
  };
  for (const Case& c : cases) EXPECT_EQ(HasStartViewerSwitch(c.line), c.set) << c.line;
}

TEST_F(PelsetupRun, TheLogIsWrittenOnlyWhenSwitchedOnAndCutAtACharacter) {
  for (std::optional<DWORD> mode : {std::optional<DWORD>(), std::optional<DWORD>(0)}) {
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kProduct);
    if (mode) {
      ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, kProduct, "PelsetupLogMode", *mode), 0);
    }
    ReadSetupLogMode();
    WriteSetupLog("line %d", 1);
    EXPECT_FALSE(fs::exists(SetupLogPath()));
  }
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, kProduct, "PelsetupLogMode", 1), 0);
  ReadSetupLogMode();
  WriteSetupLog("チューナ%d", 2);
  WriteSetupLog("%s", ("a" + std::string(300, 'x') + std::string(200, '\x41') + std::string(60, 'y')).c_str());
  // 254 two-byte characters and one more that would end past byte 511.
  std::string wide;
  for (int i = 0; i < 256; ++i) wide += "あ";
  WriteSetupLog("%s", wide.c_str());
  const auto lines = LogLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "チューナ2");
  EXPECT_EQ(lines[1].size(), 511u);
  EXPECT_EQ(pel::Cp932Length(lines[2]), 510u) << "never half a character";
}

TEST_F(PelsetupRun, FoldersEditionAndProgramStarts) {
  const std::string install = Install();
  EXPECT_EQ(GetInstallPathValue(), install);
  EXPECT_EQ(GetInstallFolder(), install + "/");
  struct Case {
    std::optional<DWORD> veru;
    const char* name;
  } cases[] = {{std::nullopt, "PELORIN"}, {0, "PELORIN"}, {1, "PELORIN Veru"}, {7, "PELORIN Veru"}};
  for (const Case& c : cases) {
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey);
    if (c.veru) {
      ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey, "Veru", *c.veru), 0);
    }
    ForgetProductDisplayName();
    EXPECT_EQ(GetProductDisplayName(), c.name);
  }
  InstallPrograms(false);
  EXPECT_EQ(RunProgram(JoinInstallPath(install, "QUILLON")), 0);
  ASSERT_TRUE(WaitFor([] { return Starts() == std::vector<std::string>{"QUILLON"}; }));
  EXPECT_EQ(RunProgram(JoinInstallPath(install, "none")), -1);
  EXPECT_EQ(boxes_, (std::vector<std::string>{"|指定されたファイルが見つかりません。|warning|topmost"}));
  // Without the value the instance's install folder stands in, never the current folder.
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, kProduct);
  const std::string instance = pel::FolderPath(pel::Folder::Install).string();
  EXPECT_EQ(GetInstallFolder(), instance + "/");
  EXPECT_EQ(GetInstallPathValue(), instance);
}

TEST_F(PelsetupRun, TheRegistryWrapperKeepsToItsTypes) {
  const std::string path = std::string(kProduct) + "\\Wrapper";
  CSetupRegKey key;
  EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, path, KEY_READ), ERROR_FILE_NOT_FOUND) << "reading never creates";
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, path, KEY_READ | KEY_WRITE), ERROR_SUCCESS);
  struct Case {
    const char* type;
    const char* text;
    LSTATUS result;
    std::optional<DWORD> dword;
    std::optional<std::vector<BYTE>> binary;
  } cases[] = {
      {"REG_DWORD", "12abc", ERROR_SUCCESS, 12u, std::nullopt},
      {"reg_dword", "-1", ERROR_SUCCESS, 0xFFFFFFFFu, std::nullopt},
      {"REG_DWORD", "", ERROR_SUCCESS, 0u, std::nullopt},
      {"Reg_Binary", "258", ERROR_SUCCESS, std::nullopt, std::vector<BYTE>{2, 1, 0, 0}},
      {"REG_MULTI_SZ", "x", ERROR_INVALID_PARAMETER, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.text);
    RegDeleteValueA(key.Handle(), "v");
    EXPECT_EQ(key.SetTyped("v", c.text, c.type), c.result);
    EXPECT_EQ(RegDword(HKEY_LOCAL_MACHINE, path, "v"), c.dword);
    EXPECT_EQ(RegBinary(HKEY_LOCAL_MACHINE, path, "v"), c.binary);
    EXPECT_EQ(key.ValueExists("v"), c.result == ERROR_SUCCESS);
  }
  ASSERT_EQ(key.SetTyped("s", "テキスト", "REG_SZ"), ERROR_SUCCESS);
  EXPECT_EQ(key.QueryStringOr("s", "-"), "テキスト");
  EXPECT_EQ(key.QueryDWORDOr("s", 9), 9u) << "a string is no DWORD";
  ASSERT_EQ(key.SetDWORD("d", 5), ERROR_SUCCESS);
  EXPECT_EQ(key.QueryStringOr("d", "-"), "-") << "a DWORD is no string";
  const std::string expandable = "%PELORIN_ROOT%/x";
  ASSERT_EQ(RegSetValueExA(key.Handle(), "e", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(expandable.c_str()),
                           static_cast<DWORD>(expandable.size() + 1)),
            ERROR_SUCCESS);
  std::string text;
  EXPECT_NE(key.QueryString("e", text), ERROR_SUCCESS) << "expandable text only when asked";
  ASSERT_EQ(key.QueryString("e", text, 512, true), ERROR_SUCCESS);
  EXPECT_EQ(text, pel::InstanceRoot().string() + "/x");
  CSetupRegKey child;
  ASSERT_EQ(child.Create(HKEY_LOCAL_MACHINE, path + "\\Child", KEY_ALL_ACCESS), ERROR_SUCCESS);
  child.Close();
  key.Close();
  EXPECT_NE(CSetupRegKey::DeleteKey(HKEY_LOCAL_MACHINE, path), ERROR_SUCCESS) << "not recursive";
  EXPECT_EQ(CSetupRegKey::DeleteKey(HKEY_LOCAL_MACHINE, path + "\\Child"), ERROR_SUCCESS);
  EXPECT_EQ(CSetupRegKey::DeleteKey(HKEY_LOCAL_MACHINE, path), ERROR_SUCCESS);
  EXPECT_TRUE(CSetupRegKey::KeyFails(HKEY_LOCAL_MACHINE, path));
}

TEST_F(PelsetupRun, AViewerOrAnotherRunRefusesTheStartAndChangesNothing) {
  pel::testkit::CChildProcess quillon({PEL_HELPER_DIR "/fake_quillon", "serve"});
  ASSERT_EQ(Trim(quillon.ReadLine()), "ready");
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_CURRENT_USER, kRendererKey, kOverlay, 1), 0);
  struct Case {
    const char* mutex;
    const char* box;
    const char* log;
  } cases[] = {
      {kViewerMutex, "チューナ設定|PELORIN関連アプリケーションが起動中です。|error|topmost",
       "PELORIN関連アプリケーションが起動中です。終了します。"},
      {kConfigurationMutex, "チューナ設定|チューナ設定が起動中です。|error|topmost", "チューナ設定が起動中です。終了します。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mutex);
    boxes_.clear();
    pel::testkit::CChildProcess holder({PEL_HELPER_DIR "/hold_mutex", c.mutex});
    ASSERT_EQ(Trim(holder.ReadLine()), "held");
    EXPECT_EQ(RunWithDialog("/StartPELORIN", 1), kExitRefused);
    EXPECT_EQ(boxes_, std::vector<std::string>{c.box});
    EXPECT_TRUE(LogHas(c.log));
    EXPECT_TRUE(LogHas("引数: /StartPELORIN"));
    EXPECT_EQ(RegDword(HKEY_CURRENT_USER, kRendererKey, kOverlay), 1u);
    holder.CloseInput();
    EXPECT_EQ(holder.Finish(), 0);
  }
  EXPECT_FALSE(MutexExists(kConfigurationMutex));
  HWND window = FindWindowA(nullptr, "QUILLON Window");
  EXPECT_NE(window, nullptr) << "QUILLON was not touched";
  EXPECT_TRUE(Starts().empty());
  if (window) SendMessageA(window, WM_COMMAND, 102, 0);
  EXPECT_EQ(Trim(quillon.ReadLine()), "quit");
}

TEST_F(PelsetupRun, ARunStopsQuillonHoldsTheMutexAndRestoresTheOverlay) {
  InstallPrograms(false);
  struct Case {
    std::optional<DWORD> before;
    DWORD after;
  } cases[] = {{std::nullopt, 1}, {1, 1}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before ? std::to_string(*c.before) : "absent");
    fs::remove(pel::testkit::RootPath("starts"));
    RegDeleteTreeA(HKEY_CURRENT_USER, kRendererKey);
    if (c.before) {
      ASSERT_EQ(pel::testkit::SetRegDword(HKEY_CURRENT_USER, kRendererKey, kOverlay, *c.before), 0);
    }
    pel::testkit::CChildProcess quillon({PEL_HELPER_DIR "/fake_quillon", "serve"});
    ASSERT_EQ(Trim(quillon.ReadLine()), "ready");
    EXPECT_EQ(RunWithDialog("", 2), 2) << "the dialog's result is the exit code";
    EXPECT_EQ(Trim(quillon.ReadLine()), "quit");
    EXPECT_TRUE(configurationHeld_);
    EXPECT_EQ(overlayDuring_, 0u);
    EXPECT_EQ(RegDword(HKEY_CURRENT_USER, kRendererKey, kOverlay), c.after);
    EXPECT_FALSE(MutexExists(kConfigurationMutex));
    // Started again from the install folder, as it had been running.
    EXPECT_TRUE(WaitFor([] { return Starts() == std::vector<std::string>{"QUILLON"}; }));
    EXPECT_TRUE(LogHas("Quillonを終了させました。"));
    EXPECT_EQ(quillon.Finish(), 0);
  }
  // QUILLON stopped but missing from the install folder: the shell's box, then ours.
  fs::remove(Install("QUILLON"));
  {
    pel::testkit::CChildProcess quillon({PEL_HELPER_DIR "/fake_quillon", "serve"});
    ASSERT_EQ(Trim(quillon.ReadLine()), "ready");
    EXPECT_EQ(RunWithDialog("", 1), 1);
    EXPECT_EQ(Trim(quillon.ReadLine()), "quit");
  }
  EXPECT_EQ(boxes_, (std::vector<std::string>{"|指定されたファイルが見つかりません。|warning|topmost",
                                              "チューナ設定|Quillon起動に失敗しました。|warning|topmost"}));
  EXPECT_TRUE(LogHas("Quillonの起動に失敗。2"));
  boxes_.clear();
  // Without QUILLON running, nothing is started.
  fs::remove(pel::testkit::RootPath("starts"));
  EXPECT_EQ(RunWithDialog("", 1), 1);
  EXPECT_TRUE(Starts().empty());
  EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

TEST_F(PelsetupRun, TheSwitchStartsTheViewerOnlyForAFinishedConfiguration) {
  InstallPrograms(true);
  pel::testkit::CChildProcess quillon({PEL_HELPER_DIR "/fake_quillon", "serve"});
  ASSERT_EQ(Trim(quillon.ReadLine()), "ready");
  // No preset yet: neither the viewer nor QUILLON.
  EXPECT_EQ(RunWithDialog("-StartPELORIN", 2), 2);
  EXPECT_EQ(Trim(quillon.ReadLine()), "quit");
  EXPECT_TRUE(LogHas("プリセットテーブルが定義されていない、またはデバイスオーダーが0なのでPELORINを起動しません。"));
  // Presets and a tuner order: the viewer, and still not QUILLON (the viewer brings it up).
  AddStations({{1, 1, 1, "総合"}});
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, pel::reg::kDeviceOrderKey, "num", 1), 0);
  EXPECT_EQ(RunWithDialog("/StartPELORIN", 1), 1);
  EXPECT_TRUE(WaitFor([] { return Starts() == std::vector<std::string>{"pelorin"}; }));
  EXPECT_TRUE(boxes_.empty()) << boxes_.front();
  // A viewer that cannot be started: the shell's box, then the one naming the product.
  fs::remove(Install("pelorin"));
  EXPECT_EQ(RunWithDialog("/StartPELORIN", 1), 1);
  EXPECT_EQ(boxes_, (std::vector<std::string>{"|指定されたファイルが見つかりません。|warning|topmost",
                                              "チューナ設定|PELORIN の起動に失敗しました。|warning|topmost"}));
  EXPECT_TRUE(LogHas("PELORINの起動に失敗。2")) << "the system's code of the failed start";
}

TEST_F(PelsetupRun, ARunningConfigurationProgramKeepsASecondOneOut) {
  // A real Pelsetup: without the engine library its dialog opens with an empty list and
  // waits for the user, holding the configuration mutex.
  pel::testkit::ProgramOptions options;
  options.env["QT_QPA_PLATFORM"] = "offscreen";
  pel::testkit::CChildProcess first({PEL_PELSETUP}, options);
  ASSERT_TRUE(WaitFor([] { return MutexExists(kConfigurationMutex); }));
  EXPECT_EQ(RunWithDialog("", 1), kExitRefused);
  EXPECT_EQ(boxes_, (std::vector<std::string>{"チューナ設定|チューナ設定が起動中です。|error|topmost"}));
  first.Kill(15);
  first.Finish();
  ASSERT_TRUE(WaitFor([] { return IsNamedMutexFree(kConfigurationMutex); }));
}

TEST_F(PelsetupRun, ARunThroughWithOneTunerStartsTheViewer) {
  // One simulated card, the shipped files and the engine library: the real dialog hands
  // over to the channel wizard at once (here one that finishes without capture
  // parameters) and ends by itself.
  ASSERT_EQ(pel::RegisterModule(PEL_TVENGINE_MODULE), S_OK);
  const auto over = fs::copy_options::overwrite_existing | fs::copy_options::recursive;
  fs::copy(fs::path(PEL_SOURCE_DATA_DIR) / "HWSET.INI", Install("HWSET.INI"), over);
  fs::copy(fs::path(PEL_SOURCE_DATA_DIR) / "helper", Install("helper"), over);
  WriteCards("[Card0]\nModel=1500TV\n");
  InstallPrograms(true);
  AddStations({{1, 1, 1, "総合"}});
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey, "ViewMode", 1), 0);
  int wizards = 0;
  SetChannelWizardRunner([&](const ChannelWizardRequest&) {
    ++wizards;
    configurationHeld_ = MutexExists(kConfigurationMutex);
    return ChannelWizardOutcome{};
  });
  EXPECT_EQ(RunPelsetup("/StartPELORIN"), 0);
  SetChannelWizardRunner(nullptr);
  EXPECT_EQ(wizards, 1);
  EXPECT_TRUE(configurationHeld_);
  ASSERT_TRUE(WaitFor([] { return Starts() == std::vector<std::string>{"pelorin"}; }));
  const std::string type = "ELSA EX-VISION 1500TV Video Capture";
  EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, std::string(kProduct) + "\\PrefConfig\\" + type + "\\HWMPEG2 Video"));
  EXPECT_EQ(RegDword(HKEY_LOCAL_MACHINE, pel::reg::kDeviceOrderKey, "num"), 1u);
  EXPECT_EQ(RegDword(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey, "ViewMode"), 0u);
  EXPECT_FALSE(MutexExists(kConfigurationMutex));
  EXPECT_TRUE(boxes_.empty()) << boxes_.front();
  const auto lines = LogLines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], std::string(59, '='));
  EXPECT_EQ(lines[1].rfind("Pelsetup 起動 [", 0), 0u);
  EXPECT_EQ(lines[2], "引数: /StartPELORIN");
  EXPECT_TRUE(LogHas("チューナが１つなので、チャンネル設定ウィザードを起動します。"));
  EXPECT_TRUE(LogHas("PELORINを起動します。"));
  EXPECT_EQ(lines.back(), std::string(59, '='));
  EXPECT_EQ(lines[lines.size() - 2], "Pelsetup 正常終了");
}

// The real arbitration server, with another program that wants the tuners.
class PelsetupArbiter : public PelsetupRun {
 protected:
  void SetUp() override {
    PelsetupRun::SetUp();
    ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, pel::reg::kDeviceOrderKey, "num", 2), 0);
    ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, pel::reg::kDeviceOrderKey, "0", "\\\\?\\pci#tuner#0"), 0);
    ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, pel::reg::kDeviceOrderKey, "1", "\\\\?\\pci#tuner#1"), 0);
    pel::arbiter::RegisterPelArbiterClass(std::string("\"") + PEL_ARBITER + "\"");
  }
};

TEST_F(PelsetupArbiter, EveryTunerIsHeldUntilTheDialogObjectLetsGo) {
  pel::testkit::CChildProcess rival({PEL_HELPER_DIR "/arbiter_rival", PEL_ARBITER});
  ASSERT_EQ(Trim(rival.ReadLine()), "ready");
  {
    CTunerSettingsDialog dialog;
    ASSERT_EQ(dialog.HoldAllTuners(), S_OK);
    ASSERT_TRUE(dialog.HoldsArbiter());
    for (int i : {0, 1}) {
      // A higher priority asks the configuration program, which refuses.
      rival.WriteLine("alloc " + std::to_string(i) + " 5");
      std::string answer;
      ASSERT_TRUE(WaitFor([&] { return !(answer = Trim(rival.ReadLine(std::chrono::milliseconds(50)))).empty(); }));
      EXPECT_EQ(answer, "hr 8000FFFF") << i;
    }
  }
  // The release travels to the server after the object has gone here; the tuners come
  // free once it arrives.
  EXPECT_TRUE(WaitFor([&] {
    rival.WriteLine("alloc 0 5");
    return Trim(rival.ReadLine()) == "hr 00000000";
  })) << "free once the dialog object has gone";
}

TEST_F(PelsetupArbiter, TheProgramHoldsEveryTunerWhileItsDialogIsOpen) {
  // The real program, with the arbitration server registered as an install leaves it.
  pel::testkit::CChildProcess rival({PEL_HELPER_DIR "/arbiter_rival", PEL_ARBITER});
  ASSERT_EQ(Trim(rival.ReadLine()), "ready");
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_CURRENT_USER, kRendererKey, kOverlay, 1), 0);
  pel::testkit::ProgramOptions options;
  options.env["QT_QPA_PLATFORM"] = "offscreen";
  pel::testkit::CChildProcess program({PEL_PELSETUP}, options);
  // The overlay is switched off once the tuners are held, just before the dialog shows.
  ASSERT_TRUE(WaitFor([] { return RegDword(HKEY_CURRENT_USER, kRendererKey, kOverlay) == 0u; }));
  for (int i : {0, 1}) {
    rival.WriteLine("alloc " + std::to_string(i) + " 5");
    std::string answer;
    ASSERT_TRUE(WaitFor([&] { return !(answer = Trim(rival.ReadLine(std::chrono::milliseconds(50)))).empty(); }));
    EXPECT_EQ(answer, "hr 8000FFFF") << "tuner " << i << " is the configuration program's";
  }
  program.Kill(15);
  program.Finish();
  EXPECT_TRUE(WaitFor([&] {
    rival.WriteLine("alloc 0 5");
    return Trim(rival.ReadLine()) == "hr 00000000";
  })) << "free once the program has gone";
}

TEST_F(PelsetupArbiter, ATunerHeldByAnotherProgramRefusesTheRun) {
  pel::testkit::CChildProcess rival({PEL_HELPER_DIR "/arbiter_rival", PEL_ARBITER});
  ASSERT_EQ(Trim(rival.ReadLine()), "ready");
  rival.WriteLine("alloc 1 1");
  ASSERT_EQ(Trim(rival.ReadLine()), "hr 00000000");
  EXPECT_EQ(RunWithDialog("", 1), kExitRefused);
  EXPECT_EQ(boxes_, (std::vector<std::string>{"チューナ設定|PELORIN関連アプリケーションが起動中です。|error|topmost"}));
  EXPECT_FALSE(MutexExists(kConfigurationMutex));
  // The tuner that was allocated before the refusal is free again.
  EXPECT_TRUE(WaitFor([&] {
    rival.WriteLine("alloc 0 1");
    return Trim(rival.ReadLine()) == "hr 00000000";
  }));
}

}  // namespace
