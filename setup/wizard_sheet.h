// The channel-setup wizard: a modal wizard sheet of four or five pages sharing one
// CWizardSettings. Region, station list, preset order, capture preset (only when the
// install folder holds helper\capset_DVD.xml) and finish page, in that order. Nothing is
// saved before the finish page becomes active; a cancel before it leaves the station table
// and the settings as they were.
//
// Every page answers the sheet's page events the way a property-sheet page does:
// activation may refuse the page, Next and Back answer 0 to move on or -1 to stay, leaving
// and Cancel answer whether they are allowed, and Finish whether the wizard may close.
#pragma once

#include "setup/station_table.h"
#include "setup/tuner_dialog.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace pelsetup {

// Runs the wizard modally for settings (model_name and device_path of the chosen tuner
// set) with the active window as parent. Non-zero when the user closed it with Finish,
// 0 when it was cancelled; capture_type then holds the capture preset page's choice.
int RunChannelWizard(CWizardSettings& settings, QWidget* parent = nullptr);
// The same with the page set already decided (withCapturePreset: the capture preset page
// is part of the sheet), for a caller that has looked up helper\capset_DVD.xml itself.
int RunChannelWizard(CWizardSettings& settings, bool withCapturePreset, QWidget* parent);
// The tuner dialog's runner: the wizard for the request's tuner, its settings made before
// the sheet and destroyed after it (SetChannelWizardRunner at start-up).
ChannelWizardOutcome RunChannelWizardFor(const ChannelWizardRequest& request);

// Wizard buttons, as a page asks the sheet for them.
enum WizardButtons : int { kWizBack = 1, kWizNext = 2, kWizFinish = 4, kWizDisabledFinish = 8 };

// Message boxes of the wizard. The answer is the button pressed (kAnswerOk, kAnswerYes,
// kAnswerNo). Tests replace the box with a recorder; an empty function restores it.
enum MessageKind : int { kBoxWarning = 0, kBoxError = 1 };
enum MessageButtons : int { kButtonsOk = 0, kButtonsYesNo = 1 };
enum MessageAnswer : int { kAnswerOk = 1, kAnswerYes = 6, kAnswerNo = 7 };
using MessageBoxFn = std::function<int(QWidget* owner, const std::string& text, const std::string& title,
                                       MessageKind kind, MessageButtons buttons)>;
void SetMessageBox(MessageBoxFn fn);
int ShowMessage(QWidget* owner, const std::string& text, const std::string& title, MessageKind kind,
                MessageButtons buttons = kButtonsOk);

// helper\capset_DVD.xml in the install folder: the capture preset page is part of the sheet.
bool CapturePresetFileExists();

class CChannelWizard;

// One page of the sheet.
class CWizardPage : public QWidget {
 public:
  CWizardPage(CWizardSettings* settings, int captionIndex, QString title, QString subtitle, int buttons);

  // The first activation builds the page's controls' state once (dialog initialisation).
  virtual void OnInitPage() {}
  // Activation: false refuses the page.
  virtual bool OnSetActive() { return true; }
  virtual int OnWizardNext() { return 0; }
  virtual int OnWizardBack() { return 0; }
  virtual bool OnKillActive() { return true; }
  virtual bool OnQueryCancel() { return true; }
  virtual bool OnWizardFinish() { return true; }
  // A busy page (a scan running) posts no wizard buttons on its activation.
  virtual bool Busy() const { return false; }

  // Runs the activation as the sheet does: initialisation on the first one, the handler,
  // then the wizard buttons and the caption index to the sheet.
  bool Activate();

  CWizardSettings* Settings() const { return settings_; }
  CChannelWizard* Sheet() const;
  const QString& Title() const { return title_; }
  const QString& Subtitle() const { return subtitle_; }
  int CaptionIndex() const { return captionIndex_; }

 protected:
  CWizardSettings* settings_;

 private:
  int captionIndex_;
  QString title_, subtitle_;
  int buttons_;
  bool initialised_ = false;
};

class CRegionPage;
class CStationListPage;
class CPresetOrderPage;
class CCapturePresetPage;
class CFinishPage;

class CChannelWizard : public QDialog {
 public:
  // withCapturePreset: the capture preset page is part of the sheet.
  CChannelWizard(CWizardSettings& settings, bool withCapturePreset, QWidget* parent = nullptr);
  ~CChannelWizard() override;

  // Shows the first page (the sheet does it when shown); false when the first page
  // refused to be shown, and the wizard has then ended cancelled.
  bool Start();
  // The buttons as the user presses them.
  void PressNext();
  void PressBack();
  void PressFinish();
  void PressCancel();

  // What the pages ask of the sheet.
  void SetWizardButtons(int buttons);
  void OnWizardPage(int index);        // the caption: "%s %s %d/%d"
  void CancelToClose();                // Cancel turned into its closed, disabled state
  void EnableCancel(bool enable);

  int PageCount() const { return static_cast<int>(pages_.size()); }
  int CurrentIndex() const { return current_; }
  CWizardPage* CurrentPage() const { return current_ >= 0 ? pages_[current_] : nullptr; }
  CWizardPage* Page(int i) const { return pages_[i]; }
  CRegionPage* Region() const { return region_; }
  CStationListPage* Stations() const { return stations_; }
  CPresetOrderPage* PresetOrder() const { return presetOrder_; }
  CCapturePresetPage* CapturePreset() const { return capturePreset_; }
  CFinishPage* Finish() const { return finish_; }
  QPushButton* BackButton() const { return back_; }
  QPushButton* NextButton() const { return next_; }
  QPushButton* FinishButton() const { return finishButton_; }
  QPushButton* CancelButton() const { return cancel_; }
  bool Finished() const { return finished_; }

  void reject() override;  // Escape and the window's close: a cancel request

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool ShowPage(int index);
  void Move(int direction);

  CWizardSettings& settings_;
  std::vector<CWizardPage*> pages_;
  CRegionPage* region_ = nullptr;
  CStationListPage* stations_ = nullptr;
  CPresetOrderPage* presetOrder_ = nullptr;
  CCapturePresetPage* capturePreset_ = nullptr;
  CFinishPage* finish_ = nullptr;
  QStackedWidget* stack_;
  QLabel *title_, *subtitle_;
  QPushButton *back_, *next_, *finishButton_, *cancel_;
  int current_ = -1;
  bool cancelClosed_ = false, started_ = false, placed_ = false, finished_ = false;
};

}  // namespace pelsetup
