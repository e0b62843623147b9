#include "scheduler/ui/reservation_sheet.h"

#include "scheduler/ui/keyword_page.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QVBoxLayout>

#include <clocale>

namespace quillon {

CReservationSheet::CReservationSheet(CScheduler& scheduler, std::function<std::vector<CStationRecord>()> stations,
                                     PageFactory makeKeywordPage)
    : scheduler_(scheduler), stations_(std::move(stations)), makeKeywordPage_(std::move(makeKeywordPage)) {}

CReservationSheet::~CReservationSheet() { delete dialog_; }

void CReservationSheet::Prefill(const PagePrefill& p) {
  if (reservations_) {
    reservations_->Prefill(p);
  } else {
    prefill_ = std::make_unique<PagePrefill>(p);
  }
}

void CReservationSheet::SetDialogs(PageDialogs d) {
  dialogs_ = d;
  if (reservations_) reservations_->SetDialogs(std::move(d));
}

void CReservationSheet::Open(int page) {
  if (page < 0 || page > 1) page = 0;
  if (dialog_) {
    tabs_->setCurrentIndex(page);
    dialog_->show();
    dialog_->raise();
    dialog_->activateWindow();
    return;
  }
  // The weekday names of the pages' date texts are those of the user's language.
  std::setlocale(LC_TIME, "");
  dialog_ = new QDialog;
  dialog_->setWindowTitle(SheetCaption());
  dialog_->setModal(false);
  tabs_ = new QTabWidget;
  reservations_ = new ReservationPage(scheduler_, stations_ ? stations_() : std::vector<CStationRecord>{});
  reservations_->SetDialogs(dialogs_);
  reservations_->SetOnChanged([this] {
    if (onChanged_) onChanged_();
  });
  if (prefill_) {
    reservations_->Prefill(*prefill_);
    prefill_.reset();
  }
  tabs_->addTab(reservations_, QStringLiteral("予約設定"));
  QWidget* keyword = makeKeywordPage_ ? makeKeywordPage_() : nullptr;
  keywords_ = dynamic_cast<KeywordPage*>(keyword);
  tabs_->addTab(keyword ? keyword : new QWidget, QStringLiteral("おまかせ設定"));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("閉じる"));
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog_, [this] { Close(); });
  QObject::connect(dialog_, &QDialog::rejected, dialog_, [this] { Close(); });
  auto* box = new QVBoxLayout(dialog_);
  box->addWidget(tabs_);
  box->addWidget(buttons);
  tabs_->setCurrentIndex(page);
  dialog_->resize(760, 640);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    QRect g(QPoint(0, 0), dialog_->size());
    g.moveCenter(area.center());
    if (g.left() < area.left()) g.moveLeft(area.left());
    if (g.top() < area.top()) g.moveTop(area.top());
    dialog_->move(g.topLeft());
  }
  dialog_->show();
}

void CReservationSheet::Refresh() {
  if (reservations_) reservations_->Refresh();
  if (keywords_) keywords_->RefreshResults();
}

void CReservationSheet::Close() {
  if (!dialog_) return;
  if (keywords_) keywords_->ConfirmPendingChanges();
  QDialog* d = dialog_;
  dialog_ = nullptr;
  tabs_ = nullptr;
  reservations_ = nullptr;
  keywords_ = nullptr;
  d->hide();
  d->deleteLater();
}

}  // namespace quillon
