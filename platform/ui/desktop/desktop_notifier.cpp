#include "platform/ui/desktop/desktop_notifier.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QVariantMap>

#include <cstdio>

namespace pel::ui {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr int kCallTimeoutMs = 2000;

}  // namespace

CDesktopNotifier::CDesktopNotifier(QString appName, QString iconName, QDBusConnection bus)
    : appName_(std::move(appName)), iconName_(std::move(iconName)), bus_(std::move(bus)) {
  if (!bus_.isConnected()) return;
  bus_.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
               SLOT(OnActionInvoked(uint, QString)));
  bus_.connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this, SLOT(OnClosed(uint, uint)));
}

CDesktopNotifier::~CDesktopNotifier() {
  if (!bus_.isConnected()) return;
  bus_.disconnect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(OnActionInvoked(uint, QString)));
  bus_.disconnect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(OnClosed(uint, uint)));
}

bool CDesktopNotifier::Notify(const QString& summary, const QString& body) {
  auto log = [&] {
    std::fprintf(stderr, "%s: %s %s\n", appName_.toUtf8().constData(), summary.toUtf8().constData(),
                 body.toUtf8().constData());
  };
  if (!bus_.isConnected()) {
    log();
    return false;
  }
  QStringList actions;
  for (const NotificationAction& a : actions_) actions << a.key << a.label;
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), appName_);
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  call << appName_ << lastId_ << iconName_ << summary << body << actions << hints << qint32(-1);
  const QDBusReply<uint> reply = bus_.call(call, QDBus::Block, kCallTimeoutMs);
  if (!reply.isValid()) {
    log();
    return false;
  }
  lastId_ = reply.value();
  return true;
}

void CDesktopNotifier::OnActionInvoked(uint id, const QString& key) {
  if (id == 0 || id != lastId_) return;  // another program's notification
  for (const NotificationAction& a : actions_) {
    if (a.key == key && a.run) {
      a.run();
      return;
    }
  }
}

void CDesktopNotifier::OnClosed(uint id, uint) {
  if (id == lastId_) lastId_ = 0;  // the next one is a new notification
}

bool CDesktopNotifier::TrayHostPresent(QDBusConnection bus) {
  if (bus.isConnected() && bus.interface() &&
      bus.interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusReply<QDBusVariant> host = bus.call(get, QDBus::Block, kCallTimeoutMs);
    if (host.isValid()) return host.value().variant().toBool();
  }
  return QSystemTrayIcon::isSystemTrayAvailable();
}

bool InstallQtTranslations() {
  static QPointer<QTranslator> installed;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return false;
  if (installed) return true;
  auto* translator = new QTranslator(app);
  if (!translator->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  app->installTranslator(translator);
  installed = translator;
  return true;
}

void TranslateStandardButtons(QMessageBox& box) {
  InstallQtTranslations();
  struct Word {
    QMessageBox::StandardButton which;
    const char* qt;    // Qt's own text, as its translations know it
    const char* ours;  // where they are not installed
  };
  const Word words[] = {
      {QMessageBox::Ok, "OK", "OK"},
      {QMessageBox::Yes, "&Yes", "はい(&Y)"},
      {QMessageBox::No, "&No", "いいえ(&N)"},
      {QMessageBox::Cancel, "Cancel", "キャンセル"},
      {QMessageBox::Close, "Close", "閉じる"},
      {QMessageBox::Retry, "Retry", "再試行(&R)"},
  };
  // Set now: a box made before the translations were installed keeps its first texts.
  for (const Word& w : words) {
    QAbstractButton* b = box.button(w.which);
    if (!b) continue;
    const QString translated = QCoreApplication::translate("QPlatformTheme", w.qt);
    b->setText(translated != QLatin1String(w.qt) || translated == QLatin1String(w.ours) ? translated
                                                                                        : QString::fromUtf8(w.ours));
  }
}

bool HasDisplay() {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
  const QString platform = QGuiApplication::platformName();
  return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void ShowDesktopMessage(QWidget* owner, const QString& caption, const QString& text, bool warning) {
  std::fprintf(stderr, "%s: %s\n", caption.toUtf8().constData(), text.toUtf8().constData());
  if (!HasDisplay()) return;
  QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Information, caption, text, QMessageBox::Ok, owner);
  TranslateStandardButtons(box);
  box.exec();
}

QMessageBox* ShowDesktopMessageLater(const QString& caption, const QString& text, bool warning) {
  std::fprintf(stderr, "%s: %s\n", caption.toUtf8().constData(), text.toUtf8().constData());
  if (!HasDisplay()) return nullptr;
  auto* box = new QMessageBox(warning ? QMessageBox::Warning : QMessageBox::Information, caption, text,
                              QMessageBox::Ok);
  TranslateStandardButtons(*box);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  box->show();
  return box;
}

}  // namespace pel::ui
