// The settings object of PELOPTIONS as the TV engine reaches it: class CPELPref and its
// dual interface IPELPref, declared whole so that the vtable matches the object's. The
// engine uses Load, Save, dispProp, DoModal, CloseDialog and SetCallback; the object
// answers dispProp with E_NOTIMPL.
#pragma once

#include "platform/com/automation.h"
#include "platform/com/dispatch.h"

struct IRegKeys;
struct IStationDB;
struct IDeviceOrderReg;

inline constexpr CLSID CLSID_CPELPref = pel::MakeGuid("{9409F857-CFA8-4C3A-81FB-F977257254FD}");

// The callback the pages call through IPELPref::Callback: code 0 carries hue, saturation,
// brightness, contrast, sharpness and 0.
using PELOPTIONS_CALLBACK = void (*)(LONG code, LONG a1, LONG a2, LONG a3, LONG a4, LONG a5,
                                     LONG a6);

struct IPELPref : IDispatch {
  static constexpr IID kIid = pel::MakeGuid("{3428D750-4D5B-4203-9424-BFBD156F7832}");
  using Base = IDispatch;
  virtual HRESULT get_longProp(BSTR name, LONG* pVal) = 0;
  virtual HRESULT put_longProp(BSTR name, LONG newVal) = 0;
  virtual HRESULT get_strProp(BSTR name, BSTR* pVal) = 0;
  virtual HRESULT put_strProp(BSTR name, BSTR newVal) = 0;
  virtual HRESULT get_baseProp(BSTR name, BSTR* pVal) = 0;
  virtual HRESULT put_baseProp(BSTR name, BSTR newVal) = 0;
  virtual HRESULT get_dispProp(BSTR name, LONG* pVal) = 0;
  virtual HRESULT put_dispProp(BSTR name, LONG newVal) = 0;
  virtual HRESULT GetRecPref(LONG iSetting, IDispatch** ppObjRet) = 0;
  virtual HRESULT Load() = 0;
  virtual HRESULT Save() = 0;
  virtual HRESULT BrowseForFolder(BSTR prompt, BSTR root, BSTR current, BSTR* folder) = 0;
  virtual HRESULT DoModal(HWND hwndParent) = 0;
  virtual HRESULT DoSubclass() = 0;
  virtual HRESULT get_AVICodecs(LONG index, BSTR* pVal) = 0;
  virtual HRESULT get_CapSize(LONG index, BSTR* pVal) = 0;
  virtual HRESULT get_capProcAmp(BSTR name, LONG* pVal) = 0;
  virtual HRESULT put_capProcAmp(BSTR name, LONG newVal) = 0;
  virtual HRESULT get_capProcAmpMin(BSTR name, LONG* pVal) = 0;
  virtual HRESULT get_capProcAmpMax(BSTR name, LONG* pVal) = 0;
  virtual HRESULT get_capProcAmpDef(BSTR name, LONG* pVal) = 0;
  virtual HRESULT get_SubKey(BSTR name, IDispatch** pVal) = 0;
  virtual HRESULT GetCurrentSkin(BSTR* skin) = 0;
  virtual HRESULT GetSkin(LONG index, BSTR* skin) = 0;
  virtual HRESULT SetSkin(BSTR skin) = 0;
  virtual HRESULT get_recLevel(BSTR device, BSTR line, LONG* pVal) = 0;
  virtual HRESULT put_recLevel(BSTR device, BSTR line, LONG newVal) = 0;
  virtual HRESULT CloseDialog(HWND hwndParent) = 0;
  virtual HRESULT get_hkcuStrProp(BSTR name, BSTR* pVal) = 0;
  virtual HRESULT put_hkcuStrProp(BSTR name, BSTR newVal) = 0;
  virtual HRESULT SetCallback(void* pvCallback) = 0;
  virtual HRESULT Callback(LONG p0, LONG p1, LONG p2, LONG p3, LONG p4, LONG p5, LONG p6) = 0;
  virtual HRESULT get_WMAFormat(BSTR* formats) = 0;
  virtual HRESULT get_LastRecPref(LONG* pVal) = 0;
  virtual HRESULT put_LastRecPref(LONG newVal) = 0;
  virtual HRESULT SetInterface(IUnknown* host) = 0;
  virtual HRESULT UpdateEPGParam() = 0;
  virtual HRESULT SetVRMangerPrcAmp(ULONG hue, ULONG saturation, ULONG brightness,
                                    ULONG contrast) = 0;
  virtual HRESULT GetGhostReduction(LONG* result) = 0;
  virtual HRESULT SetGhostReduction(LONG value) = 0;
  virtual HRESULT Get3DYC(LONG* result) = 0;
  virtual HRESULT Set3DYC(LONG value) = 0;
  virtual HRESULT GetDefaultRenderDWORD(BSTR name, LONG* pVal) = 0;
  virtual HRESULT GetDefaultRenderString(BSTR name, BSTR* pVal) = 0;
  virtual HRESULT GetDefaultRenderDisplayDWORD(BSTR display, BSTR name, LONG* pVal) = 0;
  virtual HRESULT GetDefaultSettingDWORD(BSTR name, LONG* pVal) = 0;
  virtual HRESULT get_AudioCodecs(LONG index, BSTR* pVal) = 0;
  virtual HRESULT DoChooseColor(ULONG current, ULONG* selected) = 0;
  virtual HRESULT get_regHKLM(IRegKeys** ppVal) = 0;
  virtual HRESULT get_regHKCU(IRegKeys** ppVal) = 0;
  virtual HRESULT ShowGuideSignupDialog() = 0;
  virtual HRESULT get_StationDB(IStationDB** ppVal) = 0;
  virtual HRESULT get_ViewMode(LONG* pVal) = 0;
  virtual HRESULT ConvTunerIDToTunerRegKeyFormat(BSTR id, BSTR* pVal) = 0;
  virtual HRESULT get_DeviceOrderReg(IDeviceOrderReg** ppVal) = 0;
  virtual HRESULT GetDefaultString(BSTR name, BSTR* pVal) = 0;
  virtual HRESULT get_DeviceTypes(LONG index, BSTR* pVal) = 0;
  virtual HRESULT get_CurrentTunerIndex(ULONG* pVal) = 0;
  virtual HRESULT get_CurrentTunerId(BSTR* pVal) = 0;
  virtual HRESULT Cancel() = 0;
  virtual HRESULT GetRecPref2(BSTR devType, LONG iSetting, IDispatch** ppObjRet) = 0;
  virtual HRESULT GetDrives(VARIANT* drives) = 0;
  virtual HRESULT GetDiskSpace(BSTR path, LONG* pVal) = 0;
};
