// The capture graph builder on a test capture filter with capture (and preview) pins.
#include "test_filters.h"

#include "platform/com/class_table.h"
#include "platform/dshow/capture_graph_builder.h"
#include "platform/dshow/system_filters.h"

#include <gtest/gtest.h>

namespace {

using testf::Query;

// An output pin of a category that numbers 0..count-1 and answers IAMStreamConfig.
class CCategoryStream final : public CSourceStream, public IKsPropertySet, public IAMStreamConfig {
 public:
  // Numbers start at 0 and stop before count, so a count of 4 sends 0, 1, 2 and 3. The category is
  // only reported through the property set below and does not change the data.
  CCategoryStream(CSource* f, HRESULT* hr, const GUID& category, const WCHAR* name, DWORD count)
      : CSourceStream("category stream", hr, f, name), category_(category), count_(count) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    // The casts pick the right base subobject, as this class has several interface bases. Without
    // these two lines a query for the category or the stream configuration would fall through to
    // the source stream base.
    if (iid == IKsPropertySet::kIid) return GetInterface(static_cast<IKsPropertySet*>(this), object);
    if (iid == IAMStreamConfig::kIid) return GetInterface(static_cast<IAMStreamConfig*>(this), object);
    return CSourceStream::NonDelegatingQueryInterface(iid, object);
  }
  // This override would hide the base's overload that takes a position, so the using declaration
  // after it brings that one back.
  HRESULT GetMediaType(CMediaType* mt) override {
    *mt = testf::NumbersType();
    return S_OK;
  }
  using CSourceStream::GetMediaType;
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* req) override {
    // At least two buffers of 4 bytes, one DWORD each, with alignment 1 and no prefix. A
    // downstream request for 5 buffers is kept, while a request for 0 or 1 becomes 2.
    ALLOCATOR_PROPERTIES want{std::max<LONG>(req->cBuffers, 2), 4, 1, 0}, got{};
    return a->SetProperties(&want, &got);
  }
  HRESULT OnThreadCreate() override {
    // Each start of the streaming thread counts from 0 again, so a graph that is stopped and run
    // again repeats the same numbers.
    next_ = 0;
    return S_OK;
  }
  HRESULT FillBuffer(IMediaSample* s) override {
    // S_FALSE tells the source stream's loop that the data has ended, which leads to end of stream
    // downstream. A count of 0 ends on the first call, without a sample.
    if (next_ >= count_) return S_FALSE;
    BYTE* p = nullptr;
    s->GetPointer(&p);
    std::memcpy(p, &next_, 4);
    s->SetActualDataLength(4);
    // Sample n covers n * kFrame up to (n + 1) * kFrame, so samples follow each other without
    // gaps. The cast comes before the multiplication to keep the product in 64 bits.
    REFERENCE_TIME t0 = static_cast<REFERENCE_TIME>(next_) * testf::kFrame, t1 = t0 + testf::kFrame;
    s->SetTime(&t0, &t1);
    ++next_;
    return S_OK;
  }
  // IKsPropertySet: the pin category only.
  HRESULT Set(REFGUID, DWORD, void*, DWORD, void*, DWORD) override { return E_PROP_ID_UNSUPPORTED; }
  HRESULT Get(REFGUID set, DWORD id, void*, DWORD, void* data, DWORD length, DWORD* returned) override {
    if (set != AMPROPSETID_Pin || id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    // The size is checked before the copy, so a short buffer is refused untouched instead of being
    // filled in part.
    if (!data || length < sizeof(GUID)) return E_UNEXPECTED;
    std::memcpy(data, &category_, sizeof(GUID));
    if (returned) *returned = sizeof(GUID);
    return S_OK;
  }
  HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* support) override {
    if (set != AMPROPSETID_Pin || id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    if (support) *support = KSPROPERTY_SUPPORT_GET;
    return S_OK;
  }
  // IAMStreamConfig: the one numbers type.
  HRESULT SetFormat(AM_MEDIA_TYPE*) override { return S_OK; }
  // The type is a fresh allocation that passes to the caller, who frees it with DeleteMediaType.
  HRESULT GetFormat(AM_MEDIA_TYPE** mt) override {
    CMediaType t = testf::NumbersType();
    *mt = CreateMediaType(&t);
    return *mt ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT GetNumberOfCapabilities(int* count, int* size) override {
    *count = 1;
    *size = 0;
    return S_OK;
  }
  HRESULT GetStreamCaps(int, AM_MEDIA_TYPE**, BYTE*) override { return E_NOTIMPL; }

 private:
  GUID category_;
  DWORD count_;
  // Reset in OnThreadCreate and advanced in FillBuffer, which both run on the streaming thread, so
  // it needs no lock.
  DWORD next_ = 0;
};

class CCaptureFilter final : public CSource {
 public:
  // The filter comes back with one reference that belongs to the caller, who must call Release
  // even after adding the filter to a graph. Without previewPin the filter has the capture pin
  // alone and preview_ stays null.
  static CCaptureFilter* Create(bool previewPin, DWORD count) {
    auto* f = new CCaptureFilter();
    HRESULT hr = S_OK;
    f->capture_ = new CCategoryStream(f, &hr, PIN_CATEGORY_CAPTURE, u"Capture", count);
    if (previewPin) f->preview_ = new CCategoryStream(f, &hr, PIN_CATEGORY_PREVIEW, u"Preview", count);
    f->NonDelegatingAddRef();
    return f;
  }
  CCategoryStream* capture_ = nullptr;
  CCategoryStream* preview_ = nullptr;

 private:
  // Private, so that a filter can only be made by Create, on the heap and with its first reference
  // taken.
  CCaptureFilter() : CSource("test capture", nullptr, GUID_NULL) {}
};

class CaptureGraph : public ::testing::Test {
 protected:
  // The classes are registered before CoCreateInstance looks one up, and the builder receives its
  // graph before a test uses it. The first test also calls this by hand to start over.
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_EQ(pel::RegisterSystemFilters(), S_OK);
    ASSERT_EQ(pel::RegisterCaptureGraphBuilder(), S_OK);
    ASSERT_EQ(builder_.CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    ASSERT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph_)), S_OK);
    ASSERT_EQ(builder_->SetFiltergraph(graph_), S_OK);
    // Without a clock the renderers draw samples as they arrive rather than waiting for their
    // times, which keeps the runs short.
    Query<IMediaFilter>(graph_.Get())->SetSyncSource(nullptr);
  }
  void TearDown() override {
    // The graph may be null when SetUp failed before creating it.
    if (graph_) Query<IMediaControl>(graph_.Get())->Stop();
  }
  bool Has(const char16_t* name) {
    CComPtr<IBaseFilter> f;
    return graph_->FindFilterByName(name, &f) == S_OK;
  }
  size_t FilterCount() {
    CComPtr<IEnumFilters> e;
    graph_->EnumFilters(&e);
    size_t n = 0;
    IBaseFilter* f = nullptr;
    ULONG got = 0;
    while (e->Next(1, &f, &got) == S_OK) {
      // Next hands out a reference with each filter, and only the count is wanted here.
      f->Release();
      ++n;
    }
    return n;
  }
  // The assertions return from this helper only, not from the calling test. If one fails, the Stop
  // at the end is skipped and TearDown stops the graph instead.
  void RunToCompletion() {
    auto control = Query<IMediaControl>(graph_.Get());
    auto events = Query<IMediaEventEx>(graph_.Get());
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    LONG code = 0;
    ASSERT_EQ(events->WaitForCompletion(20000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    control->Stop();
  }
  CComPtr<ICaptureGraphBuilder2> builder_;
  CComPtr<IGraphBuilder> graph_;
};

TEST_F(CaptureGraph, RenderStreamBuildsPreviewAndCaptureBranches) {
  struct Case {
    const char* what;
    bool previewPin;
    bool compressor;
    bool tee;
    // The first number expected at the capture renderer. The compressor adds 1000 to each number,
    // so a compressed capture begins at 1000 and a plain one at 0.
    DWORD captured0;
  } cases[] = {
      {"capture pin only: a tee feeds both", false, false, true, 0},
      {"capture pin only, compressed capture", false, true, true, 1000},
      {"own preview pin: no tee", true, false, false, 0},
      {"own preview pin, compressed capture", true, true, false, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture has already run SetUp once, so every case stops the old graph and drops both
    // pointers before building a new pair. No filter or connection carries over between cases.
    TearDown();
    builder_.Release();
    graph_.Release();
    SetUp();
    auto* cap = CCaptureFilter::Create(c.previewPin, 4);
    auto* capture = testf::CRecordingRenderer::Create();
    auto* preview = testf::CRecordingRenderer::Create();
    auto* compressor = testf::CAddTransform::Create();
    ASSERT_EQ(graph_->AddFilter(cap, u"Capture Device"), S_OK);
    ASSERT_EQ(graph_->AddFilter(capture, u"Record"), S_OK);
    ASSERT_EQ(graph_->AddFilter(preview, u"Preview"), S_OK);
    // The compressor is created in every case but joins the graph only when used, so the release
    // at the end of the loop holds for all cases.
    if (c.compressor) {
      ASSERT_EQ(graph_->AddFilter(compressor, u"Compressor"), S_OK);
    }
    ASSERT_EQ(builder_->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, static_cast<IBaseFilter*>(cap),
                                     c.compressor ? compressor : nullptr, capture),
              S_OK);
    ASSERT_EQ(builder_->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, static_cast<IBaseFilter*>(cap), nullptr,
                                     preview),
              S_OK);
    EXPECT_EQ(Has(u"Infinite Pin Tee Filter"), c.tee);
    // Nothing free of the category is left to render.
    IPin* pin = nullptr;
    // TRUE asks for unconnected pins only. The capture pin was taken by the calls above, so the
    // search must fail even though the pin exists.
    EXPECT_EQ(builder_->FindPin(static_cast<IBaseFilter*>(cap), PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, nullptr, TRUE,
                                0, &pin),
              E_FAIL);
    RunToCompletion();
    const DWORD k = c.captured0;
    EXPECT_EQ(capture->Numbers(), (std::vector<DWORD>{k, k + 1, k + 2, k + 3}));
    // The preview stays at 0 to 3 even when the capture is compressed, which shows that its branch
    // leaves the stream ahead of the compressor.
    EXPECT_EQ(preview->Numbers(), (std::vector<DWORD>{0, 1, 2, 3}));
    cap->Release();
    capture->Release();
    preview->Release();
    compressor->Release();
  }
}

TEST_F(CaptureGraph, FindInterfaceLooksAtPinsUpstreamAndDownstream) {
  auto* cap = CCaptureFilter::Create(false, 2);
  auto* rec = testf::CRecordingRenderer::Create();
  ASSERT_EQ(graph_->AddFilter(cap, u"Capture Device"), S_OK);
  ASSERT_EQ(graph_->AddFilter(rec, u"Record"), S_OK);
  ASSERT_EQ(graph_->ConnectDirect(cap->capture_, rec->In(), nullptr), S_OK);
  // Cast to the same interface base that the pin's query returns, so that comparing the pointers
  // below is valid.
  IAMStreamConfig* const pinConfig = static_cast<IAMStreamConfig*>(cap->capture_);
  // The searches from the renderer can reach the interface only across the connection made above,
  // as the capture pin is what answers it. Nothing lies downstream of the renderer, so that
  // direction finds none.
  struct Case {
    const char* what;
    const GUID* category;
    IBaseFilter* filter;
    HRESULT hr;
  } cases[] = {
      {"capture pin", &PIN_CATEGORY_CAPTURE, cap, S_OK},
      {"no preview pin", &PIN_CATEGORY_PREVIEW, cap, E_NOINTERFACE},
      {"upstream of the renderer", &LOOK_UPSTREAM_ONLY, rec, S_OK},
      {"downstream of the renderer", &LOOK_DOWNSTREAM_ONLY, rec, E_NOINTERFACE},
      {"anywhere from the renderer", nullptr, rec, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IAMStreamConfig* config = nullptr;
    EXPECT_EQ(builder_->FindInterface(c.category, &MEDIATYPE_Video, c.filter, IAMStreamConfig::kIid,
                                      reinterpret_cast<void**>(&config)),
              c.hr);
    // A failed search must also leave the pointer null. It is declared inside the loop, so no
    // result from an earlier case can hide a miss.
    EXPECT_EQ(config, c.hr == S_OK ? pinConfig : nullptr);
    if (config) config->Release();
  }
  EXPECT_EQ(pel::PinCategory(cap->capture_), PIN_CATEGORY_CAPTURE);
  EXPECT_EQ(pel::PinCategory(rec->In()), GUID_NULL);
  cap->Release();
  rec->Release();
}

TEST_F(CaptureGraph, SetOutputFileNameAnswersTheMissingWriters) {
  for (const GUID* type : {&MEDIASUBTYPE_Avi, &MEDIASUBTYPE_Asf}) {
    CComPtr<IBaseFilter> mux;
    CComPtr<IFileSinkFilter> sink;
    EXPECT_EQ(builder_->SetOutputFileName(type, u"/tmp/never.avi", &mux, &sink), REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(mux);
    EXPECT_FALSE(sink);
    // A failed call must not leave a half-built file branch behind, so the graph is still empty
    // after each type.
    EXPECT_EQ(FilterCount(), 0u);
  }
  // SetUp has already given the builder this graph, and a second call is refused even with the
  // same one.
  EXPECT_EQ(builder_->SetFiltergraph(graph_), E_UNEXPECTED);
}

}  // namespace
