// The system filters on real files and real streams of test samples.
#include "test_filters.h"

#include "platform/com/class_table.h"
#include "platform/dshow/device_enum.h"
#include "platform/dshow/system_filters.h"
#include "platform/win/codepage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

using testf::PinAt;
using testf::Query;

std::string TempPath(const std::string& name) {
  const char* root = std::getenv("PELORIN_ROOT");
  return std::string(root ? root : "/tmp") + "/" + name;
}
std::u16string U16(const std::string& s) {
  std::u16string w;
  pel::Utf8ToUtf16(s, w);
  return w;
}
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

template <typename I>
CComPtr<I> Make(REFCLSID clsid) {
  CComPtr<I> p;
  EXPECT_EQ(p.CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  return p;
}
int PinCount(IBaseFilter* f) {
  int n = 0;
  while (PinAt(f, n)) ++n;
  return n;
}

// Four 10 ms buffers of 16-bit stereo PCM at 44.1 kHz (block align as given).
class CPcmStream final : public CSourceStream {
 public:
  CPcmStream(CSource* f, HRESULT* hr, WORD blockAlign) : CSourceStream("pcm", hr, f, u"Audio"), align_(blockAlign) {}
  HRESULT GetMediaType(CMediaType* mt) override {
    *mt = CMediaType(MEDIATYPE_Audio);
    mt->SetSubtype(&MEDIASUBTYPE_PCM);
    mt->SetFormatType(&FORMAT_WaveFormatEx);
    WAVEFORMATEX w{1, 2, 44100, 44100 * 4, align_, 16, 0};
    mt->SetFormat(reinterpret_cast<const BYTE*>(&w), sizeof w);
    return S_OK;
  }
  using CSourceStream::GetMediaType;
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* req) override {
    ALLOCATOR_PROPERTIES want{std::max<LONG>(req->cBuffers, 2), 1764, 1, 0}, got{};
    return a->SetProperties(&want, &got);
  }
  HRESULT OnThreadCreate() override {
    n_ = 0;
    return S_OK;
  }
  HRESULT FillBuffer(IMediaSample* s) override {
    if (n_ >= 4) return S_FALSE;
    s->SetActualDataLength(1764);
    REFERENCE_TIME t0 = n_ * 100'000LL, t1 = t0 + 100'000;
    s->SetTime(&t0, &t1);
    ++n_;
    return S_OK;
  }

 private:
  WORD align_;
  int n_ = 0;
};
class CPcmSource final : public CSource {
 public:
  static CPcmSource* Create(WORD blockAlign) {
    auto* f = new CPcmSource();
    HRESULT hr = S_OK;
    f->pin_ = new CPcmStream(f, &hr, blockAlign);
    f->NonDelegatingAddRef();
    return f;
  }
  IPin* Out() { return pin_; }

 private:
  CPcmSource() : CSource("pcm source", nullptr, GUID_NULL) {}
  CPcmStream* pin_ = nullptr;
};

class SystemFilters : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_EQ(pel::RegisterSystemFilters(), S_OK);
    ASSERT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph_)), S_OK);
    control_ = Query<IMediaControl>(graph_);
    events_ = Query<IMediaEventEx>(graph_);
    Query<IMediaFilter>(graph_)->SetSyncSource(nullptr);
  }
  void TearDown() override {
    control_->Stop();
    control_.Release();
    events_.Release();
    graph_->Release();
  }
  void RunToCompletion() {
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    LONG code = 0;
    ASSERT_EQ(events_->WaitForCompletion(20000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    control_->Stop();
  }
  IGraphBuilder* graph_ = nullptr;
  CComPtr<IMediaControl> control_;
  CComPtr<IMediaEventEx> events_;
};

TEST_F(SystemFilters, TeeFeedsEveryOutputAndKeepsOneFree) {
  for (REFCLSID tee : {CLSID_InfTee, CLSID_TeeSinkToSink}) {
    TearDown();
    SetUp();
    auto* source = testf::CNumberSource::Create(5);
    auto* a = testf::CRecordingRenderer::Create();
    auto* b = testf::CRecordingRenderer::Create();
    auto t = Make<IBaseFilter>(tee);
    auto nul = Make<IBaseFilter>(CLSID_NullRenderer);
    ASSERT_EQ(graph_->AddFilter(source, u"Source"), S_OK);
    ASSERT_EQ(graph_->AddFilter(t, u"Tee"), S_OK);
    ASSERT_EQ(graph_->AddFilter(a, u"A"), S_OK);
    ASSERT_EQ(graph_->AddFilter(b, u"B"), S_OK);
    ASSERT_EQ(graph_->AddFilter(nul, u"Null"), S_OK);
    EXPECT_EQ(PinCount(t), 2);
    // An output has no type before the input is connected.
    EXPECT_FALSE(SUCCEEDED(graph_->ConnectDirect(PinAt(t, 1), a->In(), nullptr)));
    ASSERT_EQ(graph_->ConnectDirect(source->Out(), PinAt(t, 0), nullptr), S_OK);
    ASSERT_EQ(graph_->ConnectDirect(PinAt(t, 1), a->In(), nullptr), S_OK);
    EXPECT_EQ(PinCount(t), 3);
    ASSERT_EQ(graph_->ConnectDirect(PinAt(t, 2), b->In(), nullptr), S_OK);
    ASSERT_EQ(graph_->ConnectDirect(PinAt(t, 3), PinAt(nul, 0), nullptr), S_OK);
    EXPECT_EQ(PinCount(t), 5);
    RunToCompletion();
    const std::vector<DWORD> all{0, 1, 2, 3, 4};
    EXPECT_EQ(a->Numbers(), all);
    EXPECT_EQ(b->Numbers(), all);
    source->Release();
    a->Release();
    b->Release();
  }
}

TEST_F(SystemFilters, SplitterIsListedUnderItsCategory) {
  CComPtr<ICreateDevEnum> devices = Make<ICreateDevEnum>(CLSID_SystemDeviceEnum);
  CComPtr<IEnumMoniker> e;
  ASSERT_EQ(devices->CreateClassEnumerator(AM_KSCATEGORY_SPLITTER, &e, 0), S_OK);
  CComPtr<IMoniker> m;
  ULONG got = 0;
  ASSERT_EQ(e->Next(1, &m, &got), S_OK);
  CComPtr<IPropertyBag> bag;
  ASSERT_EQ(m->BindToStorage(nullptr, nullptr, IPropertyBag::kIid, reinterpret_cast<void**>(&bag)), S_OK);
  VARIANT v;
  VariantInit(&v);
  ASSERT_EQ(bag->Read(u"FriendlyName", &v, nullptr), S_OK);
  EXPECT_EQ(pel::BstrView(v.bstrVal), "Tee/Sink-to-Sink Converter");
  VariantClear(&v);
}

TEST_F(SystemFilters, FileWriterWritesTheStreamAndRefusesToRunWithoutAName) {
  auto* source = testf::CNumberSource::Create(4);
  auto writer = Make<IBaseFilter>(CLSID_FileWriter);
  ASSERT_EQ(graph_->AddFilter(source, u"Source"), S_OK);
  ASSERT_EQ(graph_->AddFilter(writer, u"Writer"), S_OK);
  ASSERT_EQ(graph_->ConnectDirect(source->Out(), PinAt(writer, 0), nullptr), S_OK);
  EXPECT_FALSE(SUCCEEDED(control_->Pause()));  // no file name yet
  control_->Stop();

  auto sink = Query<IFileSinkFilter2>(writer.Get());
  ASSERT_TRUE(sink);
  EXPECT_EQ(sink->SetFileName(u"", nullptr), E_INVALIDARG);
  EXPECT_EQ(sink->SetMode(0x10), E_INVALIDARG);
  const std::string path = TempPath("written.bin");
  std::ofstream(path, std::ios::binary) << std::string(64, 'x');  // an older, longer file
  ASSERT_EQ(sink->SetFileName(U16(path).c_str(), nullptr), S_OK);
  ASSERT_EQ(sink->SetMode(AM_FILE_OVERWRITE), S_OK);
  RunToCompletion();
  std::string want;
  for (DWORD n = 0; n < 4; ++n) want.append(reinterpret_cast<const char*>(&n), 4);
  EXPECT_EQ(ReadAll(path), want);
  WCHAR* name = nullptr;
  ASSERT_EQ(sink->GetCurFile(&name, nullptr), S_OK);
  EXPECT_EQ(std::u16string(name), U16(path));
  CoTaskMemFree(name);

  // An unwritable place fails the run instead of losing the stream.
  ASSERT_EQ(sink->SetFileName(U16(TempPath("no/such/dir/out.bin")).c_str(), nullptr), S_OK);
  EXPECT_FALSE(SUCCEEDED(control_->Run()));
  control_->Stop();
  source->Release();
}

TEST_F(SystemFilters, FileSourceServesTheFileBytes) {
  const std::string path = TempPath("source.bin");
  std::string bytes;
  for (int i = 0; i < 3000; ++i) bytes.push_back(static_cast<char>(i * 7));
  std::ofstream(path, std::ios::binary) << bytes;

  auto src = Make<IBaseFilter>(CLSID_AsyncReader);
  auto load = Query<IFileSourceFilter>(src.Get());
  ASSERT_TRUE(load);
  WCHAR* name = nullptr;
  EXPECT_EQ(load->GetCurFile(&name, nullptr), E_FAIL);
  EXPECT_FALSE(SUCCEEDED(load->Load(U16(TempPath("missing.bin")).c_str(), nullptr)));
  ASSERT_EQ(load->Load(U16(path).c_str(), nullptr), S_OK);
  EXPECT_EQ(load->Load(U16(path).c_str(), nullptr), E_UNEXPECTED);
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(load->GetCurFile(&name, &mt), S_OK);
  EXPECT_EQ(mt.majortype, MEDIATYPE_Stream);
  FreeMediaType(mt);
  CoTaskMemFree(name);

  auto reader = Query<IAsyncReader>(PinAt(src, 0));
  ASSERT_TRUE(reader);
  LONGLONG total = 0, available = 0;
  ASSERT_EQ(reader->Length(&total, &available), S_OK);
  EXPECT_EQ(total, 3000);
  struct Case {
    LONGLONG pos;
    LONG len;
    HRESULT hr;
  } cases[] = {{0, 16, S_OK}, {2990, 10, S_OK}, {1234, 100, S_OK}, {2995, 10, S_FALSE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pos);
    std::vector<BYTE> buf(static_cast<size_t>(c.len));
    EXPECT_EQ(reader->SyncRead(c.pos, c.len, buf.data()), c.hr);
    const size_t n = std::min<size_t>(buf.size(), bytes.size() - static_cast<size_t>(c.pos));
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<long>(n)), bytes.substr(static_cast<size_t>(c.pos), n));
  }

  // A file no registered type claims opens through the File Source.
  CComPtr<IBaseFilter> added;
  ASSERT_EQ(graph_->AddSourceFilter(U16(path).c_str(), nullptr, &added), S_OK);
  CLSID clsid{};
  added->GetClassID(&clsid);
  EXPECT_EQ(clsid, CLSID_AsyncReader);
}

// Without a type Load tells an MPEG program stream and an MPEG-1 system stream from
// their pack header; anything else stays a plain byte stream, and a type given is kept.
TEST_F(SystemFilters, FileSourceDetectsTheMpegSystemStreamKind) {
  struct Case {
    const char* what;
    std::string bytes;
    GUID subtype;
  } cases[] = {
      {"MPEG-2 pack", std::string("\x00\x00\x01\xBA\x44\x00\x04\x00", 8), MEDIASUBTYPE_MPEG2_PROGRAM},
      {"MPEG-2 pack, other low bits", std::string("\x00\x00\x01\xBA\x7F", 5), MEDIASUBTYPE_MPEG2_PROGRAM},
      {"MPEG-1 pack", std::string("\x00\x00\x01\xBA\x21\x00\x01", 7), MEDIASUBTYPE_MPEG1System},
      {"MPEG-1 pack, other low bits", std::string("\x00\x00\x01\xBA\x2F", 5), MEDIASUBTYPE_MPEG1System},
      {"pack of neither kind", std::string("\x00\x00\x01\xBA\x00\x00", 6), GUID_NULL},
      {"sequence header", std::string("\x00\x00\x01\xB3\x16\x00", 6), GUID_NULL},
      {"start code cut short", std::string("\x00\x00\x01\xBA", 4), GUID_NULL},
      {"empty file", std::string(), GUID_NULL},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = TempPath("kind" + std::to_string(n++) + ".bin");
    std::ofstream(path, std::ios::binary) << c.bytes;
    auto load = Query<IFileSourceFilter>(Make<IBaseFilter>(CLSID_AsyncReader).Get());
    ASSERT_TRUE(load);
    ASSERT_EQ(load->Load(U16(path).c_str(), nullptr), S_OK);
    AM_MEDIA_TYPE mt{};
    WCHAR* name = nullptr;
    ASSERT_EQ(load->GetCurFile(&name, &mt), S_OK);
    EXPECT_EQ(mt.majortype, MEDIATYPE_Stream);
    EXPECT_EQ(mt.subtype, c.subtype);
    FreeMediaType(mt);
    CoTaskMemFree(name);
  }
  auto load = Query<IFileSourceFilter>(Make<IBaseFilter>(CLSID_AsyncReader).Get());
  CMediaType given(MEDIATYPE_Stream);
  given.SetSubtype(&MEDIASUBTYPE_MPEG2_TRANSPORT);
  ASSERT_EQ(load->Load(U16(TempPath("kind0.bin")).c_str(), &given), S_OK);
  AM_MEDIA_TYPE mt{};
  WCHAR* name = nullptr;
  ASSERT_EQ(load->GetCurFile(&name, &mt), S_OK);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_MPEG2_TRANSPORT);
  FreeMediaType(mt);
  CoTaskMemFree(name);
}

// With a device the samples reach it (ALSA's "null" device takes everything and needs no
// card); a device that cannot be opened leaves the renderer discarding on time.
TEST_F(SystemFilters, AudioRendererWritesToTheSoundDeviceOrDiscards) {
  struct Case {
    const char* device;
    DWORD deviceBytes;
  } cases[] = {{"null", 4u * 1764u}, {"pelorin_no_such_device", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    ::setenv("PELORIN_AUDIO_DEVICE", c.device, 1);
    auto* source = CPcmSource::Create(4);
    ASSERT_EQ(graph_->AddFilter(source, u"Source"), S_OK);
    ASSERT_EQ(graph_->Render(source->Out()), S_OK);
    CComPtr<IBaseFilter> renderer;
    ASSERT_EQ(graph_->FindFilterByName(u"Default DirectSound Device", &renderer), S_OK);
    RunToCompletion();
    DWORD bytes = 0, toDevice = 1;
    ASSERT_EQ(Query<IAMAudioRendererStats>(renderer.Get())->GetStatParam(0, &bytes, &toDevice), S_OK);
    EXPECT_EQ(bytes, 4u * 1764u);
    EXPECT_EQ(toDevice, c.deviceBytes);
    graph_->RemoveFilter(renderer.Get());
    graph_->RemoveFilter(source);
    source->Release();
  }
  ::unsetenv("PELORIN_AUDIO_DEVICE");
}

TEST_F(SystemFilters, AudioRendererTakesPcmRunsToTheEndAndKeepsVolumeInRange) {
  auto* bad = CPcmSource::Create(3);  // block align that does not fit 16-bit stereo
  ASSERT_EQ(graph_->AddFilter(bad, u"Bad"), S_OK);
  EXPECT_EQ(graph_->Render(bad->Out()), VFW_E_CANNOT_RENDER);
  graph_->RemoveFilter(bad);
  bad->Release();

  auto* source = CPcmSource::Create(4);
  ASSERT_EQ(graph_->AddFilter(source, u"Source"), S_OK);
  ASSERT_EQ(graph_->Render(source->Out()), S_OK);
  CComPtr<IBaseFilter> renderer;
  ASSERT_EQ(graph_->FindFilterByName(u"Default DirectSound Device", &renderer), S_OK);
  RunToCompletion();
  auto stats = Query<IAMAudioRendererStats>(renderer.Get());
  DWORD bytes = 0, unused = 0;
  ASSERT_EQ(stats->GetStatParam(0, &bytes, &unused), S_OK);
  EXPECT_EQ(bytes, 4u * 1764u);

  auto audio = Query<IBasicAudio>(renderer.Get());
  struct Case {
    LONG volume;
    HRESULT hr;
    LONG after;
  } cases[] = {{-10000, S_OK, -10000}, {0, S_OK, 0}, {-2500, S_OK, -2500}, {1, E_INVALIDARG, -2500},
               {-10001, E_INVALIDARG, -2500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volume);
    EXPECT_EQ(audio->put_Volume(c.volume), c.hr);
    LONG v = 1;
    ASSERT_EQ(audio->get_Volume(&v), S_OK);
    EXPECT_EQ(v, c.after);
  }
  source->Release();
}

// The graph's own IBasicAudio is its audio renderer's: a volume set on the graph is the
// renderer's, and without a renderer the graph has none to set.
TEST_F(SystemFilters, GraphVolumeIsItsAudioRenderers) {
  auto graphAudio = Query<IBasicAudio>(graph_);
  ASSERT_TRUE(graphAudio);
  LONG v = 1;
  EXPECT_EQ(graphAudio->put_Volume(-2500), E_NOTIMPL);
  EXPECT_EQ(graphAudio->get_Volume(&v), E_NOTIMPL);

  auto* source = CPcmSource::Create(4);
  ASSERT_EQ(graph_->AddFilter(source, u"Source"), S_OK);
  ASSERT_EQ(graph_->Render(source->Out()), S_OK);
  CComPtr<IBaseFilter> renderer;
  ASSERT_EQ(graph_->FindFilterByName(u"Default DirectSound Device", &renderer), S_OK);
  auto rendererAudio = Query<IBasicAudio>(renderer.Get());
  for (LONG volume : {-2500L, -10000L, 0L}) {
    SCOPED_TRACE(volume);
    ASSERT_EQ(graphAudio->put_Volume(volume), S_OK);
    ASSERT_EQ(rendererAudio->get_Volume(&v), S_OK);
    EXPECT_EQ(v, volume);
    ASSERT_EQ(graphAudio->get_Volume(&v), S_OK);
    EXPECT_EQ(v, volume);
  }
  EXPECT_EQ(graphAudio->put_Volume(1), E_INVALIDARG) << "the renderer's own range";
  ASSERT_EQ(graphAudio->put_Balance(-300), S_OK);
  ASSERT_EQ(rendererAudio->get_Balance(&v), S_OK);
  EXPECT_EQ(v, -300);
  graph_->RemoveFilter(renderer.Get());
  graph_->RemoveFilter(source);
  source->Release();
}

}  // namespace
