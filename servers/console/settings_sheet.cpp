#include "servers/console/settings_sheet.h"

#include "platform/win/codepage.h"
#include "platform/win/ini_profile.h"
#include "platform/win/kernel_objects.h"
#include "platform/win/paths.h"
#include "servers/console/mac_list.h"
#include "servers/mrlmedia/access_list.h"
#include "servers/mrlmedia/server_config.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace mrlconsole {

Messages& ConsoleMessages() {
  static Messages messages{
      [](const QString& text, const QString& caption) { QMessageBox::warning(nullptr, caption, text); },
      [](const QString& text, const QString& caption) {
        return QMessageBox::question(nullptr, caption, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
      }};
  return messages;
}

CMacEntryDialog::CMacEntryDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("アクセス設定"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("クライアントのMACアドレスを入力してください。")));
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(QStringLiteral("MACアドレス：")));
  edit_ = new QLineEdit;
  edit_->setMaxLength(19);
  row->addWidget(edit_);
  layout->addLayout(row);
  layout->addWidget(new QLabel(QStringLiteral("（入力例： 11-22-33-aa-bb-cc）")));
  auto* buttons = new QDialogButtonBox;
  buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QStringLiteral("キャンセル"), QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &CMacEntryDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CMacEntryDialog::reject);
  layout->addWidget(buttons);
}

void CMacEntryDialog::accept() {
  std::string record;
  switch (NormaliseMac(edit_->text().toStdString(), record)) {
    case MacInput::BadLength:
      ConsoleMessages().warn(QStringLiteral("入力文字数が不正です。"), QStringLiteral("エラー"));
      return;
    case MacInput::BadForm:
      ConsoleMessages().warn(QStringLiteral("入力されたMACアドレスが不正です。"), QStringLiteral("エラー"));
      return;
    case MacInput::Ok:
      break;
  }
  AddMacEntry(record + "\r\n");
  QDialog::accept();
}

CSettingsSheet::CSettingsSheet(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("設定"));
  auto* layout = new QVBoxLayout(this);
  tabs_ = new QTabWidget;
  layout->addWidget(tabs_);

  // The display name.
  auto* namePage = new QWidget;
  auto* nameLayout = new QVBoxLayout(namePage);
  auto* nameRow = new QHBoxLayout;
  nameRow->addWidget(new QLabel(QStringLiteral("表示名")));
  name_ = new QLineEdit;
  name_->setMaxLength(130);
  nameRow->addWidget(name_);
  nameLayout->addLayout(nameRow);
  nameLayout->addWidget(new QLabel(QStringLiteral("（最大半角128文字）")));
  nameLayout->addWidget(new QLabel(QStringLiteral("※表示名の設定を有効にするには、サーバを再起動してください。")));
  nameLayout->addStretch();
  tabs_->addTab(namePage, QStringLiteral("サーバー名"));
  name_->setText(QString::fromStdString(ConsoleDisplayName()));
  pel::CIniFile ini;
  ini.Load(mrl::MirelleIniPath());

  // The access list.
  auto* accessPage = new QWidget;
  auto* accessLayout = new QVBoxLayout(accessPage);
  accessLayout->addWidget(new QLabel(QStringLiteral("アクセス制限リスト")));
  auto* listRow = new QHBoxLayout;
  list_ = new QTreeWidget;
  list_->setHeaderLabels({QStringLiteral("MACアドレス")});
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  listRow->addWidget(list_);
  auto* listButtons = new QVBoxLayout;
  auto* add = new QPushButton(QStringLiteral("追加..."));
  auto* remove = new QPushButton(QStringLiteral("削除"));
  listButtons->addWidget(add);
  listButtons->addWidget(remove);
  listButtons->addStretch();
  listRow->addLayout(listButtons);
  accessLayout->addLayout(listRow);
  control_ = new QCheckBox(QStringLiteral("MACアドレスによるアクセス制限を行う"));
  allow_ = new QRadioButton(QStringLiteral("アクセス許可"));
  deny_ = new QRadioButton(QStringLiteral("アクセス拒否"));
  accessLayout->addWidget(control_);
  auto* radios = new QHBoxLayout;
  radios->addWidget(allow_);
  radios->addWidget(deny_);
  radios->addStretch();
  accessLayout->addLayout(radios);
  tabs_->addTab(accessPage, QStringLiteral("アクセス制限"));
  control_->setChecked(ini.GetString("Security", "control", "0") == "1");
  (ini.GetString("Security", "allow", "1") != "0" ? allow_ : deny_)->setChecked(true);
  ReloadList();

  auto* buttons = new QDialogButtonBox;
  buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QStringLiteral("キャンセル"), QDialogButtonBox::RejectRole);
  apply_ = buttons->addButton(QStringLiteral("適用(&A)"), QDialogButtonBox::ApplyRole);
  apply_->setEnabled(false);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &CSettingsSheet::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CSettingsSheet::reject);
  connect(apply_, &QPushButton::clicked, this, [this] {
    if (Apply()) apply_->setEnabled(false);
  });
  connect(name_, &QLineEdit::textEdited, this, &CSettingsSheet::Changed);
  connect(control_, &QCheckBox::clicked, this, &CSettingsSheet::Changed);
  connect(allow_, &QRadioButton::clicked, this, &CSettingsSheet::Changed);
  connect(deny_, &QRadioButton::clicked, this, &CSettingsSheet::Changed);
  connect(add, &QPushButton::clicked, this, [this] {
    CMacEntryDialog entry(this);
    const int result = runEntry ? runEntry(entry) : entry.exec();
    if (result == QDialog::Accepted) ReloadList();
  });
  connect(remove, &QPushButton::clicked, this, &CSettingsSheet::RemoveSelected);
}

void CSettingsSheet::Changed() { apply_->setEnabled(true); }

void CSettingsSheet::ReloadList() {
  list_->clear();
  for (const std::string& line : MacListLines()) list_->addTopLevelItem(new QTreeWidgetItem({QString::fromStdString(line)}));
}

void CSettingsSheet::RemoveSelected() {
  const auto selected = list_->selectedItems();
  if (selected.isEmpty()) return;
  if (!ConsoleMessages().ask(QStringLiteral("選択したMACアドレスを削除します。よろしいですか？"), QStringLiteral("確認")))
    return;
  for (QTreeWidgetItem* item : selected) RemoveMacEntry(item->text(0).toStdString() + "\r\n");
  ReloadList();
}

std::string ConsoleDisplayName() {
  pel::CIniFile ini;
  ini.Load(mrl::MirelleIniPath());
  return ini.GetString("DisplayName", "name", mrl::ComputerName());
}

bool SaveDisplayName(const std::string& name) {
  // At most 128 bytes in the ANSI code page (half-width characters count one, others two).
  const std::size_t bytes = pel::Cp932Length(name);
  if (bytes == pel::kNoLength || bytes > 128) return false;
  pel::EnsureDirectory(mrl::ServerFolder());
  WritePrivateProfileStringA("DisplayName", "name", name.c_str(), mrl::MirelleIniPath().c_str());
  return true;
}

std::string ConsoleSharedFolder() {
  pel::CIniFile ini;
  ini.Load(mrl::MirelleIniPath());
  return ini.GetString("SharedFolder", "path", "");
}

void SaveSharedFolder(const std::string& folder) {
  pel::EnsureDirectory(mrl::ServerFolder());
  WritePrivateProfileStringA("SharedFolder", "path", folder.c_str(), mrl::MirelleIniPath().c_str());
}

bool CSettingsSheet::Apply() {
  const std::string name = name_->text().toStdString();
  if (!SaveDisplayName(name)) {
    tabs_->setCurrentIndex(0);
    ConsoleMessages().warn(QStringLiteral("文字数がオーバーしています。"), QString());
    return false;
  }
  const std::string ini = mrl::MirelleIniPath();
  // The access settings under the access-check mutex, as the server reads them.
  HANDLE mutex = ::CreateMutexA(nullptr, FALSE, mrl::kAccessCheckMutex);
  const DWORD wait = mutex ? ::WaitForSingleObject(mutex, 3000) : WAIT_FAILED;
  WritePrivateProfileStringA("Security", "allow", allow_->isChecked() ? "1" : "0", ini.c_str());
  WritePrivateProfileStringA("Security", "control", control_->isChecked() ? "1" : "0", ini.c_str());
  if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) ::ReleaseMutex(mutex);
  if (mutex) ::CloseHandle(mutex);
  return true;
}

void CSettingsSheet::accept() {
  if (Apply()) QDialog::accept();
}

}  // namespace mrlconsole
