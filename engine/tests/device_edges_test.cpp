// The corners of the device classes on simulated cards: how the 1500TV family reads its
// tuning switches, what a hardware MPEG-2 recording leaves out, the Y/C separation value
// per routed input, the hardware-encoder base's recording branch per render mode, the
// multi-view bit rates, and the picture settings of a card that offers only some of them.
#include "engine/devices/device_1000tv.h"
#include "engine/devices/device_1500tv.h"
#include "engine/devices/hardware_encoder_device.h"
#include "engine/graph/device_lookup.h"
#include "engine/graph/graph_helpers.h"
#include "engine/recorder/video_quality.h"
#include "engine/tests/device_env.h"
#include "foundation/log/log_reg_key.h"
#include "foundation/record_request.h"
#include "interface/record_settings.h"
#include "interface/settings.h"

#include <QApplication>

namespace {

using devtest::DeviceTest;

std::string Table() { return pel::testkit::RootPath("install/HWSET.INI"); }
const std::string kId1500 = "PCI\\VEN_1461&DEV_0150&SUBSYS_15001048";

bool Connected(IPin* pin) {
  CComPtr<IPin> peer;
  return pin && SUCCEEDED(pin->ConnectedTo(&peer)) && peer;
}

CComPtr<IReferenceClock> GraphClock(CCaptureDevice* d) {
  CComPtr<IMediaFilter> media;
  d->Graph()->QueryInterface(IMediaFilter::kIid, reinterpret_cast<void**>(&media));
  CComPtr<IReferenceClock> clock;
  if (media) media->GetSyncSource(&clock);
  return clock;
}

class DeviceEdges : public DeviceTest {};

TEST_F(DeviceEdges, TunerSettingModeSetsForceAndStopModeTogether) {
  auto card = AddCard("1500TV");
  struct Case {
    const char* mode;  // null: the key is absent
    bool force;
    int stop;
    DWORD settle;
  } cases[] = {{"0", true, 2, 33}, {"1", true, 0, 33}, {"2", false, 2, 33}, {"3", false, 0, 33},
               {"5", true, 1, 33},  // unknown: as the base set them
               {nullptr, false, 0, 33}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode ? c.mode : "absent");
    std::string text = "[ELSA EX-VISION 1500TV]\r\nCaptureDevice00=" + kId1500 + "\r\nHelperDll=AverHelper1500.so\r\n";
    if (c.mode) text += std::string("TunerSettingMode=") + c.mode + "\r\n";
    const std::string path = pel::testkit::RootPath("install/modes.ini");
    ASSERT_TRUE(pel::testkit::WriteFile(path, text));
    CDevice1500TV d;
    ASSERT_EQ(d.Initialize(path, devtest::VideoPath(*card), "ELSA EX-VISION 1500TV", kId1500, 0), S_OK);
    EXPECT_EQ(d.ForceTuning(), c.force);
    EXPECT_EQ(d.TuningStopMode(), c.stop);
    EXPECT_EQ(d.TunerSettleTime(), c.settle);
  }
}

TEST_F(DeviceEdges, HardwareMpeg2RecordingHasNoTeeAndNoClock) {
  auto card = AddCard("1500TV");
  CDevice1500TV d;
  ASSERT_EQ(d.Initialize(Table(), devtest::VideoPath(*card), "ELSA EX-VISION 1500TV", kId1500, 0), S_OK);
  struct Case {
    const char* codec;
    bool tee;
    bool clock;
  } cases[] = {{"HWMPEG2 Video", false, false}, {"hwmpeg2 video", false, false}, {"MPEG2 Video", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec);
    ASSERT_EQ(d.BuildRecordGraph(1, c.codec), S_OK);
    EXPECT_EQ(FindFilterByName(d.Graph(), u"Infinite Pin Tee Filter") != nullptr, c.tee);
    CRecordSettings settings;
    settings.formatType = c.codec;
    RecordRequest request;
    request.station.inputKind = Input_Antenna;
    EXPECT_EQ(d.PrepareRecord(request, settings), S_OK);
    EXPECT_EQ(GraphClock(&d) != nullptr, c.clock);
    d.TearDownGraph(1);
  }
  // Render mode 3 on the recording road connects no renderer.
  ASSERT_EQ(d.BuildRecordGraph(3, "MPEG2 Video"), S_OK);
  EXPECT_EQ(d.ConnectPreview(3, false), S_OK);
  EXPECT_FALSE(Connected(FindPinByCategoryAndMajorType(d.CaptureFilter(), &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video)));
  d.TearDownGraph(3);
}

TEST_F(DeviceEdges, YCSeparationFollowsTheRoutedInput) {
  auto tv1500 = AddCard("1500TV");
  auto tv1000 = AddCard("1000TV");
  int result = -1;
  std::unique_ptr<ICaptureDevice> d1500(CreateCaptureDevice(devtest::VideoPath(*tv1500), result, 0, false));
  ASSERT_EQ(result, 0);
  std::unique_ptr<ICaptureDevice> d1000(CreateCaptureDevice(devtest::VideoPath(*tv1000), result, 1, false));
  ASSERT_EQ(result, 0);
  auto* c1000 = dynamic_cast<CDevice1000TV*>(d1000.get());
  ASSERT_NE(c1000, nullptr);
  ASSERT_EQ(d1500->BuildPreviewGraph(0), S_OK);
  ASSERT_EQ(d1000->BuildPreviewGraph(0), S_OK);
  struct Case {
    DWORD input;
    int mode;
    const char* call1500;  // what the 1500TV writes, null: refused
    int value1000;         // the 1000TV's driver value, -1: refused
  } cases[] = {
      {Input_Antenna, 0, "AVER_Set3DYC(0)", 3}, {Input_SVideo, 0, "AVER_Set3DYC(3)", 3},
      {Input_Antenna, 1, "AVER_Set3DYC(1)", 0}, {Input_SVideo, 2, "AVER_Set3DYC(1)", 3},
      {Input_Antenna, 2, "AVER_Set3DYC(1)", 1}, {Input_Video, 7, nullptr, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "input " << c.input << " mode " << c.mode);
    ASSERT_EQ(d1500->GetCaptureDevice()->Tune(c.input, 1, true), S_OK);
    ASSERT_EQ(d1000->GetCaptureDevice()->Tune(c.input, 1, true), S_OK);
    const size_t before = tv1500->DriverCalls().size();
    EXPECT_EQ(d1500->SetYCSeparation(c.mode), c.call1500 != nullptr);
    const auto calls = tv1500->DriverCalls();
    if (c.call1500) {
      ASSERT_EQ(calls.size(), before + 1);
      EXPECT_EQ(calls.back(), c.call1500);
    } else {
      EXPECT_EQ(calls.size(), before);
    }
    EXPECT_EQ(c1000->YCSeparationValue(c.mode), c.value1000);
  }
  d1500->TearDownGraph(0);
  d1000->TearDownGraph(0);
}

TEST_F(DeviceEdges, The1000TVRecordingBranchPerCodecAndRenderMode) {
  auto card = AddCard("1000TV");
  int result = -1;
  std::unique_ptr<ICaptureDevice> d(CreateCaptureDevice(devtest::VideoPath(*card), result, 0, false));
  ASSERT_EQ(result, 0);
  IGraphBuilder* graph = d->GetCaptureDevice()->Graph();
  struct Case {
    int renderMode;
    const char* codec;
    bool recordConverter, tees;
  } cases[] = {{1, "HWMPEG2 Video", false, false}, {0, "MPEG2 Video", true, false}, {1, "MPEG1 Video", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.renderMode << " " << c.codec);
    ASSERT_EQ(d->BuildRecordGraph(c.renderMode, c.codec), S_OK);
    const bool hw = std::string(c.codec) == "HWMPEG2 Video";
    EXPECT_EQ(d->RenderStream(true, 48000, 16, hw), hw ? S_OK : E_FAIL);
    EXPECT_EQ(d->ConnectPreview(c.renderMode, hw), S_OK);
    IBaseFilter* rec = FindFilterByName(graph, u"VELMORA IYUV Converter(rec)");
    EXPECT_EQ(rec != nullptr, c.recordConverter);
    EXPECT_EQ(FindFilterByName(graph, u"Tee/Sink-to-Sink Converter(video)") != nullptr, c.tees);
    EXPECT_EQ(FindFilterByName(graph, u"Tee/Sink-to-Sink Converter(audio)") != nullptr, c.tees);
    if (rec) EXPECT_TRUE(Connected(GetInPin(rec, 0))) << "the recording converter is fed";
    if (c.recordConverter) EXPECT_EQ(d->GetVideoOutPin(), GetOutPin(rec, 0));
    d->TearDownGraph(c.renderMode);
  }
  CRecordSettings settings;
  settings.formatType = "MPEG2 Video";
  EXPECT_EQ(d->SetRecordFormat(settings), E_FAIL) << "only the card's encoder records from the capture format";
}

TEST_F(DeviceEdges, HardwareEncoderBaseRecordingBranchAndBitRates) {
  auto card = AddCard("M111");
  const std::string id = "PCI\\VEN_1131&DEV_7134&SUBSYS_01111048";
  for (int view : {1, 3}) {
    SCOPED_TRACE(view);
    app_.viewMode = view;
    CHardwareEncoderDevice d;
    ASSERT_EQ(d.Initialize(Table(), devtest::VideoPath(*card), "M111", id, 0), S_OK);
    EXPECT_EQ(d.LiveVideoBitRate(), view == 3 ? 2000 : 4000);
    EXPECT_EQ(d.LiveAudioBitRate(), view == 3 ? 192 : 256);
    EXPECT_EQ(d.PinPVideoBitRate(), 2000);
    EXPECT_EQ(d.LiveFormat().width, view == 3 ? 352 : 720);
  }
  app_.viewMode = 1;
  CHardwareEncoderDevice d;
  ASSERT_EQ(d.Initialize(Table(), devtest::VideoPath(*card), "M111", id, 0), S_OK);
  struct Case {
    int renderMode;
    bool nullRenderer, tee;
  } cases[] = {{3, true, false}, {2, false, true}, {1, false, true}, {0, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.renderMode);
    ASSERT_EQ(d.BuildRecordGraph(c.renderMode, "HWMPEG2 Video"), S_OK);
    EXPECT_EQ(FindFilterByName(d.Graph(), u"Null Renderer") != nullptr, c.nullRenderer);
    EXPECT_EQ(FindFilterByName(d.Graph(), u"Infinite Pin Tee Filter") != nullptr, c.tee);
    if (c.renderMode == 1) {
      d.ConnectPreview(1, true);
      IPin* out = d.GetAudioOutPin();
      ASSERT_NE(out, nullptr);
      EXPECT_FALSE(Connected(out)) << "the tee's free output, not the one feeding the audio renderer";
      EXPECT_TRUE(Connected(d.GetCaptureAudioPin()));
    }
    d.TearDownGraph(c.renderMode);
    EXPECT_FALSE(d.HasCaptureFilter());
    d.TearDownGraph(c.renderMode);  // a second teardown finds nothing to release
  }
}

TEST_F(DeviceEdges, PictureSettingsOfACardThatOffersSomeOfThem) {
  auto card = AddCard("1500TV");
  const std::string video = std::string(kProductKey) + "\\tuner\\" + app_.deviceKey + "\\Video";
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, video, "Brightness", 100), 0);
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, video, "Gamma", 7), 0);
  ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, video, "Gamma Ranges", "0,9,1"), 0);
  CDevice1500TV d;
  ASSERT_EQ(d.Initialize(Table(), devtest::VideoPath(*card), "ELSA EX-VISION 1500TV", kId1500, 0), S_OK);
  ASSERT_EQ(d.BuildPreviewGraph(0), S_OK);
  d.ApplyVideoQuality(true, true);
  const CVideoQuality::Entry* e = d.GetVideoQuality()->GetEntries();
  EXPECT_TRUE(e[0].valid);
  EXPECT_EQ(e[0].value, 100) << "the stored value";
  EXPECT_TRUE(e[1].valid);
  EXPECT_EQ(e[1].value, 128) << "no value stored: the filter's default";
  EXPECT_FALSE(e[5].valid) << "the card has no gamma";
  LONG brightness = 0;
  ASSERT_EQ(card->GetProcAmp(0, &brightness), S_OK);
  EXPECT_EQ(brightness, 100);
  // Saving wrote what the card holds and removed the values of what it does not offer.
  Utlo::CLogRegKey key;
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, video.c_str(), KEY_READ), S_OK);
  DWORD v = 0;
  EXPECT_EQ(key.QueryDWORD("Contrast", &v), S_OK);
  EXPECT_EQ(v, 128u);
  std::string ranges;
  EXPECT_EQ(key.QueryCString("Hue Ranges", ranges, 64, 3), S_OK);
  EXPECT_EQ(ranges, "-128,127,1");
  EXPECT_TRUE(FAILED(key.QueryDWORD("Gamma", &v)));
  EXPECT_TRUE(FAILED(key.QueryCString("Gamma Ranges", ranges, 64, 3)));
  d.TearDownGraph(0);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
