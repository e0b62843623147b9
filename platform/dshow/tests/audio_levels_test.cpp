// The system audio renderer's volume and balance reach the sound it writes: a known tone
// goes through a graph to the renderer, whose sound device is ALSA's "file" device (the
// PCM it takes lands in a raw file), and the levels of each channel in that file are
// measured.
#include "test_filters.h"

#include "platform/com/class_table.h"
#include "platform/dshow/system_filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using testf::Query;

constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = 48000;
constexpr int kBuffers = 10;     // of 10 ms each
constexpr double kTone = 0.5;    // of full scale
constexpr double kHz = 1000.0;

// A sine of kTone at kHz on every channel, kBuffers buffers of 10 ms, in the format given.
class CToneStream final : public CSourceStream {
 public:
  CToneStream(CSource* f, HRESULT* hr, WORD channels, WORD bits)
      : CSourceStream("tone", hr, f, u"Audio"), channels_(channels), bytes_(bits / 8) {}
  HRESULT GetMediaType(CMediaType* mt) override {
    *mt = CMediaType(MEDIATYPE_Audio);
    mt->SetSubtype(&MEDIASUBTYPE_PCM);
    mt->SetFormatType(&FORMAT_WaveFormatEx);
    const WORD align = static_cast<WORD>(channels_ * bytes_);
    WAVEFORMATEX w{1, channels_, kRate, static_cast<DWORD>(kRate * align), align, static_cast<WORD>(bytes_ * 8), 0};
    mt->SetFormat(reinterpret_cast<const BYTE*>(&w), sizeof w);
    return S_OK;
  }
  using CSourceStream::GetMediaType;
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* req) override {
    ALLOCATOR_PROPERTIES want{std::max<LONG>(req->cBuffers, 2), BufferBytes(), 1, 0}, got{};
    return a->SetProperties(&want, &got);
  }
  HRESULT OnThreadCreate() override {
    n_ = 0;
    return S_OK;
  }
  HRESULT FillBuffer(IMediaSample* s) override {
    if (n_ >= kBuffers) return S_FALSE;
    BYTE* p = nullptr;
    s->GetPointer(&p);
    const int frames = kRate / 100;
    const double top = std::ldexp(1.0, bytes_ * 8 - 1) - 1;
    for (int f = 0; f < frames; ++f) {
      const double t = static_cast<double>(n_ * frames + f) / kRate;
      const auto v = static_cast<std::int64_t>(std::lround(kTone * top * std::sin(2 * kPi * kHz * t)));
      for (int c = 0; c < channels_; ++c, p += bytes_) {
        if (bytes_ == 1) {
          *p = static_cast<BYTE>(v + 128);
          continue;
        }
        for (int i = 0; i < bytes_; ++i) p[i] = static_cast<BYTE>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xFF);
      }
    }
    s->SetActualDataLength(BufferBytes());
    REFERENCE_TIME t0 = n_ * 100'000LL, t1 = t0 + 100'000;
    s->SetTime(&t0, &t1);
    ++n_;
    return S_OK;
  }

 private:
  LONG BufferBytes() const { return kRate / 100 * channels_ * bytes_; }
  WORD channels_;
  int bytes_;
  int n_ = 0;
};
class CToneSource final : public CSource {
 public:
  static CToneSource* Create(WORD channels, WORD bits) {
    auto* f = new CToneSource();
    HRESULT hr = S_OK;
    f->pin_ = new CToneStream(f, &hr, channels, bits);
    f->NonDelegatingAddRef();
    return f;
  }
  IPin* Out() { return pin_; }

 private:
  CToneSource() : CSource("tone source", nullptr, GUID_NULL) {}
  CToneStream* pin_ = nullptr;
};

// The root-mean-square level of each channel of raw PCM, as a share of the tone's level.
std::vector<double> ChannelLevels(const std::string& raw, int channels, int bytes) {
  std::vector<double> sum(static_cast<std::size_t>(channels), 0.0);
  const std::size_t frame = static_cast<std::size_t>(channels * bytes), frames = raw.size() / frame;
  const double top = std::ldexp(1.0, bytes * 8 - 1) - 1;
  for (std::size_t f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c) {
      const auto* p = reinterpret_cast<const unsigned char*>(raw.data() + f * frame + static_cast<std::size_t>(c * bytes));
      std::int64_t v = 0;
      if (bytes == 1) {
        v = static_cast<std::int64_t>(p[0]) - 128;
      } else {
        std::uint64_t u = 0;
        for (int i = 0; i < bytes; ++i) u |= static_cast<std::uint64_t>(p[i]) << (8 * i);
        v = static_cast<std::int64_t>(u << (64 - 8 * bytes)) >> (64 - 8 * bytes);
      }
      const double x = static_cast<double>(v) / top;
      sum[static_cast<std::size_t>(c)] += x * x;
    }
  const double toneRms = kTone / std::sqrt(2.0);
  for (double& s : sum) s = frames ? std::sqrt(s / static_cast<double>(frames)) / toneRms : 0.0;
  return sum;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class AudioLevels : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_EQ(pel::RegisterSystemFilters(), S_OK);
    const char* root = std::getenv("PELORIN_ROOT");
    raw_ = std::string(root ? root : "/tmp") + "/audio_levels.raw";
    ::setenv("PELORIN_AUDIO_DEVICE", ("file:FILE=" + raw_ + ",FORMAT=raw").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("PELORIN_AUDIO_DEVICE");
    std::remove(raw_.c_str());
  }
  // Renders the tone at the volume and balance given; the PCM the sound device took.
  std::string Render(WORD channels, WORD bits, LONG volume, LONG balance) {
    std::remove(raw_.c_str());
    IGraphBuilder* graph = nullptr;
    EXPECT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph)), S_OK);
    if (!graph) return {};
    Query<IMediaFilter>(graph)->SetSyncSource(nullptr);
    auto* source = CToneSource::Create(channels, bits);
    EXPECT_EQ(graph->AddFilter(source, u"Tone"), S_OK);
    EXPECT_EQ(graph->Render(source->Out()), S_OK);
    CComPtr<IBaseFilter> renderer;
    EXPECT_EQ(graph->FindFilterByName(u"Default DirectSound Device", &renderer), S_OK);
    if (renderer) {
      auto audio = Query<IBasicAudio>(renderer.Get());
      EXPECT_EQ(audio->put_Volume(volume), S_OK);
      EXPECT_EQ(audio->put_Balance(balance), S_OK);
      auto control = Query<IMediaControl>(graph);
      EXPECT_TRUE(SUCCEEDED(control->Run()));
      LONG code = 0;
      EXPECT_EQ(Query<IMediaEventEx>(graph)->WaitForCompletion(20000, &code), S_OK);
      DWORD bytes = 0, toDevice = 0;
      EXPECT_EQ(Query<IAMAudioRendererStats>(renderer.Get())->GetStatParam(0, &bytes, &toDevice), S_OK);
      EXPECT_EQ(toDevice, static_cast<DWORD>(kBuffers * kRate / 100 * channels * (bits / 8)))
          << "the file device takes every sample";
      control->Stop();  // the device closes and its file is complete
      graph->RemoveFilter(renderer.Get());
    }
    graph->RemoveFilter(source);
    source->Release();
    graph->Release();
    return ReadAll(raw_);
  }
  std::string raw_;
};

TEST_F(AudioLevels, VolumeAndBalanceScaleWhatTheDeviceGets) {
  struct Case {
    const char* what;
    WORD channels, bits;
    LONG volume, balance;
    double left, right;  // level of channel 0 and 1 against the tone (mono: channel 0 only)
  } cases[] = {
      {"full volume, centred", 2, 16, 0, 0, 1.0, 1.0},
      {"-6 dB", 2, 16, -600, 0, 0.501, 0.501},
      {"-20 dB", 2, 16, -2000, 0, 0.1, 0.1},
      {"muted (the bottom of the range)", 2, 16, -10000, 0, 0.0, 0.0},
      {"balance to the left by 10 dB", 2, 16, 0, -1000, 1.0, 0.316},
      {"balance to the right by 20 dB", 2, 16, 0, 2000, 0.1, 1.0},
      {"balance fully right, -6 dB", 2, 16, -600, 10000, 0.0, 0.501},
      {"8-bit mono, -6 dB, balance ignored", 1, 8, -600, -3000, 0.501, 0.0},
      {"24-bit stereo, -10 dB", 2, 24, -1000, 0, 0.316, 0.316},
      {"32-bit stereo, balance left by 6 dB", 2, 32, 0, -600, 1.0, 0.501},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string pcm = Render(c.channels, c.bits, c.volume, c.balance);
    ASSERT_EQ(pcm.size(), static_cast<std::size_t>(kBuffers * kRate / 100 * c.channels * (c.bits / 8)));
    const auto levels = ChannelLevels(pcm, c.channels, c.bits / 8);
    // 8-bit samples carry a quantisation noise of about 1/128 of full scale.
    const double tolerance = c.bits == 8 ? 0.03 : 0.005;
    EXPECT_NEAR(levels[0], c.left, tolerance);
    if (c.channels > 1) EXPECT_NEAR(levels[1], c.right, tolerance);
  }
}

}  // namespace
