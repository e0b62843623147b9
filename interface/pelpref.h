// The settings object of PELOPTIONS as every caller sees it: class CPELPref, its dual
// interface IPELPref declared whole (the vtable is the object's, member for member), the
// picture callback its pages call through, and IPrefHost, the link object the viewer lends
// it. The viewer, the TV engine library and the settings library itself include this one
// declaration. The TV engine uses Load, dispProp, DoModal, CloseDialog and SetCallback; the
// object answers dispProp with E_NOTIMPL.
#pragma once

#include "platform/com/automation.h"
#include "platform/com/dispatch.h"

namespace peloptions {
struct IRegKeys;  // the registry trees of the settings library (options/regtree)
}
using peloptions::IRegKeys;
struct IStationDB;
struct IDeviceOrderReg;

inline constexpr CLSID CLSID_CPELPref = pel::MakeGuid("{9409F857-CFA8-4C3A-81FB-F977257254FD}");
inline constexpr IID IID_IPELPref = pel::MakeGuid("{3428D750-4D5B-4203-9424-BFBD156F7832}");
inline constexpr IID IID_IPrefHost = pel::MakeGuid("{A8365B89-242B-423E-BC4A-5FC925C03232}");
// One settings dialog on the machine: a viewer creates this named mutex before it opens the
// dialog and holds it while the dialog runs; one that finds it existing opens none.
inline constexpr const char* kPrefDialogMutexName = "Global\\VELMORA_PELORIN_PREFMUTEX";

// The picture callback: code 0 carries hue, saturation, brightness, contrast, sharpness
// and 0; the caller cleans the stack. Handed to SetCallback as a void*.
using PELOPTIONS_CALLBACK = void (*)(LONG code, LONG a1, LONG a2, LONG a3, LONG a4, LONG a5,
                                     LONG a6);

struct IPELPref : IDispatch {
  static constexpr IID kIid = IID_IPELPref;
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

// The viewer's link object, in its binary order; no type library. Names and texts are
// UTF-8 (the settings object converts the pages' BSTRs before each call).
struct IPrefHost : IUnknown {
  static constexpr IID kIid = IID_IPrefHost;
  using Base = IUnknown;
  virtual HRESULT UpdateEPGParam() = 0;
  virtual HRESULT ApplySettings() = 0;
  virtual HRESULT SetProcAmp(ULONG hue, ULONG saturation, ULONG brightness, ULONG contrast) = 0;
  virtual HRESULT GetStationCodes(unsigned short** codes, int* count) = 0;
  virtual HRESULT GetStationName(unsigned short code, char* buffer, int size) = 0;
  virtual HRESULT GetGhostReduction(long* value) = 0;
  virtual HRESULT SetGhostReduction(long value) = 0;
  virtual HRESULT Get3DYC(long* value) = 0;
  virtual HRESULT Set3DYC(long value) = 0;
  virtual HRESULT GetDefaultRenderDWORD(const char* name, long* value) = 0;
  virtual HRESULT GetDefaultRenderString(const char* name, char* buffer, unsigned size) = 0;
  virtual HRESULT GetDefaultRenderDisplayDWORD(const char* display, const char* name,
                                               long* value) = 0;
  virtual HRESULT GetDefaultSettingDWORD(const char* name, long* value) = 0;
  virtual HRESULT GetDefaultString(const char* name, char* buffer, unsigned size) = 0;
};
