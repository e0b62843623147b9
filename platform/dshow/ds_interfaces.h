// Interfaces of source and sink filters, device enumeration and the devices: defined
// once here for every filter and device that implements them.
#pragma once

#include "platform/dshow/interfaces.h"

struct IFileSourceFilter : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{56A868A6-0AD4-11CE-B03A-0020AF0BA770}");
  using Base = IUnknown;
  // mt: the type found for the file (may be null or partial).
  virtual HRESULT Load(const WCHAR* file, const AM_MEDIA_TYPE* mt) = 0;
  // *file in task memory; mt (may be null) gets the type.
  virtual HRESULT GetCurFile(WCHAR** file, AM_MEDIA_TYPE* mt) = 0;
};

struct IFileSinkFilter : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{A2104830-7C70-11CF-8BCE-00AA00A3F1A6}");
  using Base = IUnknown;
  virtual HRESULT SetFileName(const WCHAR* file, const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT GetCurFile(WCHAR** file, AM_MEDIA_TYPE* mt) = 0;
};

inline constexpr DWORD AM_FILE_OVERWRITE = 0x1;

struct IFileSinkFilter2 : IFileSinkFilter {
  static constexpr IID kIid = pel::MakeGuid("{00855B90-CE1B-11D0-BD4F-00A0C911CE86}");
  using Base = IFileSinkFilter;
  virtual HRESULT SetMode(DWORD flags) = 0;
  virtual HRESULT GetMode(DWORD* flags) = 0;
};

// Device enumeration. Monikers and property bags carry only what device lookup uses.
#include "platform/com/automation.h"

struct IErrorLog;  // not used: reads report through their result
struct IBindCtx;   // not used: binding needs no context here

struct IPropertyBag : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{55272A00-42CB-11CE-8135-00AA004BB851}");
  using Base = IUnknown;
  // var->vt VT_EMPTY takes the stored type; another type is coerced to.
  virtual HRESULT Read(const WCHAR* name, VARIANT* var, IErrorLog* log) = 0;
  virtual HRESULT Write(const WCHAR* name, VARIANT* var) = 0;
};

struct IMoniker : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{0000000F-0000-0000-C000-000000000046}");
  using Base = IUnknown;
  virtual HRESULT BindToObject(IBindCtx* ctx, IMoniker* left, REFIID iid, void** object) = 0;
  virtual HRESULT BindToStorage(IBindCtx* ctx, IMoniker* left, REFIID iid, void** object) = 0;
  // *name in task memory.
  virtual HRESULT GetDisplayName(IBindCtx* ctx, IMoniker* left, WCHAR** name) = 0;
};

struct IEnumMoniker : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{00000102-0000-0000-C000-000000000046}");
  using Base = IUnknown;
  virtual HRESULT Next(ULONG count, IMoniker** monikers, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumMoniker** out) = 0;
};

struct ICreateDevEnum : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{29840822-5B84-11D0-BD3B-00A0C911CE86}");
  using Base = IUnknown;
  // S_FALSE and a null *e for a category without devices.
  virtual HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** e, DWORD flags) = 0;
};

inline constexpr CLSID CLSID_SystemDeviceEnum = pel::MakeGuid("{62BE5D10-60EB-11D0-BD3B-00A0C911CE86}");
inline constexpr CLSID CLSID_CDeviceMoniker = pel::MakeGuid("{4315D437-5B8C-11D0-BD3B-00A0C911CE86}");

// Device categories.
inline constexpr GUID CLSID_VideoInputDeviceCategory = pel::MakeGuid("{860BB310-5D01-11D0-BD3B-00A0C911CE86}");
inline constexpr GUID CLSID_AudioInputDeviceCategory = pel::MakeGuid("{33D9A762-90C8-11D0-BD43-00A0C911CE86}");
inline constexpr GUID CLSID_AudioRendererCategory = pel::MakeGuid("{E0F158E1-CB04-11D0-BD4E-00A0C911CE86}");
inline constexpr GUID CLSID_VideoCompressorCategory = pel::MakeGuid("{33D9A760-90C8-11D0-BD43-00A0C911CE86}");
inline constexpr GUID CLSID_AudioCompressorCategory = pel::MakeGuid("{33D9A761-90C8-11D0-BD43-00A0C911CE86}");
inline constexpr GUID AM_KSCATEGORY_CAPTURE = pel::MakeGuid("{65E8773D-8F56-11D0-A3B9-00A0C9223196}");
inline constexpr GUID AM_KSCATEGORY_TVTUNER = pel::MakeGuid("{A799A800-A46D-11D0-A18C-00A02401DCD4}");
inline constexpr GUID AM_KSCATEGORY_CROSSBAR = pel::MakeGuid("{A799A801-A46D-11D0-A18C-00A02401DCD4}");
inline constexpr GUID AM_KSCATEGORY_TVAUDIO = pel::MakeGuid("{A799A802-A46D-11D0-A18C-00A02401DCD4}");
inline constexpr GUID AM_KSCATEGORY_SPLITTER = pel::MakeGuid("{0A4252A0-7E70-11D0-A5D6-28DB04C10000}");
inline constexpr GUID KSCATEGORY_ENCODER = pel::MakeGuid("{19689BF6-C384-48FD-AD51-90E58C79F70B}");
inline constexpr GUID KSCATEGORY_AUDIO = pel::MakeGuid("{6994AD04-93EF-11D0-A3CC-00A0C9223196}");
inline constexpr GUID AM_KSCATEGORY_VIDEO = pel::MakeGuid("{6994AD05-93EF-11D0-A3CC-00A0C9223196}");
// The WDM streaming (kernel streaming) filters.
inline constexpr GUID CLSID_ActiveMovieCategories = pel::MakeGuid("{DA4E3DA0-D07D-11D0-BD50-00A0C911CE86}");
