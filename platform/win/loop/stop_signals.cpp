#include "platform/win/loop/stop_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace pel {

namespace {

// The write end the handler writes to; -1 while no object is armed or it ignores signals.
volatile sig_atomic_t g_writeFd = -1;

constexpr int kStopSignals[] = {SIGTERM, SIGINT};

}  // namespace

CStopSignals::CStopSignals(std::function<void()> onStop) : onStop_(std::move(onStop)) {
  if (!onStop_) onStop_ = &CStopSignals::QuitAtTopLevel;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  read_.Reset(fds[0]);
  write_.Reset(fds[1]);
  g_writeFd = write_.Get();
  notifier_ = std::make_unique<QSocketNotifier>(read_.Get(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { OnReadable(); });
  struct sigaction sa = {};
  sa.sa_handler = &CStopSignals::Handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : kStopSignals) ::sigaction(sig, &sa, nullptr);
}

CStopSignals::~CStopSignals() {
  if (!Armed()) return;
  struct sigaction sa = {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  for (int sig : kStopSignals) ::sigaction(sig, &sa, nullptr);
  g_writeFd = -1;
}

void CStopSignals::Ignore() { notifier_.reset(); }

void CStopSignals::Handler(int) {
  const int saved = errno;
  const int fd = g_writeFd;
  if (fd >= 0) {
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &c, 1);
  }
  errno = saved;
}

void CStopSignals::OnReadable() {
  char buf[64];
  while (::read(read_.Get(), buf, sizeof buf) > 0) {
  }
  onStop_();
}

void CStopSignals::QuitAtTopLevel() {
  if (QThread::currentThread()->loopLevel() > 1) {
    QTimer::singleShot(20, [] { QuitAtTopLevel(); });
    return;
  }
  QCoreApplication::quit();
}

}  // namespace pel
