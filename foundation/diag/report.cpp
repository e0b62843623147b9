#include "foundation/diag/report.h"

#include "foundation/diag/status_window.h"
#include "foundation/log/log.h"
#include "platform/win/trace.h"

#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

PEL_TRACE_CHANNEL(diag);

namespace Utlo::Diag {

namespace {

// One report at a time in the process. The status window has to be served on the
// caller's thread while the sections run, and so does whatever else arrives there
// meanwhile (timers, queued calls, bus calls); a report asked for by one of those, or by
// another thread, is refused instead of being woven into the running one.
std::atomic<bool> g_reportRunning{false};

class CReportTurn {
 public:
  CReportTurn() : mine_(!g_reportRunning.exchange(true, std::memory_order_acq_rel)) {}
  ~CReportTurn() {
    if (mine_) g_reportRunning.store(false, std::memory_order_release);
  }
  CReportTurn(const CReportTurn&) = delete;
  CReportTurn& operator=(const CReportTurn&) = delete;
  bool Mine() const { return mine_; }

 private:
  bool mine_;
};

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
  const CReportTurn turn;
  if (!turn.Mine()) {
    PEL_TRACE(diag, "report refused: another report is being written");
    return;
  }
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
    // The caller's thread takes no user input meanwhile: the report is one step of it
    // (and a report asked for meanwhile is refused, above).
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The worker is joined before the proxy and the window go away.
    worker.join();
    status.Refresh();
  }
  window->close();
  delete window;
}

}  // namespace Utlo::Diag
