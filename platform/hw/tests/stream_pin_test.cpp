// The encoded stream pin of a hardware-encoder card: the MPEG-2 program stream of the
// test card and the tone, written to a file by the File Writer and read back by ffprobe
// and ffmpeg.
#include "platform/com/class_table.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/system_filters.h"
#include "platform/hw/sim_filters.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <thread>

namespace {

using namespace pel::hw;

// Proves that the encoded stream pin exists on the hardware-encoder models alone, and that what it
// delivers is a playable MPEG-2 program stream. One test walks the card models and looks only at
// pins and formats, with no graph running. The other tunes a card, connects its stream pin
// straight to a File Writer, runs the graph for three seconds of real time and then hands the file
// to ffprobe and ffmpeg. The graph must be stopped before the file is measured or read.
template <typename I, typename From>
CComPtr<I> Query(From* from) {
  CComPtr<I> p;
  // The result code is dropped, so an unsupported interface and a null source both show up as an
  // empty pointer.
  if (from) from->QueryInterface(I::kIid, reinterpret_cast<void**>(&p));
  return p;
}

// The first output pin whose first media type has the major type.
CComPtr<IPin> FirstOutputOf(IBaseFilter* f, const GUID& major) {
  CComPtr<IEnumPins> pins;
  if (FAILED(f->EnumPins(&pins))) return {};
  // Next hands over a reference and Attach takes it without adding another, so each rejected pin
  // is released at the end of its pass, by continue as well.
  for (IPin* p = nullptr; pins->Next(1, &p, nullptr) == S_OK;) {
    CComPtr<IPin> pin;
    pin.Attach(p);
    PIN_DIRECTION dir{};
    pin->QueryDirection(&dir);
    if (dir != PINDIR_OUTPUT) continue;
    CComPtr<IEnumMediaTypes> types;
    if (FAILED(pin->EnumMediaTypes(&types))) continue;
    AM_MEDIA_TYPE* mt = nullptr;
    if (types->Next(1, &mt, nullptr) != S_OK) continue;
    // The comparison is kept in a bool because DeleteMediaType frees the block that mt points to.
    const bool match = mt->majortype == major;
    DeleteMediaType(mt);
    if (match) return pin;
  }
  return {};
}

class HwStreamPin : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // The File Writer is created by class id through CoCreateInstance, so the system filters have
    // to be registered before the test body runs.
    ASSERT_EQ(pel::RegisterSystemFilters(), S_OK);
  }
};

TEST(HwStreamPinModels, OnlyTheEncoderModelsHaveAStreamPin) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  for (const CardModel& model : CardModels()) {
    auto card = std::make_shared<CSimCard>(model, 0, 0);
    CComPtr<IBaseFilter> capture;
    ASSERT_EQ(CreateCaptureFilter(card, IBaseFilter::kIid, reinterpret_cast<void**>(&capture)), S_OK);
    CComPtr<IPin> stream = FirstOutputOf(capture, MEDIATYPE_Stream);
    // Comparing for equality checks both directions: an encoder model without the pin fails, and
    // so does a plain model that has one.
    EXPECT_EQ(static_cast<bool>(stream), model.hardwareEncoder) << model.key;
    if (!stream) continue;
    AM_MEDIA_TYPE* mt = nullptr;
    CComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(stream->EnumMediaTypes(&types), S_OK);
    ASSERT_EQ(types->Next(1, &mt, nullptr), S_OK);
    EXPECT_TRUE(mt->subtype == MEDIASUBTYPE_MPEG2_PROGRAM) << model.key;
    DeleteMediaType(mt);
    // It takes its own type only.
    auto config = Query<IAMStreamConfig>(stream.Get());
    ASSERT_TRUE(config) << model.key;
    CMediaType video(MEDIATYPE_Video);
    video.SetSubtype(&MEDIASUBTYPE_YUY2);
    EXPECT_EQ(config->SetFormat(&video), VFW_E_TYPE_NOT_ACCEPTED) << model.key;
    // Read after the refused SetFormat, this shows that the refusal left the pin's own type in
    // place. GetFormat allocates the block, so it is freed below.
    AM_MEDIA_TYPE* current = nullptr;
    ASSERT_EQ(config->GetFormat(&current), S_OK);
    EXPECT_TRUE(current->majortype == MEDIATYPE_Stream) << model.key;
    DeleteMediaType(current);
    // The video and audio capture pins are still there, in front of it.
    EXPECT_TRUE(FirstOutputOf(capture, MEDIATYPE_Video)) << model.key;
    EXPECT_TRUE(FirstOutputOf(capture, MEDIATYPE_Audio)) << model.key;
  }
}

TEST_F(HwStreamPin, TheM111WritesAProgramStreamFfmpegReads) {
  auto card = std::make_shared<CSimCard>(*FindCardModel("M111"), 0, 0);
  // The station is added before channel 1 is tuned; the tone measured at the end belongs to it.
  card->AddTvStation(1, "NHK G");
  ASSERT_EQ(card->PutChannel(1), S_OK);
  CComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph)), S_OK);
  CComPtr<IBaseFilter> capture, writer;
  ASSERT_EQ(CreateCaptureFilter(card, IBaseFilter::kIid, reinterpret_cast<void**>(&capture)), S_OK);
  ASSERT_EQ(graph->AddFilter(capture, u"M111 Video Capture"), S_OK);
  ASSERT_EQ(writer.CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  ASSERT_EQ(graph->AddFilter(writer, u"File Writer"), S_OK);
  const std::string file = pel::testkit::RootPath("m111.mpg");
  // A file left by an earlier run could otherwise satisfy the size check.
  std::filesystem::remove(file);
  const std::u16string wide(file.begin(), file.end());
  ASSERT_EQ(Query<IFileSinkFilter>(writer.Get())->SetFileName(wide.c_str(), nullptr), S_OK);

  CComPtr<IPin> stream = FirstOutputOf(capture, MEDIATYPE_Stream);
  ASSERT_TRUE(stream);
  CComPtr<IEnumPins> inputs;
  ASSERT_EQ(writer->EnumPins(&inputs), S_OK);
  CComPtr<IPin> in;
  ASSERT_EQ(inputs->Next(1, &in, nullptr), S_OK);
  // ConnectDirect puts no other filter in between, so the file holds just what the pin delivered.
  ASSERT_EQ(graph->ConnectDirect(stream, in, nullptr), S_OK);

  auto control = Query<IMediaControl>(graph.Get());
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ASSERT_TRUE(SUCCEEDED(control->Stop()));
  graph.Release();
  ASSERT_GT(std::filesystem::file_size(file), 100'000u);

  auto probe = pel::testkit::RunProgram(
      {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height,sample_rate:format=format_name", "-of",
       "default=nw=1", file});
  ASSERT_EQ(probe.exitCode, 0) << probe.err;
  // With -v error the probe prints nothing but errors, so empty text means that it parsed the file
  // without complaint.
  EXPECT_EQ(probe.err, "");
  EXPECT_NE(probe.out.find("codec_name=mpeg2video"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("width=720"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("codec_name=mp2"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("sample_rate=48000"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("format_name=mpeg"), std::string::npos) << probe.out;

  // Paced by the graph clock: about three seconds of pictures.
  auto count = pel::testkit::RunProgram({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                         "-show_entries", "stream=nb_read_frames", "-of", "default=nw=1:nk=1", file});
  ASSERT_EQ(count.exitCode, 0) << count.err;
  const int frames = std::stoi(count.out);
  // Over three seconds these limits stand for about 20 to 37 pictures a second; a stream written
  // as fast as possible would overshoot them.
  EXPECT_GT(frames, 60);
  EXPECT_LT(frames, 110);

  // The null output decodes the whole file and throws the result away, so damage anywhere in it
  // appears as error text.
  auto decode = pel::testkit::RunProgram({"ffmpeg", "-v", "error", "-i", file, "-f", "null", "-"});
  EXPECT_EQ(decode.exitCode, 0);
  EXPECT_EQ(decode.out + decode.err, "");

  // The sound is the tuned channel's tone.
  auto pcm =
      pel::testkit::RunProgram({"ffmpeg", "-v", "error", "-i", file, "-map", "0:a", "-ac", "1", "-f", "s16le", "-"});
  ASSERT_EQ(pcm.exitCode, 0) << pcm.err;
  // s16le has two bytes a sample, hence half as many elements as bytes.
  std::vector<std::int16_t> mono(pcm.out.size() / 2);
  std::memcpy(mono.data(), pcm.out.data(), mono.size() * 2);
  ASSERT_GT(mono.size(), 48000u);
  size_t crossings = 0;
  for (size_t i = 1; i < mono.size(); ++i)
    if ((mono[i - 1] < 0) != (mono[i] < 0)) ++crossings;
  // A tone crosses zero twice a cycle. For example, 440 Hz over 144000 samples (three seconds)
  // gives about 2640 crossings, and 2640 * 48000 / 2 / 144000 = 440.
  const double hz = static_cast<double>(crossings) * 48000.0 / 2.0 / static_cast<double>(mono.size());
  const double want = card->Current().toneHz;
  // The tolerance is a share of the wanted tone, so a tone of zero would leave nothing to compare.
  ASSERT_GT(want, 0.0);
  EXPECT_NEAR(hz, want, want * 0.03);
}

}  // namespace
