// The scan progress window.
#include "setup/scan_progress.h"

#include "setup/wizard_sheet.h"

#include <QCloseEvent>

#include <algorithm>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace pelsetup {

namespace {

// The wizard buttons of the sheet that holds the page.
void PostButtons(QWidget* page, int buttons) {
  if (auto* sheet = page ? dynamic_cast<CChannelWizard*>(page->window()) : nullptr) sheet->SetWizardButtons(buttons);
}

}  // namespace

CScanProgressDialog::CScanProgressDialog(QWidget* page, std::function<void()> stopped)
    : QDialog(page ? page->window() : nullptr,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),  // no close command
      page_(page),
      stopped_(std::move(stopped)) {
  setWindowTitle("オートスキャン実行中");
  setModal(false);
  auto* layout = new QVBoxLayout(this);
  line_ = new QLabel();
  line_->setObjectName("1024");
  bar_ = new QProgressBar();
  bar_->setObjectName("1003");
  bar_->setTextVisible(false);
  stop_ = new QPushButton("中止");
  stop_->setObjectName("1002");
  layout->addWidget(line_);
  layout->addWidget(bar_);
  layout->addWidget(stop_, 0, Qt::AlignHCenter);
  resize(280, 120);
  connect(stop_, &QPushButton::clicked, this, [this] { Stop(); });

  // The opening steps run once, when the window is made.
  bar_->setRange(0, 0x72);
  bar_->setValue(0);
  if (page_) page_->setEnabled(false);
  PostButtons(page_, 0);
  QWidget* owner = parentWidget();
  QRect area = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry() : QRect();
  QRect over = owner && owner->isVisible() && !owner->isMinimized() ? owner->frameGeometry() : area;
  QRect r(QPoint(0, 0), size());
  r.moveCenter(over.center());
  if (area.isValid()) {
    if (r.right() > area.right()) r.moveRight(area.right());
    if (r.bottom() > area.bottom()) r.moveBottom(area.bottom());
    if (r.left() < area.left()) r.moveLeft(area.left());
    if (r.top() < area.top()) r.moveTop(area.top());
  }
  move(r.topLeft());
}

void CScanProgressDialog::closeEvent(QCloseEvent* event) { event->ignore(); }

void CScanProgressDialog::SetProgressRange(int low, int high) {
  bar_->setRange(static_cast<unsigned short>(low), static_cast<unsigned short>(high));
}

int CScanProgressDialog::SetProgressPos(int position) {
  const int previous = static_cast<short>(bar_->value() < bar_->minimum() ? bar_->minimum() : bar_->value());
  bar_->setValue(std::clamp(position, bar_->minimum(), bar_->maximum()));
  return previous;
}

int CScanProgressDialog::StepProgress() {
  const int previous = static_cast<short>(bar_->value() < bar_->minimum() ? bar_->minimum() : bar_->value());
  int next = previous + 1;
  if (next > bar_->maximum()) next = bar_->minimum();  // a full bar starts over, as the control does
  bar_->setValue(next);
  return previous;
}

void CScanProgressDialog::FinishScan() { Stop(); }

void CScanProgressDialog::Stop() {
  if (page_) page_->setEnabled(true);
  PostButtons(page_, kWizBack | kWizNext);
  if (stopped_) stopped_();
  bar_->setValue(0);
  line_->clear();
}

}  // namespace pelsetup
