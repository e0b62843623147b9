// The stop of a daemon (QUILLON, PelArbiter, mrllive, mrlmedia): SIGTERM, which is how
// the service manager stops a service, and SIGINT become one call on the thread that made
// the object, taken from that thread's event loop.
//
// The handler only writes a byte into a pipe (errno kept); the loop reads the pipe empty
// and makes the call, so a burst of signals is one call. While the object lives the
// handler stays; Ignore() drops the call (the end steps after the loop are not cut short
// by a second signal); the object's end gives both signals their default action back.
// One at a time per process.
#pragma once

#include "platform/win/unique_fd.h"

#include <functional>
#include <memory>

class QSocketNotifier;

namespace pel {

class CStopSignals {
 public:
  // onStop runs on this thread's event loop; without one the loop is quit at its top level
  // (QuitAtTopLevel).
  explicit CStopSignals(std::function<void()> onStop = {});
  ~CStopSignals();
  CStopSignals(const CStopSignals&) = delete;
  CStopSignals& operator=(const CStopSignals&) = delete;

  // False when the pipe could not be made: the signals then keep their default action.
  bool Armed() const { return read_.Valid(); }
  // After the loop: further signals are taken in and do nothing.
  void Ignore();

  // Quits the application's loop once no nested loop runs on this thread (a call waiting
  // for its answer, a modal dialog: quitting inside it would only cut the wait short);
  // looked at again every 20 ms until then.
  static void QuitAtTopLevel();

 private:
  static void Handler(int);
  void OnReadable();

  std::function<void()> onStop_;
  CUniqueFd read_, write_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace pel
