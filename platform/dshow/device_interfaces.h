// Interfaces of source and sink filters, device enumeration and the devices: defined
// once here for every filter and device that implements them.
#pragma once

#include "platform/dshow/streaming_interfaces.h"

// The pattern of the interfaces below: kIid is the value QueryInterface is asked for, and Base
// names the parent interface. The order of the virtual methods is the order of the vtable slots,
// so inserting or moving one changes what already built callers reach.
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
  // mt describes the data to be written and may be null when the caller has no type to give.
  virtual HRESULT SetFileName(const WCHAR* file, const AM_MEDIA_TYPE* mt) = 0;
  // As with the source filter, the name comes back in task memory that the caller frees.
  virtual HRESULT GetCurFile(WCHAR** file, AM_MEDIA_TYPE* mt) = 0;
};

// A bit for SetMode. Set, the file is created anew; clear, an existing file is written into.
inline constexpr DWORD AM_FILE_OVERWRITE = 0x1;

// The two mode methods follow the inherited slots, so a pointer to this also works as an
// IFileSinkFilter. QueryInterface must still answer both IIDs, because a caller may know just the
// older one.
struct IFileSinkFilter2 : IFileSinkFilter {
  static constexpr IID kIid = pel::MakeGuid("{00855B90-CE1B-11D0-BD4F-00A0C911CE86}");
  using Base = IFileSinkFilter;
  virtual HRESULT SetMode(DWORD flags) = 0;
  virtual HRESULT GetMode(DWORD* flags) = 0;
};

// Device enumeration. Monikers and property bags carry only what device lookup uses.
#include "platform/com/automation.h"

// Declared but not defined, so code here can pass pointers to these two and nothing more. The
// monikers and property bags in device_enum.cpp ignore the arguments.
struct IErrorLog;  // not used: reads report through their result
struct IBindCtx;   // not used: binding needs no context here

// Named values of a device. In the device enumerator's bag, reading "FriendlyName" into a VT_EMPTY
// variant makes it a VT_BSTR that the caller must clear.
struct IPropertyBag : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{55272A00-42CB-11CE-8135-00AA004BB851}");
  using Base = IUnknown;
  // var->vt VT_EMPTY takes the stored type; another type is coerced to.
  virtual HRESULT Read(const WCHAR* name, VARIANT* var, IErrorLog* log) = 0;
  // May be refused: the device enumerator's bags are read-only and answer E_ACCESSDENIED.
  virtual HRESULT Write(const WCHAR* name, VARIANT* var) = 0;
};

// A name for a device that can be turned into the device. The full COM IMoniker has more methods
// ahead of these, so although the IID is the same the slots are not: pass such pointers only
// between code built against this header.
struct IMoniker : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{0000000F-0000-0000-C000-000000000046}");
  using Base = IUnknown;
  // Creates the device's filter, which may be costly or fail when the hardware is absent.
  virtual HRESULT BindToObject(IBindCtx* ctx, IMoniker* left, REFIID iid, void** object) = 0;
  // Gives the property bag. The device enumerator does this without creating the filter, so a list
  // of names can be shown before any device is opened.
  virtual HRESULT BindToStorage(IBindCtx* ctx, IMoniker* left, REFIID iid, void** object) = 0;
  // *name in task memory.
  virtual HRESULT GetDisplayName(IBindCtx* ctx, IMoniker* left, WCHAR** name) = 0;
};

// The usual COM enumerator: Next returns S_OK when it delivers the full count and S_FALSE when it
// runs out, possibly after delivering some. A loop that stops on S_FALSE must therefore still
// handle what was fetched when it asks for more than one.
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

// Pass this to CoCreateInstance for an ICreateDevEnum; RegisterSystemDeviceEnum has to run first
// for the class to be found in this process.
inline constexpr CLSID CLSID_SystemDeviceEnum = pel::MakeGuid("{62BE5D10-60EB-11D0-BD3B-00A0C911CE86}");
inline constexpr CLSID CLSID_CDeviceMoniker = pel::MakeGuid("{4315D437-5B8C-11D0-BD3B-00A0C911CE86}");

// Device categories.
inline constexpr GUID CLSID_VideoInputDeviceCategory = pel::MakeGuid("{860BB310-5D01-11D0-BD3B-00A0C911CE86}");
// Like the other categories, an exact key for CreateClassEnumerator. No category includes another
// by its value, so a device appears under several only if its registration or provider lists it
// under each.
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
// The four pin categories differ only in the last digit of the first group (4281 to 4284), so one
// mistyped digit silently names a different kind of pin.
inline constexpr GUID PIN_CATEGORY_PREVIEW = pel::MakeGuid("{FB6C4282-0353-11D1-905F-0000C0CC16BA}");
inline constexpr GUID PIN_CATEGORY_ANALOGVIDEOIN = pel::MakeGuid("{FB6C4283-0353-11D1-905F-0000C0CC16BA}");
inline constexpr GUID PIN_CATEGORY_VBI = pel::MakeGuid("{FB6C4284-0353-11D1-905F-0000C0CC16BA}");
// Reading a pin's category takes Get with this set, the id below and a 16-byte buffer for the
// GUID.
inline constexpr GUID AMPROPSETID_Pin = pel::MakeGuid("{9B00F101-1567-11D1-B3F1-00AA003761C5}");
inline constexpr DWORD AMPROPERTY_PIN_CATEGORY = 0;
// Bits that QuerySupported combines: a property that can be read and written reports 3, so test
// with & and not with ==.
inline constexpr DWORD KSPROPERTY_SUPPORT_GET = 1;
inline constexpr DWORD KSPROPERTY_SUPPORT_SET = 2;
// FindInterface's search directions.
inline constexpr GUID LOOK_UPSTREAM_ONLY = pel::MakeGuid("{AC798BE0-98E3-11D1-B3F1-00AA003761C5}");
// Both directions go in FindInterface's category argument in place of a pin category, which is why
// they are GUIDs and not flags.
inline constexpr GUID LOOK_DOWNSTREAM_ONLY = pel::MakeGuid("{AC798BE1-98E3-11D1-B3F1-00AA003761C5}");

// Given as the type to SetOutputFileName, it asks for the ASF writer instead of the AVI
// multiplexer.
inline constexpr GUID MEDIASUBTYPE_Asf = pel::MakeGuid("{3DB80F90-9412-11D1-ADED-0000F8754B99}");
// The multiplexer and writer filters that SetOutputFileName creates (outside filters).
inline constexpr CLSID CLSID_AviDest = pel::MakeGuid("{E2510970-F137-11CE-8B67-00AA00A3F1A6}");
inline constexpr CLSID CLSID_WMAsfWriter = pel::MakeGuid("{7C23220E-55BB-11D3-8B16-00C04FB6BD3D}");

// What IKsPropertySet answers for a property it does not have.
inline constexpr HRESULT E_PROP_ID_UNSUPPORTED = static_cast<HRESULT>(0x80070490);
// Both codes are Win32 errors wrapped as HRESULTs: 0x490 is 1168 (not found) and 0x492 is 1170
// (set not found). Keeping them apart tells a caller whether one property is missing or the whole
// set is unknown.
inline constexpr HRESULT E_PROP_SET_UNSUPPORTED = static_cast<HRESULT>(0x80070492);

// Properties addressed by a set GUID and an id within that set. The instance block qualifies the
// request, while data carries the value itself; both lengths are in bytes.
struct IKsPropertySet : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{31EFAC30-515C-11D0-A9AA-00AA0061BE93}");
  using Base = IUnknown;
  virtual HRESULT Set(REFGUID set, DWORD id, void* instance, DWORD instanceLength, void* data, DWORD dataLength) = 0;
  // returned receives the bytes written to data, which lets the caller check that a value of the
  // expected size came back.
  virtual HRESULT Get(REFGUID set, DWORD id, void* instance, DWORD instanceLength, void* data, DWORD dataLength,
                      DWORD* returned) = 0;
  virtual HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* support) = 0;
};

// Chooses the format an output pin offers. A caller reads the current format or one of the listed
// capabilities, adjusts it and passes it to SetFormat, normally before the pin is connected.
struct IAMStreamConfig : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{C6E13340-30AC-11D0-A18C-00A0C9118956}");
  using Base = IUnknown;
  virtual HRESULT SetFormat(AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT GetFormat(AM_MEDIA_TYPE** mt) = 0;  // DeleteMediaType frees it
  // size is the byte length of one capability block. Allocate that much for GetStreamCaps, whose
  // index runs from 0 to count - 1.
  virtual HRESULT GetNumberOfCapabilities(int* count, int* size) = 0;
  // Two results with different owners: *mt is allocated by the callee and freed with
  // DeleteMediaType, while caps is the caller's own buffer.
  virtual HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** mt, BYTE* caps) = 0;
};

inline constexpr ULONG AM_FILTER_MISC_FLAGS_IS_RENDERER = 0x1;
inline constexpr ULONG AM_FILTER_MISC_FLAGS_IS_SOURCE = 0x2;

struct IAMFilterMiscFlags : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{2DD74950-A890-11D1-ABE8-00A0C905F375}");
  using Base = IUnknown;
  // Returns the flag bits themselves and not an HRESULT, so FAILED and SUCCEEDED mean nothing on
  // the result.
  virtual ULONG GetMiscFlags() = 0;
};

// An array passed by count and pointer. cElems counts GUIDs and not bytes: three pages take 48
// bytes at pElems. The receiver frees pElems with CoTaskMemFree.
struct CAUUID {
  ULONG cElems;
  GUID* pElems;  // task memory
};

// Lists the CLSIDs of the property pages an object offers; the caller creates the pages from them.
struct ISpecifyPropertyPages : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{B196B28B-BAB4-101A-B69C-00AA00341D07}");
  using Base = IUnknown;
  virtual HRESULT GetPages(CAUUID* pages) = 0;
};

struct IAMCopyCaptureFileProgress;

// Works on a graph supplied by the caller, so SetFiltergraph comes before the calls that build or
// search. Where a category or type is a pointer, null places no restriction on it.
struct ICaptureGraphBuilder2 : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{93E5A4E0-2D50-11D2-ABFA-00A0C9C6E38D}");
  using Base = IUnknown;
  virtual HRESULT SetFiltergraph(IGraphBuilder* graph) = 0;
  virtual HRESULT GetFiltergraph(IGraphBuilder** graph) = 0;
  // mux and sink are returned with references that the caller releases. The multiplexer is then
  // the renderer to give RenderStream, and the sink allows the file name to be changed later.
  virtual HRESULT SetOutputFileName(const GUID* type, const WCHAR* file, IBaseFilter** mux,
                                    IFileSinkFilter** sink) = 0;
  virtual HRESULT FindInterface(const GUID* category, const GUID* type, IBaseFilter* filter, REFIID iid,
                                void** object) = 0;
  // source is an IUnknown because it may be a filter or one of its pins. compressor may be null
  // for a direct connection.
  virtual HRESULT RenderStream(const GUID* category, const GUID* type, IUnknown* source, IBaseFilter* compressor,
                               IBaseFilter* renderer) = 0;
  // The times go by pointer so that a null can be told from time 0. The cookies come back in the
  // stream-control events and let the caller match an event with its request.
  virtual HRESULT ControlStream(const GUID* category, const GUID* type, IBaseFilter* filter, REFERENCE_TIME* start,
                                REFERENCE_TIME* stop, WORD startCookie, WORD stopCookie) = 0;
  virtual HRESULT AllocCapFile(const WCHAR* file, std::uint64_t size) = 0;
  virtual HRESULT CopyCaptureFile(WCHAR* oldFile, WCHAR* newFile, int allowEscAbort,
                                  IAMCopyCaptureFileProgress* callback) = 0;
  // num counts from 0 among the pins that match the other arguments: 1 asks for the second match.
  // With unconnected set, connected pins are not counted.
  virtual HRESULT FindPin(IUnknown* source, PIN_DIRECTION dir, const GUID* category, const GUID* type,
                          BOOL unconnected, int num, IPin** pin) = 0;
};

inline constexpr CLSID CLSID_CaptureGraphBuilder2 = pel::MakeGuid("{BF87B6E1-8C27-11D0-B3F0-00AA003761C5}");

// ---- Interfaces of capture devices and renderers ----

enum TunerInputType { TunerInputCable = 0, TunerInputAntenna = 1 };
// Apart from the default these are single bits: GetAvailableModes can answer 0x3 for a tuner with
// TV and FM radio, whereas put_Mode takes one mode.
enum AMTunerModeType {
  AMTUNER_MODE_DEFAULT = 0,
  AMTUNER_MODE_TV = 0x1,
  AMTUNER_MODE_FM_RADIO = 0x2,
  AMTUNER_MODE_AM_RADIO = 0x4,
  AMTUNER_MODE_DSS = 0x8
};
// The special subchannels are negative, which keeps them apart from real subchannel numbers.
inline constexpr LONG AMTUNER_SUBCHAN_NO_TUNE = -2;
inline constexpr LONG AMTUNER_SUBCHAN_DEFAULT = -1;
// SignalPresent may answer that the strength cannot be measured. That value is -1, so a plain
// nonzero test would count it as a signal; compare with AMTUNER_SIGNALPRESENT.
inline constexpr LONG AMTUNER_HASNOSIGNALSTRENGTH = -1;
inline constexpr LONG AMTUNER_NOSIGNAL = 0;
inline constexpr LONG AMTUNER_SIGNALPRESENT = 1;

// Video standards as bits. get_AvailableTVFormats combines them, so NTSC M with PAL B reads 0x11,
// while get_TVFormat reports the one in use.
inline constexpr LONG AnalogVideo_None = 0;
inline constexpr LONG AnalogVideo_NTSC_M = 0x1;
inline constexpr LONG AnalogVideo_NTSC_M_J = 0x2;
inline constexpr LONG AnalogVideo_NTSC_433 = 0x4;
inline constexpr LONG AnalogVideo_PAL_B = 0x10;
inline constexpr LONG AnalogVideo_PAL_M = 0x400;
inline constexpr LONG AnalogVideo_SECAM_L = 0x40000;

// Sound modes as bits: stereo with language A is 0x12. put_TVAudioMode selects from what
// GetAvailableTVAudioModes reports.
inline constexpr LONG AMTVAUDIO_MODE_MONO = 0x1;
inline constexpr LONG AMTVAUDIO_MODE_STEREO = 0x2;
inline constexpr LONG AMTVAUDIO_MODE_LANG_A = 0x10;
inline constexpr LONG AMTVAUDIO_MODE_LANG_B = 0x20;
inline constexpr LONG AMTVAUDIO_MODE_LANG_C = 0x40;

// Crossbar pin types.
inline constexpr LONG PhysConn_Video_Tuner = 1;
// Connector types are plain numbers, not bits: S-Video is 3, which equals tuner | composite, so
// they must be compared with ==. The audio types start at 0x1000, which separates them from video.
inline constexpr LONG PhysConn_Video_Composite = 2;
inline constexpr LONG PhysConn_Video_SVideo = 3;
inline constexpr LONG PhysConn_Video_VideoDecoder = 12;
inline constexpr LONG PhysConn_Audio_Tuner = 0x1000;
inline constexpr LONG PhysConn_Audio_Line = 0x1001;
inline constexpr LONG PhysConn_Audio_AudioDecoder = 0x1009;

// Consecutive numbers passed as the property argument of IAMVideoProcAmp. A device need not have
// all of them, so the result of GetRange shows which exist.
enum VideoProcAmpProperty {
  VideoProcAmp_Brightness = 0,
  VideoProcAmp_Contrast = 1,
  VideoProcAmp_Hue = 2,
  VideoProcAmp_Saturation = 3,
  VideoProcAmp_Sharpness = 4,
  VideoProcAmp_Gamma = 5,
  VideoProcAmp_ColorEnable = 6,
  VideoProcAmp_WhiteBalance = 7,
  VideoProcAmp_BacklightCompensation = 8,
  VideoProcAmp_Gain = 9
};
// GetRange may report both bits (3) when a property can be automatic or manual; Set is given the
// one wanted.
inline constexpr LONG VideoProcAmp_Flags_Auto = 0x1;
inline constexpr LONG VideoProcAmp_Flags_Manual = 0x2;

struct IAMTunerNotification;  // callbacks are not used

// Common to TV and radio tuners. Mode, country and tuning space decide what a channel number
// means, so set them before put_Channel.
struct IAMTuner : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{211A8761-03AC-11D1-8D13-00AA00BD8339}");
  using Base = IUnknown;
  // The subchannels select the video and sound within a channel; AMTUNER_SUBCHAN_DEFAULT leaves
  // that choice to the tuner.
  virtual HRESULT put_Channel(LONG channel, LONG videoSubChannel, LONG audioSubChannel) = 0;
  virtual HRESULT get_Channel(LONG* channel, LONG* videoSubChannel, LONG* audioSubChannel) = 0;
  virtual HRESULT ChannelMinMax(LONG* min, LONG* max) = 0;
  virtual HRESULT put_CountryCode(LONG country) = 0;
  virtual HRESULT get_CountryCode(LONG* country) = 0;
  virtual HRESULT put_TuningSpace(LONG space) = 0;
  virtual HRESULT get_TuningSpace(LONG* space) = 0;
  virtual HRESULT Logon(HANDLE user) = 0;
  virtual HRESULT Logout() = 0;
  virtual HRESULT SignalPresent(LONG* strength) = 0;
  virtual HRESULT put_Mode(AMTunerModeType mode) = 0;
  virtual HRESULT get_Mode(AMTunerModeType* mode) = 0;
  virtual HRESULT GetAvailableModes(LONG* modes) = 0;
  virtual HRESULT RegisterNotificationCallBack(IAMTunerNotification* callback, LONG events) = 0;
  virtual HRESULT UnRegisterNotificationCallBack(IAMTunerNotification* callback) = 0;
};

// Adds the television part after the inherited tuner slots. An object offering it can answer for
// IAMTuner with the same pointer.
struct IAMTVTuner : IAMTuner {
  static constexpr IID kIid = pel::MakeGuid("{211A8766-03AC-11D1-8D13-00AA00BD8339}");
  using Base = IAMTuner;
  virtual HRESULT get_AvailableTVFormats(LONG* standards) = 0;
  virtual HRESULT get_TVFormat(LONG* standard) = 0;
  // foundSignal is a separate result: the call can succeed and still find nothing on the channel.
  virtual HRESULT AutoTune(LONG channel, LONG* foundSignal) = 0;
  virtual HRESULT StoreAutoTune() = 0;
  virtual HRESULT get_NumInputConnections(LONG* count) = 0;
  // index selects one of the inputs counted by get_NumInputConnections, so the type is kept per
  // input and not for the tuner as a whole.
  virtual HRESULT put_InputType(LONG index, TunerInputType type) = 0;
  virtual HRESULT get_InputType(LONG index, TunerInputType* type) = 0;
  virtual HRESULT put_ConnectInput(LONG index) = 0;
  virtual HRESULT get_ConnectInput(LONG* index) = 0;
  virtual HRESULT get_VideoFrequency(LONG* frequency) = 0;
  virtual HRESULT get_AudioFrequency(LONG* frequency) = 0;
};

// Routes inputs to outputs. Outputs come first in the arguments throughout, including
// get_PinCounts; since all are LONGs, the compiler does not notice a swap.
struct IAMCrossbar : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{C6E13380-30AC-11D0-A18C-00A0C9118956}");
  using Base = IUnknown;
  virtual HRESULT get_PinCounts(LONG* outputs, LONG* inputs) = 0;
  // A route that is not possible is answered with S_FALSE, which passes SUCCEEDED; compare with
  // S_OK.
  virtual HRESULT CanRoute(LONG output, LONG input) = 0;
  virtual HRESULT Route(LONG output, LONG input) = 0;
  virtual HRESULT get_IsRoutedTo(LONG output, LONG* input) = 0;
  // Inputs and outputs are numbered separately, so index means nothing without isInput. related is
  // the pin that belongs with this one, such as the tuner's audio beside its video, so both can be
  // switched together.
  virtual HRESULT get_CrossbarPinInfo(BOOL isInput, LONG index, LONG* related, LONG* physicalType) = 0;
};

// The hardware modes are what the device can decode; the available ones depend on the current
// broadcast and may change with the channel.
struct IAMTVAudio : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{83EC1C30-23D1-11D1-99E6-00A0C9560266}");
  using Base = IUnknown;
  virtual HRESULT GetHardwareSupportedTVAudioModes(LONG* modes) = 0;
  virtual HRESULT GetAvailableTVAudioModes(LONG* modes) = 0;
  virtual HRESULT get_TVAudioMode(LONG* mode) = 0;
  virtual HRESULT put_TVAudioMode(LONG mode) = 0;
  virtual HRESULT RegisterNotificationCallBack(IAMTunerNotification* callback, LONG events) = 0;
  virtual HRESULT UnRegisterNotificationCallBack(IAMTunerNotification* callback) = 0;
};

struct IAMVideoProcAmp : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{C6E13360-30AC-11D0-A18C-00A0C9118956}");
  using Base = IUnknown;
  // Call this before Set: valid values run from min to max in steps. With min -10, max 10 and step
  // 5 they are -10, -5, 0, 5 and 10.
  virtual HRESULT GetRange(LONG property, LONG* min, LONG* max, LONG* step, LONG* defaultValue, LONG* capsFlags) = 0;
  virtual HRESULT Set(LONG property, LONG value, LONG flags) = 0;
  virtual HRESULT Get(LONG property, LONG* value, LONG* flags) = 0;
};

// The decoder that digitises the picture has its own video standard, apart from the tuner's
// get_TVFormat, so a picture from a composite input depends on this one.
struct IAMAnalogVideoDecoder : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{C6E13350-30AC-11D0-A18C-00A0C9118956}");
  using Base = IUnknown;
  virtual HRESULT get_AvailableTVFormats(LONG* standards) = 0;
  virtual HRESULT put_TVFormat(LONG standard) = 0;
  virtual HRESULT get_TVFormat(LONG* standard) = 0;
  virtual HRESULT get_HorizontalLocked(LONG* locked) = 0;
  virtual HRESULT put_VCRHorizontalLocking(LONG locking) = 0;
  virtual HRESULT get_VCRHorizontalLocking(LONG* locking) = 0;
  // Lines of a full frame, which follow the standard: 525 for NTSC M and 625 for PAL B.
  virtual HRESULT get_NumberOfLines(LONG* lines) = 0;
  virtual HRESULT put_OutputEnable(LONG enable) = 0;
  virtual HRESULT get_OutputEnable(LONG* enable) = 0;
};

// Sound controls of one audio capture input. They may be offered by a filter's input pins as well
// as by the filter, so the object queried decides what is adjusted.
struct IAMAudioInputMixer : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{54C39221-8380-11D0-B3F0-00AA003761C5}");
  using Base = IUnknown;
  virtual HRESULT put_Enable(BOOL enable) = 0;
  virtual HRESULT get_Enable(BOOL* enable) = 0;
  virtual HRESULT put_Mono(BOOL mono) = 0;
  virtual HRESULT get_Mono(BOOL* mono) = 0;
  virtual HRESULT put_MixLevel(double level) = 0;
  virtual HRESULT get_MixLevel(double* level) = 0;
  virtual HRESULT put_Pan(double pan) = 0;
  virtual HRESULT get_Pan(double* pan) = 0;
  virtual HRESULT put_Loudness(BOOL loudness) = 0;
  virtual HRESULT get_Loudness(BOOL* loudness) = 0;
  virtual HRESULT put_Treble(double treble) = 0;
  virtual HRESULT get_Treble(double* treble) = 0;
  // One number describes a symmetric range: 6.0 allows put_Treble from -6.0 to 6.0. get_BassRange
  // works the same way.
  virtual HRESULT get_TrebleRange(double* range) = 0;
  virtual HRESULT put_Bass(double bass) = 0;
  virtual HRESULT get_Bass(double* bass) = 0;
  virtual HRESULT get_BassRange(double* range) = 0;
};

// Counts frames during capture. The frames that were due are the sum of both counts: 3 dropped and
// 97 not dropped make 100.
struct IAMDroppedFrames : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{C6E13344-30AC-11D0-A18C-00A0C9118956}");
  using Base = IUnknown;
  virtual HRESULT GetNumDropped(LONG* dropped) = 0;
  virtual HRESULT GetNumNotDropped(LONG* notDropped) = 0;
  // size is the room in frames, counted in elements. copied says how many were filled in and may
  // be smaller, so read no further than that.
  virtual HRESULT GetDroppedInfo(LONG size, LONG* frames, LONG* copied) = 0;
  virtual HRESULT GetAverageFrameSize(LONG* averageSize) = 0;
};

struct IAMLatency : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{62EA93BA-EC62-11D2-B770-00C04FB6BD3D}");
  using Base = IUnknown;
  // In 100 ns units: 400,000 is 40 ms, one frame at 25 frames per second.
  virtual HRESULT GetLatency(REFERENCE_TIME* latency) = 0;
};

inline constexpr ULONG AM_PUSHSOURCECAPS_INTERNAL_RM = 0x1;
inline constexpr ULONG AM_PUSHSOURCECAPS_NOT_LIVE = 0x2;
inline constexpr ULONG AM_PUSHSOURCECAPS_PRIVATE_CLOCK = 0x4;
// Requirements sit above the low 16 bits that hold the capabilities, so one ULONG from
// GetPushSourceFlags carries both: 0x10002 is a source that is not live and asks for the stream
// clock.
inline constexpr ULONG AM_PUSHSOURCEREQS_USE_STREAM_CLOCK = 0x10000;

// Extends the latency query for live sources. The offset is added to the source's time stamps,
// which lets streams with different latencies be lined up; the maximum bounds how far that may go.
struct IAMPushSource : IAMLatency {
  static constexpr IID kIid = pel::MakeGuid("{F185FE76-E64E-11D2-B76E-00C04FB6BD3D}");
  using Base = IAMLatency;
  virtual HRESULT GetPushSourceFlags(ULONG* flags) = 0;
  virtual HRESULT SetPushSourceFlags(ULONG flags) = 0;
  virtual HRESULT SetStreamOffset(REFERENCE_TIME offset) = 0;
  virtual HRESULT GetStreamOffset(REFERENCE_TIME* offset) = 0;
  virtual HRESULT GetMaxStreamOffset(REFERENCE_TIME* offset) = 0;
  virtual HRESULT SetMaxStreamOffset(REFERENCE_TIME offset) = 0;
};

struct IAMAudioRendererStats : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{22320CB2-D41A-11D2-BF7C-D7CB9DF0BF93}");
  using Base = IUnknown;
  // param selects the statistic and with it the meaning of the two results, the second of which
  // some statistics leave unused.
  virtual HRESULT GetStatParam(DWORD param, DWORD* param1, DWORD* param2) = 0;
};

// The automation interfaces' dispatch part is left out, as for the graph's.
struct IBasicAudio : IUnknown {
  // Deriving from IUnknown puts put_Volume in slot 3; in the full dual interface four IDispatch
  // methods come first and it is slot 7. Callers must therefore be built against this header.
  static constexpr IID kIid = pel::MakeGuid("{56A868B3-0AD4-11CE-B03A-0020AF0BA770}");
  using Base = IUnknown;
  // Hundredths of a decibel: 0 full volume, -10000 silence; balance -10000..10000.
  virtual HRESULT put_Volume(LONG volume) = 0;
  // The scale is logarithmic: -600 is -6 dB, about half the amplitude, so a linear slider needs
  // converting.
  virtual HRESULT get_Volume(LONG* volume) = 0;
  virtual HRESULT put_Balance(LONG balance) = 0;
  virtual HRESULT get_Balance(LONG* balance) = 0;
};

// Controls the video renderer's window. Yes-or-no values are LONGs in the automation style, where
// true is -1, so test for nonzero and do not compare with 1.
struct IVideoWindow : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{56A868B4-0AD4-11CE-B03A-0020AF0BA770}");
  using Base = IUnknown;
  virtual HRESULT put_Caption(BSTR caption) = 0;
  // The caller owns the returned string and frees it with SysFreeString.
  virtual HRESULT get_Caption(BSTR* caption) = 0;
  virtual HRESULT put_WindowStyle(LONG style) = 0;
  virtual HRESULT get_WindowStyle(LONG* style) = 0;
  virtual HRESULT put_WindowStyleEx(LONG style) = 0;
  virtual HRESULT get_WindowStyleEx(LONG* style) = 0;
  virtual HRESULT put_AutoShow(LONG autoShow) = 0;
  virtual HRESULT get_AutoShow(LONG* autoShow) = 0;
  virtual HRESULT put_WindowState(LONG state) = 0;
  virtual HRESULT get_WindowState(LONG* state) = 0;
  virtual HRESULT put_BackgroundPalette(LONG palette) = 0;
  virtual HRESULT get_BackgroundPalette(LONG* palette) = 0;
  virtual HRESULT put_Visible(LONG visible) = 0;
  virtual HRESULT get_Visible(LONG* visible) = 0;
  virtual HRESULT put_Left(LONG left) = 0;
  virtual HRESULT get_Left(LONG* left) = 0;
  virtual HRESULT put_Width(LONG width) = 0;
  virtual HRESULT get_Width(LONG* width) = 0;
  virtual HRESULT put_Top(LONG top) = 0;
  virtual HRESULT get_Top(LONG* top) = 0;
  virtual HRESULT put_Height(LONG height) = 0;
  virtual HRESULT get_Height(LONG* height) = 0;
  // OAHWND is an integer wide enough for a window handle. Giving an owner makes the video a part
  // of that window, so detach it before the owner is destroyed.
  virtual HRESULT put_Owner(OAHWND owner) = 0;
  virtual HRESULT get_Owner(OAHWND* owner) = 0;
  // The drain window receives the mouse and keyboard messages that would otherwise end at the
  // video window.
  virtual HRESULT put_MessageDrain(OAHWND drain) = 0;
  virtual HRESULT get_MessageDrain(OAHWND* drain) = 0;
  virtual HRESULT get_BorderColor(LONG* color) = 0;
  virtual HRESULT put_BorderColor(LONG color) = 0;
  virtual HRESULT get_FullScreenMode(LONG* mode) = 0;
  virtual HRESULT put_FullScreenMode(LONG mode) = 0;
  virtual HRESULT SetWindowForeground(LONG focus) = 0;
  // An owner window passes on messages that Windows sends to top-level windows alone, such as
  // palette and display changes, which the owned video window would miss.
  virtual HRESULT NotifyOwnerMessage(OAHWND hwnd, LONG msg, LONG_PTR wparam, LONG_PTR lparam) = 0;
  // Takes a width and height, not a right and bottom edge, and sets all four at once, which avoids
  // the intermediate places that separate puts would show.
  virtual HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) = 0;
  virtual HRESULT GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) = 0;
  virtual HRESULT GetMinIdealImageSize(LONG* width, LONG* height) = 0;
  virtual HRESULT GetMaxIdealImageSize(LONG* width, LONG* height) = 0;
  virtual HRESULT GetRestorePosition(LONG* left, LONG* top, LONG* width, LONG* height) = 0;
  virtual HRESULT HideCursor(LONG hide) = 0;
  virtual HRESULT IsCursorHidden(LONG* hidden) = 0;
};

// Two rectangles govern the picture: the source is the part of the video shown, in video pixels,
// and the destination is where it lands in the window. A difference in size stretches the picture.
struct IBasicVideo : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{56A868B5-0AD4-11CE-B03A-0020AF0BA770}");
  using Base = IUnknown;
  // In seconds as a double, unlike the 100 ns reference times: 0.04 means 25 frames per second.
  virtual HRESULT get_AvgTimePerFrame(double* time) = 0;
  virtual HRESULT get_BitRate(LONG* rate) = 0;
  virtual HRESULT get_BitErrorRate(LONG* rate) = 0;
  virtual HRESULT get_VideoWidth(LONG* width) = 0;
  virtual HRESULT get_VideoHeight(LONG* height) = 0;
  virtual HRESULT put_SourceLeft(LONG v) = 0;
  virtual HRESULT get_SourceLeft(LONG* v) = 0;
  virtual HRESULT put_SourceWidth(LONG v) = 0;
  virtual HRESULT get_SourceWidth(LONG* v) = 0;
  virtual HRESULT put_SourceTop(LONG v) = 0;
  virtual HRESULT get_SourceTop(LONG* v) = 0;
  virtual HRESULT put_SourceHeight(LONG v) = 0;
  virtual HRESULT get_SourceHeight(LONG* v) = 0;
  virtual HRESULT put_DestinationLeft(LONG v) = 0;
  virtual HRESULT get_DestinationLeft(LONG* v) = 0;
  virtual HRESULT put_DestinationWidth(LONG v) = 0;
  virtual HRESULT get_DestinationWidth(LONG* v) = 0;
  virtual HRESULT put_DestinationTop(LONG v) = 0;
  virtual HRESULT get_DestinationTop(LONG* v) = 0;
  virtual HRESULT put_DestinationHeight(LONG v) = 0;
  virtual HRESULT get_DestinationHeight(LONG* v) = 0;
  virtual HRESULT SetSourcePosition(LONG left, LONG top, LONG width, LONG height) = 0;
  virtual HRESULT GetSourcePosition(LONG* left, LONG* top, LONG* width, LONG* height) = 0;
  virtual HRESULT SetDefaultSourcePosition() = 0;
  virtual HRESULT SetDestinationPosition(LONG left, LONG top, LONG width, LONG height) = 0;
  virtual HRESULT GetDestinationPosition(LONG* left, LONG* top, LONG* width, LONG* height) = 0;
  virtual HRESULT SetDefaultDestinationPosition() = 0;
  virtual HRESULT GetVideoSize(LONG* width, LONG* height) = 0;
  virtual HRESULT GetVideoPaletteEntries(LONG start, LONG count, LONG* retrieved, LONG* palette) = 0;
  // Called twice: a null image stores the bytes needed in *size, then a buffer of that size
  // receives the bitmap.
  virtual HRESULT GetCurrentImage(LONG* size, LONG* image) = 0;
  // The answer is the result itself, S_OK for yes and S_FALSE for no, so SUCCEEDED cannot tell
  // them apart.
  virtual HRESULT IsUsingDefaultSource() = 0;
  virtual HRESULT IsUsingDefaultDestination() = 0;
};

// The tuner's kernel-streaming property set: the frequency exchange.
inline constexpr GUID PROPSETID_TUNER = pel::MakeGuid("{6A2E0605-28E4-11D0-A18C-00A0C9118956}");
inline constexpr ULONG KSPROPERTY_TUNER_FREQUENCY = 4;
inline constexpr ULONG KSPROPERTY_TYPE_GET = 0x1;
inline constexpr ULONG KSPROPERTY_TYPE_SET = 0x2;

// The header of a property request: Set and Id name the property and Flags says whether it is read
// or written.
struct KSPROPERTY {
  GUID Set;
  ULONG Id;
  ULONG Flags;
};
// A 16-byte GUID and two 4-byte values. The structure crosses to drivers as raw bytes, so a size
// change must stop the build.
static_assert(sizeof(KSPROPERTY) == 24);

// 56 bytes: the header, seven values and spare room, as the drivers exchange it.
struct KSPROPERTY_TUNER_FREQUENCY_S {
  KSPROPERTY Property;
  ULONG Frequency;
  ULONG LastFrequency;
  ULONG TuningFlags;
  ULONG VideoSubChannel;
  ULONG AudioSubChannel;
  ULONG Channel;
  ULONG Country;
  ULONG Reserved;
};
// 24 for the header plus eight 4-byte fields; without Reserved it would be 52.
static_assert(sizeof(KSPROPERTY_TUNER_FREQUENCY_S) == 56);

// ---- The filter mapper's interface ----

struct REGPINTYPES {
  // Pointers, not copies: the GUIDs must stay valid while the registration is read.
  const CLSID* clsMajorType;
  const CLSID* clsMinorType;
};
struct REGPINMEDIUM {
  CLSID clsMedium;
  DWORD dw1;
  DWORD dw2;
};
// The version 1 pin description, with one BOOL per property and the types as a counted array.
struct REGFILTERPINS {
  const WCHAR* strName;
  BOOL bRendered;
  BOOL bOutput;
  BOOL bZero;
  BOOL bMany;
  const CLSID* clsConnectsToFilter;
  const WCHAR* strConnectsToPin;
  UINT nMediaTypes;
  const REGPINTYPES* lpMediaType;
};
// These bits replace the four BOOLs of REGFILTERPINS in dwFlags, in a different order: bRendered
// comes first there but is 0x2 here. An output pin that may be absent is 0x8 | 0x1 = 0x9.
inline constexpr DWORD REG_PINFLAG_B_ZERO = 0x1;
inline constexpr DWORD REG_PINFLAG_B_RENDERER = 0x2;
inline constexpr DWORD REG_PINFLAG_B_MANY = 0x4;
inline constexpr DWORD REG_PINFLAG_B_OUTPUT = 0x8;
// The version 2 description adds mediums and a pin category, each passed by pointer.
struct REGFILTERPINS2 {
  DWORD dwFlags;
  UINT cInstances;
  UINT nMediaTypes;
  const REGPINTYPES* lpMediaType;
  UINT nMediums;
  const REGPINMEDIUM* lpMedium;
  const CLSID* clsPinCategory;
};
// dwVersion 1: cPins/rgPins; 2: cPins2/rgPins2.
struct REGFILTER2 {
  // Decides which half of the union is valid. The two halves overlap exactly, so a wrong version
  // still gives a plausible count but reads the pin array with the wrong element size.
  DWORD dwVersion;
  DWORD dwMerit;
  union {
    struct {
      ULONG cPins;
      const REGFILTERPINS* rgPins;
    };
    struct {
      ULONG cPins2;
      const REGFILTERPINS2* rgPins2;
    };
  };
};

// Registers filters and finds them by pin types. In EnumMatchingFilters the type counts are in
// pairs: inputTypeCount 2 means four GUIDs, major and subtype in turn.
struct IFilterMapper2 : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{B79BB0B0-33C1-11D1-ABE1-00A0C905F375}");
  using Base = IUnknown;
  virtual HRESULT CreateCategory(REFCLSID category, DWORD merit, const WCHAR* description) = 0;
  virtual HRESULT UnregisterFilter(const CLSID* category, const WCHAR* instance, REFCLSID filter) = 0;
  // reg and the arrays it points to belong to the caller.
  virtual HRESULT RegisterFilter(REFCLSID filter, const WCHAR* name, IMoniker** moniker, const CLSID* category,
                                 const WCHAR* instance, const REGFILTER2* reg) = 0;
  // Types are pairs of major type and subtype GUIDs.
  virtual HRESULT EnumMatchingFilters(IEnumMoniker** e, DWORD flags, BOOL exactMatch, DWORD minMerit,
                                      BOOL inputNeeded, DWORD inputTypeCount, const GUID* inputTypes,
                                      const REGPINMEDIUM* inputMedium, const CLSID* inputPinCategory, BOOL render,
                                      BOOL outputNeeded, DWORD outputTypeCount, const GUID* outputTypes,
                                      const REGPINMEDIUM* outputMedium, const CLSID* outputPinCategory) = 0;
};

inline constexpr CLSID CLSID_FilterMapper2 = pel::MakeGuid("{CDA42200-BD88-11D0-BD4E-00A0C911CE86}");
