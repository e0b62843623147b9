// The device table's matching on small tables: which section a device path falls in, and
// the factory's results for the null device, unknown devices and models without a class.
#include "engine/devices/device_factory.h"
#include "engine/devices/device_table.h"
#include "engine/devices/null_capture_device.h"
#include "foundation/record_request.h"
#include "platform/win/codepage.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Writes a table (UTF-8 text) as the CP932 file the suite ships.
std::string WriteTable(const std::string& name, const std::string& utf8) {
  std::string cp932;
  EXPECT_TRUE(pel::Utf8ToCp932(utf8, cp932));
  const std::string path = pel::testkit::RootPath(name);
  EXPECT_TRUE(pel::testkit::WriteFile(path, cp932));
  return path;
}

TEST(DeviceTable, MatchingTable) {
  const std::string table = WriteTable("match.ini",
                                       "; 機種の表\r\n"
                                       "[Skipped]\r\n"
                                       "CaptureDevice00=\r\n"
                                       "CaptureDevice01=PCI\\VEN_1461\r\n"
                                       "[ELSA EX-VISION 1500TV]\r\n"
                                       "CaptureDevice00=PCI\\VEN_9999\r\n"
                                       "CaptureDevice01=PCI\\VEN_1461&DEV_0150&SUBSYS_15001048\r\n"
                                       "[Second]\r\n"
                                       "CaptureDevice00=PCI\\VEN_1461&DEV_0150\r\n"
                                       "[ELSA EX-VISION mini]\r\n"
                                       "CaptureDevice00=pci\\ven_1131&dev_7130\r\n");
  const std::string withDefault = WriteTable("default.ini",
                                             "[ELSA EX-VISION mini]\r\n"
                                             "CaptureDevice00=PCI\\VEN_1131&DEV_7130\r\n"
                                             "[default videocapture device]\r\n");
  struct Case {
    const char* what;
    const std::string* table;
    const char* path;
    const char* model;
    const char* matched;
  } cases[] = {
      {"lower case path with '#' against an upper-case identifier with '\\'", &table,
       "\\\\?\\pci#ven_1461&dev_0150&subsys_15001048&rev_01#4&2d4e8f30&0&0020#{65e8773d-8f56-11d0-a3b9-00a0c9223196}"
       "\\global",
       "ELSA EX-VISION 1500TV", "PCI\\VEN_1461&DEV_0150&SUBSYS_15001048"},
      {"the first matching section wins over a later one that matches too", &table,
       "\\\\?\\PCI#VEN_1461&DEV_0150&SUBSYS_15001048#x", "ELSA EX-VISION 1500TV",
       "PCI\\VEN_1461&DEV_0150&SUBSYS_15001048"},
      {"an empty CaptureDevice00 skips the section although CaptureDevice01 would match", &table,
       "\\\\?\\pci#ven_1461&dev_0150&subsys_00000000#x", "Second", "PCI\\VEN_1461&DEV_0150"},
      {"a lower-case identifier matches too", &table, "\\\\?\\PCI#VEN_1131&DEV_7130#x", "ELSA EX-VISION mini",
       "pci\\ven_1131&dev_7130"},
      {"no section lists the device", &table, "\\\\?\\usb#vid_1048&pid_0600#x", "", ""},
      {"no section lists it, the default section takes it", &withDefault, "\\\\?\\usb#vid_1048&pid_0600#x",
       "default videocapture device", ""},
      {"the identifier must occur as a whole", &table, "\\\\?\\pci#ven_1131&dev_713#x", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string matched = "stale";
    EXPECT_EQ(FindDeviceModel(*c.table, c.path, matched), c.model);
    EXPECT_EQ(matched, c.matched);
  }
  std::string matched;
  EXPECT_EQ(FindDeviceModel(pel::testkit::RootPath("missing.ini"), "\\\\?\\pci#ven_1461#x", matched), "");
}

TEST(DeviceTable, SectionNamesBeyondTheFirstBufferAreAllRead) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "[機種の名前 " + std::to_string(i) + "]\r\nCaptureDevice00=PCI\\VEN_" +
                                        std::to_string(1000 + i) + "\r\n";
  const std::string table = WriteTable("many.ini", text);
  std::vector<std::string> names;
  GetIniSectionNames(table, names);
  ASSERT_EQ(names.size(), 300u);
  EXPECT_EQ(names.front(), "機種の名前 0");
  EXPECT_EQ(names.back(), "機種の名前 299");
  std::string matched;
  EXPECT_EQ(FindDeviceModel(table, "\\\\?\\pci#ven_1299#x", matched), "機種の名前 299");
}

TEST(DeviceTable, MiniAndMiniHWAreToldApartByTheWholeName) {
  const auto& table = DeviceModelTable();
  auto find = [&](const char* name) {
    for (size_t i = 0; i < table.size(); ++i)
      if (std::string_view(table[i].name) == name) return static_cast<int>(i);
    return -1;
  };
  EXPECT_NE(find("ELSA EX-VISION mini"), find("ELSA EX-VISION miniHW"));
  EXPECT_GE(find("ELSA EX-VISION miniHW"), 0);
}

TEST(DeviceFactory, Results) {
  // The shipped table names the simulated models; the install folder of this root has it.
  const std::string install = pel::testkit::RootPath("install");
  std::filesystem::create_directories(install);
  for (const char* f : {"HWSET.INI", "PELORIN.ini"})
    std::filesystem::copy_file(std::string(PEL_DATA_DIR) + "/" + f, install + "/" + f);
  std::string table;
  {
    std::string bytes = pel::testkit::ReadFile(install + "/HWSET.INI");
    bytes += "\r\n[Default VideoCapture Device]\r\n";
    ASSERT_TRUE(pel::testkit::WriteFile(install + "/HWSET.INI", bytes));
  }
  struct Case {
    const char* what;
    const char16_t* path;
    bool nullOnly;
    int result;
  } cases[] = {
      {"null only", u"\\\\?\\pci#ven_1461&dev_0150&subsys_15001048#x", true, kDeviceFound},
      {"a model whose card is not there", u"\\\\?\\usb#vid_093b&pid_0402#5e1a0000#x", false, kDeviceInitFailed},
      {"the default section has no class", u"\\\\?\\usb#vid_ffff&pid_0001#x", false, kDeviceNoClass},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int result = -1;
    std::unique_ptr<ICaptureDevice> device(CreateCaptureDevice(c.path, result, 0, c.nullOnly));
    ASSERT_TRUE(device);
    EXPECT_EQ(result, c.result);
    EXPECT_NE(dynamic_cast<CNullCaptureDevice*>(device.get()), nullptr);
  }
}

TEST(DeviceFactory, NoModelWithoutTheDefaultSection) {
  const std::string install = pel::testkit::RootPath("install");
  std::filesystem::create_directories(install);
  for (const char* f : {"HWSET.INI", "PELORIN.ini"})
    std::filesystem::copy_file(std::string(PEL_DATA_DIR) + "/" + f, install + "/" + f,
                               std::filesystem::copy_options::overwrite_existing);
  int result = -1;
  std::unique_ptr<ICaptureDevice> device(CreateCaptureDevice(u"\\\\?\\usb#vid_ffff&pid_0001#x", result, 0, false));
  ASSERT_TRUE(device);
  EXPECT_EQ(result, kDeviceNoModel);
  EXPECT_EQ(device->GetBoardName(), "");
}

// The null device's answers, as the recorder relies on them.
TEST(NullCaptureDevice, AnswersEverythingHarmlessly) {
  CNullCaptureDevice d;
  EXPECT_EQ(d.Initialize("", u"", "", "", 0), E_FAIL);
  EXPECT_EQ(d.BuildPreviewGraph(1), E_FAIL);
  EXPECT_EQ(d.SetCaptureFormat(true), E_FAIL);
  EXPECT_EQ(d.ApplyDeviceSettings(), E_FAIL);
  EXPECT_EQ(d.BuildRecordGraph(1, "HWMPEG2 Video"), E_FAIL);
  EXPECT_EQ(d.RenderStream(true, 48000, 16, true), E_FAIL);
  EXPECT_EQ(d.ConnectPreview(1, false), E_FAIL);
  EXPECT_EQ(d.OnGraphRunning(), S_OK);
  EXPECT_EQ(d.AuxiliaryHook(), S_OK);
  EXPECT_EQ(d.CheckFirmware(0, 0), 0);
  EXPECT_EQ(d.ProcessGraphEvents(0, 0), 0);
  d.ConnectRecordStream(1);
  d.TearDownGraph(1);
  d.ApplyVideoQuality(true, true);
  d.Poll();
  d.FlushAudio();
  EXPECT_EQ(d.GetVolume(), -10001);
  EXPECT_EQ(d.GetYCSeparation(), 3);
  EXPECT_EQ(d.GetGhostReducer(), 2);
  EXPECT_FALSE(d.SetYCSeparation(1));
  EXPECT_FALSE(d.SetGhostReducer(true));
  EXPECT_FALSE(d.HasCaptureFilter());
  EXPECT_FALSE(d.IsAnalogAudioOutput());
  EXPECT_FALSE(d.DistinguishSoundMultiplex());
  EXPECT_EQ(d.GetBoardName(), "");
  EXPECT_EQ(d.GetVideoFilter(), nullptr);
  EXPECT_EQ(d.GetAudioOutPin(), nullptr);
  EXPECT_EQ(d.GetStreamOutPin(), nullptr);
  EXPECT_EQ(d.GetVideoQuality(), nullptr);
  // The empty graph holder: stopping succeeds, anything else has no graph to act on.
  CCaptureDevice* base = d.GetCaptureDevice();
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base->SetState(0), S_OK);
  EXPECT_EQ(base->SetState(2), E_UNEXPECTED);
  int state = 5;
  EXPECT_EQ(base->GetState(state), S_OK);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(base->Tune(Input_Antenna, 1, true), E_UNEXPECTED);
  EXPECT_EQ(base->SetTVAudioLanguage(2, true, 2), 2);
}

}  // namespace
