// A pull source (CAsyncReader over memory) read by a parser-like filter through CPullPin.
#include "platform/dshow/graph.h"
#include "platform/dshow/pull.h"
#include "platform/dshow/tests/test_filters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

namespace {

inline constexpr GUID kSubtypeBytes = FourccSubtype(MakeFourcc('B', 'Y', 'T', 'S'));

// Bytes i % 251; the visible length can grow while it is read.
class CMemoryStream : public CAsyncStream {
 public:
  explicit CMemoryStream(LONGLONG length) : length_(length) {}
  HRESULT Read(LONGLONG pos, LONG n, BYTE* buffer, LONG* got) override {
    std::lock_guard l(m_);
    ++reads_;
    const LONGLONG end = std::min<LONGLONG>(pos + n, length_);
    *got = end > pos ? static_cast<LONG>(end - pos) : 0;
    for (LONG i = 0; i < *got; ++i) buffer[i] = static_cast<BYTE>((pos + i) % 251);
    return S_OK;
  }
  HRESULT Length(LONGLONG* total, LONGLONG* available) override {
    std::lock_guard l(m_);
    *total = *available = length_;
    return S_OK;
  }
  void Grow(LONGLONG to) {
    std::lock_guard l(m_);
    length_ = to;
  }
  int reads_ = 0;

 private:
  std::mutex m_;
  LONGLONG length_;
};

class CPullConsumer;

class CConsumerPuller : public CPullPin {
 public:
  explicit CConsumerPuller(CPullConsumer* f) : f_(f) {}
  HRESULT Receive(IMediaSample* s) override;
  HRESULT EndOfStream() override;
  void OnError(HRESULT hr) override;
  HRESULT BeginFlush() override { return S_OK; }
  HRESULT EndFlush() override { return S_OK; }
  // Follows a stream that grows, as a reader of a file still being written does.
  void BeforeRead() override {
    if (!followGrowth) return;
    LONGLONG total = 0, available = 0;
    if (SUCCEEDED(m_pReader->Length(&total, &available)) && total * UNITS != m_tDuration) {
      m_tDuration = total * UNITS;
      m_tStop = m_tDuration;
    }
  }
  bool followGrowth = false;

 private:
  CPullConsumer* f_;
};

// A filter with one pull input that collects the bytes it reads.
class CPullConsumer : public CBaseFilter {
 public:
  static CPullConsumer* Create() {
    auto* f = new CPullConsumer();
    f->NonDelegatingAddRef();
    return f;
  }
  ~CPullConsumer() override {
    puller_.Disconnect();
    delete pin_;
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? pin_ : nullptr; }
  IPin* In() { return pin_; }
  CConsumerPuller& Puller() { return puller_; }

  std::vector<BYTE> Bytes() {
    std::lock_guard l(m_);
    return bytes_;
  }
  struct Chunk {
    REFERENCE_TIME t0, t1;
    LONG length;
    bool discontinuity;
  };
  std::vector<Chunk> Chunks() {
    std::lock_guard l(m_);
    return chunks_;
  }
  void Clear() {
    std::lock_guard l(m_);
    bytes_.clear();
    chunks_.clear();
  }
  HRESULT Take(IMediaSample* s) {
    BYTE* p = nullptr;
    s->GetPointer(&p);
    REFERENCE_TIME t0 = 0, t1 = 0;
    s->GetTime(&t0, &t1);
    std::lock_guard l(m_);
    bytes_.insert(bytes_.end(), p, p + s->GetActualDataLength());
    chunks_.push_back(Chunk{t0, t1, s->GetActualDataLength(), s->IsDiscontinuity() == S_OK});
    return S_OK;
  }
  HRESULT lastError = S_OK;

 private:
  class Pin : public CBasePin {
   public:
    Pin(CPullConsumer* f, HRESULT* hr) : CBasePin("pull input", f, &f->lock_, hr, u"Input", PINDIR_INPUT), f_(f) {}
    HRESULT CheckMediaType(const CMediaType* mt) override {
      return mt->majortype == MEDIATYPE_Stream ? S_OK : S_FALSE;
    }
    HRESULT CompleteConnect(IPin* peer) override { return f_->puller_.Connect(peer, nullptr, TRUE); }
    HRESULT BreakConnect() override { return f_->puller_.Disconnect(); }
    HRESULT Active() override { return f_->puller_.Active(); }
    HRESULT Inactive() override { return f_->puller_.Inactive(); }
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }
    CPullConsumer* f_;
  };
  CPullConsumer() : CBaseFilter("pull consumer", nullptr, &lock_, GUID_NULL), puller_(this) {
    HRESULT hr = S_OK;
    pin_ = new Pin(this, &hr);
  }
  friend class CConsumerPuller;
  CCritSec lock_;
  CConsumerPuller puller_;
  Pin* pin_;
  std::mutex m_;
  std::vector<BYTE> bytes_;
  std::vector<Chunk> chunks_;
};

HRESULT CConsumerPuller::Receive(IMediaSample* s) { return f_->Take(s); }
HRESULT CConsumerPuller::EndOfStream() { return f_->NotifyEvent(EC_COMPLETE, S_OK, 0); }
void CConsumerPuller::OnError(HRESULT hr) {
  if (hr == VFW_E_WRONG_STATE) return;
  f_->lastError = hr;
  f_->NotifyEvent(EC_ERRORABORT, hr, 0);
}

bool WaitFor(IMediaEventEx* events, LONG want) {
  for (;;) {
    LONG code = 0;
    LONG_PTR a = 0, b = 0;
    if (events->GetEvent(&code, &a, &b, 20000) != S_OK) return false;
    if (code == want) return true;
  }
}

struct PullGraph {
  CMemoryStream stream;
  CAsyncReader* reader;
  CPullConsumer* consumer = CPullConsumer::Create();
  CComPtr<IGraphBuilder> graph;
  CComPtr<IMediaControl> control;
  CComPtr<IMediaEventEx> events;

  explicit PullGraph(LONGLONG length) : stream(length) {
    CMediaType mt(MEDIATYPE_Stream);
    mt.SetSubtype(&kSubtypeBytes);
    HRESULT hr = S_OK;
    reader = new CAsyncReader("memory reader", nullptr, &stream, mt, &hr);
    reader->NonDelegatingAddRef();
    CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph));
    control = CComPtr<IMediaControl>::From(graph.Get());
    events = CComPtr<IMediaEventEx>::From(graph.Get());
    graph->AddFilter(reader, u"Reader");
    graph->AddFilter(consumer, u"Consumer");
    CComPtr<IMediaFilter>::From(graph.Get())->SetSyncSource(nullptr);
  }
  ~PullGraph() {
    control->Stop();
    graph->RemoveFilter(consumer);
    graph->RemoveFilter(reader);
    consumer->Release();
    reader->Release();
  }
  std::vector<BYTE> Expected(LONGLONG from, LONGLONG to) {
    std::vector<BYTE> v;
    for (LONGLONG i = from; i < to; ++i) v.push_back(static_cast<BYTE>(i % 251));
    return v;
  }
};

TEST(Pull, ReadsTheWholeStreamInBuffers) {
  for (LONGLONG length : {0ll, 1ll, 65536ll, 200000ll}) {
    SCOPED_TRACE(length);
    PullGraph g(length);
    ASSERT_EQ(g.graph->ConnectDirect(g.reader->Out(), g.consumer->In(), nullptr), S_OK);
    REFERENCE_TIME duration = 0;
    g.consumer->Puller().Duration(&duration);
    EXPECT_EQ(duration, length * UNITS);
    ALLOCATOR_PROPERTIES p{};
    ASSERT_EQ(g.consumer->Puller().GetAllocator()->GetProperties(&p), S_OK);
    EXPECT_EQ(p.cBuffers, 3);
    EXPECT_EQ(p.cbBuffer, 65536);
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    ASSERT_TRUE(WaitFor(g.events, EC_COMPLETE));
    EXPECT_EQ(g.consumer->Bytes(), g.Expected(0, length));
    auto chunks = g.consumer->Chunks();
    ASSERT_EQ(chunks.size(), static_cast<size_t>((length + 65535) / 65536));
    if (!chunks.empty()) {
      EXPECT_TRUE(chunks[0].discontinuity);
      EXPECT_EQ(chunks[0].t0, 0);
      EXPECT_EQ(chunks.back().t1, length * UNITS);
      for (size_t i = 1; i < chunks.size(); ++i) {
        EXPECT_FALSE(chunks[i].discontinuity);
        EXPECT_EQ(chunks[i].t0, chunks[i - 1].t1);
      }
    }
  }
}

TEST(Pull, SeekRestartsAtTheNewStartWithRelativeTimes) {
  PullGraph g(300000);
  ASSERT_EQ(g.graph->ConnectDirect(g.reader->Out(), g.consumer->In(), nullptr), S_OK);
  // Seeks here go to the pin, not through the graph: every end of stream is reported.
  ASSERT_EQ(g.events->CancelDefaultHandling(EC_COMPLETE), S_OK);
  ASSERT_EQ(g.consumer->Puller().Seek(100000 * UNITS, 150000 * UNITS), S_OK);
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  ASSERT_TRUE(WaitFor(g.events, EC_COMPLETE));
  EXPECT_EQ(g.consumer->Bytes(), g.Expected(100000, 150000));
  auto chunks = g.consumer->Chunks();
  ASSERT_FALSE(chunks.empty());
  EXPECT_EQ(chunks.front().t0, 0);
  EXPECT_EQ(chunks.back().t1, 50000 * UNITS);
  // Seek while streaming has ended: the thread starts again.
  g.consumer->Clear();
  ASSERT_EQ(g.consumer->Puller().Seek(299990 * UNITS, 300000 * UNITS), S_OK);
  ASSERT_TRUE(WaitFor(g.events, EC_COMPLETE));
  EXPECT_EQ(g.consumer->Bytes(), g.Expected(299990, 300000));
}

TEST(Pull, FollowsAStreamThatGrows) {
  PullGraph g(100000);
  ASSERT_EQ(g.graph->ConnectDirect(g.reader->Out(), g.consumer->In(), nullptr), S_OK);
  g.consumer->Puller().followGrowth = true;
  g.stream.Grow(180000);  // grew between connection and start
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  ASSERT_TRUE(WaitFor(g.events, EC_COMPLETE));
  EXPECT_EQ(g.consumer->Bytes(), g.Expected(0, 180000));
  REFERENCE_TIME duration = 0;
  g.consumer->Puller().Duration(&duration);
  EXPECT_EQ(duration, 180000 * UNITS);
}

TEST(Pull, ReaderInterfaceDirectly) {
  CMemoryStream stream(1000);
  CMediaType mt(MEDIATYPE_Stream);
  HRESULT hr = S_OK;
  auto* reader = new CAsyncReader("r", nullptr, &stream, mt, &hr);
  reader->NonDelegatingAddRef();
  CComPtr<IAsyncReader> async = CComPtr<IAsyncReader>::From(reader->Out());
  ASSERT_TRUE(async);
  LONGLONG total = 0, available = 0;
  ASSERT_EQ(async->Length(&total, &available), S_OK);
  EXPECT_EQ(total, 1000);
  BYTE buf[16];
  EXPECT_EQ(async->SyncRead(10, 16, buf), S_OK);
  EXPECT_EQ(buf[0], 10);
  EXPECT_EQ(async->SyncRead(990, 16, buf), S_FALSE) << "short read at the end";
  EXPECT_EQ(async->SyncRead(-1, 16, buf), E_INVALIDARG);
  // Queued requests come back in order with their user values; a flush refuses more.
  CMemAllocator* a = CMemAllocator::Create();
  ALLOCATOR_PROPERTIES want{2, 100, 1, 0};
  IMemAllocator* actual = nullptr;
  ASSERT_EQ(async->RequestAllocator(a, &want, &actual), S_OK);
  EXPECT_EQ(actual, static_cast<IMemAllocator*>(a));
  ASSERT_EQ(actual->Commit(), S_OK);
  IMediaSample *s1 = nullptr, *s2 = nullptr;
  actual->GetBuffer(&s1, nullptr, nullptr, 0);
  actual->GetBuffer(&s2, nullptr, nullptr, 0);
  REFERENCE_TIME t0 = 0, t1 = 100 * UNITS, t2 = 950 * UNITS, t3 = 1050 * UNITS;
  s1->SetTime(&t0, &t1);
  s2->SetTime(&t2, &t3);
  ASSERT_EQ(async->Request(s1, 7), S_OK);
  ASSERT_EQ(async->Request(s2, 8), S_OK);
  IMediaSample* done = nullptr;
  DWORD_PTR user = 0;
  EXPECT_EQ(async->WaitForNext(0, &done, &user), S_OK);
  EXPECT_EQ(done, s1);
  EXPECT_EQ(user, 7u);
  EXPECT_EQ(async->WaitForNext(0, &done, &user), S_FALSE);
  EXPECT_EQ(done->GetActualDataLength(), 50);
  EXPECT_EQ(async->WaitForNext(0, &done, &user), VFW_E_TIMEOUT);
  ASSERT_EQ(async->BeginFlush(), S_OK);
  EXPECT_EQ(async->Request(s1, 9), VFW_E_WRONG_STATE);
  EXPECT_EQ(async->WaitForNext(INFINITE, &done, &user), VFW_E_WRONG_STATE);
  async->EndFlush();
  s1->Release();
  s2->Release();
  actual->Decommit();
  actual->Release();
  a->Release();
  async.Release();
  reader->Release();
}

// A push-mode input pin would wait for samples the reader never sends: the connection
// is refused, and the reader can then connect to a pull consumer.
TEST(Pull, APushInputCannotConnect) {
  CMemoryStream stream(1000);
  CMediaType mt(MEDIATYPE_Stream);
  HRESULT hr = S_OK;
  auto* reader = new CAsyncReader("r", nullptr, &stream, mt, &hr);
  reader->NonDelegatingAddRef();
  testf::CHoldingSink* sink = testf::CHoldingSink::Create(2);
  EXPECT_EQ(reader->Out()->Connect(sink->In(), &mt), VFW_E_NO_TRANSPORT);
  EXPECT_FALSE(static_cast<CBasePin*>(sink->GetPin(0))->IsConnected());
  CPullConsumer* consumer = CPullConsumer::Create();
  EXPECT_EQ(reader->Out()->Connect(consumer->In(), &mt), S_OK);
  reader->Out()->Disconnect();
  consumer->In()->Disconnect();
  consumer->Release();
  sink->Release();
  reader->Release();
}

}  // namespace
