// The console's settings: the sheet "設定" with the display-name page and the access-list
// page, and the dialog in which a MAC address is typed.
#pragma once

#include <QDialog>

#include <functional>
#include <string>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTreeWidget;

namespace mrlconsole {

// How the console shows its messages (tests put their own in): text, caption; the
// question form answers true for Yes.
struct Messages {
  std::function<void(const QString& text, const QString& caption)> warn;
  std::function<bool(const QString& text, const QString& caption)> ask;
};
Messages& ConsoleMessages();

// The media server's display name as the console shows it (Mirelle.ini [DisplayName]
// name, the computer name by default), and its saving: false, with nothing written, for
// a name of more than 128 bytes.
std::string ConsoleDisplayName();
bool SaveDisplayName(const std::string& name);
// The owner window's shared folder, kept in Mirelle.ini [SharedFolder] path.
std::string ConsoleSharedFolder();
void SaveSharedFolder(const std::string& folder);

class CMacEntryDialog : public QDialog {
  Q_OBJECT
 public:
  explicit CMacEntryDialog(QWidget* parent = nullptr);
  QLineEdit* Edit() const { return edit_; }
  void accept() override;

 private:
  QLineEdit* edit_;
};

class CSettingsSheet : public QDialog {
  Q_OBJECT
 public:
  explicit CSettingsSheet(QWidget* parent = nullptr);

  // Apply of both pages: false (and the page stays open) when the display name is too long.
  bool Apply();
  void accept() override;

  QTabWidget* Tabs() const { return tabs_; }
  QLineEdit* NameEdit() const { return name_; }
  QTreeWidget* List() const { return list_; }
  QCheckBox* Control() const { return control_; }
  QRadioButton* Allow() const { return allow_; }
  QRadioButton* Deny() const { return deny_; }
  QPushButton* ApplyButton() const { return apply_; }
  void ReloadList();
  // "削除": the selected addresses, after the question.
  void RemoveSelected();
  // "追加...": the entry dialog; opens it modally unless a test drives it.
  std::function<int(CMacEntryDialog&)> runEntry;

 private:
  void Changed();
  QTabWidget* tabs_;
  QLineEdit* name_;
  QTreeWidget* list_;
  QCheckBox* control_;
  QRadioButton* allow_;
  QRadioButton* deny_;
  QPushButton* apply_;
};

}  // namespace mrlconsole
