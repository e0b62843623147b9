// The graph helpers on the platform's real filter graph and a simulated card, with small
// fakes only where a pin or a media control must misbehave.
#include "engine/graph/graph_helpers.h"
#include "engine/tests/graph_fakes.h"

#include "platform/com/class_table.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/system_filters.h"
#include "platform/dshow/tests/test_filters.h"
#include "platform/hw/sim_filters.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using fakes::CFakeControl;
using fakes::CFakeFilter;
using fakes::CFakePin;
using fakes::CPassThrough;

std::u16string NameOf(IPin* pin) {
  if (!pin) return u"(null)";
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info))) return u"(error)";
  if (info.pFilter) info.pFilter->Release();
  return info.achName;
}

ULONG RefsOf(IUnknown* p) {
  p->AddRef();
  return p->Release();
}

CMediaType StreamFormat(const GUID& major, const GUID& formatType, ULONG bytes) {
  CMediaType mt(major);
  mt.SetFormatType(&formatType);
  if (bytes) mt.AllocFormatBuffer(bytes);
  return mt;
}

// A filter whose pins cover every lookup: the input first, a capture pin without stream
// format ahead of one with it, a pin whose direction query fails.
struct LookupFilter {
  LookupFilter() {
    filter.Attach(new CFakeFilter());
    in = filter->Add(PINDIR_INPUT, u"In");
    video = filter->Add(PINDIR_OUTPUT, u"Video");
    video->hasCategory = true, video->category = PIN_CATEGORY_CAPTURE;
    audio = filter->Add(PINDIR_OUTPUT, u"Audio PCM");
    audio->hasCategory = true, audio->category = PIN_CATEGORY_CAPTURE;
    audio->hasStreamConfig = true, audio->streamFormat = StreamFormat(MEDIATYPE_Audio, FORMAT_WaveFormatEx, sizeof(WAVEFORMATEX));
    broken = filter->Add(PINDIR_OUTPUT, u"Broken");
    broken->failDirection = true;
    videoOut = filter->Add(PINDIR_OUTPUT, u"Video Out");
    videoOut->hasCategory = true, videoOut->category = PIN_CATEGORY_CAPTURE;
    videoOut->hasStreamConfig = true, videoOut->streamFormat = StreamFormat(MEDIATYPE_Video, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER));
    preview = filter->Add(PINDIR_OUTPUT, u"Preview");
    preview->hasCategory = true, preview->category = PIN_CATEGORY_PREVIEW;
    preview->hasStreamConfig = true, preview->streamFormat = StreamFormat(MEDIATYPE_Video, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER));
  }
  CComPtr<CFakeFilter> filter;
  CFakePin *in, *video, *audio, *broken, *videoOut, *preview;
};

TEST(GraphHelpers, CountsAndFindsPins) {
  LookupFilter f;
  ULONG inputs = 9, outputs = 9, all = 0;
  EXPECT_EQ(CountFilterPins(f.filter, &inputs, &outputs), S_OK);
  EXPECT_EQ(inputs, 1u);
  EXPECT_EQ(outputs, 5u) << "a pin whose direction query fails counts as an output";
  EXPECT_EQ(CountAllPins(f.filter, &all), S_OK);
  EXPECT_EQ(all, 6u);
  EXPECT_EQ(CountFilterPins(f.filter, nullptr, &outputs), E_POINTER);

  const ULONG before = RefsOf(f.audio);
  struct Case {
    const char* what;
    IPin* found;
    CFakePin* expected;
  } cases[] = {
      {"GetInPin 0", GetInPin(f.filter, 0), f.in},
      {"GetInPin 1", GetInPin(f.filter, 1), nullptr},
      {"GetOutPin 0 behind an input", GetOutPin(f.filter, 0), f.video},
      {"GetOutPin 2 skips the broken pin", GetOutPin(f.filter, 2), f.videoOut},
      {"GetOutPin 4", GetOutPin(f.filter, 4), nullptr},
      {"category capture", GetPinByCategory(f.filter, &PIN_CATEGORY_CAPTURE), f.video},
      {"category preview", GetPinByCategory(f.filter, &PIN_CATEGORY_PREVIEW), f.preview},
      {"category absent", GetPinByCategory(f.filter, &PIN_CATEGORY_VBI), nullptr},
      {"capture + video skips the pin without stream format",
       FindPinByCategoryAndMajorType(f.filter, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video), f.videoOut},
      {"capture + audio", FindPinByCategoryAndMajorType(f.filter, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio), f.audio},
      {"preview + audio", FindPinByCategoryAndMajorType(f.filter, &PIN_CATEGORY_PREVIEW, &MEDIATYPE_Audio), nullptr},
      {"output + audio", FindPinByDirectionAndMajorType(f.filter, PINDIR_OUTPUT, &MEDIATYPE_Audio), f.audio},
      {"input + video", FindPinByDirectionAndMajorType(f.filter, PINDIR_INPUT, &MEDIATYPE_Video), nullptr},
      {"name ignoring case", FindPinByName(f.filter, u"audio pcm"), f.audio},
      {"text name, exact", FindPinByNameA(f.filter, "Audio PCM"), f.audio},
      {"text name, other case", FindPinByNameA(f.filter, "audio pcm"), nullptr},
      {"name absent", FindPinByName(f.filter, u"Audio"), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(NameOf(c.found), NameOf(c.expected));
  }
  EXPECT_EQ(RefsOf(f.audio), before) << "borrowed results carry no reference";

  CComPtr<IPin> owned;
  EXPECT_EQ(GetPin(f.filter, PINDIR_OUTPUT, 1, &owned), S_OK);
  EXPECT_EQ(owned.Get(), static_cast<IPin*>(f.audio));
  EXPECT_EQ(RefsOf(f.audio), before + 1) << "GetPin hands out its reference";
  owned.Release();

  IPin* none = reinterpret_cast<IPin*>(1);
  EXPECT_EQ(GetPin(f.filter, PINDIR_INPUT, 1, &none), E_FAIL);
  EXPECT_EQ(none, nullptr);
  IPin* untouched = reinterpret_cast<IPin*>(1);
  EXPECT_EQ(GetPinByDirectionAndCategory(f.filter, PINDIR_INPUT, &PIN_CATEGORY_CAPTURE, &untouched), E_FAIL);
  EXPECT_EQ(untouched, reinterpret_cast<IPin*>(1));
  CComPtr<IPin> capture;
  EXPECT_EQ(GetPinByDirectionAndCategory(f.filter, PINDIR_OUTPUT, &PIN_CATEGORY_PREVIEW, &capture), S_OK);
  EXPECT_EQ(capture.Get(), static_cast<IPin*>(f.preview));

  f.filter->failEnum = true;
  EXPECT_EQ(CountAllPins(f.filter, &all), E_OUTOFMEMORY);
  EXPECT_EQ(GetOutPin(f.filter, 0), nullptr);
  EXPECT_EQ(FindPinByName(f.filter, u"In"), nullptr);
}

TEST(GraphHelpers, CaptureFormatsCheckTheFormatBlock) {
  struct Case {
    const char* what;
    GUID formatType;
    ULONG bytes;
    HRESULT expected;
  } video[] = {
      {"VIDEOINFOHEADER", FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER), S_OK},
      {"VIDEOINFOHEADER2", FORMAT_VideoInfo2, sizeof(VIDEOINFOHEADER2), S_OK},
      {"short VIDEOINFOHEADER", FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER) - 1, VFW_E_INVALIDMEDIATYPE},
      {"no format block", FORMAT_VideoInfo, 0, VFW_E_INVALIDMEDIATYPE},
      {"wave format", FORMAT_WaveFormatEx, sizeof(VIDEOINFOHEADER2), VFW_E_INVALIDMEDIATYPE},
  };
  for (const auto& c : video) {
    SCOPED_TRACE(c.what);
    LookupFilter f;
    f.videoOut->streamFormat = StreamFormat(MEDIATYPE_Video, c.formatType, c.bytes);
    EXPECT_EQ(SetVideoCaptureFormat(f.videoOut, 352, 240, 16, &MEDIASUBTYPE_YUY2), c.expected);
    EXPECT_EQ(f.videoOut->setFormatCalls, c.expected == S_OK ? 1 : 0);
    if (c.expected != S_OK) continue;
    const BITMAPINFOHEADER& bmi =
        c.formatType == FORMAT_VideoInfo
            ? reinterpret_cast<VIDEOINFOHEADER*>(f.videoOut->streamFormat.Format())->bmiHeader
            : reinterpret_cast<VIDEOINFOHEADER2*>(f.videoOut->streamFormat.Format())->bmiHeader;
    EXPECT_EQ(bmi.biWidth, 352);
    EXPECT_EQ(bmi.biHeight, 240);
    EXPECT_EQ(bmi.biBitCount, 16);
    EXPECT_EQ(f.videoOut->streamFormat.subtype, MEDIASUBTYPE_YUY2);
  }

  struct Audio {
    const char* what;
    GUID formatType;
    WORD channels;
    DWORD rate;
    WORD bits;
    HRESULT expected;
    WORD blockAlign;
    DWORD bytesPerSec;
  } audio[] = {
      {"stereo 48 kHz", FORMAT_WaveFormatEx, 2, 48000, 16, S_OK, 4, 192000},
      {"mono 32 kHz", FORMAT_WaveFormatEx, 1, 32000, 16, S_OK, 2, 64000},
      {"byte rate beyond 32 bits", FORMAT_WaveFormatEx, 64, 4000000000u, 32, E_INVALIDARG, 0, 0},
      {"block align beyond 16 bits", FORMAT_WaveFormatEx, 65535, 8000, 16, E_INVALIDARG, 0, 0},
      {"not a wave format", FORMAT_VideoInfo, 2, 48000, 16, VFW_E_INVALIDMEDIATYPE, 0, 0},
  };
  for (const auto& c : audio) {
    SCOPED_TRACE(c.what);
    LookupFilter f;
    f.audio->streamFormat = StreamFormat(MEDIATYPE_Audio, c.formatType, sizeof(VIDEOINFOHEADER));
    EXPECT_EQ(SetAudioCaptureFormat(f.audio, c.channels, c.rate, c.bits), c.expected);
    if (c.expected != S_OK) {
      EXPECT_EQ(f.audio->setFormatCalls, 0);
      continue;
    }
    const auto* w = reinterpret_cast<const WAVEFORMATEX*>(f.audio->streamFormat.Format());
    EXPECT_EQ(w->nBlockAlign, c.blockAlign);
    EXPECT_EQ(w->nAvgBytesPerSec, c.bytesPerSec);
    EXPECT_EQ(f.audio->streamFormat.subtype, MEDIASUBTYPE_PCM);
  }
  LookupFilter f;
  EXPECT_EQ(SetAudioCaptureFormat(nullptr, 2, 48000, 16), E_INVALIDARG);
  EXPECT_EQ(SetAudioCaptureFormat(f.video, 2, 48000, 16), E_NOINTERFACE);
  EXPECT_EQ(SetVideoCaptureFormat(f.video, 352, 240, 16, &MEDIASUBTYPE_YUY2), E_NOINTERFACE);
}

TEST(GraphHelpers, WidthScalingCannotDivideByZeroOrOverflow) {
  struct Case {
    DWORD value;
    LONG newWidth, oldWidth;
    DWORD expected;
  } cases[] = {
      {691200, 360, 720, 345600},
      {6000000, 720, 720, 6000000},
      {691200, 360, 0, 691200},
      {691200, 360, -720, 691200},
      {0xFFFFFFFFu, 1440, 720, 0xFFFFFFFFu},
      {3000000000u, 720, 352, 0xFFFFFFFFu},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ScaleByWidth(c.value, c.newWidth, c.oldWidth), c.expected) << c.value << " " << c.newWidth << "/" << c.oldWidth;

  // The format change itself, on a pin that has its own stream format.
  LookupFilter f;
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(f.videoOut->streamFormat.Format());
  vih->bmiHeader.biWidth = 720, vih->bmiHeader.biHeight = 480, vih->bmiHeader.biSizeImage = 691200, vih->dwBitRate = 165888000;
  SetFrameSizeUpstream(nullptr, f.videoOut, 360, 240);
  vih = reinterpret_cast<VIDEOINFOHEADER*>(f.videoOut->streamFormat.Format());
  EXPECT_EQ(vih->bmiHeader.biSizeImage, 345600u);
  EXPECT_EQ(vih->dwBitRate, 82944000u);
  EXPECT_EQ(vih->bmiHeader.biWidth, 360);
  EXPECT_EQ(vih->bmiHeader.biHeight, 240);
  vih->bmiHeader.biWidth = 0;
  SetFrameSizeUpstream(nullptr, f.videoOut, 720, 480);
  vih = reinterpret_cast<VIDEOINFOHEADER*>(f.videoOut->streamFormat.Format());
  EXPECT_EQ(vih->bmiHeader.biSizeImage, 345600u) << "an old width of 0 leaves the sizes alone";
  EXPECT_EQ(vih->bmiHeader.biWidth, 720);
  // A block shorter than its format type says is handed back unchanged.
  f.videoOut->streamFormat = StreamFormat(MEDIATYPE_Video, FORMAT_VideoInfo, 20);
  SetFrameRateUpstream(nullptr, f.videoOut, 400000);
  EXPECT_EQ(f.videoOut->setFormatCalls, 3);
  EXPECT_EQ(f.videoOut->streamFormat.FormatLength(), 20u);
}

class GraphOnCard : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_EQ(pel::RegisterSystemFilters(), S_OK);
    card_ = std::make_shared<pel::hw::CSimCard>(*pel::hw::FindCardModel("1500TV"), 0, 0);
    ASSERT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph_)), S_OK);
    ASSERT_EQ(pel::hw::CreateCaptureFilter(card_, IBaseFilter::kIid, reinterpret_cast<void**>(&capture_)), S_OK);
    ASSERT_EQ(graph_->AddFilter(capture_, u"capture"), S_OK);
  }
  void TearDown() override {
    if (auto control = CComPtr<IMediaControl>::From(graph_.Get())) control->Stop();
  }
  CComPtr<IBaseFilter> Add(IBaseFilter* f, const char16_t* name) {
    EXPECT_EQ(graph_->AddFilter(f, name), S_OK);
    return CComPtr<IBaseFilter>(f);
  }
  CComPtr<IBaseFilter> Make(REFCLSID clsid, const char16_t* name) {
    CComPtr<IBaseFilter> f;
    EXPECT_EQ(f.CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    if (f) EXPECT_EQ(graph_->AddFilter(f, name), S_OK);
    return f;
  }
  static bool Connected(IPin* pin) {
    CComPtr<IPin> peer;
    return pin && SUCCEEDED(pin->ConnectedTo(&peer)) && peer;
  }
  LONG CaptureWidth() {
    auto config = CComPtr<IAMStreamConfig>::From(FindPinByName(capture_, u"Video Capture"));
    CMediaTypeHolder h;
    if (!config || FAILED(config->GetFormat(&h.mediaType))) return -1;
    return reinterpret_cast<VIDEOINFOHEADER*>(h.mediaType->pbFormat)->bmiHeader.biWidth;
  }
  int FilterCount() {
    CComPtr<IEnumFilters> e;
    graph_->EnumFilters(&e);
    int n = 0;
    CComPtr<IBaseFilter> f;
    ULONG got = 0;
    while (e->Next(1, &f, &got) == S_OK) {
      ++n;
      f.Release();
    }
    return n;
  }

  std::shared_ptr<pel::hw::CSimCard> card_;
  CComPtr<IGraphBuilder> graph_;
  CComPtr<IBaseFilter> capture_;
};

TEST_F(GraphOnCard, FrameSizeWalksUpToTheCaptureAndRestoresTheChain) {
  CComPtr<IBaseFilter> a, b;
  a.Attach(CPassThrough::Create());
  b.Attach(CPassThrough::Create());
  Add(a, u"converter A");
  Add(b, u"converter B");
  IPin* video = FindPinByName(capture_, u"Video Capture");
  ASSERT_TRUE(video);
  ASSERT_EQ(graph_->ConnectDirect(video, GetInPin(a, 0), nullptr), S_OK);
  ASSERT_EQ(graph_->ConnectDirect(GetOutPin(a, 0), GetInPin(b, 0), nullptr), S_OK);
  ASSERT_EQ(CaptureWidth(), 720);

  SetFrameSizeUpstream(graph_, GetOutPin(b, 0), 352, 240);
  EXPECT_EQ(CaptureWidth(), 352) << "the format changed two filters up";
  EXPECT_TRUE(Connected(GetInPin(a, 0)));
  EXPECT_TRUE(Connected(GetInPin(b, 0)));
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(GetInPin(b, 0)->ConnectionMediaType(&mt), S_OK);
  EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader.biWidth, 352) << "reconnected with the new size";
  FreeMediaType(mt);

}

TEST_F(GraphOnCard, AWalkThatFindsNoStreamFormatRestoresEveryConnection) {
  // A source without IAMStreamConfig ends the walk at a filter without input pin.
  CComPtr<IBaseFilter> numbers, a, b;
  numbers.Attach(testf::CNumberSource::Create(10));
  a.Attach(CPassThrough::Create());
  b.Attach(CPassThrough::Create());
  Add(numbers, u"numbers");
  Add(a, u"converter A");
  Add(b, u"converter B");
  ASSERT_EQ(graph_->ConnectDirect(GetOutPin(numbers, 0), GetInPin(a, 0), nullptr), S_OK);
  ASSERT_EQ(graph_->ConnectDirect(GetOutPin(a, 0), GetInPin(b, 0), nullptr), S_OK);
  SetFrameRateUpstream(graph_, GetOutPin(b, 0), 400000);
  SetFrameSizeUpstream(graph_, GetOutPin(b, 0), 352, 240);
  EXPECT_TRUE(Connected(GetInPin(a, 0)));
  EXPECT_TRUE(Connected(GetInPin(b, 0)));
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(GetInPin(b, 0)->ConnectionMediaType(&mt), S_OK);
  EXPECT_EQ(mt.subtype, testf::kSubtypeNumbers);
  FreeMediaType(mt);

  // On a pin that has its own stream format nothing is disconnected.
  IPin* video = FindPinByName(capture_, u"Video Capture");
  SetFrameRateUpstream(graph_, video, 400000);
  EXPECT_FALSE(Connected(video));
}

TEST_F(GraphOnCard, RemoveDownstreamTakesTheBranchAndKeepsTheCapture) {
  const int withCard = FilterCount();  // the capture filter and the analog devices it brought
  auto tee = Make(CLSID_InfTee, u"tee");
  auto r1 = Make(CLSID_NullRenderer, u"renderer 1");
  auto r2 = Make(CLSID_NullRenderer, u"renderer 2");
  ASSERT_EQ(graph_->ConnectDirect(FindPinByName(capture_, u"Video Capture"), GetInPin(tee, 0), nullptr), S_OK);
  ASSERT_EQ(graph_->ConnectDirect(GetOutPin(tee, 0), GetInPin(r1, 0), nullptr), S_OK);
  ASSERT_EQ(graph_->ConnectDirect(GetOutPin(tee, 1), GetInPin(r2, 0), nullptr), S_OK);
  ASSERT_EQ(FilterCount(), withCard + 3);

  RemoveDownstream(capture_, nullptr);
  EXPECT_EQ(FilterCount(), withCard + 3) << "without a graph nothing changes";
  RemoveDownstream(capture_, graph_);
  EXPECT_EQ(FilterCount(), withCard);
  EXPECT_FALSE(Connected(FindPinByName(capture_, u"Video Capture")));
  EXPECT_TRUE(Connected(FindPinByName(capture_, u"Analog Video In"))) << "the upstream connections stay";

  RemoveUpstream(capture_, graph_);
  EXPECT_EQ(FilterCount(), 1);
}

TEST_F(GraphOnCard, SetGraphStateRunsAndStopsARealGraph) {
  auto r = Make(CLSID_NullRenderer, u"renderer");
  ASSERT_EQ(graph_->ConnectDirect(FindPinByName(capture_, u"Video Capture"), GetInPin(r, 0), nullptr), S_OK);
  EXPECT_EQ(SetGraphState(graph_, State_Running), S_OK);
  OAFilterState s = -1;
  EXPECT_TRUE(SUCCEEDED(GetGraphState(graph_, &s)));
  EXPECT_EQ(s, State_Running);
  EXPECT_EQ(SetGraphState(graph_, State_Stopped), S_OK);
  EXPECT_EQ(GetGraphState(graph_, &s), S_OK);
  EXPECT_EQ(s, State_Stopped);
}

TEST(GraphHelpers, GraphStateWaitsAreBoundedAndReportTheirEnd) {
  struct Case {
    const char* what;
    OAFilterState start;
    HRESULT changeResult;
    bool completes;
    HRESULT getStateResult;
    HRESULT expected;
    int runCalls;
  } cases[] = {
      {"already running", State_Running, S_OK, true, S_OK, S_OK, 0},
      {"runs at once", State_Stopped, S_OK, true, S_OK, S_OK, 1},
      {"runs later", State_Stopped, S_FALSE, true, S_OK, S_OK, 1},
      {"never gets there", State_Stopped, S_FALSE, false, S_OK, VFW_E_TIMEOUT, 1},
      {"never gets there, still pausing", State_Paused, S_FALSE, false, VFW_S_STATE_INTERMEDIATE, VFW_E_TIMEOUT, 1},
      {"state unreadable during the wait", State_Stopped, S_FALSE, false, E_UNEXPECTED, E_UNEXPECTED, 1},
      {"run refused", State_Stopped, E_ACCESSDENIED, false, S_OK, E_ACCESSDENIED, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CComPtr<CFakeControl> control;
    control.Attach(new CFakeControl());
    control->state = c.start;
    control->changeResult = c.changeResult;
    control->changeCompletes = c.completes;
    control->getStateResult = c.getStateResult;
    EXPECT_EQ(SetGraphState(control, State_Running, 50), c.expected);
    EXPECT_EQ(control->runCalls, c.runCalls);
  }
  LookupFilter f;
  EXPECT_EQ(SetGraphState(f.filter, State_Running), E_NOINTERFACE);
  EXPECT_EQ(SetGraphState(nullptr, State_Running), E_NOINTERFACE);

  CComPtr<CFakeControl> failing;
  failing.Attach(new CFakeControl());
  failing->getStateResult = E_FAIL;
  OAFilterState s = 0;
  EXPECT_EQ(GetGraphState(failing, &s), E_FAIL);
  EXPECT_EQ(failing->getStateCalls, 10);
  failing->getStateResult = VFW_S_STATE_INTERMEDIATE;
  EXPECT_EQ(GetGraphState(failing, &s), VFW_S_STATE_INTERMEDIATE);
}

}  // namespace
