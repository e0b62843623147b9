#include "servers/mrllive/tv_core_models.h"

#include "engine/devices/device_table.h"
#include "platform/dshow/media_types.h"
#include "platform/hw/helper_library.h"
#include "platform/win/ascii.h"
#include "platform/win/ini_profile.h"
#include "platform/win/paths.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"
#include "platform/win/trace.h"

#include <chrono>
#include <filesystem>
#include <thread>

PEL_TRACE_CHANNEL(mrllive);

namespace {


std::string ReadMachineText(const char* path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  char text[520] = {};
  DWORD size = sizeof text - 1, type = 0;
  std::string value;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) ==
          ERROR_SUCCESS &&
      type == REG_SZ)
    value = text;
  RegCloseKey(key);
  return value;
}

using HWInitNone = int();
using HWInitCode = int(const int*);
using GetMpeg = int(IUnknown*, LiveMpegBlock*);
using SetMpeg = int(IUnknown*, LiveMpegBlock);
using IsFwComplete = int(IUnknown*, int*);

// Reads the encoder's parameter block through the card's helper library, puts the preset's
// video bitrate (as average and peak) and picture size into it, lets the model change the
// rest and writes it back. The writer's answer; -1 when the library has no writer.
template <class Edit>
int ProgramMpegBlock(CCardHelperLibrary& library, IUnknown* filter, const CLivePreset& preset, Edit&& edit) {
  LiveMpegBlock block{};
  if (auto* get = library.Function<GetMpeg>("AVER_GetMPEGParam")) get(filter, &block);
  using namespace live_mpeg;
  block.word[kVideoBitrate] = static_cast<std::int32_t>(preset.VideoBitrate);
  block.word[kPeakBitrate] = static_cast<std::int32_t>(preset.VideoBitrate);
  block.word[kWidth] = static_cast<std::int32_t>(preset.Width);
  block.word[kHeight] = static_cast<std::int32_t>(preset.Height);
  edit(block);
  auto* set = library.Function<SetMpeg>("AVER_SetMPEGParam");
  return set ? set(filter, block) : -1;
}

}  // namespace

std::string LiveDeviceTablePath() { return pel::InstallFile("HWSET.INI").string(); }

LiveCardModel FindLiveCardModel(const std::string& deviceName, const std::string& devicePath) {
  struct Card {
    const char* deviceName;
    const char* model;
    LiveCardModel card;
  };
  static constexpr Card kCards[] = {{kDeviceNameM775, kModelM775, LiveCardModel::M775},
                                    {kDeviceNameM111, kModelM111, LiveCardModel::M111},
                                    {kDeviceName1500TV, kModel1500TV, LiveCardModel::Card1500TV}};
  for (const Card& c : kCards)
    if (pel::AsciiEqualNoCase(deviceName, c.deviceName)) return c.card;
  if (devicePath.empty()) return LiveCardModel::None;
  std::string matched;
  const std::string model = FindDeviceModel(LiveDeviceTablePath(), devicePath, matched);
  for (const Card& c : kCards)
    if (pel::AsciiEqualNoCase(model, c.model)) return c.card;
  return LiveCardModel::None;
}

CHwsetSection::CHwsetSection(const std::string& section) {
  const std::filesystem::path folder = pel::InstallFolder();
  const std::string ini = LiveDeviceTablePath();
  char value[260] = {};
  GetPrivateProfileStringA(section.c_str(), "HelperDll", "", value, sizeof value, ini.c_str());
  // Only a plain file name of that folder: a value with a folder part names nothing.
  helperPath_ = pel::hw::HelperLibraryPath(value, folder).string();
}

void* CCardHelperLibrary::GetProc(const char* name) {
  if (!name) return nullptr;
  if (auto it = cache_.find(name); it != cache_.end()) return it->second;
  if (!tried_) {
    tried_ = true;
    if (!path_.empty()) {
      const HRESULT hr = library_.Load(path_);
      if (FAILED(hr))
        PEL_TRACE(mrllive, "helper library %s not loaded [%08X]", path_.c_str(),
                  static_cast<unsigned>(hr));
    }
  }
  void* address = library_.Find(name);
  cache_[name] = address;
  return address;
}

void CCardHelperLibrary::Unload() {
  library_.Free();
  tried_ = false;
  cache_.clear();
}

HRESULT CreateLiveCore(const std::string& deviceName, const std::string& devicePath,
                       std::unique_ptr<CTVCore>* core) {
  if (!core) return E_POINTER;
  core->reset();
  switch (FindLiveCardModel(deviceName, devicePath)) {
    case LiveCardModel::M775:
      core->reset(new (std::nothrow) CTVCoreM775());
      break;
    case LiveCardModel::M111:
      core->reset(new (std::nothrow) CTVCoreM111());
      break;
    case LiveCardModel::Card1500TV:
      core->reset(new (std::nothrow) CTVCore1500TV());
      break;
    case LiveCardModel::None:
      return E_NOTIMPL;
  }
  return *core ? S_OK : E_OUTOFMEMORY;
}

// ---- 1500TV ------------------------------------------------------------------------------

HRESULT CTVCore1500TV::AddCaptureDevice(const std::string& devicePath, REFCLSID category,
                                        IBaseFilter** filter) {
  if (category != AM_KSCATEGORY_TVTUNER)
    return CTVCore::AddCaptureDevice(devicePath, category, filter);
  // "\\?\pci#ven_..#4&..&0&0020#{..}\global" ->
  // "SYSTEM\CurrentControlSet\Enum\pci\ven_..\4&..&0&0020"
  std::string path = PlainDevicePath(devicePath);
  const std::size_t hash = path.rfind('#');
  if (hash == std::string::npos) return E_FAIL;
  path.resize(hash);
  for (char& c : path)
    if (c == '#') c = '\\';
  constexpr std::string_view kDevicePrefix = "\\\\?";
  if (!path.starts_with(kDevicePrefix)) return E_FAIL;
  const std::string key = "SYSTEM\\CurrentControlSet\\Enum" + path.substr(kDevicePrefix.size());
  HKEY entry = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &entry) != ERROR_SUCCESS) {
    PEL_TRACE(mrllive, "no device entry %s", key.c_str());
    return E_FAIL;
  }
  RegCloseKey(entry);
  const std::string prefix = ReadMachineText(key.c_str(), "ParentIdPrefix");
  if (prefix.empty()) {
    PEL_TRACE(mrllive, "device entry %s has no ParentIdPrefix", key.c_str());
    return E_FAIL;
  }
  return CTVCore::AddCaptureDevice("\\\\?\\stream#elsatune#" + prefix + "&0#", category, filter);
}

IPin* CTVCore1500TV::GetStreamOutPin() {
  // The card's program stream: the capture filter's output that carries MEDIATYPE_Stream
  // (the driver puts it first), output 0 when none says so.
  for (int i = 0;; ++i) {
    IPin* pin = GetPinByIndex(capture_, 1, i);
    if (!pin) break;
    CComPtr<IEnumMediaTypes> types;
    if (FAILED(pin->EnumMediaTypes(&types)) || !types) continue;
    AM_MEDIA_TYPE* mt = nullptr;
    bool stream = false;
    while (!stream && types->Next(1, &mt, nullptr) == S_OK && mt) {
      stream = mt->majortype == MEDIATYPE_Stream;
      DeleteMediaType(mt);
      mt = nullptr;
    }
    if (stream) return pin;
  }
  return GetPinByIndex(capture_, 1, 0);
}

HRESULT CTVCore1500TV::SetupFilters(const CLivePreset& preset) {
  const HRESULT base = CTVCore::SetupFilters(preset);
  if (FAILED(base)) return base;
  CCardHelperLibrary library(kModel1500TV);
  if (auto* bridge = library.Function<HWInitNone>("AVER_SetCardBusBridgeReg")) bridge();
  if (auto* init = library.Function<HWInitNone>("AVER_HWInit")) init();
  auto* complete = library.Function<IsFwComplete>("AVER_IsFWComplete");
  for (int i = 0; i < 14; ++i) {
    int done = 0;
    if (complete) complete(capture_, &done);
    if (done == 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  const int programmed = ProgramMpegBlock(library, capture_, preset, [&](LiveMpegBlock& block) {
    block.word[live_mpeg::kAudioBitrate] = static_cast<std::int32_t>(preset.AudioBitrate);
    block.word[live_mpeg::kStreamType] = 0;
  });
  if (programmed != 0) {
    PEL_TRACE(mrllive, "1500TV encoder not programmed");
    return E_INVALIDARG;
  }
  return base;
}

// ---- M111 --------------------------------------------------------------------------------

HRESULT CTVCoreM111::AddFilters(const std::string& devicePath) {
  HRESULT hr = CTVCore::AddFilters(devicePath);
  if (SUCCEEDED(hr)) hr = codec_.AddFilters();
  if (SUCCEEDED(hr)) hr = AddCaptureDevice(devicePath, KSCATEGORY_ENCODER, &encoder_);
  return hr;
}

IPin* CTVCoreM111::GetAudioPin() {
  // The capture filter's PCM output: output 3 on the card's driver; a driver that orders
  // its pins otherwise is asked for its first output that offers audio.
  for (int i = 0;; ++i) {
    IPin* pin = GetPinByIndex(capture_, 1, i);
    if (!pin) break;
    CComPtr<IEnumMediaTypes> types;
    if (FAILED(pin->EnumMediaTypes(&types)) || !types) continue;
    AM_MEDIA_TYPE* mt = nullptr;
    bool audio = false;
    if (types->Next(1, &mt, nullptr) == S_OK && mt) {
      audio = mt->majortype == MEDIATYPE_Audio;
      DeleteMediaType(mt);
    }
    if (audio) return pin;
  }
  return GetPinByIndex(capture_, 1, 3);
}

HRESULT CTVCoreM111::PreConnectFilters() {
  HRESULT hr = CTVCore::PreConnectFilters();
  if (FAILED(hr)) return hr;
  IPin* feed = GetPinByIndex(capture_, 1, 5);
  IPin* in = GetPinByIndex(encoder_, 0, 0);
  if (!feed || !in) return E_FAIL;
  hr = graph_->ConnectDirect(feed, in, nullptr);
  if (FAILED(hr)) return hr;
  return codec_.ConnectCodec();
}

HRESULT CTVCoreM111::SetupFilters(const CLivePreset& preset) {
  HRESULT hr = CTVCore::SetupFilters(preset);
  if (FAILED(hr)) return hr;
  mixer_.Setup();
  hr = codec_.SetAudioBitrate(preset);
  if (FAILED(hr)) return hr;
  {
    CCardHelperLibrary library(kModelM111);
    static const int kBoard = 4;
    if (auto* init = library.Function<HWInitCode>("AVER_HWInit")) init(&kBoard);
    ProgramMpegBlock(library, encoder_, preset,
                     [](LiveMpegBlock& block) { block.word[live_mpeg::kStreamType] = 0; });
  }
  return SetStreamFormat(GetEncoderVideoPin(), static_cast<LONG>(preset.Width),
                         static_cast<LONG>(preset.Height), MEDIASUBTYPE_MPEG2_VIDEO);
}

HRESULT CTVCoreM111::Destroy() {
  mixer_.Close();
  encoder_.Release();
  // The graph goes first: the codec's filters are released only once nothing streams.
  const HRESULT hr = CTVCore::Destroy();
  codec_.ReleaseFilters();
  return hr;
}

// ---- M775 --------------------------------------------------------------------------------

HRESULT CTVCoreM775::AddFilters(const std::string& devicePath) {
  HRESULT hr = CTVCore::AddFilters(devicePath);
  if (SUCCEEDED(hr)) hr = AddCaptureDevice(devicePath, KSCATEGORY_ENCODER, &encoder_);
  return hr;
}

HRESULT CTVCoreM775::PreConnectFilters() {
  HRESULT hr = CTVCore::PreConnectFilters();
  if (FAILED(hr)) return hr;
  IPin* feed = GetPinByIndex(capture_, 1, 4);
  IPin* in = GetPinByIndex(encoder_, 0, 0);
  if (!feed || !in) return E_FAIL;
  return graph_->ConnectDirect(feed, in, nullptr);
}

HRESULT CTVCoreM775::SetupFilters(const CLivePreset& preset) {
  const HRESULT base = CTVCore::SetupFilters(preset);
  if (FAILED(base)) return base;
  CCardHelperLibrary library(kModelM775);
  static const int kBoard = 9;
  if (auto* init = library.Function<HWInitCode>("AVER_HWInit")) init(&kBoard);
  ProgramMpegBlock(library, capture_, preset, [&](LiveMpegBlock& block) {
    block.word[live_mpeg::kAudioBitrate] = static_cast<std::int32_t>(preset.AudioBitrate);
    block.word[live_mpeg::kWord24] = 0;
    block.word[live_mpeg::kWord32] = 3;
  });
  return base;
}

HRESULT CTVCoreM775::Destroy() {
  encoder_.Release();
  return CTVCore::Destroy();
}
