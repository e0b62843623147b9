#include "scheduler/ui/countdown_dialog.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillon {

CCountdownDialog::CCountdownDialog(CStandbyCountdown& countdown) : countdown_(countdown) {}

CCountdownDialog::~CCountdownDialog() { delete dialog_.data(); }

void CCountdownDialog::OnWindowThread(std::function<void()> f) {
  QMetaObject::invokeMethod(&context_, std::move(f), Qt::QueuedConnection);
}

QString CCountdownDialog::SecondsText() const { return seconds_ && dialog_ ? seconds_->text() : QString(); }

void CCountdownDialog::Open(const std::string& message, const std::string& label) {
  OnWindowThread([this, message, label] {
    delete dialog_.data();
    auto* d = new QDialog(QApplication::activeWindow());
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setWindowTitle(QStringLiteral("予約マネージャ"));
    d->setWindowModality(Qt::ApplicationModal);
    auto* text = new QLabel(QString::fromStdString(message));
    text->setObjectName(QStringLiteral("message"));
    auto* until = new QLabel(QString::fromStdString(label));
    seconds_ = new QLabel(QString::number(kCountdownSeconds));
    seconds_->setObjectName(QStringLiteral("seconds"));
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(until);
    row->addWidget(seconds_);
    row->addWidget(new QLabel(QStringLiteral("秒")));
    row->addStretch();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("中止"));
    QObject::connect(buttons, &QDialogButtonBox::rejected, d, &QDialog::reject);
    // "中止", the close box and Escape: the machine stays on.
    QObject::connect(d, &QDialog::rejected, d, [this] { countdown_.Cancel(); });
    auto* box = new QVBoxLayout(d);
    box->addWidget(text);
    box->addLayout(row);
    box->addWidget(buttons);
    dialog_ = d;
    d->show();
    d->raise();
    d->activateWindow();
  });
}

void CCountdownDialog::ShowSeconds(int seconds) {
  OnWindowThread([this, seconds] {
    if (dialog_ && seconds_) seconds_->setText(QString::number(seconds));
  });
}

void CCountdownDialog::Close(bool) {
  OnWindowThread([this] {
    if (!dialog_) return;
    QDialog* d = dialog_;
    dialog_ = nullptr;
    seconds_ = nullptr;
    QObject::disconnect(d, &QDialog::rejected, nullptr, nullptr);
    d->close();
  });
}

}  // namespace quillon
