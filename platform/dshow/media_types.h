// Media types: the identifiers of major types, subtypes and format blocks, the format
// block layouts (packed as the Windows structures are) and the AM_MEDIA_TYPE helpers.
#pragma once

#include "platform/com/class_table.h"
#include "platform/com/unknown.h"
#include "platform/win/guid.h"
#include "platform/win/hresult.h"
#include "platform/win/types.h"

#include <cstddef>
#include <cstdint>

using REFERENCE_TIME = std::int64_t;  // 100 ns units

// A subtype whose first field is a FOURCC: XXXXXXXX-0000-0010-8000-00AA00389B71.
constexpr GUID FourccSubtype(DWORD fourcc) {
  GUID g = pel::MakeGuid("{00000000-0000-0010-8000-00AA00389B71}");
  g.Data1 = fourcc;
  return g;
}
constexpr DWORD MakeFourcc(char a, char b, char c, char d) {
  return static_cast<DWORD>(static_cast<BYTE>(a)) | (static_cast<DWORD>(static_cast<BYTE>(b)) << 8) |
         (static_cast<DWORD>(static_cast<BYTE>(c)) << 16) | (static_cast<DWORD>(static_cast<BYTE>(d)) << 24);
}

// Major types.
inline constexpr GUID MEDIATYPE_Video = FourccSubtype(MakeFourcc('v', 'i', 'd', 's'));
inline constexpr GUID MEDIATYPE_Audio = FourccSubtype(MakeFourcc('a', 'u', 'd', 's'));
inline constexpr GUID MEDIATYPE_Text = FourccSubtype(MakeFourcc('t', 'x', 't', 's'));
inline constexpr GUID MEDIATYPE_Midi = FourccSubtype(MakeFourcc('m', 'i', 'd', 's'));
inline constexpr GUID MEDIATYPE_Stream = pel::MakeGuid("{E436EB83-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIATYPE_Interleaved = FourccSubtype(MakeFourcc('i', 'a', 'v', 's'));
inline constexpr GUID MEDIATYPE_MPEG1SystemStream = pel::MakeGuid("{E436EB82-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIATYPE_MPEG2_PES = pel::MakeGuid("{E06D8020-DB46-11CF-B4D1-00805F6CBBEA}");
inline constexpr GUID MEDIATYPE_MPEG2_PACK = pel::MakeGuid("{36523B13-8EE5-11D1-8CA3-0060B057664A}");

// Subtypes.
inline constexpr GUID MEDIASUBTYPE_None = pel::MakeGuid("{E436EB8E-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_MPEG1Packet = pel::MakeGuid("{E436EB80-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_MPEG1Payload = pel::MakeGuid("{E436EB81-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_MPEG1System = pel::MakeGuid("{E436EB84-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_MPEG1VideoCD = pel::MakeGuid("{E436EB85-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_MPEG1Video = pel::MakeGuid("{E436EB86-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_MPEG1Audio = pel::MakeGuid("{E436EB87-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_MPEG2_PROGRAM = pel::MakeGuid("{E06D8022-DB46-11CF-B4D1-00805F6CBBEA}");
inline constexpr GUID MEDIASUBTYPE_MPEG2_TRANSPORT = pel::MakeGuid("{E06D8023-DB46-11CF-B4D1-00805F6CBBEA}");
inline constexpr GUID MEDIASUBTYPE_MPEG2_VIDEO = pel::MakeGuid("{E06D8026-DB46-11CF-B4D1-00805F6CBBEA}");
inline constexpr GUID MEDIASUBTYPE_MPEG2_AUDIO = pel::MakeGuid("{E06D802B-DB46-11CF-B4D1-00805F6CBBEA}");
inline constexpr GUID MEDIASUBTYPE_PCM = FourccSubtype(1);
inline constexpr GUID MEDIASUBTYPE_YUY2 = FourccSubtype(MakeFourcc('Y', 'U', 'Y', '2'));
inline constexpr GUID MEDIASUBTYPE_UYVY = FourccSubtype(MakeFourcc('U', 'Y', 'V', 'Y'));
inline constexpr GUID MEDIASUBTYPE_YV12 = FourccSubtype(MakeFourcc('Y', 'V', '1', '2'));
inline constexpr GUID MEDIASUBTYPE_I420 = FourccSubtype(MakeFourcc('I', '4', '2', '0'));
inline constexpr GUID MEDIASUBTYPE_IYUV = FourccSubtype(MakeFourcc('I', 'Y', 'U', 'V'));
inline constexpr GUID MEDIASUBTYPE_RGB24 = pel::MakeGuid("{E436EB7D-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_RGB32 = pel::MakeGuid("{E436EB7E-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_RGB555 = pel::MakeGuid("{E436EB7C-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_RGB565 = pel::MakeGuid("{E436EB7B-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_Avi = pel::MakeGuid("{E436EB88-524F-11CE-9F53-0020AF0BA770}");

// Format types.
inline constexpr GUID FORMAT_None = pel::MakeGuid("{0F6417D6-C318-11D0-A43F-00A0C9223196}");
inline constexpr GUID FORMAT_VideoInfo = pel::MakeGuid("{05589F80-C356-11CE-BF01-00AA0055595A}");
inline constexpr GUID FORMAT_VideoInfo2 = pel::MakeGuid("{F72A76A0-EB0A-11D0-ACE4-0000C0CC16BA}");
inline constexpr GUID FORMAT_WaveFormatEx = pel::MakeGuid("{05589F81-C356-11CE-BF01-00AA0055595A}");
inline constexpr GUID FORMAT_MPEGVideo = pel::MakeGuid("{05589F82-C356-11CE-BF01-00AA0055595A}");
inline constexpr GUID FORMAT_MPEGStreams = pel::MakeGuid("{05589F83-C356-11CE-BF01-00AA0055595A}");
inline constexpr GUID FORMAT_MPEG2Video = pel::MakeGuid("{E06D80E3-DB46-11CF-B4D1-00805F6CBBEA}");

#pragma pack(push, 1)
struct RECT {
  LONG left, top, right, bottom;
};
struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;  // bytes of extra format data after the structure
};
#pragma pack(pop)

// The video format blocks use natural alignment (their 64-bit fields fall on 8 bytes).
struct VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
};
struct VIDEOINFOHEADER2 {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  DWORD dwInterlaceFlags;
  DWORD dwCopyProtectFlags;
  DWORD dwPictAspectRatioX;
  DWORD dwPictAspectRatioY;
  DWORD dwControlFlags;
  DWORD dwReserved2;
  BITMAPINFOHEADER bmiHeader;
};
struct MPEG1VIDEOINFO {
  VIDEOINFOHEADER hdr;
  DWORD dwStartTimeCode;
  DWORD cbSequenceHeader;
  BYTE bSequenceHeader[1];
};
struct MPEG2VIDEOINFO {
  VIDEOINFOHEADER2 hdr;
  DWORD dwStartTimeCode;
  DWORD cbSequenceHeader;
  DWORD dwProfile;
  DWORD dwLevel;
  DWORD dwFlags;
  DWORD dwSequenceHeader[1];
};
#pragma pack(push, 1)
struct MPEG1WAVEFORMAT {
  WAVEFORMATEX wfx;
  WORD fwHeadLayer;
  DWORD dwHeadBitrate;
  WORD fwHeadMode;
  WORD fwHeadModeExt;
  WORD wHeadEmphasis;
  WORD fwHeadFlags;
  DWORD dwPTSLow;
  DWORD dwPTSHigh;
};
#pragma pack(pop)

static_assert(sizeof(RECT) == 16);
static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(sizeof(MPEG1WAVEFORMAT) == 40);
static_assert(sizeof(VIDEOINFOHEADER) == 88);
static_assert(offsetof(VIDEOINFOHEADER, bmiHeader) == 48);
static_assert(sizeof(VIDEOINFOHEADER2) == 112);
static_assert(offsetof(VIDEOINFOHEADER2, bmiHeader) == 72);
static_assert(offsetof(MPEG1VIDEOINFO, bSequenceHeader) == 96);
static_assert(offsetof(MPEG2VIDEOINFO, dwSequenceHeader) == 132);

// The size of an MPEG video format block holding a sequence header of n bytes.
constexpr ULONG SIZE_MPEG1VIDEOINFO(ULONG n) { return static_cast<ULONG>(offsetof(MPEG1VIDEOINFO, bSequenceHeader)) + n; }
constexpr ULONG SIZE_MPEG2VIDEOINFO(ULONG n) { return static_cast<ULONG>(offsetof(MPEG2VIDEOINFO, dwSequenceHeader)) + n; }

inline constexpr WORD WAVE_FORMAT_PCM = 1;
inline constexpr WORD WAVE_FORMAT_MPEG = 0x50;
inline constexpr WORD WAVE_FORMAT_MPEGLAYER3 = 0x55;

struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  ULONG cbFormat;
  BYTE* pbFormat;  // allocated with CoTaskMemAlloc (std::malloc here)
};

// Format blocks and media types handed between modules live in task memory
// (CoTaskMemAlloc/CoTaskMemFree of the object model).

// Frees the format block and the pUnk reference; the structure itself stays.
void FreeMediaType(AM_MEDIA_TYPE& mt);
// Frees the format block and the structure (from CreateMediaType or an enumerator).
void DeleteMediaType(AM_MEDIA_TYPE* mt);
// Deep copy into an empty target; E_OUTOFMEMORY leaves the target empty.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);
// A new heap copy, or null.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source);

// A media type that owns its format block.
class CMediaType : public AM_MEDIA_TYPE {
 public:
  CMediaType();
  explicit CMediaType(const GUID& major);
  CMediaType(const AM_MEDIA_TYPE& other);
  CMediaType(const CMediaType& other);
  ~CMediaType();
  CMediaType& operator=(const AM_MEDIA_TYPE& other);
  CMediaType& operator=(const CMediaType& other);
  // Same major type, subtype, format type and format bytes.
  bool operator==(const CMediaType& other) const;
  bool operator!=(const CMediaType& other) const { return !(*this == other); }
  HRESULT Set(const AM_MEDIA_TYPE& other);
  bool IsValid() const { return majortype != GUID_NULL; }

  const GUID* Type() const { return &majortype; }
  const GUID* Subtype() const { return &subtype; }
  const GUID* FormatType() const { return &formattype; }
  void SetType(const GUID* t) { majortype = *t; }
  void SetSubtype(const GUID* t) { subtype = *t; }
  void SetFormatType(const GUID* t) { formattype = *t; }
  void SetSampleSize(ULONG size);
  void SetVariableSize() { bFixedSizeSamples = FALSE; }
  void SetTemporalCompression(BOOL b) { bTemporalCompression = b; }
  ULONG GetSampleSize() const { return bFixedSizeSamples ? lSampleSize : 0; }
  BYTE* Format() const { return pbFormat; }
  ULONG FormatLength() const { return cbFormat; }
  // Replaces the format block with a copy of n bytes; false when out of memory.
  bool SetFormat(const BYTE* format, ULONG n);
  // Makes the format block n bytes long (new bytes zero); null when out of memory.
  BYTE* AllocFormatBuffer(ULONG n);
  BYTE* ReallocFormatBuffer(ULONG n);
  void ResetFormatBuffer();
  // Any field left GUID_NULL in `partial` matches everything.
  bool MatchesPartial(const CMediaType* partial) const;
  bool IsPartiallySpecified() const;
  void InitMediaType();
};
