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

// Pin categories (read through IKsPropertySet, AMPROPSETID_Pin / AMPROPERTY_PIN_CATEGORY).
inline constexpr GUID PIN_CATEGORY_CAPTURE = pel::MakeGuid("{FB6C4281-0353-11D1-905F-0000C0CC16BA}");
inline constexpr GUID PIN_CATEGORY_PREVIEW = pel::MakeGuid("{FB6C4282-0353-11D1-905F-0000C0CC16BA}");
inline constexpr GUID PIN_CATEGORY_ANALOGVIDEOIN = pel::MakeGuid("{FB6C4283-0353-11D1-905F-0000C0CC16BA}");
inline constexpr GUID PIN_CATEGORY_VBI = pel::MakeGuid("{FB6C4284-0353-11D1-905F-0000C0CC16BA}");
inline constexpr GUID AMPROPSETID_Pin = pel::MakeGuid("{9B00F101-1567-11D1-B3F1-00AA003761C5}");
inline constexpr DWORD AMPROPERTY_PIN_CATEGORY = 0;
inline constexpr DWORD KSPROPERTY_SUPPORT_GET = 1;
inline constexpr DWORD KSPROPERTY_SUPPORT_SET = 2;
// FindInterface's search directions.
inline constexpr GUID LOOK_UPSTREAM_ONLY = pel::MakeGuid("{AC798BE0-98E3-11D1-B3F1-00AA003761C5}");
inline constexpr GUID LOOK_DOWNSTREAM_ONLY = pel::MakeGuid("{AC798BE1-98E3-11D1-B3F1-00AA003761C5}");

inline constexpr GUID MEDIASUBTYPE_Asf = pel::MakeGuid("{3DB80F90-9412-11D1-ADED-0000F8754B99}");
// The multiplexer and writer filters that SetOutputFileName creates (outside filters).
inline constexpr CLSID CLSID_AviDest = pel::MakeGuid("{E2510970-F137-11CE-8B67-00AA00A3F1A6}");
inline constexpr CLSID CLSID_WMAsfWriter = pel::MakeGuid("{7C23220E-55BB-11D3-8B16-00C04FB6BD3D}");

// What IKsPropertySet answers for a property it does not have.
inline constexpr HRESULT E_PROP_ID_UNSUPPORTED = static_cast<HRESULT>(0x80070490);
inline constexpr HRESULT E_PROP_SET_UNSUPPORTED = static_cast<HRESULT>(0x80070492);

struct IKsPropertySet : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{31EFAC30-515C-11D0-A9AA-00AA0061BE93}");
  using Base = IUnknown;
  virtual HRESULT Set(REFGUID set, DWORD id, void* instance, DWORD instanceLength, void* data, DWORD dataLength) = 0;
  virtual HRESULT Get(REFGUID set, DWORD id, void* instance, DWORD instanceLength, void* data, DWORD dataLength,
                      DWORD* returned) = 0;
  virtual HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* support) = 0;
};

struct IAMStreamConfig : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{C6E13340-30AC-11D0-A18C-00A0C9118956}");
  using Base = IUnknown;
  virtual HRESULT SetFormat(AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT GetFormat(AM_MEDIA_TYPE** mt) = 0;  // DeleteMediaType frees it
  virtual HRESULT GetNumberOfCapabilities(int* count, int* size) = 0;
  virtual HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** mt, BYTE* caps) = 0;
};

inline constexpr ULONG AM_FILTER_MISC_FLAGS_IS_RENDERER = 0x1;
inline constexpr ULONG AM_FILTER_MISC_FLAGS_IS_SOURCE = 0x2;

struct IAMFilterMiscFlags : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{2DD74950-A890-11D1-ABE8-00A0C905F375}");
  using Base = IUnknown;
  virtual ULONG GetMiscFlags() = 0;
};

struct CAUUID {
  ULONG cElems;
  GUID* pElems;  // task memory
};

struct ISpecifyPropertyPages : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{B196B28B-BAB4-101A-B69C-00AA00341D07}");
  using Base = IUnknown;
  virtual HRESULT GetPages(CAUUID* pages) = 0;
};

struct IAMCopyCaptureFileProgress;

struct ICaptureGraphBuilder2 : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{93E5A4E0-2D50-11D2-ABFA-00A0C9C6E38D}");
  using Base = IUnknown;
  virtual HRESULT SetFiltergraph(IGraphBuilder* graph) = 0;
  virtual HRESULT GetFiltergraph(IGraphBuilder** graph) = 0;
  virtual HRESULT SetOutputFileName(const GUID* type, const WCHAR* file, IBaseFilter** mux,
                                    IFileSinkFilter** sink) = 0;
  virtual HRESULT FindInterface(const GUID* category, const GUID* type, IBaseFilter* filter, REFIID iid,
                                void** object) = 0;
  virtual HRESULT RenderStream(const GUID* category, const GUID* type, IUnknown* source, IBaseFilter* compressor,
                               IBaseFilter* renderer) = 0;
  virtual HRESULT ControlStream(const GUID* category, const GUID* type, IBaseFilter* filter, REFERENCE_TIME* start,
                                REFERENCE_TIME* stop, WORD startCookie, WORD stopCookie) = 0;
  virtual HRESULT AllocCapFile(const WCHAR* file, std::uint64_t size) = 0;
  virtual HRESULT CopyCaptureFile(WCHAR* oldFile, WCHAR* newFile, int allowEscAbort,
                                  IAMCopyCaptureFileProgress* callback) = 0;
  virtual HRESULT FindPin(IUnknown* source, PIN_DIRECTION dir, const GUID* category, const GUID* type,
                          BOOL unconnected, int num, IPin** pin) = 0;
};

inline constexpr CLSID CLSID_CaptureGraphBuilder2 = pel::MakeGuid("{BF87B6E1-8C27-11D0-B3F0-00AA003761C5}");
