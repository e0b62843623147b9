// The progress window of a download run in window mode: it starts the run on a thread
// of its own, turns the run's messages into a progress bar, a count and a blinking
// status text, lets the user stop the run and sums the run up at its end. "完了" closes
// it once the run has ended; the run's thread is joined before the window goes.
#pragma once

#include "guidefetch/loader_settings.h"
#include "platform/win/types.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace gfetch {

class CEPGLoader;

// Every message box of the library goes through here; a test (or a caller that must not
// block) puts a function in place that answers instead of a person: it gets the text
// and whether Yes/No is asked, and returns kIdYes, kIdNo or 1 (OK).
using MessageBoxHook = std::function<int(const std::string& text, bool yesNo)>;
void SetMessageBoxHook(MessageBoxHook hook);
int ShowMessageBox(QWidget* owner, const std::string& text, bool yesNo, bool exclamation = true);

inline constexpr const char* kLoaderCaption = "VELMORA RUVUR-EPG\xE3\x83\xAD\xE3\x83\xBC\xE3\x83\x80";  // ローダ

class CDownloadProgressDlg : public QDialog {
 public:
  explicit CDownloadProgressDlg(const CLoaderSettings& settings);
  ~CDownloadProgressDlg() override;

  // The texts a test looks at.
  QString CountText() const;
  QString StatusText() const { return statusText_; }
  QPushButton* DoneButton() const { return done_; }
  QPushButton* StopButton() const { return stop_; }

 private:
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void OnInitDialog();
  void OnStop();
  void OnFinished();
  void UpdateCount();
  void SetStatusField(const QString& text);
  void ShowStatus() { SetStatusField(statusText_); }
  void closeEvent(QCloseEvent* event) override;
  void reject() override {}  // no closing but through "完了"

  CLoaderSettings settings_;
  HWND window_ = nullptr;
  std::thread runThread_;
  std::mutex runLock_;
  CEPGLoader* run_ = nullptr;  // set while the run exists
  bool runEnded_ = false;

  QProgressBar* progress_;
  QLineEdit* count_;
  QLineEdit* status_;
  QPushButton* stop_;
  QPushButton* done_;
  QTimer* blink_;
  QString statusText_;
  bool blankPhase_ = false;
  int total_ = 0, fetched_ = 0, missingCount_ = 0, failedCount_ = 0;
  int signInFailure_ = 0;  // a SignInFailure once the server refused the sign-in
  bool noStation_ = false;
  QString totalText_;
  bool dataPhase_ = false, listInvalid_ = false, listsFailed_ = false, userStopped_ = false, stopping_ = false,
       connectionLost_ = false, listMissing_ = false, nothingToGet_ = false, someFileFailed_ = false;
};

}  // namespace gfetch
