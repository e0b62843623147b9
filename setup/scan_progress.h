// CScanProgressDialog: the small window that shows a running station scan and offers the
// only way to stop it. It scans nothing itself: the page that runs the scan feeds its bar
// and its text line. While it is up the page takes no input and the sheet shows no
// wizard buttons; it cannot be closed from its caption or with Esc.
#pragma once

#include <QDialog>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace pelsetup {

class CScanProgressDialog : public QDialog {
 public:
  // page: the page that runs the scan (its window, the sheet, owns the dialog); stopped
  // is the page's answer to the end of the scan (sent, not posted).
  CScanProgressDialog(QWidget* page, std::function<void()> stopped);

  void SetProgressRange(int low, int high);
  // Both answer the previous position.
  int SetProgressPos(int position);
  int StepProgress();
  // The scan ran to its end: the same as the stop button.
  void FinishScan();

  QPushButton* StopButton() const { return stop_; }
  QProgressBar* Bar() const { return bar_; }
  QLabel* Line() const { return line_; }  // control 1024

  void reject() override {}  // Esc does nothing

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void Stop();

  QWidget* page_;
  std::function<void()> stopped_;
  QPushButton* stop_;
  QProgressBar* bar_;
  QLabel* line_;
};

}  // namespace pelsetup
