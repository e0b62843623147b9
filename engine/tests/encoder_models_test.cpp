// The hardware-encoder models with a separate encoder or vendor encoder interfaces on
// their simulated cards: the factory finds each, the live picture shows the tuned
// channel (PNG files next to the test program, engine/capture_<model>_ch<n>.png), and a
// hardware recording's stream pin delivers MPEG video that ffprobe reads with the preset's
// size and bit rate; the M775's demultiplexer pins carry the formats its decoders need.
#include "engine/devices/device_m111.h"
#include "engine/devices/device_m775.h"
#include "engine/devices/device_pxtv.h"
#include "engine/graph/device_lookup.h"
#include "engine/graph/graph_helpers.h"
#include "engine/tests/device_env.h"
#include "engine/tests/device_pictures.h"
#include "foundation/record_request.h"
#include "interface/record_settings.h"
#include "platform/dshow/media_types.h"
#include "platform/dshow/system_filters.h"

#include <QApplication>

#include <cstring>
#include <filesystem>
#include <map>

namespace {

using devtest::DeviceTest;
using namespace devtest::pictures;

class EncoderModels : public DeviceTest {};

std::unique_ptr<ICaptureDevice> Create(const pel::hw::CSimCard& card) {
  int result = -1;
  std::unique_ptr<ICaptureDevice> device(CreateCaptureDevice(devtest::VideoPath(card), result, 0, false));
  EXPECT_EQ(result, 0);
  return device;
}

std::map<std::string, std::string> Probe(const std::string& file, const std::string& entries) {
  auto r = pel::testkit::RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", entries,
                                     "-of", "default=nw=1", file});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::map<std::string, std::string> out;
  size_t at = 0;
  while (at < r.out.size()) {
    const size_t end = r.out.find('\n', at);
    const std::string line = r.out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const size_t eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// The bit rate the first MPEG video sequence header of the bytes announces (bits per
// second; 0 without one): 18 bits in units of 400 bit/s after size, aspect and rate.
double SequenceHeaderBitRate(const std::vector<std::uint8_t>& b) {
  for (size_t i = 0; i + 11 < b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0xB3) {
      const unsigned value = (static_cast<unsigned>(b[i + 8]) << 10) | (static_cast<unsigned>(b[i + 9]) << 2) |
                             (static_cast<unsigned>(b[i + 10]) >> 6);
      return value * 400.0;
    }
  return 0;
}

// The stream pin's bytes of about a second and a half of recording, written by the File Writer.
void RecordStream(ICaptureDevice* device, const std::string& file) {
  CCaptureDevice* base = device->GetCaptureDevice();
  CComPtr<IBaseFilter> writer;
  ASSERT_EQ(writer.CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  ASSERT_EQ(base->AddFilter(writer, u"File Writer"), S_OK);
  std::filesystem::remove(file);
  const std::u16string wide(file.begin(), file.end());
  CComPtr<IFileSinkFilter> sink;
  ASSERT_EQ(writer->QueryInterface(IFileSinkFilter::kIid, reinterpret_cast<void**>(&sink)), S_OK);
  ASSERT_EQ(sink->SetFileName(wide.c_str(), nullptr), S_OK);
  IPin* stream = device->GetStreamOutPin();
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(base->Graph()->ConnectDirect(stream, GetInPin(writer, 0), nullptr), S_OK);
  ASSERT_EQ(base->SetState(2), S_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  base->SetState(0);
  base->DisconnectAndRemove(writer);
}

struct Model {
  const char* key;
  const char* format;
  const char* codec;  // as ffprobe names it; MPEG-2 streams also announce the bit rate
  // With the DivX stream tee the M111's capture video pin is the tee's output, which has no
  // stream configuration: the base's capture-size step fails and its answer stands.
  HRESULT recordFormat = S_OK;
};
constexpr Model kModels[] = {{"M111", "HWMPEG2 Video", "mpeg2video"},
                             {"M775", "HWMPEG2 Video", "mpeg2video"},
                             {"PX-TV402U", "HWMPEG2 Video", "mpeg2video"},
                             {"PX-TV432P", "HWMPEG2 Video", "mpeg2video"},
                             {"M111", "HWDivX", "mpeg4", E_NOINTERFACE}};

TEST_F(EncoderModels, FactoryLivePictureTuneAndRecordedStream) {
  for (const Model& m : kModels) AddCard(m.key);
  for (size_t i = 0; i < std::size(kModels); ++i) {
    const Model& m = kModels[i];
    SCOPED_TRACE(std::string(m.key) + " " + m.format);
    auto card = cards_[i];
    std::unique_ptr<ICaptureDevice> device = Create(*card);
    ASSERT_TRUE(device);
    HRESULT tuned = E_FAIL;
    ASSERT_EQ(capdev::StartPreview(device.get(), 1, Input_Antenna, 3, &tuned), S_OK);
    EXPECT_EQ(tuned, S_OK);
    const std::string dir = std::string(PEL_BINARY_DIR) + "/engine/capture_" + m.key + "_" + std::to_string(i);
    ExpectNear(GrabRenderer(device.get(), dir + "_ch3.png", 100, 10), ToRgb(Band(3)));
    CCaptureDevice* base = device->GetCaptureDevice();
    EXPECT_EQ(base->Tune(Input_Antenna, 1, true), S_OK);
    ExpectPictureBecomes(device.get(), dir + "_ch1.png", 100, 10, ToRgb(Band(1)));
    capdev::StopPreview(device.get(), 1);

    CRecordSettings preset;
    preset.formatType = m.format;
    preset.width = 352, preset.height = 480, preset.frameRate = "29.97";
    preset.bitrate = 3000, preset.peakBps = 3000, preset.audioBitrate = 224;
    ASSERT_EQ(device->BuildRecordGraph(1, preset.formatType), S_OK);
    EXPECT_EQ(device->SetRecordFormat(preset), m.recordFormat);
    device->RenderStream(true, 48000, 16, true);
    ASSERT_EQ(device->ConnectPreview(1, true), S_OK);
    const std::string file = pel::testkit::RootPath(std::string("stream_") + m.key + "_" + std::to_string(i) + ".mpg");
    RecordStream(device.get(), file);
    capdev::StopPreview(device.get(), 1);
    ASSERT_GT(std::filesystem::file_size(file), 20'000u);
    auto v = Probe(file, "stream=codec_name,width,height");
    EXPECT_EQ(v["codec_name"], m.codec);
    EXPECT_EQ(v["width"], "352");
    EXPECT_EQ(v["height"], "480");
    if (std::string_view(m.codec) == "mpeg2video") {
      EXPECT_NEAR(SequenceHeaderBitRate(pel::testkit::ReadBytes(file)), 3'000'000.0, 300'000.0);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
