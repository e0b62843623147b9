/*
 * Hands samples, end of stream and segment changes to a downstream pin in the order they came,
 * grouping samples into batches. Everything passes through one list guarded by m_: the public
 * methods append to it, and DeliverLocked empties it, either on the caller's thread or on a worker
 * started by the constructor. The lock is dropped during downstream calls, with sending_ marking
 * that time so a flush can wait for it. The first failed delivery is kept in hr_ and refuses
 * further samples until EndFlush or Reset.
 */
#include "platform/dshow/output_queue.h"

#include <algorithm>

COutputQueue::COutputQueue(IPin* pInputPin, HRESULT* phr, BOOL bAuto, BOOL bQueue, LONG lBatchSize,
                           BOOL bBatchExact, LONG, DWORD, bool)
    : pin_(pInputPin), queued_(bQueue != FALSE), batch_(std::max<LONG>(1, lBatchSize)), exact_(bBatchExact != FALSE) {
  if (!pin_) {
    if (phr) *phr = E_POINTER;
    return;
  }
  pin_->AddRef();
  if (FAILED(pin_->QueryInterface(IMemInputPin::kIid, reinterpret_cast<void**>(&input_))) || !input_) {
    input_ = nullptr;
    if (phr) *phr = E_NOINTERFACE;
    return;
  }
  // Automatic mode overrides bQueue: a thread is used only if the downstream pin says its Receive
  // can block.
  if (bAuto) queued_ = input_->ReceiveCanBlock() == S_OK;
  if (queued_) thread_ = std::thread([this] { ThreadProc(); });
}

COutputQueue::~COutputQueue() {
  {
    std::lock_guard l(m_);
    quit_ = true;
  }
  cv_.notify_all();
  // The worker uses pin_ and input_, so it must have ended before they are released. It does not
  // drain the list on quitting; leftover samples are released undelivered.
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard l(m_);
    FreeItemsLocked();
  }
  if (input_) input_->Release();
  if (pin_) pin_->Release();
}

void COutputQueue::FreeItemsLocked() {
  for (Item& i : items_)
    if (i.sample) i.sample->Release();
  items_.clear();
  samples_ = controls_ = 0;
}

void COutputQueue::PushLocked(const Item& item, bool front) {
  if (front) items_.push_front(item);
  else items_.push_back(item);
  if (item.kind == Kind::Sample) ++samples_;
  else ++controls_;
}

COutputQueue::Item COutputQueue::PopLocked() {
  Item item = items_.front();
  items_.pop_front();
  if (item.kind == Kind::Sample) --samples_;
  else --controls_;
  return item;
}

// With exact batches of 4, three samples wait. An end of stream behind them makes controls_ 1, so
// the three go out as a short batch, followed by the control item.
bool COutputQueue::ReadyLocked() const {
  if (items_.empty()) return false;
  // A control item flushes what is before it; otherwise a whole batch is due.
  return sendAnyway_ || !exact_ || controls_ > 0 || samples_ >= batch_;
}

// Called and left with the lock held, but releases it around each downstream call, so the list and
// flags may have changed afterwards. `all` sends everything regardless of batch size.
void COutputQueue::DeliverLocked(std::unique_lock<std::mutex>& l, bool all) {
  while (!items_.empty() && (all || ReadyLocked())) {
    if (flushing_) {
      FreeItemsLocked();
      break;
    }
    std::vector<IMediaSample*> batch;
    // Kind::Sample here stands for "no control item taken".
    Item control{Kind::Sample, nullptr, 0, 0, 0};
    while (!items_.empty() && static_cast<LONG>(batch.size()) < batch_) {
      if (items_.front().kind != Kind::Sample) {
        // A control item is taken only when no sample was gathered before it; otherwise it stays
        // in front for the next round, which keeps the order.
        if (batch.empty()) control = PopLocked();
        break;
      }
      batch.push_back(PopLocked().sample);
    }
    if (exact_ && !all && !sendAnyway_ && control.kind == Kind::Sample &&
        static_cast<LONG>(batch.size()) < batch_ && (items_.empty())) {
      // Not a full batch and nothing forces it: put it back and wait for more.
      for (auto it = batch.rbegin(); it != batch.rend(); ++it) PushLocked(Item{Kind::Sample, *it, 0, 0, 0}, true);
      break;
    }
    sending_ = true;
    // Once hr_ is not S_OK, samples are released unsent, while end of stream and segments still go
    // through.
    const HRESULT previous = hr_;
    l.unlock();
    HRESULT hr = S_OK;
    if (!batch.empty()) {
      if (previous == S_OK) {
        LONG done = 0;
        hr = input_->ReceiveMultiple(batch.data(), static_cast<LONG>(batch.size()), &done);
      }
      for (IMediaSample* s : batch) s->Release();
    } else if (control.kind == Kind::Eos) {
      hr = pin_->EndOfStream();
    } else if (control.kind == Kind::Segment) {
      hr = pin_->NewSegment(control.start, control.stop, control.rate);
    }
    l.lock();
    sending_ = false;
    // A failed sample delivery stops the queue; S_FALSE only when asked (StopOnRefusal),
    // and never one a flush made: that one is over with the flush.
    if (!batch.empty() && FAILED(hr) && SUCCEEDED(hr_)) hr_ = hr;
    else if (!batch.empty() && hr == S_FALSE && stopOnRefusal_ && hr_ == S_OK && !flushing_) hr_ = S_FALSE;
  }
  if (items_.empty()) sendAnyway_ = false;
  idle_cv_.notify_all();
}

void COutputQueue::ThreadProc() {
  std::unique_lock l(m_);
  for (;;) {
    // During a flush the worker sleeps even if items are due.
    cv_.wait(l, [&] { return quit_ || (!flushing_ && ReadyLocked()); });
    if (quit_) return;
    DeliverLocked(l, false);
  }
}

HRESULT COutputQueue::Receive(IMediaSample* sample) {
  LONG done = 0;
  return ReceiveMultiple(&sample, 1, &done);
}

// Takes over the caller's reference on each sample, also when the queue refuses them, so the
// caller must not release them afterwards. The exception is E_POINTER, which touches nothing.
HRESULT COutputQueue::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
  if (!samples || !processed) return E_POINTER;
  *processed = 0;
  std::unique_lock l(m_);
  if (flushing_ || hr_ != S_OK) {
    for (LONG i = 0; i < count; ++i) samples[i]->Release();
    return flushing_ ? S_FALSE : hr_;
  }
  for (LONG i = 0; i < count; ++i) PushLocked(Item{Kind::Sample, samples[i], 0, 0, 0}, false);
  *processed = count;
  // While sending_ is set no wake is needed, because DeliverLocked checks the list again after
  // each send.
  if (queued_) {
    // The thread is woken once a batch is due, not for every sample: it would find
    // nothing to send and sleep again.
    if (!sending_ && ReadyLocked()) cv_.notify_one();
  } else {
    DeliverLocked(l, false);
  }
  return hr_;
}

void COutputQueue::EOS() {
  std::unique_lock l(m_);
  if (flushing_) return;
  PushLocked(Item{Kind::Eos, nullptr, 0, 0, 0}, false);
  if (queued_) cv_.notify_all(); else DeliverLocked(l, true);
}

void COutputQueue::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  std::unique_lock l(m_);
  if (flushing_) return;
  PushLocked(Item{Kind::Segment, nullptr, start, stop, rate}, false);
  if (queued_) cv_.notify_all(); else DeliverLocked(l, true);
}

void COutputQueue::SendAnyway() {
  std::unique_lock l(m_);
  if (items_.empty()) return;
  sendAnyway_ = true;
  if (queued_) cv_.notify_all(); else DeliverLocked(l, true);
}

void COutputQueue::BeginFlush() {
  {
    std::lock_guard l(m_);
    // Set first, so that new items are refused while downstream is told. pin_->BeginFlush is
    // called without the lock because a delivery in progress needs m_ to finish.
    flushing_ = true;
    FreeItemsLocked();
    sendAnyway_ = false;
  }
  // Downstream releases what it holds, so a delivery in progress returns.
  pin_->BeginFlush();
  std::unique_lock l(m_);
  idle_cv_.wait(l, [&] { return !sending_; });
  FreeItemsLocked();
}

void COutputQueue::EndFlush() {
  {
    std::unique_lock l(m_);
    idle_cv_.wait(l, [&] { return !sending_; });
    FreeItemsLocked();
  }
  // flushing_ is still set here, so no sample can reach the pin before its EndFlush has returned.
  // Clearing hr_ afterwards lets a queue stopped by an error accept samples again.
  pin_->EndFlush();
  std::lock_guard l(m_);
  flushing_ = false;
  hr_ = S_OK;
}

void COutputQueue::StopOnRefusal(bool on) {
  std::lock_guard l(m_);
  stopOnRefusal_ = on;
}

// Clears only the stored result; queued items stay where they are.
void COutputQueue::Reset() {
  std::lock_guard l(m_);
  hr_ = S_OK;
}

bool COutputQueue::IsIdle() {
  std::lock_guard l(m_);
  return !sending_ && items_.empty();
}

HRESULT COutputQueue::LastResult() {
  std::lock_guard l(m_);
  return hr_;
}
