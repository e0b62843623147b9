// The standby countdown's dialog ("予約マネージャ"): the message, "コンピュータの停止まで",
// the seconds left and "秒", and the button "中止" that cancels the suspend (closing the
// window or Escape does the same). The countdown calls it from its own thread; every call
// is carried over to the thread of the application's windows.
#pragma once

#include "scheduler/standby_countdown.h"

#include <QObject>
#include <QPointer>

class QDialog;
class QLabel;

namespace quillon {

class CCountdownDialog final : public ICountdownView {
 public:
  explicit CCountdownDialog(CStandbyCountdown& countdown);
  ~CCountdownDialog() override;

  // ICountdownView (any thread)
  void Open(const std::string& message, const std::string& label) override;
  void ShowSeconds(int seconds) override;
  void Close(bool confirmed) override;

  // The dialog while it is shown (null otherwise); window thread only.
  QDialog* Window() const { return dialog_; }
  QString SecondsText() const;

 private:
  void OnWindowThread(std::function<void()> f);

  CStandbyCountdown& countdown_;
  QObject context_;  // queued calls die with this object
  QPointer<QDialog> dialog_;
  QLabel* seconds_ = nullptr;
};

}  // namespace quillon
