// The configuration program's main window: the supported tuners in their order, the
// view mode, and the start of the channel-setup wizard. Its order becomes the registry
// list DeviceOrder that the viewer, the reservation manager, the arbitration server and
// the settings dialog read. The object also holds the tuners at the arbitration server
// for the whole run.
//
// Registry written (HKLM "SOFTWARE\VELMORA\pelorin\1.0"):
//   DeviceOrder   "num" (DWORD) and "0", "1", ... (device paths in tuner order)
//   Setting       "ViewMode" (0 single view, 1 multi view), "HardwareID" (selected tuner)
// and, through the discovery half, the tuner, device-type and PrefConfig keys.
#pragma once

#include "setup/capture_params.h"
#include "setup/tuner_discovery.h"

#include <QDialog>

#include <functional>
#include <string>

class QPushButton;
class QRadioButton;
class QTreeWidget;
struct IPelArbiter;

namespace pel::arbiter {
class CReleaseRequestSink;
}  // namespace pel::arbiter

namespace pelsetup {

// What the tuner dialog hands to the channel-setup wizard and what it answers.
struct ChannelWizardRequest {
  std::string modelName;    // the selected tuner's model name
  std::string devicePath;   // the selected tuner's device path
  bool capturePresetPage = false;  // the DVD capture-parameter file exists
  QWidget* parent = nullptr;
};
struct ChannelWizardOutcome {
  int result = 0;       // non-zero: finished with Finish
  int captureType = 0;  // the capture preset page's choice
};
using ChannelWizardRunner = std::function<ChannelWizardOutcome(const ChannelWizardRequest&)>;
// The wizard the dialog starts; set once at start-up (tests set a fake).
void SetChannelWizardRunner(ChannelWizardRunner runner);
// Sets the program's own channel-setup wizard as the one the dialog starts, and the
// renderer defaults that its region page fills in.
void UseChannelWizard();

// Control identifiers of the dialog (the object names of the widgets are "id<n>").
enum : int {
  kIdOk = 1,
  kIdCancel = 2,
  kIdChannelSetup = 1046,
  kIdSingleView = 1047,
  kIdMultiView = 1048,
  kIdTunerList = 1049,
  kIdUp = 1050,
  kIdDown = 1051,
};

class CTunerSettingsDialog : public QDialog, public CTunerDiscovery {
 public:
  CTunerSettingsDialog();
  ~CTunerSettingsDialog() override;

  // Runs the dialog modally with owner as its owner: the initialisation (which may end
  // the dialog by itself), the user's work, the clean-up. Answers 1 after OK, 2 after
  // Cancel, 0 when the dialog ended itself.
  int DoModal(QWidget* owner);
  // Ends the dialog with the result (during the initialisation or while it runs).
  void EndDialog(int result);

  // The arbitration server: allocates every tuner with priority 1 and keeps them; a
  // server that cannot be reached is no failure. E_* when a tuner is refused.
  HRESULT HoldAllTuners();
  // Disconnects the sink and releases the arbiter (every tuner comes free).
  void ReleaseTuners();
  // Answer of the sink to a release request: refused, the liveness probe included.
  HRESULT OnReleaseRequest(LONG index, VARIANT_BOOL* released);

  // Steps of the dialog; public so that tests can drive them one by one.
  void OnInitDialog();
  void OnDestroy();
  void OnOK();
  void OnCancel();
  void OnMoveTuner(bool up);
  void OnTunerSelected(int row, int previousRow);
  void StartChannelWizard();
  void FillTunerList();
  void UpdateMoveButtons();
  void UpdateViewModeRadios();
  void SaveViewMode();
  void RebuildDeviceOrder();
  void ClearDeviceOrder();
  void SetViewMode(DWORD mode) { viewMode_ = mode; }

  // State for tests and the frame.
  const TunerMap& Tuners() const { return tuners_; }
  TunerMap& MutableTuners() { return tuners_; }
  DWORD ViewMode() const { return viewMode_; }
  const std::string& SelectedModelName() const { return selectedModel_; }
  const std::string& SelectedDevicePath() const { return selectedPath_; }
  bool HoldsArbiter() const { return arbiter_ != nullptr; }
  QTreeWidget* TunerList() const { return list_; }
  int SelectedRow() const;
  // The device path of the row's tuner.
  std::string RowDevicePath(int row) const;

 protected:
  void reject() override;
  void accept() override;

 private:
  void BuildControls();
  void AddTunerRow(TunerEntry* tuner);
  TunerEntry* RowTuner(int row) const;
  std::vector<CapSetTarget> CapSetTargets() const;

  TunerMap tuners_;
  DWORD viewMode_ = 0;
  std::string selectedModel_, selectedPath_;
  IPelArbiter* arbiter_ = nullptr;
  pel::arbiter::CReleaseRequestSink* sink_ = nullptr;
  DWORD cookie_ = 0;
  bool initialising_ = false, ended_ = false, destroyed_ = false;
  int endResult_ = 0;

  QTreeWidget* list_ = nullptr;
  QPushButton *up_ = nullptr, *down_ = nullptr, *channel_ = nullptr, *ok_ = nullptr, *cancel_ = nullptr;
  QRadioButton *single_ = nullptr, *multi_ = nullptr;
};

}  // namespace pelsetup
