// The output queue toward a recording input pin: order, exact batches, forced sends,
// sticky failures and flushing, queued on its thread and on the caller's.
#include "platform/dshow/output_queue.h"
#include "platform/dshow/filter.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

// Records what arrives: 'S' + number per sample, 'E' end of stream, 'N' new segment,
// and the size of each ReceiveMultiple batch.
class CRecorder : public CBaseFilter {
 public:
  static CRecorder* Create() {
    auto* f = new CRecorder();
    f->NonDelegatingAddRef();
    return f;
  }
  ~CRecorder() override { delete pin_; }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? pin_ : nullptr; }
  IPin* In() { return pin_; }
  std::vector<std::string> Log() {
    std::lock_guard l(m_);
    return log_;
  }
  std::vector<LONG> Batches() {
    std::lock_guard l(m_);
    return batches_;
  }
  bool WaitLog(size_t n) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, std::chrono::seconds(20), [&] { return log_.size() >= n; });
  }
  HRESULT failWith = S_OK;

 private:
  class Pin : public CBaseInputPin {
   public:
    Pin(CRecorder* f, HRESULT* hr) : CBaseInputPin("recorder", f, &f->lock_, hr, u"In"), f_(f) {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT CheckStreaming() override { return S_OK; }
    HRESULT Receive(IMediaSample* s) override {
      if (f_->failWith != S_OK) return f_->failWith;
      BYTE* p = nullptr;
      s->GetPointer(&p);
      f_->Add("S" + std::to_string(p[0]));
      return S_OK;
    }
    HRESULT ReceiveMultiple(IMediaSample** s, LONG n, LONG* done) override {
      {
        std::lock_guard l(f_->m_);
        f_->batches_.push_back(n);
      }
      return CBaseInputPin::ReceiveMultiple(s, n, done);
    }
    HRESULT EndOfStream() override {
      f_->Add("E");
      return S_OK;
    }
    HRESULT NewSegment(REFERENCE_TIME a, REFERENCE_TIME, double) override {
      f_->Add("N" + std::to_string(a));
      return S_OK;
    }
    HRESULT BeginFlush() override {
      f_->Add("BF");
      return S_OK;
    }
    HRESULT EndFlush() override {
      f_->Add("EF");
      return S_OK;
    }
    CRecorder* f_;
  };
  void Add(std::string s) {
    {
      std::lock_guard l(m_);
      log_.push_back(std::move(s));
    }
    cv_.notify_all();
  }
  CRecorder() : CBaseFilter("recorder", nullptr, &lock_, GUID_NULL) {
    HRESULT hr = S_OK;
    pin_ = new Pin(this, &hr);
  }
  CCritSec lock_;
  Pin* pin_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> log_;
  std::vector<LONG> batches_;
};

struct Samples {
  CMemAllocator* a = CMemAllocator::Create();
  Samples() {
    ALLOCATOR_PROPERTIES want{64, 4, 1, 0}, got{};
    a->SetProperties(&want, &got);
    a->Commit();
  }
  ~Samples() {
    a->Decommit();
    a->Release();
  }
  IMediaSample* Make(BYTE n) {
    IMediaSample* s = nullptr;
    a->GetBuffer(&s, nullptr, nullptr, 0);
    BYTE* p = nullptr;
    s->GetPointer(&p);
    p[0] = n;
    return s;
  }
};

TEST(OutputQueue, ExactBatchesWaitUntilFullOrTold) {
  for (bool queued : {true, false}) {
    SCOPED_TRACE(queued);
    CRecorder* r = CRecorder::Create();
    Samples samples;
    HRESULT hr = S_OK;
    {
      COutputQueue q(r->In(), &hr, FALSE, queued, 3, TRUE);
      ASSERT_EQ(hr, S_OK);
      EXPECT_EQ(q.IsQueued(), queued);
      q.NewSegment(5, 10, 1.0);
      for (BYTE i = 0; i < 7; ++i) ASSERT_EQ(q.Receive(samples.Make(i)), S_OK);
      // Two full batches go; the seventh waits for company or SendAnyway.
      ASSERT_TRUE(r->WaitLog(7));
      EXPECT_EQ(r->Log().size(), 7u);
      q.SendAnyway();
      q.EOS();
      ASSERT_TRUE(r->WaitLog(9));
      const std::vector<std::string> want = {"N5", "S0", "S1", "S2", "S3", "S4", "S5", "S6", "E"};
      EXPECT_EQ(r->Log(), want);
      EXPECT_EQ(r->Batches(), (std::vector<LONG>{3, 3, 1}));
    }
    EXPECT_EQ(samples.a->Outstanding(), 0) << "every sample's reference was given back";
    r->Release();
  }
}

// A failure, or S_FALSE (downstream wants no more) when the queue is told to stop on it,
// refuses the rest until a flush.
TEST(OutputQueue, AFailedDeliveryRefusesTheRestUntilFlushed) {
  for (const HRESULT refusal : {E_FAIL, S_FALSE}) {
    SCOPED_TRACE(refusal);
    CRecorder* r = CRecorder::Create();
    Samples samples;
    HRESULT hr = S_OK;
    {
      COutputQueue q(r->In(), &hr, FALSE, FALSE, 1, FALSE);
      q.StopOnRefusal(true);
      r->failWith = refusal;
      EXPECT_EQ(q.Receive(samples.Make(1)), refusal);
      r->failWith = S_OK;
      EXPECT_EQ(q.Receive(samples.Make(2)), refusal);
      q.BeginFlush();
      EXPECT_EQ(q.Receive(samples.Make(3)), S_FALSE) << "refused while flushing";
      q.EndFlush();
      EXPECT_EQ(q.Receive(samples.Make(4)), S_OK);
      EXPECT_EQ(r->Log(), (std::vector<std::string>{"BF", "EF", "S4"}));
    }
    EXPECT_EQ(samples.a->Outstanding(), 0);
    r->Release();
  }
}

// On the queue's thread the samples already queued behind the refused one are not sent.
TEST(OutputQueue, QueuedSamplesBehindARefusalAreNotSent) {
  CRecorder* r = CRecorder::Create();
  Samples samples;
  HRESULT hr = S_OK;
  {
    COutputQueue q(r->In(), &hr, FALSE, TRUE, 1, FALSE);
    q.StopOnRefusal(true);
    r->failWith = S_FALSE;
    // The first delivery is refused; the ones queued with it are dropped, not sent.
    ASSERT_EQ(q.Receive(samples.Make(1)), S_OK);
    for (BYTE i = 2; i < 6; ++i) q.Receive(samples.Make(i));
    q.EOS();
    ASSERT_TRUE(r->WaitLog(1));
    EXPECT_EQ(q.Receive(samples.Make(9)), S_FALSE);
    EXPECT_EQ(r->Batches().size(), 1u) << "one delivery reached the pin";
    EXPECT_EQ(r->Log(), (std::vector<std::string>{"E"}));
  }
  EXPECT_EQ(samples.a->Outstanding(), 0);
  r->Release();
}

// Without StopOnRefusal an S_FALSE refuses that sample only: the next ones go on.
TEST(OutputQueue, ARefusalStopsNothingUnlessAsked) {
  CRecorder* r = CRecorder::Create();
  Samples samples;
  HRESULT hr = S_OK;
  {
    COutputQueue q(r->In(), &hr, FALSE, FALSE, 1, FALSE);
    r->failWith = S_FALSE;
    EXPECT_EQ(q.Receive(samples.Make(1)), S_OK);
    r->failWith = S_OK;
    EXPECT_EQ(q.Receive(samples.Make(2)), S_OK);
    EXPECT_EQ(r->Log(), (std::vector<std::string>{"S2"}));
  }
  EXPECT_EQ(samples.a->Outstanding(), 0);
  r->Release();
}

TEST(OutputQueue, FlushDropsWhatWaits) {
  CRecorder* r = CRecorder::Create();
  Samples samples;
  HRESULT hr = S_OK;
  {
    COutputQueue q(r->In(), &hr, FALSE, TRUE, 50, TRUE);
    for (BYTE i = 0; i < 10; ++i) q.Receive(samples.Make(i));
    q.BeginFlush();
    q.EndFlush();
    q.Receive(samples.Make(42));
    q.SendAnyway();
    ASSERT_TRUE(r->WaitLog(3));
    EXPECT_EQ(r->Log(), (std::vector<std::string>{"BF", "EF", "S42"}));
  }
  EXPECT_EQ(samples.a->Outstanding(), 0);
  r->Release();
}

}  // namespace
