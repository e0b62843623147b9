// Each encoder in a graph from test sources to the File Writer: ffprobe reads the file
// with the expected codec, size and rate, and ffmpeg decodes it without a complaint.
#include "media_test_filters.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

using mediat::CPictureStream;
using mediat::CTestSource;
using mediat::CToneStream;
using mediat::Query;
using pel::testkit::RootPath;

// The pointer a helper returns is the test's own reference to the source, apart from the graph's.
// The filter therefore lives on after graph_.Release() until that pointer goes out of scope.
class Encoders : public mediat::GraphFixture {
 protected:
  CComPtr<IBaseFilter> PictureSource(GUID subtype, int w, int h, REFERENCE_TIME frame, int count) {
    auto* src = new CTestSource();
    HRESULT hr = S_OK;
    // The unnamed stream is not lost: its constructor attaches it to src as an output pin, which
    // is the pin that Connect(src, 0, ...) later finds.
    new CPictureStream(src, &hr, subtype, w, h, frame, count);
    CComPtr<IBaseFilter> f(static_cast<IBaseFilter*>(src));
    AddOwn(f, u"Pictures");
    return f;
  }
  // samples counts per channel, so passing the rate itself gives one second of sound for mono and
  // stereo alike.
  CComPtr<IBaseFilter> ToneSource(int channels, int rate, int samples) {
    auto* src = new CTestSource();
    HRESULT hr = S_OK;
    new CToneStream(src, &hr, channels, rate, samples);
    CComPtr<IBaseFilter> f(static_cast<IBaseFilter*>(src));
    AddOwn(f, u"Tone");
    return f;
  }
};

// Each row is one complete graph run. frame and rate state the same speed twice: a picture time of
// 333667 units of 100 ns is 10,000,000 / 333667 = 29.97 pictures a second, which is 30000/1001,
// and 400000 is 25.
struct VideoCase {
  const char* what;
  CLSID encoder;
  DWORD version;  // 0: no settings interface call
  GUID input;
  int width, height;
  REFERENCE_TIME frame;
  const char* file;
  const char* codec;
  const char* rate;
};

TEST_F(Encoders, VideoEncoderWritesAStreamFfprobeReads) {
  const VideoCase cases[] = {
      {"MPEG-2 from I420", CLSID_MpegVideoEncoder, 2, MEDIASUBTYPE_I420, 352, 240, 333667, "v.m2v", "mpeg2video", "30000/1001"},
      {"MPEG-1 from YUY2", CLSID_MpegVideoEncoder, 1, MEDIASUBTYPE_YUY2, 320, 240, 400000, "v.m1v", "mpeg1video", "25/1"},
      {"MPEG-2 from RGB24 (live class)", CLSID_MpegVideoEncoderLive, 2, MEDIASUBTYPE_RGB24, 176, 144, 400000, "l.m2v", "mpeg2video", "25/1"},
      {"H.264 from I420", CLSID_H264VideoEncoder, 0, MEDIASUBTYPE_I420, 320, 240, 333667, "v.h264", "h264", "30000/1001"},
      {"MPEG-4 from RGB32", CLSID_Mpeg4Compressor, 0, MEDIASUBTYPE_RGB32, 320, 240, 400000, "v.m4v", "mpeg4", "25/1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // gtest has already run SetUp once for the whole test, so each row stops what is left of the
    // previous graph and builds a new one. The registrations in SetUp are repeated too and must
    // return S_OK again.
    TearDown();
    SetUp();
    const std::string path = RootPath(c.file);
    auto src = PictureSource(c.input, c.width, c.height, c.frame, 30);
    auto enc = Add(c.encoder, u"Encoder");
    auto writer = AddWriter(path);
    // The settings are made while the encoder is still unconnected. Rows with version 0 skip this,
    // because the H.264 encoder does not offer the interface at all.
    if (c.version) {
      auto config = Query<IMpegEncoderConfig>(enc.Get());
      ASSERT_TRUE(config);
      const DWORD settings[4] = {4000, c.version, 0, 0};
      EXPECT_EQ(config->SetSettings(settings), S_OK);
    }
    // The connection is direct, with no converter put in between, so the encoder itself has to
    // accept the row's input layout.
    ASSERT_EQ(Connect(src, 0, enc, 0), S_OK);
    ASSERT_EQ(Connect(enc, 0, writer, 0), S_OK);
    EXPECT_EQ(RunToEnd(), EC_COMPLETE);
    // src, enc and writer still hold their filters here, so the file can't rely on the writer's
    // destruction to be finished. It must be complete once RunToEnd has stopped the graph and the
    // graph is gone.
    graph_.Release();
    const std::string probe = mediat::Probe(path, "stream=codec_name,width,height,r_frame_rate");
    EXPECT_NE(probe.find(std::string("codec_name=") + c.codec), std::string::npos) << probe;
    EXPECT_NE(probe.find("width=" + std::to_string(c.width)), std::string::npos) << probe;
    EXPECT_NE(probe.find("height=" + std::to_string(c.height)), std::string::npos) << probe;
    // Compared as numbers, not as text: the picture time is rounded to 100 ns, so a rate derived
    // from it may come out as a slightly different fraction. A missing key gives -1 and fails.
    EXPECT_NEAR(mediat::RateIn(probe, "r_frame_rate="), mediat::RateOf(c.rate), 0.01) << probe;
    EXPECT_EQ(mediat::DecodeErrors(path), "");
    // As many pictures must come out as went in, so an encoder that holds pictures back has to
    // deliver them at the end of the stream.
    EXPECT_EQ(mediat::CountFrames(path, "v:0"), 30);
  }
}

// The MPEG video encoder's groups: each begins with the sequence header; asked for closed
// groups, every group header says so (off, only the first one does), and the groups come
// at the key frame interval.
TEST_F(Encoders, MpegVideoEncoderClosesItsGroupsWhenAsked) {
  // Reads four bytes, most significant first, so 00 00 01 B3 becomes 0x1B3. The caller must make
  // sure that i + 3 is inside the buffer.
  auto be32 = [](const std::vector<BYTE>& b, size_t i) {
    return (uint32_t(b[i]) << 24) | (uint32_t(b[i + 1]) << 16) | (uint32_t(b[i + 2]) << 8) | b[i + 3];
  };
  for (BOOL closed : {FALSE, TRUE}) {
    SCOPED_TRACE(closed ? "closed" : "default");
    TearDown();
    SetUp();
    const std::string path = RootPath(closed ? "closed.m2v" : "open.m2v");
    auto src = PictureSource(MEDIASUBTYPE_I420, 352, 240, 333667, 45);
    auto enc = Add(CLSID_MpegVideoEncoder, u"Encoder");
    auto writer = AddWriter(path);
    auto config = Query<IMpegEncoderConfig>(enc.Get());
    auto groups = Query<IMpegEncoderGroups>(enc.Get());
    ASSERT_TRUE(config && groups);
    const DWORD settings[4] = {4000, 2, 0, 0};
    ASSERT_EQ(config->SetSettings(settings), S_OK);
    // Starts as the opposite of the expected default, so that a getter which returns S_OK without
    // writing anything is caught.
    BOOL now = TRUE;
    EXPECT_EQ(groups->GetClosedGroups(&now), S_OK);
    EXPECT_EQ(now, FALSE);
    ASSERT_EQ(groups->SetClosedGroups(closed), S_OK);
    EXPECT_EQ(groups->GetClosedGroups(nullptr), E_POINTER);
    ASSERT_EQ(Connect(src, 0, enc, 0), S_OK);
    ASSERT_EQ(Connect(enc, 0, writer, 0), S_OK);
    EXPECT_EQ(RunToEnd(), EC_COMPLETE);
    graph_.Release();
    const std::vector<BYTE> b = pel::testkit::ReadBytes(path);
    std::vector<bool> closedFlags;
    size_t sequenceHeaders = 0;
    uint32_t last = 0;
    // A group header's start code and the byte with its closed flag span eight bytes, so this
    // bound keeps b[i + 7] inside the file. The scan moves byte by byte because start codes are
    // aligned to bytes, not to words.
    for (size_t i = 0; i + 8 <= b.size(); ++i) {
      const uint32_t code = be32(b, i);
      if (code == 0x1B3) ++sequenceHeaders;
      if (code == 0x1B8) {
        EXPECT_TRUE(last == 0x1B3 || last == 0x1B5) << "group at " << i << " without the sequence header before it";
        // After the four bytes of start code come 25 bits of time code, then the closed flag.
        // Three bytes take 24 of those bits, so byte 7 holds the last one in 0x80 and the flag in
        // 0x40.
        closedFlags.push_back((b[i + 7] & 0x40) != 0);
      }
      // Updated after the group check above, so that the check still sees the code that came
      // before the group. Pictures (0x100) and slices (0x101 to 0x1AF) leave last as it was.
      if ((code >> 8) == 1 && code != 0x100 && (code < 0x101 || code > 0x1AF)) last = code;
    }
    ASSERT_EQ(closedFlags.size(), 3u);  // 45 pictures, a key frame every 15
    EXPECT_EQ(sequenceHeaders, 3u);
    // The first group has no earlier pictures to refer to, so it is closed under both settings.
    // Only the groups from index 1 on show what SetClosedGroups did.
    EXPECT_TRUE(closedFlags[0]);
    for (size_t g = 1; g < closedFlags.size(); ++g) EXPECT_EQ(closedFlags[g], closed != FALSE) << "group " << g;
    EXPECT_EQ(mediat::DecodeErrors(path), "");
    EXPECT_EQ(mediat::CountFrames(path, "v:0"), 45);
  }
  // Only the MPEG video encoder has groups to close.
  CComPtr<IBaseFilter> audio;
  // Created outside the graph, since only its interfaces are asked for. COM is already initialised
  // by the fixture's SetUp.
  ASSERT_EQ(audio.CoCreateInstance(CLSID_MpegAudioEncoder, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  EXPECT_FALSE(Query<IMpegEncoderGroups>(audio.Get()));
}

// The frame limits follow from one second of sound in frames of 1152 samples, rounded up: 48000 /
// 1152 = 41.7 gives 42, and 44100 / 1152 = 38.3 gives 39. The Layer-3 row allows up to two more.
struct AudioCase {
  const char* what;
  CLSID encoder;
  DWORD kbps;  // 0: no settings interface call
  int channels, rate;
  const char* file;
  const char* codec;
  int minFrames, maxFrames;
};

// (AAC is raw frames without a container: the MP4 recording test covers it.)
TEST_F(Encoders, AudioEncoderWritesAStreamFfprobeReads) {
  const AudioCase cases[] = {
      {"Layer-2 stereo 48 kHz at 224", CLSID_MpegAudioEncoder, 224, 2, 48000, "a.mp2", "mp2", 42, 42},
      {"Layer-2 mono 44.1 kHz at 64 (live class)", CLSID_MpegAudioEncoderLive, 64, 1, 44100, "l.mp2", "mp2", 39, 39},
      {"Layer-3 stereo 44.1 kHz at 128", CLSID_Mp3AudioEncoder, 128, 2, 44100, "a.mp3", "mp3", 39, 41},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    const std::string path = RootPath(c.file);
    auto src = ToneSource(c.channels, c.rate, c.rate);  // one second
    auto enc = Add(c.encoder, u"Encoder");
    auto writer = AddWriter(path);
    if (c.kbps) {
      auto config = Query<IMpegEncoderConfig>(enc.Get());
      ASSERT_TRUE(config);
      const DWORD settings[4] = {c.kbps, 1, 0, 0};
      EXPECT_EQ(config->SetSettings(settings), S_OK);
    }
    ASSERT_EQ(Connect(src, 0, enc, 0), S_OK);
    ASSERT_EQ(Connect(enc, 0, writer, 0), S_OK);
    EXPECT_EQ(RunToEnd(), EC_COMPLETE);
    graph_.Release();
    const std::string probe = mediat::Probe(path, "stream=codec_name,sample_rate,channels,bit_rate");
    EXPECT_NE(probe.find(std::string("codec_name=") + c.codec), std::string::npos) << probe;
    EXPECT_NE(probe.find("sample_rate=" + std::to_string(c.rate)), std::string::npos) << probe;
    EXPECT_NE(probe.find("channels=" + std::to_string(c.channels)), std::string::npos) << probe;
    // ffprobe reports bits per second, so 224 is looked for as bit_rate=224000. A row with kbps 0
    // would look for a rate of zero, so a new row that skips the settings needs a different check
    // here.
    EXPECT_NE(probe.find("bit_rate=" + std::to_string(c.kbps * 1000)), std::string::npos) << probe;
    EXPECT_EQ(mediat::DecodeErrors(path), "");
    // One second of samples in frames of 1152, the last one padded (the Layer-3
    // encoder adds its delay).
    const int frames = mediat::CountFrames(path, "a:0");
    EXPECT_GE(frames, c.minFrames);
    EXPECT_LE(frames, c.maxFrames);
  }
}

// Each Layer-2 frame carries the time of the sound it codes: the first one starts with the
// first input, the others follow it by a frame (1152 samples) without a gap or an overlap.
// A first frame dated before its input would be dropped by the MPEG multiplexer.
TEST_F(Encoders, Layer2FramesCarryTheTimesOfTheSoundTheyCode) {
  struct Case {
    int rate, channels;
    DWORD kbps;
    // 5'000'000 is half a second, which shows that the encoder keeps the offset of its input and
    // does not count from zero.
    REFERENCE_TIME start;  // of the first input buffer
  } const cases[] = {{48000, 1, 128, 0}, {44100, 2, 224, 5'000'000}, {32000, 1, 64, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channel(s), start " +
                 std::to_string(c.start));
    TearDown();
    SetUp();
    auto* src = new CTestSource();
    HRESULT hr = S_OK;
    new CToneStream(src, &hr, c.channels, c.rate, c.rate, c.start);  // one second
    CComPtr<IBaseFilter> tone(static_cast<IBaseFilter*>(src));
    AddOwn(tone, u"Tone");
    auto enc = Add(CLSID_MpegAudioEncoder, u"Encoder");
    const DWORD settings[4] = {c.kbps, 1, 0, 0};
    ASSERT_EQ(Query<IMpegEncoderConfig>(enc.Get())->SetSettings(settings), S_OK);
    // The plain pointer is kept for Times(), which IBaseFilter does not have; hold keeps the
    // object alive while it is used.
    auto* sink = new mediat::CCountingSink();
    CComPtr<IBaseFilter> hold(static_cast<IBaseFilter*>(sink));
    AddOwn(hold, u"Sink");
    ASSERT_EQ(Connect(tone, 0, enc, 0), S_OK);
    ASSERT_EQ(Connect(enc, 0, hold, 0), S_OK);
    EXPECT_EQ(RunToEnd(), EC_COMPLETE);
    const auto times = sink->Times();
    // Division rounded up, because the last frame is padded: 48000 samples give 42 frames, 44100
    // give 39 and 32000 give 28.
    ASSERT_EQ(times.size(), size_t((c.rate + 1151) / 1152));
    for (size_t i = 0; i < times.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      // Worked out from the frame's index, not by adding up frame lengths, so rounding does not
      // build up. At 44100 Hz frame 1 starts at 5,000,000 + 261,224.
      const REFERENCE_TIME start = c.start + static_cast<REFERENCE_TIME>(i) * 1152 * 10'000'000 / c.rate;
      EXPECT_NEAR(times[i].first, start, 1);
      // The tolerance of 1 covers truncation. At 44100 Hz frame 2 starts 522,448 after the first
      // and adding 261,224 gives 783,672, while frame 3 computed directly starts at 783,673.
      EXPECT_NEAR(times[i].second, start + REFERENCE_TIME{1152} * 10'000'000 / c.rate, 1);
      // No tolerance here: the encoder has to use the very same value for the end of one frame and
      // the start of the next.
      if (i > 0) EXPECT_EQ(times[i].first, times[i - 1].second);
    }
  }
}

TEST_F(Encoders, SettingsInterfaceRefusesWhatTheEncoderCannotMake) {
  auto video = Add(CLSID_MpegVideoEncoder, u"V");
  auto audio = Add(CLSID_MpegAudioEncoder, u"A");
  auto vc = Query<IMpegEncoderConfig>(video.Get());
  auto ac = Query<IMpegEncoderConfig>(audio.Get());
  ASSERT_TRUE(vc && ac);
  const DWORD good[4] = {192, 1, 0, 0};
  ASSERT_EQ(ac->SetSettings(good), S_OK);
  // Each row differs from the accepted settings in a single slot, so a refusal can be put down to
  // that slot. 200 fails because it is not one of the Layer-2 bit rates.
  struct {
    DWORD v[4];
  } const bad[] = {{{200, 1, 0, 0}}, {{192, 3, 0, 0}}, {{192, 1, 5, 0}}, {{192, 1, 0, 2}}, {{0, 1, 0, 0}}};
  for (const auto& b : bad) EXPECT_EQ(ac->SetSettings(b.v), E_INVALIDARG) << b.v[0] << " " << b.v[1];
  DWORD now[4] = {};
  ASSERT_EQ(ac->GetSettings(now), S_OK);
  EXPECT_EQ(std::vector<DWORD>(now, now + 4), std::vector<DWORD>(good, good + 4));  // nothing lost
  EXPECT_EQ(ac->SetSettings(nullptr), E_POINTER);
  // The last slot is 1 here, where the other tests send 0 to the video encoder.
  const DWORD vbr[4] = {8000, 2, 0, 1};
  EXPECT_EQ(vc->SetSettings(vbr), S_OK);
  // H.264 and AAC have no MPEG settings; the compressors of the category keep a state.
  EXPECT_FALSE(Query<IMpegEncoderConfig>(Add(CLSID_H264VideoEncoder, u"H").Get()));
  EXPECT_FALSE(Query<IAMVfwCompressDialogs>(video.Get()));
}

TEST_F(Encoders, CompressorStateRoundTripsAndForeignStateIsRefused) {
  auto c = Add(CLSID_Mpeg4Compressor, u"C");
  auto dialogs = Query<IAMVfwCompressDialogs>(c.Get());
  ASSERT_TRUE(dialogs);
  int size = 0;
  // With no buffer, the call only reports how many bytes the state needs.
  ASSERT_EQ(dialogs->GetState(nullptr, &size), S_OK);
  ASSERT_EQ(size, 16);
  std::vector<BYTE> state(static_cast<size_t>(size) + 1);
  // The buffer is offered one byte larger than needed, so n must change from 17 to 16. That shows
  // the call reports what it wrote and does not just leave the caller's size alone.
  int n = size + 1;
  ASSERT_EQ(dialogs->GetState(state.data(), &n), S_OK);
  EXPECT_EQ(n, 16);
  EXPECT_EQ(dialogs->SetState(state.data(), n), S_OK);
  // Another compressor's state, a short one, and a bad bit rate are refused.
  auto other = Query<IAMVfwCompressDialogs>(Add(CLSID_MsMpeg4V3Compressor, u"D").Get());
  ASSERT_TRUE(other);
  EXPECT_EQ(other->SetState(state.data(), n), E_INVALIDARG);
  EXPECT_EQ(dialogs->SetState(state.data(), 8), E_INVALIDARG);
  DWORD v[4];
  // Only the third DWORD of a state that was accepted above is changed, so the refusal comes from
  // that value and not from the size or the rest of the state.
  std::memcpy(v, state.data(), 16);
  v[2] = 5;
  EXPECT_EQ(dialogs->SetState(v, 16), E_INVALIDARG);
  int small = 4;
  EXPECT_EQ(dialogs->GetState(state.data(), &small), E_INVALIDARG);
  EXPECT_EQ(dialogs->ShowDialog(VfwCompressDialog_QueryConfig, nullptr), S_FALSE);
}

TEST_F(Encoders, CompressorsAreListedInTheirCategoriesByFriendlyName) {
  CComPtr<ICreateDevEnum> devices;
  ASSERT_EQ(devices.CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  // Collects the friendly names of a category. Entries without a readable name are skipped, not
  // reported.
  auto names = [&](REFCLSID category) {
    std::vector<std::string> out;
    CComPtr<IEnumMoniker> e;
    // An empty category answers S_FALSE with no enumerator, which is a success code. Testing with
    // FAILED would let a null e through to the loop.
    if (devices->CreateClassEnumerator(category, &e, 0) != S_OK) return out;
    IMoniker* m = nullptr;
    ULONG got = 0;
    while (e->Next(1, &m, &got) == S_OK) {
      CComPtr<IPropertyBag> bag;
      m->BindToStorage(nullptr, nullptr, IPropertyBag::kIid, reinterpret_cast<void**>(&bag));
      VARIANT v{};
      if (bag && SUCCEEDED(bag->Read(u"FriendlyName", &v, nullptr))) {
        out.emplace_back(pel::BstrView(v.bstrVal));
        // The name has been copied into out by now, so the string that Read allocated can be
        // freed.
        VariantClear(&v);
      }
      m->Release();
    }
    return out;
  };
  const auto video = names(CLSID_VideoCompressorCategory);
  for (const char* n : {"MPEG-4 Video Compressor", "MPEG-4 V3 Video Compressor", "MPEG-4 V2 Video Compressor"})
    EXPECT_NE(std::find(video.begin(), video.end(), n), video.end()) << n;
  const auto audio = names(CLSID_AudioCompressorCategory);
  EXPECT_NE(std::find(audio.begin(), audio.end(), "VELMORA MPEG Audio Layer-3 Encoder"), audio.end());
}

// Runs without the fixture, so it has to initialise COM itself. The encoder comes from the
// library's export, not from a registered class.
TEST(Velmp3f, ExportHandsOutTheLayer3Encoder) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const std::string path = std::string(PEL_BINARY_DIR) + "/install-folder/velmp3f.so";
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(lib) << dlerror();
  auto create = reinterpret_cast<PFN_CoCreateMP3Filter>(dlsym(lib, "CoCreateMP3Filter"));
  ASSERT_TRUE(create);
  IBaseFilter* f = nullptr;
  // f starts as null and is what gets tested, so a call that hands out nothing is noticed.
  create(&GUID_Mp3FilterRequest, &f);
  ASSERT_TRUE(f);
  CLSID clsid{};
  EXPECT_EQ(f->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_Mp3AudioEncoder);
  auto config = Query<IMpegEncoderConfig>(f);
  EXPECT_TRUE(config);
  // Released by hand because the destructor would run at the end of the test, after dlclose, when
  // the code behind the interface may no longer be mapped. f is released before dlclose for the
  // same reason.
  config.Release();
  f->Release();
  dlclose(lib);
}

}  // namespace
