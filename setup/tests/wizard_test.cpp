// The channel wizard under the offscreen platform, driven page by page: the engine is a
// recording fake, the station database and the mixers are the engine library's own
// objects (the built module, the simulated mixer), the station table is the instance's
// real database and the settings go to its registry. Each page type looked at is saved as
// a PNG in the build folder (setup/shots).
#include "foundation/tests/station_test_util.h"
#include "platform/dshow/device_enum.h"
#include "platform/win/codepage.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"
#include "setup/scan_progress.h"
#include "setup/tests/wizard_fakes.h"
#include "setup/wizard_pages.h"
#include "setup/wizard_region.h"
#include "setup/tests/wizard_qt.h"
#include "setup/wizard_sheet.h"
#include "setup/wizard_stations.h"
#include "testkit/sql.h"
#include "testkit/testkit.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace pelsetup;
using pel::testkit::Sql;
using wiztest::EngineState;

const std::string kSetting = pel::reg::kSettingKey;
const char kMixer[] = "PELORIN Simulated Mixer";

const char kTvpi[] =
    "[Prefs]\r\n1=東京都\r\n2=大阪府\r\n3=Hokkaido\r\n"
    "[1-1]\r\nname=東京\r\n1=ＮＨＫ総合\r\n3=ＮＨＫ教育\r\n8=フジテレビ\r\n"
    "[1-2]\r\nname=多摩\r\n1=ＮＨＫ総合\r\n"
    "[2-1]\r\nname=大阪\r\n4=ＭＢＳ\r\n"
    "[3-1]\r\nname=Sapporo\r\n1=ＮＨＫ総合\r\n";
const char kFm[] = "[Prefs]\r\n1=東京都\r\n[1-1]\r\nname=東京\r\n80.7=ＴＯＫＹＯ ＦＭ\r\n";
const char kEpg[] =
    "[Prefs]\r\n1=東京都\r\n[1-1]\r\nname=東京\r\n1=1024\r\n8=1040\r\n"
    "[RUVURCodes]\r\n1024=ＮＨＫ総合\r\n1040=フジテレビ\r\n";

using wizardqt::App;
using wizardqt::Pump;
using wizardqt::Shot;
using wizardqt::PumpUntil;

std::string Install(const std::string& name) { return pel::testkit::RootPath("install/" + name); }

bool WriteCp932(const std::string& path, const std::string& utf8) {
  std::string bytes;
  if (!pel::Utf8ToCp932(utf8, bytes)) return false;
  fs::create_directories(fs::path(path).parent_path());
  return pel::testkit::WriteFile(path, bytes);
}

std::optional<std::string> RegText(const std::string& path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  char data[1024] = {};
  DWORD size = sizeof data - 1, type = 0;
  const LSTATUS rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  return std::string(data);
}

struct Message {
  std::string text, title;
};

class Wizard : public FreshDatabase {
 protected:
  static EngineState* state_;
  static IPelsetup2Factory* real_;

  static void SetUpTestSuite() {
    App();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ASSERT_EQ(pel::RegisterModule(PEL_TVENGINE_MODULE), S_OK);
    CComPtr<IPelsetup2Factory> real;
    ASSERT_EQ(real.CoCreateInstance(CLSID_CPelsetup2Factory, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    real_ = real.Detach();
    state_ = new EngineState();
    auto* classFactory = pel::MakeObject<wiztest::CFakeClassFactory>(state_, real_);
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_CPelsetup2Factory, classFactory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &cookie),
              S_OK);
    classFactory->Release();
  }

  void SetUp() override {
    FreshDatabase::SetUp();
    *state_ = EngineState();
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\VELMORA");
    pel::reg::WriteText(pel::reg::kInstallPath, pel::testkit::RootPath("install"));
    fs::remove_all(pel::testkit::RootPath("install"));
    ASSERT_TRUE(WriteCp932(Install("TVPIStationDB.ini"), kTvpi));
    ASSERT_TRUE(WriteCp932(Install("FMStationDB.ini"), kFm));
    messages_.clear();
    SetMessageBox([this](QWidget*, const std::string& text, const std::string& title, MessageKind, MessageButtons b) {
      messages_.push_back({text, title});
      if (b == kButtonsOk) return int(kAnswerOk);
      const int a = answers_.empty() ? int(kAnswerYes) : answers_.front();
      if (!answers_.empty()) answers_.erase(answers_.begin());
      return a;
    });
    SetMixerLine("Line In", 1);
    SetMixerLine("Wave", 1);
  }

  void TearDown() override {
    SetMessageBox({});
    SetStationNameDialog({});
  }

  // The speaker-side mute of a line of the simulated mixer, through a fresh object.
  static LONG MixerLine(const char* line) {
    CComPtr<IMixerDevice> d;
    EXPECT_EQ(real_->CreateMixerDevice(&d), S_OK);
    CComBSTR name(kMixer), l(line);
    EXPECT_EQ(d->Initialize2(name, 0), S_OK);
    CComPtr<IMixerControl> c;
    EXPECT_EQ(d->SelectSpeakerControl(l, &c), S_OK);
    LONG mute = -1;
    if (c) c->get_Mute(&mute);
    return mute;
  }
  static void SetMixerLine(const char* line, LONG mute) {
    CComPtr<IMixerDevice> d;
    ASSERT_EQ(real_->CreateMixerDevice(&d), S_OK);
    CComBSTR name(kMixer), l(line);
    ASSERT_EQ(d->Initialize2(name, 0), S_OK);
    CComPtr<IMixerControl> c;
    ASSERT_EQ(d->SelectSpeakerControl(l, &c), S_OK);
    ASSERT_TRUE(c);
    c->put_Mute(mute);
  }

  // A wizard for the simulated tuner, shown at its first page.
  std::unique_ptr<CChannelWizard> Open(CWizardSettings& s) {
    s.model_name = "PELORIN Simulated TV";
    s.device_path = "/dev/pelorin/sim0";
    auto sheet = std::make_unique<CChannelWizard>(s, CapturePresetFileExists());
    sheet->show();
    Pump();
    return sheet;
  }

  static std::vector<std::string> Column(CStationListPage* page, int column) {
    std::vector<std::string> out;
    for (int r = 0; r < page->Grid().RowCount(); ++r) out.emplace_back(page->Grid().GetCellText(r, column));
    return out;
  }

  static std::string Title(QWidget* w) { return w->windowTitle().toStdString(); }

  std::vector<Message> messages_;
  std::vector<int> answers_;
};

EngineState* Wizard::state_ = nullptr;
IPelsetup2Factory* Wizard::real_ = nullptr;

// ---------------------------------------------------------------------------------------

TEST_F(Wizard, ManualRunSavesTheStationsOnTheFinishPageOnly) {
  AddStations({{5, 1, 5, "旧局"}});
  std::unique_ptr<CWizardSettings> s = std::make_unique<CWizardSettings>();
  {
    auto sheet = Open(*s);
    ASSERT_EQ(sheet->PageCount(), 4);
    EXPECT_EQ(Title(sheet.get()), "PELORIN チャンネル設定 1/4");
    EXPECT_EQ(state_->captureDevice, "PELORIN Simulated TV");
    EXPECT_EQ(state_->captureDeviceId, "/dev/pelorin/sim0");
    EXPECT_EQ(state_->Count("Initialize2 0"), 1);
    CRegionPage* region = sheet->Region();
    ASSERT_EQ(region->Prefs()->count(), 3);
    EXPECT_EQ(region->Prefs()->currentText().toStdString(), "東京都");  // empty stored prefecture: the first
    EXPECT_EQ(region->Regions()->currentText().toStdString(), "東京");
    EXPECT_TRUE(region->Manual()->isChecked());
    EXPECT_TRUE(sheet->NextButton()->isEnabled());
    EXPECT_FALSE(sheet->BackButton()->isEnabled());
    Shot(sheet.get(), "wizard_region");

    sheet->PressNext();
    Pump();
    EXPECT_EQ(Title(sheet.get()), "PELORIN チャンネル設定 2/4");
    CStationListPage* page = sheet->Stations();
    EXPECT_EQ(Column(page, 4), (std::vector<std::string>{"ＮＨＫ総合", "ＮＨＫ教育", "フジテレビ", "ＴＯＫＹＯ ＦＭ",
                                                         "ビデオ1", "Sビデオ1"}));
    EXPECT_EQ(Column(page, 5), (std::vector<std::string>{"TV", "TV", "TV", "FM", "ビデオ", "Sビデオ"}));
    EXPECT_EQ(Column(page, 6), (std::vector<std::string>{"1", "3", "8", "80.7", "1", "1"}));
    EXPECT_EQ(state_->calls.back(), "SetFrequency2 1 0 " + std::to_string(EngineState::DefaultFrequency(1, 0)));
    EXPECT_EQ(state_->Count("Set2 2 1"), 1);
    EXPECT_EQ(page->Grid().GetCellImage(0, 2), 1);  // the tuned row is marked
    EXPECT_EQ(page->FrequencyText()->text().toStdString(), std::to_string(EngineState::DefaultFrequency(1, 0) / 1000));
    EXPECT_TRUE(sheet->BackButton()->isEnabled());
    EXPECT_TRUE(sheet->NextButton()->isEnabled());
    // First run on a card with a line input: that line is chosen and heard, and the
    // computer's own sound too.
    EXPECT_EQ(page->AudioDevices()->currentText().toStdString(), kMixer);
    EXPECT_EQ(page->SourceLines()->currentText().toStdString(), "Line In");
    EXPECT_EQ(MixerLine("Line In"), 0);
    EXPECT_EQ(MixerLine("Wave"), 0);
    Shot(sheet.get(), "wizard_station_list");

    // Back and Next again: the engine is not initialised a second time.
    sheet->PressBack();
    Pump();
    EXPECT_EQ(Title(sheet.get()), "PELORIN チャンネル設定 1/4");
    sheet->PressNext();
    sheet->PressNext();
    Pump();
    EXPECT_EQ(state_->Count("Initialize2 0"), 1);
    EXPECT_EQ(state_->engines, 1);
    EXPECT_EQ(Title(sheet.get()), "PELORIN チャンネル設定 3/4");
    EXPECT_EQ(Sql("SELECT preset_number FROM station_data WHERE station_name = '旧局'"), "5");  // nothing saved yet
    Shot(sheet.get(), "wizard_preset_order");

    sheet->PressNext();
    Pump();
    EXPECT_EQ(Title(sheet.get()), "PELORIN チャンネル設定 4/4");
    EXPECT_TRUE(messages_.empty());
    // Saved on the finish page's activation: the numbers that the stations were given.
    EXPECT_EQ(Sql("SELECT station_name || ':' || media || ':' || channel_number || ':' || preset_number FROM "
                  "station_data WHERE preset_number != 0 ORDER BY preset_number"),
              "ＮＨＫ総合:1:1:1|ＴＯＫＹＯ ＦＭ:9:80700000:2|ＮＨＫ教育:1:3:3|ビデオ1:10:1:4|Sビデオ1:11:1:5|フジテレビ:1:8:8");
    EXPECT_EQ(Sql("SELECT preset_number FROM station_data WHERE station_name = '旧局'"), "0");
    EXPECT_EQ(RegText(kSetting, "Pref"), "東京都");
    EXPECT_EQ(RegText(kSetting, "Region"), "東京");
    EXPECT_EQ(RegText(kSetting, "MixerAudioDevice"), kMixer);
    EXPECT_EQ(RegText(kSetting, "MixerAudioSelectControl"), "Line In");
    EXPECT_EQ(state_->Count("Apply2 1"), 1);
    // No way back, and neither Cancel nor Escape closes the wizard.
    EXPECT_FALSE(sheet->BackButton()->isVisible());
    EXPECT_FALSE(sheet->CancelButton()->isEnabled());
    EXPECT_TRUE(sheet->FinishButton()->isEnabled());
    EXPECT_TRUE(sheet->Finish()->StartViewer()->isChecked());
    sheet->reject();
    sheet->PressCancel();
    Pump();
    EXPECT_TRUE(sheet->isVisible());
    Shot(sheet.get(), "wizard_finish");
    sheet->PressFinish();
    EXPECT_TRUE(sheet->Finished());
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    EXPECT_EQ(state_->Count("Finalize2"), 0);
  }
  s.reset();  // the settings object finalises the engine
  EXPECT_EQ(state_->Count("Finalize2"), 1);
}

TEST_F(Wizard, CapturePresetPageWithTheDvdFile) {
  fs::create_directories(Install("helper"));
  ASSERT_TRUE(pel::testkit::WriteFile(Install("helper/capset_DVD.xml"), "<CaptureParameters/>"));
  struct Case {
    std::optional<DWORD> stored;
    bool keepChecked, keepEnabled;
    QRadioButton* (CCapturePresetPage::*choose)() const;
    int captureType;
  } cases[] = {
      {std::nullopt, false, false, nullptr, 2},  // nothing to keep: DVD writing chosen
      {1, true, true, nullptr, 0},
      {2, true, true, &CCapturePresetPage::ByProcessor, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? std::to_string(*c.stored) : "missing");
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, pel::reg::kPelsetupKey);
    if (c.stored) pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, pel::reg::kPelsetupKey, "CaptureType", *c.stored);
    CWizardSettings s;
    auto sheet = Open(s);
    ASSERT_EQ(sheet->PageCount(), 5);
    for (int i = 1; i <= 4; ++i) {
      EXPECT_EQ(Title(sheet.get()), "PELORIN チャンネル設定 " + std::to_string(i) + "/5");
      if (i < 4) sheet->PressNext();
      Pump();
    }
    ASSERT_EQ(sheet->CurrentPage(), sheet->CapturePreset());
    CCapturePresetPage* page = sheet->CapturePreset();
    EXPECT_EQ(page->Keep()->isChecked(), c.keepChecked);
    EXPECT_EQ(page->Keep()->isEnabled(), c.keepEnabled);
    EXPECT_EQ(page->ForDvd()->isChecked(), !c.keepChecked);
    if (!c.stored) Shot(sheet.get(), "wizard_capture_preset");
    if (c.choose) (page->*c.choose)()->setChecked(true);
    sheet->PressNext();
    Pump();
    EXPECT_EQ(Title(sheet.get()), "PELORIN チャンネル設定 5/5");
    EXPECT_EQ(s.capture_type, c.captureType);
    sheet->PressFinish();
  }
}

TEST_F(Wizard, CancelLeavesTheTableAndSettings) {
  struct Case {
    int nexts;          // pages passed before the cancel
    bool dropsTuning;   // the fine tuning of the run is undone
  } cases[] = {{0, true}, {1, true}, {2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nexts);
    RemoveDatabase();
    AddStations({{5, 1, 5, "旧局"}});
    *state_ = EngineState();
    CWizardSettings s;
    auto sheet = Open(s);
    for (int i = 0; i < c.nexts; ++i) sheet->PressNext();
    Pump();
    ASSERT_EQ(sheet->CurrentIndex(), c.nexts);
    sheet->reject();  // Escape
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
    EXPECT_FALSE(sheet->Finished());
    EXPECT_EQ(state_->Count("Apply2 0"), c.dropsTuning ? 1 : 0);
    EXPECT_EQ(Sql("SELECT station_name || ':' || preset_number FROM station_data"), "旧局:5");
    EXPECT_EQ(RegText(kSetting, "Pref"), std::nullopt);
  }
}

TEST_F(Wizard, EngineFailureEndsTheWizardCancelled) {
  state_->initResult = E_FAIL;
  CWizardSettings s;
  auto sheet = Open(s);
  Pump();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text, "engine_Initialize()に失敗しました");
  EXPECT_EQ(messages_[0].title, "");
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_EQ(sheet->result(), QDialog::Rejected);
}

TEST_F(Wizard, ScanFindsStationsAndNamesThemFromTheRegion) {
  state_->steps = {{1, 0, 1}, {2, 0, 0}, {8, 0, 1}, {8, 1, 1}, {13, 1, 0}, {80700000, 2, 1}, {80800000, 2, 0}};
  CWizardSettings s;
  auto sheet = Open(s);
  sheet->Region()->Scan()->click();
  sheet->PressNext();
  CStationListPage* page = sheet->Stations();
  ASSERT_TRUE(page->Progress());
  Pump();
  // While the scan runs, the page takes no input and the wizard offers no way out.
  EXPECT_TRUE(page->Progress()->isVisible() || !s.scanning);
  auto* tune = sheet->Stations()->Progress();
  EXPECT_FALSE(page->isEnabled() && s.scanning);
  EXPECT_FALSE(sheet->CancelButton()->isEnabled() && s.scanning);
  EXPECT_EQ(tune->Bar()->maximum(), 7);
  ASSERT_TRUE(PumpUntil([&] { return !s.scanning; }));
  Pump();
  EXPECT_FALSE(page->Progress()->isVisible());
  EXPECT_TRUE(page->isEnabled());
  EXPECT_TRUE(sheet->CancelButton()->isEnabled());
  EXPECT_TRUE(sheet->NextButton()->isEnabled());
  EXPECT_TRUE(sheet->BackButton()->isEnabled());
  EXPECT_EQ(page->Progress()->Bar()->value(), 0);
  EXPECT_TRUE(page->Progress()->Line()->text().isEmpty());
  EXPECT_EQ(Column(page, 4), (std::vector<std::string>{"ＮＨＫ総合", "フジテレビ", "CATV 8", "ＴＯＫＹＯ ＦＭ", "ビデオ1",
                                                       "Sビデオ1"}));
  ASSERT_EQ(s.stations.items.size(), 6u);
  EXPECT_EQ(s.stations.items[0]->names_from_region, 1);
  EXPECT_EQ(s.stations.items[2]->iepg_name, "入力してください");
  EXPECT_EQ(s.stations.items[2]->names_from_region, 0);
  EXPECT_EQ(s.stations.items[3]->channel, 80700000);
  EXPECT_EQ(s.stations.items[4]->iepg_name, "ビデオ1");
  EXPECT_EQ(state_->calls.back().rfind("SetFrequency2 1 0", 0), 0u);  // the first row is tuned
  EXPECT_FALSE(s.auto_detect);
  EXPECT_EQ(sheet->Stations()->Grid().GetCellImage(0, 2), 1);

  // A second scan reuses the window, and still locks the page while it runs; stopping it
  // at once keeps only the inputs.
  sheet->PressBack();
  Pump();
  EXPECT_TRUE(sheet->Region()->Manual()->isChecked());  // the page opens with the no-scan choice
  sheet->Region()->Scan()->click();
  CScanProgressDialog* first = page->Progress();
  state_->tickMs = 60000;  // this scan does not get far before it is stopped
  sheet->PressNext();
  Pump();
  EXPECT_EQ(page->Progress(), first);
  EXPECT_TRUE(s.scanning);
  EXPECT_FALSE(page->isEnabled());
  EXPECT_FALSE(sheet->NextButton()->isEnabled());
  EXPECT_FALSE(sheet->BackButton()->isEnabled());
  // Each step moves the bar by one and names what is being tried.
  struct Label {
    long value, band;
    const char* text;
  } labels[] = {{8, 0, "TV 8ch"}, {13, 1, "CATV 13ch"}, {80700000, 2, "FM 80.7MHz"}, {5, 3, ""}};
  for (const Label& l : labels) {
    const int before = page->Progress()->Bar()->value();
    page->OnScanProgress(l.value, l.band);
    EXPECT_EQ(page->Progress()->Line()->text().toStdString(), l.text);
    EXPECT_EQ(page->Progress()->Bar()->value(), before + 1);
  }
  Shot(page->Progress(), "wizard_scan_progress");
  page->Progress()->StopButton()->click();
  Pump();
  EXPECT_FALSE(s.scanning);
  EXPECT_TRUE(page->isEnabled());
  ASSERT_EQ(s.stations.items.size(), 2u);
  EXPECT_EQ(s.stations.items[0]->name, "ビデオ1");
  EXPECT_EQ(s.stations.items[1]->name, "Sビデオ1");
  EXPECT_EQ(state_->Count("AutoTune.Start2"), 2);
  // The engine's last report after the stop reaches nobody.
  auto* graph = dynamic_cast<wiztest::CFakeEngine*>(s.engine.Get())->Graph();
  EXPECT_EQ(graph->AutoTune()->Sinks(), 0u);
  EXPECT_FALSE(graph->AutoTune()->Running());
}

TEST_F(Wizard, ChannelAndMediaEditsAreCheckedAndFollowed) {
  CWizardSettings s;
  auto sheet = Open(s);
  sheet->PressNext();
  Pump();
  CStationListPage* page = sheet->Stations();
  CGridListCtrl& grid = page->Grid();
  // Rows: TV 1, TV 3, TV 8, FM 80.7, Video 1, SVideo 1.
  struct Step {
    int row, column;
    const char* text;
    int answer;
    const char* message;  // null: none
    const char* cell;     // the channel cell afterwards
    bool editing;
  } steps[] = {
      {0, 6, "70", kAnswerYes, "チャンネルが不正です。\n編集を取り消しますか？", "1", false},
      {0, 6, "70", kAnswerNo, "チャンネルが不正です。\n編集を取り消しますか？", "1", true},
      {1, 5, "CATV", 0, nullptr, "13", false},
      {1, 6, "12", kAnswerYes, "CATVに割り当てできるチャンネルは13から63までです。\n編集を取り消しますか？", "13", false},
      {1, 6, "40", 0, nullptr, "40", false},
      {3, 6, "80", kAnswerYes, "周波数が不正です。\n編集を取り消しますか？", "80.7", false},
      {3, 6, "80.0", 0, nullptr, "80.0", false},
      {3, 6, "95.5", kAnswerYes, "周波数が不正です。\n編集を取り消しますか？", "80.0", false},
      {4, 6, "2", 0, nullptr, "1", false},
      {2, 6, "12", 0, nullptr, "12", false},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(std::to_string(st.row) + "/" + std::to_string(st.column) + " " + st.text);
    messages_.clear();
    if (st.answer) answers_ = {st.answer};
    ASSERT_TRUE(grid.BeginEdit(st.row, st.column));
    if (st.column == 5)
      page->MediaEditor()->setCurrentText(st.text);
    else
      page->ChannelEditor()->setText(st.text);
    const bool ended = grid.EndEdit(true);
    EXPECT_EQ(ended, !st.editing);
    if (st.message) {
      ASSERT_EQ(messages_.size(), 1u);
      EXPECT_EQ(messages_[0].text, st.message);
      EXPECT_EQ(messages_[0].title, "チャンネル設定");
    } else {
      EXPECT_TRUE(messages_.empty());
    }
    EXPECT_EQ(grid.Editing(), st.editing);
    if (st.editing) EXPECT_TRUE(grid.EndEdit(false));  // Esc: nothing is stored
    EXPECT_EQ(std::string(grid.GetCellText(st.row, 6)), st.cell);
  }
  EXPECT_EQ(s.stations.items[1]->kind, kKindCATV);
  EXPECT_EQ(s.stations.items[1]->channel, 40);
  EXPECT_EQ(s.stations.items[3]->channel, 80000000);
  EXPECT_EQ(s.stations.items[4]->channel, 1);
  EXPECT_EQ(s.stations.items[2]->channel, 12);
  // The tuned row follows its edits: TV 1 turned to CATV is retuned on channel 13.
  ASSERT_TRUE(grid.BeginEdit(0, 5));
  page->MediaEditor()->setCurrentText("CATV");
  ASSERT_TRUE(grid.EndEdit(true));
  EXPECT_EQ(std::string(grid.GetCellText(0, 6)), "13");
  EXPECT_EQ(state_->calls[state_->calls.size() - 2], "Set2 3 13");
}

TEST_F(Wizard, NextChecksNamesAndTheNumberOfStations) {
  CWizardSettings s;
  auto sheet = Open(s);
  sheet->PressNext();
  Pump();
  CStationListPage* page = sheet->Stations();
  // Names are compared byte-wise: a change of letter case is another name.
  SetStationNameDialog([](CWizardSettings*, int, std::string& name, std::string&, QWidget*) {
    name = "sビデオ1";
    return 1;
  });
  page->OnGridCellClick(4, 4);
  EXPECT_EQ(std::string(page->Grid().GetCellText(4, 4)), "sビデオ1");
  // An emptied name keeps the station's name; the iEPG name is taken.
  SetStationNameDialog([](CWizardSettings*, int, std::string& name, std::string& iepg, QWidget*) {
    name.clear();
    iepg = "ビデオ入力";
    return 1;
  });
  page->OnGridCellClick(4, 4);
  EXPECT_EQ(std::string(page->Grid().GetCellText(4, 4)), "sビデオ1");
  EXPECT_EQ(s.stations.items[4]->name, "sビデオ1");
  EXPECT_EQ(s.stations.items[4]->iepg_name, "ビデオ入力");
  SetStationNameDialog([](CWizardSettings*, int, std::string& name, std::string&, QWidget*) {
    name = "Sビデオ1";
    return 1;
  });
  page->OnGridCellClick(4, 4);
  sheet->PressNext();
  Pump();
  EXPECT_EQ(sheet->CurrentPage(), page);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text,
            "同じ放送局名が、複数使用されています。\r\n各放送局には、それぞれ個別の名称を使用してください。");
  SetStationNameDialog([](CWizardSettings*, int, std::string& name, std::string&, QWidget*) {
    name = "ビデオ入力";
    return 1;
  });
  page->OnGridCellClick(4, 4);
  // Up to 99 stations pass; the hundredth does not.
  while (page->Grid().RowCount() < 100) page->AddStation();
  messages_.clear();
  sheet->PressNext();
  Pump();
  EXPECT_EQ(sheet->CurrentPage(), page);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text, "設定されている放送局が９９を超えています。\r\nいくつかの放送局を削除してください。");
  page->Grid().SetCellImage(99, 2, 1);
  for (int r = 0; r < 99; ++r) page->Grid().SetCellImage(r, 2, 0);
  page->DeleteStation();
  messages_.clear();
  sheet->PressNext();
  Pump();
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(sheet->CurrentPage(), sheet->PresetOrder());
}

TEST_F(Wizard, FineTuningAndDeletingTheLastStationOfAChannel) {
  CWizardSettings s;
  auto sheet = Open(s);
  sheet->PressNext();
  Pump();
  CStationListPage* page = sheet->Stations();
  const long def = EngineState::DefaultFrequency(1, 0);
  EXPECT_EQ(page->Slider()->minimum(), -2000);
  EXPECT_EQ(page->Slider()->maximum(), 2000);
  page->Slider()->setValue(500);  // +500 kHz
  EXPECT_EQ(state_->calls.back(), "SetFrequency2 1 0 " + std::to_string(def + 500000));
  EXPECT_EQ(page->FrequencyText()->text().toStdString(), std::to_string((def + 500000) / 1000));
  EXPECT_EQ(s.stations.items[0]->frequency, def + 500000);
  // Tuning another row and back shows the stored user frequency.
  page->OnGridCellClick(1, 2);
  page->OnGridCellClick(0, 2);
  EXPECT_EQ(page->Slider()->value(), 500);
  // Inputs have nothing to tune.
  page->OnGridCellClick(4, 2);
  EXPECT_FALSE(page->Slider()->isEnabled());
  EXPECT_EQ(page->FrequencyText()->text().toStdString(), "-");
  // The last station of the fine-tuned channel goes: the channel is set back.
  page->OnGridCellClick(0, 2);
  state_->calls.clear();
  page->DeleteStation();
  ASSERT_GE(state_->calls.size(), 2u);
  EXPECT_EQ(state_->calls[0], "SetFrequency2 1 0 " + std::to_string(def));
  EXPECT_EQ(state_->calls[1], "Apply2 1");
  EXPECT_EQ(page->Grid().RowCount(), 5);
  EXPECT_EQ(std::string(page->Grid().GetCellText(0, 4)), "ＮＨＫ教育");
  EXPECT_EQ(page->Grid().GetCellImage(0, 2), 1);  // the first row is tuned again
  // Nothing marked, and never the last row.
  for (int r = 0; r < page->Grid().RowCount(); ++r) page->Grid().SetCellImage(r, 2, 0);
  messages_.clear();
  page->DeleteStation();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text, "削除する放送局を選択してください。");
  while (page->Grid().RowCount() > 1) {
    page->Grid().SetCellImage(page->Grid().RowCount() - 1, 2, 1);
    page->DeleteStation();
  }
  messages_.clear();
  page->DeleteStation();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text, "放送局をすべて削除することはできません。");
  // Back to the region's defaults: its TV and FM stations, without the inputs.
  page->RestoreDefaults();
  EXPECT_EQ(Column(page, 4), (std::vector<std::string>{"ＮＨＫ総合", "ＮＨＫ教育", "フジテレビ", "ＴＯＫＹＯ ＦＭ"}));
  EXPECT_TRUE(s.defaults_restored);
}

TEST_F(Wizard, AnotherSourceLineIsHeardInsteadOfThePreviousOne) {
  CWizardSettings s;
  auto sheet = Open(s);
  sheet->PressNext();
  Pump();
  CStationListPage* page = sheet->Stations();
  ASSERT_GT(page->LineObjectCount(), 0u);
  struct Case {
    const char* line;
    LONG lineIn, cd;
  } cases[] = {{"CD Audio", 1, 0}, {"CD Audio", 1, 0}, {"Line In", 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    page->SourceLines()->setCurrentText(c.line);
    page->SwitchMixerLine();
    EXPECT_EQ(MixerLine("Line In"), c.lineIn);
    EXPECT_EQ(MixerLine("CD Audio"), c.cd);
  }
  page->SourceLines()->setCurrentText("CD Audio");
  page->SwitchMixerLine();
  // The wave output is unmuted on every activation.
  SetMixerLine("Wave", 1);
  sheet->PressNext();
  EXPECT_EQ(page->LineObjectCount(), 0u);
  EXPECT_EQ(s.mixer_control, "CD Audio");
  EXPECT_EQ(s.mixer_device, kMixer);
  sheet->PressBack();
  Pump();
  EXPECT_EQ(MixerLine("Wave"), 0);
  EXPECT_EQ(page->SourceLines()->currentText().toStdString(), "CD Audio");
}

TEST_F(Wizard, PresetOrderMovesStationsToOtherNumbers) {
  CWizardSettings s;
  auto sheet = Open(s);
  sheet->PressNext();
  Pump();
  // The working list as the station list page leaves it.
  s.stations.items.clear();
  s.stations.Add(CStationItem{kKindTV, 1, 1, "一", "一", 0});
  s.stations.Add(CStationItem{kKindCATV, 5, 20, "五", "五", 0});
  s.stations.Add(CStationItem{kKindFM, 7, 80700000, "七", "七", 0});
  s.stations.Add(CStationItem{kKindTV, 0, 1, "番号なし", "", 0});
  CPresetOrderPage* order = sheet->PresetOrder();
  order->Activate();
  QTreeWidget* list = order->List();
  ASSERT_EQ(list->topLevelItemCount(), 99);
  ASSERT_EQ(list->columnCount(), 6);  // no RUVUR column outside the EPG edition
  EXPECT_EQ(list->topLevelItem(4)->text(3).toStdString(), "CATV 20");
  EXPECT_EQ(list->topLevelItem(6)->text(3).toStdString(), "FM 80.7");
  EXPECT_EQ(list->topLevelItem(1)->text(0).toStdString(), "-1");
  messages_.clear();
  list->setCurrentItem(nullptr);
  order->MoveSelected(+1);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text, "移動したい項目を選択してください。");
  EXPECT_EQ(messages_[0].title, "警告");
  list->setCurrentItem(list->topLevelItem(0));
  order->MoveSelected(-1);  // nothing above the first row
  EXPECT_EQ(list->topLevelItem(0)->text(2).toStdString(), "一");
  order->MoveSelected(+1);
  order->MoveSelected(+1);
  EXPECT_EQ(list->topLevelItem(2)->text(2).toStdString(), "一");
  EXPECT_EQ(list->topLevelItem(2)->text(1).toStdString(), "3");  // the number stays with the row
  EXPECT_EQ(list->topLevelItem(0)->text(0).toStdString(), "-1");
  list->setCurrentItem(list->topLevelItem(98));
  order->MoveSelected(+1);  // nothing below the last row
  EXPECT_EQ(order->OnWizardNext(), 0);
  ASSERT_EQ(s.stations.items.size(), 3u);  // the station without a number is gone
  EXPECT_EQ(s.stations.items[0]->name, "一");
  EXPECT_EQ(s.stations.items[0]->preset, 3);
  EXPECT_EQ(s.stations.items[0]->kind, kKindTV);
  EXPECT_EQ(s.stations.items[1]->kind, kKindCATV);
  EXPECT_EQ(s.stations.items[1]->channel, 20);
  EXPECT_EQ(s.stations.items[2]->kind, kKindFM);
  EXPECT_EQ(s.stations.items[2]->preset, 7);
  EXPECT_EQ(s.stations.items[2]->ruvur_code, 0);
}

TEST_F(Wizard, EpgEditionNamesGiveRuvurCodes) {
  ASSERT_TRUE(WriteCp932(Install("StationDB.ini"), kEpg));
  CWizardSettings s;
  auto sheet = Open(s);
  sheet->PressNext();
  Pump();
  CStationListPage* page = sheet->Stations();
  ASSERT_GE(page->Grid().RowCount(), 3);
  // Row 2 is the FM station; rename it with the real dialog and choose a satellite name.
  bool seen = false;
  QTimer::singleShot(0, [&] {
    auto* dialog = dynamic_cast<CStationNameDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    seen = true;
    EXPECT_TRUE(dialog->EpgEdition());
    EXPECT_FALSE(dialog->IepgEdit()->isVisibleTo(dialog));
    EXPECT_EQ(dialog->NameEdit()->maxLength(), 15);
    std::vector<std::string> entries;
    for (int i = 0; i < dialog->IepgList()->count(); ++i) entries.push_back(dialog->IepgList()->itemText(i).toStdString());
    EXPECT_EQ(entries, (std::vector<std::string>{"ＮＨＫ総合", "フジテレビ", "衛星第１", "衛星第２", "ＷＯＷＯＷ",
                                                 "ハイビジョン", "指定しない"}));
    dialog->NameEdit()->setText("衛星局");
    dialog->IepgList()->setCurrentText("ＷＯＷＯＷ");
    Shot(dialog, "wizard_station_name");
    dialog->done(1);
  });
  page->OnGridCellClick(2, 4);
  EXPECT_TRUE(seen);
  EXPECT_EQ(std::string(page->Grid().GetCellText(2, 4)), "衛星局");
  s.stations.items[3]->iepg_name = "知らない局";
  sheet->PressNext();
  Pump();
  ASSERT_EQ(sheet->CurrentPage(), sheet->PresetOrder());
  EXPECT_EQ(s.stations.items[0]->ruvur_code, 1024);
  EXPECT_EQ(s.stations.items[1]->ruvur_code, 1040);
  EXPECT_EQ(s.stations.items[2]->ruvur_code, 17);
  EXPECT_EQ(s.stations.items[3]->ruvur_code, 0);
  EXPECT_EQ(s.stations.items[3]->iepg_name, "");
  EXPECT_EQ(sheet->PresetOrder()->List()->columnCount(), 7);
}

TEST_F(Wizard, ModelWithoutVideoInputAndAStoredRegion) {
  pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, kSetting, "Pref", "大阪");  // a prefix of 大阪府
  pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, kSetting, "Region", "大阪");
  CWizardSettings s;
  s.model_name = "ELSA EX-VISION 1500TV";
  s.device_path = "/dev/pelorin/sim1";
  CChannelWizard sheet(s, false);
  sheet.show();
  Pump();
  EXPECT_TRUE(s.ex_vision_1500tv);
  EXPECT_EQ(sheet.Region()->Prefs()->currentText().toStdString(), "大阪府");
  EXPECT_EQ(sheet.Region()->Regions()->currentText().toStdString(), "大阪");
  // Another prefecture: its regions, the stored one when it has it, else the first.
  sheet.Region()->Prefs()->setCurrentIndex(0);
  EXPECT_EQ(sheet.Region()->Regions()->currentText().toStdString(), "東京");
  EXPECT_EQ(s.pref, "東京都");
  sheet.PressNext();
  Pump();
  EXPECT_EQ(Column(sheet.Stations(), 4),
            (std::vector<std::string>{"ＮＨＫ総合", "ＮＨＫ教育", "フジテレビ", "ＴＯＫＹＯ ＦＭ", "Sビデオ1"}));
}

TEST_F(Wizard, UnchangedRegionKeepsTheStationTable) {
  struct Case {
    bool restore;  // "既定値に戻す" pressed on the way
    std::vector<std::string> names;
    std::vector<int> presets;
  } cases[] = {
      {false, {"局A", "局B"}, {2, 7}},
      {true, {"ＮＨＫ総合", "ＮＨＫ教育", "フジテレビ", "ＴＯＫＹＯ ＦＭ"}, {1, 3, 8, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.restore);
    RemoveDatabase();
    AddStations({{2, 1, 1, "局A"}, {7, 1, 3, "局B"}, {0, 1, 5, "番号なし"}});
    pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, kSetting, "Pref", "東京都");
    pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, kSetting, "Region", "東京");
    CWizardSettings s;
    auto sheet = Open(s);
    sheet->PressNext();
    Pump();
    EXPECT_TRUE(s.loaded_from_table);
    EXPECT_EQ(Column(sheet->Stations(), 4), (std::vector<std::string>{"局A", "局B"}));
    if (c.restore) sheet->Stations()->RestoreDefaults();
    sheet->PressNext();
    Pump();
    ASSERT_EQ(sheet->CurrentPage(), sheet->PresetOrder());
    std::vector<std::string> names;
    std::vector<int> presets;
    for (auto& item : s.stations.items) {
      names.push_back(item->name);
      presets.push_back(item->preset);
    }
    // The preset order page's own list is in preset order; the numbers are what counts.
    std::vector<std::pair<int, std::string>> got, want;
    for (size_t i = 0; i < names.size(); ++i) got.push_back({presets[i], names[i]});
    for (size_t i = 0; i < c.names.size(); ++i) want.push_back({c.presets[i], c.names[i]});
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    sheet->reject();
  }
}

TEST_F(Wizard, DirectSoundModeChoosesARenderer) {
  state_->directSound = 1;
  const DWORD cookie = pel::AddDeviceProvider([](const GUID& category) {
    std::vector<pel::DeviceEntry> out;
    // The default device is the system's audio renderer, registered with the system filters
    // when the engine module was loaded; these are the machine's further devices.
    if (category == CLSID_AudioRendererCategory)
      for (const char16_t* name : {u"DirectSound: Simulated Card", u"Wave Out Only"})
        out.push_back(pel::DeviceEntry{name, {}, {}, {}});
    return out;
  });
  CWizardSettings s;
  auto sheet = Open(s);
  sheet->PressNext();
  Pump();
  CStationListPage* page = sheet->Stations();
  EXPECT_TRUE(page->DirectSoundMode());
  EXPECT_FALSE(page->SourceLines()->isVisibleTo(page));
  EXPECT_FALSE(page->SourceLabel()->isVisibleTo(page));
  std::vector<std::string> devices;
  for (int i = 0; i < page->AudioDevices()->count(); ++i) devices.push_back(page->AudioDevices()->itemText(i).toStdString());
  EXPECT_EQ(devices, (std::vector<std::string>{"規定のデバイス", "DirectSound: Simulated Card"}));
  EXPECT_EQ(page->LineObjectCount(), 0u);
  // Another renderer: the graph is built again with it and the station tuned again.
  state_->calls.clear();
  page->AudioDevices()->setCurrentIndex(1);
  page->OnAudioDeviceChanged();
  EXPECT_EQ(state_->calls, (std::vector<std::string>{"AudioRenderer DirectSound: Simulated Card", "Stop2", "ReBuildGraph2",
                                                     "Start2", "Set2 2 1"}));
  EXPECT_EQ(s.directsound_device, "");  // taken over only on Next
  page->AudioDevices()->setCurrentIndex(0);
  sheet->PressNext();
  sheet->PressNext();
  Pump();
  ASSERT_EQ(sheet->CurrentPage(), sheet->Finish());
  EXPECT_EQ(RegText(kSetting, "DirectSoundDevice"), "Default DirectSound Device");
  pel::RemoveDeviceProvider(cookie);
}

TEST_F(Wizard, FailedSaveIsReportedAndFinishStillCloses) {
  CWizardSettings s;
  auto sheet = Open(s);
  sheet->PressNext();
  sheet->PressNext();
  Pump();
  StopDatabase();
  sheet->PressNext();
  Pump();
  ASSERT_EQ(sheet->CurrentPage(), sheet->Finish());
  EXPECT_FALSE(sheet->Finish()->Saved());
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text, "設定内容の保存に失敗しました。\n管理者ユーザで作業を行ってください。");
  EXPECT_EQ(messages_[0].title, "警告");
  sheet->PressFinish();
  EXPECT_TRUE(sheet->Finished());
}

TEST_F(Wizard, NameDialogOutsideTheEpgEdition) {
  struct Case {
    int namesFromRegion;
    bool iepgEditable;
  } cases[] = {{0, true}, {1, false}};
  for (const Case& c : cases) {
    CStationNameDialog dialog(nullptr, c.namesFromRegion, "ＮＨＫ総合", "NHK", nullptr);
    EXPECT_FALSE(dialog.EpgEdition());
    EXPECT_EQ(dialog.windowTitle().toStdString(), "放送局名設定ダイアログ");
    EXPECT_EQ(!dialog.IepgEdit()->isReadOnly(), c.iepgEditable);
    EXPECT_FALSE(dialog.IepgList()->isVisibleTo(&dialog));
    EXPECT_EQ(dialog.IepgEdit()->maxLength(), 20);
    EXPECT_EQ(dialog.IepgName(), "NHK");
    dialog.IepgEdit()->setText("ＮＨＫ");
    EXPECT_EQ(dialog.IepgName(), "ＮＨＫ");
  }
}

TEST_F(Wizard, ModalRunAnswersHowTheWizardEnded) {
  struct Case {
    bool finish;
    bool throughRequest;  // the tuner dialog's runner, with the capture preset page
    int result, captureType;
  } cases[] = {{true, false, 1, 0}, {false, false, 0, 0}, {true, true, 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.finish) + std::to_string(c.throughRequest));
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kSetting.c_str());
    bool driven = false;
    int pages = 0;
    QTimer::singleShot(0, [&] {
      auto* sheet = dynamic_cast<CChannelWizard*>(QApplication::activeModalWidget());
      if (!sheet) return;
      Pump();
      driven = true;
      pages = sheet->PageCount();
      if (c.finish) {
        for (int i = 0; i < 6 && sheet->CurrentPage() != sheet->Finish(); ++i) {
          sheet->PressNext();
          Pump();
        }
        sheet->PressFinish();
      } else {
        sheet->PressCancel();
      }
      if (sheet->isVisible()) {  // a broken wizard fails instead of hanging
        ADD_FAILURE() << "the wizard did not end on page " << sheet->CurrentIndex();
        sheet->done(QDialog::Rejected);
      }
    });
    if (c.throughRequest) {
      ChannelWizardRequest request;
      request.modelName = "PELORIN Simulated TV";
      request.devicePath = "/dev/pelorin/sim0";
      request.capturePresetPage = true;
      const ChannelWizardOutcome outcome = RunChannelWizardFor(request);
      EXPECT_EQ(outcome.result, c.result);
      EXPECT_EQ(outcome.captureType, c.captureType);
      EXPECT_EQ(state_->captureDeviceId, "/dev/pelorin/sim0");
    } else {
      CWizardSettings s;
      s.model_name = "PELORIN Simulated TV";
      EXPECT_EQ(RunChannelWizard(s), c.result);
      EXPECT_EQ(s.capture_type, c.captureType);
    }
    EXPECT_TRUE(driven);
    EXPECT_EQ(pages, c.throughRequest ? 5 : 4);
    EXPECT_EQ(RegText(kSetting, "Pref").has_value(), c.finish);
  }
}

TEST_F(Wizard, StoredPrefectureChoosesTheEntry) {
  struct Case {
    const char* stored;
    const char* chosen;
  } cases[] = {
      {"", "東京都"},          // an empty prefecture: the first entry
      {"大阪", "大阪府"},      // a prefix
      {"hokk", "Hokkaido"},    // letter case ignored
      {"福岡", "東京都"},      // not in the list, nor is "東京": the first entry
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, kSetting, "Pref", c.stored);
    CWizardSettings s;
    auto sheet = Open(s);
    EXPECT_EQ(sheet->Region()->Prefs()->currentText().toStdString(), c.chosen);
    EXPECT_EQ(s.pref, c.chosen);
    sheet->reject();
  }
}

TEST_F(Wizard, RunsThroughWithTheEngineLibrarysOwnEngine) {
  // Whatever the real engine does not offer yet (E_NOTIMPL), the wizard goes on and saves.
  state_->realEngine = true;
  CWizardSettings s;
  {
    auto sheet = Open(s);
    ASSERT_EQ(sheet->CurrentPage(), sheet->Region());
    sheet->PressNext();
    Pump();
    ASSERT_EQ(sheet->CurrentPage(), sheet->Stations());
    EXPECT_EQ(sheet->Stations()->Grid().RowCount(), 6);
    if (!s.engine || [&] {
          CComPtr<ITVGraph2> g;
          return FAILED(s.engine->get_TVGraph(&g)) || !g;
        }()) {
      EXPECT_FALSE(sheet->Stations()->Slider()->isEnabled());  // nothing to fine-tune with
    }
    Shot(sheet.get(), "wizard_station_list_real_engine");
    sheet->PressNext();
    sheet->PressNext();
    Pump();
    ASSERT_EQ(sheet->CurrentPage(), sheet->Finish());
    EXPECT_TRUE(sheet->Finish()->Saved());
    sheet->PressFinish();
    EXPECT_TRUE(sheet->Finished());
  }
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM station_data WHERE preset_number != 0"), "6");
}

// A station file that lists no prefecture (damaged, or bytes that are no station file) is
// told about as the region page opens; the wizard still goes on, without names.
TEST_F(Wizard, AStationFileWithoutPrefecturesIsToldAbout) {
  const std::string garbage(4000, '\x9F');
  for (const char* file : {"TVPIStationDB.ini", "StationDB.ini"}) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(pel::testkit::WriteFile(Install(file), garbage));
    messages_.clear();
    CWizardSettings s;
    auto sheet = Open(s);
    EXPECT_EQ(sheet->Region()->Prefs()->count(), 0);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_NE(messages_[0].text.find("放送局の一覧"), std::string::npos) << messages_[0].text;
    EXPECT_EQ(pel::testkit::ReadFile(Install(file)), garbage) << "the file is left as it is";
    sheet->reject();
  }
}

TEST_F(Wizard, ReadOnlySettingsAreReportedAndNothingIsLost) {
  AddStations({{5, 1, 5, "旧局"}});
  const fs::path hive = pel::RegistryHivePath(HKEY_LOCAL_MACHINE);
  const fs::perms before = fs::status(hive).permissions();
  fs::permissions(hive, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  pel::RegistryCloseHives();
  CWizardSettings s;
  {
    auto sheet = Open(s);
    ASSERT_GE(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, "管理者ユーザで設定を行ってください。");
    EXPECT_EQ(messages_[0].title, "警告");
    EXPECT_EQ(sheet->Region()->Prefs()->count(), 0);
    EXPECT_EQ(sheet->Region()->Regions()->count(), 0);
    sheet->PressNext();
    Pump();
    EXPECT_EQ(Column(sheet->Stations(), 4), (std::vector<std::string>{"ビデオ1", "Sビデオ1"}));
    sheet->PressNext();
    sheet->PressNext();
    Pump();
    ASSERT_EQ(sheet->CurrentPage(), sheet->Finish());
    EXPECT_FALSE(sheet->Finish()->Saved());
    EXPECT_EQ(messages_.back().text, "設定内容の保存に失敗しました。\n管理者ユーザで作業を行ってください。");
    sheet->PressFinish();
    EXPECT_TRUE(sheet->Finished());
  }
  fs::permissions(hive, before);
  pel::RegistryCloseHives();
  // The settings key could not be written, so the stations were not written either.
  EXPECT_EQ(Sql("SELECT station_name || ':' || preset_number FROM station_data"), "旧局:5");
}

}  // namespace
