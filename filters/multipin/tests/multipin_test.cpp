// The multi-pin base: pins and their ids, flush merging over several inputs, the state
// changes a derived filter sees, quality messages passed upstream, and a sample that
// reaches a filter without a Receive of its own.
#include "filters/multipin/multipin_filter.h"
#include "platform/com/class_table.h"
#include "platform/dshow/tests/test_filters.h"

#include <gtest/gtest.h>

#include <string>

using namespace testf;

namespace {

// Tallies the streaming callbacks the base makes and returns stopResult from StopStreaming, so a
// test can make Stop fail.
class CCountingFilter : public CMultiPinTransformFilter {
 public:
  CCountingFilter(int n, int m) : CMultiPinTransformFilter(nullptr, n, m, nullptr, GUID_NULL, FALSE) {}
  HRESULT StartStreaming() override {
    ++starts;
    return S_OK;
  }
  HRESULT PauseStreaming() override {
    ++pauses;
    return S_OK;
  }
  HRESULT StopStreaming() override {
    ++stops;
    return stopResult;
  }
  // S_FALSE leaves the message unhandled, so the base passes it on to every input; the quality
  // test depends on this.
  HRESULT AlterQuality(Quality) override { return S_FALSE; }
  // Asks for one 16-byte buffer with alignment 1 and no prefix, and returns the allocator's own
  // result so that a refusal reaches the connecting pin.
  HRESULT DecideBufferSize(int, IMemAllocator* a, ALLOCATOR_PROPERTIES*) override {
    ALLOCATOR_PROPERTIES want{1, 16, 1, 0}, got{};
    return a->SetProperties(&want, &got);
  }
  int starts = 0, pauses = 0, stops = 0;
  HRESULT stopResult = S_OK;
};

// A filter that counts the flush calls and quality messages it is given.
class CFlushSink : public CBaseFilter {
 public:
  CFlushSink() : CBaseFilter("flush sink", nullptr, &lock_, GUID_NULL) {
    HRESULT hr = S_OK;
    pin_ = new Pin(this, &hr);
    // This reference belongs to the test, which gives it up with Release once the graph has let go
    // of its own.
    NonDelegatingAddRef();
  }
  ~CFlushSink() override { delete pin_; }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? pin_ : nullptr; }
  IPin* In() { return pin_; }
  int begins = 0, ends = 0;

 private:
  class Pin : public CBaseInputPin {
   public:
    Pin(CFlushSink* f, HRESULT* hr) : CBaseInputPin("flush input", f, &f->lock_, hr, u"In"), f_(f) {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT BeginFlush() override {
      ++f_->begins;
      return CBaseInputPin::BeginFlush();
    }
    HRESULT EndFlush() override {
      ++f_->ends;
      return CBaseInputPin::EndFlush();
    }
    CFlushSink* f_;
  };
  CCritSec lock_;
  Pin* pin_;
};

// An output pin of a source that counts the quality messages it gets.
class CQualitySource : public CBaseFilter {
 public:
  CQualitySource() : CBaseFilter("quality source", nullptr, &lock_, GUID_NULL) {
    HRESULT hr = S_OK;
    pin_ = new Pin(this, &hr);
    NonDelegatingAddRef();
  }
  ~CQualitySource() override { delete pin_; }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? pin_ : nullptr; }
  IPin* Out() { return pin_; }
  int notes = 0;

 private:
  class Pin : public CBaseOutputPin {
   public:
    Pin(CQualitySource* f, HRESULT* hr) : CBaseOutputPin("quality out", f, &f->lock_, hr, u"Out"), f_(f) {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
      // Offers one type at position 0 and then ends the list. The quality test connects with a
      // null media type and the filter's inputs propose none, so the connection takes its type
      // from here.
      if (position > 0) return VFW_S_NO_MORE_ITEMS;
      *mt = NumbersType();
      return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES*) override {
      ALLOCATOR_PROPERTIES want{1, 16, 1, 0}, got{};
      return a->SetProperties(&want, &got);
    }
    HRESULT Notify(IBaseFilter*, Quality) override {
      ++f_->notes;
      return S_OK;
    }
    CQualitySource* f_;
  };
  CCritSec lock_;
  Pin* pin_;
};

// A null pin becomes the text (null), so a missing pin shows up as a failed comparison instead of
// a crash.
std::u16string NameOf(CBasePin* pin) { return pin ? pin->Name() : u"(null)"; }

// A filter with one reference of the test's own.
struct Held {
  Held(int n, int m) : p(new CCountingFilter(n, m)) { p->NonDelegatingAddRef(); }
  ~Held() { p->NonDelegatingRelease(); }
  CCountingFilter* p;
};

TEST(MultiPin, PinsInOrderAndIds) {
  Held h(2, 2);
  CCountingFilter& f = *h.p;
  // Inputs are numbered before outputs: with 2 and 2, positions 0 and 1 are inputs, 2 and 3 are
  // outputs, and 4 is one past the end.
  ASSERT_EQ(f.GetPinCount(), 4);
  EXPECT_EQ(NameOf(f.GetPin(0)), u"Input-0");
  EXPECT_EQ(NameOf(f.GetPin(1)), u"Input-1");
  EXPECT_EQ(NameOf(f.GetPin(2)), u"Output-0");
  EXPECT_EQ(NameOf(f.GetPin(3)), u"Output-1");
  EXPECT_EQ(f.GetPin(4), nullptr);
  EXPECT_EQ(f.GetInputPin(2), nullptr);
  EXPECT_EQ(f.GetOutputPin(-1), nullptr);

  IPin* pin = nullptr;
  ASSERT_EQ(f.FindPin(u"Int", &pin), S_OK);
  EXPECT_EQ(pin, static_cast<IPin*>(f.GetInputPin(0)));
  // FindPin returns a counted reference, so each successful lookup is paired with a Release.
  pin->Release();
  ASSERT_EQ(f.FindPin(u"Out", &pin), S_OK);
  EXPECT_EQ(pin, static_cast<IPin*>(f.GetOutputPin(0)));
  pin->Release();
  // A non-null value goes in first so that the null check below proves FindPin clears the result
  // on failure. The pin's name is not accepted as an id.
  pin = reinterpret_cast<IPin*>(&f);
  EXPECT_EQ(f.FindPin(u"Input-1", &pin), VFW_E_NOT_FOUND);
  EXPECT_EQ(pin, nullptr);
  EXPECT_EQ(f.FindPin(u"Int", nullptr), E_POINTER);

  WCHAR* id = nullptr;
  ASSERT_EQ(f.GetOutputPin(1)->QueryId(&id), S_OK);
  EXPECT_EQ(std::u16string(id), u"Out");
  CoTaskMemFree(id);
}

TEST(MultiPin, FlushOnTwoInputsIsOneBeginAndAnEndPerInput) {
  CComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph)), S_OK);
  auto* f = new CCountingFilter(2, 2);
  f->NonDelegatingAddRef();
  CFlushSink* sinks[2] = {new CFlushSink(), new CFlushSink()};
  ASSERT_EQ(graph->AddFilter(f, u"Multi"), S_OK);
  for (int j = 0; j < 2; ++j) {
    ASSERT_EQ(graph->AddFilter(sinks[j], j ? u"Sink 1" : u"Sink 0"), S_OK);
    // The filter's outputs propose no types by default, so the test names the one to connect with.
    CMediaType mt = NumbersType();
    ASSERT_EQ(graph->ConnectDirect(f->GetOutputPin(j), sinks[j]->In(), &mt), S_OK);
  }
  IPin* in0 = f->GetInputPin(0);
  IPin* in1 = f->GetInputPin(1);
  // The inputs are not connected; flushing is driven straight through the pins. The first call
  // sends a BeginFlush on both outputs and the second finds the filter flushing already, so each
  // sink counts 1.
  EXPECT_EQ(in0->BeginFlush(), S_OK);
  EXPECT_EQ(in1->BeginFlush(), S_OK);
  EXPECT_TRUE(f->IsFlushing());
  for (CFlushSink* s : sinks) EXPECT_EQ(s->begins, 1);
  EXPECT_EQ(in0->EndFlush(), S_OK);
  EXPECT_EQ(in1->EndFlush(), S_OK);
  EXPECT_FALSE(f->IsFlushing());
  // EndFlush is not merged: two inputs each send one to both outputs, so each sink counts 2.
  for (CFlushSink* s : sinks) EXPECT_EQ(s->ends, 2);
  graph.Release();
  f->Release();
  for (CFlushSink* s : sinks) s->Release();
}

TEST(MultiPin, StateChangesReachTheDerivedFilterOnce) {
  Held h(1, 1);
  CCountingFilter& f = *h.p;
  EXPECT_EQ(f.Stop(), S_OK);  // stopped already: nothing
  EXPECT_EQ(f.stops, 0);
  EXPECT_EQ(f.Pause(), S_OK);
  EXPECT_EQ(f.starts, 1);
  EXPECT_EQ(f.Pause(), S_OK);  // paused already: nothing
  EXPECT_EQ(f.starts, 1);
  EXPECT_EQ(f.pauses, 0);
  // Leaving the running state by Pause calls PauseStreaming; StartStreaming belongs to the step
  // from stopped to paused, so starts stays 1.
  EXPECT_EQ(f.Run(0), S_OK);
  EXPECT_EQ(f.Pause(), S_OK);
  EXPECT_EQ(f.pauses, 1);
  EXPECT_EQ(f.starts, 1);

  // A failing StopStreaming must leave the filter paused, or the next Stop would count as already
  // stopped and skip the callback. The failed and the successful attempt make stops 2; the first
  // Stop of the test added nothing.
  f.stopResult = E_FAIL;
  EXPECT_EQ(f.Stop(), E_FAIL);
  EXPECT_EQ(f.State(), State_Paused);
  f.stopResult = S_OK;
  EXPECT_EQ(f.Stop(), S_OK);
  EXPECT_EQ(f.State(), State_Stopped);
  EXPECT_EQ(f.stops, 2);
}

TEST(MultiPin, QualityGoesUpstreamThroughEveryInput) {
  CComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph)), S_OK);
  auto* f = new CCountingFilter(2, 1);
  f->NonDelegatingAddRef();
  CQualitySource* sources[2] = {new CQualitySource(), new CQualitySource()};
  ASSERT_EQ(graph->AddFilter(f, u"Multi"), S_OK);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(graph->AddFilter(sources[i], i ? u"Source 1" : u"Source 0"), S_OK);
    ASSERT_EQ(graph->ConnectDirect(sources[i]->Out(), f->GetInputPin(i), nullptr), S_OK);
  }
  CComPtr<IQualityControl> qc = CComPtr<IQualityControl>::From(static_cast<IPin*>(f->GetOutputPin(0)));
  ASSERT_TRUE(qc);
  // One message into the single output must come out at both sources, since the base passes it
  // through each input.
  EXPECT_EQ(qc->Notify(f, Quality{}), S_OK);
  for (CQualitySource* s : sources) EXPECT_EQ(s->notes, 1);
  // Seeking on the output passes to input 0.
  CComPtr<IMediaSeeking> seeking = CComPtr<IMediaSeeking>::From(static_cast<IPin*>(f->GetOutputPin(0)));
  EXPECT_TRUE(seeking);
  qc.Release();
  seeking.Release();
  graph.Release();
  f->Release();
  for (CQualitySource* s : sources) s->Release();
}

TEST(MultiPin, WithoutReceiveSamplesAreTakenAndDropped) {
  CComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph)), S_OK);
  auto* f = new CCountingFilter(1, 1);
  f->NonDelegatingAddRef();
  CNumberSource* source = CNumberSource::Create(5);
  CHoldingSink* sink = CHoldingSink::Create(2);
  ASSERT_EQ(graph->AddFilter(source, u"Source"), S_OK);
  ASSERT_EQ(graph->AddFilter(f, u"Multi"), S_OK);
  ASSERT_EQ(graph->AddFilter(sink, u"Sink"), S_OK);
  ASSERT_EQ(graph->ConnectDirect(source->Out(), f->GetInputPin(0), nullptr), S_OK);
  CMediaType mt = NumbersType();
  ASSERT_EQ(graph->ConnectDirect(f->GetOutputPin(0), sink->In(), &mt), S_OK);
  CComPtr<IMediaFilter> mf = CComPtr<IMediaFilter>::From(graph.Get());
  // Without a clock the graph runs as fast as samples arrive instead of waiting for their times.
  mf->SetSyncSource(nullptr);
  CComPtr<IMediaControl> control = CComPtr<IMediaControl>::From(graph.Get());
  CComPtr<IMediaEventEx> events = CComPtr<IMediaEventEx>::From(graph.Get());
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  // The end of stream passes; no sample does.
  LONG code = 0;
  // Waits at most 10 seconds; S_OK means the graph completed, which needs the end of stream to
  // reach the sink.
  EXPECT_EQ(events->WaitForCompletion(10000, &code), S_OK);
  // The default Receive answers S_OK, so the source goes on to deliver all 5 samples although none
  // gets past the filter.
  EXPECT_EQ(source->Stream()->Delivered(), 5);
  EXPECT_EQ(sink->Held(), 0u);
  control->Stop();
  control.Release();
  events.Release();
  mf.Release();
  graph.Release();
  source->Release();
  f->Release();
  sink->Release();
}

}  // namespace
