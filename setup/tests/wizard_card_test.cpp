// The channel wizard on the engine library as it ships: no fake anywhere between the two.
// The instance has two simulated tuners of the device table (hwsim.ini), a 1500TV and a
// mini, whose channel plans carry TV 1, TV 8 and FM 80.7 MHz, and a USB card that gives
// the machine its sound capture device; the device table names the tuners' helper
// libraries. The tuner is chosen as the tuner dialog does (the discovery of HWSET.INI's
// models). The wizard's engine is the built module's, previewing in the station page's own
// window; the scan runs on the module's scan object, the fine tuning goes to the tuner
// override keys, and the finish writes the instance's real station table. The pages
// during the scan and the station list with its preview are saved as PNGs in the build
// folder (setup/shots).
#include "engine/tests/card_test_setup.h"
#include "foundation/tests/station_test_util.h"
#include "interface/pelsetup2_lib.h"
#include "platform/dshow/system_filters.h"
#include "platform/hw/card_models.h"
#include "platform/win/codepage.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"
#include "setup/pelsetup_run.h"
#include "setup/scan_progress.h"
#include "setup/tests/wizard_qt.h"
#include "setup/tuner_discovery.h"
#include "setup/wizard_pages.h"
#include "setup/wizard_region.h"
#include "setup/wizard_sheet.h"
#include "setup/wizard_stations.h"
#include "testkit/sql.h"
#include "testkit/testkit.h"
#include "tvengine/tv_frequency.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace pelsetup;
using pel::testkit::Sql;

const char kAntennaKey[] = "SOFTWARE\\Microsoft\\TV System Services\\TVAutoTune\\TS0-0";

const char kTvpi[] =
    "[Prefs]\r\n1=東京都\r\n"
    "[1-1]\r\nname=東京\r\n1=ＮＨＫ総合\r\n3=ＮＨＫ教育\r\n8=フジテレビ\r\n";
const char kFm[] = "[Prefs]\r\n1=東京都\r\n[1-1]\r\nname=東京\r\n80.7=ＴＯＫＹＯ ＦＭ\r\n";

using wizardqt::App;
using wizardqt::Pump;
using wizardqt::Shot;
bool PumpUntil(const std::function<bool()>& done) { return wizardqt::PumpUntil(done, 5000); }

// How much of the preview is strongly coloured: the card's colour bars fill most of it,
// the dark "no signal" picture of a tuner without a station none of it.
double ColouredShare(QWidget* video) {
  const QImage image = video->grab().toImage();
  if (image.isNull() || image.width() * image.height() == 0) return 0;
  long coloured = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      coloured += QColor(image.pixel(x, y)).hsvSaturation() > 128;
  return double(coloured) / (image.width() * image.height());
}

std::string Install(const std::string& name) {
  return pel::testkit::RootPath("install/" + name);
}

bool WriteCp932(const std::string& path, const std::string& utf8) {
  std::string bytes;
  if (!pel::Utf8ToCp932(utf8, bytes)) return false;
  fs::create_directories(fs::path(path).parent_path());
  return pel::testkit::WriteFile(path, bytes);
}

std::optional<DWORD> RegDword(const char* path, const std::string& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return std::nullopt;
  DWORD v = 0, size = sizeof v, type = 0;
  const LSTATUS rc =
      RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_DWORD) return std::nullopt;
  return v;
}

std::vector<std::string> Column(CStationListPage* page, int column) {
  std::vector<std::string> out;
  for (int r = 0; r < page->Grid().RowCount(); ++r)
    out.emplace_back(page->Grid().GetCellText(r, column));
  return out;
}

class WizardOnTheCard : public FreshDatabase {
 protected:
  static void SetUpTestSuite() {
    App();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // What the program registers for itself (the sound devices come through it).
    pelsetup::RegisterPelsetupRuntime();
    ASSERT_EQ(pel::RegisterModule(PEL_TVENGINE_MODULE), S_OK);
    ASSERT_EQ(pel::RegisterModule(PEL_VELVIEW_MODULE), S_OK);
    ASSERT_EQ(pel::RegisterModule(PEL_MPEGCODEC_MODULE), S_OK);
  }

  void SetUp() override {
    FreshDatabase::SetUp();
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\VELMORA");
    pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, pel::reg::kProductKey, "InstallPath",
                               pel::testkit::RootPath("install"));
    ASSERT_TRUE(pel::testkit::WriteFile(
        pel::testkit::RootPath("hwsim.ini"),
        "[Card0]\nModel=1500TV\nChannel1=Station One\nChannel8=Station Eight\n"
        "FM8070=Station FM\n"
        "[Card1]\nModel=mini\nChannel1=Station One\nChannel8=Station Eight\n"
        "FM8070=Station FM\n"
        // The USB card is no tuner of the table; it brings the machine its sound capture.
        "[Card2]\nModel=600TV USB\n"));
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\TV System Services");
    ASSERT_TRUE(WriteCp932(Install("TVPIStationDB.ini"), kTvpi));
    ASSERT_TRUE(WriteCp932(Install("FMStationDB.ini"), kFm));
    ASSERT_TRUE(cardtest::InstallHelperLibraries());
    fs::copy_file(PEL_SOURCE_DATA_DIR "/FREQUENCY.INI", Install("FREQUENCY.INI"),
                  fs::copy_options::overwrite_existing);
    // Short ranges keep the scan small: antenna 1-12, cable 13-16, FM 76.1-80.9 MHz.
    const char kRanges[] =
        "AntennaMin=1\nAntennaMax=12\nCATVMin=13\nCATVMax=16\nFMMin=76100000\nFMMax=80900000\n";
    ASSERT_TRUE(pel::testkit::WriteFile(
        Install("HWSET.INI"),
        "[ELSA EX-VISION 1500TV]\nCaptureDevice00=" +
            pel::hw::ModelIdentifier(*pel::hw::FindCardModel("1500TV")) +
            "\nVPAWait=0\nHelperDll=AverHelper1500.so\n" + kRanges +
            "[ELSA EX-VISION mini]\nCaptureDevice00=" +
            pel::hw::ModelIdentifier(*pel::hw::FindCardModel("mini")) +
            "\nVPAWait=0\nHelperDll=AverHelperMini.so\nAudioOutput=ANALOG\nForceTuning=1\n" +
            kRanges));
    SetMessageBox(
        [this](QWidget*, const std::string& text, const std::string&, MessageKind, MessageButtons) {
          messages_.push_back(text);
          return int(kAnswerOk);
        });
  }
  void TearDown() override { SetMessageBox({}); }

  // The tuner of the model as the tuner dialog finds it: its section and its device path.
  void ChooseTuner(CWizardSettings& s, const std::string& model = "ELSA EX-VISION 1500TV") {
    CTunerDiscovery discovery;
    ASSERT_EQ(discovery.LoadHardwareTable(), S_OK);
    TunerMap tuners;
    ASSERT_EQ(discovery.EnumerateTuners(tuners), S_OK);
    ASSERT_EQ(tuners.size(), 2u);
    for (auto& [path, t] : tuners)
      if (t->model && t->model->name == model) {
        s.model_name = t->model->name;
        s.device_path = t->devicePath;
      }
    ASSERT_EQ(s.model_name, model);
  }

  std::vector<std::string> messages_;
};

TEST_F(WizardOnTheCard, ScanFineTuneAndFinishOnTheRealEngine) {
  struct Case {
    const char *model, *shot;
    std::vector<std::string> names, media, channels;
    const char* table;  // the numbered stations after the finish
  } cases[] = {
      // No FM signal report and no composite input on this model: FM 80.7 and video 1
      // stay out.
      {"ELSA EX-VISION 1500TV",
       "1500tv",
       {"ＮＨＫ総合", "フジテレビ", "Sビデオ1"},
       {"TV", "TV", "Sビデオ"},
       {"1", "8", "1"},
       "ＮＨＫ総合:1:1:1|Sビデオ1:11:1:2|フジテレビ:1:8:8|旧局:1:5:0"},
      // The card's driver calls report the FM station.
      {"ELSA EX-VISION mini",
       "mini",
       {"ＮＨＫ総合", "フジテレビ", "ＴＯＫＹＯ ＦＭ", "ビデオ1", "Sビデオ1"},
       {"TV", "TV", "FM", "ビデオ", "Sビデオ"},
       {"1", "8", "80.7", "1", "1"},
       "ＮＨＫ総合:1:1:1|ＴＯＫＹＯ "
       "ＦＭ:9:80700000:2|ビデオ1:10:1:3|Sビデオ1:11:1:4|フジテレビ:1:8:8|旧局:1:5:0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    RemoveDatabase();
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\TV System Services");
    AddStations({{5, 1, 5, "旧局"}});
    CWizardSettings s;
    ChooseTuner(s, c.model);
    {
      CChannelWizard sheet(s, false);
      sheet.show();
      Pump();
      ASSERT_TRUE(s.engine) << "the module's factory gave no engine";
      EXPECT_TRUE(messages_.empty()) << messages_.front();
      CComPtr<ITVGraph2> graph;
      ASSERT_EQ(s.engine->get_TVGraph(&graph), S_OK);
      BSTR device = nullptr;
      ASSERT_EQ(graph->get_VideoCaptureDeviceID(&device), S_OK);
      EXPECT_EQ(pel::BstrView(device), s.device_path);
      SysFreeString(device);

      // The automatic scan on the module's scan object.
      sheet.Region()->Scan()->click();
      sheet.PressNext();
      Pump();
      CStationListPage* page = sheet.Stations();
      ASSERT_EQ(sheet.CurrentPage(), page);
      ASSERT_TRUE(page->Progress());
      EXPECT_EQ(page->Progress()->Bar()->maximum(), 12 + 4 + 49);  // the engine's own step count
      if (s.scanning) {  // what is seen while the scan runs: the locked page and the scan window
        EXPECT_FALSE(page->isEnabled());
        EXPECT_FALSE(sheet.NextButton()->isEnabled());
        Shot(&sheet, std::string("wizard_card_scanning_") + c.shot);
        Shot(page->Progress(), std::string("wizard_card_scan_progress_") + c.shot);
      }
      ASSERT_TRUE(PumpUntil([&] { return !s.scanning; }));
      Pump();
      EXPECT_TRUE(messages_.empty()) << messages_.front();
      // The channels the card carries, named from the region.
      EXPECT_EQ(Column(page, 4), c.names);
      EXPECT_EQ(Column(page, 5), c.media);
      EXPECT_EQ(Column(page, 6), c.channels);

      // The first row is tuned; the preview shows the card's picture.
      EXPECT_EQ(page->Grid().GetCellImage(0, 2), 1);
      EXPECT_TRUE(page->Slider()->isEnabled());
      EXPECT_EQ(page->FrequencyText()->text().toStdString(), "91250");
      // The renderer draws into the page's own preview window; the picture after the scan
      // is TV 1 again, not the FM step the scan ended on.
      EXPECT_TRUE(PumpUntil([&] { return ColouredShare(page->Video()) > 0.3; }))
          << ColouredShare(page->Video());
      Shot(&sheet, std::string("wizard_card_station_list_") + c.shot);

      if (std::string(c.shot) == "mini") {  // the FM station found is heard and seen too
        page->OnGridCellClick(2, 2);
        EXPECT_EQ(page->Grid().GetCellImage(2, 2), 1);
        EXPECT_EQ(page->FrequencyText()->text().toStdString(), "80700");
        EXPECT_EQ(page->Slider()->value(), 807);
        EXPECT_FALSE(page->ResetButton()->isEnabled());
        EXPECT_TRUE(PumpUntil([&] { return ColouredShare(page->Video()) > 0.3; }));
        Shot(&sheet, "wizard_card_station_list_mini_fm");
        page->OnGridCellClick(0, 2);
      }
      // Fine tuning of TV 1 goes to the antenna override key.
      page->Slider()->setValue(500);
      Pump();
      EXPECT_EQ(RegDword(kAntennaKey, "1"), 91250000u + 500000u);
      EXPECT_EQ(s.stations.items[0]->frequency, 91250000 + 500000);

      sheet.PressNext();  // preset order
      sheet.PressNext();  // finish: the table is written
      Pump();
      ASSERT_EQ(sheet.CurrentPage(), sheet.Finish());
      EXPECT_TRUE(sheet.Finish()->Saved());
      sheet.PressFinish();
    }
    EXPECT_EQ(Sql("SELECT station_name || ':' || media || ':' || channel_number || ':' || "
                  "preset_number FROM "
                  "station_data ORDER BY preset_number = 0, preset_number"),
              c.table);
    EXPECT_EQ(RegDword(kAntennaKey, "1"), 91250000u + 500000u) << "kept by the finish";
  }
}

TEST_F(WizardOnTheCard, CancelUndoesTheFineTuning) {
  // An earlier run fine-tuned TV 1; this run's change of it is dropped by the cancel.
  pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, kAntennaKey, "1", 91300000);
  CWizardSettings s;
  ChooseTuner(s);
  {
    CChannelWizard sheet(s, false);
    sheet.show();
    Pump();
    sheet.PressNext();
    Pump();
    CStationListPage* page = sheet.Stations();
    ASSERT_EQ(sheet.CurrentPage(), page);
    ASSERT_TRUE(page->Slider()->isEnabled());
    EXPECT_EQ(page->FrequencyText()->text().toStdString(), "91300");  // the stored frequency
    EXPECT_EQ(page->Slider()->value(), 50);
    page->Slider()->setValue(-300);
    Pump();
    EXPECT_EQ(RegDword(kAntennaKey, "1"), 91250000u - 300000u);
    sheet.PressCancel();
    Pump();
    EXPECT_FALSE(sheet.isVisible());
  }
  EXPECT_EQ(RegDword(kAntennaKey, "1"), 91300000u) << "the override is as it was before the run";
  EXPECT_EQ(RegDword(kAntennaKey, "8"), std::nullopt) << "nor is any other channel left filled in";
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM station_data"), "0");
}

}  // namespace
