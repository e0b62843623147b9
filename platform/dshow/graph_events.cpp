// The filter graph's events: the queue, its event handle, default handling of
// EC_COMPLETE and the notify window.
#include "platform/dshow/graph.h"

#include "platform/win/loop/message_queue.h"
#include "platform/win/trace.h"

#include <chrono>

PEL_TRACE_CHANNEL(dshow);

// The window, message and data are copied under events_m_ and posted after it is released, so the
// three belong together even if SetNotifyWindow runs meanwhile.
void CFilterGraph::QueueEvent(LONG code, LONG_PTR p1, LONG_PTR p2) {
  HWND hwnd = nullptr;
  UINT msg = 0;
  LONG_PTR data = 0;
  {
    std::lock_guard l(events_m_);
    // With this flag set the event is dropped altogether: not queued, not signalled and not
    // posted.
    if (notifyFlags_ & AM_MEDIAEVENT_NONOTIFY) return;
    events_.push_back(Event{code, p1, p2});
    eventHandle_.Set();
    hwnd = notifyWindow_;
    msg = notifyMessage_;
    data = notifyData_;
  }
  events_cv_.notify_all();
  // The window takes the events with GetEvent when the message arrives; a window that has
  // gone or a full queue loses only the message, never the event.
  if (hwnd && !PostMessageA(hwnd, msg, 0, data))
    PEL_TRACE(dshow, "event %d: notify message %#x to window %p refused (error %u)", code, msg,
              static_cast<void*>(hwnd), GetLastError());
}

HRESULT CFilterGraph::Notify(LONG code, LONG_PTR p1, LONG_PTR p2) {
  bool forward = true;
  {
    std::lock_guard l(events_m_);
    const bool defaults = !noDefault_.count(code);
    if (code == EC_COMPLETE && defaults) {
      // One EC_COMPLETE for the application once every renderer has finished.
      forward = false;
      // The set is keyed by p2, so a renderer that reports twice counts once. With renderers_ at
      // 2, the first distinct p2 is only recorded; the second brings the size to 2 and lets a
      // single EC_COMPLETE through, with p2 cleared.
      completed_.insert(p2);
      if (!completeSent_ && completed_.size() >= renderers_) {
        completeSent_ = true;
        forward = true;
        p2 = 0;
        if (completionCode_ == 0) completionCode_ = EC_COMPLETE;
      }
    } else if (code == EC_ERRORABORT || code == EC_USERABORT || code == EC_COMPLETE) {
      // The first code that ends playback is kept; a later one is still forwarded but does not
      // replace it.
      if (completionCode_ == 0) completionCode_ = code;
    }
  }
  if (code == EC_ERRORABORT || code == EC_USERABORT || code == EC_COMPLETE) events_cv_.notify_all();
  // QueueEvent locks events_m_ itself, so it is called after the block above has released it.
  if (forward) QueueEvent(code, p1, p2);
  return S_OK;
}

HRESULT CFilterGraph::GetEventHandle(OAEVENT* event) {
  if (!event) return E_POINTER;
  *event = static_cast<OAEVENT>(eventHandle_.Handle());
  return S_OK;
}

HRESULT CFilterGraph::GetEvent(LONG* code, LONG_PTR* p1, LONG_PTR* p2, LONG msTimeout) {
  if (!code || !p1 || !p2) return E_POINTER;
  std::unique_lock l(events_m_);
  auto ready = [&] { return !events_.empty(); };
  // A negative timeout waits without limit; zero only looks, and answers E_ABORT when the queue is
  // empty.
  if (msTimeout < 0) {
    events_cv_.wait(l, ready);
  } else if (!events_cv_.wait_for(l, std::chrono::milliseconds(msTimeout), ready)) {
    *code = 0;
    *p1 = *p2 = 0;
    return E_ABORT;
  }
  const Event e = events_.front();
  events_.pop_front();
  // The handle stays signalled while events remain. Resetting it under the lock that QueueEvent
  // holds to set it keeps a new event's signal from being wiped out.
  if (events_.empty()) eventHandle_.Reset();
  *code = e.code;
  *p1 = e.p1;
  *p2 = e.p2;
  return S_OK;
}

HRESULT CFilterGraph::WaitForCompletion(LONG msTimeout, LONG* code) {
  if (!code) return E_POINTER;
  *code = 0;
  {
    // lock_ is held only for the state check, so the graph can change state during the wait.
    std::lock_guard l(lock_);
    if (state_ != State_Running) return VFW_E_WRONG_STATE;
  }
  std::unique_lock l(events_m_);
  // The code is not cleared by waiting: a further call returns it at once until something resets
  // it, as a repositioning seek does.
  auto done = [&] { return completionCode_ != 0; };
  if (msTimeout < 0) {
    events_cv_.wait(l, done);
  } else if (!events_cv_.wait_for(l, std::chrono::milliseconds(msTimeout), done)) {
    return E_ABORT;
  }
  *code = completionCode_;
  return S_OK;
}

HRESULT CFilterGraph::CancelDefaultHandling(LONG code) {
  std::lock_guard l(events_m_);
  noDefault_.insert(code);
  return S_OK;
}

HRESULT CFilterGraph::RestoreDefaultHandling(LONG code) {
  std::lock_guard l(events_m_);
  noDefault_.erase(code);
  return S_OK;
}

HRESULT CFilterGraph::FreeEventParams(LONG, LONG_PTR, LONG_PTR) { return S_OK; }

HRESULT CFilterGraph::SetNotifyWindow(OAHWND hwnd, LONG msg, LONG_PTR instanceData) {
  std::lock_guard l(events_m_);
  notifyWindow_ = reinterpret_cast<HWND>(hwnd);
  notifyMessage_ = static_cast<UINT>(msg);
  notifyData_ = instanceData;
  return S_OK;
}

HRESULT CFilterGraph::SetNotifyFlags(LONG flags) {
  if (flags & ~AM_MEDIAEVENT_NONOTIFY) return E_INVALIDARG;
  std::lock_guard l(events_m_);
  notifyFlags_ = flags;
  if (flags & AM_MEDIAEVENT_NONOTIFY) {
    events_.clear();
    eventHandle_.Reset();
  }
  return S_OK;
}

HRESULT CFilterGraph::GetNotifyFlags(LONG* flags) {
  if (!flags) return E_POINTER;
  std::lock_guard l(events_m_);
  *flags = notifyFlags_;
  return S_OK;
}
