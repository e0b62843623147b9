// The migration wizard: the folder page, the progress page that runs the worker, and
// the storage page that sets up to three recording storage locations. No Back button;
// the exit code says how the wizard ended (kExitFinished, kExitCancelled).
#pragma once

#include "mover/migration_settings.h"
#include "mover/migration_worker.h"

#include <QWizard>
#include <QWizardPage>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTreeWidget;

namespace mover {

// Folder choosers of the pages; tests replace them (an empty answer is a dismissed dialog).
using FolderChooser = std::function<std::string(QWidget* owner, const std::string& title, const std::string& start)>;
void SetFolderChooser(FolderChooser chooser);

class FolderPage : public QWizardPage {
 public:
  explicit FolderPage(QWidget* parent = nullptr);
  bool isComplete() const override;
  bool validatePage() override;
  void AddFolder();
  void RemoveSelected();
  QListWidget* List() const { return list_; }

 private:
  QListWidget* list_;
};

class ProgressPage : public QWizardPage {
 public:
  ProgressPage(std::uint32_t flags, QWidget* parent = nullptr);
  void initializePage() override;
  bool isComplete() const override { return done_; }
  // A cancel while the worker runs: asks it to stop; true when the wizard may close now.
  bool RequestCancel();
  bool Done() const { return done_; }
  QLabel* Stage() const { return stage_; }
  QLabel* Item() const { return item_; }
  QProgressBar* Bar() const { return bar_; }
  // One worker message, on the page's thread.
  void OnWorkerMessage(UINT message, WPARAM step, const QString& text);

 private:
  QLabel *heading_, *stage_, *item_;
  QProgressBar* bar_;
  long long total_ = 0;
  bool done_ = false, started_ = false;
};

class StoragePage : public QWizardPage {
 public:
  explicit StoragePage(QWidget* parent = nullptr);
  void initializePage() override;
  bool isComplete() const override;
  bool validatePage() override;

  struct Row {
    QCheckBox* check = nullptr;
    QComboBox* drives = nullptr;
    QLineEdit* path = nullptr;
    QPushButton* browse = nullptr;
    QSpinBox* capacity = nullptr;
  };
  const Row& RowAt(int i) const { return rows_[i]; }
  QTreeWidget* DriveList() const { return driveList_; }
  // Choosing in row i's drop-down list (the item text).
  void ChooseDrive(int row, const QString& root);
  void SetTicked(int row, bool ticked);
  // The drive entries (blank last).
  const std::vector<DriveInfo>& Entries() const { return entries_; }
  // The file-system test of the automatic choice; tests replace it.
  static std::function<bool(const std::string& root)> isNtfs;

 private:
  void AddConfiguredFolder(const std::string& path, int capacity);
  const DriveInfo* EntryOf(const QString& root) const;
  const DriveInfo* AutomaticChoice() const;
  void ChooseEntry(int row, const DriveInfo* entry);
  void FillFromSettings(int row);
  void RefreshLists();
  void OnDriveActivated(int row);
  std::string RootOfPath(const std::string& path) const;

  std::vector<DriveInfo> entries_;
  std::array<Row, 3> rows_;
  QTreeWidget* driveList_;
  bool built_ = false;
};

class MigrationWizard : public QWizard {
 public:
  MigrationWizard(const QString& caption, std::uint32_t flags, QWidget* parent = nullptr);
  void done(int result) override;
  void reject() override;

 protected:
  // Comes to the front when shown (the installer's window may hold the focus).
  void showEvent(QShowEvent* event) override;

 public:
  int ExitCode() const { return exitCode_; }
  FolderPage* Folders() const { return folderPage_; }
  ProgressPage* Progress() const { return progressPage_; }
  StoragePage* Storage() const { return storagePage_; }

 private:
  FolderPage* folderPage_ = nullptr;
  ProgressPage* progressPage_ = nullptr;
  StoragePage* storagePage_ = nullptr;
  int exitCode_ = kExitCancelled;
};

}  // namespace mover
