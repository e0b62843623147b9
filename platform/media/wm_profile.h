// Windows Media profiles for the ASF writer: the profile manager, codec information,
// profiles and stream configurations, kept as plain objects here. The codecs listed are
// what FFmpeg writes: Windows Media Video 7 (WMV1) and 8 (WMV2), and Windows Media Audio
// v2 at its sample rates, channel counts and bit rates. FFmpeg has no encoder for Windows
// Media Video 9: its entry (subtype WMV3, so that a profile asking for it is built) is
// recorded as WMV2, and its name says so.
#pragma once

#include "platform/dshow/media_types.h"

#include <cstdint>
#include <vector>

using WM_MEDIA_TYPE = AM_MEDIA_TYPE;
// The same layout as AM_MEDIA_TYPE here (so sizeof(WM_MEDIA_TYPE), not 72 bytes, is the header of a single-block type).

enum WMT_VERSION : DWORD { WMT_VER_4_0 = 0x40000, WMT_VER_7_0 = 0x70000, WMT_VER_8_0 = 0x80000, WMT_VER_9_0 = 0x90000 };
enum WMT_ATTR_DATATYPE : DWORD {
  WMT_TYPE_DWORD = 0,
  WMT_TYPE_STRING = 1,
  WMT_TYPE_BINARY = 2,
  WMT_TYPE_BOOL = 3,
  WMT_TYPE_QWORD = 4,
  WMT_TYPE_WORD = 5,
  WMT_TYPE_GUID = 6
};

inline constexpr GUID WMMEDIATYPE_Video = pel::MakeGuid("{73646976-0000-0010-8000-00AA00389B71}");
inline constexpr GUID WMMEDIATYPE_Audio = pel::MakeGuid("{73647561-0000-0010-8000-00AA00389B71}");
inline constexpr GUID WMMEDIASUBTYPE_WMV1 = pel::MakeGuid("{31564D57-0000-0010-8000-00AA00389B71}");
inline constexpr GUID WMMEDIASUBTYPE_WMV2 = pel::MakeGuid("{32564D57-0000-0010-8000-00AA00389B71}");
inline constexpr GUID WMMEDIASUBTYPE_WMV3 = pel::MakeGuid("{33564D57-0000-0010-8000-00AA00389B71}");
inline constexpr GUID WMMEDIASUBTYPE_WMAudioV8 = pel::MakeGuid("{00000161-0000-0010-8000-00AA00389B71}");
inline constexpr GUID WMFORMAT_VideoInfo = FORMAT_VideoInfo;
inline constexpr GUID WMFORMAT_WaveFormatEx = FORMAT_WaveFormatEx;
// What a codec answers for an enumeration setting it does not have.
inline constexpr HRESULT NS_E_UNSUPPORTED_PROPERTY = static_cast<HRESULT>(0xC00D0BCD);

struct IWMMutualExclusion;

struct IWMStreamConfig : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{96406BDC-2B2B-11D3-B36B-00C04F6108FF}");
  using Base = IUnknown;
  virtual HRESULT GetStreamType(GUID* type) = 0;
  virtual HRESULT GetStreamNumber(WORD* number) = 0;
  virtual HRESULT SetStreamNumber(WORD number) = 0;
  virtual HRESULT GetStreamName(WCHAR* name, WORD* length) = 0;
  virtual HRESULT SetStreamName(const WCHAR* name) = 0;
  virtual HRESULT GetConnectionName(WCHAR* name, WORD* length) = 0;
  virtual HRESULT SetConnectionName(const WCHAR* name) = 0;
  virtual HRESULT GetBitrate(DWORD* bitrate) = 0;
  virtual HRESULT SetBitrate(DWORD bitrate) = 0;
  virtual HRESULT GetBufferWindow(DWORD* ms) = 0;
  virtual HRESULT SetBufferWindow(DWORD ms) = 0;
};

struct IWMStreamConfig2 : IWMStreamConfig {
  static constexpr IID kIid = pel::MakeGuid("{7688D8CB-FC0D-43BD-9459-5A8DEC200CFA}");
  using Base = IWMStreamConfig;
  virtual HRESULT GetTransportType(DWORD* type) = 0;
  virtual HRESULT SetTransportType(DWORD type) = 0;
  virtual HRESULT AddDataUnitExtension(GUID extension, WORD size, BYTE* info, DWORD infoLength) = 0;
  virtual HRESULT GetDataUnitExtensionCount(WORD* count) = 0;
  virtual HRESULT GetDataUnitExtension(WORD index, GUID* extension, WORD* size, BYTE* info, DWORD* infoLength) = 0;
  virtual HRESULT RemoveAllDataUnitExtensions() = 0;
};

struct IWMStreamConfig3 : IWMStreamConfig2 {
  static constexpr IID kIid = pel::MakeGuid("{CB164104-3AA9-45A7-9AC9-4DAEE131D6E1}");
  using Base = IWMStreamConfig2;
  virtual HRESULT GetLanguage(WCHAR* language, WORD* length) = 0;
  virtual HRESULT SetLanguage(const WCHAR* language) = 0;
};

struct IWMMediaProps : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{96406BCE-2B2B-11D3-B36B-00C04F6108FF}");
  using Base = IUnknown;
  virtual HRESULT GetType(GUID* type) = 0;
  // With a null type: *size gets the bytes needed (the structure and its format block,
  // in one block). Else the type is written there, its pbFormat pointing behind it.
  virtual HRESULT GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) = 0;
  virtual HRESULT SetMediaType(WM_MEDIA_TYPE* type) = 0;
};

struct IWMVideoMediaProps : IWMMediaProps {
  static constexpr IID kIid = pel::MakeGuid("{96406BCF-2B2B-11D3-B36B-00C04F6108FF}");
  using Base = IWMMediaProps;
  virtual HRESULT GetMaxKeyFrameSpacing(LONGLONG* time) = 0;
  virtual HRESULT SetMaxKeyFrameSpacing(LONGLONG time) = 0;
  virtual HRESULT GetQuality(DWORD* quality) = 0;
  virtual HRESULT SetQuality(DWORD quality) = 0;
};

struct IWMPropertyVault : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{72995A79-5090-42A4-9C8C-D9D0B6D34BE5}");
  using Base = IUnknown;
  virtual HRESULT GetPropertyCount(DWORD* count) = 0;
  virtual HRESULT GetPropertyByName(const WCHAR* name, WMT_ATTR_DATATYPE* type, BYTE* value, DWORD* size) = 0;
  virtual HRESULT SetProperty(const WCHAR* name, WMT_ATTR_DATATYPE type, BYTE* value, DWORD size) = 0;
  virtual HRESULT GetPropertyByIndex(DWORD index, WCHAR* name, DWORD* nameLength, WMT_ATTR_DATATYPE* type, BYTE* value,
                                     DWORD* size) = 0;
  virtual HRESULT CopyPropertiesFrom(IWMPropertyVault* other) = 0;
  virtual HRESULT Clear() = 0;
};

struct IWMProfile : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{96406BDB-2B2B-11D3-B36B-00C04F6108FF}");
  using Base = IUnknown;
  virtual HRESULT GetVersion(WMT_VERSION* version) = 0;
  virtual HRESULT GetName(WCHAR* name, DWORD* length) = 0;
  virtual HRESULT SetName(const WCHAR* name) = 0;
  virtual HRESULT GetDescription(WCHAR* text, DWORD* length) = 0;
  virtual HRESULT SetDescription(const WCHAR* text) = 0;
  virtual HRESULT GetStreamCount(DWORD* count) = 0;
  virtual HRESULT GetStream(DWORD index, IWMStreamConfig** stream) = 0;
  virtual HRESULT GetStreamByNumber(WORD number, IWMStreamConfig** stream) = 0;
  virtual HRESULT RemoveStream(IWMStreamConfig* stream) = 0;
  virtual HRESULT RemoveStreamByNumber(WORD number) = 0;
  // Adds a copy of the stream; a stream without a number gets the next free one.
  virtual HRESULT AddStream(IWMStreamConfig* stream) = 0;
  virtual HRESULT ReconfigStream(IWMStreamConfig* stream) = 0;
  virtual HRESULT CreateNewStream(REFGUID type, IWMStreamConfig** stream) = 0;
  virtual HRESULT GetMutualExclusionCount(DWORD* count) = 0;
  virtual HRESULT GetMutualExclusion(DWORD index, IWMMutualExclusion** exclusion) = 0;
  virtual HRESULT RemoveMutualExclusion(IWMMutualExclusion* exclusion) = 0;
  virtual HRESULT AddMutualExclusion(IWMMutualExclusion* exclusion) = 0;
  virtual HRESULT CreateNewMutualExclusion(IWMMutualExclusion** exclusion) = 0;
};

struct IWMProfileManager : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{D16679F2-6CA0-472D-8D31-2F5D55AEE155}");
  using Base = IUnknown;
  virtual HRESULT CreateEmptyProfile(WMT_VERSION version, IWMProfile** profile) = 0;
  virtual HRESULT LoadProfileByID(REFGUID id, IWMProfile** profile) = 0;
  virtual HRESULT LoadProfileByData(const WCHAR* data, IWMProfile** profile) = 0;
  virtual HRESULT SaveProfile(IWMProfile* profile, WCHAR* data, DWORD* length) = 0;
  virtual HRESULT GetSystemProfileCount(DWORD* count) = 0;
  virtual HRESULT LoadSystemProfile(DWORD index, IWMProfile** profile) = 0;
};

struct IWMCodecInfo : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{A970F41E-34DE-4A98-B3BA-E4B3CA7528F0}");
  using Base = IUnknown;
  virtual HRESULT GetCodecInfoCount(REFGUID type, DWORD* count) = 0;
  virtual HRESULT GetCodecFormatCount(REFGUID type, DWORD codec, DWORD* count) = 0;
  virtual HRESULT GetCodecFormat(REFGUID type, DWORD codec, DWORD format, IWMStreamConfig** config) = 0;
};

struct IWMCodecInfo2 : IWMCodecInfo {
  static constexpr IID kIid = pel::MakeGuid("{AA65E273-B686-4056-91EC-DD768D4DF710}");
  using Base = IWMCodecInfo;
  virtual HRESULT GetCodecName(REFGUID type, DWORD codec, WCHAR* name, DWORD* length) = 0;
  virtual HRESULT GetCodecFormatDesc(REFGUID type, DWORD codec, DWORD format, IWMStreamConfig** config, WCHAR* text,
                                     DWORD* length) = 0;
};

struct IWMCodecInfo3 : IWMCodecInfo2 {
  static constexpr IID kIid = pel::MakeGuid("{7E51F487-4D93-4F98-8AB4-27D0565ADC51}");
  using Base = IWMCodecInfo2;
  virtual HRESULT GetCodecFormatProp(REFGUID type, DWORD codec, DWORD format, const WCHAR* name, WMT_ATTR_DATATYPE* t,
                                     BYTE* value, DWORD* size) = 0;
  virtual HRESULT GetCodecProp(REFGUID type, DWORD codec, const WCHAR* name, WMT_ATTR_DATATYPE* t, BYTE* value,
                               DWORD* size) = 0;
  virtual HRESULT SetCodecEnumerationSetting(REFGUID type, DWORD codec, const WCHAR* name, WMT_ATTR_DATATYPE t,
                                             const BYTE* value, DWORD size) = 0;
  virtual HRESULT GetCodecEnumerationSetting(REFGUID type, DWORD codec, const WCHAR* name, WMT_ATTR_DATATYPE* t,
                                             BYTE* value, DWORD* size) = 0;
};

// The ASF writer's profile.
struct IConfigAsfWriter : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{45086030-F7E4-486A-B504-826BB5792A3B}");
  using Base = IUnknown;
  virtual HRESULT ConfigureFilterUsingProfileId(DWORD id) = 0;
  virtual HRESULT GetCurrentProfileId(DWORD* id) = 0;
  virtual HRESULT ConfigureFilterUsingProfileGuid(REFGUID profile) = 0;
  virtual HRESULT GetCurrentProfileGuid(GUID* profile) = 0;
  // Takes the profile's streams: one WMV video and one WMA audio stream at most.
  virtual HRESULT ConfigureFilterUsingProfile(IWMProfile* profile) = 0;
  virtual HRESULT GetCurrentProfile(IWMProfile** profile) = 0;
  virtual HRESULT SetIndexMode(BOOL index) = 0;
  virtual HRESULT GetIndexMode(BOOL* index) = 0;
};

// The profile manager (it also answers IWMCodecInfo3).
HRESULT WMCreateProfileManager(IWMProfileManager** manager);

namespace pel::media {

// A profile's stream as the ASF writer records it.
struct WmStreamSettings {
  bool video = false;
  GUID subtype{};  // as the profile lists it
  WORD number = 0;
  DWORD bitrate = 0;
  LONG width = 0, height = 0;
  REFERENCE_TIME frameTime = 0;
  DWORD quality = 0;
  LONGLONG keySpacing = 0;  // 100 ns
  int channels = 0, rate = 0;
};

// The streams of a profile: one video stream of WMV1/WMV2/WMV3 and one audio stream of
// WMA v2 at most. E_INVALIDARG for any other profile.
HRESULT ReadProfileStreams(IWMProfile* profile, std::vector<WmStreamSettings>* streams);

}  // namespace pel::media
