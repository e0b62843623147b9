// FrameTally in a graph: samples pass unchanged and their lengths add up in a total that
// survives stop and restart; the module registers and serves the filter.
#include "filters/FrameTally/frame_tally.h"
#include "filters/testing/copying_sink.h"
#include "filters/testing/frame_source.h"
#include "platform/com/class_table.h"
#include "platform/dshow/tests/test_filters.h"

#include <gtest/gtest.h>

namespace {

CMediaType BlobType(bool withFormat) {
  CMediaType mt(MEDIATYPE_Stream);
  mt.SetSubtype(&GUID_NULL);
  if (withFormat) {
    const BYTE fmt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    mt.SetFormat(fmt, sizeof fmt);
  } else {
    mt.SetFormatType(&GUID_NULL);
  }
  return mt;
}

std::vector<BYTE> Pattern(size_t n, BYTE seed) {
  std::vector<BYTE> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>(seed + i * 7);
  return v;
}

using ftest::CCopyingSink;

struct TallyGraph {
  CComPtr<IGraphBuilder> graph;
  CComPtr<IMediaControl> control;
  CComPtr<IMediaEventEx> events;
  ftest::CFrameSource* source = ftest::CFrameSource::Create();
  CCopyingSink* sink = CCopyingSink::Create();
  CComPtr<IBaseFilter> tally;

  TallyGraph(std::vector<ftest::Frame> frames, bool withFormat) {
    EXPECT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph)), S_OK);
    control = CComPtr<IMediaControl>::From(graph.Get());
    events = CComPtr<IMediaEventEx>::From(graph.Get());
    EXPECT_EQ(pel::CreateFromTemplates(frametally::Templates(), CLSID_FrameTally, nullptr, IBaseFilter::kIid,
                                       reinterpret_cast<void**>(&tally)),
              S_OK);
    IPin* out = source->AddStream(u"Out", BlobType(withFormat), std::move(frames));
    EXPECT_EQ(graph->AddFilter(source, u"Source"), S_OK);
    EXPECT_EQ(graph->AddFilter(tally.Get(), u"VELMORA FrameTally Video"), S_OK);
    EXPECT_EQ(graph->AddFilter(sink, u"Sink"), S_OK);
    EXPECT_EQ(graph->ConnectDirect(out, testf::PinAt(tally.Get(), 0), nullptr), S_OK);
    EXPECT_EQ(graph->ConnectDirect(testf::PinAt(tally.Get(), 1), sink->In(), nullptr), S_OK);
    CComPtr<IMediaFilter>::From(graph.Get())->SetSyncSource(nullptr);
  }
  ~TallyGraph() {
    control->Stop();
    graph.Release();
    source->Release();
    sink->Release();
  }
  LONGLONG Total() {
    CComPtr<IFrameTally> t = CComPtr<IFrameTally>::From(tally.Get());
    LONGLONG n = -1;
    EXPECT_EQ(t->GetByteCount(&n), S_OK);
    return n;
  }
};

TEST(FrameTally, CountsBytesAndPassesSamplesUnchanged) {
  std::vector<ftest::Frame> frames;
  for (auto [n, seed] : {std::pair<size_t, BYTE>{1000, 1}, {0, 2}, {2048, 3}}) frames.push_back({Pattern(n, seed), 0, 1});
  TallyGraph g(frames, true);
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  ASSERT_TRUE(ftest::WaitEvent(g.events.Get(), EC_COMPLETE));
  EXPECT_EQ(g.Total(), 3048);
  // Downstream: the same lengths and the same bytes.
  const auto taken = g.sink->Taken();
  ASSERT_EQ(taken.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(taken[i], frames[i].data) << i;
}

TEST(FrameTally, TotalGrowsAcrossStopAndRestartAndAnyTypeConnects) {
  std::vector<ftest::Frame> frames{{Pattern(100, 9), 0, 1}, {Pattern(50, 4), 1, 2}};
  TallyGraph g(frames, /*withFormat=*/false);  // a type with no format block
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  ASSERT_TRUE(ftest::WaitEvent(g.events.Get(), EC_COMPLETE));
  ASSERT_EQ(g.control->Stop(), S_OK);
  EXPECT_EQ(g.Total(), 150);
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  ASSERT_TRUE(ftest::WaitEvent(g.events.Get(), EC_COMPLETE));
  EXPECT_EQ(g.Total(), 300) << "the total is never reset";
}

TEST(FrameTally, InterfacesAnswerAsDocumented) {
  CComPtr<IBaseFilter> f;
  ASSERT_EQ(pel::CreateFromTemplates(frametally::Templates(), CLSID_FrameTally, nullptr, IBaseFilter::kIid,
                                     reinterpret_cast<void**>(&f)),
            S_OK);
  CComPtr<IFrameTally> tally = CComPtr<IFrameTally>::From(f.Get());
  ASSERT_TRUE(tally);
  EXPECT_EQ(tally->GetByteCount(nullptr), E_POINTER);
  LONGLONG n = -1;
  EXPECT_EQ(tally->GetByteCount(&n), S_OK);
  EXPECT_EQ(n, 0);
  CComPtr<ISpecifyPropertyPages> pages = CComPtr<ISpecifyPropertyPages>::From(f.Get());
  ASSERT_TRUE(pages);
  CAUUID list{7, reinterpret_cast<GUID*>(1)};
  EXPECT_EQ(pages->GetPages(&list), S_OK);
  EXPECT_EQ(list.cElems, 0u);
  EXPECT_EQ(list.pElems, nullptr);
  EXPECT_EQ(pages->GetPages(nullptr), E_POINTER);
  IPin* in = nullptr;
  ASSERT_EQ(f->FindPin(u"Input", &in), S_OK);
  in->Release();
  const AMOVIESETUP_FILTER* setup = frametally::Templates()[0].m_pAMovieSetup_Filter;
  EXPECT_EQ(setup->dwMerit, MERIT_DO_NOT_USE);
  EXPECT_EQ(std::u16string(setup->strName), u"VELMORA FrameTally");
}

TEST(FrameTally, ModuleRegistersAndServesTheFilter) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  ASSERT_EQ(pel::RegisterModule(PEL_FRAMETALLY_MODULE), S_OK);
  auto reg = pel::LookupClass(CLSID_FrameTally);
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->threadingModel, "Both");
  {
    CComPtr<IBaseFilter> f;
    ASSERT_EQ(f.CoCreateInstance(CLSID_FrameTally, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    EXPECT_TRUE(CComPtr<IFrameTally>::From(f.Get()));
  }
  EXPECT_EQ(pel::UnregisterModule(PEL_FRAMETALLY_MODULE), S_OK);
  EXPECT_FALSE(pel::LookupClass(CLSID_FrameTally));
  CoUninitialize();
}

}  // namespace
