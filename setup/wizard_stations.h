// The wizard's station list page: the working station list in an editable grid beside the
// live picture; tuning, fine tuning, media and channel edits, renaming, adding, deleting,
// the region's defaults, the automatic scan, and the audio device and source line that
// carry the tuner's sound. On Next the list is checked, the audio choice taken over, the
// iEPG names resolved to RUVUR codes and the preset numbers handed out.
#pragma once

#include "setup/grid_list.h"
#include "setup/wizard_sheet.h"

#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTableWidget;

namespace pelsetup {

class CAutoTuneSink;
class CScanProgressDialog;

// The media texts of the grid and the kinds they stand for ("TV" for any other text).
std::string MediaNameOfKind(int kind);
int KindOfMediaName(const std::string& text);

class CStationListPage : public CWizardPage, public CGridParent {
 public:
  explicit CStationListPage(CWizardSettings* settings);
  ~CStationListPage() override;

  void OnInitPage() override;
  bool OnSetActive() override;
  int OnWizardNext() override;
  bool OnKillActive() override;
  bool OnQueryCancel() override;
  bool Busy() const override { return busy_; }

  // The grid's questions.
  int OnGridCellClick(int row, int column) override;
  void OnGridEndEdit(GRIDEDITINFO& info) override;

  // The scan's steps, as the sink reports them, and its end.
  void OnScanProgress(long value, long band);
  void OnScanFound(long value, long band);
  void OnScanStopped();

  void TuneStationRow(int row);
  void ResetFrequency();
  void AddStationRow(CStationItem* item);
  void DeleteStation();    // button 1029
  void AddStation();       // button 1030
  void RestoreDefaults();  // button 1031
  void OnSliderMoved(int position);

  // The audio device and source line.
  void InitAudioControls();
  void FillSourceCombo();
  void OnAudioDeviceChanged();
  void SwitchMixerLine();
  void StoreAudioChoice();
  void ReleaseLineObjects();

  CGridListCtrl& Grid() { return grid_; }
  QTableWidget* List() const { return list_; }
  QLineEdit* FrequencyText() const { return frequencyText_; }  // 1023
  QSlider* Slider() const { return slider_; }                  // 1011
  QPushButton* ResetButton() const { return reset_; }          // 1020
  QComboBox* MediaEditor() const { return media_; }            // 1008
  QLineEdit* ChannelEditor() const { return channelEdit_; }    // 1017
  QComboBox* AudioDevices() const { return devices_; }         // 1013
  QComboBox* SourceLines() const { return sources_; }          // 1014
  QLabel* SourceLabel() const { return sourceLabel_; }         // 1041
  QWidget* Video() const { return video_; }  // the engine's preview window
  CScanProgressDialog* Progress() const { return progress_; }
  int TunedRow() const { return tunedRow_; }
  bool DirectSoundMode() const { return directSound_; }
  size_t LineObjectCount() const { return lineObjects_.size(); }

 private:
  CStationItem* ItemOfRow(int row) const;
  void CellChanged(int row, int column);
  void StartScan();
  void MarkRow(int row);
  void SetFrequencyText(const QString& text);
  ITVGraph2* Graph();
  IChannelManager2* Channels();
  ITVFrequency2* Frequency();
  void MuteEngine(bool mute);
  void FillSourcesFor(const std::string& device, bool keepObjects);

  CGridListCtrl grid_;
  QTableWidget* list_;
  QWidget* video_;
  QLineEdit* frequencyText_;
  QSlider* slider_;
  QPushButton *reset_, *delete_, *add_, *defaults_;
  QComboBox* media_;
  QLineEdit* channelEdit_;
  QComboBox *devices_, *sources_;
  QLabel* sourceLabel_;
  CGridImageList marks_;

  int tunedRow_ = 0;
  int tunedChannel_ = 0;
  bool tunedIsCatv_ = false;
  int tunedKind_ = 0;
  int defaultFrequency_ = 0;
  int offsetRange_ = 0, tickStep_ = 0;
  int fmMin_ = 0, fmMax_ = 0, fmStep_ = 1;
  bool busy_ = false;
  bool settingSlider_ = false;

  bool directSound_ = false;
  std::vector<std::string> speakerDevices_;
  std::vector<CComPtr<ISelectedMixerDevice>> lineObjects_;

  CComPtr<ITVGraph2> graph_;
  CComPtr<IChannelManager2> channels_;
  CComPtr<ITVFrequency2> frequency_;
  CComPtr<ITVAutoTune2> autoTune_;
  CAutoTuneSink* sink_ = nullptr;
  DWORD sinkCookie_ = 0;
  CScanProgressDialog* progress_ = nullptr;
};

}  // namespace pelsetup
