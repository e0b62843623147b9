// The report's status window: a small topmost tool window that says that system
// information is being collected and shows the line being written.
#pragma once

#include <QWidget>

class QLabel;

namespace Utlo::Diag {

class CReportStatusWindow : public QWidget {
 public:
  CReportStatusWindow();
  void ShowStatus(const QString& text);
  QString StatusText() const;

 private:
  QLabel* status_;
};

}  // namespace Utlo::Diag
