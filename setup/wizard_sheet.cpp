// The channel wizard's sheet: page order, navigation, caption, the shared settings'
// engine objects and the wizard's message boxes.
#include "setup/wizard_sheet.h"

#include "platform/com/class_table.h"
#include "platform/win/paths.h"
#include "platform/win/registry.h"
#include "platform/win/trace.h"
#include "setup/pelsetup_run.h"
#include "setup/wizard_pages.h"
#include "setup/wizard_region.h"
#include "setup/wizard_stations.h"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <filesystem>

// Runs the modal sheet that carries one CWizardSettings through its pages and closes it as
// finished or cancelled. A button press asks the current page first; Move then activates the
// neighbouring page, and one that refuses is passed over. Activation goes through
// CWizardPage::Activate, which initialises a page once, runs its handler and then sets the buttons
// and caption. The settings create the engine library's objects on first demand, and as they
// outlive the sheet, the pages drop their own pointers before the engine is finalised.
PEL_TRACE_CHANNEL(setup);

namespace pelsetup {

namespace {

MessageBoxFn& MessageHook() {
  static MessageBoxFn fn;
  return fn;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Shared settings: the engine library's objects

CWizardSettings::~CWizardSettings() {
  // Finalize2 has to come before the release that may destroy the engine, and the factory goes
  // last because it made the other two objects.
  if (engine) {
    const HRESULT hr = engine->Finalize2();  // a failure at the end is not reported
    if (hr != S_OK) PEL_TRACE(setup, "engine Finalize2 answered 0x%08x", static_cast<unsigned>(hr));
  }
  engine.Release();
  station_db.Release();
  factory.Release();
}

IPelsetup2Factory* CWizardSettings::Factory() {
  // A failed creation leaves the pointer null, so the next call tries again. Callers have to test
  // the returned pointer, which stays owned by the settings.
  if (!factory) {
    const HRESULT hr = factory.CoCreateInstance(CLSID_CPelsetup2Factory, nullptr, CLSCTX_ALL);
    if (FAILED(hr)) PEL_TRACE(setup, "the engine library's factory: 0x%08x", static_cast<unsigned>(hr));
  }
  return factory.Get();
}

IStationDB* CWizardSettings::StationDB() {
  if (!station_db && Factory()) {
    const HRESULT hr = factory->CreateStationDB(&station_db);
    if (FAILED(hr)) PEL_TRACE(setup, "CreateStationDB: 0x%08x", static_cast<unsigned>(hr));
  }
  return station_db.Get();
}

IAppEngine2* CWizardSettings::Engine() {
  if (!engine && Factory()) {
    const HRESULT hr = factory->CreateAppEngine(&engine);
    if (FAILED(hr)) PEL_TRACE(setup, "CreateAppEngine: 0x%08x", static_cast<unsigned>(hr));
  }
  return engine.Get();
}

// ---------------------------------------------------------------------------------------
// Helpers

void SetMessageBox(MessageBoxFn fn) { MessageHook() = std::move(fn); }

int ShowMessage(QWidget* owner, const std::string& text, const std::string& title, MessageKind kind,
                MessageButtons buttons) {
  if (MessageHook()) return MessageHook()(owner, text, title, kind, buttons);
  QMessageBox box(kind == kBoxError ? QMessageBox::Critical : QMessageBox::Warning, QString::fromStdString(title),
                  QString::fromStdString(text),
                  buttons == kButtonsYesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok, owner);
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  const int answer = box.exec();
  // A one-button box answers OK however it was closed; in a Yes/No box everything but Yes counts
  // as No.
  if (buttons == kButtonsOk) return kAnswerOk;
  return answer == QMessageBox::Yes ? kAnswerYes : kAnswerNo;
}

bool CapturePresetFileExists() {
  std::error_code ec;
  // The error_code overload turns an unreadable or missing path into false instead of throwing.
  return std::filesystem::is_regular_file(
      pel::ToNativePath(JoinInstallPath(GetInstallPathValue(), "helper\\capset_DVD.xml")), ec);
}

// ---------------------------------------------------------------------------------------
// Pages

CWizardPage::CWizardPage(CWizardSettings* settings, int captionIndex, QString title, QString subtitle, int buttons)
    : settings_(settings),
      captionIndex_(captionIndex),
      title_(std::move(title)),
      subtitle_(std::move(subtitle)),
      buttons_(buttons) {}

CChannelWizard* CWizardPage::Sheet() const { return dynamic_cast<CChannelWizard*>(window()); }

bool CWizardPage::Activate() {
  if (!initialised_) {
    initialised_ = true;
    OnInitPage();
  }
  // The handler runs before Busy() is asked, because a scan started in it must keep the buttons as
  // the scan set them. A refusal leaves the buttons and the caption untouched.
  if (!OnSetActive()) return false;
  if (CChannelWizard* sheet = Sheet()) {
    if (!Busy()) sheet->SetWizardButtons(buttons_);
    sheet->OnWizardPage(captionIndex_);
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Sheet

CChannelWizard::CChannelWizard(CWizardSettings& settings, bool withCapturePreset, QWidget* parent)
    : QDialog(parent), settings_(settings) {
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  auto* header = new QFrame();
  header->setObjectName("header");
  header->setAutoFillBackground(true);
  QPalette pal = header->palette();
  pal.setColor(QPalette::Window, Qt::white);
  header->setPalette(pal);
  auto* headerLayout = new QVBoxLayout(header);
  title_ = new QLabel();
  QFont bold = title_->font();
  bold.setBold(true);
  title_->setFont(bold);
  subtitle_ = new QLabel();
  headerLayout->addWidget(title_);
  headerLayout->addWidget(subtitle_);
  layout->addWidget(header);
  stack_ = new QStackedWidget();
  layout->addWidget(stack_, 1);
  auto* line = new QFrame();
  line->setFrameShape(QFrame::HLine);
  layout->addWidget(line);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  back_ = new QPushButton("< 戻る(&B)");
  next_ = new QPushButton("次へ(&N) >");
  finishButton_ = new QPushButton("完了");
  cancel_ = new QPushButton("キャンセル");
  // Push buttons in a QDialog are auto-default, so Enter would otherwise press one of them while a
  // text field has the focus.
  for (QPushButton* b : {back_, next_, finishButton_, cancel_}) {
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  layout->addLayout(buttons);
  connect(back_, &QPushButton::clicked, this, [this] { PressBack(); });
  connect(next_, &QPushButton::clicked, this, [this] { PressNext(); });
  connect(finishButton_, &QPushButton::clicked, this, [this] { PressFinish(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { PressCancel(); });

  region_ = new CRegionPage(&settings_);
  stations_ = new CStationListPage(&settings_);
  presetOrder_ = new CPresetOrderPage(&settings_);
  if (withCapturePreset) capturePreset_ = new CCapturePresetPage(&settings_);
  finish_ = new CFinishPage(&settings_);
  // The order here is the page order. Without the capture preset page its pointer is null and is
  // skipped, which gives four pages instead of five; the stack becomes the owner of each page
  // added.
  for (CWizardPage* p : std::initializer_list<CWizardPage*>{region_, stations_, presetOrder_, capturePreset_, finish_})
    if (p) {
      pages_.push_back(p);
      stack_->addWidget(p);
    }
  SetWizardButtons(0);
}

CChannelWizard::~CChannelWizard() = default;

bool CChannelWizard::Start() {
  // showEvent calls this on every show, so later calls only report whether a page is up. A refused
  // first page ends the dialog through the timer, as exec() has not entered its event loop yet
  // while showEvent runs.
  if (started_) return current_ >= 0;
  started_ = true;
  if (ShowPage(0)) return true;
  // Without the engine no later page can work: the wizard ends as cancelled.
  QTimer::singleShot(0, this, [this] { done(QDialog::Rejected); });
  return false;
}

bool CChannelWizard::ShowPage(int index) {
  CWizardPage* page = pages_[index];
  const int previous = current_;
  // The page is already current while it activates, so code it calls sees the right one. On
  // refusal the former page is put back; for the first page previous is -1 and there is none.
  current_ = index;
  stack_->setCurrentWidget(page);
  if (!page->Activate()) {
    current_ = previous;
    if (previous >= 0) stack_->setCurrentWidget(pages_[previous]);
    return false;
  }
  title_->setText(page->Title());
  subtitle_->setText(page->Subtitle());
  return true;
}

void CChannelWizard::Move(int direction) {
  CWizardPage* page = CurrentPage();
  if (!page) return;
  // Every answer except -1 goes on. With page 1 current and page 2 refusing, +1 tries 3 next;
  // ShowPage restores current_ each time, and if no page accepts, the current one stays.
  const int answer = direction > 0 ? page->OnWizardNext() : page->OnWizardBack();
  if (answer == -1) return;
  if (!page->OnKillActive()) return;
  // A page that refuses to be shown is skipped in the same direction.
  for (int i = current_ + direction; i >= 0 && i < PageCount(); i += direction)
    if (ShowPage(i)) return;
}

void CChannelWizard::PressNext() {
  if (next_->isVisible() && next_->isEnabled()) Move(+1);
}

void CChannelWizard::PressBack() {
  if (back_->isVisible() && back_->isEnabled()) Move(-1);
}

void CChannelWizard::PressFinish() {
  // The press methods can also be called directly, so a hidden or disabled button has to be
  // refused here, not just by Qt.
  if (!finishButton_->isVisible() || !finishButton_->isEnabled()) return;
  CWizardPage* page = CurrentPage();
  if (page && !page->OnWizardFinish()) return;
  finished_ = true;
  done(QDialog::Accepted);
}

void CChannelWizard::PressCancel() {
  if (cancelClosed_ || !cancel_->isEnabled()) return;
  CWizardPage* page = CurrentPage();
  if (page && !page->OnQueryCancel()) return;
  done(QDialog::Rejected);
}

// Qt routes Escape and the window's close button here, which puts them under the same checks as
// Cancel. PressCancel closes with done(), so it does not come back to reject().
void CChannelWizard::reject() { PressCancel(); }

void CChannelWizard::SetWizardButtons(int buttons) {
  // Besides Cancel, kWizBack | kWizFinish (5) shows an enabled Back and Finish and hides Next;
  // kWizDisabledFinish alone (8) shows only a greyed Finish; 0 leaves Back and Next visible but
  // disabled.
  const bool finish = buttons & (kWizFinish | kWizDisabledFinish);
  back_->setVisible(!finish || (buttons & kWizBack));
  back_->setEnabled(buttons & kWizBack);
  next_->setVisible(!finish);
  next_->setEnabled(buttons & kWizNext);
  finishButton_->setVisible(finish);
  finishButton_->setEnabled(buttons & kWizFinish);
  if (finish) finishButton_->setDefault(true);
}

void CChannelWizard::OnWizardPage(int index) {
  const int n = PageCount();
  // Negative indexes count from the end, as the number of pages varies: -1 with five pages becomes
  // 4 and shows 5/5.
  if (index < 0) index += n;
  setWindowTitle(QString::fromStdString(GetProductDisplayName() + " チャンネル設定 " + std::to_string(index + 1) + "/" +
                                        std::to_string(n)));
}

void CChannelWizard::CancelToClose() {
  cancelClosed_ = true;
  cancel_->setText("閉じる");
  cancel_->setEnabled(false);
}

void CChannelWizard::EnableCancel(bool enable) {
  if (!cancelClosed_) cancel_->setEnabled(enable);
}

void CChannelWizard::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!placed_) {
    placed_ = true;
    setWindowIcon(QApplication::windowIcon());  // the program's icon
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect work = screen->availableGeometry();
      const QSize size = frameGeometry().size();
      // Centres the window in the free screen area: 800 wide in 1920 starts 560 from the left. A
      // window at least as large as the area starts at its left or top edge, so the title bar
      // stays reachable.
      const int x = size.width() < work.width() ? work.left() + (work.width() - size.width()) / 2 : work.left();
      const int y = size.height() < work.height() ? work.top() + (work.height() - size.height()) / 2 : work.top();
      move(x, y);
    }
  }
  Start();
}

int RunChannelWizard(CWizardSettings& settings, QWidget* parent) {
  return RunChannelWizard(settings, CapturePresetFileExists(), parent);
}

int RunChannelWizard(CWizardSettings& settings, bool withCapturePreset, QWidget* parent) {
  if (!parent) parent = QApplication::activeWindow();
  CChannelWizard sheet(settings, withCapturePreset, parent);
  sheet.exec();
  return sheet.Finished() ? 1 : 0;
}

ChannelWizardOutcome RunChannelWizardFor(const ChannelWizardRequest& request) {
  CWizardSettings settings;
  settings.model_name = request.modelName;
  settings.device_path = request.devicePath;
  ChannelWizardOutcome outcome;
  outcome.result = RunChannelWizard(settings, request.capturePresetPage, request.parent);
  outcome.captureType = settings.capture_type;
  return outcome;
}

}  // namespace pelsetup
