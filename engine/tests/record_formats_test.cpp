// The AVI, DivX, MP4 and Windows Media recording formats built on a simulated card in this
// process: the factory's choice, the chains they add and take away again, the byte counts,
// the DivX codec values in the user's hive, the Windows Media profile of each codec name
// and the builds that must fail.
#include "engine/formats/avi_formats.h"
#include "engine/formats/format_helpers.h"
#include "engine/formats/mp4_format.h"
#include "engine/formats/record_format_factory.h"
#include "engine/formats/wmv_format.h"
#include "engine/graph/device_lookup.h"
#include "engine/graph/graph_helpers.h"
#include "engine/graph/wm_stream_helpers.h"
#include "engine/simcard/sim_record_device.h"
#include "platform/win/product_registry.h"

#include "filters/AviSink/avisink_config.h"
#include "platform/com/class_table.h"
#include "platform/dshow/device_enum.h"
#include "platform/dshow/system_filters.h"
#include "platform/hw/card_models.h"
#include "platform/hw/sim_devices.h"
#include "platform/hw/sim_filters.h"
#include "platform/media/media_filters.h"
#include "platform/media/mux_filter.h"
#include "platform/win/codepage.h"
#include "platform/win/paths.h"
#include "platform/win/registry.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <typeinfo>

namespace {

using namespace pel::hw;

CRecordSettings* Preset(const char* codec, int width = 320, int height = 240) {
  auto* s = new CRecordSettings;
  s->formatType = codec;
  s->width = width, s->height = height;
  s->bitrate = 800;
  s->audioBitrate = 128, s->audioSampleRate = 48000, s->audioBitsPerSample = 16;
  s->frameRate = "29.97";
  return s;
}

bool KeyExists(HKEY root, const char* path) {
  pel::CUniqueHKey key;
  return RegOpenKeyExA(root, path, 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

TEST(RecordFormatFactory, EachCodecNameGetsItsFormat) {
  struct Case {
    const char* codec;
    const std::type_info& format;
    const char* extension;
  } const cases[] = {
      {"Windows Media Video 9", typeid(CRecordFormatWMV), "WMV"},
      {"Windows Media Video 8", typeid(CRecordFormatWMV), "WMV"},
      {"Windows Media Video 7", typeid(CRecordFormatWMV), "WMV"},
      {"AVI", typeid(CRecordFormatAVI), "AVI"},
      {"HWMPEG4 Video", typeid(CRecordFormatAVI), "AVI"},
      {"その他", typeid(CRecordFormatAVI), "AVI"},
      {"HWDivX", typeid(CRecordFormatDivX), "AVI"},
      {"H264", typeid(CRecordFormatMP4), "MP4"},
      // The names are compared exactly.
      {"windows media video 9", typeid(CRecordFormatUnknown), ""},
      {"Windows Media Video 10", typeid(CRecordFormatUnknown), ""},
      {"avi", typeid(CRecordFormatUnknown), ""},
      {"H.264", typeid(CRecordFormatUnknown), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codec);
    std::unique_ptr<IRecordFormat> f(CreateRecordFormat(Preset(c.codec), "mini"));
    ASSERT_TRUE(f);
    EXPECT_EQ(typeid(*f), c.format);
    EXPECT_STREQ(f->GetExtension(), c.extension);
    EXPECT_EQ(f->Build(nullptr, "x"), E_UNEXPECTED);
    EXPECT_FALSE(f->IsMPEG2ProgramStream());
    EXPECT_EQ(f->GetMaxFileSize(), 0u);
  }
  // A Windows Media preset without picture records sound only.
  std::unique_ptr<IRecordFormat> wma(CreateRecordFormat(Preset("Windows Media Video 8", 0, 0), "mini"));
  EXPECT_STREQ(wma->GetExtension(), "WMA");
}

// One video and one audio stream, as the writer reads them back from the profile.
TEST(WindowsMediaProfile, EachCodecNameBuildsItsStreams) {
  struct Case {
    const char* codec;
    int width, height;
    const char* frameRate;
    AudioChannelMode mode;
    std::int32_t audioKbps, sampleRate;
    WMT_VERSION version;
    GUID videoSubtype;
    REFERENCE_TIME frameTime;
    LONGLONG keySpacing;
    DWORD bufferWindow;
    int channels;
  } const cases[] = {
      {"Windows Media Video 9", 320, 240, "29.97", Stereo, 128, 48000, WMT_VER_9_0, WMMEDIASUBTYPE_WMV3, 333666,
       80000000, 3000, 2},
      {"Windows Media Video 8", 640, 480, "25", JointStereo, 96, 44100, WMT_VER_8_0, WMMEDIASUBTYPE_WMV2, 400000,
       100000000, 1000, 2},
      {"Windows Media Video 7", 352, 240, "14.985", Mono, 32, 32000, WMT_VER_7_0, WMMEDIASUBTYPE_WMV1, 667333,
       100000000, 1000, 1},
      // Dual asks for two channels; only Mono asks for one.
      {"Windows Media Video 8", 320, 240, "30", Dual, 64, 22050, WMT_VER_8_0, WMMEDIASUBTYPE_WMV2, 333333, 100000000,
       1000, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.codec) + " " + c.frameRate);
    CRecordSettings* s = Preset(c.codec, c.width, c.height);
    s->frameRate = c.frameRate;
    s->audioChannelMode = c.mode;
    s->audioBitrate = c.audioKbps;
    s->audioSampleRate = c.sampleRate;
    s->dwordValues["WMV Quality"] = 70;
    CRecordFormatWMV f(s);
    CComPtr<IWMProfile> profile;
    ASSERT_EQ(f.BuildProfile(&profile), S_OK);
    WMT_VERSION version{};
    profile->GetVersion(&version);
    EXPECT_EQ(version, c.version);
    std::vector<pel::media::WmStreamSettings> streams;
    ASSERT_EQ(pel::media::ReadProfileStreams(profile, &streams), S_OK);
    ASSERT_EQ(streams.size(), 2u);
    const auto& v = streams[0].video ? streams[0] : streams[1];
    const auto& a = streams[0].video ? streams[1] : streams[0];
    EXPECT_EQ(v.subtype, c.videoSubtype);
    EXPECT_EQ(v.bitrate, 800000u);
    EXPECT_EQ(v.width, c.width);
    EXPECT_EQ(v.height, c.height);
    EXPECT_EQ(v.frameTime, c.frameTime);
    EXPECT_EQ(v.keySpacing, c.keySpacing);
    EXPECT_EQ(v.quality, 70u);
    EXPECT_EQ(a.bitrate, static_cast<DWORD>(c.audioKbps) * 1000);
    EXPECT_EQ(a.rate, c.sampleRate);
    EXPECT_EQ(a.channels, c.channels);
    for (DWORD i = 0; i < 2; ++i) {
      CComPtr<IWMStreamConfig> stream;
      ASSERT_EQ(profile->GetStream(i, &stream), S_OK);
      DWORD window = 0;
      stream->GetBufferWindow(&window);
      EXPECT_EQ(window, c.bufferWindow);
      WCHAR language[16] = {};
      WORD length = 16;
      ASSERT_EQ(CComPtr<IWMStreamConfig3>::From(stream.Get())->GetLanguage(language, &length), S_OK);
      EXPECT_EQ(std::u16string(language), u"ja-JP");
    }
  }
  // Without picture: the audio stream alone; without "WMV Quality": 50.
  CRecordFormatWMV sound(Preset("Windows Media Video 9", 0, 0));
  CComPtr<IWMProfile> profile;
  ASSERT_EQ(sound.BuildProfile(&profile), S_OK);
  std::vector<pel::media::WmStreamSettings> streams;
  ASSERT_EQ(pel::media::ReadProfileStreams(profile, &streams), S_OK);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_FALSE(streams[0].video);
  CRecordFormatWMV plain(Preset("Windows Media Video 7"));
  profile.Release();
  ASSERT_EQ(plain.BuildProfile(&profile), S_OK);
  ASSERT_EQ(pel::media::ReadProfileStreams(profile, &streams), S_OK);
  EXPECT_EQ((streams[0].video ? streams[0] : streams[1]).quality, 50u);
  // A codec name that differs from the table's in any letter has no row.
  for (const char* odd : {"windows media video 9", "Windows Media Video 9 ", "Windows Media Video 10"}) {
    CRecordFormatWMV f(Preset(odd));
    CComPtr<IWMProfile> none;
    EXPECT_EQ(f.BuildProfile(&none), E_FAIL) << odd;
    EXPECT_FALSE(none);
  }
}

TEST(WindowsMediaStreams, HelperEdges) {
  CComPtr<IWMCodecInfo3> info;
  ASSERT_EQ(EnsureCodecInfo(&info), S_OK);
  WM_MEDIA_TYPE* mt = nullptr;
  ASSERT_EQ(GetVideoCodecFormat(&mt, info, 1, 1001, 30000, 640, 480, 1000000, FALSE, 0), S_OK);
  ASSERT_TRUE(mt);
  info.Release();  // the copy does not depend on the codec information
  VIDEOINFOHEADER v;
  ASSERT_GE(mt->cbFormat, sizeof v);
  EXPECT_EQ(mt->pbFormat, reinterpret_cast<BYTE*>(mt + 1)) << "one block";
  std::memcpy(&v, mt->pbFormat, sizeof v);
  EXPECT_EQ(v.AvgTimePerFrame, 333666);
  EXPECT_EQ(v.bmiHeader.biWidth, 640);
  EXPECT_EQ(v.rcTarget.bottom, 480);
  EXPECT_EQ(v.dwBitRate, 1000000u);
  std::free(mt);

  // The codecs here have no VBR: asking for it is refused, asking for none is not.
  mt = reinterpret_cast<WM_MEDIA_TYPE*>(1);
  EXPECT_EQ(GetCodecFormatVBR(&mt, nullptr, nullptr, WMMEDIATYPE_Video, 0, 0, TRUE, 1), NS_E_UNSUPPORTED_PROPERTY);
  EXPECT_EQ(mt, nullptr);
  ASSERT_EQ(GetCodecFormatVBR(&mt, nullptr, nullptr, WMMEDIATYPE_Video, 0, 0, FALSE, 0), S_OK);
  std::free(mt);
  EXPECT_EQ(GetCodecFormat(nullptr, nullptr, nullptr, WMMEDIATYPE_Video, 0, 0), E_INVALIDARG);

  CComPtr<IWMProfileManager> manager;
  ASSERT_EQ(WMCreateProfileManager(&manager), S_OK);
  CComPtr<IWMProfile> profile;
  ASSERT_EQ(manager->CreateEmptyProfile(WMT_VER_8_0, &profile), S_OK);
  IWMStreamConfig* untouched = nullptr;
  EXPECT_EQ(CreateVideoStream(&untouched, nullptr, profile, 0, 1, 1, 320, 240, 1, 30, 50, 10, FALSE,
                              static_cast<VideoVbrMode>(4), 0, 0, 0, 0x0411),
            E_FAIL);
  EXPECT_EQ(untouched, nullptr);
  DWORD count = 9;
  profile->GetStreamCount(&count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(CreateAudioStream(&untouched, nullptr, nullptr, 1000, 0, 0, FALSE, 1, 0x0411), E_INVALIDARG);
}

// The formats in a real graph on a simulated card without its own encoder.
class FormatsOnCard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::stringstream modules(PEL_FILTER_MODULES);
    for (std::string m; std::getline(modules, m, ':');) ASSERT_EQ(pel::RegisterModule(m), S_OK) << m;
    ASSERT_EQ(pel::RegisterSystemFilters(), S_OK);
    ASSERT_EQ(pel::RegisterMediaFilters(), S_OK);
    ASSERT_EQ(pel::RegisterSystemDeviceEnum(), S_OK);
  }
  void SetUp() override {
    const auto install = pel::EnsureFolderPath(pel::Folder::Install);
    ASSERT_FALSE(install.empty());
    // A library already loaded is never written over (its pages are in use).
    std::error_code ec;
    std::filesystem::copy_file(PEL_LAYER3_LIBRARY, install / "velmp3f.so", ec);
    card_ = std::make_shared<CSimCard>(*FindCardModel("mini"), 0, 0);
    cookie_ = RegisterSimulatedCards({card_});
  }
  void TearDown() override {
    device_.reset();
    RemoveSimulatedCards(cookie_);
  }
  // A device of its own for each recording (its graph holds nothing of an earlier one),
  // with its recording branch for the format.
  HRESULT Prepare(CRecordFormat& f) {
    device_ = std::make_unique<CSimRecordDevice>();
    std::string name;
    pel::Utf16ToUtf8(CaptureFriendlyName(*FindCardModel("mini")), name);
    HRESULT hr = device_->Open(name);
    if (SUCCEEDED(hr)) hr = device_->BuildRecordGraph(1, f.settings->formatType);
    if (SUCCEEDED(hr)) hr = device_->SetRecordFormat(*f.settings);
    return hr;
  }
  ULONG FilterCount() {
    ULONG n = 0;
    CComPtr<IEnumFilters> filters;
    device_->Graph()->EnumFilters(&filters);
    for (CComPtr<IBaseFilter> f; filters->Next(1, &f, nullptr) == S_OK; f.Release()) ++n;
    return n;
  }
  static bool Connected(IPin* pin) {
    CComPtr<IPin> peer;
    return pin && SUCCEEDED(pin->ConnectedTo(&peer)) && peer;
  }
  std::string Base(const char* name) { return pel::testkit::RootPath(name); }

  std::shared_ptr<CSimCard> card_;
  DWORD cookie_ = 0;
  std::unique_ptr<CSimRecordDevice> device_;
};

// Each chain: what stands in the graph after the build, and what the teardown leaves.
TEST_F(FormatsOnCard, AviChainsAreBuiltAndTakenAwayByName) {
  struct Case {
    const char* what;
    const char* codec;
    const char* video;
    const char* audio;
    bool divxMux;
    int width;
    const char16_t* muxAudioPin;  // the multiplexer input the audio counter feeds
  } const cases[] = {
      {"MPEG-4 with Layer-3", "AVI", "MPEG-4 Video Compressor", "velmora mpeg audio layer-3 encoder", false, 320,
       u"Input 02"},
      {"uncompressed", "その他", kUncompressed, "", false, 320, u"Input 02"},
      {"DivX through the system multiplexer", "HWDivX", "MPEG-4 V3 Video Compressor",
       "VELMORA MPEG Audio Layer-2 Encoder", false, 320, u"Input 02"},
      {"DivX through the AVI writer", "HWDivX", "MPEG-4 V2 Video Compressor", "VELMORA MPEG Audio Layer-2 Encoder",
       true, 320, nullptr},
      {"sound only", "AVI", "MPEG-4 Video Compressor", kUncompressed, false, 0, u"Input 01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CRecordSettings* s = Preset(c.codec, c.width, c.width ? 240 : 0);
    s->aviCodec = c.video, s->aviAudioCodec = c.audio, s->divxMux = c.divxMux;
    std::unique_ptr<IRecordFormat> made(CreateRecordFormat(s, "mini"));
    auto& f = dynamic_cast<CRecordFormatAVI&>(*made);
    ASSERT_EQ(Prepare(f), S_OK);
    const ULONG before = FilterCount();
    ULONGLONG bytes = 5;
    EXPECT_FALSE(f.GetWrittenSize(device_.get(), bytes)) << "no counters yet";
    EXPECT_EQ(bytes, 5u);
    const std::string base = Base("chain");
    ASSERT_EQ(f.Build(device_.get(), base.c_str()), S_OK);
    EXPECT_TRUE(f.GetWrittenSize(device_.get(), bytes));
    EXPECT_EQ(bytes, 0u);
    IBaseFilter* mux = FindFilterByName(device_->Graph(), kAviMuxName);
    ASSERT_TRUE(mux);
    CLSID clsid{};
    mux->GetClassID(&clsid);
    EXPECT_EQ(clsid, c.divxMux ? CLSID_AviSink : CLSID_AviDest);
    EXPECT_EQ(f.OutputPath().empty(), c.divxMux) << "the system multiplexer's writer carries the path";
    if (!c.divxMux) {
      EXPECT_TRUE(FindFilterByName(device_->Graph(), (WidePath(base) + u".AVI").c_str()));
    }
    if (c.muxAudioPin) {
      CComPtr<IPin> peer;
      ASSERT_EQ(FindPinByName(mux, c.muxAudioPin)->ConnectedTo(&peer), S_OK);
      PIN_INFO info{};
      peer->QueryPinInfo(&info);
      EXPECT_EQ(info.pFilter, FindFilterByName(device_->Graph(), kTallyAudioName));
      info.pFilter->Release();
      if (auto config = CComPtr<IConfigAviMux>::From(mux)) {
        LONG master = -2;
        config->GetMasterStream(&master);
        EXPECT_EQ(master, c.width ? 1 : 0) << "the audio leads";
      }
    }
    const bool layer3 = std::string(c.audio).find("layer-3") != std::string::npos;
    EXPECT_EQ(f.EncoderLibraryLoaded(), layer3);
    EXPECT_EQ(Connected(device_->GetVideoOutPin()), c.width != 0);
    EXPECT_TRUE(Connected(device_->GetAudioOutPin()));
    const bool videoCompressed = c.width && std::string(c.video) != kUncompressed;
    const bool audioCompressed = *c.audio && std::string(c.audio) != kUncompressed;

    f.Teardown(device_.get());
    EXPECT_FALSE(FindFilterByName(device_->Graph(), kAviMuxName));
    EXPECT_FALSE(f.EncoderLibraryLoaded());
    EXPECT_TRUE(f.OutputPath().empty() && f.AudioCompressorName().empty() && f.VideoCompressorName().empty());
    // The two counters stay until the device tears its graph down; nothing else of the chain.
    EXPECT_EQ(FilterCount(), before + 2);
    // A device pin that fed a compressor is free again; one that fed a counter stays with it.
    EXPECT_EQ(Connected(device_->GetVideoOutPin()), c.width && !videoCompressed);
    EXPECT_EQ(Connected(device_->GetAudioOutPin()), !audioCompressed);
  }
}

TEST_F(FormatsOnCard, DivxValuesReachTheUserHiveOnlyWhenThePresetHasSome) {
  RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\DivXNetworks");
  for (bool values : {false, true}) {
    SCOPED_TRACE(values ? "with values" : "without values");
    CRecordSettings* s = Preset("HWDivX");
    s->aviCodec = "MPEG-4 Video Compressor";
    s->aviAudioCodec = kUncompressed;
    if (values) {
      s->divxStrings[u"Profile"] = u"ホーム シアター";
      s->divxDwords[u"Bitrate"] = 780;
    }
    CRecordFormatDivX f(s);
    ASSERT_EQ(Prepare(f), S_OK);
    ASSERT_EQ(f.Build(device_.get(), Base("divx").c_str()), S_OK);
    EXPECT_EQ(KeyExists(HKEY_CURRENT_USER, kDivxCodecKey), values);
    if (values) {
      pel::CUniqueHKey key;
      ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kDivxCodecKey, 0, KEY_READ, key.put()), ERROR_SUCCESS);
      char text[64] = {};
      DWORD type = 0, size = sizeof text;
      ASSERT_EQ(RegQueryValueExA(key.get(), "Profile", nullptr, &type, reinterpret_cast<BYTE*>(text), &size),
                ERROR_SUCCESS);
      EXPECT_EQ(type, REG_SZ);
      EXPECT_STREQ(text, "ホーム シアター");
      EXPECT_EQ(size, std::strlen("ホーム シアター") + 1);
      DWORD number = 0;
      size = sizeof number;
      ASSERT_EQ(RegQueryValueExA(key.get(), "Bitrate", nullptr, &type, reinterpret_cast<BYTE*>(&number), &size),
                ERROR_SUCCESS);
      EXPECT_EQ(type, REG_DWORD);
      EXPECT_EQ(number, 780u);
    }
    f.Teardown(device_.get());
  }
}

TEST_F(FormatsOnCard, CompressorStateIsAppliedAndForeignStateIgnored) {
  // The state of the compressor as it stands is a state it takes; another compressor's is
  // refused and the build goes on with the compressor's own.
  CComPtr<IBaseFilter> probe;
  ASSERT_EQ(probe.CoCreateInstance(CLSID_Mpeg4Compressor), S_OK);
  auto dialogs = CComPtr<IAMVfwCompressDialogs>::From(probe.Get());
  int size = 0;
  ASSERT_EQ(dialogs->GetState(nullptr, &size), S_OK);
  std::vector<BYTE> state(static_cast<size_t>(size));
  ASSERT_EQ(dialogs->GetState(state.data(), &size), S_OK);
  for (const char* compressor : {"MPEG-4 Video Compressor", "MPEG-4 V3 Video Compressor"}) {
    SCOPED_TRACE(compressor);
    CRecordSettings* s = Preset("AVI");
    s->aviCodec = compressor;
    s->aviCodecConfig = state;
    CRecordFormatAVI f(s);
    ASSERT_EQ(Prepare(f), S_OK);
    EXPECT_EQ(f.Build(device_.get(), Base("state").c_str()), S_OK);
    f.Teardown(device_.get());
  }
}

TEST_F(FormatsOnCard, BuildsThatCannotRecordFail) {
  // A compressor that is not installed.
  {
    CRecordSettings* s = Preset("AVI");
    s->aviCodec = "No Such Compressor";
    CRecordFormatAVI f(s);
    ASSERT_EQ(Prepare(f), S_OK);
    EXPECT_EQ(f.Build(device_.get(), Base("none").c_str()), E_NOINTERFACE);
    f.Teardown(device_.get());
    EXPECT_FALSE(FindFilterByName(device_->Graph(), kAviMuxName));
  }
  // A Layer-3 encoder whose library is missing from the installation folder.
  {
    const std::string empty = pel::testkit::RootPath("empty-install");
    std::filesystem::create_directories(empty);
    ASSERT_EQ(pel::reg::WriteText(pel::reg::kInstallPath, empty),
              ERROR_SUCCESS);
    EXPECT_EQ(GetInstallPath(), empty + "/");
    CRecordSettings* s = Preset("AVI");
    s->aviAudioCodec = kLayer3EncoderName;
    CRecordFormatAVI f(s);
    ASSERT_EQ(Prepare(f), S_OK);
    EXPECT_EQ(f.Build(device_.get(), Base("nolib").c_str()), E_NOINTERFACE);
    f.Teardown(device_.get());
    pel::CUniqueHKey product;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, pel::reg::kProductKey, 0, KEY_WRITE, product.put()),
              ERROR_SUCCESS);
    RegDeleteValueA(product.get(), "InstallPath");
  }
  // Windows Media presets no codec of the system records build nothing and say so.
  struct Case {
    const char* what;
    std::int32_t audioKbps, sampleRate, bits;
  } const cases[] = {
      {"an audio bit rate no format has", 1000, 48000, 16},
      {"a sample rate no format has", 128, 96000, 16},
      {"8-bit sound", 128, 48000, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CRecordSettings* s = Preset("Windows Media Video 9");
    s->audioBitrate = c.audioKbps, s->audioSampleRate = c.sampleRate, s->audioBitsPerSample = c.bits;
    CRecordFormatWMV f(s);
    ASSERT_EQ(Prepare(f), S_OK);
    const ULONG before = FilterCount();
    EXPECT_EQ(f.Build(device_.get(), Base("wmv").c_str()), E_FAIL);
    EXPECT_EQ(FilterCount(), before);
    EXPECT_FALSE(std::filesystem::exists(Base("wmv") + ".WMV"));
  }
  // MP4 on a device without sound: the video encoder is connected, the build fails.
  struct CNoSound : CSimRecordDevice {
    IPin* GetAudioOutPin() override { return nullptr; }
  } silent;
  std::string name;
  pel::Utf16ToUtf8(CaptureFriendlyName(*FindCardModel("mini")), name);
  ASSERT_EQ(silent.Open(name), S_OK);
  CRecordFormatMP4 mp4(Preset("H264"));
  ASSERT_EQ(silent.BuildRecordGraph(1, "H264"), S_OK);
  EXPECT_EQ(mp4.Build(&silent, Base("mp4").c_str()), E_POINTER);
  EXPECT_TRUE(Connected(silent.GetVideoOutPin()));
  mp4.Teardown(&silent);
  EXPECT_TRUE(FindFilterByName(silent.Graph(), u"MP4 Multiplexer")) << "the device's teardown takes it";
}

// A device that names its video and sound filters has its streams rendered from them,
// through the compressors, by the capture graph builder.
TEST_F(FormatsOnCard, StreamsOfNamedFiltersAreRenderedThroughTheCompressors) {
  struct CFilterDevice : CSimRecordDevice {
    IBaseFilter* GetVideoFilter() override { return CaptureFilter(); }
    IBaseFilter* GetSoundFilter() override { return CaptureFilter(); }
    IPin* GetVideoOutPin() override { return nullptr; }
    IPin* GetAudioOutPin() override { return nullptr; }
  } device;
  std::string name;
  pel::Utf16ToUtf8(CaptureFriendlyName(*FindCardModel("mini")), name);
  ASSERT_EQ(device.Open(name), S_OK);
  CRecordSettings* s = Preset("AVI");
  s->aviCodec = "MPEG-4 Video Compressor";
  s->aviAudioCodec = "VELMORA MPEG Audio Layer-2 Encoder";
  CRecordFormatAVI f(s);
  ASSERT_EQ(device.BuildRecordGraph(1, "AVI"), S_OK);
  ASSERT_EQ(f.Build(&device, Base("rendered").c_str()), S_OK);
  auto upstreamOf = [&](const WCHAR* filter) {
    CComPtr<IPin> peer;
    GetInPin(FindFilterByName(device.Graph(), filter), 0)->ConnectedTo(&peer);
    PIN_INFO info{};
    if (peer) peer->QueryPinInfo(&info);
    FILTER_INFO owner{};
    if (info.pFilter) info.pFilter->QueryFilterInfo(&owner), info.pFilter->Release();
    if (owner.pGraph) owner.pGraph->Release();
    return std::u16string(owner.achName) + u"/" + info.achName;
  };
  EXPECT_EQ(upstreamOf(kTallyVideoName), u"MPEG-4 Video Compressor/XForm Out");
  EXPECT_EQ(upstreamOf(kTallyAudioName), u"VELMORA MPEG Audio Layer-2 Encoder/XForm Out");
  EXPECT_EQ(upstreamOf(u"MPEG-4 Video Compressor"), WidePath(name) + u"/Video Capture");
  EXPECT_EQ(upstreamOf(u"VELMORA MPEG Audio Layer-2 Encoder"), WidePath(name) + u"/Audio Capture");
  f.Teardown(&device);
}

// The teardown lets the Layer-3 library go; the encoders of the program still work after it.
TEST_F(FormatsOnCard, EncodersWorkAfterTheLayer3LibraryWasLetGo) {
  CRecordSettings* s = Preset("AVI");
  s->aviAudioCodec = kLayer3EncoderName;
  CRecordFormatAVI avi(s);
  ASSERT_EQ(Prepare(avi), S_OK);
  ASSERT_EQ(avi.Build(device_.get(), Base("layer3").c_str()), S_OK);
  avi.Teardown(device_.get());
  EXPECT_FALSE(avi.EncoderLibraryLoaded());
  CRecordFormatWMV wmv(Preset("Windows Media Video 8"));
  ASSERT_EQ(Prepare(wmv), S_OK);
  EXPECT_EQ(wmv.Build(device_.get(), Base("after").c_str()), S_OK);
  wmv.Teardown(device_.get());
}

TEST_F(FormatsOnCard, WindowsMediaWriterIsAddedUnderItsPathAndRemoved) {
  for (int width : {320, 0}) {
    SCOPED_TRACE(width);
    CRecordFormatWMV f(Preset("Windows Media Video 8", width, width ? 240 : 0));
    ASSERT_EQ(Prepare(f), S_OK);
    const std::string base = Base("wm");
    ASSERT_EQ(f.Build(device_.get(), base.c_str()), S_OK);
    const std::u16string name = WidePath(base + (width ? ".WMV" : ".WMA"));
    EXPECT_EQ(f.OutputPath(), name);
    IBaseFilter* writer = FindFilterByName(device_->Graph(), name.c_str());
    ASSERT_TRUE(writer);
    EXPECT_EQ(Connected(FindPinByName(writer, u"Video Input 01")), width != 0);
    EXPECT_TRUE(Connected(FindPinByName(writer, u"Audio Input 01")));
    f.Teardown(device_.get());
    EXPECT_FALSE(FindFilterByName(device_->Graph(), name.c_str()));
    EXPECT_TRUE(f.OutputPath().empty());
    EXPECT_FALSE(Connected(device_->GetAudioOutPin()));
  }
}

}  // namespace
