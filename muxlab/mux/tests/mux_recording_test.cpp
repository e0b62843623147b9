// The multiplexer in the graph a recording makes of its sound: a PCM tone, the platform's
// Layer-2 encoder (five buffers at the multiplexer's request, one coded frame in each),
// the multiplexer and the File Writer. Every rate, channel count and sample rate a
// recording preset can ask for runs to its end, and ffprobe and ffmpeg read the file back.
#include "muxlab/mux/mux_filter.h"
#include "muxlab/mux/tests/mux_output_check.h"
#include "platform/media/tests/media_test_filters.h"
#include "platform/win/registry.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace {

using namespace mpg2mux;
using mediat::Query;
using pel::testkit::SetRegDword;

// "key=value" lines of ffprobe, the first of each key.
std::map<std::string, std::string> Fields(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) out.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return out;
}

class MuxRecording : public mediat::GraphFixture {
 protected:
  void SetUp() override {
    GraphFixture::SetUp();
    RegDeleteTreeA(HKEY_CURRENT_USER, kMuxSettingsKey);
  }

  // Records `seconds` of a tone through the encoder at `kbps` and a multiplexer of `type`
  // and `packSize` into `path`; false when the graph did not run to its end.
  bool Record(const std::string& path, int rate, int channels, DWORD kbps, ULONG type, ULONG packSize, int seconds) {
    SetRegDword(HKEY_CURRENT_USER, kMuxSettingsKey, "CBR", 0);
    SetRegDword(HKEY_CURRENT_USER, kMuxSettingsKey, "MpegType", type);
    SetRegDword(HKEY_CURRENT_USER, kMuxSettingsKey, "PackSize", packSize);
    auto* source = new mediat::CTestSource();
    HRESULT hr = S_OK;
    new mediat::CToneStream(source, &hr, channels, rate, rate * seconds);
    CComPtr<IBaseFilter> tone(static_cast<IBaseFilter*>(source));
    AddOwn(tone, u"Tone");
    auto encoder = Add(CLSID_MpegAudioEncoder, u"Audio Encoder");
    auto config = Query<IMpegEncoderConfig>(encoder.Get());
    const DWORD settings[4] = {kbps, 1, 0, 0};
    EXPECT_TRUE(config && config->SetSettings(settings) == S_OK);
    CMpegMuxFilter* mux = CMpegMuxFilter::Create(nullptr, &hr);
    CComPtr<IBaseFilter> holdMux(static_cast<IBaseFilter*>(mux));
    mux->Release();
    AddOwn(mux, u"Multiplexer");
    auto writer = AddWriter(path);
    EXPECT_EQ(Connect(tone, 0, encoder, 0), S_OK);
    EXPECT_EQ(Connect(encoder, 0, mux, 0), S_OK);
    EXPECT_EQ(Connect(mux, 0, writer, 0), S_OK);
    EXPECT_EQ(mux->Settings().MpegType, type);
    // A stalled graph never completes; 20 s is far beyond what three seconds of sound take.
    auto control = Query<IMediaControl>(graph_.Get());
    auto events = Query<IMediaEventEx>(graph_.Get());
    if (FAILED(control->Run())) return false;
    LONG code = 0;
    const HRESULT done = events->WaitForCompletion(20000, &code);
    control->Stop();
    graph_.Release();
    return done == S_OK && code == EC_COMPLETE;
  }
};

// Three seconds at each rate, channel count and sample rate in both system kinds: the
// program ends, ffprobe finds one Layer-2 stream as asked with every frame and the
// duration they make, and ffmpeg decodes the file without a word. (Rates of 128 kbit/s and
// below used to stop after a few frames, the multiplexer keeping the encoder's buffers,
// and the first frame, dated before the input, was dropped.)
TEST_F(MuxRecording, EveryRateChannelCountAndSampleRateRecordsToTheEnd) {
  struct System {
    const char* name;
    ULONG type, packSize;
  } const systems[] = {{"MPEG-1 system", MPEGMUX_MPEG1, 2324}, {"MPEG-2 program", MPEGMUX_MPEG2, 2048}};
  const int rates[] = {48000, 44100, 32000};
  const int channelCounts[] = {1, 2};
  const DWORD kbpsList[] = {64, 96, 128, 224};
  constexpr int kSeconds = 3;
  int n = 0;
  for (const System& sys : systems)
    for (int rate : rates)
      for (int channels : channelCounts)
        for (DWORD kbps : kbpsList) {
          const std::string what = std::string(sys.name) + ", " + std::to_string(rate) + " Hz, " +
                                   (channels == 1 ? "mono" : "stereo") + ", " + std::to_string(kbps) + " kbit/s";
          SCOPED_TRACE(what);
          TearDown();
          SetUp();
          const std::string path = pel::testkit::RootPath("rec" + std::to_string(++n) + ".mpg");
          if (!Record(path, rate, channels, kbps, sys.type, sys.packSize, kSeconds)) {
            ADD_FAILURE() << "the recording did not run to its end";
            continue;
          }
          const auto r = pel::testkit::RunProgram(
              {"ffprobe", "-v", "error", "-count_frames", "-show_entries",
               "format=duration:stream=codec_type,codec_name,sample_rate,channels,bit_rate,nb_read_frames", "-of",
               "default=nw=1", path});
          ASSERT_EQ(r.exitCode, 0) << r.err;
          auto f = Fields(r.out);
          EXPECT_EQ(f["codec_type"], "audio");
          EXPECT_EQ(r.out.find("codec_type=", r.out.find("codec_type=") + 1), std::string::npos) << "one stream";
          EXPECT_EQ(f["codec_name"], "mp2");
          EXPECT_EQ(f["sample_rate"], std::to_string(rate));
          EXPECT_EQ(f["channels"], std::to_string(channels));
          EXPECT_EQ(f["bit_rate"], std::to_string(kbps * 1000));
          // Every sample in frames of 1152, the last one filled up.
          const int frames = (rate * kSeconds + 1151) / 1152;
          EXPECT_EQ(std::atoi(f["nb_read_frames"].c_str()), frames);
          EXPECT_NEAR(std::atof(f["duration"].c_str()), frames * 1152.0 / rate, 0.05);
          EXPECT_EQ(mux_test::DecodeErrors(path), "");
        }
}

}  // namespace
