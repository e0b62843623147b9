// The migration wizard under the offscreen platform: the folder page, the progress page
// running the real worker, and the storage page's choices, checks and writes. Each page
// looked at is saved as a PNG in the build folder (mover/shots).
#include "mover/migration_settings.h"
#include "mover/migration_wizard.h"

#include "platform/db/database.h"
#include "platform/win/codepage.h"
#include "platform/win/paths.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"
#include "testkit/pump.h"
#include "testkit/testkit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace mover;


QApplication& App() {
  static int argc = 1;
  static char name[] = "mover_wizard_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

void Shot(QWidget* w, const std::string& name) {
  const std::string dir = PEL_BINARY_DIR "/mover/shots";
  fs::create_directories(dir);
  App().processEvents();
  EXPECT_TRUE(w->grab().save(QString::fromStdString(dir + "/" + name + ".png")));
}

// At most two minutes: a broken build fails instead of hanging.
bool PumpUntil(const std::function<bool()>& done) { return pel::testkit::PumpUntil(done, 120000); }

DWORD RegDword(const std::string& key, const char* name) {
  pel::CUniqueHKey k;
  DWORD v = 0xDEAD, type = 0, size = sizeof v;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, k.put()) == ERROR_SUCCESS)
    RegQueryValueExA(k.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
  return v;
}

std::string RegText(const std::string& key, const char* name) {
  pel::CUniqueHKey k;
  char v[300] = {};
  DWORD type = 0, size = sizeof v;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, k.put()) == ERROR_SUCCESS)
    RegQueryValueExA(k.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(v), &size);
  return v;
}

class Wizard : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    pel::EnsureFolderPath(pel::Folder::MachineHive);
    pel::db::CConnection db;
    ASSERT_EQ(pel::db::OpenDatabase(db), S_OK);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, pel::reg::kVideoStorageKey);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey);
    MigrationSettings::Instance().Exchange(false);
    shown_.clear();
    SetMessageShower([this](const std::string& text, const std::string& caption, char) {
      shown_.push_back(caption + "|" + text);
    });
    StoragePage::isNtfs = [](const std::string& root) { return root == "/mnt/a/"; };
  }
  void TearDown() override {
    MigrationWorker::Instance().Join();
    SetMessageShower(nullptr);
    SetFolderChooser(nullptr);
  }
  // A wizard whose progress page has run the worker to its end; then the drives the
  // storage page sees are ours.
  std::unique_ptr<MigrationWizard> Started(std::uint32_t flags) {
    auto w = std::make_unique<MigrationWizard>("ビデオ情報移行ウィザード", flags);
    w->show();
    if (!(flags & kFlagSelect)) {
      EXPECT_TRUE(PumpUntil([&] { return w->Progress()->Done(); }));
      MigrationWorker::Instance().Join();
    }
    return w;
  }
  static std::vector<DriveInfo> Drives() {
    return {DriveInfo{"/mnt/a/", 500000000000ull, 100000000000ull, 5000000000ull, "", 0},
            DriveInfo{"/mnt/b/", 900000000000ull, 200000000000ull, 0, "", 0}};
  }
  static QStringList Items(QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
  }
  std::vector<std::string> shown_;
};

TEST_F(Wizard, FolderThenProgressImportsTheChosenFolder) {
  const std::string old = pel::testkit::RootPath("wizard-old");
  fs::remove_all(old);
  fs::create_directories(old);
  std::string body = "[Movie Information]\r\ntitle=wizard\r\ngenre=ドラマ::海外\r\nchannel name=1:x\r\next=mpg\r\n"
                     "video codec=MPEG-2,1mbps,352x240\r\naudio codec=MP2,224kbps\r\n";
  std::string cp;
  ASSERT_TRUE(pel::Utf8ToCp932(body, cp));
  ASSERT_TRUE(pel::testkit::WriteFile(old + "/w.ini", cp));
  ASSERT_TRUE(pel::testkit::WriteFile(old + "/w.mpg", "not really a video"));
  SetFolderChooser([&](QWidget*, const std::string& title, const std::string&) {
    EXPECT_EQ(title, "ビデオ保存フォルダを選択してください。");
    return old;
  });
  auto w = Started(kFlagSelect | kFlagProgress | kFlagIni);
  EXPECT_EQ(w->windowTitle(), "ビデオ情報移行ウィザード");
  FolderPage* folders = w->Folders();
  ASSERT_NE(folders, nullptr);
  EXPECT_FALSE(w->button(QWizard::NextButton)->isEnabled());
  folders->AddFolder();
  folders->AddFolder();  // the same folder is listed once
  EXPECT_EQ(folders->List()->count(), 1);
  EXPECT_TRUE(w->button(QWizard::NextButton)->isEnabled());
  EXPECT_FALSE(w->button(QWizard::BackButton)->isVisible());
  Shot(w.get(), "folder_page");
  w->next();
  ASSERT_EQ(w->currentPage(), w->Progress());
  ASSERT_TRUE(PumpUntil([&] { return w->Progress()->Done(); }));
  EXPECT_EQ(w->Progress()->Item()->text(), "終了");
  EXPECT_EQ(w->Progress()->Bar()->value(), w->Progress()->Bar()->maximum());
  Shot(w.get(), "progress_page_done");
  EXPECT_FALSE(fs::exists(old + "/w.ini")) << "imported";
  w->button(QWizard::FinishButton)->click();
  EXPECT_EQ(w->ExitCode(), kExitFinished);
}

TEST_F(Wizard, ACancelWhileTheWorkerRunsStopsItAndClosesTheWizard) {
  auto w = std::make_unique<MigrationWizard>("ビデオ情報移行ウィザード", kFlagProgress | kFlagIni);
  w->show();  // the worker starts and waits for the page to take its first message
  ASSERT_TRUE(MigrationWorker::Instance().running);
  w->reject();
  EXPECT_TRUE(w->isVisible()) << "the wizard waits for the worker";
  EXPECT_EQ(w->Progress()->Stage()->text(), "キャンセル処理中...");
  Shot(w.get(), "progress_page_cancelling");
  ASSERT_TRUE(PumpUntil([&] { return !w->isVisible(); }));
  EXPECT_EQ(w->ExitCode(), kExitCancelled);
  EXPECT_TRUE(MigrationWorker::Instance().Aborted());
}

TEST_F(Wizard, StorageTakesTheNtfsDriveWithTheMostFreeSpaceAndWritesTheRows) {
  auto w = Started(kFlagProgress | kFlagStrage | kFlagNoFinBtn);
  MigrationWorker::Instance().SetDrives(Drives());
  EXPECT_EQ(w->button(QWizard::FinishButton)->text(), "次へ");
  w->next();
  StoragePage* page = w->Storage();
  ASSERT_EQ(w->currentPage(), page);
  const auto& r1 = page->RowAt(0);
  EXPECT_EQ(r1.drives->currentText(), "/mnt/a/");
  EXPECT_EQ(r1.path->text(), "/mnt/a/Video");
  EXPECT_EQ(r1.capacity->value(), 85) << "recordings 5 GB + 80 % of 100 GB free";
  EXPECT_FALSE(r1.check->isVisible());
  ASSERT_EQ(page->DriveList()->topLevelItemCount(), 2);
  EXPECT_EQ(page->DriveList()->topLevelItem(0)->text(3), "5GB");
  EXPECT_EQ(page->DriveList()->topLevelItem(1)->text(3), "0MB");
  EXPECT_FALSE(page->RowAt(1).drives->isEnabled());
  Shot(w.get(), "storage_page_automatic");

  // A drive chosen in row 2 leaves the other rows' lists; the blank entry frees it again.
  page->SetTicked(1, true);
  page->ChooseDrive(1, "/mnt/b/");
  EXPECT_EQ(page->RowAt(1).path->text(), "/mnt/b/Video");
  EXPECT_FALSE(Items(r1.drives).contains("/mnt/b/"));
  EXPECT_FALSE(Items(page->RowAt(2).drives).contains("/mnt/b/"));
  EXPECT_FALSE(Items(page->RowAt(1).drives).contains("/mnt/a/"));
  Shot(w.get(), "storage_page_two_rows");
  page->ChooseDrive(1, " ");
  EXPECT_TRUE(Items(r1.drives).contains("/mnt/b/"));
  EXPECT_EQ(page->RowAt(1).path->text(), "");

  // Finish checks: a ticked row without a folder, then a capacity below the recordings.
  w->button(QWizard::FinishButton)->click();
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0], "設定値エラー|保存先フォルダを指定してください");
  page->SetTicked(1, false);
  r1.capacity->setValue(4);
  w->button(QWizard::FinishButton)->click();
  ASSERT_EQ(shown_.size(), 2u);
  EXPECT_EQ(shown_[1], "設定値エラー|保存容量は「ビデオ使用量」～「ビデオ使用量＋空き容量」の範囲で設定してください");
  EXPECT_EQ(RegDword(pel::reg::kVideoStorageKey, "00Enable"), 0xDEADu) << "nothing written yet";
  r1.capacity->setValue(85);
  w->button(QWizard::FinishButton)->click();
  EXPECT_EQ(w->ExitCode(), kExitFinished);
  EXPECT_EQ(RegDword(pel::reg::kVideoStorageKey, "00Enable"), 1u);
  EXPECT_EQ(RegText(pel::reg::kVideoStorageKey, "00Path"), "/mnt/a/Video");
  EXPECT_EQ(RegDword(pel::reg::kVideoStorageKey, "00Capacity"), 85u);
  EXPECT_EQ(RegDword(pel::reg::kVideoStorageKey, "01Enable"), 0u);
  EXPECT_EQ(RegText(pel::reg::kVideoStorageKey, "01Path"), "");
  EXPECT_EQ(RegDword(pel::reg::kVideoStorageKey, "01Capacity"), 1u);
  EXPECT_EQ(RegDword(pel::reg::kVideoStorageKey, "02Enable"), 0u);
}

TEST_F(Wizard, AConfiguredFolderOfAnAbsentDriveAndAnOffFirstRowAreKept) {
  using pel::testkit::SetRegDword;
  using pel::testkit::SetRegString;
  ASSERT_EQ(SetRegString(HKEY_LOCAL_MACHINE, pel::reg::kVideoStorageKey, "00Path", "/media/usb/rec"), ERROR_SUCCESS);
  ASSERT_EQ(SetRegDword(HKEY_LOCAL_MACHINE, pel::reg::kVideoStorageKey, "00Capacity", 50), ERROR_SUCCESS);
  ASSERT_EQ(SetRegDword(HKEY_LOCAL_MACHINE, pel::reg::kVideoStorageKey, "00Enable", 0), ERROR_SUCCESS);
  ASSERT_EQ(SetRegString(HKEY_LOCAL_MACHINE, pel::reg::kVideoStorageKey, "01Path", "/mnt/b/Rec"), ERROR_SUCCESS);
  ASSERT_EQ(SetRegDword(HKEY_LOCAL_MACHINE, pel::reg::kVideoStorageKey, "01Capacity", 30), ERROR_SUCCESS);
  ASSERT_EQ(SetRegDword(HKEY_LOCAL_MACHINE, pel::reg::kVideoStorageKey, "01Enable", 1), ERROR_SUCCESS);
  MigrationSettings::Instance().Exchange(false);
  auto w = Started(kFlagProgress | kFlagStrage);
  MigrationWorker::Instance().SetDrives(Drives());
  EXPECT_EQ(w->button(QWizard::FinishButton)->text(), "設定");
  w->next();
  StoragePage* page = w->Storage();
  const auto& r1 = page->RowAt(0);
  EXPECT_EQ(r1.drives->currentText(), "/media/usb/rec/");
  EXPECT_EQ(r1.path->text(), "/media/usb/rec");
  EXPECT_EQ(r1.capacity->value(), 50);
  EXPECT_FALSE(r1.check->isChecked());
  EXPECT_FALSE(r1.drives->isEnabled());
  EXPECT_FALSE(r1.browse->isEnabled());
  const auto& r2 = page->RowAt(1);
  EXPECT_TRUE(r2.check->isChecked());
  EXPECT_EQ(r2.drives->currentText(), "/mnt/b/");
  EXPECT_EQ(r2.path->text(), "/mnt/b/Rec");
  EXPECT_EQ(r2.capacity->value(), 30);
  EXPECT_TRUE(r2.browse->isEnabled());
  Shot(w.get(), "storage_page_configured");
  w->button(QWizard::FinishButton)->click();
  EXPECT_EQ(w->ExitCode(), kExitFinished);
  EXPECT_EQ(RegDword(pel::reg::kVideoStorageKey, "00Enable"), 0u);
  EXPECT_EQ(RegText(pel::reg::kVideoStorageKey, "00Path"), "/media/usb/rec");
  EXPECT_EQ(RegDword(pel::reg::kVideoStorageKey, "01Enable"), 1u);
}

TEST_F(Wizard, CancelOnTheStoragePageWritesNothing) {
  auto w = Started(kFlagProgress | kFlagStrage);
  MigrationWorker::Instance().SetDrives(Drives());
  w->next();
  w->button(QWizard::CancelButton)->click();
  EXPECT_EQ(w->ExitCode(), kExitCancelled);
  EXPECT_EQ(RegDword(pel::reg::kVideoStorageKey, "00Enable"), 0xDEADu);
}

}  // namespace
