#include "foundation/diag/status_window.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

namespace Utlo::Diag {

CReportStatusWindow::CReportStatusWindow()
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName("ReportStatusDialog");
  setWindowTitle(QString::fromUtf8("PELORIN Veru（ログ出力モード）"));
  setAttribute(Qt::WA_ShowWithoutActivating);
  // 226 by 51 dialog units of an 8-point dialog font
  setFixedSize(339, 83);
  auto* caption = new QLabel(QString::fromUtf8("システム情報を取得しています…"), this);
  caption->setGeometry(10, 11, 318, 16);
  status_ = new QLabel(this);
  status_->setObjectName("status1004");
  status_->setGeometry(10, 34, 318, 37);
  status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  status_->setWordWrap(true);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - rect().center());
  }
}

void CReportStatusWindow::ShowStatus(const QString& text) { status_->setText(text); }

QString CReportStatusWindow::StatusText() const { return status_->text(); }

}  // namespace Utlo::Diag
