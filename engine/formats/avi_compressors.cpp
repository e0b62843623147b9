// The AVI formats' compressors: found by friendly name in their device categories, the
// video codec's stored state restored, the DivX codec's own registry values written, and
// the Layer-3 encoder made by its library from the installation folder.
#include "engine/formats/avi_formats.h"

#include "engine/formats/format_helpers.h"
#include "engine/graph/device_lookup.h"
#include "foundation/log/log.h"
#include "platform/media/media_filters.h"
#include "platform/win/ascii.h"
#include "platform/win/codepage.h"
#include "platform/win/paths.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"
#include "platform/win/trace.h"

#include <dlfcn.h>

#include <cstring>
#include <vector>

PEL_TRACE_CHANNEL(avicodec);

using Utlo::Log::LogHResult;
using Utlo::Log::LogResult;

namespace {

using pel::reg::kProductKey;
// The Layer-3 encoder library in the installation folder, and its one export.
constexpr const char* kLayer3Library = "velmp3f.so";
constexpr const char* kLayer3Export = "CoCreateMP3Filter";

std::string Narrow(const std::u16string& wide) {
  std::string s;
  pel::Utf16ToUtf8(wide, s);
  return s;
}

}  // namespace

std::string GetInstallPath() { return pel::WithTrailingSeparator(pel::InstallFolder().string()); }

HRESULT WriteCodecRegistryValues(const std::unordered_map<std::u16string, std::u16string>& strings,
                                 const std::unordered_map<std::u16string, DWORD>& dwords, const char* subKey,
                                 HKEY root) {
  // A preset without codec values leaves the user's hive as it was.
  if (strings.empty() && dwords.empty()) return S_FALSE;
  constexpr REGSAM kAccess = KEY_READ | KEY_WRITE;
  pel::CUniqueHKey key;
  if (RegOpenKeyExA(root, subKey, 0, kAccess, key.put()) != ERROR_SUCCESS &&
      RegCreateKeyExA(root, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, kAccess, nullptr, key.put(), nullptr) !=
          ERROR_SUCCESS)
    return E_FAIL;
  for (const auto& [name, text] : strings) {
    const std::string value = Narrow(text);
    RegSetValueExA(key.get(), Narrow(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
  }
  for (const auto& [name, number] : dwords)
    RegSetValueExA(key.get(), Narrow(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                   sizeof number);
  return S_OK;
}

HRESULT CRecordFormatAVI::AddVideoCompressor(IGraphBuilder* graph, ICreateDevEnum* devices, AviChainFilters* filters,
                                             const std::string& name) {
  HRESULT hr = WriteCodecRegistryValues(settings->divxStrings, settings->divxDwords, kDivxCodecKey, HKEY_CURRENT_USER);
  LogHResult(hr, kLogTrace, 10000177, nullptr);

  CComPtr<IBaseFilter> found;
  const bool ok = FindDeviceFilterByFriendlyName(devices, CLSID_VideoCompressorCategory, &found, name.c_str());
  LogResult(!ok, kLogFailure, 10000178, "%s", name.c_str());
  if (!ok) {
    PEL_TRACE(avicodec, "no video compressor \"%s\"", name.c_str());
    return E_NOINTERFACE;
  }
  filters->videoCompressor = CComPtr<IBaseFilter>::From(found.Get());
  LogResult(!filters->videoCompressor, kLogFailure, 10000179, nullptr);
  if (!filters->videoCompressor) return E_NOINTERFACE;

  if (!settings->aviCodecConfig.empty()) {
    try {
      auto dialogs = CComPtr<IAMVfwCompressDialogs>::From(filters->videoCompressor.Get());
      LogResult(!dialogs, kLogFailure, 10000180, nullptr);
      if (!dialogs) return E_NOINTERFACE;
      // The codec's current state is read and written back before the stored one is applied.
      int size = 0;
      hr = dialogs->GetState(nullptr, &size);
      LogHResult(hr, kLogTrace, 10000181, nullptr);
      if (SUCCEEDED(hr) && size >= 0) {
        std::vector<BYTE> current(static_cast<size_t>(size) + 1);
        int length = size + 1;
        if (SUCCEEDED(dialogs->GetState(current.data(), &length))) dialogs->SetState(current.data(), length);
      }
      std::vector<BYTE> stored = settings->aviCodecConfig;
      hr = dialogs->SetState(stored.data(), static_cast<int>(stored.size()));
      LogHResult(hr, kLogTrace, 10000182, nullptr);
      if (FAILED(hr)) PEL_TRACE(avicodec, "\"%s\" refused the stored state (%#x)", name.c_str(), static_cast<unsigned>(hr));
      hr = WriteCodecRegistryValues(settings->divxStrings, settings->divxDwords, kDivxCodecKey, HKEY_CURRENT_USER);
      LogHResult(hr, kLogTrace, 10000177, nullptr);
    } catch (...) {
      Utlo::Log::LogPrintf(kLogTrace, 10000183, "exception");
    }
  }

  videoCompressorName = WidePath(name);
  hr = graph->AddFilter(filters->videoCompressor, videoCompressorName.c_str());
  LogHResult(hr, kLogTrace, 10000184, "%s", name.c_str());
  return hr;
}

HRESULT CRecordFormatAVI::AddAudioCompressor(IGraphBuilder* graph, ICreateDevEnum* devices, AviChainFilters* filters,
                                             const std::string& name) {
  if (pel::AsciiEqualNoCase(name, kLayer3EncoderName)) {
    if (!encoderLibrary) {
      const std::string library = GetInstallPath() + kLayer3Library;
      // The library sets process-wide hooks of the codec libraries it shares with the
      // program (their log callback); its code stays mapped after the teardown's dlclose
      // so that nothing is left pointing into a gap.
      encoderLibrary = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
      if (!encoderLibrary) PEL_TRACE(avicodec, "%s not loaded: %s", library.c_str(), dlerror());
    }
    if (encoderLibrary)
      if (auto create = reinterpret_cast<PFN_CoCreateMP3Filter>(dlsym(encoderLibrary, kLayer3Export))) {
        filters->audioCompressor.Release();
        create(&GUID_Mp3FilterRequest, &filters->audioCompressor);
      }
  } else {
    CComPtr<IBaseFilter> found;
    const bool ok = FindDeviceFilterByFriendlyName(devices, CLSID_AudioCompressorCategory, &found, name.c_str());
    LogResult(!ok, kLogFailure, 10000185, "%s", name.c_str());
    if (!ok) {
      PEL_TRACE(avicodec, "no audio compressor \"%s\"", name.c_str());
      return E_NOINTERFACE;
    }
    filters->audioCompressor = CComPtr<IBaseFilter>::From(found.Get());
  }
  LogResult(!filters->audioCompressor, kLogFailure, 10000186, nullptr);
  if (!filters->audioCompressor) return E_NOINTERFACE;
  // Every compressor with the MPEG encoders' settings takes the preset's bit rate.
  ConfigureMpegEncoder(filters->audioCompressor, static_cast<DWORD>(settings->audioBitrate), 1, 0, audioEncoderVbr,
                       10000726);
  audioCompressorName = WidePath(name);
  const HRESULT hr = graph->AddFilter(filters->audioCompressor, audioCompressorName.c_str());
  LogHResult(hr, kLogTrace, 10000187, "%s", name.c_str());
  return hr;
}
