// The Windows Media recording as its format builds it: a profile from the profile model
// (codec information, new streams, their media types), the WM ASF Writer added through
// the capture graph builder, the device's pins on "Video Input 01" and "Audio Input 01".
#include "media_test_filters.h"
#include "platform/media/wm_profile.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using mediat::CPictureStream;
using mediat::CTestSource;
using mediat::CToneStream;
using mediat::Query;

// The media type of a codec format, as one malloc block.
WM_MEDIA_TYPE* FormatType(IWMCodecInfo3* info, REFGUID type, DWORD codec, DWORD format, IWMStreamConfig** config) {
  // GetMediaType is called twice, first without a buffer to learn the size, then to fill a block
  // of that size. The format bytes behind pbFormat lie in the same block, so the caller gives
  // everything back with one std::free. Each failure returns null and leaves config untouched; on
  // success config takes over the reference that Detach gives up.
  CComPtr<IWMStreamConfig> c;
  if (FAILED(info->GetCodecFormat(type, codec, format, &c))) return nullptr;
  auto props = Query<IWMMediaProps>(c.Get());
  DWORD size = 0;
  if (!props || FAILED(props->GetMediaType(nullptr, &size))) return nullptr;
  auto* mt = static_cast<WM_MEDIA_TYPE*>(std::malloc(size));
  if (FAILED(props->GetMediaType(mt, &size))) {
    std::free(mt);
    return nullptr;
  }
  if (config) *config = c.Detach();
  return mt;
}

struct Built {
  CComPtr<IWMProfile> profile;
  std::string videoCodecName;
};

// Video of the given subtype at 320x240, 25 fps, 800 kbit/s; WMA at 128 kbit/s, 48 kHz stereo.
Built BuildProfile(const GUID& videoSubtype) {
  Built b;
  CComPtr<IWMProfileManager> manager;
  // The checks are EXPECT ones because gtest's ASSERT macros return without a value, which a
  // function returning Built cannot do. A failed check is recorded and the code runs on.
  EXPECT_EQ(WMCreateProfileManager(&manager), S_OK);
  EXPECT_EQ(manager->CreateEmptyProfile(WMT_VER_9_0, &b.profile), S_OK);
  auto info = Query<IWMCodecInfo3>(manager.Get());
  EXPECT_TRUE(info);
  if (!info) return b;
  // 99 stands for "not found yet": the loop ends at the first codec whose format 0 has the wanted
  // subtype. Passing a null result to free is harmless.
  DWORD codecs = 0, videoCodec = 99;
  info->GetCodecInfoCount(WMMEDIATYPE_Video, &codecs);
  for (DWORD i = 0; i < codecs && videoCodec == 99; ++i) {
    WM_MEDIA_TYPE* mt = FormatType(info, WMMEDIATYPE_Video, i, 0, nullptr);
    if (mt && mt->subtype == videoSubtype) videoCodec = i;
    std::free(mt);
  }
  EXPECT_NE(videoCodec, 99u);
  WCHAR name[128];
  // On entry the length is the room in name, counted in characters, not bytes.
  DWORD length = 128;
  info->GetCodecName(WMMEDIATYPE_Video, videoCodec, name, &length);
  pel::Utf16ToUtf8(name, b.videoCodecName);

  DWORD formats = 0, audioFormat = 9999;
  info->GetCodecFormatCount(WMMEDIATYPE_Audio, 0, &formats);
  for (DWORD f = 0; f < formats && audioFormat == 9999; ++f) {
    CComPtr<IWMStreamConfig> c;
    WM_MEDIA_TYPE* mt = FormatType(info, WMMEDIATYPE_Audio, 0, f, &c);
    DWORD rate = 0;
    c->GetBitrate(&rate);
    WAVEFORMATEX w{};
    std::memcpy(&w, mt->pbFormat, sizeof w);
    // The bit rate is compared after rounding to whole kbit/s, since a format need not run at
    // exactly 128000. 128016 gives 128516 / 1000 = 128 and passes; 128500 gives 129 and does not.
    if (mt->subtype == WMMEDIASUBTYPE_WMAudioV8 && (rate + 500) / 1000 == 128 && w.nChannels == 2 &&
        w.nSamplesPerSec == 48000 && w.wBitsPerSample == 16)
      audioFormat = f;
    std::free(mt);
  }
  EXPECT_NE(audioFormat, 9999u);

  // The video stream: the codec's format fitted to the picture, rate and bit rate.
  CComPtr<IWMStreamConfig> video;
  EXPECT_EQ(b.profile->CreateNewStream(WMMEDIATYPE_Video, &video), S_OK);
  video->SetBitrate(800000);
  video->SetBufferWindow(1000);
  // The codec's own format is the starting point, so codec-specific fields stay as the codec gave
  // them and just the size, rate and bit rate change. v points into the block of vt, so it must
  // not be used after the free below.
  WM_MEDIA_TYPE* vt = FormatType(info, WMMEDIATYPE_Video, videoCodec, 0, nullptr);
  auto* v = reinterpret_cast<VIDEOINFOHEADER*>(vt->pbFormat);
  v->rcSource.right = v->rcTarget.right = v->bmiHeader.biWidth = 320;
  v->rcSource.bottom = v->rcTarget.bottom = v->bmiHeader.biHeight = 240;
  v->dwBitRate = 800000;
  // In units of 100 ns: 10000000 / 400000 = 25 frames a second.
  v->AvgTimePerFrame = 400000;
  auto vprops = Query<IWMVideoMediaProps>(video.Get());
  EXPECT_EQ(vprops->SetMediaType(vt), S_OK);
  std::free(vt);
  EXPECT_EQ(vprops->SetQuality(50), S_OK);
  // Also in 100 ns units, so at most 10 seconds between key frames.
  EXPECT_EQ(vprops->SetMaxKeyFrameSpacing(10 * 10000000LL), S_OK);
  auto vault = Query<IWMPropertyVault>(video.Get());
  BOOL off = FALSE;
  // The value goes in as raw bytes with its size; 4 is the size of a BOOL.
  EXPECT_EQ(vault->SetProperty(u"_VBRENABLED", WMT_TYPE_BOOL, reinterpret_cast<BYTE*>(&off), 4), S_OK);
  EXPECT_EQ(Query<IWMStreamConfig3>(video.Get())->SetLanguage(u"ja-jp"), S_OK);
  EXPECT_EQ(b.profile->AddStream(video), S_OK);

  CComPtr<IWMStreamConfig> audio;
  EXPECT_EQ(b.profile->CreateNewStream(WMMEDIATYPE_Audio, &audio), S_OK);
  CComPtr<IWMStreamConfig> format;
  // The stream takes the bit rate the chosen format reports, not a flat 128000, because the search
  // above matched a rounded figure. The stream's rate and its media type then agree.
  WM_MEDIA_TYPE* at = FormatType(info, WMMEDIATYPE_Audio, 0, audioFormat, &format);
  DWORD rate = 0;
  format->GetBitrate(&rate);
  audio->SetBitrate(rate);
  audio->SetBufferWindow(1000);
  EXPECT_EQ(Query<IWMMediaProps>(audio.Get())->SetMediaType(at), S_OK);
  std::free(at);
  EXPECT_EQ(b.profile->AddStream(audio), S_OK);
  DWORD streams = 0;
  b.profile->GetStreamCount(&streams);
  EXPECT_EQ(streams, 2u);
  return b;
}

TEST(WmProfileModel, CodecListAndEnumerationSettings) {
  CComPtr<IWMProfileManager> manager;
  ASSERT_EQ(WMCreateProfileManager(&manager), S_OK);
  auto info = Query<IWMCodecInfo3>(manager.Get());
  ASSERT_TRUE(info);
  DWORD n = 0;
  ASSERT_EQ(info->GetCodecInfoCount(WMMEDIATYPE_Video, &n), S_OK);
  EXPECT_EQ(n, 3u);
  // Constant rate in one pass is all the encoders make.
  BOOL vbr = FALSE;
  // The last argument is the size of the BOOL in bytes. Turning variable rate off is accepted as
  // it asks for nothing new; turning it on must fail with this exact code, so a caller can tell a
  // missing feature from a bad argument.
  EXPECT_EQ(info->SetCodecEnumerationSetting(WMMEDIATYPE_Video, 0, u"_VBRENABLED", WMT_TYPE_BOOL,
                                             reinterpret_cast<BYTE*>(&vbr), 4), S_OK);
  vbr = TRUE;
  EXPECT_EQ(info->SetCodecEnumerationSetting(WMMEDIATYPE_Video, 0, u"_VBRENABLED", WMT_TYPE_BOOL,
                                             reinterpret_cast<BYTE*>(&vbr), 4), NS_E_UNSUPPORTED_PROPERTY);
  CComPtr<IWMStreamConfig> none;
  // Codec indexes start at 0, so with three codecs 3 is the first one out of range.
  EXPECT_EQ(info->GetCodecFormat(WMMEDIATYPE_Video, 3, 0, &none), E_INVALIDARG);
  // A stream the profile does not know is refused; numbers are given in order.
  CComPtr<IWMProfile> profile;
  ASSERT_EQ(manager->CreateEmptyProfile(WMT_VER_8_0, &profile), S_OK);
  CComPtr<IWMStreamConfig> s;
  ASSERT_EQ(profile->CreateNewStream(WMMEDIATYPE_Audio, &s), S_OK);
  ASSERT_EQ(profile->AddStream(s), S_OK);
  // The same configuration is added twice on purpose, without a number set by the test, so the
  // numbers read back come from the profile.
  ASSERT_EQ(profile->AddStream(s), S_OK);
  CComPtr<IWMStreamConfig> second;
  // GetStream takes an index from 0 while stream numbers start at 1, so index 1 is stream number
  // 2.
  ASSERT_EQ(profile->GetStream(1, &second), S_OK);
  WORD number = 0;
  second->GetStreamNumber(&number);
  EXPECT_EQ(number, 2);
}

class AsfRecording : public mediat::GraphFixture {
 protected:
  // Returns void so that ASSERT can be used inside. A failed ASSERT leaves just this call, and the
  // loop in the test goes on to the next case.
  void Record(const GUID& subtype, const char* file, const char* codec, const char* nameHas);
};

// The three presets' codecs: version 9 is coded as version 8 (FFmpeg has no encoder for
// it), and its codec's name says so.
TEST_F(AsfRecording, EachPresetCodecRecordsAFileFfprobeReads) {
  struct Case {
    GUID subtype;
    const char* file;
    const char* codec;
    const char* nameHas;
  } const cases[] = {
      {WMMEDIASUBTYPE_WMV3, "rec9.WMV", "wmv2", "WMV2"},
      {WMMEDIASUBTYPE_WMV2, "rec8.WMV", "wmv2", "Video 8"},
      {WMMEDIASUBTYPE_WMV1, "rec7.WMV", "wmv1", "Video 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // gtest has already called SetUp once and will call TearDown once at the end, so tearing down
    // first keeps the pairs matched. Each case needs a fresh fixture because Record releases
    // graph_.
    TearDown();
    SetUp();
    Record(c.subtype, c.file, c.codec, c.nameHas);
  }
}

void AsfRecording::Record(const GUID& subtype, const char* file, const char* codec, const char* nameHas) {
  const std::string path = pel::testkit::RootPath(file);
  Built b = BuildProfile(subtype);
  ASSERT_TRUE(b.profile);
  EXPECT_NE(b.videoCodecName.find(nameHas), std::string::npos) << b.videoCodecName;

  CComPtr<ICaptureGraphBuilder2> builder;
  ASSERT_EQ(builder.CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  ASSERT_EQ(builder->SetFiltergraph(graph_), S_OK);
  auto* src = new CTestSource();
  HRESULT hr = S_OK;
  // Both streams last 2 seconds: 50 frames of 40 ms, and 96000 samples at 48000 a second. The
  // order of construction matters, since the connections below take the picture as output 0 and
  // the tone as output 1.
  new CPictureStream(src, &hr, MEDIASUBTYPE_YUY2, 320, 240, 400000, 50);
  new CToneStream(src, &hr, 2, 48000, 96000);
  CComPtr<IBaseFilter> device(static_cast<IBaseFilter*>(src));
  AddOwn(device, u"Device");
  CComPtr<IBaseFilter> writer;
  CComPtr<IFileSinkFilter> sink;
  ASSERT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_Asf, mediat::U16(path).c_str(), &writer, &sink), S_OK);
  ASSERT_EQ(sink->SetFileName(mediat::U16(path).c_str(), nullptr), S_OK);
  // Lets a file left by an earlier run be replaced.
  EXPECT_EQ(Query<IFileSinkFilter2>(sink.Get())->SetMode(AM_FILE_OVERWRITE), S_OK);
  auto config = Query<IConfigAsfWriter>(writer.Get());
  ASSERT_TRUE(config);
  // The profile has to be set before the pins are looked up, because the writer's inputs follow
  // the streams of its profile.
  ASSERT_EQ(config->ConfigureFilterUsingProfile(b.profile), S_OK);
  CComPtr<IPin> videoIn, audioIn;
  ASSERT_EQ(writer->FindPin(u"Video Input 01", &videoIn), S_OK);
  ASSERT_EQ(writer->FindPin(u"Audio Input 01", &audioIn), S_OK);
  // The graph's Connect may put converting filters between the two pins, which the YUY2 picture
  // may need. The audio is joined pin to pin, so the writer must take the tone's format as it is.
  ASSERT_EQ(graph_->Connect(mediat::PinAt(device, PINDIR_OUTPUT, 0), videoIn), S_OK);
  ASSERT_EQ(mediat::PinAt(device, PINDIR_OUTPUT, 1)->Connect(audioIn, nullptr), S_OK);
  EXPECT_EQ(RunToEnd(), EC_COMPLETE);
  // The file is probed while writer, sink and config still hold their references, so it has to be
  // complete without the writer being destroyed.
  graph_.Release();
  const std::string probe = mediat::Probe(path, "stream=codec_name,width,height,sample_rate,channels");
  // Matching the lines as one string ties the picture size to this codec's stream, which separate
  // searches would not.
  EXPECT_NE(probe.find(std::string("codec_name=") + codec + "\nwidth=320\nheight=240"), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_name=wmav2\nsample_rate=48000\nchannels=2"), std::string::npos) << probe;
  // substr(9) drops "duration=", leaving the number. The tolerance allows for codec padding and
  // timestamps that do not end exactly at 2 seconds.
  EXPECT_NEAR(mediat::RateOf(mediat::Probe(path, "format=duration").substr(9)), 2.0, 0.15);
  EXPECT_EQ(mediat::DecodeErrors(path), "");
  // An exact count, so a single dropped or repeated frame fails the test.
  EXPECT_EQ(mediat::CountFrames(path, "v:0"), 50);
}

}  // namespace
