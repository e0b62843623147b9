// The live graphs in this process on simulated cards: tuning by input kind, the TV sound
// mode, the socket handed to the network writer, the M775's and the M111's streams (the
// latter with the software Layer-2 sound and the Multiplexer2) read from a socket pair
// and checked by ffprobe; and the pieces without a graph: the station map, the quality
// records and the mixer line mute.
#include "platform/com/class_table.h"
#include "platform/com/local_server.h"
#include "platform/hw/live_stream.h"
#include "platform/hw/sim_devices.h"
#include "platform/hw/sim_filters.h"
#include "platform/hw/wave_mixer.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"
#include "servers/mrllive/codec_mpeg_audio.h"
#include "servers/mrllive/live_client.h"
#include "servers/mrllive/live_server.h"
#include "servers/mrllive/live_service.h"
#include "servers/mrllive/network_writer.h"
#include "servers/mrllive/tests/live_env.h"
#include "servers/mrllive/tv_core_models.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

namespace {

using namespace live_test;

class LiveGraphTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::filesystem::path install = pel::testkit::RootPath("install");
    std::filesystem::create_directories(install);
    const auto over = std::filesystem::copy_options::overwrite_existing;
    std::filesystem::copy_file(std::filesystem::path(PEL_SOURCE_DATA_DIR) / "HWSET.INI",
                               install / "HWSET.INI", over);
    for (const char* helper : {"AverHelper1500.so", "AverHelperM111.so", "AverHelperM775.so"})
      std::filesystem::copy_file(std::filesystem::path(PEL_HW_MODULE_DIR) / helper,
                                 install / helper, over);
    ASSERT_TRUE(pel::testkit::WriteFile(
        pel::testkit::RootPath("hwsim.ini"),
        "[Card0]\nModel=1500TV\nChannel1=総合テレビ\n[Card1]\nModel=M775\nChannel3=教育テレビ\n"
        "[Card2]\nModel=M111\nChannel3=教育テレビ\n[Card3]\nModel=1500TV\nChannel12=ＴＶ東京\n"));
    SetParentIdPrefix(true);
    // The second 1500TV's entry, as the driver's install leaves it.
    const pel::hw::CardModel& m = *pel::hw::FindCardModel("1500TV");
    ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, pel::hw::DeviceEnumKey(m, 1),
                                         "ParentIdPrefix", pel::hw::ParentIdPrefix(m, 1)),
              0);
    CoInitialize(nullptr);
    ASSERT_EQ(mrllive::RegisterLiveRuntime(), S_OK);
    ASSERT_EQ(pel::RegisterModule(PEL_PSJOIN_MODULE), S_OK);
  }
};

pel::hw::CSimCard* CardOf(CTVCore& core) {
  CComPtr<pel::hw::ISimCardAccess> access = CComPtr<pel::hw::ISimCardAccess>::From(core.Capture());
  return access ? access->SimCard() : nullptr;
}

// A graph of the 1500TV up to its analogue chain (no stream connected).
std::unique_ptr<CTVCore> Built1500TV() {
  std::unique_ptr<CTVCore> core;
  EXPECT_EQ(CreateLiveCore("elsa ex-vision 1500tv mpeg card", "", &core), S_OK);
  EXPECT_EQ(core->Create(nullptr, nullptr), S_OK);
  EXPECT_EQ(core->AddFilters("@device:pnp:" + CapturePath("1500TV")), S_OK);
  EXPECT_EQ(core->PreConnectFilters(), S_OK);
  return core;
}

TEST_F(LiveGraphTest, InputKindsSwitchTunerModeInputTypeChannelAndCrossbar) {
  auto core = Built1500TV();
  pel::hw::CSimCard* card = CardOf(*core);
  ASSERT_NE(card, nullptr);
  struct Case {
    const char* name;
    AMTunerModeType startMode;
    DWORD input, channel;
    AMTunerModeType mode;
    TunerInputType type;
    LONG channelAfter;  // -1: not looked at
    LONG video, audio;
  };
  // Each case starts on TV channel 9 from the antenna, crossbar inputs 1 and 4 routed.
  const Case cases[] = {
      {"antenna: TV mode, antenna input, tuned", AMTUNER_MODE_FM_RADIO, 1, 3, AMTUNER_MODE_TV,
       TunerInputAntenna, 3, 0, 3},
      {"cable leaves the tuner mode", AMTUNER_MODE_FM_RADIO, 2, 8250, AMTUNER_MODE_FM_RADIO,
       TunerInputCable, 8250, 0, 3},
      {"video 1: nothing tuned", AMTUNER_MODE_TV, 3, 40, AMTUNER_MODE_TV, TunerInputAntenna, 9, 1,
       4},
      {"video 2", AMTUNER_MODE_TV, 4, 40, AMTUNER_MODE_TV, TunerInputAntenna, 9, 2, 5},
      // The simulated crossbar has six inputs: the FM sound's input 6 is not there, so only
      // the video route changes (the crossbar's answer is not the tuning's).
      {"FM: FM mode, video pin 2, no frequency", AMTUNER_MODE_TV, 5, 8250, AMTUNER_MODE_FM_RADIO,
       TunerInputAntenna, -1, 2, 4},
      {"none: nothing switched", AMTUNER_MODE_TV, 0, 12, AMTUNER_MODE_TV, TunerInputAntenna, 9, 1,
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    card->PutMode(AMTUNER_MODE_TV);
    card->PutInputType(TunerInputAntenna);
    ASSERT_EQ(card->PutChannel(9), S_OK);
    card->PutMode(c.startMode);
    card->Route(0, 1);
    card->Route(1, 4);
    EXPECT_EQ(core->SetChannel(c.input, c.channel), S_OK);
    EXPECT_EQ(card->Mode(), c.mode);
    EXPECT_EQ(card->InputType(), c.type);
    if (c.channelAfter >= 0) EXPECT_EQ(card->Channel(), c.channelAfter);
    EXPECT_EQ(card->RoutedTo(0), c.video);
    EXPECT_EQ(card->RoutedTo(1), c.audio);
  }
  EXPECT_EQ(core->SetupCrossbar(6), E_INVALIDARG);
  EXPECT_TRUE(FAILED(core->SetupCrossbar(5)));  // the route to the missing input 6 is refused
  core->Destroy();
}

TEST_F(LiveGraphTest, TheTvSoundFollowsThePreferenceAndTheTimerKeepsIt) {
  EXPECT_EQ(
      PreferredTvAudioMode(AMTVAUDIO_MODE_STEREO | AMTVAUDIO_MODE_LANG_A | AMTVAUDIO_MODE_LANG_B),
      AMTVAUDIO_MODE_LANG_A);
  EXPECT_EQ(PreferredTvAudioMode(AMTVAUDIO_MODE_MONO | AMTVAUDIO_MODE_STEREO),
            AMTVAUDIO_MODE_STEREO);
  EXPECT_EQ(PreferredTvAudioMode(AMTVAUDIO_MODE_LANG_C), AMTVAUDIO_MODE_LANG_C);
  EXPECT_EQ(PreferredTvAudioMode(0), 0);
  auto core = Built1500TV();
  pel::hw::CSimCard* card = CardOf(*core);
  card->PutTvAudioMode(AMTVAUDIO_MODE_MONO);
  EXPECT_EQ(core->SetAudioMode(false), S_OK);
  LONG available = 0;
  CComPtr<IAMTVAudio> audio = CComPtr<IAMTVAudio>::From(core->TvAudio());
  ASSERT_TRUE(audio);
  ASSERT_EQ(audio->GetAvailableTVAudioModes(&available), S_OK);
  EXPECT_EQ(card->TvAudioMode(), PreferredTvAudioMode(available));
  core->Destroy();
  // A card without a TV audio device: both report it.
  CTVCore bare;
  EXPECT_EQ(bare.SetAudioMode(true), E_NOINTERFACE);
  EXPECT_EQ(bare.SetupTVTuner(), E_NOINTERFACE);
}

TEST_F(LiveGraphTest, TheSocketReachesTheWriterAsEightHexDigitsAndIsTakenBack) {
  auto core = Built1500TV();
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ASSERT_EQ(::dup2(pair[0], 0x1A4), 0x1A4);
  ::close(pair[0]);
  ASSERT_EQ(core->SetSocket(0x1A4), S_OK);
  CComPtr<IFileSinkFilter> sink = CComPtr<IFileSinkFilter>::From(core->NetworkWriter());
  WCHAR* name = nullptr;
  ASSERT_EQ(sink->GetCurFile(&name, nullptr), S_OK);
  EXPECT_EQ(std::u16string(name), u"000001A4");
  CoTaskMemFree(name);
  // Not a socket name, or no descriptor behind it: refused.
  EXPECT_EQ(sink->SetFileName(u"1A4", nullptr), E_INVALIDARG);
  EXPECT_EQ(sink->SetFileName(u"0000FFF0", nullptr), E_INVALIDARG);
  // The writer held a descriptor of its own: closing ours leaves the connection open.
  ::close(0x1A4);
  char c = 0;
  ::fcntl(pair[1], F_SETFL, O_NONBLOCK);
  EXPECT_EQ(::recv(pair[1], &c, 1, 0), -1);
  EXPECT_EQ(core->CloseSocket(), S_OK);
  EXPECT_EQ(sink->GetCurFile(&name, nullptr), E_FAIL);
  EXPECT_EQ(::recv(pair[1], &c, 1, 0), 0);  // let go: the connection is closed
  ::close(pair[1]);
  core->Destroy();
}

// Streams a card's live graph into a socket pair for a while; the stream's bytes after the
// writer's HTTP answer, and the live client's quality record.
// What the configuration program leaves for a tuner: the capture device's friendly name as
// its hardware name, and its device path in the device order.
struct InstalledTuner {
  std::string name, path;
};
InstalledTuner Installed(const char* model) {
  const std::u16string name = pel::hw::CaptureFriendlyName(*pel::hw::FindCardModel(model));
  return {std::string(name.begin(), name.end()), "@device:pnp:" + CapturePath(model)};
}

std::string StreamFrom(const char* model, const char* deviceName, DWORD quality,
                       std::size_t bytes) {
  int pair[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  CLiveClient client;
  client.Assign(0, 0x0100007F);
  const HRESULT hr = client.Start(CapturePath(model), deviceName, nullptr, quality,
                                  static_cast<unsigned>(pair[0]));
  ::close(pair[0]);
  EXPECT_EQ(hr, S_OK);
  std::string out;
  if (SUCCEEDED(hr)) {
    EXPECT_TRUE(SUCCEEDED(client.Run()));
    EXPECT_TRUE(client.IsRunning());
    char buffer[65536];
    const auto until = std::chrono::steady_clock::now() + kSafety;
    while (out.size() < bytes && std::chrono::steady_clock::now() < until) {
      pollfd p{pair[1], POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      const ssize_t n = ::recv(pair[1], buffer, sizeof buffer, 0);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
  }
  client.Stop();
  EXPECT_FALSE(client.IsRunning());
  EXPECT_EQ(client.TunerIndex(), -1);
  EXPECT_EQ(client.Address(), 0u);
  ::close(pair[1]);
  const std::size_t body = out.find("\r\n\r\n");
  return body == std::string::npos ? std::string() : out.substr(body + 4);
}

std::string ProbeStreams(const std::string& bytes, const char* name) {
  const std::string file = pel::testkit::RootPath(name);
  std::ofstream(file, std::ios::binary) << bytes;
  const auto r = pel::testkit::RunProgram({"ffprobe", "-v", "error", "-show_entries",
                                           "stream=codec_type,codec_name,width,height", "-of",
                                           "csv=p=0", file});
  return r.out + r.err;
}

TEST_F(LiveGraphTest, TwoCardsOfOneModelStreamAtOnceEachFromItsOwnDevices) {
  const pel::hw::CardModel& m = *pel::hw::FindCardModel("1500TV");
  SetQuality("Common", 6, 352, 480, 2000);
  CLiveClient first, second;
  int a[2], b[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, a), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, b), 0);
  const std::u16string path1 =
      pel::hw::DevicePath(m, 1, "{65E8773D-8F56-11D0-A3B9-00A0C9223196}", "global");
  ASSERT_EQ(first.Start(CapturePath("1500TV"), kDeviceName1500TV, nullptr, 6,
                        static_cast<unsigned>(a[0])),
            S_OK);
  ASSERT_EQ(second.Start(std::string(path1.begin(), path1.end()), kDeviceName1500TV, nullptr, 6,
                         static_cast<unsigned>(b[0])),
            S_OK);
  ::close(a[0]);
  ::close(b[0]);
  // Each graph holds the capture filter and the tuner of its own card.
  ASSERT_NE(CardOf(*first.Core()), CardOf(*second.Core()));
  EXPECT_EQ(CardOf(*first.Core())->Index(), 0);
  EXPECT_EQ(CardOf(*second.Core())->Index(), 1);
  EXPECT_EQ(first.SetChannel(kInputAntenna, 1), S_OK);
  EXPECT_EQ(second.SetChannel(kInputAntenna, 12), S_OK);
  EXPECT_EQ(CardOf(*first.Core())->Channel(), 1);
  EXPECT_EQ(CardOf(*second.Core())->Channel(), 12);
  EXPECT_TRUE(SUCCEEDED(first.Run()));
  EXPECT_TRUE(SUCCEEDED(second.Run()));
  for (int fd : {a[1], b[1]}) {
    std::size_t got = 0;
    char buffer[65536];
    const auto until = std::chrono::steady_clock::now() + kSafety;
    while (got < 40'000 && std::chrono::steady_clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    EXPECT_GE(got, 40'000u);
  }
  first.Stop();
  second.Stop();
  ::close(a[1]);
  ::close(b[1]);
}

TEST_F(LiveGraphTest, TheM775StreamsItsEncoderAtThePresetSize) {
  SetQuality("AVerMedia Hardware MPEG Capture (61153)", 1, 640, 480, 6000);
  SetQuality("Common", 1, 480, 480, 2000);  // the Common key wins
  const std::string streams =
      ProbeStreams(StreamFrom("M775", kDeviceNameM775, 1, 150'000), "m775.mpg");
  EXPECT_NE(streams.find("video,480,480"), std::string::npos) << streams;
  EXPECT_NE(streams.find("audio"), std::string::npos) << streams;
}

TEST_F(LiveGraphTest, TheM111StreamsHardwareVideoWithSoftwareLayer2Sound) {
  // The encoder's output has an MPEG-2 capability of 720 x 480.
  SetQuality("Common", 4, 720, 480, 3000);
  const std::string streams =
      ProbeStreams(StreamFrom("M111", Installed("M111").name.c_str(), 4, 150'000), "m111.mpg");
  EXPECT_NE(streams.find("mpeg2video,video,720,480"), std::string::npos) << streams;
  EXPECT_NE(streams.find("mp2,audio"), std::string::npos) << streams;
}

TEST_F(LiveGraphTest, AnM111SizeTheEncoderCannotMakeFailsTheStart) {
  SetQuality("Common", 5, 123, 77, 3000);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  CLiveClient client;
  client.Assign(2, 0x0100007F);
  EXPECT_EQ(client.Start(CapturePath("M111"), kDeviceNameM111, nullptr, 5,
                         static_cast<unsigned>(pair[0])),
            E_FAIL);
  EXPECT_EQ(client.TunerIndex(), -1);  // stopped: the tuner went back
  EXPECT_EQ(client.Start(CapturePath("1700TV"), "ELSA EX-VISION 1700TV Video Capture", nullptr, 5,
                         static_cast<unsigned>(pair[0])),
            E_NOTIMPL);
  ::close(pair[0]);
  ::close(pair[1]);
}

TEST_F(LiveGraphTest, TheCardIsKnownByItsDriverNameOrByTheModelTheDeviceTableListsItsPathUnder) {
  struct Case {
    std::string name, path;
    LiveCardModel card;
  };
  const Case cases[] = {
      // As the configuration program names the tuners.
      {Installed("1500TV").name, Installed("1500TV").path, LiveCardModel::Card1500TV},
      {Installed("M111").name, Installed("M111").path, LiveCardModel::M111},
      {Installed("M775").name, Installed("M775").path, LiveCardModel::M775},
      // Cards without a hardware encoder that streams live, each listed in the table.
      {Installed("1000TV").name, Installed("1000TV").path, LiveCardModel::None},
      {Installed("1700TV").name, Installed("1700TV").path, LiveCardModel::None},
      {Installed("miniHW").name, Installed("miniHW").path, LiveCardModel::None},
      {Installed("PX-TV432P").name, Installed("PX-TV432P").path, LiveCardModel::None},
      {Installed("600TV USB").name, Installed("600TV USB").path, LiveCardModel::None},
      // The cards' driver names decide whatever the path.
      {"elsa ex-vision 1500tv mpeg card", "", LiveCardModel::Card1500TV},
      {kDeviceNameM111, Installed("1000TV").path, LiveCardModel::M111},
      {kDeviceNameM775, "", LiveCardModel::M775},
      // A name the table does not know and a path it does not list.
      {"Some Capture", "", LiveCardModel::None},
      {"Some Capture", R"(@device:pnp:\\?\pci#ven_abcd&dev_0001#1#{x}\global)", LiveCardModel::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " / " + c.path);
    EXPECT_EQ(FindLiveCardModel(c.name, c.path), c.card);
    EXPECT_EQ(IsSupportedLiveCard(c.name, c.path), c.card != LiveCardModel::None);
    std::unique_ptr<CTVCore> core;
    const HRESULT hr = CreateLiveCore(c.name, c.path, &core);
    switch (c.card) {
      case LiveCardModel::None:
        EXPECT_EQ(hr, E_NOTIMPL);
        EXPECT_EQ(core, nullptr);
        break;
      case LiveCardModel::Card1500TV:
        EXPECT_NE(dynamic_cast<CTVCore1500TV*>(core.get()), nullptr);
        break;
      case LiveCardModel::M111:
        EXPECT_NE(dynamic_cast<CTVCoreM111*>(core.get()), nullptr);
        break;
      case LiveCardModel::M775:
        EXPECT_NE(dynamic_cast<CTVCoreM775*>(core.get()), nullptr);
        break;
    }
  }
}

TEST(StationChannelMap, LookupTakesTheEntryOrTheLowestPreset) {
  CStationChannelMap map;
  DWORD input = 9, channel = 9;
  EXPECT_FALSE(map.Lookup(3, &input, &channel));
  EXPECT_EQ(input, 9u);  // an empty map leaves them
  map.Add(3, kInputAntenna, 3);
  map.Add(7, kInputCable, 27);
  EXPECT_TRUE(map.Lookup(7, &input, &channel));
  EXPECT_EQ(input, kInputCable);
  EXPECT_EQ(channel, 27u);
  EXPECT_FALSE(map.Lookup(5, &input, &channel));
  EXPECT_EQ(input, kInputAntenna);
  EXPECT_EQ(channel, 3u);
  const std::pair<DWORD, DWORD> media[] = {{1, 1}, {6, 2}, {10, 3}, {11, 4},
                                           {9, 5}, {2, 0}, {0, 0}};
  for (auto [m, kind] : media) EXPECT_EQ(LiveInputOfMedia(m), kind) << m;
}

TEST(LivePreset, CommonWinsOverTheDeviceAndMissingValuesKeepTheirDefaults) {
  EXPECT_EQ(CLivePreset::KeyPath("Common", 0),
            pel::reg::Subkey(pel::reg::kLivePresetKey, "00"));
  const std::string device = "ELSA EX-VISION 1500TV MPEG Card";
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, CLivePreset::KeyPath(device, 3),
                                      "VideoBitrate", 6000),
            0);
  ASSERT_EQ(
      pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, CLivePreset::KeyPath(device, 3), "Width", 640),
      0);
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, CLivePreset::KeyPath("Common", 3),
                                      "videobitrate", 2000),
            0);
  ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, CLivePreset::KeyPath("Common", 3),
                                       "Height", "240"),
            0);
  CLivePreset p;
  EXPECT_TRUE(p.Load(device, 3));
  EXPECT_EQ(p.VideoBitrate, 2000u);
  EXPECT_EQ(p.Width, 640u);
  EXPECT_EQ(p.Height, 480u);  // a text value is not a number
  EXPECT_EQ(p.AudioBitrate, 256u);
  EXPECT_FALSE(p.Load(device, 0));
  EXPECT_EQ(p.VideoBitrate, 4000u);
  EXPECT_TRUE(p.LoadCommon(3));
  EXPECT_EQ(p.Width, 720u);  // the device's key is not read
  EXPECT_FALSE(p.LoadKey("..\\Common", 3));
}

// The mute of the simulated mixer's "Line In" playback source: set when asked, then read.
bool LineInMute(int set = -1) {
  using namespace pel::hw;
  for (UINT i = 0; i < mixerGetNumDevs(); ++i) {
    MIXERCAPSA caps{};
    if (mixerGetDevCapsA(i, &caps, sizeof caps) != MMSYSERR_NOERROR ||
        std::string(caps.szPname) != "PELORIN Simulated Mixer")
      continue;
    HMIXER m = nullptr;
    mixerOpen(&m, i, 0, 0, 0);
    auto* obj = reinterpret_cast<HMIXEROBJ>(m);
    MIXERLINEA line{};
    line.cbStruct = sizeof line;
    line.dwSource = 1;
    mixerGetLineInfoA(obj, &line, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE);
    EXPECT_EQ(std::string(line.szName), "Line In");
    MIXERCONTROLA control{};
    MIXERLINECONTROLSA controls{};
    controls.cbStruct = sizeof controls;
    controls.dwLineID = line.dwLineID;
    controls.dwControlType = MIXERCONTROL_CONTROLTYPE_MUTE;
    controls.cControls = 1;
    controls.cbmxctrl = sizeof control;
    controls.pamxctrl = &control;
    mixerGetLineControlsA(obj, &controls, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE);
    MIXERCONTROLDETAILS_BOOLEAN flag{set};
    MIXERCONTROLDETAILS details{};
    details.cbStruct = sizeof details;
    details.dwControlID = control.dwControlID;
    details.cChannels = 1;
    details.cbDetails = sizeof flag;
    details.paDetails = &flag;
    if (set >= 0) mixerSetControlDetails(obj, &details, MIXER_OBJECTF_HMIXER);
    mixerGetControlDetailsA(obj, &details, MIXER_OBJECTF_HMIXER);
    mixerClose(m);
    return flag.fValue != 0;
  }
  ADD_FAILURE() << "no simulated mixer";
  return false;
}

TEST(LineMuteMixer, MutesWhileStreamingAndRestoresOnlyWhatItMuted) {
  struct Case {
    const char* name;
    const char* device;
    const char* line;
    bool mutedBefore;
    bool setup;
    bool mutedWhile;
  };
  const Case cases[] = {
      {"audible line: muted, then audible again", "PELORIN Simulated Mixer", "Line In", false, true,
       true},
      {"muted before: stays muted", "PELORIN Simulated Mixer", "Line In", true, true, true},
      {"no such mixer: nothing touched", "No Such Mixer", "Line In", false, false, false},
      {"no such line: nothing muted", "PELORIN Simulated Mixer", "Line in", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey, kMixerDeviceValue,
                                         c.device),
              0);
    ASSERT_EQ(
        pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey, kMixerSourceValue, c.line),
        0);
    LineInMute(c.mutedBefore ? 1 : 0);
    {
      CLineMuteMixer mixer;
      EXPECT_EQ(mixer.Setup(), c.setup);
      EXPECT_EQ(LineInMute(), c.mutedWhile);
    }  // closed with the stream
    EXPECT_EQ(LineInMute(), c.mutedBefore);
  }
}

}  // namespace

namespace {

// The server's sink of the arbiter's release requests goes with the connection: once the
// server has stopped, no object of it stays alive in the process.
TEST(LiveServerArbiter, StoppingLeavesNoSinkBehind) {
  InstallMachine();
  static int argc = 1;
  static char name[] = "live_graph_test";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);  // the bus needs it
  ASSERT_TRUE(SUCCEEDED(pel::InitializeLocalServers()));
  const LONG before = pel::ObjectCount();
  {
    CLiveServer server;
    ASSERT_TRUE(server.RunLiveServer(nullptr));
    ASSERT_TRUE(server.HasArbiter());
    server.Stop();
  }
  // The arbiter answers the unadvise on the bus and gives the sink back on the socket of
  // the two processes: the release may be read only after the answer, so the loop is
  // served until it has come (a loaded machine may take its time).
  QElapsedTimer waited;
  waited.start();
  while (pel::ObjectCount() != before && waited.elapsed() < 60000) {
    QEventLoop loop;
    QTimer::singleShot(10, &loop, &QEventLoop::quit);
    loop.exec();
  }
  EXPECT_EQ(pel::ObjectCount(), before);
}

TEST(LiveServerReleaseRequest, OnlyAClientThatHoldsTheTunerIsEnded) {
  CLiveServer server;
  VARIANT_BOOL released = VARIANT_FALSE;
  EXPECT_EQ(server.OnReleaseRequest(0, &released), E_UNEXPECTED);  // no live clients
  server.CreateClient(-1, 0);                                      // an idle client holds no tuner
  server.CreateClient(2, 0x0200007F);
  ASSERT_EQ(server.ClientCount(), 1u);  // the idle one was taken again
  // The arbiter's liveness probe (index -1) finds nobody, even beside an idle client.
  CLiveClient* idle = server.FindClient(0x0200007F);
  ASSERT_NE(idle, nullptr);
  idle->Assign(-1, 0);
  EXPECT_EQ(server.OnReleaseRequest(-1, &released), E_UNEXPECTED);
  EXPECT_EQ(server.ClientCount(), 1u);
  EXPECT_EQ(released, VARIANT_FALSE);
  idle->Assign(3, 0x0200007F);
  EXPECT_EQ(server.OnReleaseRequest(4, &released), E_UNEXPECTED);
  EXPECT_EQ(server.OnReleaseRequest(3, &released), S_OK);
  EXPECT_EQ(released, VARIANT_TRUE);
  EXPECT_EQ(server.ClientCount(), 0u);
}

}  // namespace
