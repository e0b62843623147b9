// Intelligent connection, rendering and opening files through the filter mapper.
#include "graph_filters.h"

#include "platform/dshow/graph_builder.h"
#include "platform/dshow/graph_walk.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

using namespace graphf;

struct Merits {
  DWORD high, low, off;
};

void SetMerits(const Merits& m) {
  AMOVIESETUP_FILTER h = kConvHighSetup, l = kConvLowSetup, o = kConvOffSetup;
  h.dwMerit = m.high;
  l.dwMerit = m.low;
  o.dwMerit = m.off;
  ASSERT_EQ(pel::RegisterFilter(h), S_OK);
  ASSERT_EQ(pel::RegisterFilter(l), S_OK);
  ASSERT_EQ(pel::RegisterFilter(o), S_OK);
}

class GraphBuilding : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterOnce();
    SetMerits({MERIT_NORMAL, MERIT_UNLIKELY, MERIT_DO_NOT_USE});
    ASSERT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph_)), S_OK);
    graph_->QueryInterface(IMediaControl::kIid, reinterpret_cast<void**>(&control_));
    graph_->QueryInterface(IMediaEventEx::kIid, reinterpret_cast<void**>(&events_));
    IMediaFilter* mf = nullptr;
    graph_->QueryInterface(IMediaFilter::kIid, reinterpret_cast<void**>(&mf));
    mf->SetSyncSource(nullptr);  // as fast as the samples come
    mf->Release();
  }
  void TearDown() override {
    if (control_) control_->Stop();
    if (events_) events_->Release();
    if (control_) control_->Release();
    if (graph_) graph_->Release();
  }
  bool Has(const char16_t* name) {
    CComPtr<IBaseFilter> f;
    return graph_->FindFilterByName(name, &f) == S_OK;
  }
  CRendererB* RendererIn() {
    CComPtr<IBaseFilter> f;
    if (graph_->FindFilterByName(u"Renderer B", &f) != S_OK) return nullptr;
    return dynamic_cast<CRendererB*>(f.Get());
  }
  size_t FilterCount() {
    CComPtr<IEnumFilters> e;
    graph_->EnumFilters(&e);
    size_t n = 0;
    IBaseFilter* f = nullptr;
    ULONG got = 0;
    while (e->Next(1, &f, &got) == S_OK) {
      f->Release();
      ++n;
    }
    return n;
  }
  void RunToCompletion() {
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    LONG code = 0;
    ASSERT_EQ(events_->WaitForCompletion(20000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    control_->Stop();
  }

  IGraphBuilder* graph_ = nullptr;
  IMediaControl* control_ = nullptr;
  IMediaEventEx* events_ = nullptr;
};

TEST_F(GraphBuilding, ConnectInsertsTheRegisteredConverterOfHighestMerit) {
  struct Case {
    Merits merits;
    const char16_t* chosen;
    DWORD tag;
  } cases[] = {
      {{MERIT_NORMAL, MERIT_UNLIKELY, MERIT_DO_NOT_USE}, u"Converter High", 1000},
      {{MERIT_UNLIKELY, MERIT_PREFERRED, MERIT_DO_NOT_USE}, u"Converter Low", 2000},
      // Filters of not-for-use merit are never inserted, though registered first.
      {{MERIT_DO_NOT_USE, MERIT_UNLIKELY, MERIT_DO_NOT_USE}, u"Converter Low", 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "tag " << c.tag << " high merit " << c.merits.high);
    TearDown();
    SetUp();
    SetMerits(c.merits);
    auto* source = testf::CNumberSource::Create(3);
    HRESULT hr = S_OK;
    auto* renderer = new CRendererB(&hr);
    renderer->NonDelegatingAddRef();
    ASSERT_EQ(graph_->AddFilter(source, u"Source"), S_OK);
    ASSERT_EQ(graph_->AddFilter(renderer, u"Renderer"), S_OK);
    // The pins cannot connect directly...
    ASSERT_FALSE(SUCCEEDED(graph_->ConnectDirect(source->Out(), renderer->InputPin(), nullptr)));
    // ...but through a converter.
    ASSERT_EQ(graph_->Connect(source->Out(), renderer->InputPin()), S_OK);
    EXPECT_TRUE(Has(c.chosen));
    EXPECT_EQ(FilterCount(), 3u);
    RunToCompletion();
    EXPECT_EQ(renderer->Numbers(), (std::vector<DWORD>{c.tag, c.tag + 1, c.tag + 2}));
    source->Release();
    renderer->Release();
  }
}

TEST_F(GraphBuilding, ConnectWithoutAnyConverterFailsAndLeavesTheGraphAsItWas) {
  SetMerits({MERIT_DO_NOT_USE, MERIT_DO_NOT_USE, MERIT_DO_NOT_USE});
  auto* source = testf::CNumberSource::Create(3);
  HRESULT hr = S_OK;
  auto* renderer = new CRendererB(&hr);
  renderer->NonDelegatingAddRef();
  ASSERT_EQ(graph_->AddFilter(source, u"Source"), S_OK);
  ASSERT_EQ(graph_->AddFilter(renderer, u"Renderer"), S_OK);
  EXPECT_FALSE(SUCCEEDED(graph_->Connect(source->Out(), renderer->InputPin())));
  EXPECT_EQ(FilterCount(), 2u);
  CComPtr<IPin> other;
  EXPECT_NE(source->Out()->ConnectedTo(&other), S_OK);
  source->Release();
  renderer->Release();
}

TEST_F(GraphBuilding, RenderAddsConverterAndRenderer) {
  auto* source = testf::CNumberSource::Create(4);
  ASSERT_EQ(graph_->AddFilter(source, u"Source"), S_OK);
  ASSERT_EQ(graph_->Render(source->Out()), S_OK);
  EXPECT_TRUE(Has(u"Converter High"));
  ASSERT_NE(RendererIn(), nullptr);
  EXPECT_EQ(FilterCount(), 3u);
  EXPECT_EQ(graph_->Render(source->Out()), VFW_E_ALREADY_CONNECTED);
  RunToCompletion();
  EXPECT_EQ(RendererIn()->Numbers(), (std::vector<DWORD>{1000, 1001, 1002, 1003}));
  source->Release();
}

TEST_F(GraphBuilding, RenderEndsAtARendererAlreadyInTheGraph) {
  auto* source = testf::CNumberSource::Create(2);
  HRESULT hr = S_OK;
  auto* mine = new CRendererB(&hr);
  mine->NonDelegatingAddRef();
  ASSERT_EQ(graph_->AddFilter(source, u"Source"), S_OK);
  ASSERT_EQ(graph_->AddFilter(mine, u"Mine"), S_OK);
  ASSERT_EQ(graph_->Render(source->Out()), S_OK);
  EXPECT_FALSE(Has(u"Renderer B"));  // no second renderer made
  EXPECT_EQ(FilterCount(), 3u);
  RunToCompletion();
  EXPECT_EQ(mine->Numbers(), (std::vector<DWORD>{1000, 1001}));
  source->Release();
  mine->Release();
}

// A converter whose output pin carries a name of the caller's choice.
class CNamedOutputConverter : public CConverter {
 public:
  CNamedOutputConverter(const char16_t* output) : CConverter(kClsidConvHigh, 5000), output_(output) {}

 protected:
  HRESULT CreatePins() override {
    HRESULT hr = S_OK;
    m_pInput = new CTransformInputPin("named input", this, &hr, u"Input");
    m_pOutput = new CTransformOutputPin("named output", this, &hr, output_);
    return hr;
  }

 private:
  const char16_t* output_;
};

TEST_F(GraphBuilding, RenderLeavesOutputsNamedWithATildeFree) {
  struct Case {
    const char16_t* output;
    bool endsThere;  // rendering stops at the filter in the graph
  } cases[] = {
      // A display's copy output: the stream is rendered once it reaches the display.
      {u"~Output", true},
      // An ordinary output goes on to a registered renderer.
      {u"Output", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "output pin " << (c.output[0] == u'~' ? "~Output" : "Output"));
    TearDown();
    SetUp();
    auto* source = testf::CNumberSource::Create(2);
    auto* display = new CNamedOutputConverter(c.output);
    display->NonDelegatingAddRef();
    ASSERT_EQ(graph_->AddFilter(source, u"Source"), S_OK);
    ASSERT_EQ(graph_->AddFilter(display, u"Display"), S_OK);
    ASSERT_EQ(graph_->Render(source->Out()), S_OK);
    CComPtr<IPin> peer;
    EXPECT_EQ(source->Out()->ConnectedTo(&peer), S_OK);
    EXPECT_EQ(pel::FilterOf(peer).Get(), static_cast<IBaseFilter*>(display));
    CComPtr<IPin> after;
    EXPECT_EQ(display->GetPin(1)->ConnectedTo(&after) == S_OK, !c.endsThere);
    EXPECT_EQ(Has(u"Renderer B"), !c.endsThere);
    EXPECT_EQ(FilterCount(), c.endsThere ? 2u : 3u);
    graph_->RemoveFilter(display);
    graph_->RemoveFilter(source);
    source->Release();
    display->Release();
  }
}

TEST_F(GraphBuilding, RenderFindsNothingForATypeNoFilterTakes) {
  // The renderer's own output-less input cannot be rendered; a converter's output of
  // type B renders, but with every converter off the numbers type has no way on.
  SetMerits({MERIT_DO_NOT_USE, MERIT_DO_NOT_USE, MERIT_DO_NOT_USE});
  auto* source = testf::CNumberSource::Create(2);
  ASSERT_EQ(graph_->AddFilter(source, u"Source"), S_OK);
  EXPECT_EQ(graph_->Render(source->Out()), VFW_E_CANNOT_RENDER);
  EXPECT_EQ(FilterCount(), 1u);
  source->Release();
}

std::u16string WriteFile(const std::string& name, const std::string& bytes) {
  const char* root = std::getenv("PELORIN_ROOT");
  std::string path = std::string(root ? root : "/tmp") + "/" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  std::u16string w;
  pel::Utf8ToUtf16(path, w);
  return w;
}

TEST_F(GraphBuilding, RenderFilePicksTheSourceByCheckBytesAndExtension) {
  static const CLSID kOther = pel::MakeGuid("{6A1F00FF-2C3B-4D5E-8F60-718293A4B5C6}");
  ASSERT_EQ(pel::RegisterSourceExtension(u".NUMX", kClsidNumsFile), S_OK);
  ASSERT_EQ(pel::RegisterSourceType(pel::SourceType{MEDIATYPE_Stream, GUID_NULL, kOther, {{-2, {0xF0, 0xFF}, {0x50, 'Z'}}}}),
            S_OK);
  struct Case {
    const char* name;
    std::string bytes;
    HRESULT find;
    CLSID source;
  } cases[] = {
      {"plain.bin", std::string("NUMS\x05\x06\x07", 7), S_OK, kClsidNumsFile},
      {"by_ext.numx", std::string("NUMS\x01", 5), S_OK, kClsidNumsFile},
      // The second type: its last two bytes masked, counted from the end.
      {"tail.bin", std::string("xx\x5AZ", 4), S_OK, kOther},
      {"tail_bad.bin", std::string("xx\x6AZ", 4), VFW_E_UNSUPPORTED_STREAM, GUID_NULL},
      {"short.bin", "NUM", VFW_E_UNSUPPORTED_STREAM, GUID_NULL},
      {"empty.bin", "", VFW_E_UNSUPPORTED_STREAM, GUID_NULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pel::SourceMatch m;
    EXPECT_EQ(pel::FindSourceForFile(WriteFile(c.name, c.bytes), &m), c.find);
    EXPECT_EQ(m.source, c.source);
  }
  pel::SourceMatch m;
  EXPECT_EQ(pel::FindSourceForFile(u"/nonexistent/dir/file.nums", &m), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));

  const std::u16string file = WriteFile("three.bin", std::string("NUMS\x05\x06\x07", 7));
  ASSERT_EQ(graph_->RenderFile(file.c_str(), nullptr), S_OK);
  EXPECT_TRUE(Has(file.c_str()));  // the source is named after its file
  ASSERT_NE(RendererIn(), nullptr);
  RunToCompletion();
  EXPECT_EQ(RendererIn()->Numbers(), (std::vector<DWORD>{1005, 1006, 1007}));
  ASSERT_EQ(pel::UnregisterSource(kOther), S_OK);
}

TEST_F(GraphBuilding, AddSourceFilterRefusesFilesTheSourceCannotRead) {
  // The extension chooses the source, which then refuses the content: nothing stays.
  ASSERT_EQ(pel::RegisterSourceExtension(u".numx", kClsidNumsFile), S_OK);
  const std::u16string file = WriteFile("wrong.numx", "JUNKJUNK");
  CComPtr<IBaseFilter> f;
  EXPECT_EQ(graph_->AddSourceFilter(file.c_str(), u"Src", &f), VFW_E_INVALID_FILE_FORMAT);
  EXPECT_FALSE(f);
  EXPECT_EQ(FilterCount(), 0u);
  const std::u16string good = WriteFile("good.numx", "NUMS\x01");
  ASSERT_EQ(graph_->AddSourceFilter(good.c_str(), u"Src", &f), S_OK);
  EXPECT_TRUE(Has(u"Src"));
}

}  // namespace
