// The wizard's first page: the engine started for the chosen tuner, the check that the
// machine-wide settings may be written, the prefecture and region, and the choice of the
// automatic station scan. On Next the region's default stations are built from the
// engine library's station database. Also the scan's event sink, which turns every scan
// step the engine reports into a synchronous call on the station list page.
#pragma once

#include "setup/wizard_sheet.h"

#include <string>
#include <vector>

class QComboBox;
class QRadioButton;

namespace pelsetup {

class CStationListPage;

// The texts of a SAFEARRAY of BSTR, and the stations of one of IStation (null: none).
std::vector<std::string> BstrArray(SAFEARRAY* psa);
std::vector<CComPtr<IStation>> StationArray(SAFEARRAY* psa);

class CRegionPage : public CWizardPage {
 public:
  explicit CRegionPage(CWizardSettings* settings);

  void OnInitPage() override;
  bool OnSetActive() override;
  int OnWizardNext() override;
  bool OnQueryCancel() override;

  void FillRegionCombo(const std::string& pref);
  void BuildRegionStations();

  QComboBox* Prefs() const { return prefs_; }      // 1004
  QComboBox* Regions() const { return regions_; }  // 1005
  QRadioButton* Scan() const { return scan_; }     // 1006
  QRadioButton* Manual() const { return manual_; }  // 1007

 private:
  QComboBox *prefs_, *regions_;
  QRadioButton *scan_, *manual_;
  bool filling_ = false;
};

// The scan's event sink (IAutoTuneEvents, DISPID 1 Result(channel, band, found)).
class CAutoTuneSink final : public pel::CComObjectBase<CAutoTuneSink, IAutoTuneEvents> {
 public:
  CAutoTuneSink() = default;
  void SetTarget(CStationListPage* page) { target_ = page; }
  void SetActive(bool active) { active_ = active; }
  bool Active() const { return active_; }

  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPCSTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr) override;

 private:
  CStationListPage* target_ = nullptr;
  bool active_ = false;
};

}  // namespace pelsetup
