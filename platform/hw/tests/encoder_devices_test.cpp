// The separate encoders of the M111, M775 and PX-TV432P: found in the encoder category by
// the prefix of their card's capture path, fed from the capture filter's bus pin at its
// fixed index, refusing another card's bus; the M775's program stream split by the
// MPEG-2 Demultiplexer as the device class sets it up; the capture filters' pin layout.
#include "encoder_kit.h"

#include "platform/com/automation.h"
#include "platform/dshow/capture_graph_builder.h"
#include "platform/dshow/device_enum.h"
#include "platform/hw/sim_devices.h"
#include "platform/hw/sim_driver.h"
#include "platform/hw/sim_encoder.h"
#include "platform/hw/sim_filters.h"
#include "platform/media/media_filters.h"
#include "platform/win/ascii.h"

#include <cstring>

namespace {

using namespace pel::hw;
using namespace enckit;

// These tests pair simulated capture cards with their separate MPEG encoders and check that each
// pair belongs together. An encoder is found by cutting the capture device's path after its last
// '#' and searching the encoder category for that prefix; the filters then go into a graph, where
// pins are picked by their index. The last test runs the whole chain from capture filter through
// encoder and demultiplexer into files, and probes the recorded streams against the values
// programmed before the run. The device enumerator and system filters are registered before each
// test, as the lookups and CoCreateInstance calls depend on them.
std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// Looks only at the first prefix.size() characters, so the path may go on after them.
bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && pel::AsciiEqualNoCase(s.substr(0, prefix.size()), prefix);
}

// An unreadable or non-text property gives an empty string. In the search below, a device without
// a path therefore fails to match the prefix and is passed over.
std::string ReadText(IPropertyBag* bag, const char16_t* name) {
  VARIANT v;
  VariantInit(&v);
  std::string text;
  if (SUCCEEDED(bag->Read(name, &v, nullptr)) && v.vt == VT_BSTR) text = std::string(pel::BstrView(v.bstrVal));
  VariantClear(&v);
  return text;
}

// An empty filter means failure. The path and name can be filled in even so, when a device matched
// but could not be bound, so callers test the filter.
struct Found {
  std::string path, name;
  CComPtr<IBaseFilter> filter;
};

// As the device classes look for a card's encoder: through the system device enumerator,
// the first device of the category whose "DevicePath" begins with the prefix (no case).
Found FindByPathPrefix(const GUID& category, const std::string& prefix) {
  Found f;
  CComPtr<ICreateDevEnum> devices;
  if (FAILED(devices.CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER))) return f;
  CComPtr<IEnumMoniker> e;
  // Compared with S_OK rather than tested with FAILED: for an empty category the call succeeds
  // with S_FALSE and gives no enumerator to loop over.
  if (devices->CreateClassEnumerator(category, &e, 0) != S_OK) return f;
  // Each moniker is owned by a CComPtr inside the loop body, so every continue and the return
  // release it. The count argument may be null because one item is asked for at a time.
  for (IMoniker* m = nullptr; e->Next(1, &m, nullptr) == S_OK;) {
    CComPtr<IMoniker> moniker;
    moniker.Attach(m);
    CComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IPropertyBag::kIid, reinterpret_cast<void**>(&bag)))) continue;
    const std::string path = ReadText(bag, u"DevicePath");
    if (!StartsWithNoCase(path, prefix)) continue;
    f.path = path;
    f.name = ReadText(bag, u"FriendlyName");
    moniker->BindToObject(nullptr, nullptr, IBaseFilter::kIid, reinterpret_cast<void**>(&f.filter));
    return f;
  }
  return f;
}

class EncoderDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_EQ(pel::RegisterSystemDeviceEnum(), S_OK);
    ASSERT_EQ(pel::RegisterSystemFilters(), S_OK);
  }
};

// feedPin is the index of the bus pin among the capture filter's output pins alone, counted from
// 0.
struct ModelCase {
  const char* key;
  int feedPin;
  const char* encoderName;
  const char* outputName;
};
// The M775 has its bus pin at 4 because its capture filter has no VBI pin; on the other two VBI
// takes index 4 and moves the bus to 5.
constexpr ModelCase kModels[] = {
    {"M111", 5, "ELSA EX-VISION 1700TV PCI BDA MPEG VES Encoder", "VES Out"},
    {"M775", 4, "AVerMedia MPEG Encoder (61153)", "MPEG Out"},
    {"PX-TV432P", 5, "PX-TV432P MPEG VES Encoder", "VES Out"},
};

TEST_F(EncoderDevices, EachCardFindsItsOwnEncoderByThePrefixOfItsCapturePath) {
  for (const ModelCase& c : kModels) {
    SCOPED_TRACE(c.key);
    const CardModel& model = *FindCardModel(c.key);
    // Two cards of the model under test are needed to show that a prefix picks the right one of
    // them. The 1500TV in front has no encoder, so positions in the capture and encoder lists do
    // not line up and the path has to decide.
    std::vector<std::shared_ptr<CSimCard>> cards = {std::make_shared<CSimCard>(*FindCardModel("1500TV"), 0, 0),
                                                    std::make_shared<CSimCard>(model, 0, 1),
                                                    std::make_shared<CSimCard>(model, 1, 2)};
    const DWORD cookie = RegisterSimulatedCards(cards);
    const auto captures = pel::DevicesInCategory(CLSID_VideoInputDeviceCategory);
    const auto encoders = pel::DevicesInCategory(KSCATEGORY_ENCODER);
    ASSERT_EQ(captures.size(), 3u);
    ASSERT_EQ(encoders.size(), 2u);  // the 1500TV has none

    std::vector<CComPtr<IBaseFilter>> captureFilters, encoderFilters;
    // Starts at 1 to skip the 1500TV. From here on card 0 in the two vectors is captures[1] and
    // card 1 is captures[2].
    for (size_t i = 1; i < 3; ++i) {
      const std::string path = Narrow(captures[i].devicePath);
      // The search returns the first match, so this part of the path must differ between cards of
      // one model. Otherwise both searches would find the same encoder, and the second card's
      // connection below would fail.
      const std::string prefix = path.substr(0, path.rfind('#') + 1);
      Found found = FindByPathPrefix(KSCATEGORY_ENCODER, prefix);
      ASSERT_TRUE(found.filter) << path;
      EXPECT_EQ(found.name, c.encoderName);
      // The PX-TV432P's device class builds the encoder's whole path from the card's.
      EXPECT_TRUE(pel::AsciiEqualNoCase(
          found.path, prefix + "{19689bf6-c384-48fd-ad51-90e58c79f70b}\\{86f9c4fc-ecb1-4e52-8625-08c974b0ee00}"));
      CComPtr<IBaseFilter> capture;
      ASSERT_EQ(captures[i].create(IBaseFilter::kIid, reinterpret_cast<void**>(&capture)), S_OK);
      captureFilters.push_back(capture);
      encoderFilters.push_back(found.filter);
    }

    CComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph)), S_OK);
    const char16_t* names[] = {u"Capture 1", u"Capture 2", u"Encoder 1", u"Encoder 2"};
    // These are borrowed pointers; the two vectors keep the filters alive.
    IBaseFilter* all[] = {captureFilters[0], captureFilters[1], encoderFilters[0], encoderFilters[1]};
    for (int i = 0; i < 4; ++i) ASSERT_EQ(graph->AddFilter(all[i], names[i]), S_OK);
    // The auto return type copies the pin out of the temporary list, which is gone when the lambda
    // returns.
    auto feed = [&](int card) { return Pins(captureFilters[card], PINDIR_OUTPUT)[c.feedPin]; };
    auto encoderIn = [&](int card) { return Pins(encoderFilters[card], PINDIR_INPUT)[0]; };
    EXPECT_EQ(PinName(feed(0)), "Encoder Out");
    EXPECT_EQ(PinName(Pins(encoderFilters[0], PINDIR_OUTPUT)[0]), c.outputName);
    // Another card's bus is refused, the own card's taken.
    EXPECT_TRUE(FAILED(graph->ConnectDirect(feed(0), encoderIn(1), nullptr)));
    // The crossed connection is tried first, while both pins are still free; later it could fail
    // merely because a pin was in use. The refusal must also leave the encoder's pin unconnected,
    // as its own card is connected to it below.
    CComPtr<IPin> peer;
    EXPECT_EQ(encoderIn(1)->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(graph->ConnectDirect(feed(0), encoderIn(0), nullptr), S_OK);
    EXPECT_EQ(graph->ConnectDirect(feed(1), encoderIn(1), nullptr), S_OK);
    // The encoder answers the driver's port (the M111's library writes its record there).
    EXPECT_TRUE(Query<ISimCardDriver>(encoderFilters[0].Get()));
    graph.Release();
    // Without this the next model would find these cards in the categories too, and its counts of
    // 3 and 2 would not hold.
    RemoveSimulatedCards(cookie);
  }
}

TEST_F(EncoderDevices, AnEncoderWithoutItsCardsPicturesDoesNotRun) {
  auto card = std::make_shared<CSimCard>(*FindCardModel("M111"), 0, 0);
  CComPtr<IBaseFilter> encoder;
  ASSERT_EQ(CreateEncoderFilter(card, IBaseFilter::kIid, reinterpret_cast<void**>(&encoder)), S_OK);
  CComPtr<IBaseFilter> none;
  EXPECT_EQ(CreateEncoderFilter(std::make_shared<CSimCard>(*FindCardModel("1500TV"), 0, 0), IBaseFilter::kIid,
                                reinterpret_cast<void**>(&none)),
            E_INVALIDARG);
  CPinRecording rec;
  ASSERT_EQ(rec.Add(encoder, u"Encoder"), S_OK);
  // The output is connected to a file, which leaves the input as the only open end that can make
  // Run fail.
  ASSERT_EQ(rec.Write(Pins(encoder, PINDIR_OUTPUT)[0], "unfed.m2v"), S_OK);
  EXPECT_EQ(Query<IMediaControl>(rec.graph.Get())->Run(), VFW_E_NOT_CONNECTED);
  // Brings the graph back to stopped, whatever state the failed Run left its filters in.
  Query<IMediaControl>(rec.graph.Get())->Stop();
}

// Output pins of every model's capture filter, by index and category.
TEST_F(EncoderDevices, CaptureFiltersKeepTheirPinsAtFixedIndexes) {
  // The order of outputs is part of what is tested, since pins are fetched by index.
  struct Layout {
    const char* key;
    std::vector<std::string> outputs;
  };
  const Layout layouts[] = {
      {"1500TV", {"Video Capture", "Audio Capture", "MPEG Stream"}},
      {"1000TV", {"Video IYUV", "Audio PCM", "Video/Muxed Out"}},
      {"mini", {"Video Capture", "Audio Capture", "Video Preview"}},
      {"1700TV", {"Video Capture", "Audio Capture", "MPEG Stream", "Video Preview"}},
      {"M775", {"Video Capture", "Audio Capture", "MPEG Stream", "Video Preview", "Encoder Out"}},
      {"M111", {"Video Capture", "Audio Capture", "MPEG Stream", "Video Preview", "VBI", "Encoder Out"}},
      {"PX-TV432P", {"Video Capture", "Audio Capture", "MPEG Stream", "Video Preview", "VBI", "Encoder Out"}},
      {"PX-TV402U", {"Video Capture", "Audio Capture", "MPEG Stream", "Video Preview"}},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.key);
    auto card = std::make_shared<CSimCard>(*FindCardModel(l.key), 0, 0);
    CComPtr<IBaseFilter> capture;
    ASSERT_EQ(CreateCaptureFilter(card, IBaseFilter::kIid, reinterpret_cast<void**>(&capture)), S_OK);
    const auto outputs = Pins(capture, PINDIR_OUTPUT);
    std::vector<std::string> names;
    for (const auto& p : outputs) names.push_back(PinName(p));
    EXPECT_EQ(names, l.outputs);
    // The bus is the last pin where there is one: six outputs on the M111 give 5, five on the M775
    // give 4. A model without it, such as the 1500TV, must answer -1.
    EXPECT_EQ(EncoderFeedPin(card->Model()), l.outputs.back() == "Encoder Out" ? static_cast<int>(l.outputs.size()) - 1 : -1);
    for (size_t i = 0; i < outputs.size(); ++i) {
      const GUID category = pel::PinCategory(outputs[i]);
      // This default also covers the 1000TV, whose pins have names of their own.
      GUID want = PIN_CATEGORY_CAPTURE;  // the capture pins, the stream pin and the bus
      if (names[i] == "Video Preview") want = PIN_CATEGORY_PREVIEW;
      if (names[i] == "VBI") want = PIN_CATEGORY_VBI;
      // The PX-TV402U's device class takes its sound pin from the audio category.
      if (names[i] == "Audio Capture" && std::string_view(l.key) == "PX-TV402U") want = KSCATEGORY_AUDIO;
      EXPECT_EQ(category, want) << names[i];
    }
  }
}

// The M775's preview: capture filter (bus pin 4) to the encoder to the MPEG-2
// Demultiplexer, whose "Audio" and "Video" pins the device class makes and maps to the
// stream ids 0xC0 and 0xE0. The encoder was programmed through the card's helper library.
TEST_F(EncoderDevices, TheM775StreamSplitsOnTheDemultiplexerAsProgrammed) {
  ASSERT_EQ(pel::RegisterMediaFilters(), S_OK);
  // The helper library loaded further down has to be in place first.
  InstallHelperLibraries();
  auto card = std::make_shared<CSimCard>(*FindCardModel("M775"), 0, 0);
  card->AddTvStation(4, "NTV");
  // Tunes the card directly, so the graph needs no tuner filter. The station was added before,
  // which gives channel 4 a signal.
  ASSERT_EQ(card->PutChannel(4), S_OK);
  CComPtr<IBaseFilter> capture, encoder, demux;
  ASSERT_EQ(CreateCaptureFilter(card, IBaseFilter::kIid, reinterpret_cast<void**>(&capture)), S_OK);
  ASSERT_EQ(CreateEncoderFilter(card, IBaseFilter::kIid, reinterpret_cast<void**>(&encoder)), S_OK);

  pel::hw::CHelperLibrary lib;
  ASSERT_EQ(lib.Load(HelperLibraryPath("AverHelperM775.so")), S_OK);
  // The two functions differ in how they take the record: by pointer here, by value in the setter.
  // The signatures must be those of the library's functions.
  auto get = lib.Function<int(IUnknown*, MpegParam*)>("AVER_GetMPEGParam");
  auto set = lib.Function<int(IUnknown*, MpegParam)>("AVER_SetMPEGParam");
  ASSERT_TRUE(get && set);
  // Audio 192 kbit/s, video 3000 kbit/s constant, 352x240, closed groups.
  ProgramRecord(get, set, {{2, 192}, {4, 3000}, {5, 3000}, {6, 0}, {8, 3}, {9, 352}, {10, 240}, {12, 1}},
                static_cast<IUnknown*>(capture.Get()));

  CPinRecording rec;
  ASSERT_EQ(rec.Add(capture, u"M775 Video Capture"), S_OK);
  ASSERT_EQ(rec.Add(encoder, u"AVerMedia MPEG Encoder (61153)"), S_OK);
  ASSERT_EQ(demux.CoCreateInstance(CLSID_MPEG2Demultiplexer, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  ASSERT_EQ(rec.Add(demux, u"MPEG-2 Demultiplexer"), S_OK);
  auto control = Query<IMpeg2Demultiplexer>(demux.Get());
  ASSERT_TRUE(control);
  CMediaType audio(MEDIATYPE_Audio);
  audio.SetSubtype(&MEDIASUBTYPE_MPEG2_AUDIO);
  audio.SetFormatType(&FORMAT_WaveFormatEx);
  MPEG1WAVEFORMAT w{};
  // Tag 0x50 is MPEG audio, and 22 is the size of the MPEG1WAVEFORMAT fields after the 18-byte
  // WAVEFORMATEX. The average byte rate of 1 is not the stream's real one: 192 kbit/s would be
  // 24000. The probe at the end reads the rate from the recorded sound itself.
  w.wfx = {0x50, 2, 48000, 1, 1, 0, 22};
  // Layer II, and below it mode 1, plain stereo.
  w.fwHeadLayer = 2;
  w.fwHeadMode = 1;
  audio.SetFormat(reinterpret_cast<const BYTE*>(&w), sizeof w);
  CComPtr<IPin> audioPin, videoPin;
  ASSERT_EQ(control->CreateOutputPin(&audio, u"Audio", &audioPin), S_OK);
  // With this content type the pin delivers the bare elementary stream without packet headers, so
  // the recorded file can be probed as plain MPEG audio.
  ASSERT_EQ(Query<IMPEG2StreamIdMap>(audioPin.Get())->MapStreamId(0xC0, MPEG2_PROGRAM_ELEMENTARY_STREAM, 0, 0), S_OK);
  CMediaType video(MEDIATYPE_Video);
  video.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
  video.SetFormatType(&FORMAT_MPEG2Video);
  // 136 bytes is a whole MPEG2VIDEOINFO: 112 of VIDEOINFOHEADER2, five 4-byte fields and one
  // 4-byte element of sequence header.
  BYTE* block = video.AllocFormatBuffer(136);
  MPEG2VIDEOINFO v{};
  v.hdr.rcSource = {0, 0, 352, 240};
  v.hdr.dwPictAspectRatioX = 4;
  v.hdr.dwPictAspectRatioY = 3;
  v.hdr.bmiHeader.biSize = 40;
  v.hdr.bmiHeader.biWidth = 352;
  v.hdr.bmiHeader.biHeight = 240;
  // Copies the 132 bytes before the sequence header. cbSequenceHeader among them is 0, so the type
  // announces no header. The block must be filled before the pin is created from this type.
  std::memcpy(block, &v, offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
  ASSERT_EQ(control->CreateOutputPin(&video, u"Video", &videoPin), S_OK);
  ASSERT_EQ(Query<IMPEG2StreamIdMap>(videoPin.Get())->MapStreamId(0xE0, MPEG2_PROGRAM_ELEMENTARY_STREAM, 0, 0), S_OK);

  ASSERT_EQ(rec.graph->Connect(Pins(capture, PINDIR_OUTPUT)[4], Pins(encoder, PINDIR_INPUT)[0]), S_OK);
  ASSERT_EQ(rec.graph->Connect(Pins(encoder, PINDIR_OUTPUT)[0], Pins(demux, PINDIR_INPUT)[0]), S_OK);
  // Both demultiplexer pins get their file before the run, so picture and sound come from the same
  // 2.5 seconds.
  ASSERT_EQ(rec.Write(videoPin, "m775.m2v"), S_OK);
  ASSERT_EQ(rec.Write(audioPin, "m775.mp2"), S_OK);
  ASSERT_EQ(rec.RunFor(std::chrono::milliseconds(2500)), S_OK);
  rec.graph.Release();

  const std::string es = pel::testkit::RootPath("m775.m2v");
  // A bare video stream carries no frame count, so -count_frames makes ffprobe decode it and
  // count. A field missing from the answer makes at() throw, which fails the test.
  const auto pictures =
      Probe(es, "stream=codec_name,width,height,r_frame_rate,nb_read_frames", {"-f", "mpegvideo", "-count_frames"});
  EXPECT_EQ(pictures.at("codec_name"), "mpeg2video");
  EXPECT_EQ(pictures.at("width"), "352");
  EXPECT_EQ(pictures.at("height"), "240");
  EXPECT_EQ(pictures.at("r_frame_rate"), "30000/1001");
  // The rate written in the sequence header must be exactly the programmed 3000 kbit/s.
  EXPECT_EQ(SequenceBitRate(pel::testkit::ReadBytes(es)), 3'000'000);
  // The rate really used is only bounded from above, at 3,900,000 bit/s; pictures that need fewer
  // bits pass as well.
  EXPECT_LT(AverageBitRate(es, pictures.at("nb_read_frames"), pictures.at("r_frame_rate")), 3'000'000 * 1.3);
  // ffprobe's mp3 demuxer reads Layer II as well, and the codec name tells which layer it found.
  const auto sound =
      Probe(pel::testkit::RootPath("m775.mp2"), "stream=codec_name,sample_rate,bit_rate,channels", {"-f", "mp3"});
  EXPECT_EQ(sound.at("codec_name"), "mp2");
  EXPECT_EQ(sound.at("sample_rate"), "48000");
  EXPECT_EQ(sound.at("bit_rate"), "192000");
  EXPECT_EQ(sound.at("channels"), "2");
}

}  // namespace
