// The Pelsetup2Lib type library: its identity, enumerations, records, interfaces and
// coclasses, as the configuration program and the settings dialog compile them in.
//
// Every interface is dual (IDispatch first, then its own members in the order below,
// which is the vtable order). Methods answer HRESULTs; a null out pointer gives E_POINTER
// and nothing is written. Text crosses as BSTR; lists are one-dimensional SAFEARRAYs with
// lower bound 0 that the caller owns; interface pointers handed out carry one reference.
//
// Engine methods pass the engine's small result numbers on unchanged (the mixer's winmm
// numbers, 11 from IAppEngine2::put_Style, ...): callers compare with S_OK, not SUCCEEDED.
#pragma once

#include "platform/com/automation.h"
#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"

#include <cstdint>

// ---- Library ----
inline constexpr GUID LIBID_Pelsetup2Lib = pel::MakeGuid("{D473C479-3705-4C48-91EF-9537B4D11ECB}");
inline constexpr char kPelsetup2LibHelpString[] = "Pelsetup2Lib 1.0 タイプ ライブラリ";
inline constexpr char kPelsetup2LibName[] = "Pelsetup2Lib";  // string resource 100

// ---- Enumerations (32-bit) ----
enum TVLang_Mode : LONG { TVL_Normal = 0, TVL_Main = 1, TVL_Sub = 2, TVL_Dual = 3 };
enum ENABLE_FLAGS_TV : LONG {
  EFT_DummyStart = 0,
  EFT_TVLangNormal = 1,
  EFT_TVLangMain = 2,
  EFT_TVLangSub = 3,
  EFT_TVLangDual = 4,
  EFT_Channel = 5,
  EFT_RecModeSelect = 6,
  EFT_RecStart = 7,
  EFT_RecStop = 8,
  EFT_QuickClipShelf = 9,
  EFT_DummyEnd = 10
};
enum ENABLE_FLAGS_PLAY : LONG {
  EFP_DummyStart = 0,
  EFP_Start = 1,
  EFP_Stop = 2,
  EFP_Pause = 3,
  EFP_FF = 4,
  EFP_REW = 5,
  EFP_Top = 6,
  EFP_Tail = 7,
  EFP_FastPlay = 8,
  EFP_Skip = 9,
  EFP_SeekBar = 10,
  EFP_Step = 11,
  EFP_DummyEnd = 12
};
enum PlayGraphState : LONG {
  PS_Unknown = 0,
  PS_Play = 1,
  PS_Pause = 2,
  PS_SystemPause = 3,
  PS_FastPlay = 4,
  PS_FF = 5,
  PS_REW = 6
};
enum INPUT_TYPE : LONG {
  Input_Unknown = 0,
  Input_Preset = 1,
  Input_Antenna = 2,
  Input_Cable = 3,
  Input_Video = 4,
  Input_SVideo = 5,
  Input_FM = 6
};
enum APP_STYLE : LONG {
  AS_Unknown = 0,
  AS_NoWindow = 1,
  AS_TV = 16,
  AS_MiniTV = 32,
  AS_FullTV = 64,
  AS_ClipShelf = 256
};
enum MUTE_STATE : LONG { MS_Unknown = 0, MS_MuteOff = 1, MS_MuteOn = 2 };
// Bit numbers of the enable-flag word: bit n stands for the member of value n.
enum ENABLE_FLAGS : LONG {
  EF_DummyStart = 0,
  EF_SetupOption = 1,
  EF_Mute = 2,
  EF_CaptureStill = 3,
  EF_VolumeUp = 4,
  EF_VolumeDown = 5,
  EF_Style_TV = 6,
  EF_Style_FullTV = 7,
  EF_Style_MiniTV = 8,
  EF_Style_ClipShelf = 9,
  EF_DummyEnd = 10
};
enum ASPECT_RATIO : LONG { AR_Normal = 0, AR_Wide = 1 };
enum DISPLAY_COLOR_MODE : LONG { DC_Setting1 = 0, DC_Setting2 = 1 };
enum MIXER_DEST : LONG { Dest_None = 0, Dest_Speaker = 1, Dest_Recorder = 2 };

// ---- Records ----
inline constexpr GUID GUID_MIXERCONTROL_COM =
    pel::MakeGuid("{9DB5FFE0-5695-493F-8B11-16A332213736}");
inline constexpr GUID GUID_MIXERLINE_COM = pel::MakeGuid("{030CFBB5-C114-4263-8692-3E4CA4CF6CDC}");

struct MIXERCONTROL_COM {
  std::uint32_t dwControlID, dwControlType, fdwControl, cMultipleItems;
  char16_t szShortName[16];
  char16_t szName[64];
  std::uint32_t dwMinimum, dwMaximum, cSteps;
};

// The fields of the wide mixer line description in its order (280 bytes where pointers
// have 4 bytes; dwUser is pointer-sized, so 288 with natural alignment on 64-bit).
struct MIXERLINE_COM {
  std::uint32_t cbStruct, dwDestination, dwSource, dwLineID, fdwLine;
  std::uintptr_t dwUser;
  std::uint32_t dwComponentType, cChannels, cConnections, cControls;
  char16_t szShortName[16];
  char16_t szName[64];
  std::uint32_t dwType, dwDeviceID;
  std::uint16_t wMid, wPid;
  std::uint32_t vDriverVersion;
  char16_t szPname[32];
};
static_assert(sizeof(MIXERLINE_COM) == (sizeof(void*) == 4 ? 280 : 288));

// ---- Interfaces ----
struct IMixerControl;
struct IStation;
struct IChannelManager2;
struct ITVGraph2;
struct IPlayGraph2;
struct ITVFrequency2;
struct ITVAutoTune2;

struct IGetCapSetNumber : IDispatch {
  static constexpr IID kIid = pel::MakeGuid("{6A1BF898-3485-4C03-9AF7-736AD5F7F1F3}");
  using Base = IDispatch;
  virtual HRESULT GetCapSetNumber(INT* pVal) = 0;
};

struct IVideoReg : IDispatch {
  static constexpr IID kIid = pel::MakeGuid("{F0D50868-A15E-4CDA-BE35-1138832DDCEA}");
  using Base = IDispatch;
  // hKey: a registry key handle of this process (HKEY).
  virtual HRESULT CreateVideoReg(void* hKey, BSTR bstrSubKey, BSTR bstrHwId) = 0;
};

struct IDeviceOrderReg : IDispatch {
  static constexpr IID kIid = pel::MakeGuid("{8088120E-4D1C-40C1-A727-6F3B945BA89D}");
  using Base = IDispatch;
  virtual HRESULT QueryTunerID(ULONG nTunerNo, BSTR* pbstrId) = 0;
  virtual HRESULT QueryTunerNo(BSTR bstrTunerId, ULONG* pnTunerNo) = 0;
  virtual HRESULT ConvTunerIDToTunerRegKeyFormat(BSTR bstrId, BSTR* pbstrForKey) = 0;
  virtual HRESULT ConvTunerRegKeyFormatToTunerID(BSTR bstrForKey, BSTR* pbstrId) = 0;
};

struct IStation : IDispatch {
  static constexpr IID kIid = pel::MakeGuid("{0D43BDCF-4486-49A2-9108-AC843FD33845}");
  using Base = IDispatch;
  virtual HRESULT get_Channel(ULONG* pVal) = 0;
  virtual HRESULT put_Channel(ULONG newVal) = 0;
  virtual HRESULT get_Name(BSTR* pVal) = 0;
  virtual HRESULT put_Name(BSTR newVal) = 0;
  virtual HRESULT get_STCode(USHORT* pVal) = 0;
  virtual HRESULT put_STCode(USHORT newVal) = 0;
};

struct IStationDB : IDispatch {
  static constexpr IID kIid = pel::MakeGuid("{AF535FEF-A738-4364-9E50-ADFC83087AA9}");
  using Base = IDispatch;
  virtual HRESULT get_Prefs(SAFEARRAY** ppVal) = 0;
  virtual HRESULT get_PrefsAt(LONG index, BSTR* pVal) = 0;
  virtual HRESULT get_Regions(BSTR bstrPref, SAFEARRAY** ppVal) = 0;
  virtual HRESULT get_RegionsAt(BSTR bstrPref, LONG index, BSTR* pVal) = 0;
  virtual HRESULT get_Stations(BSTR bstrPref, BSTR bstrRegion, SAFEARRAY** ppVal) = 0;
  virtual HRESULT get_FMStations(BSTR bstrPref, BSTR bstrRegion, SAFEARRAY** ppVal) = 0;
  virtual HRESULT get_StationsAt(BSTR bstrPref, BSTR bstrRegion, LONG index, IStation** ppVal) = 0;
};

struct IMixerDevice : IDispatch {
  static constexpr IID kIid = pel::MakeGuid("{0A97E4C2-2C3A-442C-BA0F-F9B6FA1E8C41}");
  using Base = IDispatch;
  virtual HRESULT Initialize2(BSTR szDeviceName, LONG fUseDefaultIfNotFound) = 0;
  virtual HRESULT Finalize2() = 0;
  virtual HRESULT EnumerateControlName(MIXER_DEST dest, SAFEARRAY** ppsaControlNames) = 0;
  virtual HRESULT EnumerateControl(MIXER_DEST dest, SAFEARRAY** ppsaMxl) = 0;
  virtual HRESULT GetRecorderMuxSelectItem(BSTR* pbstrSelectItem, UINT* pSelectID) = 0;
  virtual HRESULT SetRecorderMuxSelectItem(UINT nNewSelectID) = 0;
  virtual HRESULT SetRecorderMuxSelectItem2(BSTR bstrSelectItem, UINT* pOldSelectID) = 0;
  virtual HRESULT get_MasterVolumeControl(IMixerControl** ppVal) = 0;
  virtual HRESULT get_WaveOutControl(IMixerControl** ppVal) = 0;
  virtual HRESULT SelectSpeakerControl(BSTR szControlName, IMixerControl** ppVal) = 0;
  virtual HRESULT SelectSpeakerControl2(ULONG dwComponentType, IMixerControl** ppVal) = 0;
  virtual HRESULT SelectRecordControl(BSTR szControlName, IMixerControl** ppVal) = 0;
  virtual HRESULT SelectRecordControl2(ULONG dwComponentType, IMixerControl** ppVal) = 0;
};

struct ISelectedMixerDevice : IMixerDevice {
  static constexpr IID kIid = pel::MakeGuid("{F0804B90-82E9-4F8D-913E-7ADF944F5660}");
  using Base = IMixerDevice;
  virtual HRESULT Initialize3(BSTR szDeviceName, BSTR szControl, UINT uSelRecVolume) = 0;
  virtual HRESULT GetStatus(LONG* pfEnableDevice, LONG* pfEnableVolume, LONG* pfEnableMute) = 0;
  virtual HRESULT get_SelectRecordControl(IMixerControl** ppVal) = 0;
  virtual HRESULT get_SelectSpeakerControl(IMixerControl** ppVal) = 0;
  virtual HRESULT get_SelectSpeakerControlName(BSTR* pVal) = 0;
  virtual HRESULT get_SelectSpeakerDeviceName(BSTR* pVal) = 0;
};

struct IEnumerateMixerDevice : IDispatch {
  static constexpr IID kIid = pel::MakeGuid("{418A438D-6687-45A3-896E-0690CAB1BB09}");
  using Base = IDispatch;
  virtual HRESULT EnumerateDevice(SAFEARRAY** ppsaDevices) = 0;
  virtual HRESULT EnumMixerDevice(SAFEARRAY** ppsaDevices, MIXER_DEST dest) = 0;
};

struct IMixerControl : IDispatch {
  static constexpr IID kIid = pel::MakeGuid("{FA207408-7EFF-409F-BBD4-893CE6D6C65E}");
  using Base = IDispatch;
  virtual HRESULT Initialize2(ULONG dwLineID) = 0;
  virtual HRESULT get_Initialized(LONG* pVal) = 0;
  virtual HRESULT get_ControlVolume(MIXERCONTROL_COM* pVal) = 0;
  virtual HRESULT get_ControlMute(MIXERCONTROL_COM* pVal) = 0;
  virtual HRESULT get_Volume(ULONG* pVal) = 0;
  virtual HRESULT put_Volume(ULONG newVal) = 0;
  virtual HRESULT get_Mute(LONG* pVal) = 0;
  virtual HRESULT put_Mute(LONG newVal) = 0;
  virtual HRESULT GetLineID(BSTR bstrControlName, MIXER_DEST RecordDest, ULONG* pdwLineId) = 0;
  virtual HRESULT GetLineID2(ULONG dwComponentType, ULONG* pdwLineId) = 0;
};

struct IAppEngine2 : IDispatch {
  static constexpr IID kIid = pel::MakeGuid("{4E883560-842E-46A1-B5E6-92CBBF196FAD}");
  using Base = IDispatch;
  virtual HRESULT get_ChannelManager(IChannelManager2** ppVal) = 0;
  virtual HRESULT get_TVGraph(ITVGraph2** ppVal) = 0;
  virtual HRESULT get_PlayGraph(IPlayGraph2** ppVal) = 0;
  virtual HRESULT get_Style(APP_STYLE* pVal) = 0;
  virtual HRESULT put_Style(APP_STYLE newVal) = 0;
  virtual HRESULT get_MuteState(MUTE_STATE* pVal) = 0;
  virtual HRESULT put_MuteState(MUTE_STATE newVal) = 0;
  virtual HRESULT get_Volume(ULONG* pVal) = 0;
  virtual HRESULT put_Volume(ULONG newVal) = 0;
  virtual HRESULT StillCapture2() = 0;
  virtual HRESULT OpenStillCaptureFolder2() = 0;
  virtual HRESULT OpenVideoCaptureFolder2() = 0;
  virtual HRESULT get_EnableFlags(ENABLE_FLAGS* pVal) = 0;
  virtual HRESULT SetVideoOwnerWindow2(LONG hwnd) = 0;
  virtual HRESULT get_TVAspectRatio(ASPECT_RATIO* pVal) = 0;
  virtual HRESULT put_TVAspectRatio(ASPECT_RATIO newVal) = 0;
  virtual HRESULT get_TVColorMode(DISPLAY_COLOR_MODE* pVal) = 0;
  virtual HRESULT put_TVColorMode(DISPLAY_COLOR_MODE newVal) = 0;
  virtual HRESULT DoPrefDialog2(HWND hwnd) = 0;
  virtual HRESULT ClosePrefDialog2(HWND hwnd) = 0;
  virtual HRESULT Initialize2(ULONG_PTR hModule) = 0;
  virtual HRESULT Finalize2() = 0;
};

struct ITVGraph2 : IDispatch {
  static constexpr IID kIid = pel::MakeGuid("{171D2429-C179-4974-A3E1-42DA42A187A2}");
  using Base = IDispatch;
  virtual HRESULT Start2() = 0;
  virtual HRESULT Stop2() = 0;
  virtual HRESULT ReBuildGraph2() = 0;
  virtual HRESULT put_TVLang(TVLang_Mode newVal) = 0;
  virtual HRESULT get_TVLang(TVLang_Mode* pVal) = 0;
  virtual HRESULT GetCurrentTVLangMode(LONG* bSup) = 0;
  virtual HRESULT RecLock2() = 0;
  virtual HRESULT RecUnlock2() = 0;
  virtual HRESULT get_EnableFlags(ENABLE_FLAGS_TV* pVal) = 0;
  virtual HRESULT get_TVAutoTune(ITVAutoTune2** ppVal) = 0;
  virtual HRESULT get_TVFrequency(ITVFrequency2** ppVal) = 0;
  virtual HRESULT put_AudioRenderer(BSTR newVal) = 0;
  virtual HRESULT get_AudioRenderer(BSTR* pVal) = 0;
  virtual HRESULT put_VideoCaptureDevice(BSTR newVal) = 0;
  virtual HRESULT get_VideoCaptureDevice(BSTR* pVal) = 0;
  virtual HRESULT put_VideoCaptureDeviceID(BSTR newVal) = 0;
  virtual HRESULT get_VideoCaptureDeviceID(BSTR* pVal) = 0;
  virtual HRESULT get_DirectSound(LONG* bUse) = 0;
};

struct IPlayGraph2 : IDispatch {
  static constexpr IID kIid = pel::MakeGuid("{094CEFB6-B0D8-4416-98BB-0FB197B6D3E2}");
  using Base = IDispatch;
  virtual HRESULT Start2() = 0;
  virtual HRESULT Stop2() = 0;
  virtual HRESULT Pause2() = 0;
  virtual HRESULT Step2() = 0;
  virtual HRESULT FF2() = 0;
  virtual HRESULT REW2() = 0;
  virtual HRESULT FastPlay2() = 0;
  virtual HRESULT Skip2() = 0;
  virtual HRESULT SkipBack2() = 0;
  virtual HRESULT Top2() = 0;
  virtual HRESULT Tail2() = 0;
  virtual HRESULT get_Duration(LONGLONG* ptDur) = 0;
  virtual HRESULT put_Position(LONGLONG newVal) = 0;
  virtual HRESULT RestoreLastPosition2() = 0;
  virtual HRESULT get_Position(LONGLONG* ptPos) = 0;
  virtual HRESULT get_EnableFlags(ENABLE_FLAGS_PLAY* pVal) = 0;
  virtual HRESULT SetFilePosition(ULONG dwPos, ULONG dwTotal) = 0;
  virtual HRESULT GetFilePosition(ULONG* pdwPos, ULONG* pdwTotal) = 0;
  virtual HRESULT get_State(PlayGraphState* pVal) = 0;
};

struct ITVFrequency2 : IDispatch {
  static constexpr IID kIid = pel::MakeGuid("{0112B50D-82A6-47C5-A65B-88229762253B}");
  using Base = IDispatch;
  virtual HRESULT GetRange2(LONG* plOffsetRange, LONG* plSteppingDelta) = 0;
  virtual HRESULT GetFMRange2(LONG* plMinRange, LONG* plMaxRange, LONG* plSteppingDelta) = 0;
  virtual HRESULT GetFrequency2(LONG* plChannel, LONG* pfCATV, LONG* plFrequency) = 0;
  virtual HRESULT SetFrequency2(LONG lChannel, LONG fCATV, LONG lFrequency) = 0;
  virtual HRESULT QueryFrequency2(LONG lChannel, LONG fCATV, LONG* plDefaultFrequency,
                                  LONG* plUserFrequency) = 0;
  virtual HRESULT Apply2(LONG fIsApply) = 0;
};

struct ITVAutoTune2 : IDispatch {
  static constexpr IID kIid = pel::MakeGuid("{18A085D1-5A87-4929-ABA8-41FA9088B90A}");
  using Base = IDispatch;
  virtual HRESULT Initialize2(LONG* aMin, LONG* aMax, LONG* cMin, LONG* cMax, LONG* nTotal) = 0;
  virtual HRESULT Start2(LONG lWait) = 0;
  virtual HRESULT Stop2() = 0;
  virtual HRESULT Finalize2() = 0;
};

// The scan's event interface, implemented by clients and called through Invoke (DISPID 1).
struct IAutoTuneEvents : IDispatch {
  static constexpr IID kIid = pel::MakeGuid("{DA941751-8265-458D-B5C7-201259DD9886}");
  using Base = IDispatch;
};
inline constexpr DISPID DISPID_AutoTuneEvents_Result = 1;

struct IChannelManager2 : IDispatch {
  static constexpr IID kIid = pel::MakeGuid("{2EC4F783-DBF5-4DFD-B049-D618CDB0CD3C}");
  using Base = IDispatch;
  virtual HRESULT Next2(LONG fDirection) = 0;
  virtual HRESULT Set2(INPUT_TYPE type, ULONG nID) = 0;
  virtual HRESULT put_PresetIndex(LONG newVal) = 0;
  virtual HRESULT get_PresetIndex(LONG* pVal) = 0;
};

struct IPelsetup2Factory : IDispatch {
  static constexpr IID kIid = pel::MakeGuid("{0C708A20-8B6E-4126-BB0F-77E4FC59F8DB}");
  using Base = IDispatch;
  virtual HRESULT CreateMixerDevice(IMixerDevice** ppVal) = 0;
  virtual HRESULT CreateSelectedMixerDevice(ISelectedMixerDevice** ppVal) = 0;
  virtual HRESULT CreateAppEngine(IAppEngine2** ppVal) = 0;
  virtual HRESULT CreateStationDB(IStationDB** ppVal) = 0;
  virtual HRESULT CreateGetCapSetNumber(IGetCapSetNumber** ppVal) = 0;
};

// ---- Coclasses ----
inline constexpr CLSID CLSID_CPelsetup2Factory =
    pel::MakeGuid("{9DCF805E-9150-406E-B5E8-DDF79AB4E052}");
inline constexpr CLSID CLSID_CGetCapSetNumberObj =
    pel::MakeGuid("{A7FE84F6-1E5D-4B89-99E1-407E21488AF6}");
inline constexpr CLSID CLSID_CPELORINRegObj =
    pel::MakeGuid("{C1FB3921-028A-4733-B7C2-14F69D7934C2}");
inline constexpr CLSID CLSID_CStation = pel::MakeGuid("{CE7B2771-981D-4434-8FD9-43A2A36F1585}");
inline constexpr CLSID CLSID_CStationDB = pel::MakeGuid("{99E4D8E8-09F6-4A1D-8C54-BDB9C7BC5905}");
inline constexpr CLSID CLSID_CMixerDeviceObj =
    pel::MakeGuid("{DC44E0DC-B028-41DC-ACE4-B1056133D2CD}");
inline constexpr CLSID CLSID_CSelectedMixerDeviceObj =
    pel::MakeGuid("{A74DE719-C700-4605-BEE6-AF09D3CF55B8}");
inline constexpr CLSID CLSID_CMixerControlObj =
    pel::MakeGuid("{0148A718-7E1B-4A6D-9483-3A042B821587}");
inline constexpr CLSID CLSID_CAppEngineObj =
    pel::MakeGuid("{44CAAC9D-B92C-4A8F-BE03-6ADC106A84FF}");
inline constexpr CLSID CLSID_CTVGraphObj = pel::MakeGuid("{90E6F883-A29C-4F72-9A17-6C353AF723D5}");
inline constexpr CLSID CLSID_CPlayGraphObj =
    pel::MakeGuid("{7191ADA0-72E7-4030-BECF-18C2981D205D}");
inline constexpr CLSID CLSID_CTVFrequencyObj =
    pel::MakeGuid("{D529E3E5-8F7A-4277-A300-2EF46D8E9F29}");
inline constexpr CLSID CLSID_CTVAutoTuneObj =
    pel::MakeGuid("{C0D67268-3E17-4435-922B-4CACBBF7463F}");
inline constexpr CLSID CLSID_CChManagerObj =
    pel::MakeGuid("{35A481C2-A37C-479D-8D7A-C05032FA8A65}");

// The module's AppID (under each class's CLSID key and AppID\{appid}).
inline constexpr GUID APPID_Pelsetup2Lib = pel::MakeGuid("{C87466DD-9B7C-4503-8366-47739B8DFDDD}");
