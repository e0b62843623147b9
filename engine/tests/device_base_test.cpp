// The capture-device base on a simulated card: finding the card by its device path and
// again after its path changed, the channel change through crossbar and tuner, the TV
// audio choice, and the graph services without a graph.
#include "engine/devices/hardware_encoder_device.h"
#include "engine/graph/device_lookup.h"
#include "engine/tests/device_env.h"
#include "foundation/log/log_reg_key.h"
#include "foundation/record_request.h"
#include "interface/settings.h"
#include "platform/win/codepage.h"

#include <QApplication>

namespace {

using devtest::DeviceTest;

constexpr const char* k1500 = "ELSA EX-VISION 1500TV";
const std::string kId1500 = "PCI\\VEN_1461&DEV_0150&SUBSYS_15001048";

std::string TablePath() { return pel::testkit::RootPath("install/HWSET.INI"); }

std::string Narrow(const std::u16string& s) {
  std::string out;
  pel::Utf16ToUtf8(s, out);
  return out;
}

class DeviceBase : public DeviceTest {};

TEST_F(DeviceBase, FindsTheCardByItsPathAndAgainWhenThePathChanged) {
  auto first = AddCard("1500TV");
  auto second = AddCard("1500TV");
  {
    CHardwareEncoderDevice d;
    EXPECT_EQ(d.Initialize(TablePath(), devtest::VideoPath(*second), k1500, kId1500, 0), S_OK);
    EXPECT_EQ(d.DevicePath(), devtest::VideoPath(*second));
    EXPECT_EQ(app_.pathChanges, 0);
  }
  // The configured path is gone: device number 0 holds the first card, so device 1 takes the second.
  const std::string order = std::string(kProductKey) + "\\DeviceOrder";
  ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, order, "0", Narrow(devtest::VideoPath(*first))), 0);
  CHardwareEncoderDevice d;
  EXPECT_EQ(d.Initialize(TablePath(), u"\\\\?\\pci#ven_1461&dev_0150&subsys_15001048&rev_01#gone#x", k1500, kId1500, 1),
            S_OK);
  EXPECT_EQ(d.DevicePath(), devtest::VideoPath(*second));
  EXPECT_EQ(app_.devicePath, devtest::VideoPath(*second));
  Utlo::CLogRegKey key;
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, order.c_str(), KEY_READ), S_OK);
  std::string written;
  ASSERT_EQ(key.QueryCString("1", written, 128, 7), S_OK);
  EXPECT_EQ(written, Narrow(devtest::VideoPath(*second)));
  // Every candidate taken by another device number: no device, the path is emptied.
  ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, order, "1", Narrow(devtest::VideoPath(*second))), 0);
  CHardwareEncoderDevice none;
  EXPECT_EQ(none.Initialize(TablePath(), u"\\\\?\\gone", k1500, kId1500, 2), E_NOINTERFACE);
  EXPECT_TRUE(none.DevicePath().empty());
}

TEST_F(DeviceBase, TuneAnswersTheTunersResultElseTheCrossbars) {
  auto card = AddCard("1500TV");
  CHardwareEncoderDevice d;
  ASSERT_EQ(d.Initialize(TablePath(), devtest::VideoPath(*card), k1500, kId1500, 0), S_OK);
  ASSERT_EQ(d.AddCaptureFilter(), S_OK);
  ASSERT_TRUE(d.HasTuner(false));
  struct Case {
    DWORD input;
    LONG channel;
    HRESULT result;
    LONG routedVideo;  // physical type of the input routed to the decoder
    LONG tunedChannel;
    AMTunerModeType mode;
  } cases[] = {
      {Input_Antenna, 3, S_OK, PhysConn_Video_Tuner, 3, AMTUNER_MODE_TV},
      {Input_Cable, 1, S_OK, PhysConn_Video_Tuner, 1, AMTUNER_MODE_TV},
      {Input_Video, 5, S_OK, PhysConn_Video_Composite, 1, AMTUNER_MODE_TV},  // the tuner is not touched
      {Input_SVideo, 5, S_OK, PhysConn_Video_SVideo, 1, AMTUNER_MODE_TV},
      {Input_FM, 8250, S_OK, PhysConn_Video_SVideo, 8250, AMTUNER_MODE_FM_RADIO},
      {Input_Antenna, 99, E_INVALIDARG, PhysConn_Video_Tuner, -1, AMTUNER_MODE_TV},  // outside the plan: the tuner's refusal
      {Input_Antenna, -1, E_INVALIDARG, PhysConn_Video_Tuner, -1, AMTUNER_MODE_TV},
      {Input_Unknown, 1, E_INVALIDARG, PhysConn_Video_Tuner, -1, AMTUNER_MODE_TV},  // no crossbar input: its refusal
  };
  for (bool force : {true, false})
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "input " << c.input << " channel " << c.channel << " force " << force);
      const HRESULT hr = d.Tune(c.input, c.channel, force);
      EXPECT_EQ(hr, c.result);
      LONG routed = 0;
      ASSERT_EQ(d.GetRoutedVideoInputType(routed), S_OK);
      EXPECT_EQ(routed, c.routedVideo);
      if (c.tunedChannel >= 0) EXPECT_EQ(card->Channel(), c.tunedChannel);
      if (c.result == S_OK) EXPECT_EQ(card->Mode(), c.mode);
    }
  d.ReleaseCaptureFilter();
}

TEST_F(DeviceBase, TVAudioFallsBackToWhatTheBroadcastOffers) {
  auto card = AddCard("1500TV");
  CHardwareEncoderDevice d;
  ASSERT_EQ(d.Initialize(TablePath(), devtest::VideoPath(*card), k1500, kId1500, 0), S_OK);
  ASSERT_EQ(d.AddCaptureFilter(), S_OK);
  ASSERT_EQ(d.Tune(Input_Antenna, 1, true), S_OK);  // a station: mono and stereo
  card->PutTvAudioMode(AMTVAUDIO_MODE_MONO);
  EXPECT_EQ(d.SetTVAudioLanguage(3, false, AMTVAUDIO_MODE_MONO), AMTVAUDIO_MODE_STEREO);
  EXPECT_EQ(card->TvAudioMode(), AMTVAUDIO_MODE_STEREO);
  card->PutTvAudioMode(AMTVAUDIO_MODE_MONO);
  EXPECT_EQ(d.SetTVAudioLanguage(3, false, AMTVAUDIO_MODE_STEREO), AMTVAUDIO_MODE_STEREO);
  EXPECT_EQ(card->TvAudioMode(), AMTVAUDIO_MODE_MONO) << "nothing is written when the mode is already in effect";
  EXPECT_EQ(d.SetTVAudioLanguage(0, true, 0x10), 0x10);
  ASSERT_EQ(d.Tune(Input_Antenna, 5, true), S_OK);  // no station: mono only
  EXPECT_EQ(d.SetTVAudioLanguage(4, true, AMTVAUDIO_MODE_STEREO), AMTVAUDIO_MODE_MONO);
  d.ReleaseCaptureFilter();
}

TEST_F(DeviceBase, PrefixLookupWithoutHashTakesTheFirstDevice) {
  auto card = AddCard("1500TV");
  CHardwareEncoderDevice d;
  ASSERT_EQ(d.Initialize(TablePath(), devtest::VideoPath(*card), k1500, kId1500, 0), S_OK);
  CComPtr<IBaseFilter> tuner;
  EXPECT_EQ(d.FindFilterByDevicePathPrefix(AM_KSCATEGORY_TVTUNER, &tuner), S_OK);
  EXPECT_TRUE(tuner);
  std::vector<std::u16string> names;
  ASSERT_EQ(d.EnumerateFriendlyNames(CLSID_VideoInputDeviceCategory, names), S_OK);
  EXPECT_EQ(names, std::vector<std::u16string>{u"ELSA EX-VISION 1500TV Video Capture"});
}

TEST_F(DeviceBase, GetVolumeBeforeAnyGraphAndTeardownAfterAFailedBuild) {
  auto card = AddCard("1500TV");
  CHardwareEncoderDevice d;
  ASSERT_EQ(d.Initialize(TablePath(), devtest::VideoPath(*card), k1500, kId1500, 0), S_OK);
  EXPECT_EQ(d.GetVolume(), -10001);
  // The card disappears before the build: the capture filter cannot be added.
  pel::hw::RemoveSimulatedCards(cookie_);
  cookie_ = 0;
  EXPECT_TRUE(FAILED(d.BuildPreviewGraph(1)));
  d.TearDownGraph(1);
  EXPECT_FALSE(d.HasCaptureFilter());
  cookie_ = pel::hw::RegisterSimulatedCards(cards_);
  EXPECT_EQ(d.BuildRecordGraph(0, "MPEG2 Video"), S_OK);
  EXPECT_TRUE(d.HasCaptureFilter());
  d.TearDownGraph(0);
  EXPECT_FALSE(d.HasCaptureFilter());
}

TEST_F(DeviceBase, GraphClockPerMode) {
  auto card = AddCard("1500TV");
  CHardwareEncoderDevice d;
  ASSERT_EQ(d.Initialize(TablePath(), devtest::VideoPath(*card), k1500, kId1500, 0), S_OK);
  ASSERT_EQ(d.BuildRecordGraph(1, "HWMPEG2 Video"), S_OK);  // with the audio renderer
  CComPtr<IMediaFilter> media;
  ASSERT_EQ(d.Graph()->QueryInterface(IMediaFilter::kIid, reinterpret_cast<void**>(&media)), S_OK);
  auto clock = [&] {
    CComPtr<IReferenceClock> c;
    media->GetSyncSource(&c);
    return c;
  };
  CComPtr<IReferenceClock> rendererClock;
  IBaseFilter* renderer = FindFilterByName(d.Graph(), u"Default DirectSound Device");
  ASSERT_NE(renderer, nullptr);
  renderer->QueryInterface(IReferenceClock::kIid, reinterpret_cast<void**>(&rendererClock));
  struct Case {
    int mode;
    bool clock;
    bool isRenderers;
  } cases[] = {{0, false, false}, {1, true, false}, {2, true, false}, {3, true, true}, {7, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(d.SetSyncSource(c.mode), rendererClock || c.mode != 3 ? S_OK : E_NOINTERFACE);
    if (c.mode == 3 && !rendererClock) continue;
    EXPECT_EQ(clock() != nullptr, c.clock);
    if (c.isRenderers) EXPECT_EQ(clock().Get(), rendererClock.Get());
  }
  d.TearDownGraph(1);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
