#include "viewer/frame/screen_messages.h"

#include "platform/win/trace.h"
#include "viewer/app/message_box.h"
#include "viewer/app/velmora_tv.h"
#include "viewer/frame/countdown_dialog.h"
#include "viewer/frame/main_window.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

PEL_TRACE_CHANNEL(frame);

namespace frame {

namespace {
QWidget* MainWindowWidget() {
  auto* window = dynamic_cast<CMainWindow*>(GetMainWindow());
  return window && window->Exists() ? window->Widget() : nullptr;
}
}  // namespace

bool HasScreen() {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
  const QString platform = QGuiApplication::platformName();
  return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal") &&
         QGuiApplication::primaryScreen() != nullptr;
}

void ShowScreenMessageBox(QWidget* parent, const std::string& caption, const std::string& text, MessageIcon icon) {
  QMessageBox box(icon == MessageIcon::Stop          ? QMessageBox::Critical
                  : icon == MessageIcon::Exclamation ? QMessageBox::Warning
                                                     : QMessageBox::Information,
                  QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::NoButton, parent);
  box.setObjectName(QStringLiteral("ViewerMessageBox"));
  box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole)->setObjectName(QStringLiteral("OK"));
  box.exec();
}

void InstallScreenMessages() {
  if (!HasScreen()) {
    PEL_TRACE(frame, "no screen: messages are logged");
    return;
  }
  SetMessageSink([](const std::string& caption, const std::string& text) {
    PEL_TRACE(frame, "message box: %s", text.c_str());
    // The refusals and failures the viewer reports this way are errors of a start or a
    // command; "既に開いています" is the one notice among them.
    const MessageIcon icon = text == "既に開いています" ? MessageIcon::Exclamation : MessageIcon::Stop;
    ShowScreenMessageBox(MainWindowWidget(), caption, text, icon);
  });
  SetCountdownPrompt([](int resourceId, int seconds) {
    PEL_TRACE(frame, "countdown dialog %d (%d s)", resourceId, seconds);
    return RunResourceDialog(MainWindowWidget(), resourceId, seconds);
  });
}

}  // namespace frame
