// The 1500TV's audio-delay watch: with an audio renderer that reports how full its buffer
// is, Poll flushes the renderer's input once the fullness reaches AudioDelayThreshold
// (90 by default), never below it; FlushAudio flushes whatever the fullness.
#include "engine/devices/device_1500tv.h"
#include "engine/tests/device_env.h"
#include "foundation/record_request.h"
#include "interface/settings.h"
#include "platform/dshow/factory.h"
#include "platform/dshow/filter_mapper.h"
#include "platform/dshow/media_types.h"
#include "platform/dshow/renderer.h"

#include <QApplication>

#include <atomic>

namespace {

using devtest::DeviceTest;

constexpr CLSID kStatsRenderer = pel::MakeGuid("{6D1C4E2A-8B7F-4C35-9E21-3F0A5B6C7D81}");
constexpr const char16_t* kStatsRendererName = u"Test Audio Renderer With Statistics";

// An audio renderer that takes PCM, answers statistic 11 (buffer fullness, percent) with
// a value the test sets, and counts the flushes of its input.
class CStatsRenderer final : public CBaseRenderer, public IAMAudioRendererStats {
 public:
  explicit CStatsRenderer(HRESULT* hr) : CBaseRenderer(kStatsRenderer, "stats renderer", nullptr, hr) { last = this; }
  ~CStatsRenderer() override {
    if (last == this) last = nullptr;
  }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IAMAudioRendererStats::kIid) return GetInterface(static_cast<IAMAudioRendererStats*>(this), object);
    return CBaseRenderer::NonDelegatingQueryInterface(iid, object);
  }
  HRESULT CheckMediaType(const CMediaType* mt) override {
    return mt->majortype == MEDIATYPE_Audio ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
  HRESULT BeginFlush() override {
    ++flushes;
    return CBaseRenderer::BeginFlush();
  }
  HRESULT GetStatParam(DWORD param, DWORD* p1, DWORD* p2) override {
    if (!p1) return E_POINTER;
    if (param != 11) return E_INVALIDARG;
    *p1 = fullness.load();
    if (p2) *p2 = 0;
    return S_OK;
  }

  static inline CStatsRenderer* last = nullptr;
  std::atomic<DWORD> fullness{0};
  std::atomic<int> flushes{0};
};

const AMOVIESETUP_PIN kPin{u"Input", TRUE, FALSE, FALSE, FALSE, nullptr, nullptr, 0, nullptr};
const AMOVIESETUP_FILTER kSetup{&kStatsRenderer, kStatsRendererName, MERIT_DO_NOT_USE, 1, &kPin};

class AudioDelay : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    ASSERT_EQ(pel::RegisterOwnClassObject(kStatsRenderer,
                                          [](IUnknown* outer, REFIID iid, void** object) -> HRESULT {
                                            if (outer) return CLASS_E_NOAGGREGATION;
                                            HRESULT hr = S_OK;
                                            auto* r = new CStatsRenderer(&hr);
                                            r->NonDelegatingAddRef();
                                            if (SUCCEEDED(hr)) hr = r->NonDelegatingQueryInterface(iid, object);
                                            r->NonDelegatingRelease();
                                            return hr;
                                          }),
              S_OK);
    ASSERT_TRUE(SUCCEEDED(pel::RegisterFilter(kSetup, CLSID_AudioRendererCategory)));
    // The viewer's choice of sound device.
    std::string name;
    pel::Utf16ToUtf8(kStatsRendererName, name);
    ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, std::string(kProductKey) + "\\Setting",
                                         "DirectSoundDevice", name),
              0);
  }
};

TEST_F(AudioDelay, PollFlushesOnceTheThresholdIsReached) {
  auto card = AddCard("1500TV");
  int result = -1;
  std::unique_ptr<ICaptureDevice> device(CreateCaptureDevice(devtest::VideoPath(*card), result, 0, false));
  ASSERT_EQ(result, 0);
  ASSERT_EQ(GetSettings().audioDelayThreshold, 90);
  ASSERT_EQ(capdev::StartPreview(device.get(), 1, Input_Antenna, 1), S_OK);
  CStatsRenderer* renderer = CStatsRenderer::last;
  ASSERT_NE(renderer, nullptr) << "the device took the configured sound device";
  struct Step {
    DWORD fullness;
    int flushesAfterPoll;
  } steps[] = {{0, 0}, {89, 0}, {90, 1}, {100, 2}, {10, 2}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.fullness);
    renderer->fullness = s.fullness;
    device->Poll();
    EXPECT_EQ(renderer->flushes.load(), s.flushesAfterPoll);
  }
  device->FlushAudio();
  EXPECT_EQ(renderer->flushes.load(), 3);
  capdev::StopPreview(device.get(), 1);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
