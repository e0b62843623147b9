// The encoders make what they were programmed for: through the helper library's MPEG
// record (each card family's layout), the vendor records of the PLEXTOR cards, or
// IAMStreamConfig::SetFormat with a capability's type. ffprobe reads the size, frame rate
// and sound of what they wrote; the sequence header gives the bit rate.
#include "encoder_kit.h"

#include "platform/dshow/device_enum.h"
#include "platform/hw/encoded_stream.h"
#include "platform/hw/encoder_program.h"
#include "platform/hw/px_vendor.h"
#include "platform/hw/sim_devices.h"
#include "platform/hw/sim_encoder.h"
#include "platform/hw/sim_filters.h"
#include "platform/media/media_filters.h"

#include <cstring>
#include <functional>

namespace {

using namespace pel::hw;
using namespace enckit;

// Looks at the output pins alone and compares the whole name, case included. A null filter or an
// unmatched name gives a null pointer, so a caller has to test the result before using it.
CComPtr<IPin> PinNamed(IBaseFilter* f, const char* name) {
  for (auto& p : Pins(f, PINDIR_OUTPUT))
    if (PinName(p) == name) return p;
  return {};
}

// A configuration record as the PLEXTOR device classes make it: the first entries of the
// capability block that fit, and the rate block.
std::vector<std::uint8_t> VendorRecord(const std::uint8_t* caps, const char* codec, int width, int height,
                                       std::uint32_t rate, std::uint32_t target, std::uint32_t peak,
                                       std::uint32_t buffer) {
  using namespace px;
  // The record starts zeroed. A codec, size or rate that the capability block does not list leaves
  // its part zero and nothing is reported here; the caller learns of it from SetConfiguration's
  // answer.
  std::vector<std::uint8_t> r(kConfigBytes);
  for (std::uint32_t i = 0; i < Read32(caps + kCodecCount); ++i) {
    const std::uint8_t* e = caps + kCodecs + i * kCodecEntry;
    // A search for part of the name, so a short word is enough, and the first entry containing it
    // wins. The entry's text must end with a zero, since strstr reads until it finds one.
    if (std::strstr(reinterpret_cast<const char*>(e), codec)) {
      std::memcpy(&r[kConfigCodec], e, kCodecEntry);
      break;
    }
  }
  for (std::uint32_t i = 0; i < Read32(caps + kSizeCount); ++i) {
    const std::uint8_t* e = caps + kSizes + i * kSizeEntry;
    // Only width and height are compared, not the entry's tag. Where two entries share a picture
    // size, the one listed first goes into the record, tag and limits included.
    if (Read32(e + kSizeWidth) == static_cast<std::uint32_t>(width) &&
        Read32(e + kSizeHeight) == static_cast<std::uint32_t>(height)) {
      std::memcpy(&r[kConfigSize], e, kSizeEntry);
      break;
    }
  }
  for (std::uint32_t i = 0; i < Read32(caps + kRateCount); ++i) {
    const std::uint8_t* e = caps + kRates + i * kRateEntry;
    // Rates are counted over 1001: 30000 stands for 29.97 pictures a second and 30030 for exactly
    // 30.
    if (Read32(e + kRateValue) == rate) {
      std::memcpy(&r[kConfigRate], e, kRateEntry);
      break;
    }
  }
  // The rate block is built here and not copied from the capabilities. Its leading marks are
  // needed: a record whose first word is zero is refused. Target, peak and buffer go in as given,
  // without a check, so that tests can also make bad records.
  std::uint8_t* b = &r[kConfigRateBlock];
  Write32(b, kRateBlockMagic0);
  Write32(b + 4, kRateBlockMagic1);
  Write32(b + kRateBlockTarget, target);
  Write32(b + kRateBlockPeak, peak);
  Write32(b + kRateBlockBuffer, buffer);
  Write32(b + 24, kRateBlockUnits);
  return r;
}

// The first capability of a pin with that picture size and subtype (GUID_NULL: any), as
// the device classes walk them; its type is handed out (null when none fits).
AM_MEDIA_TYPE* FindCapability(IPin* pin, int width, int height, const GUID& subtype) {
  // A pin without IAMStreamConfig and a pin without a fitting capability both give null. The size
  // of 128 is that of VIDEO_STREAM_CONFIG_CAPS; with any other size GetStreamCaps could write past
  // the local structure or leave it partly filled.
  auto config = Query<IAMStreamConfig>(pin);
  int count = 0, size = 0;
  if (!config || FAILED(config->GetNumberOfCapabilities(&count, &size)) || size != 128) return nullptr;
  for (int i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* mt = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps{};
    if (config->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps)) != S_OK) continue;
    // The picture size is taken from the capability structure, not from the type's format block.
    // The type returned here belongs to the caller, who frees it with DeleteMediaType; those
    // passed over are freed in the loop.
    if (caps.InputSize.cx == width && caps.InputSize.cy == height && (subtype == GUID_NULL || mt->subtype == subtype))
      return mt;
    DeleteMediaType(mt);
  }
  return nullptr;
}

// What a case's program may work on. The encoder stays null for a model without an encoder filter.
// The library has to stay loaded as long as functions from it are called, which includes the call
// made by done.
struct Context {
  std::shared_ptr<CSimCard> card;
  CComPtr<IBaseFilter> capture, encoder;
  CHelperLibrary lib;
  std::function<void()> done;  // what the device class does at its teardown
};

// One row: how to program a card, and what must then be found in its recording. Bit rates here are
// in bit/s, while the helper libraries' records take kbit/s. Rates given as strings are compared
// with ffprobe's text as it stands, so "30/1" and "30030/1001" would not be equal.
struct ProgramCase {
  const char* name;
  const char* model;
  const char* pin;  // capture filter pin; null: the encoder's output
  std::function<void(Context&)> program;
  std::vector<std::string> probeFormat;  // elementary streams: their demuxer
  const char* codec;
  int width, height;
  const char* rate;
  long headerBitRate;  // 0: not in the stream's headers
  long peak;           // the average stays below it
  const char* soundRate;  // null: no sound
  const char* soundBitRate;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in messages;
// without it the structure would appear as a dump of bytes.
void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

// Looks up a library function by name and signature. It returns a value, so it can't use ASSERT,
// which needs a void function; a missing name is reported and null handed back. The signature F
// must match the library's, as nothing checks it at the call.
template <typename F>
F* Function(CHelperLibrary& lib, const char* name) {
  F* f = lib.Function<F>(name);
  EXPECT_TRUE(f) << name;
  return f;
}

// The index of a value depends on the card family: the width is entry 9 for the 1500TV and the
// M111 but entry 8 for the 1000TV. Entries a row does not list keep what the library's Get
// function returned. The header rates are multiples of 400 bit/s, the unit of the sequence header,
// so they can be compared exactly.
const ProgramCase kCases[] = {
    {"1500TV record", "1500TV", "MPEG Stream",
     [](Context& c) {
       ASSERT_EQ(c.lib.Load(HelperLibraryPath("AverHelper1500.so")), S_OK);
       // The record asks for 2500 in entry 4 and 4000 in entry 5, and the row expects 4'000'000 in
       // the header: the sequence header carries the larger of the two. Entry 3 is not set and
       // keeps its value.
       ProgramRecord(Function<int(IUnknown*, MpegParam*)>(c.lib, "AVER_GetMPEGParam"),
                     Function<int(IUnknown*, MpegParam)>(c.lib, "AVER_SetMPEGParam"),
                     {{0, 0}, {1, 44100}, {2, 128}, {4, 2500}, {5, 4000}, {6, 1}, {7, 12}, {8, 3}, {9, 352}, {10, 480},
                      {11, 0}, {12, 1}},
                     static_cast<IUnknown*>(c.capture.Get()));
     },
     {}, "mpeg2video", 352, 480, "30000/1001", 4'000'000, 4'000'000, "44100", "128000"},
    {"1000TV record, MPEG-1", "1000TV", "Video/Muxed Out",
     [](Context& c) {
       ASSERT_EQ(c.lib.Load(HelperLibraryPath("AverHelper1000.so")), S_OK);
       // This library's functions take no filter, so the card must be registered before this call.
       // The test does that ahead of running the program.
       ASSERT_EQ(Function<int()>(c.lib, "AVER_HWInit")(), 0);  // finds the registered card
       // The lambda holds the context by reference. That works because the test body owns the
       // context and calls done itself before it returns.
       c.done = [&c] { EXPECT_EQ(Function<int()>(c.lib, "AVER_Free")(), 0); };  // and lets it go
       // The sound rate of 200 kbit/s goes up to the next the chip makes.
       ProgramRecord(Function<int(MpegParam*)>(c.lib, "AVER_GetMPEGParam"),
                     Function<int(MpegParam)>(c.lib, "AVER_SetMPEGParam"),
                     {{0, 0}, {1, 32000}, {2, 200}, {3, 0}, {4, 1500 | (1500 << 16)}, {5, 0}, {6, 15}, {7, 3},
                      {8, 352}, {9, 240}, {10, 1}, {11, 0}, {12, 0}});
     },
     {}, "mpeg1video", 352, 240, "30000/1001", 1'500'000, 1'500'000, "32000", "224000"},
    {"M111 record and a capability at 23.976", "M111", nullptr,
     [](Context& c) {
       ASSERT_EQ(c.lib.Load(HelperLibraryPath("AverHelperM111.so")), S_OK);
       // Entry 11 selects the video here: 4 gives MPEG-2, 5 in the next row gives DivX. The record
       // must be written before the capability is looked up, since the subtypes the pin offers
       // follow from it.
       ProgramRecord(Function<int(IUnknown*, MpegParam*)>(c.lib, "AVER_GetMPEGParam"),
                     Function<int(IUnknown*, MpegParam)>(c.lib, "AVER_SetMPEGParam"),
                     {{4, 2000}, {5, 2000}, {6, 0}, {9, 352}, {10, 240}, {11, 4}},
                     static_cast<IUnknown*>(c.encoder.Get()));
       CComPtr<IPin> out = Pins(c.encoder, PINDIR_OUTPUT)[0];
       AM_MEDIA_TYPE* mt = FindCapability(out, 352, 240, MEDIASUBTYPE_MPEG2_VIDEO);
       ASSERT_TRUE(mt);
       // The frame time is in units of 100 ns: 1001/24000 s is 417083.3 units, cut to 417083. The
       // row's expected rate of 24000/1001 comes from this change.
       reinterpret_cast<MPEG2VIDEOINFO*>(mt->pbFormat)->hdr.AvgTimePerFrame = 417083;
       EXPECT_EQ(Query<IAMStreamConfig>(out.Get())->SetFormat(mt), S_OK);
       // SetFormat does not take the type over; the caller still owns it and frees it.
       DeleteMediaType(mt);
     },
     {"-f", "mpegvideo"}, "mpeg2video", 352, 240, "24000/1001", 2'000'000, 2'000'000, nullptr, nullptr},
    {"M111 DivX record and the first capability of its size", "M111", nullptr,
     [](Context& c) {
       ASSERT_EQ(c.lib.Load(HelperLibraryPath("AverHelperM111.so")), S_OK);
       ProgramRecord(Function<int(IUnknown*, MpegParam*)>(c.lib, "AVER_GetMPEGParam"),
                     Function<int(IUnknown*, MpegParam)>(c.lib, "AVER_SetMPEGParam"),
                     {{4, 3000}, {5, 4000}, {6, 1}, {9, 640}, {10, 480}, {11, 5}}, static_cast<IUnknown*>(c.encoder.Get()));
       CComPtr<IPin> out = Pins(c.encoder, PINDIR_OUTPUT)[0];
       AM_MEDIA_TYPE* mt = FindCapability(out, 640, 480, GUID_NULL);  // a DivX recording takes any format
       ASSERT_TRUE(mt);
       // The search took any subtype, so this shows that the first 640x480 capability is already
       // DivX once the record has asked for it.
       EXPECT_EQ(mt->subtype, MEDIASUBTYPE_DIVX_VES);
       EXPECT_EQ(Query<IAMStreamConfig>(out.Get())->SetFormat(mt), S_OK);
       DeleteMediaType(mt);
     },
     {"-f", "m4v"}, "mpeg4", 640, 480, "30000/1001", 0, 4'000'000, nullptr, nullptr},
    {"PX-TV432P vendor record, MPEG-1 at 30", "PX-TV432P", nullptr,
     [](Context& c) {
       auto vendor = Query<IPxVesEncoder>(c.encoder.Get());
       ASSERT_TRUE(vendor);
       // The buffer must have the full size of the capability block; one byte less is refused with
       // E_INVALIDARG.
       std::vector<std::uint8_t> caps(px::kCapabilityBytes);
       ASSERT_EQ(vendor->GetCapabilities(caps.data(), static_cast<ULONG>(caps.size())), S_OK);
       // 30030 over 1001 is exactly 30, hence the expected "30/1". Target and peak are equal, and
       // the header must repeat them: 1'350'000 is 3375 units of 400 bit/s.
       auto record = VendorRecord(caps.data(), "MPEG1", 320, 240, 30030, 1'350'000, 1'350'000, 1'350'000);
       ASSERT_EQ(vendor->SetConfiguration(record.data(), static_cast<ULONG>(record.size())), S_OK);
       CComPtr<IPin> out = Pins(c.encoder, PINDIR_OUTPUT)[0];
       AM_MEDIA_TYPE* mt = FindCapability(out, 320, 240, MEDIASUBTYPE_MPEG1Payload);
       ASSERT_TRUE(mt);
       EXPECT_EQ(Query<IAMStreamConfig>(out.Get())->SetFormat(mt), S_OK);  // keeps the record's rates
       DeleteMediaType(mt);
     },
     {"-f", "mpegvideo"}, "mpeg1video", 320, 240, "30/1", 1'350'000, 1'350'000, nullptr, nullptr},
    {"PX-TV402U vendor record, MPEG-4 on the capture pin", "PX-TV402U", "Video Capture",
     [](Context& c) {
       auto config = Query<IPxEncoderConfig>(c.capture.Get());
       ASSERT_TRUE(config);
       // Asked of the configuration interface, not of the filter; by COM's rules both lead to the
       // same object. On this model the capture filter itself takes the encoder's record.
       auto caps402 = Query<IPxEncoderCaps>(config.Get());
       ASSERT_TRUE(caps402);
       std::vector<std::uint8_t> caps(px::kCapabilityBytes);
       ASSERT_EQ(caps402->GetCapabilities(caps.data(), static_cast<ULONG>(caps.size())), S_OK);
       // The target is 3'000'000 and the peak 4'000'000; the row's limit for the average is taken
       // from the peak. MPEG-4 has no MPEG sequence header, so the row's header rate is 0 and that
       // check is left out.
       auto record = VendorRecord(caps.data(), "Microsoft", 640, 480, 30000, 3'000'000, 4'000'000, 1'835'008);
       ASSERT_EQ(config->SetConfiguration(record.data(), static_cast<ULONG>(record.size())), S_OK);
     },
     {"-f", "m4v"}, "mpeg4", 640, 480, "30000/1001", 0, 4'000'000, nullptr, nullptr},
};

class EncoderPrograms : public ::testing::TestWithParam<ProgramCase> {
 protected:
  void SetUp() override {
    // On a thread that is already initialised this answers S_FALSE, which is no error, so the
    // result is not asserted.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // The filters must be registered before the test body runs, because the recording creates its
    // File Writer by class id.
    ASSERT_EQ(pel::RegisterSystemDeviceEnum(), S_OK);
    ASSERT_EQ(pel::RegisterSystemFilters(), S_OK);
    // A failed ASSERT inside the helper returns only from the helper, but GoogleTest still counts
    // it as a fatal failure of SetUp and skips the test body.
    InstallHelperLibraries();
  }
};

// Programs the card first and builds the graph afterwards, so the settings are in place when the
// pins connect. The recording is then checked three ways: ffprobe's fields, the bit rate in the
// header, and a full decode.
TEST_P(EncoderPrograms, TheStreamHasTheProgrammedSizeAndRates) {
  const ProgramCase& k = GetParam();
  Context c;
  c.card = std::make_shared<CSimCard>(*FindCardModel(k.model), 0, 0);
  c.card->AddTvStation(1, "NHK G");
  // Has to come before the program runs: the 1000TV's library looks for a registered card when it
  // is initialised.
  const DWORD cookie = RegisterSimulatedCards({c.card});
  ASSERT_EQ(CreateCaptureFilter(c.card, IBaseFilter::kIid, reinterpret_cast<void**>(&c.capture)), S_OK);
  if (c.card->Model().encoderName) {
    ASSERT_EQ(CreateEncoderFilter(c.card, IBaseFilter::kIid, reinterpret_cast<void**>(&c.encoder)), S_OK);
  }
  k.program(c);
  // An ASSERT that fails inside the program leaves only that lambda. Without this check the test
  // would go on with a card that is half programmed.
  if (HasFatalFailure()) return;

  CPinRecording rec;
  ASSERT_EQ(rec.Add(c.capture, u"Capture"), S_OK);
  CComPtr<IPin> out;
  if (k.pin) {
    out = PinNamed(c.capture, k.pin);
  } else {
    ASSERT_EQ(rec.Add(c.encoder, u"Encoder"), S_OK);
    // Capture must feed the encoder before the writer is attached to the encoder's output. The
    // index counts output pins in the order the filter enumerates them, and it depends on the
    // model.
    ASSERT_EQ(rec.graph->ConnectDirect(Pins(c.capture, PINDIR_OUTPUT)[EncoderFeedPin(c.card->Model())],
                                       Pins(c.encoder, PINDIR_INPUT)[0], nullptr),
              S_OK);
    out = Pins(c.encoder, PINDIR_OUTPUT)[0];
  }
  ASSERT_TRUE(out);
  // The same file name serves every row; Write removes the old file first, so a recording from an
  // earlier row can't pass for this one.
  ASSERT_EQ(rec.Write(out, "programmed.mpg"), S_OK);
  // Two seconds are about 60 pictures at 29.97 a second and 48 at 23.976, well over the 30 asked
  // for below.
  ASSERT_EQ(rec.RunFor(std::chrono::milliseconds(2000)), S_OK);
  // The order matters: the graph goes first, and with it the File Writer, so the file is closed
  // before it is read. Then the helper library lets go of the card, and last the registration is
  // withdrawn.
  rec.graph.Release();
  if (c.done) c.done();
  RemoveSimulatedCards(cookie);

  const std::string file = pel::testkit::RootPath("programmed.mpg");
  std::vector<std::string> before = k.probeFormat;
  // An elementary stream needs its demuxer named, so those options come first. Counting frames
  // makes ffprobe decode the stream, and nb_read_frames is filled only then.
  before.insert(before.end(), {"-select_streams", "v:0", "-count_frames"});
  const auto v = Probe(file, "stream=codec_name,width,height,r_frame_rate,nb_read_frames", before);
  // A field ffprobe did not print makes at() throw, which fails the test, so a recording without
  // video can't slip through.
  EXPECT_EQ(v.at("codec_name"), k.codec);
  EXPECT_EQ(v.at("width"), std::to_string(k.width));
  EXPECT_EQ(v.at("height"), std::to_string(k.height));
  EXPECT_EQ(v.at("r_frame_rate"), k.rate);
  ASSERT_GT(std::stoi(v.at("nb_read_frames")), 30);
  // The whole file is measured, so in a program stream the sound and the packet headers count too;
  // the factor 1.3 leaves room for them. With a peak of 4'000'000 the limit is 5'200'000 bit/s,
  // about 1.3 MB for 60 pictures at 29.97.
  EXPECT_LT(AverageBitRate(file, v.at("nb_read_frames"), v.at("r_frame_rate")), k.peak * 1.3);
  if (k.headerBitRate) {
    // The program streams' video, taken out by ffmpeg, carries the same header.
    std::vector<std::uint8_t> es = pel::testkit::ReadBytes(file);
    // The recorded bytes are scanned directly for the first sequence header, in program and
    // elementary streams alike. A header rate of 4'000'000 is stored as 10000 units; 0 comes back
    // when no header is found.
    EXPECT_EQ(SequenceBitRate(es), k.headerBitRate);
  }
  if (k.soundRate) {
    // No demuxer is named here: the rows with sound are program streams, which ffprobe recognises
    // by itself.
    const auto a = Probe(file, "stream=codec_name,sample_rate,bit_rate", {"-select_streams", "a:0"});
    EXPECT_EQ(a.at("codec_name"), "mp2");
    EXPECT_EQ(a.at("sample_rate"), k.soundRate);
    EXPECT_EQ(a.at("bit_rate"), k.soundBitRate);
  }
  // Decodes the whole recording and throws the pictures away. ffmpeg can exit with 0 after
  // reporting damaged data, so its output must be empty as well.
  auto decode = pel::testkit::RunProgram([&] {
    std::vector<std::string> argv = {"ffmpeg", "-v", "error"};
    argv.insert(argv.end(), k.probeFormat.begin(), k.probeFormat.end());
    argv.insert(argv.end(), {"-i", file, "-f", "null", "-"});
    return argv;
  }());
  EXPECT_EQ(decode.exitCode, 0);
  EXPECT_EQ(decode.out + decode.err, "");
}

// Test names may hold only letters, digits and underscores: "1500TV record" becomes
// "1500TV_record". Two case names must therefore differ in more than their punctuation, or the
// suite would have duplicate names.
INSTANTIATE_TEST_SUITE_P(Cards, EncoderPrograms, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string n;
  for (const char* p = info.param.name; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return n;
});

// Each case changes one setting of a valid default, so a refusal can be traced to that setting.
// Whether MPEG-4 is allowed depends on the output: an elementary stream takes it, a program stream
// does not.
TEST(EncoderSettingsCheck, RefusesWhatTheChipCannotMake) {
  struct Case {
    const char* name;
    std::function<void(EncoderSettings&)> change;
    EncodedOutput output;
    HRESULT want;
  };
  // The values are picked to break one rule at a time: 722 and 62 are even, so they fail for their
  // size and not for being odd. The default rate has 1001 as its denominator, so 15000 means
  // 14.985 pictures. A peak of 5000 fails against the default video rate of 6000.
  const Case cases[] = {
      {"defaults", [](EncoderSettings&) {}, EncodedOutput::ProgramStream, S_OK},
      {"odd width", [](EncoderSettings& s) { s.width = 351; }, EncodedOutput::ProgramStream, E_INVALIDARG},
      {"too wide", [](EncoderSettings& s) { s.width = 722; }, EncodedOutput::ProgramStream, E_INVALIDARG},
      {"too small", [](EncoderSettings& s) { s.height = 62; }, EncodedOutput::ProgramStream, E_INVALIDARG},
      {"14.985 frames", [](EncoderSettings& s) { s.rateNum = 15000; }, EncodedOutput::ProgramStream, E_INVALIDARG},
      {"no frame rate", [](EncoderSettings& s) { s.rateDen = 0; }, EncodedOutput::ProgramStream, E_INVALIDARG},
      {"30 frames as 30030/1001", [](EncoderSettings& s) { s.rateNum = 30030; }, EncodedOutput::ProgramStream, S_OK},
      {"video too slow", [](EncoderSettings& s) { s.videoKbps = 299; }, EncodedOutput::ProgramStream, E_INVALIDARG},
      {"video too fast", [](EncoderSettings& s) { s.videoKbps = 15001; }, EncodedOutput::ProgramStream, E_INVALIDARG},
      {"peak below the rate", [](EncoderSettings& s) { s.peakKbps = 5000; }, EncodedOutput::ProgramStream, E_INVALIDARG},
      {"22050 Hz", [](EncoderSettings& s) { s.audioRate = 22050; }, EncodedOutput::ProgramStream, E_INVALIDARG},
      {"sound 385 kbit/s", [](EncoderSettings& s) { s.audioKbps = 385; }, EncodedOutput::ProgramStream, E_INVALIDARG},
      {"sound 0 kbit/s", [](EncoderSettings& s) { s.audioKbps = 0; }, EncodedOutput::ProgramStream, E_INVALIDARG},
      {"no group", [](EncoderSettings& s) { s.gop = 0; }, EncodedOutput::ProgramStream, E_INVALIDARG},
      {"MPEG-4 program stream", [](EncoderSettings& s) { s.video = EncodedVideo::Mpeg4; }, EncodedOutput::ProgramStream,
       E_INVALIDARG},
      {"MPEG-4 elementary", [](EncoderSettings& s) { s.video = EncodedVideo::Mpeg4; }, EncodedOutput::VideoElementary,
       S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderSettings s;
    c.change(s);
    std::string why;
    EXPECT_EQ(CheckEncoderSettings(s, c.output, nullptr, &why), c.want);
    // The explanation must be there exactly when the settings are refused; a text left behind on
    // success fails too.
    EXPECT_EQ(why.empty(), c.want == S_OK) << why;
  }
  // The third argument receives the settings as the chip will make them: 200 kbit/s of sound goes
  // up to 224, 30030/1001 is reduced to 30/1, and a peak that was not set is filled in. Either of
  // the last two arguments may be null.
  EncoderSettings s, fixed;
  s.audioKbps = 200;
  s.rateNum = 30030;
  ASSERT_EQ(CheckEncoderSettings(s, EncodedOutput::ProgramStream, &fixed, nullptr), S_OK);
  EXPECT_EQ(fixed.audioKbps, 224);
  EXPECT_EQ(fixed.rateNum, 30);
  EXPECT_EQ(fixed.rateDen, 1);
  EXPECT_EQ(fixed.peakKbps, 9000);  // one and a half times 6000
}

// Of two ways of programming one setting, the later counts.
TEST(EncoderSettingsCheck, TheLaterProgrammingCounts) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // No filter is needed for the first part: the settings are worked out from the driver values
  // stored on the card, which the records and the single setters both write.
  auto card = std::make_shared<CSimCard>(*FindCardModel("1500TV"), 0, 0);
  EncoderSettings defaults;
  defaults.peakKbps = defaults.videoKbps;  // a constant bit rate until told otherwise
  EXPECT_EQ(ProgrammedSettings(*card), defaults);
  card->SetDriverValue("MPEG9", 352);  // the record's width
  EXPECT_EQ(ProgrammedSettings(*card).width, 352);
  card->SetDriverValue("VideoWidth", 640);  // the single setter after it
  EXPECT_EQ(ProgrammedSettings(*card).width, 640);
  card->SetDriverValue("MPEG9", 480);
  EXPECT_EQ(ProgrammedSettings(*card).width, 480);
  card->SetDriverValue("MPEG4", 0);  // a preset without a bit rate: the chip keeps its own
  EXPECT_EQ(ProgrammedSettings(*card).videoKbps, 6000);
  // The record of another family means something else in the same place.
  auto m111 = std::make_shared<CSimCard>(*FindCardModel("M111"), 0, 0);
  m111->SetDriverValue("MPEG9", 352);
  m111->SetDriverValue("MPEG11", 6);
  EXPECT_EQ(ProgrammedSettings(*m111).width, 352);
  EXPECT_EQ(ProgrammedSettings(*m111).video, EncodedVideo::Mpeg4);
  // Entry 11 has its own meaning on the 1500TV: 1 is MPEG-1 and 0 is MPEG-2. The card is left on
  // MPEG-1 for the capability checks below.
  card->SetDriverValue("MPEG11", 1);
  EXPECT_EQ(ProgrammedSettings(*card).video, EncodedVideo::Mpeg1);

  // A capability's type on the stream pin: its size; it keeps the programmed rates.
  CComPtr<IBaseFilter> capture;
  ASSERT_EQ(CreateCaptureFilter(card, IBaseFilter::kIid, reinterpret_cast<void**>(&capture)), S_OK);
  CComPtr<IPin> stream = PinNamed(capture, "MPEG Stream");
  ASSERT_TRUE(stream);
  // Set ahead of SetFormat, so that the 4000 read at the end shows that choosing a capability
  // leaves the bit rate alone.
  card->SetDriverValue("VideoBitRate", 4000);
  // One capability per size, of the system the card was programmed for.
  AM_MEDIA_TYPE* mt = FindCapability(stream, 320, 240, MEDIASUBTYPE_MPEG1System);
  ASSERT_TRUE(mt);
  DeleteMediaType(mt);
  EXPECT_FALSE(FindCapability(stream, 320, 240, MEDIASUBTYPE_MPEG2_PROGRAM));
  // Back to MPEG-2: the same pin must now offer the program stream subtype it lacked a moment ago.
  card->SetDriverValue("MPEG11", 0);
  mt = FindCapability(stream, 320, 240, MEDIASUBTYPE_MPEG2_PROGRAM);
  ASSERT_TRUE(mt);
  ASSERT_EQ(Query<IAMStreamConfig>(stream.Get())->SetFormat(mt), S_OK);
  // The accepted type is reused with a width above the limit of 720. The refusal must also leave
  // the earlier choice in force, which the final check for 320 confirms.
  reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader.biWidth = 722;
  EXPECT_EQ(Query<IAMStreamConfig>(stream.Get())->SetFormat(mt), VFW_E_TYPE_NOT_ACCEPTED);
  DeleteMediaType(mt);
  const EncoderSettings s = ProgrammedSettings(*card);
  EXPECT_EQ(s.width, 320);
  EXPECT_EQ(s.height, 240);
  EXPECT_EQ(s.videoKbps, 4000);
}

TEST(EncoderSettingsCheck, AProgramStreamStaysMpeg2WhenTheEncoderMakesMpeg4) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // Needed for the File Writer in the recording below.
  ASSERT_EQ(pel::RegisterSystemFilters(), S_OK);
  auto card = std::make_shared<CSimCard>(*FindCardModel("M111"), 0, 0);
  card->SetDriverValue("MPEG11", 6);  // MPEG-4 in the M111's record
  CComPtr<IBaseFilter> capture, encoder;
  ASSERT_EQ(CreateCaptureFilter(card, IBaseFilter::kIid, reinterpret_cast<void**>(&capture)), S_OK);
  ASSERT_EQ(CreateEncoderFilter(card, IBaseFilter::kIid, reinterpret_cast<void**>(&encoder)), S_OK);
  // Copies the subtype out before freeing the type that GetFormat handed over. A failure gives
  // GUID_NULL, which matches neither expected subtype.
  auto subtype = [](IPin* pin) {
    AM_MEDIA_TYPE* mt = nullptr;
    GUID g = GUID_NULL;
    if (SUCCEEDED(Query<IAMStreamConfig>(pin)->GetFormat(&mt))) {
      g = mt->subtype;
      DeleteMediaType(mt);
    }
    return g;
  };
  // Both filters share one card set to MPEG-4. The capture filter's program stream can't carry
  // that and stays MPEG-2, while the encoder's output follows the setting.
  EXPECT_EQ(subtype(PinNamed(capture, "MPEG Stream")), MEDIASUBTYPE_MPEG2_PROGRAM);
  EXPECT_EQ(subtype(Pins(encoder, PINDIR_OUTPUT)[0]), MEDIASUBTYPE_MP4S);
  // And it runs.
  CPinRecording rec;
  ASSERT_EQ(rec.Add(capture, u"Capture"), S_OK);
  ASSERT_EQ(rec.Write(PinNamed(capture, "MPEG Stream"), "mpeg2.mpg"), S_OK);
  ASSERT_EQ(rec.RunFor(std::chrono::milliseconds(1200)), S_OK);
  rec.graph.Release();
  EXPECT_EQ(Probe(pel::testkit::RootPath("mpeg2.mpg"), "stream=codec_name", {"-select_streams", "v:0"}).at("codec_name"),
            "mpeg2video");
}

TEST(EncoderSettingsCheck, TheEncodersTakeTheOutsideEncodersSettings) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  auto card = std::make_shared<CSimCard>(*FindCardModel("M775"), 0, 0);
  CComPtr<IBaseFilter> encoder;
  ASSERT_EQ(CreateEncoderFilter(card, IBaseFilter::kIid, reinterpret_cast<void**>(&encoder)), S_OK);
  auto config = Query<IMpegEncoderConfig>(encoder.Get());
  ASSERT_TRUE(config);
  // Each row breaks one of the four values: a bit rate too low, one too high, an unknown video
  // kind, a third value other than 0, and a last value other than 0 or 1.
  const DWORD bad[][4] = {{100, 2, 0, 0}, {20000, 2, 0, 0}, {4000, 3, 0, 0}, {4000, 2, 1, 0}, {4000, 2, 0, 2}};
  for (const auto& b : bad) EXPECT_EQ(config->SetSettings(b), E_INVALIDARG);
  // The first value is the video rate in kbit/s, a 1 in the second selects MPEG-1, and a 1 in the
  // last turns on the variable bit rate. The settings read from the card below confirm all three.
  const DWORD good[4] = {4000, 1, 0, 1};
  ASSERT_EQ(config->SetSettings(good), S_OK);
  DWORD back[4] = {};
  ASSERT_EQ(config->GetSettings(back), S_OK);
  EXPECT_EQ(std::vector<DWORD>(back, back + 4), std::vector<DWORD>(good, good + 4));
  const EncoderSettings s = ProgrammedSettings(*card);
  EXPECT_EQ(s.videoKbps, 4000);
  EXPECT_EQ(s.video, EncodedVideo::Mpeg1);
  EXPECT_TRUE(s.vbr);
}

// Gives each test a new card, so no test sees a record set by another. The filter is used
// directly, without a graph or registered cards.
class VendorRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    card_ = std::make_shared<CSimCard>(*FindCardModel("PX-TV432P"), 0, 0);
    ASSERT_EQ(CreateEncoderFilter(card_, IBaseFilter::kIid, reinterpret_cast<void**>(&encoder_)), S_OK);
    vendor_ = Query<IPxVesEncoder>(encoder_.Get());
    ASSERT_TRUE(vendor_);
    caps_.resize(px::kCapabilityBytes);
    ASSERT_EQ(vendor_->GetCapabilities(caps_.data(), static_cast<ULONG>(caps_.size())), S_OK);
  }
  std::shared_ptr<CSimCard> card_;
  CComPtr<IBaseFilter> encoder_;
  CComPtr<IPxVesEncoder> vendor_;
  std::vector<std::uint8_t> caps_;
};

TEST_F(VendorRecords, TheCapabilityBlockIsWholeOrNothing) {
  // The buffer is one byte short and filled with a pattern, so that even a partial write before
  // the refusal would show.
  std::vector<std::uint8_t> small(px::kCapabilityBytes - 1, 0xAB);
  EXPECT_EQ(vendor_->GetCapabilities(small.data(), static_cast<ULONG>(small.size())), E_INVALIDARG);
  EXPECT_EQ(small, std::vector<std::uint8_t>(px::kCapabilityBytes - 1, 0xAB));
  EXPECT_EQ(vendor_->GetCapabilities(nullptr, px::kCapabilityBytes), E_POINTER);
  // Every entry the device classes search for carries the NTSC tag.
  EXPECT_EQ(px::Read32(caps_.data() + px::kCodecCount), 4u);
  const std::uint8_t* size0 = caps_.data() + px::kSizes;
  EXPECT_EQ(px::Read32(size0 + px::kEntryTag), px::kTagNtsc);
  EXPECT_EQ(px::Read32(size0 + px::kSizeWidth), 720u);
  EXPECT_EQ(px::Read32(size0 + px::kSizeHeight), 480u);
  EXPECT_GT(px::Read32(size0 + px::kSizeMaxBps), px::Read32(size0 + px::kSizeMinBps));
  EXPECT_EQ(px::Read32(caps_.data() + px::kRates + px::kRateValue), 30000u);
  // Only the encoder answers the 432P's encoder interface; the capture filter has the
  // picture processing one, the 402U's capture filter neither of them.
  CComPtr<IBaseFilter> capture, capture402;
  ASSERT_EQ(CreateCaptureFilter(card_, IBaseFilter::kIid, reinterpret_cast<void**>(&capture)), S_OK);
  EXPECT_FALSE(Query<IPxVesEncoder>(capture.Get()));
  EXPECT_FALSE(Query<IPxEncoderConfig>(capture.Get()));
  EXPECT_TRUE(Query<IPxVideoProcessing>(capture.Get()));
  ASSERT_EQ(CreateCaptureFilter(std::make_shared<CSimCard>(*FindCardModel("PX-TV402U"), 0, 0), IBaseFilter::kIid,
                                reinterpret_cast<void**>(&capture402)),
            S_OK);
  EXPECT_FALSE(Query<IPxVideoProcessing>(capture402.Get()));
  EXPECT_TRUE(Query<IPxEncoderStatus>(capture402.Get()));
}

TEST_F(VendorRecords, ARecordTheEncoderDoesNotMakeIsRefusedAndChangesNothing) {
  // A record the encoder accepts, as the end of the test proves. Each case spoils a copy of it, so
  // the refusal comes from that one change.
  const auto good = VendorRecord(caps_.data(), "MPEG2", 352, 240, 30000, 2'000'000, 3'000'000, 1'835'008);
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> spoil;
  };
  const Case cases[] = {
      {"short", [](std::vector<std::uint8_t>& r) { r.pop_back(); }},
      {"unknown codec", [](std::vector<std::uint8_t>& r) { std::memcpy(&r[0], "H264", 5); }},
      {"codec name not ended",
       [](std::vector<std::uint8_t>& r) { std::memset(&r[px::kConfigCodec], 'M', px::kCodecNameBytes); }},
      {"PAL frame size",
       [](std::vector<std::uint8_t>& r) {
         px::Write32(&r[px::kConfigSize + px::kEntryTag], px::kTagPal);
       }},
      {"size not offered", [](std::vector<std::uint8_t>& r) { px::Write32(&r[px::kConfigSize + px::kSizeWidth], 704); }},
      {"25 frames (PAL)",
       [](std::vector<std::uint8_t>& r) { px::Write32(&r[px::kConfigRate + px::kRateValue], 25025); }},
      {"no rate block", [](std::vector<std::uint8_t>& r) { px::Write32(&r[px::kConfigRateBlock], 0); }},
      {"bit rate above the size's",
       [](std::vector<std::uint8_t>& r) {
         // The peak is raised along with the target. Left at 3'000'000 it would lie below the new
         // target, and the record could be refused for that reason instead.
         px::Write32(&r[px::kConfigRateBlock + px::kRateBlockTarget], 6'000'001);
         px::Write32(&r[px::kConfigRateBlock + px::kRateBlockPeak], 7'000'000);
       }},
      {"peak below target",
       [](std::vector<std::uint8_t>& r) { px::Write32(&r[px::kConfigRateBlock + px::kRateBlockPeak], 1'000'000); }},
      {"buffer too large",
       [](std::vector<std::uint8_t>& r) { px::Write32(&r[px::kConfigRateBlock + px::kRateBlockBuffer], 1'835'009); }},
  };
  const EncoderSettings before = ProgrammedSettings(*card_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = good;
    c.spoil(r);
    EXPECT_EQ(vendor_->SetConfiguration(r.data(), static_cast<ULONG>(r.size())), E_INVALIDARG);
    EXPECT_EQ(ProgrammedSettings(*card_), before);
    std::vector<std::uint8_t> back(px::kConfigBytes);
    // S_FALSE says that no record has been accepted yet, so a refused one must not be kept for
    // reading back either.
    EXPECT_EQ(vendor_->GetConfiguration(back.data(), static_cast<ULONG>(back.size())), S_FALSE);
  }
  ASSERT_EQ(vendor_->SetConfiguration(good.data(), static_cast<ULONG>(good.size())), S_OK);
  const EncoderSettings s = ProgrammedSettings(*card_);
  EXPECT_EQ(s.width, 352);
  EXPECT_EQ(s.height, 240);
  EXPECT_EQ(s.rateNum, 30000);
  EXPECT_EQ(s.rateDen, 1001);
  // The record counts in bit/s and the settings in kbit/s: 2'000'000 becomes 2000.
  EXPECT_EQ(s.videoKbps, 2000);
  EXPECT_EQ(s.peakKbps, 3000);
  EXPECT_TRUE(s.vbr);
  std::vector<std::uint8_t> back(px::kConfigBytes);
  ASSERT_EQ(vendor_->GetConfiguration(back.data(), static_cast<ULONG>(back.size())), S_OK);
  // The record comes back byte for byte, not rebuilt from the settings.
  EXPECT_EQ(back, good);
}

TEST_F(VendorRecords, PictureProcessingKeepsItsRanges) {
  CComPtr<IBaseFilter> capture;
  ASSERT_EQ(CreateCaptureFilter(card_, IBaseFilter::kIid, reinterpret_cast<void**>(&capture)), S_OK);
  auto vp = Query<IPxVideoProcessing>(capture.Get());
  ASSERT_TRUE(vp);
  // Starting from -1, which is no valid setting, shows that the getters really write their result.
  LONG mode = -1, level = -1;
  ASSERT_EQ(vp->GetYCMode(&mode), S_OK);
  EXPECT_EQ(mode, 2);  // until set
  ASSERT_EQ(vp->SetYCMode(1), S_OK);
  ASSERT_EQ(vp->SetYCLevel(2), S_OK);
  // The refused values follow accepted ones, so the reads below also prove that a refusal leaves
  // the earlier mode 1 and level 2 untouched.
  EXPECT_EQ(vp->SetYCLevel(4), E_INVALIDARG);
  EXPECT_EQ(vp->SetYCMode(3), E_INVALIDARG);
  EXPECT_EQ(vp->SetGhostReducer(-1), E_INVALIDARG);
  ASSERT_EQ(vp->SetGhostReducer(0), S_OK);
  ASSERT_EQ(vp->GetYCMode(&mode), S_OK);
  ASSERT_EQ(vp->GetYCLevel(&level), S_OK);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(level, 2);
  ASSERT_EQ(vp->GetGhostReducer(&mode), S_OK);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(vp->GetYCMode(nullptr), E_POINTER);
}

}  // namespace
