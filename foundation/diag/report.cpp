#include "foundation/diag/report.h"

#include "foundation/diag/status_window.h"
#include "foundation/log/log.h"

#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace Utlo::Diag {

namespace {

// The status proxy of one report: the latest text (at most 127 bytes, cut at a character
// boundary) and the window that shows it. The window lives on the GUI thread; SetText may
// be called from any thread and never waits for the window.
class CReportStatus : public ReportStatus {
 public:
  explicit CReportStatus(CReportStatusWindow* window) : window_(window) {}

  void SetText(const char* text) override {
    std::this_thread::yield();
    {
      std::lock_guard<std::mutex> g(lock_);
      size_t n = text != nullptr ? std::strlen(text) : 0;
      if (n > 127) {
        n = 127;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
      }
      std::memcpy(buffer_, text != nullptr ? text : "", n);
      buffer_[n] = '\0';
    }
    if (window_ != nullptr && !pending_.exchange(true)) {
      // Queued to the window: a window that is gone by then drops the update.
      QMetaObject::invokeMethod(window_.data(), [this] { Refresh(); }, Qt::QueuedConnection);
    }
  }

  // On the GUI thread.
  void Refresh() {
    pending_ = false;
    QString text;
    {
      std::lock_guard<std::mutex> g(lock_);
      text = QString::fromUtf8(buffer_);
    }
    if (window_ != nullptr) window_->ShowStatus(text);
  }

 private:
  QPointer<CReportStatusWindow> window_;
  std::mutex lock_;
  char buffer_[128] = "";
  std::atomic<bool> pending_{false};
};

void RunSections(DWORD flags, ReportStatus& status) {
  if (flags & Log::kLogFileInfo) WriteFileInfo(status);
  if (flags & Log::kLogRegistryInfo) WriteRegistryInfo(status);
  if (flags & Log::kLogDirectXInfo) WriteDirectXInfo(status);
  if (flags & Log::kLogUsbInfo) WriteUsbInfo(status);
  if (flags & Log::kLogDriversInfo) WriteDriversInfo(status);
}

}  // namespace

void WriteDiagnosticReport() {
  const DWORD flags = Log::GetLoggingFlags();
  if ((flags & Log::kLogFile) == 0) return;
  QCoreApplication* app = QCoreApplication::instance();
  const bool gui = qobject_cast<QApplication*>(app) != nullptr && QThread::currentThread() == app->thread();
  if (!gui) {
    CReportStatus status(nullptr);
    RunSections(flags, status);
    return;
  }
  auto* window = new CReportStatusWindow;
  window->show();
  {
    CReportStatus status(window);
    QEventLoop loop;
    std::thread worker([&] {
      RunSections(flags, status);
      status.SetText("terminate");
      QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    // The caller's thread takes no user input meanwhile: the report is one step of it.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The worker is joined before the proxy and the window go away.
    worker.join();
    status.Refresh();
  }
  window->close();
  delete window;
}

}  // namespace Utlo::Diag
