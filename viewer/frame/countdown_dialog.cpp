#include "viewer/frame/countdown_dialog.h"

#include "interface/settings.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>
#include <vector>

namespace frame {

namespace {
// The dialog's own code for a count that ran out (QDialog's 0 is its rejection).
constexpr int kRanOut = 1000;

struct DialogButton {
  const char* text;
  const char* name;
  int id;
};

struct DialogResource {
  int id;
  std::vector<std::string> lines;
  bool showCount;
  std::vector<DialogButton> buttons;
};

// Runs a resource's dialog: its lines, the count row when shown, its buttons in a row.
int RunCounted(QWidget* parent, const DialogResource& r, int seconds) {
  QDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("CountdownDialog%1").arg(r.id));
  dialog.setWindowTitle(QString::fromUtf8(GetProductDisplayName()));
  auto* layout = new QVBoxLayout(&dialog);
  for (const std::string& line : r.lines) layout->addWidget(new QLabel(QString::fromStdString(line), &dialog));
  QLabel* count = nullptr;
  const auto makeCount = [&] {
    count = new QLabel(QString::number(seconds), &dialog);
    count->setObjectName(QStringLiteral("Count1001"));
  };
  if (r.showCount) {
    auto* countRow = new QHBoxLayout;
    countRow->addWidget(new QLabel(QString::fromUtf8(CountdownPrefix()), &dialog));
    makeCount();
    countRow->addWidget(count);
    countRow->addWidget(new QLabel(QString::fromUtf8(CountdownSuffix()), &dialog));
    countRow->addStretch(1);
    layout->addLayout(countRow);
  } else {
    // The resource has no count control: the count runs unseen.
    makeCount();
    count->hide();
  }
  auto* buttonRow = new QHBoxLayout;
  buttonRow->addStretch(1);
  for (const DialogButton& b : r.buttons) {
    auto* button = new QPushButton(QString::fromUtf8(b.text), &dialog);
    button->setObjectName(QString::fromUtf8(b.name));
    buttonRow->addWidget(button);
    QObject::connect(button, &QPushButton::clicked, &dialog, [&dialog, id = b.id] { dialog.done(id); });
    if (&b == &r.buttons.front()) button->setDefault(true);
  }
  buttonRow->addStretch(1);
  layout->addLayout(buttonRow);
  int left = seconds;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, &dialog, [&] {
    --left;
    count->setText(QString::number(left));
    if (left < 1) {
      tick.stop();
      dialog.done(kRanOut);
    }
  });
  dialog.adjustSize();
  if (parent) {
    const QRect p = parent->frameGeometry();
    dialog.move(p.x() + (p.width() - dialog.width()) / 2, p.y() + (p.height() - dialog.height()) / 2);
    parent->raise();
    parent->activateWindow();
  }
  if (left < 1) return 0;
  tick.start(1000);
  // A closed dialog (the window's close box, Escape) counts as cancelled.
  const int result = dialog.exec();
  if (result == kRanOut) return 0;
  return result == QDialog::Rejected ? kIdCancel : result;
}
}  // namespace

const char* CountdownPrefix() { return "終了まで"; }
const char* CountdownSuffix() { return "秒"; }

int RunCountdownDialog(QWidget* parent, int seconds) {
  return RunCounted(parent,
                    {kIdleCountdownResource, {"しばらく操作がないので終了します。"}, true, {{"キャンセル", "Cancel", kIdCancel}}},
                    seconds);
}

int RunLockCaptureDialog(QWidget* parent, int seconds) {
  return RunCounted(parent,
                    {kLockCaptureResource,
                     {"予約録画を開始しようとしています。\n現在行っている録画を継続し、予約を削除しますか？"},
                     false,
                     {{"はい(&Y)", "Yes", kIdYes}, {"いいえ(&N)", "No", kIdNo}}},
                    seconds);
}

int RunMessageDialog(QWidget* parent, const std::string& text, int seconds) {
  return RunCounted(parent, {kMessageResource, {text}, false, {{"OK", "OK", kIdOk}}}, seconds);
}

int RunResourceDialog(QWidget* parent, int resourceId, int seconds, const std::string& text) {
  switch (resourceId) {
    case kIdleCountdownResource: return RunCountdownDialog(parent, seconds);
    case kLockCaptureResource: return RunLockCaptureDialog(parent, seconds);
    case kMessageResource: return RunMessageDialog(parent, text, seconds);
    default: return -1;
  }
}

}  // namespace frame
