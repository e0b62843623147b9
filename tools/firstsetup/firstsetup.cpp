// firstsetup: what the first run of the configuration program leaves on a fresh install,
// made without anyone at the screen. It runs Pelsetup's own tuner dialog steps and channel
// wizard (on the offscreen platform; no window is shown):
//   - the supported tuners of the device table, their registry keys and PrefConfig tables,
//     and the tuner order DeviceOrder (the dialog's order: the one stored, then the others;
//     "--first MODEL" moves the first tuner whose model name contains MODEL to the top
//     with the dialog's Up button);
//   - the channel wizard on the first tuner, driven as a user would: the automatic scan
//     with the prefecture and region the region page offers ("--region PREF/REGION" picks
//     them in its lists, as the person at the screen does), every station found kept, the
//     preset order and capture preset as offered, Finish (the station table is written);
//   - the capture-parameter presets of every tuner that the wizard's end writes;
//   - DirectShowAudioCaptureDevice for a tuner that has its own sound device (the sound
//     capture device whose name begins with the tuner's model name), so that it records.
// The in-process modules (the TV engine library, the renderer, the decoder) must be
// registered first (regsvr). Exit 0 when the instance has a tuner order and stations.
#include "platform/dshow/device_enum.h"
#include "platform/dshow/system_filters.h"
#include "platform/win/codepage.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"
#include "setup/pelsetup_run.h"
#include "setup/station_table.h"
#include "setup/tuner_dialog.h"
#include "setup/wizard_pages.h"
#include "setup/wizard_region.h"
#include "setup/wizard_sheet.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace pelsetup;

using pel::reg::kSettingKey;
using pel::reg::kDeviceOrderKey;
constexpr auto kWizardLimit = std::chrono::minutes(5);

void Say(const std::string& text) { std::fprintf(stderr, "firstsetup: %s\n", text.c_str()); }

// Presses the buttons of the channel wizard that is open (modal), one step per tick: the
// automatic scan on the region page, Next wherever it is enabled, Finish on the last page.
// A wizard still open at the limit is cancelled.
class CWizardDriver : public QObject {
 public:
  CWizardDriver() {
    timer_.setInterval(50);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Step(); });
  }
  // The prefecture and region to pick on the region page (empty: as it offers them).
  void ChooseRegion(std::string pref, std::string region) {
    pref_ = std::move(pref);
    region_ = std::move(region);
  }
  void Begin() {
    started_ = std::chrono::steady_clock::now();
    scanChosen_ = false;
    timer_.start();
  }
  void End() { timer_.stop(); }
  bool TimedOut() const { return timedOut_; }

 private:
  void Step() {
    QWidget* modal = QApplication::activeModalWidget();
    auto* sheet = dynamic_cast<CChannelWizard*>(modal);
    if (std::chrono::steady_clock::now() - started_ > kWizardLimit) {
      // Whatever holds the run up (the wizard, or a box of its own over it) is cancelled.
      if (!timedOut_) Say("the channel wizard did not end in time; cancelled");
      timedOut_ = true;
      if (sheet) sheet->PressCancel();
      else if (auto* dialog = dynamic_cast<QDialog*>(modal)) dialog->reject();
      return;
    }
    if (!sheet || !sheet->CurrentPage()) return;
    if (sheet->CurrentPage() == static_cast<CWizardPage*>(sheet->Region()) && !scanChosen_) {
      Pick(sheet->Region()->Prefs(), pref_, "prefecture");
      Pick(sheet->Region()->Regions(), region_, "region");
      sheet->Region()->Scan()->click();
      scanChosen_ = true;
    }
    if (sheet->CurrentPage() == static_cast<CWizardPage*>(sheet->Finish())) {
      if (sheet->FinishButton()->isEnabled()) sheet->PressFinish();
      return;
    }
    if (sheet->NextButton()->isEnabled()) sheet->PressNext();
  }

  static void Pick(QComboBox* list, const std::string& text, const char* what) {
    if (text.empty() || !list) return;
    const int at = list->findText(QString::fromStdString(text), Qt::MatchExactly);
    if (at < 0) {
      Say(std::string("the wizard lists no ") + what + " \"" + text + "\"; kept \"" +
          list->currentText().toStdString() + "\"");
      return;
    }
    list->setCurrentIndex(at);
  }

  QTimer timer_;
  std::string pref_, region_;
  std::chrono::steady_clock::time_point started_;
  bool scanChosen_ = false, timedOut_ = false;
};

// The friendly names of the machine's sound capture devices, as the enumerator lists them.
std::vector<std::string> SoundCaptureDevices() {
  std::vector<std::string> names;
  for (const pel::DeviceEntry& device : pel::DevicesInCategory(CLSID_AudioInputDeviceCategory)) {
    std::string name;
    if (pel::Utf16ToUtf8(device.friendlyName, name)) names.push_back(std::move(name));
  }
  return names;
}

// DirectShowAudioCaptureDevice for the first tuner in order whose model has its own sound
// capture device; an existing value is kept.
void WriteSoundDevice(const CTunerSettingsDialog& dialog) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSettingKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    Say("the settings key cannot be written");
    return;
  }
  char current[260] = {};
  DWORD size = sizeof current, type = 0;
  const bool kept = RegQueryValueExA(key, pel::reg::kAudioCaptureDevice.name, nullptr, &type,
                                     reinterpret_cast<BYTE*>(current), &size) == ERROR_SUCCESS &&
                    type == REG_SZ && current[0] != '\0';
  if (!kept) {
    const std::vector<std::string> sounds = SoundCaptureDevices();
    const int n = dialog.TunerList() ? dialog.TunerList()->topLevelItemCount() : 0;
    for (int row = 0; row < n && current[0] == '\0'; ++row) {
      const auto it = dialog.Tuners().find(dialog.RowDevicePath(row));
      if (it == dialog.Tuners().end() || !it->second->model) continue;
      const std::string& model = it->second->model->name;
      for (const std::string& sound : sounds) {
        if (sound.size() > model.size() && sound.compare(0, model.size(), model) == 0 && sound[model.size()] == ' ') {
          RegSetValueExA(key, pel::reg::kAudioCaptureDevice.name, 0, REG_SZ,
                         reinterpret_cast<const BYTE*>(sound.c_str()),
                         static_cast<DWORD>(sound.size() + 1));
          std::printf("sound device\t%s\n", sound.c_str());
          std::snprintf(current, sizeof current, "%s", sound.c_str());
          break;
        }
      }
    }
  }
  RegCloseKey(key);
}

// Selects the tuner of the model and presses Up until it is the first.
void MoveToTop(CTunerSettingsDialog& dialog, const std::string& model) {
  QTreeWidget* list = dialog.TunerList();
  for (int row = 0; row < list->topLevelItemCount(); ++row) {
    const auto it = dialog.Tuners().find(dialog.RowDevicePath(row));
    if (it == dialog.Tuners().end() || !it->second->model || it->second->model->name.find(model) == std::string::npos)
      continue;
    list->setCurrentItem(list->topLevelItem(row));
    list->topLevelItem(row)->setSelected(true);
    for (int i = row; i > 0; --i) dialog.OnMoveTuner(true);
    return;
  }
  Say("no tuner of the model " + model + "; the order stays");
}

// The offscreen platform's notes on window calls it cannot do are no news here.
void QuietMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtDebugMsg || text.contains(QStringLiteral("does not support"))) return;
  std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

DWORD DeviceOrderCount() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDeviceOrderKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  DWORD n = 0, size = sizeof n, type = 0;
  if (RegQueryValueExA(key, pel::reg::kTunerCount.name, nullptr, &type, reinterpret_cast<BYTE*>(&n),
                       &size) != ERROR_SUCCESS ||
      type != REG_DWORD)
    n = 0;
  RegCloseKey(key);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing of this run is for the screen.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  qInstallMessageHandler(QuietMessages);
  QApplication app(argc, argv);
  std::string first, pref, region;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--first" && i + 1 < argc) {
      first = argv[++i];
    } else if (arg == "--region" && i + 1 < argc && std::string(argv[i + 1]).find('/') != std::string::npos) {
      const std::string both = argv[++i];
      pref = both.substr(0, both.find('/'));
      region = both.substr(both.find('/') + 1);
    } else {
      std::fprintf(stderr, "usage: firstsetup [--first MODEL] [--region PREFECTURE/REGION]\n");
      return 2;
    }
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // The wizard's graphs use the system's filters (the audio renderer, the tee...).
  if (FAILED(pel::RegisterSystemFilters())) {
    Say("the system filters cannot be registered");
    return 1;
  }
  SetSetupBoxShower([](const SetupBox& box) { Say(box.text); });
  SetMessageBox([](QWidget*, const std::string& text, const std::string&, MessageKind, MessageButtons buttons) {
    Say(text);
    return int(buttons == kButtonsYesNo ? kAnswerYes : kAnswerOk);
  });
  CWizardDriver driver;
  driver.ChooseRegion(pref, region);
  SetChannelWizardRunner([&driver](const ChannelWizardRequest& request) {
    driver.Begin();
    ChannelWizardOutcome outcome = RunChannelWizardFor(request);
    driver.End();
    return outcome;
  });

  int code = 0;
  {
    CTunerSettingsDialog dialog;
    dialog.OnInitDialog();
    if (dialog.Tuners().empty()) {
      Say("no supported tuner on this machine (hwsim.ini of the instance)");
      return 1;
    }
    // One tuner: the dialog's start ran the wizard already. Else the wizard runs on the
    // first tuner, as the OK of a dialog without stations does.
    if (!first.empty() && dialog.Tuners().size() > 1) MoveToTop(dialog, first);
    if (HasNoPresetStations()) dialog.StartChannelWizard();
    if (driver.TimedOut() || HasNoPresetStations()) {
      Say("the channel wizard wrote no station table");
      code = 1;
    } else {
      dialog.OnOK();
    }
    WriteSoundDevice(dialog);
    const int n = dialog.TunerList()->topLevelItemCount();
    for (int row = 0; row < n; ++row) {
      const auto it = dialog.Tuners().find(dialog.RowDevicePath(row));
      std::printf("tuner %d\t%s\t%s\n", row, it == dialog.Tuners().end() ? "" : it->second->friendlyName.c_str(),
                  dialog.RowDevicePath(row).c_str());
    }
    dialog.ReleaseRegistryObject();
  }
  if (DeviceOrderCount() == 0) {
    Say("no tuner order was written");
    code = 1;
  }
  CoUninitialize();
  return code;
}
