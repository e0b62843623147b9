// The recording formats built on simulated cards in this process: the encoder values of
// each driver, the helper-library calls the card formats make (as the simulated library
// records them), the factory's choice, and the failures each format must report.
#include "engine/formats/card_formats.h"
#include "engine/formats/format_helpers.h"
#include "engine/formats/mpeg_formats.h"
#include "engine/formats/record_format_factory.h"
#include "engine/graph/device_lookup.h"
#include "engine/graph/graph_helpers.h"
#include "engine/simcard/sim_record_device.h"
#include "engine/tests/card_test_setup.h"
#include "platform/win/product_registry.h"

#include "foundation/log/log.h"
#include "platform/com/class_table.h"
#include "platform/dshow/device_enum.h"
#include "platform/dshow/system_filters.h"
#include "platform/hw/sim_devices.h"
#include "platform/hw/sim_filters.h"
#include "platform/media/media_filters.h"
#include "platform/win/codepage.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <typeinfo>

namespace {

using namespace pel::hw;

// The log reads "Logging" once per process: failure and trace lines are written, each at
// once, from the first test on.
class LoggingOn : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey, "Logging",
                                        0x80000000 | 0x20000000 | Utlo::Log::kLogFile | Utlo::Log::kLogFlushEachLine),
              ERROR_SUCCESS);
  }
};
const auto* const kLoggingOn = ::testing::AddGlobalTestEnvironment(new LoggingOn);

std::string LogText() {
  if (auto* writer = Utlo::Log::GetLogWriter()) writer->Flush();
  std::string file;
  Utlo::Log::MakeLogFileName(file, false);
  return pel::testkit::ReadFile(file);
}

CRecordSettings Preset(const char* codec, int width = 720, int height = 480) {
  CRecordSettings s;
  s.formatType = codec;
  s.width = width, s.height = height;
  s.bitrate = 6000, s.peakBps = 9000;
  s.audioBitrate = 224, s.audioSampleRate = 48000, s.audioBitsPerSample = 16;
  s.frameRate = "29.97";
  return s;
}

std::string Values(const MpegEncoderParams& p) {
  std::string s;
  for (int i = 0; i < 13; ++i) s += (i ? ", " : "") + std::to_string(p.value[i]);
  return s;
}

TEST(CardFormatValues, TheThirteenValuesOfEachDriver) {
  struct Case {
    const char* what;
    AudioChannelMode mode;
    std::int32_t audioKbps;
    DWORD bitrate, peak;
    MpegStreamType stream;
    const char* gop;
    bool vbr, closedGop;
    const char* values1000, *values1500;
  } cases[] = {
      {"stereo MPEG-2", Stereo, 200, 6000, 9000, MPEG2, "15(3)", false, false,
       "0, 48000, 224, 0, 589830000, 0, 15, 3, 720, 480, 0, 0, 0", "0, 48000, 224, 0, 6000, 9000, 0, 15, 3, 720, 480, 0, 0"},
      {"joint stereo VCD, 64 kbit/s", JointStereo, 64, 1150, 1150, VCD, "12(0)", false, true,
       "1, 48000, 64, 0, 75367550, 0, 15, 3, 720, 480, 3, 1, 0", "0, 48000, 128, 0, 1150, 1150, 0, 12, 3, 720, 480, 1, 1"},
      {"dual DVD, VBR, 300 kbit/s", Dual, 300, 8000, 9800, DVD, "15", true, false,
       "2, 48000, 384, 0, 642260800, 1, 15, 3, 720, 480, 2, 0, 0", "2, 48000, 320, 0, 8000, 9800, 1, 15, 3, 720, 480, 0, 0"},
      {"mono MPEG-1, no audio bit rate", Mono, 0, 4000, 6000, MPEG1, "", false, false,
       "3, 48000, 64, 0, 393220000, 0, 15, 3, 720, 480, 1, 0, 0", "3, 48000, 128, 0, 4000, 6000, 0, 15, 3, 720, 480, 1, 0"},
      // A rate beyond 16 bits is clamped to 65535, not cut to its low bits (70000 would be 4464).
      {"bit rates beyond 16 bits", Stereo, 224, 70000, 80000, MPEG2, "15(3)", false, false,
       "0, 48000, 224, 0, -1, 0, 15, 3, 720, 480, 0, 0, 0", "0, 48000, 224, 0, 70000, 80000, 0, 15, 3, 720, 480, 0, 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CRecordSettings s = Preset("HWMPEG2 Video");
    s.audioChannelMode = c.mode, s.audioBitrate = c.audioKbps, s.bitrate = c.bitrate, s.peakBps = c.peak;
    s.mpegStreamType = c.stream, s.gopSize = c.gop, s.vbr = c.vbr;
    if (c.closedGop) s.dwordValues["ClosedGOP"] = 7;
    EXPECT_EQ(Values(MpegParams1000TV(s)), c.values1000);
    EXPECT_EQ(Values(MpegParams1500TV(s)), c.values1500);
  }
  struct Round {
    unsigned in, tv1000, tv1500;
  } rounds[] = {{0, 64, 128}, {64, 64, 128}, {65, 128, 128}, {200, 224, 224}, {256, 256, 256}, {300, 384, 320},
                {320, 384, 320}, {321, 384, 384}};
  for (const auto& r : rounds) {
    EXPECT_EQ(RoundUpAudioBitrate1000TV(r.in), r.tv1000) << r.in;
    EXPECT_EQ(RoundUpAudioBitrate1500TV(r.in), r.tv1500) << r.in;
  }
  struct Gop {
    const char* text;
    int length, distance;
  } gops[] = {{"", 15, 3}, {"15(3)", 15, 3}, {"12(0)", 12, 3}, {"15", 15, 3}, {"0(2)", 15, 2}, {"junk", 15, 3}};
  for (const auto& g : gops) {
    int l = 0, d = 0;
    ParseGopStructure(g.text, &l, &d);
    EXPECT_EQ(l, g.length) << g.text;
    EXPECT_EQ(d, g.distance) << g.text;
  }
}

// A recording with a file-size limit goes on in the next file while the encoder runs on the
// formats whose writer takes the card's program stream and on the software MPEG formats
// (their multiplexer marks where groups begin): those get closed groups of pictures, so
// that every file starts on a group that needs nothing of the file before.
TEST(CardFormatValues, ASplitRecordingOfTheCardStreamFormatsHasClosedGroups) {
  struct Case {
    const char* codec;
    const char* model;
    bool closed;
  } cases[] = {{"HWMPEG2 Video", "1500TV", true},  {"HWMPEG2 Video", "miniHW", true},
               {"HWMPEG2 Video", "1000TV", true},  {"HWMPEG2 Video", "M775", true},
               {"HWMPEG2 Video", "1700TV", false}, {"HWMPEG2 Video", "M111", false},
               {"MPEG2 Video", "mini", true},      {"MPEG1 Video", "1500TV", true}};
  for (const auto& c : cases) {
    for (DWORD limit : {0u, 2048u}) {
      SCOPED_TRACE(std::string(c.codec) + " on " + c.model + ", limit " + std::to_string(limit));
      auto* s = new CRecordSettings(Preset(c.codec));
      s->maxRecFileSize = limit;
      std::unique_ptr<IRecordFormat> f(CreateRecordFormat(s, c.model));
      auto* made = dynamic_cast<CRecordFormat*>(f.get());
      ASSERT_TRUE(made && made->settings);
      EXPECT_EQ(made->settings->GetDWORD("ClosedGOP", 0), c.closed && limit ? 1u : 0u);
    }
  }
  // The encoder values follow: the 1500TV's thirteenth and the 1000TV's twelfth.
  CRecordSettings split(Preset("HWMPEG2 Video"));
  split.dwordValues["ClosedGOP"] = 1;
  EXPECT_EQ(MpegParams1500TV(split).value[12], 1);
  EXPECT_EQ(MpegParams1000TV(split).value[11], 1);
}

TEST(CardFormatValues, FactoryAndProgramStreamAnswers) {
  struct Case {
    const char* codec;
    const char* model;
    MpegStreamType stream;
    const std::type_info& format;
    bool programStream;
  } cases[] = {
      {"MPEG2 Video", "mini", DVD, typeid(CRecordFormatMPEG), true},
      {"MPEG2 Video", "mini", VCD, typeid(CRecordFormatMPEG), false},
      {"MPEG1 Video", "mini", MPEG2, typeid(CRecordFormatMPEG), false},
      {"HWMPEG2 Video", "1500TV", MPEG2, typeid(CRecordFormat1500TV), true},
      {"HWMPEG2 Video", "miniHW", MPEG1, typeid(CRecordFormat1500TV), false},
      {"HWMPEG2 Video", "1000TV", MPEG2, typeid(CRecordFormat1000TV), true},
      {"HWMPEG2 Video", "1700TV", MPEG2, typeid(CRecordFormat1700TV), true},
      {"HWMPEG1 Video", "1700TV", MPEG1, typeid(CRecordFormat1700TV), false},
      {"HWMPEG2 Video", "M775", MPEG2, typeid(CRecordFormatM775), true},
      {"HWMPEG2 Video", "M111", MPEG2, typeid(CRecordFormatHWStream), true},
      {"HWMPEG1 Video", "1000TV", MPEG2, typeid(CRecordFormatHWStream), false},
      {"hwmpeg2 video", "1500TV", MPEG2, typeid(CRecordFormatUnknown), false},
      {"MPEG4 Video", "1500TV", MPEG2, typeid(CRecordFormatUnknown), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.codec) + " on " + c.model);
    auto* s = new CRecordSettings(Preset(c.codec));
    s->mpegStreamType = c.stream;
    std::unique_ptr<IRecordFormat> f(CreateRecordFormat(s, c.model));
    ASSERT_TRUE(f);
    EXPECT_EQ(typeid(*f), c.format);
    EXPECT_EQ(f->IsMPEG2ProgramStream(), c.programStream);
    EXPECT_EQ(std::string(f->GetExtension()), c.format == typeid(CRecordFormatUnknown) ? "" : "MPG");
    EXPECT_EQ(f->GetMaxFileSize(), 0u);
    ULONGLONG bytes = 77;
    EXPECT_FALSE(f->GetWrittenSize(nullptr, bytes));
    EXPECT_EQ(bytes, 77u);
    EXPECT_EQ(f->Build(nullptr, "x"), E_UNEXPECTED);
  }
  CRecordFormatMPEG none(nullptr);
  EXPECT_FALSE(none.IsMPEG2ProgramStream());
  CSimRecordDevice unopened;
  EXPECT_EQ(none.Build(&unopened, "x"), E_FAIL) << "no settings";
}

// The formats in a real graph on simulated cards.
class FormatsOnCards : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::stringstream modules(PEL_FILTER_MODULES);
    for (std::string m; std::getline(modules, m, ':');) ASSERT_EQ(pel::RegisterModule(m), S_OK) << m;
    ASSERT_EQ(pel::RegisterSystemFilters(), S_OK);
    ASSERT_EQ(pel::RegisterMediaFilters(), S_OK);
    ASSERT_EQ(pel::RegisterSystemDeviceEnum(), S_OK);
  }
  void SetUp() override { ASSERT_TRUE(cardtest::InstallHelperLibraries()); }
  void TearDown() override {
    for (DWORD c : cookies_) RemoveSimulatedCards(c);
  }
  std::shared_ptr<CSimCard> Card(const char* model) {
    auto card = std::make_shared<CSimCard>(*FindCardModel(model), 0, 0);
    cookies_.push_back(RegisterSimulatedCards({card}));
    return card;
  }
  static std::string Name(const char* model) {
    std::string s;
    pel::Utf16ToUtf8(CaptureFriendlyName(*FindCardModel(model)), s);
    return s;
  }
  std::string Base(const char* name) { return pel::testkit::RootPath(name); }
  std::vector<DWORD> cookies_;
};

TEST_F(FormatsOnCards, TheCardFormatsCallTheHelperLibraryAsTheDriverExpects) {
  struct Case {
    const char* model;
    std::vector<std::string> calls;
  } cases[] = {
      {"1500TV", {"AVER_IsFWComplete()", "AVER_SetMPEGParam(0, 48000, 224, 0, 6000, 9000, 0, 12, 2, 720, 480, 0, 1)"}},
      {"miniHW", {"AVER_IsFWComplete()", "AVER_SetMPEGParam(0, 48000, 224, 0, 6000, 9000, 0, 12, 2, 720, 480, 0, 1)"}},
      {"1000TV", {"AVER_SetMPEGParam(0, 48000, 224, 0, 589830000, 0, 15, 3, 720, 480, 0, 1, 0)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    auto card = Card(c.model);
    CSimRecordDevice device;
    ASSERT_EQ(device.Open(Name(c.model)), S_OK);
    auto* s = new CRecordSettings(Preset("HWMPEG2 Video"));
    s->gopSize = "12(2)";
    s->dwordValues["ClosedGOP"] = 1;
    std::unique_ptr<IRecordFormat> f(CreateRecordFormat(s, device.GetModelName()));
    ASSERT_EQ(device.BuildRecordGraph(1, s->formatType), S_OK);
    const std::string base = Base(c.model);
    EXPECT_EQ(f->Build(&device, base.c_str()), S_OK);
    EXPECT_EQ(card->DriverCalls(), c.calls);
    EXPECT_TRUE(std::filesystem::exists(base + ".MPG")) << "the File Writer makes the file at once";
    EXPECT_TRUE(FindFilterByName(device.Graph(), u"File Writer"));
    f->Teardown(&device);
    EXPECT_FALSE(FindFilterByName(device.Graph(), u"File Writer"));
  }
}

TEST_F(FormatsOnCards, BuildsStopAtTheirFailures) {
  // A card format on another card model adds nothing.
  Card("1500TV");
  CSimRecordDevice onOther;
  ASSERT_EQ(onOther.Open(Name("1500TV")), S_OK);
  ASSERT_EQ(onOther.BuildRecordGraph(1, "HWMPEG2 Video"), S_OK);
  ULONG before = 0, after = 0;
  CComPtr<IEnumFilters> e;
  auto count = [&] {
    ULONG n = 0;
    CComPtr<IEnumFilters> filters;
    onOther.Graph()->EnumFilters(&filters);
    for (CComPtr<IBaseFilter> f; filters->Next(1, &f, nullptr) == S_OK; f.Release()) ++n;
    return n;
  };
  before = count();
  CRecordFormat1000TV tv1000(new CRecordSettings(Preset("HWMPEG2 Video")));
  EXPECT_EQ(tv1000.Build(&onOther, Base("other").c_str()), E_ABORT);
  CRecordFormat1700TV tv1700(new CRecordSettings(Preset("HWMPEG2 Video")));
  EXPECT_EQ(tv1700.Build(&onOther, Base("other").c_str()), E_ABORT);
  after = count();
  EXPECT_EQ(after, before);

  // A software build whose sound will not connect fails (a silent recording is none):
  // the card's program stream offered as its sound.
  struct CStreamAsSound : CSimRecordDevice {
    IPin* GetAudioOutPin() override {
      IPin* pin = FindPinByName(CaptureFilter(), u"MPEG Stream");
      return pin ? pin : FindPinByName(CaptureFilter(), u"Video/Muxed Out");
    }
  } silent;
  ASSERT_EQ(silent.Open(Name("1500TV")), S_OK);
  ASSERT_EQ(silent.BuildRecordGraph(1, "MPEG2 Video"), S_OK);
  CRecordFormatMPEG mpeg(new CRecordSettings(Preset("MPEG2 Video", 352, 240)));
  silent.SetRecordFormat(*mpeg.settings);
  HRESULT refused = S_OK;  // what the sound's connection answers on its own
  {
    CComPtr<IBaseFilter> probe;
    ASSERT_EQ(probe.CoCreateInstance(CLSID_OutsideMpegAudioEncoder, nullptr, CLSCTX_ALL), S_OK);
    ASSERT_EQ(silent.Graph()->AddFilter(probe, u"probe"), S_OK);
    refused = silent.Graph()->Connect(silent.GetAudioOutPin(), GetInPin(probe, 0));
    silent.Graph()->RemoveFilter(probe);
  }
  ASSERT_TRUE(FAILED(refused));
  EXPECT_EQ(mpeg.Build(&silent, Base("silent").c_str()), refused);
  const std::string log = LogText();
  EXPECT_NE(log.find("\t0x80000000\t10000251"), std::string::npos) << "the sound's connection failed the build\n" << log;
  EXPECT_EQ(log.find("10000252"), std::string::npos) << "nothing was connected after it\n" << log;
  EXPECT_TRUE(std::filesystem::exists(Base("silent") + ".MPG")) << "the writer made its file before the connections";
  mpeg.Teardown(&silent);
  for (const char16_t* n : {u"MPEG Writer", u"MPEG Mux", u"MPEG Video Encoder", u"MPEG Audio Encoder"})
    EXPECT_FALSE(FindFilterByName(silent.Graph(), n));

  // A card without its stream pin: the writer stays in the graph, the build answers the
  // format's code.
  struct CNoStream : CSimRecordDevice {
    IPin* GetStreamOutPin() override { return nullptr; }
  } noStream;
  ASSERT_EQ(noStream.Open(Name("1500TV")), S_OK);
  ASSERT_EQ(noStream.BuildRecordGraph(1, "HWMPEG2 Video"), S_OK);
  CRecordFormat1500TV tv1500(new CRecordSettings(Preset("HWMPEG2 Video")));
  EXPECT_EQ(tv1500.Build(&noStream, Base("nostream").c_str()), E_NOINTERFACE);
  EXPECT_TRUE(FindFilterByName(noStream.Graph(), u"File Writer"));
  CRecordFormatM775 m775(new CRecordSettings(Preset("HWMPEG2 Video")));
  EXPECT_EQ(m775.Build(&noStream, Base("nostream775").c_str()), E_POINTER);
  EXPECT_TRUE(FindFilterByName(noStream.Graph(), u"VELMORA File Writer"));
}

}  // namespace
