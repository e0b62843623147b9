// The wizard's smaller steps: the station name dialog, the preset order page (stations
// moved to the preset numbers they are to have), the capture preset page (only with
// helper\capset_DVD.xml in the install folder) and the finish page, whose activation
// saves the device values, the region and the station table.
#pragma once

#include "setup/wizard_sheet.h"

#include <QDialog>

#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTreeWidget;

namespace pelsetup {

class CStationNameDialog : public QDialog {
 public:
  CStationNameDialog(CWizardSettings* settings, int namesFromRegion, const std::string& name,
                     const std::string& iepgName, QWidget* parent = nullptr);
  std::string Name() const;
  std::string IepgName() const;
  QLineEdit* NameEdit() const { return name_; }      // 1018
  QLineEdit* IepgEdit() const { return iepg_; }      // 1019
  QComboBox* IepgList() const { return iepgList_; }  // 1037 (EPG edition)
  bool EpgEdition() const { return epg_; }

 private:
  QLineEdit *name_, *iepg_;
  QComboBox* iepgList_;
  bool epg_;
};

// Opens the dialog modally for one station: 1 (OK) with both texts set, 2 (Cancel) with
// nothing changed. Tests replace the dialog; an empty function restores it.
using StationNameDialogFn = std::function<int(CWizardSettings* settings, int namesFromRegion, std::string& name,
                                              std::string& iepgName, QWidget* parent)>;
void SetStationNameDialog(StationNameDialogFn fn);
int RunStationNameDialog(CWizardSettings* settings, int namesFromRegion, std::string& name, std::string& iepgName,
                         QWidget* parent);

class CPresetOrderPage : public CWizardPage {
 public:
  explicit CPresetOrderPage(CWizardSettings* settings);
  void OnInitPage() override;
  bool OnSetActive() override;
  int OnWizardNext() override;
  int OnWizardBack() override;
  // Moves the selected row's station one row up or down (1022, 1021).
  void MoveSelected(int direction);
  QTreeWidget* List() const { return list_; }  // 1010

 private:
  void Rebuild();
  QTreeWidget* list_;
  bool epg_ = false;
};

class CCapturePresetPage : public CWizardPage {
 public:
  explicit CCapturePresetPage(CWizardSettings* settings);
  void OnInitPage() override;
  bool OnKillActive() override;
  QRadioButton* Keep() const { return keep_; }  // 5
  QRadioButton* ByProcessor() const { return byProcessor_; }  // 6
  QRadioButton* ForDvd() const { return forDvd_; }  // 7
  QLabel* KeepNote() const { return keepNote_; }

 private:
  QRadioButton *keep_, *byProcessor_, *forDvd_;
  QLabel* keepNote_;
};

class CFinishPage : public CWizardPage {
 public:
  explicit CFinishPage(CWizardSettings* settings);
  bool OnSetActive() override;
  bool OnQueryCancel() override { return false; }
  bool OnWizardFinish() override { return true; }
  QCheckBox* StartViewer() const { return startViewer_; }  // 1038
  QLabel* PowerLine() const { return powerLine_; }         // 1051
  bool Saved() const { return saved_; }

 private:
  QCheckBox* startViewer_;
  QLabel* powerLine_;
  bool saved_ = false;
};

}  // namespace pelsetup
