// Every member of IPELPref answering E_NOTIMPL: the base of fakes that stand in for the
// settings object and override the few members their test looks at.
#pragma once

#include "interface/pelpref.h"

template <typename Derived>
class CPELPrefStubs : public pel::CDispatchObject<Derived, IPELPref> {
 public:
  HRESULT get_longProp(BSTR, LONG*) override { return E_NOTIMPL; }
  HRESULT put_longProp(BSTR, LONG) override { return E_NOTIMPL; }
  HRESULT get_strProp(BSTR, BSTR*) override { return E_NOTIMPL; }
  HRESULT put_strProp(BSTR, BSTR) override { return E_NOTIMPL; }
  HRESULT get_baseProp(BSTR, BSTR*) override { return E_NOTIMPL; }
  HRESULT put_baseProp(BSTR, BSTR) override { return E_NOTIMPL; }
  HRESULT get_dispProp(BSTR, LONG*) override { return E_NOTIMPL; }
  HRESULT put_dispProp(BSTR, LONG) override { return E_NOTIMPL; }
  HRESULT GetRecPref(LONG, IDispatch**) override { return E_NOTIMPL; }
  HRESULT Load() override { return E_NOTIMPL; }
  HRESULT Save() override { return E_NOTIMPL; }
  HRESULT BrowseForFolder(BSTR, BSTR, BSTR, BSTR*) override { return E_NOTIMPL; }
  HRESULT DoModal(HWND) override { return E_NOTIMPL; }
  HRESULT DoSubclass() override { return E_NOTIMPL; }
  HRESULT get_AVICodecs(LONG, BSTR*) override { return E_NOTIMPL; }
  HRESULT get_CapSize(LONG, BSTR*) override { return E_NOTIMPL; }
  HRESULT get_capProcAmp(BSTR, LONG*) override { return E_NOTIMPL; }
  HRESULT put_capProcAmp(BSTR, LONG) override { return E_NOTIMPL; }
  HRESULT get_capProcAmpMin(BSTR, LONG*) override { return E_NOTIMPL; }
  HRESULT get_capProcAmpMax(BSTR, LONG*) override { return E_NOTIMPL; }
  HRESULT get_capProcAmpDef(BSTR, LONG*) override { return E_NOTIMPL; }
  HRESULT get_SubKey(BSTR, IDispatch**) override { return E_NOTIMPL; }
  HRESULT GetCurrentSkin(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetSkin(LONG, BSTR*) override { return E_NOTIMPL; }
  HRESULT SetSkin(BSTR) override { return E_NOTIMPL; }
  HRESULT get_recLevel(BSTR, BSTR, LONG*) override { return E_NOTIMPL; }
  HRESULT put_recLevel(BSTR, BSTR, LONG) override { return E_NOTIMPL; }
  HRESULT CloseDialog(HWND) override { return E_NOTIMPL; }
  HRESULT get_hkcuStrProp(BSTR, BSTR*) override { return E_NOTIMPL; }
  HRESULT put_hkcuStrProp(BSTR, BSTR) override { return E_NOTIMPL; }
  HRESULT SetCallback(void*) override { return E_NOTIMPL; }
  HRESULT Callback(LONG, LONG, LONG, LONG, LONG, LONG, LONG) override { return E_NOTIMPL; }
  HRESULT get_WMAFormat(BSTR*) override { return E_NOTIMPL; }
  HRESULT get_LastRecPref(LONG*) override { return E_NOTIMPL; }
  HRESULT put_LastRecPref(LONG) override { return E_NOTIMPL; }
  HRESULT SetInterface(IUnknown*) override { return E_NOTIMPL; }
  HRESULT UpdateEPGParam() override { return E_NOTIMPL; }
  HRESULT SetVRMangerPrcAmp(ULONG, ULONG, ULONG, ULONG) override { return E_NOTIMPL; }
  HRESULT GetGhostReduction(LONG*) override { return E_NOTIMPL; }
  HRESULT SetGhostReduction(LONG) override { return E_NOTIMPL; }
  HRESULT Get3DYC(LONG*) override { return E_NOTIMPL; }
  HRESULT Set3DYC(LONG) override { return E_NOTIMPL; }
  HRESULT GetDefaultRenderDWORD(BSTR, LONG*) override { return E_NOTIMPL; }
  HRESULT GetDefaultRenderString(BSTR, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetDefaultRenderDisplayDWORD(BSTR, BSTR, LONG*) override { return E_NOTIMPL; }
  HRESULT GetDefaultSettingDWORD(BSTR, LONG*) override { return E_NOTIMPL; }
  HRESULT get_AudioCodecs(LONG, BSTR*) override { return E_NOTIMPL; }
  HRESULT DoChooseColor(ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT get_regHKLM(IRegKeys**) override { return E_NOTIMPL; }
  HRESULT get_regHKCU(IRegKeys**) override { return E_NOTIMPL; }
  HRESULT ShowGuideSignupDialog() override { return E_NOTIMPL; }
  HRESULT get_StationDB(IStationDB**) override { return E_NOTIMPL; }
  HRESULT get_ViewMode(LONG*) override { return E_NOTIMPL; }
  HRESULT ConvTunerIDToTunerRegKeyFormat(BSTR, BSTR*) override { return E_NOTIMPL; }
  HRESULT get_DeviceOrderReg(IDeviceOrderReg**) override { return E_NOTIMPL; }
  HRESULT GetDefaultString(BSTR, BSTR*) override { return E_NOTIMPL; }
  HRESULT get_DeviceTypes(LONG, BSTR*) override { return E_NOTIMPL; }
  HRESULT get_CurrentTunerIndex(ULONG*) override { return E_NOTIMPL; }
  HRESULT get_CurrentTunerId(BSTR*) override { return E_NOTIMPL; }
  HRESULT Cancel() override { return E_NOTIMPL; }
  HRESULT GetRecPref2(BSTR, LONG, IDispatch**) override { return E_NOTIMPL; }
  HRESULT GetDrives(VARIANT*) override { return E_NOTIMPL; }
  HRESULT GetDiskSpace(BSTR, LONG*) override { return E_NOTIMPL; }
};
