// The outside filters that the engines create by class identifier or friendly name,
// made on FFmpeg's libraries, and their private interfaces.
//
// pel::RegisterMediaFilters() enters them in the process's class table and filter
// mapper (the compressors also in the video and audio compressor categories of the
// device enumerator); call it once next to pel::RegisterSystemFilters().
#pragma once

#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/factory.h"
#include "platform/dshow/media_types.h"

#include <span>

// ---- Encoders ----
// "MPEG Video Encoder": MPEG-1 or MPEG-2 video from uncompressed pictures.
inline constexpr CLSID CLSID_MpegVideoEncoder = pel::MakeGuid("{842E6050-2886-4058-9E04-027DDAB16362}");
// "VELMORA MPEG Audio Layer-2 Encoder": MPEG audio Layer-2 from 16-bit PCM.
inline constexpr CLSID CLSID_MpegAudioEncoder = pel::MakeGuid("{BBF2923D-E095-4465-82BA-3BBC60554EA3}");
// The live stream server's pair of the same encoders under classes of their own.
inline constexpr CLSID CLSID_MpegVideoEncoderLive = pel::MakeGuid("{2C8ECAFF-2650-4324-9690-17CE9C1FD4D0}");
inline constexpr CLSID CLSID_MpegAudioEncoderLive = pel::MakeGuid("{2C9170BE-7D2A-4FCB-8E56-A125C7107447}");
// "AVC/H.264 Video Encoder" and "AAC Encoder".
inline constexpr CLSID CLSID_H264VideoEncoder = pel::MakeGuid("{F9D05B58-A2D6-431A-9252-1F05EA2F3364}");
inline constexpr CLSID CLSID_AacAudioEncoder = pel::MakeGuid("{34C7AD29-A6FD-48E1-9AEF-E7A7397912B7}");
// The Layer-3 encoder that velmp3f's CoCreateMP3Filter hands out, and the identifier the
// caller passes to that export.
inline constexpr CLSID CLSID_Mp3AudioEncoder = pel::MakeGuid("{6B0E2C51-7A3D-4E8F-9B14-52C0D8E7A913}");
inline constexpr GUID GUID_Mp3FilterRequest = pel::MakeGuid("{F2DAD974-EE38-4BA2-9C80-EF5A762BA969}");
// The MPEG-4 video compressors of the video compressor category (friendly names in
// media_filters.cpp's table).
inline constexpr CLSID CLSID_Mpeg4Compressor = pel::MakeGuid("{3A1C5E7B-2D4F-4C8A-8B6E-9F0D1C2B3A41}");
inline constexpr CLSID CLSID_MsMpeg4V3Compressor = pel::MakeGuid("{3A1C5E7B-2D4F-4C8A-8B6E-9F0D1C2B3A42}");
inline constexpr CLSID CLSID_MsMpeg4V2Compressor = pel::MakeGuid("{3A1C5E7B-2D4F-4C8A-8B6E-9F0D1C2B3A43}");

// The encoders inside the ASF writer.
inline constexpr CLSID CLSID_Wmv1EncoderInside = pel::MakeGuid("{3A1C5E7B-2D4F-4C8A-8B6E-9F0D1C2B3A44}");
inline constexpr CLSID CLSID_Wmv2EncoderInside = pel::MakeGuid("{3A1C5E7B-2D4F-4C8A-8B6E-9F0D1C2B3A45}");
inline constexpr CLSID CLSID_Wma2EncoderInside = pel::MakeGuid("{3A1C5E7B-2D4F-4C8A-8B6E-9F0D1C2B3A46}");
inline constexpr CLSID CLSID_AsfMuxInside = pel::MakeGuid("{3A1C5E7B-2D4F-4C8A-8B6E-9F0D1C2B3A47}");

// ---- Multiplexers ----
// "MP4 Multiplexer": H.264 video on input 0, AAC audio on input 1, a byte stream out.
inline constexpr CLSID CLSID_Mp4Multiplexer = pel::MakeGuid("{0755FD77-C79A-4ED3-9E2B-8F90B1496510}");

// ---- Decoders and splitters ----
inline constexpr CLSID CLSID_CMpegAudioCodec = pel::MakeGuid("{4A2286E0-7BEF-11CE-9BD9-0000E202599C}");
inline constexpr CLSID CLSID_CMpegVideoCodec = pel::MakeGuid("{FEB50740-7BEF-11CE-9BD9-0000E202599C}");
inline constexpr CLSID CLSID_AVIDec = pel::MakeGuid("{CF49D4E0-1115-11CE-B03A-0020AF0BA770}");
inline constexpr CLSID CLSID_AviSplitter = pel::MakeGuid("{1B544C20-FD0B-11CE-8C63-00AA0044B51E}");
inline constexpr CLSID CLSID_Mpeg4Decoder = pel::MakeGuid("{3A1C5E7B-2D4F-4C8A-8B6E-9F0D1C2B3A50}");
// "MPEG-2 Splitter": program streams (and MPEG-1 system streams) pulled from a source.
inline constexpr CLSID CLSID_Mpeg2SplitterOutside = pel::MakeGuid("{5BD87790-3224-46C7-8412-DEADB63B84B4}");
// "VELMORA MPEG-2 Audio Converter" (this class, not the decoder library's): MPEG audio in,
// 16-bit PCM out.
inline constexpr CLSID CLSID_Mpeg2AudioConverterOutside = pel::MakeGuid("{5E582C95-F21E-4FB5-BC11-892514F6FB61}");
// "VELMORA Audio Filter": passes PCM through unchanged.
inline constexpr CLSID CLSID_AudioPassFilter = pel::MakeGuid("{0AB34D4A-3F76-458F-AF0B-F8B62CDA9C59}");
// "MPEG-2 Demultiplexer": a pushed program stream, output pins made by the caller.
inline constexpr CLSID CLSID_MPEG2Demultiplexer = pel::MakeGuid("{AFB6C280-2C41-11D3-8A60-0000F81E0E4A}");
// The Windows Media source ("WM ASF Reader"), a file source for ASF files.
inline constexpr CLSID CLSID_WMAsfReader = pel::MakeGuid("{187463A0-5BB7-11D3-ACBE-0080C75E246E}");
// Decoders and the MP4 splitter for playback of what the recording formats write.
inline constexpr CLSID CLSID_WmVideoDecoder = pel::MakeGuid("{3A1C5E7B-2D4F-4C8A-8B6E-9F0D1C2B3A51}");
inline constexpr CLSID CLSID_WmAudioDecoder = pel::MakeGuid("{3A1C5E7B-2D4F-4C8A-8B6E-9F0D1C2B3A52}");
inline constexpr CLSID CLSID_AacAudioDecoder = pel::MakeGuid("{3A1C5E7B-2D4F-4C8A-8B6E-9F0D1C2B3A53}");
inline constexpr CLSID CLSID_Mp4Splitter = pel::MakeGuid("{3A1C5E7B-2D4F-4C8A-8B6E-9F0D1C2B3A54}");
// The decoders some capture graphs look up by name for the cards' DivX and MPEG-4 streams:
// "DivX Decoder Filter" (DivX, XviD) and "Microsoft MPEG-4 Video Decompressor" (MP4S, M4S2,
// MP43, MP42).
inline constexpr CLSID CLSID_DivXDecoderFilter = pel::MakeGuid("{3A1C5E7B-2D4F-4C8A-8B6E-9F0D1C2B3A58}");
inline constexpr CLSID CLSID_MsMpeg4Decompressor = pel::MakeGuid("{3A1C5E7B-2D4F-4C8A-8B6E-9F0D1C2B3A59}");
// The byte-stream subtype of MP4 files.
inline constexpr GUID MEDIASUBTYPE_Mp4 = pel::MakeGuid("{3A1C5E7B-2D4F-4C8A-8B6E-9F0D1C2B3A60}");

inline constexpr GUID MEDIASUBTYPE_H264 = FourccSubtype(MakeFourcc('H', '2', '6', '4'));
inline constexpr GUID MEDIASUBTYPE_AVC1 = FourccSubtype(MakeFourcc('a', 'v', 'c', '1'));
inline constexpr GUID MEDIASUBTYPE_RAW_AAC1 = FourccSubtype(0x00FF);
inline constexpr GUID MEDIASUBTYPE_MP3 = FourccSubtype(WAVE_FORMAT_MPEGLAYER3);
inline constexpr GUID MEDIASUBTYPE_MPEG_AUDIO_PAYLOAD = FourccSubtype(WAVE_FORMAT_MPEG);  // "MPEG1AudioPayload"
inline constexpr GUID MEDIASUBTYPE_FMP4 = FourccSubtype(MakeFourcc('F', 'M', 'P', '4'));
inline constexpr GUID MEDIASUBTYPE_XVID = FourccSubtype(MakeFourcc('X', 'V', 'I', 'D'));
inline constexpr GUID MEDIASUBTYPE_DIVX = FourccSubtype(MakeFourcc('D', 'I', 'V', 'X'));
inline constexpr GUID MEDIASUBTYPE_DX50 = FourccSubtype(MakeFourcc('D', 'X', '5', '0'));
inline constexpr GUID MEDIASUBTYPE_MP43 = FourccSubtype(MakeFourcc('M', 'P', '4', '3'));
inline constexpr GUID MEDIASUBTYPE_MP42 = FourccSubtype(MakeFourcc('M', 'P', '4', '2'));
inline constexpr GUID MEDIASUBTYPE_MP4S_VIDEO = FourccSubtype(MakeFourcc('M', 'P', '4', 'S'));
inline constexpr GUID MEDIASUBTYPE_M4S2 = FourccSubtype(MakeFourcc('M', '4', 'S', '2'));
inline constexpr GUID MEDIASUBTYPE_WMV1 = FourccSubtype(MakeFourcc('W', 'M', 'V', '1'));
inline constexpr GUID MEDIASUBTYPE_WMV2 = FourccSubtype(MakeFourcc('W', 'M', 'V', '2'));
inline constexpr WORD WAVE_FORMAT_RAW_AAC1 = 0x00FF;
inline constexpr GUID MEDIASUBTYPE_WMAUDIO1 = FourccSubtype(0x0160);
inline constexpr GUID MEDIASUBTYPE_WMAUDIO2 = FourccSubtype(0x0161);

// The private interface of the MPEG encoders. The settings are four unsigned 32-bit
// values, in this order: bit rate in kbit/s, MPEG version (1 or 2), 0, VBR flag (0 or 1).
struct MpegEncoderSettings {
  DWORD bitrateKbps;
  DWORD mpegVersion;
  DWORD reserved;
  DWORD vbr;
};
static_assert(sizeof(MpegEncoderSettings) == 16);

struct IMpegEncoderConfig : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{8953B013-2A9A-4668-92D8-1BFF74810120}");
  using Base = IUnknown;
  // Takes effect from the next run. E_POINTER for null; E_INVALIDARG (nothing changed)
  // for a bit rate the encoder cannot make, a version other than 1 or 2, a third value
  // other than 0 or a VBR flag other than 0 or 1.
  virtual HRESULT SetSettings(const DWORD* values) = 0;
  virtual HRESULT GetSettings(DWORD* values) = 0;
};

// Closed groups of pictures from the MPEG video encoder, for a recording that is cut into
// files where a group begins: every group then decodes without the one before it (and
// begins with the sequence header, as every group does). Off by default; takes effect
// from the next run.
struct IMpegEncoderGroups : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{204A2C19-C343-4201-B409-4AEEBCD6059F}");
  using Base = IUnknown;
  virtual HRESULT SetClosedGroups(BOOL closed) = 0;
  virtual HRESULT GetClosedGroups(BOOL* closed) = 0;
};

// The compressor dialogs of video compressors: only the opaque state is used here.
inline constexpr LONG VfwCompressDialog_Config = 0x01;
inline constexpr LONG VfwCompressDialog_About = 0x02;
inline constexpr LONG VfwCompressDialog_QueryConfig = 0x04;
inline constexpr LONG VfwCompressDialog_QueryAbout = 0x08;

struct IAMVfwCompressDialogs : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{D8D715A3-6E5E-11D0-B3F0-00AA003761C5}");
  using Base = IUnknown;
  virtual HRESULT ShowDialog(int dialog, HWND parent) = 0;
  // With a null state: *size gets the state's size. Else the state is copied when *size
  // is large enough (E_INVALIDARG otherwise) and *size gets its length.
  virtual HRESULT GetState(void* state, int* size) = 0;
  // E_INVALIDARG (nothing changed) for a state this compressor did not make.
  virtual HRESULT SetState(void* state, int size) = 0;
  virtual HRESULT SendDriverMessage(int message, long param1, long param2) = 0;
};

// The MPEG-2 demultiplexer's pins and stream map.
struct IMpeg2Demultiplexer : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{436EEE9C-264F-4242-90E1-4E330C107512}");
  using Base = IUnknown;
  virtual HRESULT CreateOutputPin(AM_MEDIA_TYPE* mt, const WCHAR* name, IPin** pin) = 0;
  virtual HRESULT SetOutputPinMediaType(const WCHAR* name, AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT DeleteOutputPin(const WCHAR* name) = 0;
};

inline constexpr DWORD MPEG2_PROGRAM_STREAM_MAP = 0;
inline constexpr DWORD MPEG2_PROGRAM_ELEMENTARY_STREAM = 1;

struct STREAM_ID_MAP {
  ULONG stream_id;
  DWORD dwMediaSampleContent;
  ULONG ulSubstreamFilterValue;
  int iDataOffset;
};

struct IEnumStreamIdMap : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{945C1566-6202-46FC-96C7-D87F289C6534}");
  using Base = IUnknown;
  virtual HRESULT Next(ULONG count, STREAM_ID_MAP* maps, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumStreamIdMap** e) = 0;
};

struct IMPEG2StreamIdMap : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{D0E04C47-25B8-4369-925A-362A01D95444}");
  using Base = IUnknown;
  // stream_id 0xBD..0xEF; content MPEG2_PROGRAM_ELEMENTARY_STREAM (PES payload) or
  // MPEG2_PROGRAM_STREAM_MAP (the whole PES packet).
  virtual HRESULT MapStreamId(ULONG streamId, DWORD content, ULONG substreamFilter, int dataOffset) = 0;
  virtual HRESULT UnmapStreamId(ULONG count, ULONG* streamIds) = 0;
  virtual HRESULT EnumStreamIdMap(IEnumStreamIdMap** e) = 0;
};

// The Layer-3 library's export: stores a counted IBaseFilter of the encoder in *filter.
using PFN_CoCreateMP3Filter = HRESULT (*)(const GUID* request, IBaseFilter** filter);

namespace pel {

// Registers the filters above once per process (the class table, the filter mapper and
// the compressor categories).
HRESULT RegisterMediaFilters();
// Only the container types (AVI, MP4, ASF) that pel::RegisterMediaFilters() enters too, for a
// process that finds the filters themselves through their registered module.
HRESULT RegisterMediaFileTypes();
std::span<const CFactoryTemplate> MediaFilterTemplates();

}  // namespace pel
