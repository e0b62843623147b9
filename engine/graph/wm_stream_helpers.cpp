#include "engine/graph/wm_stream_helpers.h"

#include "platform/com/unknown.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A malloc block of a media type, freed when it goes away unless released.
struct CMallocType {
  WM_MEDIA_TYPE* p = nullptr;
  ~CMallocType() { std::free(p); }
  WM_MEDIA_TYPE* Release() { return std::exchange(p, nullptr); }
};

// The RFC 1766 tags of the languages a recording stream is given. The system has no
// multi-language service of its own, so the LCIDs are looked up here.
const char16_t* Rfc1766FromLcid(LCID language) {
  struct Tag {
    LCID lcid;
    const char16_t* tag;
  };
  static constexpr Tag kTags[] = {
      {0x0411, u"ja-JP"}, {0x0409, u"en-US"}, {0x0809, u"en-GB"}, {0x0407, u"de-DE"},
      {0x040C, u"fr-FR"}, {0x0804, u"zh-CN"}, {0x0404, u"zh-TW"}, {0x0412, u"ko-KR"},
  };
  for (const Tag& t : kTags)
    if (t.lcid == language) return t.tag;
  return nullptr;
}

// codecInfo itself with a reference for the call, or a new one.
HRESULT CodecInfoForCall(IWMCodecInfo3* given, CComPtr<IWMCodecInfo3>& info) {
  if (given) {
    info = CComPtr<IWMCodecInfo3>(given);
    return S_OK;
  }
  return EnsureCodecInfo(&info);
}

HRESULT SetDword(IWMPropertyVault* vault, const WCHAR* name, WMT_ATTR_DATATYPE type, DWORD value) {
  return vault->SetProperty(name, type, reinterpret_cast<BYTE*>(&value), sizeof value);
}

}  // namespace

HRESULT CopyWMMediaType(WM_MEDIA_TYPE** copy, const WM_MEDIA_TYPE* source) {
  if (!copy) return E_POINTER;
  if (!source) return E_INVALIDARG;
  auto* block = static_cast<WM_MEDIA_TYPE*>(std::malloc(sizeof(WM_MEDIA_TYPE) + source->cbFormat));
  if (!block) return E_OUTOFMEMORY;
  std::memcpy(block, source, sizeof(WM_MEDIA_TYPE));
  block->pbFormat = reinterpret_cast<BYTE*>(block + 1);
  if (source->cbFormat && source->pbFormat) std::memcpy(block->pbFormat, source->pbFormat, source->cbFormat);
  *copy = block;
  return S_OK;
}

HRESULT EnsureCodecInfo(IWMCodecInfo3** codecInfo) {
  if (!codecInfo) return E_POINTER;
  if (*codecInfo) {
    (*codecInfo)->AddRef();
    return S_OK;
  }
  CComPtr<IWMProfileManager> manager;
  HRESULT hr = WMCreateProfileManager(&manager);
  if (FAILED(hr)) return hr;
  return manager->QueryInterface(IWMCodecInfo3::kIid, reinterpret_cast<void**>(codecInfo));
}

HRESULT SetStreamLanguage(IWMStreamConfig* stream, LCID language) {
  if (!stream) return E_POINTER;
  const char16_t* tag = Rfc1766FromLcid(language);
  if (!tag) return E_INVALIDARG;
  auto config = CComPtr<IWMStreamConfig3>::From(stream);
  if (!config) return E_NOINTERFACE;
  return config->SetLanguage(tag);
}

HRESULT GetCodecFormat(WM_MEDIA_TYPE** mediaType, IWMCodecInfo3* codecInfo, IWMStreamConfig** formatStream,
                       GUID streamType, DWORD codecIndex, DWORD formatIndex) {
  if (!mediaType) return E_INVALIDARG;
  *mediaType = nullptr;
  CComPtr<IWMCodecInfo3> info;
  HRESULT hr = CodecInfoForCall(codecInfo, info);
  if (FAILED(hr)) return hr;
  CComPtr<IWMStreamConfig> format;
  hr = info->GetCodecFormat(streamType, codecIndex, formatIndex, &format);
  if (FAILED(hr)) return hr;
  auto props = CComPtr<IWMMediaProps>::From(format.Get());
  if (!props) return E_NOINTERFACE;
  DWORD size = 0;
  hr = props->GetMediaType(nullptr, &size);
  if (FAILED(hr)) return hr;
  CMallocType type;
  type.p = static_cast<WM_MEDIA_TYPE*>(std::malloc(size ? size : 1));
  if (!type.p) return E_OUTOFMEMORY;
  hr = props->GetMediaType(type.p, &size);
  if (FAILED(hr)) return hr;
  if (formatStream) *formatStream = format.Detach();
  *mediaType = type.Release();
  return S_OK;
}

HRESULT GetCodecFormatVBR(WM_MEDIA_TYPE** mediaType, IWMCodecInfo3* codecInfo, IWMStreamConfig** formatStream,
                          GUID streamType, DWORD codecIndex, DWORD formatIndex, BOOL vbr, DWORD passes) {
  if (!mediaType) return E_INVALIDARG;
  *mediaType = nullptr;
  CComPtr<IWMCodecInfo3> info;
  HRESULT hr = CodecInfoForCall(codecInfo, info);
  if (FAILED(hr)) return hr;
  BOOL enabled = vbr;
  hr = info->SetCodecEnumerationSetting(streamType, codecIndex, u"_VBRENABLED", WMT_TYPE_BOOL,
                                        reinterpret_cast<const BYTE*>(&enabled), 4);
  // A codec without VBR has nothing to switch off.
  if (FAILED(hr) && !(hr == NS_E_UNSUPPORTED_PROPERTY && !vbr)) return hr;
  if (vbr) {
    DWORD n = passes;
    hr = info->SetCodecEnumerationSetting(streamType, codecIndex, u"_PASSESUSED", WMT_TYPE_DWORD,
                                          reinterpret_cast<const BYTE*>(&n), 4);
    if (FAILED(hr)) return hr;
  }
  return GetCodecFormat(mediaType, info, formatStream, streamType, codecIndex, formatIndex);
}

HRESULT GetVideoCodecFormat(WM_MEDIA_TYPE** mediaType, IWMCodecInfo3* codecInfo, DWORD codecIndex, DWORD frameScale,
                            DWORD frameRate, LONG width, LONG height, DWORD bitrate, BOOL vbr, DWORD passes) {
  if (!mediaType) return E_POINTER;
  *mediaType = nullptr;
  CMallocType type;
  HRESULT hr = GetCodecFormatVBR(&type.p, codecInfo, nullptr, WMMEDIATYPE_Video, codecIndex, 0, vbr, passes);
  if (FAILED(hr)) return hr;
  if (type.p->cbFormat < sizeof(VIDEOINFOHEADER) || !type.p->pbFormat) return E_UNEXPECTED;
  if (!frameRate) return E_INVALIDARG;
  VIDEOINFOHEADER v;
  std::memcpy(&v, type.p->pbFormat, sizeof v);
  v.rcSource.right = v.rcTarget.right = width;
  v.rcSource.bottom = v.rcTarget.bottom = height;
  v.dwBitRate = bitrate;
  v.bmiHeader.biWidth = width;
  v.bmiHeader.biHeight = height;
  v.AvgTimePerFrame = static_cast<REFERENCE_TIME>(static_cast<LONGLONG>(frameScale) * 10'000'000LL / frameRate);
  std::memcpy(type.p->pbFormat, &v, sizeof v);
  return CopyWMMediaType(mediaType, type.p);
}

HRESULT CreateAudioStream(IWMStreamConfig** stream, IWMCodecInfo3* codecInfo, IWMProfile* profile,
                          DWORD bufferWindow, DWORD codecIndex, DWORD formatIndex, BOOL vbr, DWORD passes,
                          LCID language) {
  if (!stream) return E_POINTER;
  if (!profile) return E_INVALIDARG;
  CComPtr<IWMStreamConfig> created;
  HRESULT hr = profile->CreateNewStream(WMMEDIATYPE_Audio, &created);
  if (FAILED(hr)) return hr;
  CMallocType type;
  CComPtr<IWMStreamConfig> format;
  hr = GetCodecFormatVBR(&type.p, codecInfo, &format, WMMEDIATYPE_Audio, codecIndex, formatIndex, vbr, passes);
  if (FAILED(hr)) return hr;
  DWORD bitrate = 0;
  if (FAILED(hr = format->GetBitrate(&bitrate)) || FAILED(hr = created->SetBitrate(bitrate)) ||
      FAILED(hr = created->SetBufferWindow(bufferWindow)))
    return hr;
  auto props = CComPtr<IWMMediaProps>::From(created.Get());
  if (!props) return E_NOINTERFACE;
  hr = props->SetMediaType(type.p);
  if (FAILED(hr)) return hr;
  if (auto vault = CComPtr<IWMPropertyVault>::From(created.Get())) SetDword(vault, u"_VBRENABLED", WMT_TYPE_BOOL, vbr);
  hr = SetStreamLanguage(created, language);
  if (FAILED(hr)) return hr;
  *stream = created.Detach();
  return S_OK;
}

HRESULT CreateVideoStream(IWMStreamConfig** stream, IWMCodecInfo3* codecInfo, IWMProfile* profile, DWORD codecIndex,
                          DWORD bitrate, DWORD bufferWindow, LONG width, LONG height, DWORD frameScale,
                          DWORD frameRate, DWORD quality, DWORD secondsPerKeyFrame, BOOL vbr, VideoVbrMode vbrMode,
                          DWORD vbrQuality, DWORD peakBitrate, DWORD peakBufferWindow, LCID language) {
  if (!stream) return E_POINTER;
  if (!profile) return E_INVALIDARG;
  if (vbrMode > VbrUnconstrained) return E_FAIL;
  const DWORD passes = vbrMode == VbrOff ? 0 : vbrMode == VbrQualityBased ? 1 : 2;
  CComPtr<IWMStreamConfig> created;
  HRESULT hr = profile->CreateNewStream(WMMEDIATYPE_Video, &created);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = created->SetBitrate(bitrate)) || FAILED(hr = created->SetBufferWindow(bufferWindow))) return hr;
  CMallocType type;
  hr = GetVideoCodecFormat(&type.p, codecInfo, codecIndex, frameScale, frameRate, width, height, bitrate, vbr, passes);
  if (FAILED(hr)) return hr;
  auto props = CComPtr<IWMVideoMediaProps>::From(created.Get());
  if (!props) return E_NOINTERFACE;
  if (FAILED(hr = props->SetMediaType(type.p)) || FAILED(hr = props->SetQuality(quality)) ||
      FAILED(hr = props->SetMaxKeyFrameSpacing(static_cast<LONGLONG>(secondsPerKeyFrame) * 10'000'000LL)))
    return hr;
  if (auto vault = CComPtr<IWMPropertyVault>::From(created.Get())) {
    if (FAILED(hr = SetDword(vault, u"_VBRENABLED", WMT_TYPE_BOOL, vbr))) return hr;
    if (vbrMode == VbrQualityBased && FAILED(hr = SetDword(vault, u"_VBRQUALITY", WMT_TYPE_DWORD, vbrQuality)))
      return hr;
    if (vbrMode == VbrConstrained) {
      if (FAILED(hr = SetDword(vault, u"_RMAX", WMT_TYPE_DWORD, peakBitrate))) return hr;
      if (peakBufferWindow && FAILED(hr = SetDword(vault, u"_BMAX", WMT_TYPE_DWORD, peakBufferWindow))) return hr;
    }
  }
  hr = SetStreamLanguage(created, language);
  if (FAILED(hr)) return hr;
  *stream = created.Detach();
  return S_OK;
}
