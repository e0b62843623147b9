// The mpegcodec module as a host sees it: registered into the machine hive, its filters
// found by the filter mapper at their merit, and a program that knows nothing of it
// playing a program stream through the registered splitter, decoder and converter.
#include "mpegcodec/filter/mpegcodec_guids.h"
#include "platform/com/class_table.h"
#include "platform/dshow/filter_mapper.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

using namespace mpegcodec;

namespace {

const std::string kModule = PEL_MPEGCODEC_MODULE;

class MpegcodecModule : public ::testing::Test {
 protected:
  void SetUp() override { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
};

// graphrun renders a 10-second program stream from the hive: File Source -> splitter ->
// decoder -> renderer and splitter -> converter -> renderer, plays it on the graph's
// clock (in real time, not faster) and exits with success. It runs first: the muxlab
// module registered before this one, each loaded only for the call, must leave nothing
// behind that this module's registration then uses.
TEST_F(MpegcodecModule, GraphrunPlaysAProgramStreamInRealTime) {
  const char* root = std::getenv("PELORIN_ROOT");
  ASSERT_NE(root, nullptr);
  const std::string file = std::string(root) + "/ten.vob";
  ASSERT_EQ(pel::testkit::RunProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                      "testsrc=size=352x240:rate=30000/1001:duration=10", "-f", "lavfi", "-i",
                                      "sine=frequency=440:duration=10:sample_rate=48000", "-c:v", "mpeg2video",
                                      "-b:v", "2M", "-c:a", "mp2", "-f", "vob", file})
                .exitCode,
            0);
  ASSERT_EQ(pel::RegisterModule(PEL_MUXLAB_MODULE), S_OK);
  ASSERT_EQ(pel::RegisterModule(kModule), S_OK);
  const auto t0 = std::chrono::steady_clock::now();
  const auto r = pel::testkit::RunProgram({PEL_GRAPHRUN, "--null", "--timeout", "30000", file});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("-> VELMORA MPEG-2 Video Decoder.Input [Video/MPEG2_VIDEO"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("VELMORA MPEG-2 Video Decoder.Output ->"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("-> VELMORA MPEG-2 Audio Converter.Input"), std::string::npos) << r.out;
  // Without an MPEG audio decoder registered, the relabelled audio ends at a Null Renderer.
  EXPECT_NE(r.out.find("VELMORA MPEG-2 Audio Converter.Output ->"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("result: complete"), std::string::npos) << r.out;
  EXPECT_GE(seconds, 9.5) << "played faster than the clock";
  EXPECT_LE(seconds, 20.0);
  pel::UnregisterModule(kModule);
  pel::UnregisterModule(PEL_MUXLAB_MODULE);
}

TEST_F(MpegcodecModule, RegistersBothFiltersAtNormalMeritAndTakesThemBack) {
  ASSERT_EQ(pel::RegisterModule(kModule), S_OK);
  pel::FilterQuery video;
  video.inputNeeded = true;
  video.inputTypes = {{MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO}};
  bool decoder = false;
  for (const auto& f : pel::MatchFilters(video))
    if (f.clsid == CLSID_Mpeg2VideoDecoder) {
      decoder = true;
      EXPECT_EQ(f.merit, 0x600000u);
      EXPECT_EQ(f.name, u"VELMORA MPEG-2 Video Decoder");
    }
  EXPECT_TRUE(decoder);
  pel::FilterQuery audio;
  audio.inputNeeded = true;
  audio.inputTypes = {{MEDIATYPE_Audio, MEDIASUBTYPE_MPEG2_AUDIO}};
  audio.outputNeeded = true;
  audio.outputTypes = {{MEDIATYPE_Audio, MEDIASUBTYPE_MpegWave}};
  bool converter = false;
  for (const auto& f : pel::MatchFilters(audio))
    if (f.clsid == CLSID_Mpeg2AudioConverter) {
      converter = true;
      EXPECT_EQ(f.merit, 0x600000u);
    }
  EXPECT_TRUE(converter);
  // Created by class identifier through the module.
  CComPtr<IBaseFilter> f;
  EXPECT_EQ(f.CoCreateInstance(CLSID_Mpeg2VideoDecoder, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  f.Release();
  EXPECT_EQ(f.CoCreateInstance(CLSID_Mpeg2AudioConverter, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  f.Release();
  // The property page is a class of the module, not a filter.
  CComPtr<IUnknown> page;
  EXPECT_EQ(page.CoCreateInstance(CLSID_Mpeg2DecoderPropertyPage, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  page.Release();
  EXPECT_FALSE(pel::LookupFilter(CLSID_Mpeg2DecoderPropertyPage).has_value());
  ASSERT_EQ(pel::UnregisterModule(kModule), S_OK);
  EXPECT_EQ(f.CoCreateInstance(CLSID_Mpeg2VideoDecoder, nullptr, CLSCTX_INPROC_SERVER), REGDB_E_CLASSNOTREG);
}

}  // namespace
