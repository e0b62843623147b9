#include "servers/console/console_window.h"

#include "platform/ui/desktop/desktop_notifier.h"

#include "servers/console/settings_sheet.h"
#include "servers/mrlmedia/server_config.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <filesystem>

namespace mrlconsole {

CConsoleWindow::CConsoleWindow(IServiceManager& services, std::string consolePath, QWidget* parent)
    : QDialog(parent), services_(services), consolePath_(std::move(consolePath)) {
  setWindowTitle(QStringLiteral("MRL Console"));
  setWindowIcon(style()->standardIcon(QStyle::SP_DriveNetIcon));
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel(QStringLiteral("表示名：")), 0, 0);
  name_ = new QLineEdit;
  grid->addWidget(name_, 0, 1, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("共有フォルダ：")), 1, 0);
  folder_ = new QLineEdit;
  grid->addWidget(folder_, 1, 1);
  auto* browse = new QPushButton(QStringLiteral("..."));
  grid->addWidget(browse, 1, 2);
  auto* buttons = new QHBoxLayout;
  start_ = new QPushButton(QStringLiteral("開始"));
  stop_ = new QPushButton(QStringLiteral("停止"));
  auto* cancel = new QPushButton(QStringLiteral("Cancel"));
  buttons->addWidget(start_);
  buttons->addWidget(stop_);
  buttons->addWidget(cancel);
  grid->addLayout(buttons, 2, 0, 1, 3);
  connect(start_, &QPushButton::clicked, this, &CConsoleWindow::OnStart);
  connect(stop_, &QPushButton::clicked, this, &CConsoleWindow::OnStop);
  connect(cancel, &QPushButton::clicked, this, [this] { End(2); });
  connect(browse, &QPushButton::clicked, this, [this] {
    const QString dir = QFileDialog::getExistingDirectory(this, QStringLiteral("フォルダを選択してください。"));
    if (dir.isEmpty()) return;
    folder_->setText(dir);
    SaveSharedFolder(dir.toStdString());
  });
  // The two fields show what is stored and store what is typed, once it is committed.
  name_->setMaxLength(130);
  name_->setText(QString::fromStdString(ConsoleDisplayName()));
  folder_->setText(QString::fromStdString(ConsoleSharedFolder()));
  connect(name_, &QLineEdit::editingFinished, this, [this] {
    const std::string typed = name_->text().toStdString();
    if (typed == ConsoleDisplayName()) return;
    if (!SaveDisplayName(typed)) {
      ConsoleMessages().warn(QStringLiteral("文字数がオーバーしています。"), QString());
      name_->setText(QString::fromStdString(ConsoleDisplayName()));
    }
  });
  connect(folder_, &QLineEdit::editingFinished, this, [this] {
    if (folder_->text().toStdString() != ConsoleSharedFolder()) SaveSharedFolder(folder_->text().toStdString());
  });

  menu_ = new QMenu(this);
  connect(menu_->addAction(QStringLiteral("設定(&C)...")), &QAction::triggered, this, &CConsoleWindow::OnSettings);
  menu_->addSeparator();
  stopAction_ = menu_->addAction(QStringLiteral("サーバの停止"));
  connect(stopAction_, &QAction::triggered, this, &CConsoleWindow::OnStop);
  menu_->addSeparator();
  connect(menu_->addAction(QStringLiteral("ユーザーズマニュアル(&H)")), &QAction::triggered, this, &CConsoleWindow::OnManual);
  connect(menu_->addAction(QStringLiteral("バージョン情報(&A)...")), &QAction::triggered, this, &CConsoleWindow::OnAbout);
  // The stop entry follows the media server's state each time the menu opens.
  connect(menu_, &QMenu::aboutToShow, this,
          [this] { stopAction_->setEnabled(QueryServerState(services_) == ServiceState::Running); });
}

CConsoleWindow::~CConsoleWindow() {
  if (icon_) icon_->hide();
}

void CConsoleWindow::SetTip(const QString& tip) {
  tip_ = tip;
  if (icon_) icon_->setToolTip(tip);
}

void CConsoleWindow::RefreshState() {
  const ServiceState state = QueryServerState(services_);
  const QString product = QString::fromUtf8(kProductName);
  if (state == ServiceState::Running) {
    start_->setEnabled(false);
    stop_->setEnabled(true);
    SetTip(product + QStringLiteral(" - 起動中"));
  } else if (state == ServiceState::Pending) {
    start_->setEnabled(false);
    stop_->setEnabled(false);
    SetTip(product);
  } else {
    start_->setEnabled(true);
    stop_->setEnabled(false);
    SetTip(product + QStringLiteral(" - 停止中"));
  }
}

void CConsoleWindow::Initialise() {
  RefreshState();
  // The tip follows the media server's state (the notification area reports no hovering).
  auto* refresh = new QTimer(this);
  connect(refresh, &QTimer::timeout, this, &CConsoleWindow::RefreshState);
  refresh->start(5000);
  StartServers(services_, consolePath_);
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    icon_ = new QSystemTrayIcon(windowIcon(), this);
    icon_->setToolTip(tip_);
    icon_->setContextMenu(menu_);
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      RefreshState();
      if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) {
        activateWindow();
        menu_->popup(QCursor::pos());
      }
    });
    icon_->show();
  } else {
    // Without a notification area the owner window itself is the way in, with the menu
    // on a button of its own, and the desktop's notification offers the menu's commands.
    auto* more = new QPushButton(QStringLiteral("メニュー..."), this);
    connect(more, &QPushButton::clicked, this, [this, more] { menu_->popup(more->mapToGlobal(QPoint(0, more->height()))); });
    if (auto* buttons = findChild<QHBoxLayout*>()) buttons->addWidget(more);
    notifier_ = std::make_unique<pel::ui::CDesktopNotifier>(QStringLiteral("MRL Console"), QStringLiteral("network-server"));
    notifier_->SetActions({{QStringLiteral("default"), QStringLiteral("開く"), [this] {
                              show();
                              raise();
                              activateWindow();
                            }},
                           {QStringLiteral("settings"), QStringLiteral("設定"), [this] { OnSettings(); }},
                           {QStringLiteral("manual"), QStringLiteral("ユーザーズマニュアル"), [this] { OnManual(); }},
                           {QStringLiteral("about"), QStringLiteral("バージョン情報"), [this] { OnAbout(); }},
                           {QStringLiteral("stop"), QStringLiteral("サーバの停止"), [this] { OnStop(); }}});
    notifier_->Notify(tip_, QStringLiteral("設定・ユーザーズマニュアル・バージョン情報はこの通知から開けます。"));
    show();
  }
}

void CConsoleWindow::OnStart() {
  if (!StartServers(services_, consolePath_))
    ConsoleMessages().warn(QStringLiteral("サーバーの開始に失敗しました"), QStringLiteral("エラー"));
  SetTip(QStringLiteral("サーバ起動中"));
}

void CConsoleWindow::OnStop() {
  if (!StopServers(services_))
    ConsoleMessages().warn(QStringLiteral("サーバーの停止に失敗しました"), QStringLiteral("エラー"));
  SetTip(QStringLiteral("サーバ停止中"));
  End(2);
}

void CConsoleWindow::OnSettings() {
  CSettingsSheet sheet(this);
  sheet.exec();
}

void CConsoleWindow::OnManual() {
  const std::filesystem::path manual = std::filesystem::path(consolePath_).parent_path() / "mrl2_help.pdf";
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(manual.string())));
}

QString CConsoleWindow::AboutText() {
  return QStringLiteral("Mirelle2サーバ\n\nVersion ") + QString::fromStdString(mrl::ProductVersion()) +
         QStringLiteral("\n\nCopyright (C) VELMORA. All rights reserved.");
}

void CConsoleWindow::OnAbout() {
  QMessageBox about(QMessageBox::NoIcon, QStringLiteral("バージョン情報"), AboutText(), QMessageBox::Ok, this);
  about.exec();
}

void CConsoleWindow::End(int code) {
  if (icon_) icon_->hide();
  emit Finished(code);
}

}  // namespace mrlconsole
