// Test sources and sinks for the FFmpeg-backed filters: a moving picture in a chosen
// uncompressed layout, a PCM tone, and a sink that counts what reaches it.
#pragma once

#include "platform/com/class_table.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/source.h"
#include "platform/dshow/system_filters.h"
#include "platform/media/media_filters.h"
#include "platform/win/codepage.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace mediat {

// Gives an empty pointer when p is null or the interface is not supported, so callers can test the
// result for both. The reference that QueryInterface adds belongs to the returned pointer.
template <typename I, typename T>
CComPtr<I> Query(T* p) {
  CComPtr<I> q;
  if (p) p->QueryInterface(I::kIid, reinterpret_cast<void**>(&q));
  return q;
}

inline std::u16string U16(const std::string& s) {
  std::u16string w;
  pel::Utf8ToUtf16(s, w);
  return w;
}

// index counts only the pins of the wanted direction: n goes up just when d matches, so output 0
// is found even if input pins come first. The returned pointer is borrowed. It must not be
// released and is good only while the filter lives.
inline IPin* PinAt(IBaseFilter* f, PIN_DIRECTION dir, int index) {
  CComPtr<IEnumPins> e;
  if (FAILED(f->EnumPins(&e))) return nullptr;
  IPin* p = nullptr;
  ULONG got = 0;
  int n = 0;
  while (e->Next(1, &p, &got) == S_OK) {
    PIN_DIRECTION d;
    p->QueryDirection(&d);
    if (d == dir && n++ == index) {
      p->Release();  // the filter keeps the pin
      return p;
    }
    p->Release();
  }
  return nullptr;
}

class CTestSource : public CSource {
 public:
  CTestSource() : CSource("test source", nullptr, GUID_NULL) {}
};

// count pictures of width x height at frameTime, in the subtype's layout.
class CPictureStream final : public CSourceStream {
 public:
  CPictureStream(CTestSource* f, HRESULT* hr, GUID subtype, int width, int height, REFERENCE_TIME frameTime, int count)
      : CSourceStream("pictures", hr, f, u"Video"), subtype_(subtype), w_(width), h_(height), frame_(frameTime), count_(count) {}
  // Bytes of one picture. RGB24 rows are padded to a multiple of four, so a width of 5 takes 16
  // bytes a row and not 15. The last line is for 12-bit planar layouts such as I420: 320x240 gives
  // 115,200. A new subtype needs its own case here and in GetMediaType.
  LONG ImageSize() const {
    if (subtype_ == MEDIASUBTYPE_YUY2) return w_ * h_ * 2;
    if (subtype_ == MEDIASUBTYPE_RGB24) return ((w_ * 3 + 3) & ~3) * h_;
    if (subtype_ == MEDIASUBTYPE_RGB32) return w_ * 4 * h_;
    return w_ * h_ * 3 / 2;
  }
  HRESULT GetMediaType(CMediaType* mt) override {
    *mt = CMediaType(MEDIATYPE_Video);
    mt->SetSubtype(&subtype_);
    mt->SetFormatType(&FORMAT_VideoInfo);
    VIDEOINFOHEADER v{};
    v.rcSource = {0, 0, w_, h_};
    v.AvgTimePerFrame = frame_;
    v.bmiHeader.biSize = 40;
    v.bmiHeader.biWidth = w_;
    v.bmiHeader.biHeight = h_;
    v.bmiHeader.biPlanes = 1;
    const bool rgb = subtype_ == MEDIASUBTYPE_RGB24 || subtype_ == MEDIASUBTYPE_RGB32;
    v.bmiHeader.biBitCount = subtype_ == MEDIASUBTYPE_YUY2 ? 16 : subtype_ == MEDIASUBTYPE_RGB24 ? 24 : subtype_ == MEDIASUBTYPE_RGB32 ? 32 : 12;
    // For a FOURCC subtype the first field of the GUID is the FOURCC itself; uncompressed RGB uses
    // 0.
    v.bmiHeader.biCompression = rgb ? 0 : subtype_.Data1;
    v.bmiHeader.biSizeImage = static_cast<DWORD>(ImageSize());
    mt->SetFormat(reinterpret_cast<const BYTE*>(&v), sizeof v);
    mt->SetSampleSize(static_cast<ULONG>(ImageSize()));
    return S_OK;
  }
  using CSourceStream::GetMediaType;
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* req) override {
    // At least three buffers, or more if downstream asked for more, each large enough for one
    // whole picture, which FillBuffer relies on.
    ALLOCATOR_PROPERTIES want{std::max<LONG>(req->cBuffers, 3), ImageSize(), 1, 0}, got{};
    return a->SetProperties(&want, &got);
  }
  HRESULT OnThreadCreate() override {
    // Starts the count over with each streaming thread, so a graph that is stopped and run again
    // delivers the pictures from the beginning.
    n_ = 0;
    return S_OK;
  }
  HRESULT FillBuffer(IMediaSample* s) override {
    // S_FALSE tells the base class that the stream is over, and it then sends the end of stream
    // downstream.
    if (n_ >= count_) return S_FALSE;
    BYTE* p = nullptr;
    s->GetPointer(&p);
    const LONG size = ImageSize();
    // A slanted ramp that gets brighter by 4 with each picture, so that successive pictures
    // differ. The cast wraps at 256, so picture 64 has the same bytes as picture 0.
    for (LONG i = 0; i < size; ++i) p[i] = static_cast<BYTE>((i % (w_ * 2)) / 3 + n_ * 4 + (i / (w_ * 8)));
    s->SetActualDataLength(size);
    // Each picture ends exactly where the next begins. At 333667, picture 29 runs from 9,676,343
    // to 10,010,010.
    REFERENCE_TIME t0 = n_ * frame_, t1 = t0 + frame_;
    s->SetTime(&t0, &t1);
    s->SetSyncPoint(TRUE);
    ++n_;
    return S_OK;
  }

 private:
  GUID subtype_;
  LONG w_, h_;
  REFERENCE_TIME frame_;
  int count_;
  int n_ = 0;
};

// A 440 Hz tone of 16-bit PCM: samples in total, in buffers of 10 ms, the first one at
// `start` (100 ns).
class CToneStream final : public CSourceStream {
 public:
  CToneStream(CTestSource* f, HRESULT* hr, int channels, int rate, int samples, REFERENCE_TIME start = 0)
      : CSourceStream("tone", hr, f, u"Audio"), channels_(channels), rate_(rate), total_(samples), start_(start) {}
  HRESULT GetMediaType(CMediaType* mt) override {
    *mt = CMediaType(MEDIATYPE_Audio);
    mt->SetSubtype(&MEDIASUBTYPE_PCM);
    mt->SetFormatType(&FORMAT_WaveFormatEx);
    // For 48 kHz stereo this gives 192,000 bytes a second in blocks of 4 bytes.
    WAVEFORMATEX w{1, static_cast<WORD>(channels_), static_cast<DWORD>(rate_), static_cast<DWORD>(rate_ * channels_ * 2),
                   static_cast<WORD>(channels_ * 2), 16, 0};
    mt->SetFormat(reinterpret_cast<const BYTE*>(&w), sizeof w);
    return S_OK;
  }
  using CSourceStream::GetMediaType;
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* req) override {
    // One buffer holds 10 ms: 480 samples of 4 bytes, or 1920 bytes, for 48 kHz stereo. FillBuffer
    // takes its sample count from the same rate_ / 100, so the two must change together.
    ALLOCATOR_PROPERTIES want{std::max<LONG>(req->cBuffers, 4), rate_ / 100 * channels_ * 2, 1, 0}, got{};
    return a->SetProperties(&want, &got);
  }
  HRESULT OnThreadCreate() override {
    done_ = 0;
    return S_OK;
  }
  HRESULT FillBuffer(IMediaSample* s) override {
    if (done_ >= total_) return S_FALSE;
    // The last buffer is shorter when the total is not a multiple of 10 ms.
    const int n = std::min(rate_ / 100, total_ - done_);
    BYTE* p = nullptr;
    s->GetPointer(&p);
    auto* out = reinterpret_cast<int16_t*>(p);
    // The phase comes from the position in the whole tone, not in this buffer, so the wave runs on
    // without a jump between buffers. Each channel gets the same value.
    for (int i = 0; i < n; ++i)
      for (int c = 0; c < channels_; ++c)
        out[i * channels_ + c] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * (done_ + i) / rate_));
    s->SetActualDataLength(n * channels_ * 2);
    // Both times come from the running sample count, so one buffer's stop is computed exactly like
    // the next one's start and the two are equal even when the division truncates.
    REFERENCE_TIME t0 = start_ + static_cast<REFERENCE_TIME>(done_) * 10000000 / rate_;
    REFERENCE_TIME t1 = start_ + static_cast<REFERENCE_TIME>(done_ + n) * 10000000 / rate_;
    s->SetTime(&t0, &t1);
    done_ += n;
    return S_OK;
  }

 private:
  int channels_, rate_, total_;
  REFERENCE_TIME start_;
  int done_ = 0;
};

// Counts the samples and bytes it receives, keeps their times (start, stop; -1 without)
// and the connection's type.
class CCountingSink final : public CBaseFilter {
 public:
  // The base class is given the address of lock_ before that member is constructed. The pin is
  // made in the body, when lock_ is ready to be used.
  CCountingSink() : CBaseFilter("counting sink", nullptr, &lock_, GUID_NULL) {
    HRESULT hr = S_OK;
    pin_ = std::make_unique<Pin>(this, &hr);
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? pin_.get() : nullptr; }
  LONG Samples() {
    std::lock_guard l(m_);
    return samples_;
  }
  LONGLONG Bytes() {
    std::lock_guard l(m_);
    return bytes_;
  }
  std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>> Times() {
    std::lock_guard l(m_);
    return times_;
  }
  CMediaType Type() { return pin_->CurrentMediaType(); }

 private:
  class Pin final : public CRenderedInputPin {
   public:
    Pin(CCountingSink* f, HRESULT* hr) : CRenderedInputPin("sink pin", f, f->Lock(), hr, u"In"), f_(f) {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT Receive(IMediaSample* s) override {
      // The base class decides first. A sample it turns away, for instance during a flush, is
      // neither counted nor given an entry in the times.
      HRESULT hr = CBaseInputPin::Receive(s);
      if (hr != S_OK) return hr;
      std::lock_guard l(f_->m_);
      ++f_->samples_;
      f_->bytes_ += s->GetActualDataLength();
      REFERENCE_TIME start = -1, stop = -1;
      if (FAILED(s->GetTime(&start, &stop))) start = stop = -1;
      f_->times_.emplace_back(start, stop);
      return S_OK;
    }

   private:
    // A plain back pointer is enough, because the filter owns the pin through pin_.
    CCountingSink* f_;
  };
  CCritSec lock_;
  std::unique_ptr<Pin> pin_;
  // Guards the counters and times_, which the streaming thread writes in Receive while the test's
  // thread may read them through the getters.
  std::mutex m_;
  LONG samples_ = 0;
  LONGLONG bytes_ = 0;
  std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>> times_;
};

// A graph without a clock (runs as fast as the filters go), with the filters registered.
class GraphFixture : public ::testing::Test {
 protected:
  // Registration comes before anything is created by CLSID. Tests with several cases call this
  // again for each one, so it has to work repeatedly in one process.
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_EQ(pel::RegisterSystemFilters(), S_OK);
    ASSERT_EQ(pel::RegisterMediaFilters(), S_OK);
    ASSERT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph_)), S_OK);
    Query<IMediaFilter>(graph_.Get())->SetSyncSource(nullptr);
  }
  void TearDown() override {
    // The check is needed because some tests release graph_ themselves before they look at the
    // file.
    if (graph_) Query<IMediaControl>(graph_.Get())->Stop();
  }
  CComPtr<IBaseFilter> Add(REFCLSID clsid, const char16_t* name) {
    CComPtr<IBaseFilter> f;
    EXPECT_EQ(f.CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    if (f) {
      EXPECT_EQ(graph_->AddFilter(f, name), S_OK);
    }
    return f;
  }
  // ASSERT_EQ needs a function that returns void. A failure leaves only this helper, and the
  // calling test goes on.
  void AddOwn(IBaseFilter* f, const char16_t* name) { ASSERT_EQ(graph_->AddFilter(f, name), S_OK); }
  // o and i are borrowed from their filters, so nothing is released here. A missing pin gives
  // VFW_E_NOT_FOUND and the graph is not asked.
  HRESULT Connect(IBaseFilter* from, int out, IBaseFilter* to, int in) {
    IPin* o = PinAt(from, PINDIR_OUTPUT, out);
    IPin* i = PinAt(to, PINDIR_INPUT, in);
    if (!o || !i) return VFW_E_NOT_FOUND;
    return graph_->ConnectDirect(o, i, nullptr);
  }
  CComPtr<IBaseFilter> AddWriter(const std::string& path) {
    auto w = Add(CLSID_FileWriter, u"File Writer");
    auto sink = Query<IFileSinkFilter>(w.Get());
    EXPECT_TRUE(sink);
    if (sink) {
      EXPECT_EQ(sink->SetFileName(U16(path).c_str(), nullptr), S_OK);
    }
    return w;
  }
  // Runs until the stream completes; the event code.
  LONG RunToEnd(DWORD ms = 60000) {
    auto control = Query<IMediaControl>(graph_.Get());
    auto events = Query<IMediaEventEx>(graph_.Get());
    EXPECT_TRUE(SUCCEEDED(control->Run()));
    LONG code = 0;
    EXPECT_EQ(events->WaitForCompletion(ms, &code), S_OK);
    control->Stop();
    return code;
  }
  CComPtr<IGraphBuilder> graph_;
};

// ffprobe's answer for the streams of a file: "codec_name=...", one key a line.
inline std::string Probe(const std::string& path, const std::string& entries) {
  auto r = pel::testkit::RunProgram({"ffprobe", "-v", "error", "-show_entries", entries, "-of", "default=nw=1", path});
  // The failure text contains no key=value lines from a stream, so the caller's searches miss and
  // print the reason.
  return r.exitCode == 0 ? r.out : "ffprobe failed: " + r.err;
}
// What ffmpeg says when it decodes the whole file (empty: clean).
inline std::string DecodeErrors(const std::string& path) {
  auto r = pel::testkit::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"});
  // A nonzero exit counts as an error even when ffmpeg printed nothing, so an empty result needs
  // both a clean exit and no messages.
  return r.exitCode == 0 ? r.err : "exit " + std::to_string(r.exitCode) + ": " + r.err;
}
// "30000/1001" as a number; the value after key in ffprobe's answer.
inline double RateOf(const std::string& r) {
  // Without a slash the value is divided by 1, and a zero denominator, as in 0/0, gives 0 instead
  // of a division by zero.
  const auto slash = r.find('/');
  const double n = std::atof(r.c_str());
  const double d = slash == std::string::npos ? 1 : std::atof(r.c_str() + slash + 1);
  return d ? n / d : 0;
}
// key must include the equals sign, since the value is taken from right behind it up to the end of
// the line. If the key is absent the result is -1, which no real rate equals.
inline double RateIn(const std::string& probe, const std::string& key) {
  const auto at = probe.find(key);
  return at == std::string::npos ? -1 : RateOf(probe.substr(at + key.size(), probe.find('\n', at) - at - key.size()));
}
// Counts the frames ffprobe really decodes, not a number stored in the file. A failed run gives
// -1, so it can't pass for an empty stream.
inline int CountFrames(const std::string& path, const char* stream) {
  auto r = pel::testkit::RunProgram({"ffprobe", "-v", "error", "-count_frames", "-select_streams", stream,
                                     "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path});
  return r.exitCode == 0 ? std::atoi(r.out.c_str()) : -1;
}

}  // namespace mediat
