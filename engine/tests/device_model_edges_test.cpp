// The edges of the 1700TV, mini, 600TV USB, M111, M775 and PLEXTOR devices that a
// picture does not show: the helper-library calls each step makes, the remote control's
// messages, the sound device's mix level, the demultiplexer's pin formats, and the vendor
// records (values written, tables past the capability block refused).
#include "engine/devices/device_1700tv.h"
#include "engine/devices/device_600tv_usb.h"
#include "engine/devices/device_m111.h"
#include "engine/devices/device_m775.h"
#include "engine/devices/device_mini.h"
#include "engine/devices/device_pxtv.h"
#include "engine/devices/px_vendor_records.h"
#include "engine/graph/device_lookup.h"
#include "engine/graph/graph_helpers.h"
#include "engine/tests/device_env.h"
#include "engine/tests/device_pictures.h"
#include "foundation/channel_table.h"
#include "foundation/record_request.h"
#include "foundation/station_record.h"
#include "interface/record_settings.h"
#include "interface/settings.h"
#include "platform/dshow/media_types.h"
#include "platform/hw/sim_filters.h"
#include "platform/media/media_filters.h"
#include "platform/win/codepage.h"
#include "platform/win/loop/message_queue.h"
#include "platform/win/registry.h"
#include "platform/win/unique_fd.h"

#include <QApplication>

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>

namespace {

using devtest::DeviceTest;

class DeviceModelEdges : public DeviceTest {
 protected:
  template <typename T>
  std::unique_ptr<T> Make(const pel::hw::CSimCard& card) {
    int result = -1;
    std::unique_ptr<ICaptureDevice> device(CreateCaptureDevice(devtest::VideoPath(card), result, 0, false));
    EXPECT_EQ(result, 0);
    auto* typed = dynamic_cast<T*>(device.get());
    EXPECT_NE(typed, nullptr);
    if (!typed) return nullptr;
    device.release();
    return std::unique_ptr<T>(typed);
  }
  // The calls the helper library made since the last look.
  std::vector<std::string> NewCalls(const pel::hw::CSimCard& card) {
    std::vector<std::string> all = card.DriverCalls();
    std::vector<std::string> fresh(all.begin() + static_cast<long>(std::min(seen_, all.size())), all.end());
    seen_ = all.size();
    return fresh;
  }
  size_t seen_ = 0;
};

std::vector<std::u16string> FilterNames(IGraphBuilder* graph) {
  std::vector<std::u16string> names;
  CComPtr<IEnumFilters> e;
  if (!graph || FAILED(graph->EnumFilters(&e))) return names;
  IBaseFilter* f = nullptr;
  while (e->Next(1, &f, nullptr) == S_OK && f) {
    FILTER_INFO info{};
    if (SUCCEEDED(f->QueryFilterInfo(&info))) {
      names.emplace_back(info.achName);
      if (info.pGraph) info.pGraph->Release();
    }
    f->Release();
    f = nullptr;
  }
  return names;
}
bool HasFilter(IGraphBuilder* graph, const std::u16string& name) {
  const auto names = FilterNames(graph);
  return std::find(names.begin(), names.end(), name) != names.end();
}

// ---- 1700TV ---------------------------------------------------------------------------

TEST_F(DeviceModelEdges, The1700TVProgramsItsEncoderAndChoosesItsDecoders) {
  auto card = AddCard("1700TV");
  auto device = Make<CDevice1700TV>(*card);
  ASSERT_TRUE(device);
  EXPECT_EQ(device->GetYCSeparation(), 1) << "before any setting";
  ASSERT_EQ(capdev::StartPreview(device.get(), 1, Input_Antenna, 3), S_OK);
  const std::vector<std::string> live = {"AVER_SetStreamType(2)", "AVER_SetVideoBitRate(2000)",
                                         "AVER_SetVideoResolution(720, 480)", "AVER_SetVideoBitRate(4000)"};
  EXPECT_EQ(NewCalls(*card), live);
  // Y/C separation 0: 1 on the tuner input, 3 on S-Video; a mode outside 0..2 is refused.
  device->SetYCSeparation(0);
  ASSERT_EQ(device->GetCaptureDevice()->Tune(Input_SVideo, 0, true), S_OK);
  device->SetYCSeparation(0);
  EXPECT_FALSE(device->SetYCSeparation(3));
  EXPECT_EQ(NewCalls(*card), (std::vector<std::string>{"AVER_SetYCSeparation(1)", "AVER_SetYCSeparation(3)"}));
  EXPECT_EQ(device->GetYCSeparation(), 0);
  EXPECT_EQ(device->RenderStream(false, 48000, 16, false), S_OK);
  EXPECT_EQ(NewCalls(*card), std::vector<std::string>{"AVER_SetAudioMode(1)"});
  capdev::StopPreview(device.get(), 1);
  EXPECT_FALSE(device->Binding().IsLoaded()) << "the teardown unloads the helper library";

  // Picture in picture: the MPEG-2 decoder stays unconnected, the AVI Decompressor shows it.
  ASSERT_EQ(device->BuildPreviewGraph(1), S_OK);
  EXPECT_EQ(device->SetCaptureFormat(false), S_OK);
  IGraphBuilder* graph = device->GetCaptureDevice()->Graph();
  EXPECT_TRUE(HasFilter(graph, u"VELMORA MPEG-2 Video Decoder"));
  EXPECT_TRUE(HasFilter(graph, u"AVI Decompressor"));
  EXPECT_EQ(device->PreviewDecoder(), FindFilterByName(graph, u"AVI Decompressor"));
  capdev::StopPreview(device.get(), 1);

  // Recording formats: the stream type and the decoder each name gives.
  struct Case {
    const char* format;
    const char* type;
    const char16_t* decoder;
  } cases[] = {{"HWDivX", "AVER_SetStreamType(0)", u"DivX Decoder Filter"},
               {"HWMPEG4 Video", "AVER_SetStreamType(1)", u"Microsoft MPEG-4 Video Decompressor"},
               {"HWMPEG1 Video", "AVER_SetStreamType(3)", u"MPEG Video Decoder"},
               {"hwmpeg2 video", "AVER_SetStreamType(2)", u"VELMORA MPEG-2 Video Decoder"},
               {"WMV9", "AVER_SetStreamType(2)", u"VELMORA MPEG-2 Video Decoder"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    NewCalls(*card);
    EXPECT_EQ(device->BuildRecordGraph(1, c.format), S_OK);
    EXPECT_EQ(NewCalls(*card), std::vector<std::string>{c.type});
    EXPECT_TRUE(HasFilter(device->GetCaptureDevice()->Graph(), c.decoder));
    EXPECT_TRUE(HasFilter(device->GetCaptureDevice()->Graph(), u"Infinite Pin Tee Filter"));
    capdev::StopPreview(device.get(), 1);
  }
  // Render mode 3 previews as mode 0: the Null Renderer, no sound.
  ASSERT_EQ(device->BuildRecordGraph(0, "HWMPEG2 Video"), S_OK);
  EXPECT_EQ(device->ConnectPreview(3, true), S_OK);
  IBaseFilter* null = FindFilterByName(device->GetCaptureDevice()->Graph(), u"Null Renderer");
  ASSERT_NE(null, nullptr);
  CComPtr<IPin> peer;
  EXPECT_EQ(GetInPin(null, 0)->ConnectedTo(&peer), S_OK);
  CComPtr<IPin> audioPeer;
  EXPECT_NE(FindPinByNameA(device->GetCaptureDevice()->CaptureFilter(), "Audio Capture")->ConnectedTo(&audioPeer), S_OK);
  capdev::StopPreview(device.get(), 0);
}

// ---- mini -----------------------------------------------------------------------------

TEST(RemoteControl, CodesGiveTheMainWindowsMessages) {
  struct Case {
    int code;
    std::optional<UINT> message;
    WPARAM wParam;
    LPARAM lParam;
  } cases[] = {
      {0, std::nullopt, 0, 0},           {1, std::nullopt, 0, 0},
      {251, std::nullopt, 0, 0},         {4, std::nullopt, 0, 0},  // in 2..250, in neither list
      {2, WM_KEYDOWN, 70, 0},            {162, WM_KEYDOWN, 112, 0},  // F (full screen), F1 (preset 1)
      {202, WM_KEYDOWN, 123, 0},         {234, WM_KEYDOWN, 262230, 0},  // F12, Alt+V as stored
      {186, WM_KEYDOWN, 107, 0},         {250, WM_KEYDOWN, 39, 0},
      {18, WM_APPCOMMAND, 0, 11 << 16},  {42, WM_APPCOMMAND, 0, 12 << 16},
      {170, WM_APPCOMMAND, 0, 8 << 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    ASSERT_EQ(RemoteCodeMessage(c.code, message, wParam, lParam), c.message.has_value());
    if (!c.message) continue;
    EXPECT_EQ(message, *c.message);
    EXPECT_EQ(wParam, c.wParam);
    EXPECT_EQ(lParam, c.lParam);
  }
  // The hot-key table's codes win; an entry of 0 posts nothing.
  SetRemoteHotKeyLookup([](const char* section, const char* key) -> DWORD {
    if (std::string(section) == "Mode" && std::string(key) == "R_FullScreen") return 0x10046;  // Shift+F
    return 0;
  });
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  EXPECT_TRUE(RemoteCodeMessage(2, message, wParam, lParam));
  EXPECT_EQ(wParam, 0x10046u);
  EXPECT_FALSE(RemoteCodeMessage(162, message, wParam, lParam));
  EXPECT_TRUE(RemoteCodeMessage(18, message, wParam, lParam)) << "application commands do not go through the table";
  SetRemoteHotKeyLookup(nullptr);
  EXPECT_EQ(RemoteCodeActions().size(), 34u);
}

TEST_F(DeviceModelEdges, TheMinisRemoteReachesTheMainWindow) {
  auto card = AddCard("mini");
  auto device = Make<CDeviceMini>(*card);
  ASSERT_TRUE(device);
  EXPECT_FALSE(device->UsesDefaultSyncSource()) << "the device table's UseDefaultSyncSource=0";
  EXPECT_EQ(device->GetCaptureDevice()->TunerSettleTime(), 33u);
  void* h = dlopen(pel::testkit::RootPath("install/AverHelperMini.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr);
  auto press = reinterpret_cast<int (*)(int)>(dlsym(h, "PelAverPressRemote"));
  ASSERT_NE(press, nullptr);
  std::vector<MSG> got;
  HWND window = pel::CreateMessageWindow("PelorinRemoteTest", "main", [&](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_KEYDOWN || m == WM_APPCOMMAND) {
      MSG msg{};
      msg.message = m, msg.wParam = w, msg.lParam = l;
      got.push_back(msg);
    }
    return 0;
  });
  ASSERT_NE(window, nullptr);
  SetRemoteControlWindow(window);
  for (int code : {2, 1, 18, 251, 226}) {
    ASSERT_EQ(press(code), 0);
    device->Poll();
  }
  for (int i = 0; i < 50 && got.size() < 3; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
  SetRemoteControlWindow(nullptr);
  DestroyWindow(window);
  dlclose(h);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].message, WM_KEYDOWN);
  EXPECT_EQ(got[0].wParam, 70u);
  EXPECT_EQ(got[1].message, WM_APPCOMMAND);
  EXPECT_EQ(got[1].lParam, 11 << 16);
  EXPECT_EQ(got[2].message, WM_KEYDOWN);
  EXPECT_EQ(got[2].wParam, 114u) << "code 226 presses preset 3 (F3)";
}

// A channel table of one TV and one radio station whose current index the test moves.
class CTwoStations final : public CChannelTable {
 public:
  CTwoStations() : CChannelTable(nullptr, nullptr) {
    stations_.emplace_back(kInputKindTV, 1, 1, "TV", "", 0);
    stations_.emplace_back(kInputKindFM, 2, 8250, "FM", "", 0);
  }
  const std::vector<CStationRecord>* GetStations() const override { return &stations_; }
  DWORD GetCurrentIndex(int* index) const override {
    *index = current;
    return 0;
  }
  int current = 0;

 private:
  std::vector<CStationRecord> stations_;
};

// The capture fractal passes a TV station's picture and draws its own for a radio station,
// switched at the next poll; the graph runs without a clock (UseDefaultSyncSource=0).
TEST_F(DeviceModelEdges, TheMinisFractalFollowsTheStationKind) {
  auto card = AddCard("mini");
  auto device = Make<CDeviceMini>(*card);
  ASSERT_TRUE(device);
  CTwoStations channels;
  app_.channels = &channels;
  ASSERT_EQ(capdev::StartPreview(device.get(), 1, Input_Antenna, 1), S_OK);
  CComPtr<IMediaFilter> media;
  ASSERT_EQ(device->GetCaptureDevice()->Graph()->QueryInterface(IMediaFilter::kIid, reinterpret_cast<void**>(&media)), S_OK);
  CComPtr<IReferenceClock> clock;
  EXPECT_EQ(media->GetSyncSource(&clock), S_OK);
  EXPECT_EQ(clock.Get(), nullptr);
  using namespace devtest::pictures;
  const std::string dir = std::string(PEL_BINARY_DIR) + "/engine/capture_mini_";
  const Rgb tv = ToRgb(Band(1));
  device->Poll();
  ExpectPictureBecomes(device.get(), dir + "tv.png", 100, 10, tv);
  channels.current = 1;
  device->Poll();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const Rgb radio = GrabRenderer(device.get(), dir + "radio.png", 100, 10);
  EXPECT_GT(std::abs(radio.r - tv.r) + std::abs(radio.g - tv.g) + std::abs(radio.b - tv.b), 60)
      << "the generated picture, not the station's";
  channels.current = 0;
  device->Poll();
  ExpectPictureBecomes(device.get(), dir + "tv_again.png", 100, 10, tv);
  capdev::StopPreview(device.get(), 1);
  app_.channels = nullptr;
}

// A Linux remote receiver's scan codes (EV_MSC / MSC_SCAN input events) press the same
// keys; the input device is a FIFO here, named by the device table's RemoteInputDevice.
TEST_F(DeviceModelEdges, TheMinisRemoteReadsAnInputDevice) {
  const std::string fifo = pel::testkit::RootPath("remote-event");
  std::filesystem::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string table = pel::testkit::RootPath("install/HWSET.INI");
  std::string text = pel::testkit::ReadFile(table);
  const std::string section = "[ELSA EX-VISION mini]\r\n";
  const size_t at = text.find(section);
  ASSERT_NE(at, std::string::npos);
  text.insert(at + section.size(), "RemoteInputDevice=" + fifo + "\r\n");
  ASSERT_TRUE(pel::testkit::WriteFile(table, text));
  auto card = AddCard("mini");
  auto device = Make<CDeviceMini>(*card);
  ASSERT_TRUE(device);
  pel::CUniqueFd writer(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(writer) << "the device holds the reading end";
  std::vector<MSG> got;
  HWND window = pel::CreateMessageWindow("PelorinRemoteInputTest", "main", [&](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_KEYDOWN || m == WM_APPCOMMAND) {
      MSG msg{};
      msg.message = m, msg.wParam = w, msg.lParam = l;
      got.push_back(msg);
    }
    return 0;
  });
  ASSERT_NE(window, nullptr);
  SetRemoteControlWindow(window);
  auto send = [&](unsigned short type, unsigned short code, int value) {
    input_event ev{};
    ev.type = type, ev.code = code, ev.value = value;
    ASSERT_EQ(::write(writer.Get(), &ev, sizeof ev), static_cast<ssize_t>(sizeof ev));
  };
  send(EV_MSC, MSC_SCAN, 26);  // Play
  send(EV_KEY, KEY_PLAY, 1);   // the key event of the same press: not a remote code
  send(EV_SYN, SYN_REPORT, 0);
  send(EV_MSC, MSC_SCAN, 170);  // mute
  device->Poll();
  for (int i = 0; i < 50 && got.size() < 2; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
  SetRemoteControlWindow(nullptr);
  DestroyWindow(window);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message, WM_KEYDOWN);
  EXPECT_EQ(got[0].wParam, 80u);
  EXPECT_EQ(got[1].message, WM_APPCOMMAND);
  EXPECT_EQ(got[1].lParam, 8 << 16);
}

// ---- 600TV USB ------------------------------------------------------------------------

void SetSettingString(const char* name, const std::string& value) {
  HKEY key = nullptr;
  const std::string path = std::string(kProductKey) + "\\Setting";
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), static_cast<DWORD>(value.size() + 1));
  RegCloseKey(key);
}

std::optional<DWORD> PcmVolume(std::optional<DWORD> set) {
  HKEY key = nullptr;
  const std::string path = std::string(kProductKey) + "\\tuner\\test-device";
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
  if (set) RegSetValueExA(key, "PCMVolume", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*set), 4);
  DWORD value = 0, size = 4, type = 0;
  const bool there = RegQueryValueExA(key, "PCMVolume", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == 0;
  RegCloseKey(key);
  return there ? std::optional<DWORD>(value) : std::nullopt;
}

TEST_F(DeviceModelEdges, The600TVUSBRecordsFromItsSoundDeviceAtTheMixLevel) {
  auto card = AddCard("600TV USB");
  {
    HKEY key = nullptr;
    const std::string path = std::string(kProductKey) + "\\tuner\\test-device";
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &key) == 0) {
      RegDeleteValueA(key, "PCMVolume");
      RegCloseKey(key);
    }
  }
  struct Case {
    std::optional<DWORD> stored;
    double level;
  } cases[] = {{std::nullopt, 0.5}, {20, 1.0}, {static_cast<DWORD>(-20), 0.0}, {static_cast<DWORD>(-10), 0.25}};
  for (const Case& c : cases) {
    if (c.stored) PcmVolume(c.stored);
    auto device = Make<CDevice600TVUSB>(*card);
    ASSERT_TRUE(device);
    EXPECT_DOUBLE_EQ(device->SoundSettings().mixLevel, c.level);
    EXPECT_EQ(PcmVolume(std::nullopt), c.stored.value_or(0)) << "an absent value is written as 0";
  }
  // Without a configured sound device the recording has no sound filter.
  SetSettingString("DirectShowAudioCaptureDevice", "");
  {
    auto device = Make<CDevice600TVUSB>(*card);
    ASSERT_EQ(device->BuildRecordGraph(1, "MPEG2 Video"), S_OK);
    EXPECT_EQ(device->GetSoundFilter(), nullptr);
    EXPECT_EQ(device->GetAudioOutPin(), nullptr);
    CRecordSettings hw;
    hw.formatType = "HWMPEG2 Video";
    EXPECT_EQ(device->SetRecordFormat(hw), E_FAIL);
    EXPECT_EQ(device->GetVolume(), kVolumeUnknown);
    capdev::StopPreview(device.get(), 1);
  }
  // The card's sound device, by its friendly name, with its capture pin for the format.
  std::string name;
  pel::Utf16ToUtf8(pel::hw::SoundFriendlyName(card->Model()), name);
  SetSettingString("DirectShowAudioCaptureDevice", name);
  auto device = Make<CDevice600TVUSB>(*card);
  EXPECT_EQ(device->GetSoundFilter(), nullptr) << "none before a recording graph";
  ASSERT_EQ(device->BuildRecordGraph(1, "MPEG2 Video"), S_OK);
  ASSERT_NE(device->GetSoundFilter(), nullptr);
  ASSERT_NE(device->GetAudioOutPin(), nullptr);
  EXPECT_EQ(device->RenderStream(true, 48000, 16, false), S_OK);
  EXPECT_EQ(device->RenderStream(true, 48000, 16, true), E_FAIL);
  capdev::StopPreview(device.get(), 1);
  EXPECT_EQ(device->GetSoundFilter(), nullptr);
  SetSettingString("DirectShowAudioCaptureDevice", "");
}

// ---- M111 -----------------------------------------------------------------------------

TEST_F(DeviceModelEdges, TheM111BuildsItsEncoderOnlyForHardwareFormats) {
  auto card = AddCard("M111");
  auto device = Make<CDeviceM111>(*card);
  ASSERT_TRUE(device);
  ASSERT_EQ(device->BuildRecordGraph(1, "MPEG2 Video"), S_OK);
  EXPECT_EQ(device->Encoder(), nullptr);
  EXPECT_FALSE(HasFilter(device->GetCaptureDevice()->Graph(), u"ELSA EX-VISION 1700TV PCI BDA MPEG VES Encoder"));
  EXPECT_EQ(device->GetAudioOutPin(), device->GetCaptureAudioPin()) << "the base's tee reference is dropped";
  NewCalls(*card);
  device->SetYCSeparation(7);
  device->SetYCSeparation(0);
  EXPECT_EQ(NewCalls(*card), (std::vector<std::string>{"AVER_SetYCSeparation(7)", "AVER_SetYCSeparation(1)"}));
  capdev::StopPreview(device.get(), 1);
  ASSERT_EQ(device->BuildRecordGraph(1, "HWMPEG2 Video"), S_OK);
  ASSERT_NE(device->Encoder(), nullptr);
  EXPECT_EQ(device->GetStreamOutPin(), GetOutPin(device->Encoder(), 0));
  // No capability of the preset's size: the encoder keeps its format, the base's result stands.
  CRecordSettings odd;
  odd.formatType = "HWMPEG2 Video";
  odd.width = 500, odd.height = 300, odd.frameRate = "29.97", odd.bitrate = 4000, odd.peakBps = 4000;
  EXPECT_EQ(device->SetRecordFormat(odd), device->CHardwareEncoderDevice::SetRecordFormat(odd));
  capdev::StopPreview(device.get(), 1);
}

// ---- M775 -----------------------------------------------------------------------------

TEST_F(DeviceModelEdges, TheM775DemultiplexerPinsCarryTheDecodersFormats) {
  auto card = AddCard("M775");
  auto device = Make<CDeviceM775>(*card);
  ASSERT_TRUE(device);
  ASSERT_EQ(device->BuildRecordGraph(1, "HWMPEG2 Video"), S_OK);
  ASSERT_EQ(device->SetCaptureFormat(true), S_OK);
  IBaseFilter* demux = device->Demultiplexer();
  ASSERT_NE(demux, nullptr);
  struct Pin {
    const char16_t* name;
    int index;
    ULONG streamId;
  } pins[] = {{u"Audio", 0, 0xC0}, {u"Video", 1, 0xE0}};
  for (const Pin& p : pins) {
    IPin* pin = GetOutPin(demux, p.index);
    ASSERT_EQ(pin, FindPinByName(demux, p.name));
    CComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(pin->EnumMediaTypes(&types), S_OK);
    AM_MEDIA_TYPE* mt = nullptr;
    ASSERT_EQ(types->Next(1, &mt, nullptr), S_OK);
    if (p.index == 0) {
      EXPECT_EQ(mt->majortype, MEDIATYPE_Audio);
      EXPECT_EQ(mt->subtype, MEDIASUBTYPE_MPEG2_AUDIO);
      ASSERT_EQ(mt->cbFormat, sizeof(MPEG1WAVEFORMAT));
      MPEG1WAVEFORMAT w;
      std::memcpy(&w, mt->pbFormat, sizeof w);
      EXPECT_EQ(w.wfx.wFormatTag, 0x50);
      EXPECT_EQ(w.wfx.nChannels, 2);
      EXPECT_EQ(w.wfx.nSamplesPerSec, 48000u);
      EXPECT_EQ(w.wfx.nAvgBytesPerSec, 1u);
      EXPECT_EQ(w.wfx.nBlockAlign, 1);
      EXPECT_EQ(w.wfx.cbSize, 22);
      EXPECT_EQ(w.fwHeadLayer, 2);
      EXPECT_EQ(w.fwHeadMode, 1);
      EXPECT_EQ(w.dwHeadBitrate, 0u);
    } else {
      EXPECT_EQ(mt->majortype, MEDIATYPE_Video);
      EXPECT_EQ(mt->subtype, MEDIASUBTYPE_MPEG2_VIDEO);
      EXPECT_EQ(mt->formattype, FORMAT_MPEG2Video);
      ASSERT_EQ(mt->cbFormat, 136u);
      MPEG2VIDEOINFO v;
      std::memcpy(&v, mt->pbFormat, sizeof v);
      EXPECT_EQ(v.hdr.rcSource.right, 720);
      EXPECT_EQ(v.hdr.rcSource.bottom, 480);
      EXPECT_EQ(v.hdr.dwPictAspectRatioX, 4u);
      EXPECT_EQ(v.hdr.dwPictAspectRatioY, 3u);
      EXPECT_EQ(v.hdr.bmiHeader.biSize, 40u);
      EXPECT_EQ(v.hdr.bmiHeader.biWidth, 720);
      EXPECT_EQ(v.cbSequenceHeader, 0u);
    }
    DeleteMediaType(mt);
    CComPtr<IMPEG2StreamIdMap> map;
    ASSERT_EQ(pin->QueryInterface(IMPEG2StreamIdMap::kIid, reinterpret_cast<void**>(&map)), S_OK);
    CComPtr<IEnumStreamIdMap> ids;
    ASSERT_EQ(map->EnumStreamIdMap(&ids), S_OK);
    STREAM_ID_MAP id{};
    ASSERT_EQ(ids->Next(1, &id, nullptr), S_OK);
    EXPECT_EQ(id.stream_id, p.streamId);
    EXPECT_EQ(id.dwMediaSampleContent, MPEG2_PROGRAM_ELEMENTARY_STREAM);
  }
  capdev::StopPreview(device.get(), 1);
  // Render mode 3: no tee, and the preview connects nothing.
  ASSERT_EQ(device->BuildRecordGraph(3, "HWMPEG2 Video"), S_OK);
  EXPECT_FALSE(HasFilter(device->GetCaptureDevice()->Graph(), u"Infinite Pin Tee Filter"));
  EXPECT_EQ(device->ConnectPreview(3, true), S_OK);
  CComPtr<IPin> peer;
  EXPECT_NE(GetOutPin(device->GetCaptureDevice()->CaptureFilter(), 4)->ConnectedTo(&peer), S_OK);
  capdev::StopPreview(device.get(), 3);
  // The driver lacks the Y/C setter: false, and the failed name is looked up again.
  const int before = device->Module().Lookups();
  EXPECT_FALSE(device->SetYCSeparation(0));
  EXPECT_FALSE(device->SetYCSeparation(0));
  EXPECT_EQ(device->Module().Lookups(), before + 2);
  EXPECT_EQ(device->GetYCSeparation(), 0);
}

// ---- 1000TV ---------------------------------------------------------------------------

// A hardware MPEG-2 recording of the 1000TV takes the card's encoded pin.
TEST_F(DeviceModelEdges, The1000TVsHardwareRecordingFindsTheEncodedPin) {
  auto card = AddCard("1000TV");
  int result = -1;
  std::unique_ptr<ICaptureDevice> device(CreateCaptureDevice(devtest::VideoPath(*card), result, 0, false));
  ASSERT_EQ(result, 0);
  ASSERT_EQ(device->BuildRecordGraph(1, "HWMPEG2 Video"), S_OK);
  IPin* stream = device->GetStreamOutPin();
  ASSERT_NE(stream, nullptr);
  AM_MEDIA_TYPE* mt = nullptr;
  CComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(stream->EnumMediaTypes(&types), S_OK);
  ASSERT_EQ(types->Next(1, &mt, nullptr), S_OK);
  EXPECT_EQ(mt->majortype, MEDIATYPE_Stream);
  DeleteMediaType(mt);
  capdev::StopPreview(device.get(), 1);
}

// ---- PLEXTOR --------------------------------------------------------------------------

TEST_F(DeviceModelEdges, ThePXTV432PBuildsNoEncoderForSoftwareFormatsAndMapsYC) {
  auto card = AddCard("PX-TV432P");
  auto device = Make<CDevicePXTV432P>(*card);
  ASSERT_TRUE(device);
  ASSERT_EQ(device->BuildRecordGraph(1, "MPEG2 Video"), S_OK);
  EXPECT_EQ(device->Encoder(), nullptr);
  struct Case {
    int set;
    int get;
  } cases[] = {{1, 1}, {2, -2}, {-1, -1}, {-3, -3}, {0, 2}, {9, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    EXPECT_TRUE(device->SetYCSeparation(c.set));
    EXPECT_EQ(device->GetYCSeparation(), c.get);
  }
  EXPECT_TRUE(device->SetGhostReducer(true));
  EXPECT_EQ(device->GetGhostReducer(), 1);
  EXPECT_TRUE(device->SetGhostReducer(false));
  EXPECT_EQ(device->GetGhostReducer(), 0);
  capdev::StopPreview(device.get(), 1);
  EXPECT_FALSE(device->SetYCSeparation(2)) << "without the capture filter's interface";
  EXPECT_EQ(device->GetYCSeparation(), 3);
  ASSERT_EQ(device->BuildRecordGraph(1, "HWMPEG2 Video"), S_OK);
  EXPECT_NE(device->Encoder(), nullptr);
  EXPECT_EQ(CDevicePXTV432P::EncoderPath(u"\\\\?\\pci#ven_14f1#4&1&0#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global"),
            u"\\\\?\\pci#ven_14f1#4&1&0#{19689bf6-c384-48fd-ad51-90e58c79f70b}\\{86f9c4fc-ecb1-4e52-8625-08c974b0ee00}");
  capdev::StopPreview(device.get(), 1);
}

// A capability block of one codec, one frame size and two frame rates.
std::vector<std::uint8_t> Block() {
  std::vector<std::uint8_t> b(pxrec::kCapabilityBytes, 0);
  auto put = [&](size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(pxrec::kCodecCount, 2);
  std::memcpy(&b[pxrec::kCodecs], "DivX Pro", 8);
  std::memcpy(&b[pxrec::kCodecs + pxrec::kCodecEntry], "Plextor mpeg2 encoder", 21);
  put(pxrec::kCodecs + pxrec::kCodecEntry + 320, 0x1);
  put(pxrec::kSizeCount, 2);
  for (size_t i = 0; i < 2; ++i) {
    const size_t e = pxrec::kSizes + i * pxrec::kSizeEntry;
    put(e + 328, i == 0 ? 0x806 : 0x807);
    put(e + 332, 720), put(e + 336, 480), put(e + 356, 15'000'000), put(e + 360, 1'000'000);
  }
  put(pxrec::kRateCount, 3);
  const std::uint32_t rates[] = {30000, 30030, 25025};
  for (size_t i = 0; i < 3; ++i) {
    put(pxrec::kRates + i * pxrec::kRateEntry + 328, 0x807);
    put(pxrec::kRates + i * pxrec::kRateEntry + 332, rates[i]);
  }
  return b;
}
std::uint32_t At(const std::vector<std::uint8_t>& r, size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, &r[at], 4);
  return v;
}

TEST(PxVendorRecords, TheRecordTakesThePresetsEntriesAndRates) {
  struct Case {
    const char* rate;
    DWORD video, peak, compliant;
    pxrec::Model model;
    std::uint32_t rateValue, target, peakBps, buffer, flags;
    BYTE byte345, byte350;
  } cases[] = {
      {"29.97", 4000, 4000, 0, pxrec::Model::PX402U, 30000, 3'600'000, 4'000'000, 1'835'008, 0x601, 0, 2},
      {"30", 4000, 6000, 1, pxrec::Model::PX402U, 30030, 4'000'000, 6'000'000, 1'835'008, 0x601, 1, 2},
      {"25", 1500, 1500, 0, pxrec::Model::PX432P, 25025, 1'350'000, 1'500'000, 1'500'000, 0x1, 0, 0},
      {"29.97", 3000, 2000, 1, pxrec::Model::PX432P, 30000, 3'000'000, 2'000'000, 1'835'008, 0x401, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rate) + " " + std::to_string(c.video));
    CRecordSettings s;
    s.formatType = "HWMPEG2 Video";
    s.width = 720, s.height = 480, s.frameRate = c.rate, s.bitrate = c.video, s.peakBps = c.peak, s.compliant = c.compliant;
    EXPECT_EQ(pxrec::VendorFrameRate(s), c.rateValue);
    std::vector<std::uint8_t> r;
    ASSERT_EQ(pxrec::BuildConfiguration(Block(), s, c.model, r), S_OK);
    ASSERT_EQ(r.size(), pxrec::kConfigBytes);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data())), "Plextor mpeg2 encoder");
    EXPECT_EQ(At(r, 320), c.flags);
    EXPECT_EQ(r[345], c.byte345);
    EXPECT_EQ(r[350], c.byte350);
    EXPECT_EQ(At(r, pxrec::kConfigRate + 332), c.rateValue);
    EXPECT_EQ(At(r, pxrec::kConfigSize + 328), 0x807u) << "the NTSC frame size, not the first one";
    EXPECT_EQ(At(r, pxrec::kRateBlock), 156u);
    EXPECT_EQ(At(r, pxrec::kRateBlock + 4), 356u);
    EXPECT_EQ(At(r, pxrec::kRateBlock + 8), c.target);
    EXPECT_EQ(At(r, pxrec::kRateBlock + 12), c.peakBps);
    EXPECT_EQ(At(r, pxrec::kRateBlock + 16), c.buffer);
    EXPECT_EQ(At(r, pxrec::kRateBlock + 24), 0x40u);
  }
}

TEST(PxVendorRecords, RefusesWhatTheBlockDoesNotOfferOrCannotHold) {
  auto put = [](std::vector<std::uint8_t>& b, size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&, CRecordSettings&)> change;
  } cases[] = {
      {"codec count past the block", [&](auto& b, auto&) { put(b, pxrec::kCodecCount, 0xFFFFFFFF); }},
      {"frame sizes past the block", [&](auto& b, auto&) { put(b, pxrec::kSizeCount, (pxrec::kCapabilityBytes - pxrec::kSizes) / pxrec::kSizeEntry + 1); }},
      {"frame rates past the block", [&](auto& b, auto&) { put(b, pxrec::kRateCount, (pxrec::kCapabilityBytes - pxrec::kRates) / pxrec::kRateEntry + 1); }},
      {"block too short for its counts", [&](auto& b, auto&) { b.resize(pxrec::kRates + 2 * pxrec::kRateEntry); }},
      {"block shorter than a count", [&](auto& b, auto&) { b.resize(100); }},
      {"no such codec", [&](auto&, auto& s) { s.formatType = "HWMPEG1 Video"; }},
      {"not a hardware format", [&](auto&, auto& s) { s.formatType = "MPEG2 Video"; }},
      {"no such size", [&](auto&, auto& s) { s.width = 352; }},
      {"no such rate", [&](auto&, auto& s) { s.frameRate = "24"; }},
      {"bit rate below the size's range", [&](auto&, auto& s) { s.bitrate = 900, s.peakBps = 900; }},
      {"bit rate above it", [&](auto&, auto& s) { s.bitrate = 16000, s.peakBps = 16000; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> b = Block();
    CRecordSettings s;
    s.formatType = "HWMPEG2 Video";
    s.width = 720, s.height = 480, s.frameRate = "29.97", s.bitrate = 4000, s.peakBps = 4000;
    c.change(b, s);
    std::vector<std::uint8_t> r;
    EXPECT_EQ(pxrec::BuildConfiguration(b, s, pxrec::Model::PX402U, r), E_INVALIDARG);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
