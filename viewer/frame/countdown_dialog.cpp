#include "viewer/frame/countdown_dialog.h"

#include "viewer/app/settings.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace frame {

namespace {
// The dialog's own code for a count that ran out (QDialog's 0 is its rejection).
constexpr int kRanOut = 1000;
}  // namespace

const char* CountdownPrefix() { return "終了まで"; }
const char* CountdownSuffix() { return "秒"; }

int RunCountdownDialog(QWidget* parent, int seconds) {
  QDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("CountdownDialog193"));
  dialog.setWindowTitle(QString::fromUtf8(GetProductDisplayName()));
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(new QLabel(QStringLiteral("しばらく操作がないので終了します。"), &dialog));
  auto* countRow = new QHBoxLayout;
  countRow->addWidget(new QLabel(QString::fromUtf8(CountdownPrefix()), &dialog));
  auto* count = new QLabel(QString::number(seconds), &dialog);
  count->setObjectName(QStringLiteral("Count1001"));
  countRow->addWidget(count);
  countRow->addWidget(new QLabel(QString::fromUtf8(CountdownSuffix()), &dialog));
  countRow->addStretch(1);
  layout->addLayout(countRow);
  auto* cancel = new QPushButton(QStringLiteral("キャンセル"), &dialog);
  cancel->setObjectName(QStringLiteral("Cancel"));
  layout->addWidget(cancel, 0, Qt::AlignHCenter);
  QObject::connect(cancel, &QPushButton::clicked, &dialog, [&dialog] { dialog.done(kIdCancel); });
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
  const int r = dialog.exec();
  if (r == kRanOut) return 0;
  return r == QDialog::Rejected ? kIdCancel : r;
}

}  // namespace frame
