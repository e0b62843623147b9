// COutputQueue: delivers samples, end of stream and new segments to a downstream input
// pin in order, in batches (ReceiveMultiple), on a thread of its own when queued (or on
// the caller's thread otherwise). Receive takes over the caller's reference to each
// sample. After a failed delivery every further sample is refused with that result
// until a flush or Reset; with StopOnRefusal, so is every sample after one downstream
// answered with S_FALSE (it wants no more) outside a flush.
#pragma once

#include "platform/dshow/streaming_interfaces.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

class COutputQueue {
 public:
  // bAuto: queue when the pin's ReceiveCanBlock says it may block, else as bQueue says.
  // bBatchExact: send only full batches (or when told: SendAnyway, EOS, NewSegment).
  COutputQueue(IPin* pInputPin, HRESULT* phr, BOOL bAuto = TRUE, BOOL bQueue = TRUE, LONG lBatchSize = 1,
               BOOL bBatchExact = FALSE, LONG lListSize = 50, DWORD dwPriority = 0, bool bFlushingOpt = false);
  ~COutputQueue();
  COutputQueue(const COutputQueue&) = delete;
  COutputQueue& operator=(const COutputQueue&) = delete;

  HRESULT Receive(IMediaSample* sample);
  HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed);
  void EOS();
  void NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
  // Sends what waits, full batch or not.
  void SendAnyway();
  void BeginFlush();
  void EndFlush();
  // Forgets a failed delivery's result.
  void Reset();
  // Takes downstream's S_FALSE outside a flush as the end of its stream (off by default).
  void StopOnRefusal(bool on);
  bool IsIdle();
  bool IsQueued() const { return queued_; }
  HRESULT LastResult();

 private:
  enum class Kind { Sample, Eos, Segment };
  struct Item {
    Kind kind;
    IMediaSample* sample;
    REFERENCE_TIME start, stop;
    double rate;
  };
  void ThreadProc();
  // Delivers ready items; l is held on entry and exit.
  void DeliverLocked(std::unique_lock<std::mutex>& l, bool all);
  bool ReadyLocked() const;
  void FreeItemsLocked();
  void PushLocked(const Item& item, bool front);
  Item PopLocked();

  IPin* pin_ = nullptr;
  IMemInputPin* input_ = nullptr;
  bool queued_;
  LONG batch_;
  bool exact_;
  std::mutex m_;
  std::condition_variable cv_;
  std::condition_variable idle_cv_;
  std::deque<Item> items_;
  LONG samples_ = 0;   // sample items in items_
  LONG controls_ = 0;  // end-of-stream and new-segment items in items_
  bool sendAnyway_ = false;
  bool flushing_ = false;
  bool sending_ = false;
  bool quit_ = false;
  bool stopOnRefusal_ = false;
  HRESULT hr_ = S_OK;
  std::thread thread_;
};
