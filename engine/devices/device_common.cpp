#include "engine/devices/device_common.h"

#include "engine/graph/graph_helpers.h"
#include "foundation/log/log.h"
#include "interface/settings.h"
#include "platform/dshow/filter_mapper.h"
#include "platform/dshow/media_types.h"
#include "platform/win/ascii.h"
#include "platform/win/codepage.h"

#include <cstring>

using Utlo::Log::LogHResult;
using Utlo::Log::LogPrintf;

namespace {
constexpr DWORD kCat = 0x20000000;
}

IBaseFilter* AddRegisteredFilter(CCaptureDevice& device, const std::u16string& name) {
  CComPtr<IBaseFilter> filter;
  HRESULT hr = device.FindFilterByFriendlyName(CLSID_LegacyAmFilterCategory, &filter, name);
  if (SUCCEEDED(hr) && !filter) hr = E_FAIL;
  if (SUCCEEDED(hr)) hr = device.AddFilter(filter, name);
  std::string text;
  pel::Utf16ToUtf8(name, text);
  LogHResult(hr, kCat, 10000800, "filter %s", text.c_str());
  return SUCCEEDED(hr) ? filter.Detach() : nullptr;
}

IBaseFilter* AddFilterOfClass(CCaptureDevice& device, const CLSID& clsid, const std::u16string& name) {
  CComPtr<IBaseFilter> filter;
  HRESULT hr = filter.CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER);
  if (SUCCEEDED(hr)) hr = device.AddFilter(filter, name);
  std::string text;
  pel::Utf16ToUtf8(name, text);
  LogHResult(hr, kCat, 10000801, "filter %s", text.c_str());
  return SUCCEEDED(hr) ? filter.Detach() : nullptr;
}

HwFormat HardwareFormat(const std::string& formatName) {
  if (pel::AsciiEqualNoCase(formatName, "HWDivX")) return HwFormat::DivX;
  if (pel::AsciiEqualNoCase(formatName, "HWMPEG2 Video")) return HwFormat::Mpeg2;
  if (pel::AsciiEqualNoCase(formatName, "HWMPEG4 Video")) return HwFormat::Mpeg4;
  if (pel::AsciiEqualNoCase(formatName, "HWMPEG1 Video")) return HwFormat::Mpeg1;
  return HwFormat::None;
}

const char16_t* HardwareFormatDecoder(HwFormat format) {
  switch (format) {
    case HwFormat::DivX: return u"DivX Decoder Filter";
    case HwFormat::Mpeg4: return u"Microsoft MPEG-4 Video Decompressor";
    case HwFormat::Mpeg1: return u"MPEG Video Decoder";
    default: return u"VELMORA MPEG-2 Video Decoder";
  }
}

void ApplyTunerSettingMode(CCaptureDevice& device, int mode) {
  switch (mode) {
    case 0: device.SetTuning(true, 2); break;
    case 1: device.SetTuning(true, 0); break;
    case 2: device.SetTuning(false, 2); break;
    case 3: device.SetTuning(false, 0); break;
    default: break;
  }
}

int OutputPinCount(IBaseFilter* filter) {
  ULONG inputs = 0, outputs = 0;
  if (!filter || FAILED(CountFilterPins(filter, &inputs, &outputs))) return 0;
  return static_cast<int>(outputs);
}

bool FlushAudioRendererAtThreshold(IBaseFilter* audioRenderer) {
  constexpr DWORD kStatBufferFullness = 11;  // AM_AUDREN_STAT_PARAM_BUFFERFULLNESS
  auto stats = QueryFrom<IAMAudioRendererStats>(audioRenderer);
  if (!stats) return false;
  const int threshold = GetSettings().audioDelayThreshold;
  if (threshold < 1 || threshold > 99) return false;
  DWORD fullness = 0, unused = 0;
  if (FAILED(stats->GetStatParam(kStatBufferFullness, &fullness, &unused)) || fullness < static_cast<DWORD>(threshold))
    return false;
  IPin* in = GetInPin(audioRenderer, 0);
  if (!in) return false;
  in->BeginFlush();
  in->EndFlush();
  return true;
}

HRESULT SetEncodedFormat(IPin* pin, LONG width, LONG height, HwFormat format) {
  constexpr GUID kMp4s = FourccSubtype(MakeFourcc('M', 'P', '4', 'S'));
  auto config = QueryFrom<IAMStreamConfig>(pin);
  if (!config) return E_NOINTERFACE;
  int count = 0, size = 0;
  if (FAILED(config->GetNumberOfCapabilities(&count, &size)) || size != 128) return E_NOINTERFACE;
  for (int i = 0; i < count; ++i) {
    BYTE caps[128] = {};
    AM_MEDIA_TYPE* mt = nullptr;
    if (FAILED(config->GetStreamCaps(i, &mt, caps)) || !mt) continue;
    LONG cx = 0, cy = 0;
    std::memcpy(&cx, caps + 20, 4);
    std::memcpy(&cy, caps + 24, 4);
    const GUID& sub = mt->subtype;
    bool fits = false;
    switch (format) {
      case HwFormat::Mpeg2: fits = sub == MEDIASUBTYPE_MPEG2_VIDEO; break;
      case HwFormat::Mpeg4: fits = sub == kMp4s; break;
      case HwFormat::Mpeg1: fits = sub == MEDIASUBTYPE_MPEG1Payload; break;
      case HwFormat::DivX:
        fits = sub != MEDIASUBTYPE_MPEG2_VIDEO && sub != kMp4s && sub != MEDIASUBTYPE_MPEG1Payload;
        break;
      default: break;
    }
    HRESULT hr = VFW_E_NO_ACCEPTABLE_TYPES;
    const bool chosen = fits && cx == width && cy == height;
    if (chosen) hr = config->SetFormat(mt);
    DeleteMediaType(mt);
    if (chosen) {
      LogHResult(hr, kCat, 10000802, "encoder format %ldx%ld", static_cast<long>(width), static_cast<long>(height));
      return hr;
    }
  }
  LogPrintf(kCat, 10000803, "no encoder format %ldx%ld", static_cast<long>(width), static_cast<long>(height));
  return VFW_E_NO_ACCEPTABLE_TYPES;
}
