// The multiplexers in recording graphs from test sources: the files they write read back
// in ffprobe with the expected streams, sizes, rates and lengths, and decode cleanly.
#include "media_test_filters.h"
#include "platform/media/mux_filter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using mediat::CPictureStream;
using mediat::CTestSource;
using mediat::CToneStream;
using mediat::Query;
using pel::testkit::RootPath;

// The frame count a stream's header gives.
int HeaderFrames(const std::string& path, const char* stream) {
  auto r = pel::testkit::RunProgram(
      {"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", "stream=nb_frames", "-of", "csv=p=0", path});
  return r.exitCode == 0 ? std::atoi(r.out.c_str()) : -1;
}

class Muxers : public mediat::GraphFixture {
 protected:
  // One source filter with a picture pin (25 fps, 320x240 I420) and a tone pin.
  CComPtr<IBaseFilter> Device(int frames) {
    auto* src = new CTestSource();
    HRESULT hr = S_OK;
    new CPictureStream(src, &hr, MEDIASUBTYPE_I420, 320, 240, 400000, frames);
    new CToneStream(src, &hr, 2, 48000, static_cast<int>(static_cast<int64_t>(frames) * 48000 / 25));
    CComPtr<IBaseFilter> f(static_cast<IBaseFilter*>(src));
    AddOwn(f, u"Device");
    return f;
  }
};

TEST_F(Muxers, Mp4OfH264AndAacAsTheMp4RecordingBuildsIt) {
  const std::string path = RootPath("rec.MP4");
  auto device = Device(50);
  auto venc = Add(CLSID_H264VideoEncoder, u"AVC/H.264 Video Encoder");
  auto aenc = Add(CLSID_AacAudioEncoder, u"AAC Encoder");
  auto mux = Add(CLSID_Mp4Multiplexer, u"MP4 Multiplexer");
  auto writer = AddWriter(path);
  ASSERT_EQ(Connect(device, 0, venc, 0), S_OK);
  ASSERT_EQ(Connect(device, 1, aenc, 0), S_OK);
  ASSERT_EQ(Connect(venc, 0, mux, 0), S_OK);
  ASSERT_EQ(Connect(aenc, 0, mux, 1), S_OK);
  ASSERT_EQ(Connect(mux, 0, writer, 0), S_OK);
  EXPECT_EQ(RunToEnd(), EC_COMPLETE);
  graph_.Release();
  const std::string probe = mediat::Probe(path, "stream=codec_name,width,height,r_frame_rate,sample_rate,channels");
  EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_name=aac"), std::string::npos) << probe;
  EXPECT_NE(probe.find("width=320\nheight=240"), std::string::npos) << probe;
  EXPECT_NEAR(mediat::RateIn(probe, "r_frame_rate="), 25.0, 0.01) << probe;
  EXPECT_NE(probe.find("sample_rate=48000\nchannels=2"), std::string::npos) << probe;
  EXPECT_NEAR(mediat::RateOf(mediat::Probe(path, "format=duration").substr(9)), 2.0, 0.1);
  EXPECT_EQ(mediat::DecodeErrors(path), "");
  EXPECT_EQ(mediat::CountFrames(path, "v:0"), 50);
}

// The AVI recording's path: the capture graph builder adds the multiplexer and a File
// Writer named after the file; the compressor and the Layer-3 encoder feed it.
class AviRecording : public Muxers {
 protected:
  void Build(const std::string& path, int frames) {
    ASSERT_EQ(builder_.CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    ASSERT_EQ(builder_->SetFiltergraph(graph_), S_OK);
    device_ = Device(frames);
    CComPtr<IFileSinkFilter> sink;
    ASSERT_EQ(builder_->SetOutputFileName(&MEDIASUBTYPE_Avi, mediat::U16(path).c_str(), &mux_, &sink), S_OK);
    auto config = Query<IConfigAviMux>(mux_.Get());
    ASSERT_TRUE(config);
    EXPECT_EQ(config->SetOutputCompatibilityIndex(TRUE), S_OK);
    EXPECT_EQ(config->SetMasterStream(1), S_OK);
    auto venc = Add(CLSID_Mpeg4Compressor, u"MPEG-4 Video Compressor");
    auto aenc = Add(CLSID_Mp3AudioEncoder, u"VELMORA MPEG Audio Layer-3 Encoder");
    ASSERT_EQ(Connect(device_, 0, venc, 0), S_OK);
    ASSERT_EQ(Connect(device_, 1, aenc, 0), S_OK);
    ASSERT_EQ(Connect(venc, 0, mux_, 0), S_OK);
    ASSERT_EQ(Connect(aenc, 0, mux_, 1), S_OK);  // a second input appeared with the first connection
  }
  CComPtr<ICaptureGraphBuilder2> builder_;
  CComPtr<IBaseFilter> device_;
  CComPtr<IBaseFilter> mux_;
};

TEST_F(AviRecording, FileCarriesBothStreamsWithTheirLengths) {
  const std::string path = RootPath("rec.avi");
  Build(path, 50);
  EXPECT_EQ(RunToEnd(), EC_COMPLETE);
  graph_.Release();
  const std::string probe = mediat::Probe(path, "stream=codec_name,codec_tag_string,width,height,sample_rate");
  EXPECT_NE(probe.find("codec_name=mpeg4\ncodec_tag_string=FMP4\nwidth=320\nheight=240"), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_name=mp3"), std::string::npos) << probe;
  // The lengths in the header the trailer filled in: the pictures (the MPEG-4 encoder's
  // first frame is followed by an empty one in AVI, as in ffmpeg's own files) and 2 s of
  // Layer-3 frames (84, plus the encoder's delay).
  EXPECT_EQ(HeaderFrames(path, "v:0"), 51);
  EXPECT_GE(HeaderFrames(path, "a:0"), 84);
  EXPECT_LE(HeaderFrames(path, "a:0"), 86);
  EXPECT_NEAR(mediat::RateOf(mediat::Probe(path, "format=duration").substr(9)), 2.0, 0.1);
  EXPECT_EQ(mediat::DecodeErrors(path), "");
  EXPECT_EQ(mediat::CountFrames(path, "v:0"), 50);
}

// A recording the user stops before its sources end is complete too: the header sizes
// and the index reach the file after the File Writer has closed it.
TEST_F(AviRecording, StoppedRecordingGetsItsHeaderAndIndex) {
  const std::string path = RootPath("stopped.avi");
  Build(path, 100000);
  auto control = Query<IMediaControl>(graph_.Get());
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  for (int i = 0; i < 400 && (!std::filesystem::exists(path) || std::filesystem::file_size(path) < 300000); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(control->Stop(), S_OK);
  graph_.Release();
  const int decoded = mediat::CountFrames(path, "v:0");
  EXPECT_GT(decoded, 10);
  EXPECT_EQ(HeaderFrames(path, "v:0"), decoded + 1);
  EXPECT_EQ(mediat::DecodeErrors(path), "");
}

TEST_F(Muxers, AviMuxSettingsInterface) {
  auto mux = Add(CLSID_AviDest, u"Mux");
  auto config = Query<IConfigAviMux>(mux.Get());
  ASSERT_TRUE(config);
  LONG master = 7;
  EXPECT_EQ(config->GetMasterStream(&master), S_OK);
  EXPECT_EQ(master, -1);
  EXPECT_EQ(config->SetMasterStream(-2), E_INVALIDARG);
  EXPECT_EQ(config->SetMasterStream(0), S_OK);
  EXPECT_EQ(config->GetMasterStream(&master), S_OK);
  EXPECT_EQ(master, 0);
  BOOL old = FALSE;
  EXPECT_EQ(config->SetOutputCompatibilityIndex(FALSE), S_OK);
  EXPECT_EQ(config->GetOutputCompatibilityIndex(&old), S_OK);
  EXPECT_EQ(old, FALSE);
  EXPECT_EQ(config->GetMasterStream(nullptr), E_POINTER);
  // The MP4 multiplexer has no such interface and two fixed inputs.
  auto mp4 = Add(CLSID_Mp4Multiplexer, u"MP4");
  EXPECT_FALSE(Query<IConfigAviMux>(mp4.Get()));
  EXPECT_NE(mediat::PinAt(mp4, PINDIR_INPUT, 1), nullptr);
  EXPECT_EQ(mediat::PinAt(mp4, PINDIR_INPUT, 2), nullptr);
}

}  // namespace
