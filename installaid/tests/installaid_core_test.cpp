// The installer support library's pieces: the log, the board walks over a device list,
// the capture-device lookup through the system device enumerator, folder paths and trees.
#include "installaid/device_check.h"
#include "installaid/file_ops.h"
#include "installaid/folder_tree.h"
#include "installaid/setup_log.h"
#include "platform/com/class_table.h"
#include "platform/dshow/device_enum.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>
#include <map>
#include <regex>

namespace {

namespace fs = std::filesystem;
using namespace installaid;

std::string Folder(const std::string& name) {
  const std::string dir = pel::testkit::RootPath(name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::string Log(const std::string& folder) { return pel::testkit::ReadFile(folder + "/SetupMSG.txt"); }

TEST(SetupLog, EntriesAreStampedAppendedAndCut) {
  const std::string dir = Folder("log1");
  EXPECT_EQ(SetupLogPath(dir), dir + "/SetupMSG.txt");
  EXPECT_EQ(SetupLogPath(dir + "/"), dir + "/SetupMSG.txt");
  EXPECT_EQ(SetupLogPath(""), pel::testkit::RootPath("C/SetupMSG.txt")) << "the instance's system drive";
  EXPECT_EQ(SetupLogPath("C:\\Setup"), pel::testkit::RootPath("C/Setup/SetupMSG.txt"));
  EXPECT_EQ(SetupLogPath(std::string(250, 'a')), "") << "a path above 259 characters is not written";
  ASSERT_TRUE(AppendSetupMessage(dir, "one\n"));
  ASSERT_TRUE(AppendSetupMessage(dir, "two"));
  const std::string text = Log(dir);
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[\d\d/\d\d/\d\d \d\d:\d\d:\d\d\.\d\d\d\] one\n)"
                                                R"(\[\d\d/\d\d/\d\d \d\d:\d\d:\d\d\.\d\d\d\] two)")))
      << text;
  // An entry holds at most 1023 characters, stamp included, cut at a character boundary.
  const std::string dir2 = Folder("log2");
  std::string longText;
  for (int i = 0; i < 400; ++i) longText += "あ";  // 3 bytes each
  ASSERT_TRUE(AppendSetupMessage(dir2, longText));
  const std::string cut = Log(dir2);
  EXPECT_LE(cut.size(), 1023u);
  EXPECT_GE(cut.size(), 1021u);
  EXPECT_EQ((cut.size() - 24) % 3, 0u) << "no broken character at the end";
}

TEST(SetupLog, ALogAbove512000BytesStartsAgain) {
  const std::string dir = Folder("log3");
  ASSERT_TRUE(pel::testkit::WriteFile(dir + "/SetupMSG.txt", std::string(600000, 'x')));
  ASSERT_TRUE(AppendSetupMessage(dir, "fresh\n"));
  const std::string text = Log(dir);
  EXPECT_EQ(text.size(), 24u + 6u);
  EXPECT_EQ(text.substr(24), "fresh\n");
  // Exactly at the limit it is kept.
  ASSERT_TRUE(pel::testkit::WriteFile(dir + "/SetupMSG.txt", std::string(512000, 'x')));
  ASSERT_TRUE(AppendSetupMessage(dir, "more\n"));
  EXPECT_EQ(fs::file_size(dir + "/SetupMSG.txt"), 512000u + 24u + 5u);
}

// A device list of fixed answers; an entry's empty text is a failed read, and the walk
// ends with `endError` after the last entry.
class CFakeList final : public IDeviceList {
 public:
  struct Device {
    std::string description, hardwareId;
  };
  CFakeList(std::vector<Device> devices, DWORD endError = ERROR_NO_MORE_ITEMS)
      : devices_(std::move(devices)), end_(endError) {}
  bool Enum(DWORD i, DWORD* e) override {
    if (i < devices_.size()) return true;
    *e = end_;
    return false;
  }
  bool Description(DWORD i, std::string* t, DWORD* e) override { return Read(devices_[i].description, t, e); }
  bool FirstHardwareId(DWORD i, std::string* t, DWORD* e) override { return Read(devices_[i].hardwareId, t, e); }

 private:
  static bool Read(const std::string& v, std::string* t, DWORD* e) {
    if (v.empty()) {
      *e = ERROR_INVALID_DATA;
      return false;
    }
    *t = v;
    return true;
  }
  std::vector<Device> devices_;
  DWORD end_;
};

const std::string kBoard = std::string("Maker ") + kSupportedDescription + " #2";

TEST(BoardCheck, DescriptionThenHardwareIdWithTheLogOfEveryDevice) {
  struct Case {
    const char* name;
    std::vector<CFakeList::Device> devices;
    DWORD endError;
    int byDescription, byHardwareId;
    std::vector<std::string> logged, notLogged;
  };
  const std::vector<Case> cases = {
      {"no board",
       {{"Sound", "PCI\\VEN_8086&DEV_A348&SUBSYS_08691028&REV_10"}, {"", "USB\\VID_046D&PID_C52B"}},
       ERROR_NO_MORE_ITEMS, 2, 0,
       {"DEVICEDESC [0] :[Sound]\n", "HARDWAREID [0] :[PCI\\VEN_8086&DEV_A348&SUBSYS_08691028&REV_10]\n",
        "IsDvicName:SetupDiGetDeviceRegistryProperty[1] failed:  (0xd) ",
        "DEVICEDESC:SetupDiGetDeviceRegistryProperty[1] failed:  (0xd) ", "HARDWAREID [1] :[USB\\VID_046D&PID_C52B]\n"},
       {}},
      {"board with a foreign id",
       {{"Sound", "PCI\\X"}, {kBoard, "PCI\\VEN_1131&DEV_7130&SUBSYS_01001048&REV_01"}},
       ERROR_NO_MORE_ITEMS, 0, 2,
       {"DEVICEDESC [1] :[" + kBoard + "]\n"}, {}},
      {"supported board",
       {{kBoard, "PCI\\VEN_1131&DEV_7130&SUBSYS_814F1033&REV_01"}},
       ERROR_NO_MORE_ITEMS, 0, 0, {}, {"DEVICEDESC"}},
      {"walk fails",
       {{"Sound", "PCI\\X"}},
       ERROR_INVALID_HANDLE, 1, 0,
       {"IsDvicName:SetupDiEnumDeviceInfo[1] failed:  (0x6) ", "DEVICEDESC [0] :[Sound]\n"}, {}},
      {"description in another case",
       {{"maker vuv raradavizez/tv, philips (7130) wdm video capture", "PCI\\VEN_1131&DEV_7130&SUBSYS_814F1033"}},
       ERROR_NO_MORE_ITEMS, 2, 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = Folder("walk");
    CFakeList list(c.devices, c.endError);
    const DevCheckResult r = RunDevCheck(&list, dir);
    EXPECT_EQ(r.byDescription, c.byDescription);
    EXPECT_EQ(r.byHardwareId, c.byHardwareId);
    const std::string log = Log(dir);
    for (const std::string& l : c.logged) EXPECT_NE(log.find(l), std::string::npos) << l << "\nin\n" << log;
    for (const std::string& l : c.notLogged) EXPECT_EQ(log.find(l), std::string::npos) << l << "\nin\n" << log;
  }
  // No list at all: the walk fails.
  const std::string dir = Folder("walk");
  EXPECT_EQ(RunDevCheck(nullptr, dir).byDescription, kBoardWalkFailed);
}

class CaptureDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pel::RegisterSystemDeviceEnum(), S_OK);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
  }
  void TearDown() override {
    if (cookie_) pel::RemoveDeviceProvider(cookie_);
    CoUninitialize();
  }
  void Devices(std::vector<std::u16string> names) {
    cookie_ = pel::AddDeviceProvider([names](const GUID& category) {
      std::vector<pel::DeviceEntry> v;
      if (category != CLSID_VideoInputDeviceCategory) return v;
      for (const auto& n : names) v.push_back(pel::DeviceEntry{n, u"", CLSID{}, {}});
      return v;
    });
  }
  DWORD cookie_ = 0;
};

TEST_F(CaptureDevices, OnlyTheExactNameCounts) {
  const std::string dir = Folder("cap1");
  Devices({u"Cap7134 Capture ", u"ELSA EX-VISION 1500TV Video Capture"});
  EXPECT_EQ(FindCaptureDevice(dir), 0);
  EXPECT_EQ(Log(dir).find("Capture:: Cap7134 Capture \n"), 24u);
  EXPECT_NE(Log(dir).find("Capture:: ELSA EX-VISION 1500TV Video Capture\n"), std::string::npos);
  pel::RemoveDeviceProvider(cookie_);
  const std::string dir2 = Folder("cap2");
  Devices({u"Other", u"Cap7134 Capture"});
  EXPECT_EQ(FindCaptureDevice(dir2), 1);
  EXPECT_FALSE(fs::exists(dir2 + "/SetupMSG.txt")) << "nothing is logged on a match";
}

TEST_F(CaptureDevices, AnEmptyCategoryIsLoggedAsTheEnumeratorsAnswer) {
  const std::string dir = Folder("cap3");
  EXPECT_EQ(FindCaptureDevice(dir), 0);
  EXPECT_NE(Log(dir).find("CreateClassEnumerator failed:  (0x1) \n"), std::string::npos) << Log(dir);
}

TEST(SetupPathParse, RootNamesAndInvalidForms) {
  struct Case {
    const char* path;
    bool valid, rooted;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"/a/b/c", true, true, {"a", "b", "c"}},
      {"\\a\\b", true, true, {"a", "b"}},
      {"/a/../x", true, true, {"x"}},
      {"/a/./b", true, true, {"a", "b"}},
      {"a/b", true, false, {"a", "b"}},
      {"/", true, true, {}},
      {"", false, false, {}},
      {"/a//b", false, false, {}},
      {"/a/b/", false, false, {}},
      {"/..", false, false, {}},
      {"../a", false, false, {}},
      {"D:\\A", false, false, {}},
      {"\\\\server\\share", false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const CSetupPath p = SetupPath(c.path);
    EXPECT_EQ(p.valid, c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(p.rooted, c.rooted);
    EXPECT_EQ(p.names, c.names);
  }
  EXPECT_EQ(SetupPath("/a/b").Build(true, true), "/a/b/");
  EXPECT_EQ(SetupPath("/a/b").Build(false, false), "/");
}

bool HasInheritedList(const std::string& dir) {
  return ::getxattr(dir.c_str(), "system.posix_acl_default", nullptr, 0) > 0;
}

TEST(CreateFolder, CreatesTheMissingLevelsAndOpensTheDeepestOne) {
  const std::string root = Folder("tree");
  fs::create_directories(root + "/A");
  ::chmod((root + "/A").c_str(), 0755);
  ASSERT_TRUE(CreateFolderWithAccess(root + "\\A\\B\\C\\"));
  EXPECT_TRUE(fs::is_directory(root + "/A/B/C"));
  struct stat st{};
  ASSERT_EQ(::stat((root + "/A/B/C").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 01777u);  // shared, each user removing only his own
  ASSERT_EQ(::stat((root + "/A").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "only the deepest folder is shared";
  if (HasInheritedList(root + "/A/B/C")) {
    // What is made inside is writable by owner and group and readable by everyone,
    // whatever the creator's umask.
    const mode_t old = ::umask(077);
    fs::create_directory(root + "/A/B/C/sub");
    ::umask(old);
    ASSERT_EQ(::stat((root + "/A/B/C/sub").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0775u);
  }
  // ".." is applied: D\..\X is X.
  ASSERT_TRUE(CreateFolderWithAccess(root + "/A/../X"));
  EXPECT_TRUE(fs::is_directory(root + "/X"));
  // A path that exists completely: nothing is created and its access stays as it was
  // (a drive root or "/" given by mistake is never opened to everyone).
  ASSERT_TRUE(CreateFolderWithAccess(root + "/A"));
  ASSERT_EQ(::stat((root + "/A").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // Invalid paths and a level that cannot be made fail; what was made before stays.
  EXPECT_FALSE(CreateFolderWithAccess(root + "/A//B"));
  EXPECT_FALSE(CreateFolderWithAccess(""));
  ASSERT_TRUE(pel::testkit::WriteFile(root + "/A/file", "x"));
  EXPECT_FALSE(CreateFolderWithAccess(root + "/A/file/deeper/still"));
}

TEST(CreateFolder, TheNameOfAFileGivesAFreeFolderBesideIt) {
  const std::string root = Folder("tree2");
  ASSERT_TRUE(pel::testkit::WriteFile(root + "/Recorded", "data"));
  ASSERT_TRUE(CreateFolderWithAccess(root + "/Recorded"));
  EXPECT_EQ(pel::testkit::ReadFile(root + "/Recorded"), "data") << "the file is kept";
  int folders = 0;
  for (const auto& e : fs::directory_iterator(root)) {
    if (!e.is_directory()) continue;
    ++folders;
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex("Rec[0-9A-F]{4}\\.tmp"))) << name;
  }
  EXPECT_EQ(folders, 1);
}

TEST(Warnings, TextsByOpenerResult) {
  const std::map<int, std::string> texts = {
      {2, "指定されたファイルが見つかりません。\n弊社サイトから購入方法をご確認ください。"},
      {3, "指定されたパスが見つかりません。\n弊社サイトから購入方法をご確認ください。"},
      {5, "ファイルアクセスが拒否されました。\n弊社サイトから購入方法をご確認ください。"},
      {8, "メモリ不足です。\n弊社サイトから購入方法をご確認ください。"},
      {27, "ファイル関連付けが完全ではないか無効です。\n弊社サイトから購入方法をご確認ください。"},
      {31, "ファイル関連付けが不明です。\n弊社サイトから購入方法をご確認ください。"},
      {32, "DLLが見つかりません。\n弊社サイトから購入方法をご確認ください。"},
      {0, "E-0 弊社サイトから購入方法をご確認ください。"},
      {26, "E-26 弊社サイトから購入方法をご確認ください。"},
  };
  for (const auto& [value, text] : texts) EXPECT_EQ(OpenFailureText(value), text) << value;
}

TEST(Warnings, AFailedOpenShowsTheWarningOnce) {
  std::vector<std::string> shown;
  SetWarningBox([&](HWND, const std::string& text, const std::string& title) { shown.push_back(title + "|" + text); });
  EXPECT_FALSE(OpenWithShell(nullptr, pel::testkit::RootPath("no-such-setup.exe").c_str(), "", nullptr));
  EXPECT_FALSE(OpenWithShell(nullptr, "", "", nullptr));
  EXPECT_TRUE(OpenWithShell(nullptr, "/bin/true", "", nullptr));
  SetWarningBox(nullptr);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], "警告|指定されたファイルが見つかりません。\n弊社サイトから購入方法をご確認ください。");
}

TEST(Volumes, FileSystemKinds) {
  EXPECT_EQ(VolumeKindForFsType(0x5346544E), 1);
  EXPECT_EQ(VolumeKindForFsType(0x7366746E), 1);
  EXPECT_EQ(VolumeKindForFsType(0x4D44), 2);
  EXPECT_EQ(VolumeKindForFsType(0x9660), -2) << "CD file system";
  EXPECT_EQ(VolumeKindForFsType(0xEF53), -2) << "ext4";
}

}  // namespace
