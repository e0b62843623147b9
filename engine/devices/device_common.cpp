#include "engine/devices/device_common.h"

#include "engine/graph/graph_helpers.h"
#include "foundation/log/log.h"
#include "platform/dshow/filter_mapper.h"
#include "platform/win/ascii.h"
#include "platform/win/codepage.h"
#include "viewer/app/settings.h"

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
