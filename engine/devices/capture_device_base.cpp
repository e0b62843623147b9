/*
 * Builds and drives the DirectShow graph of a capture card: it finds the card's video input among
 * the enumerated devices, adds it as the capture filter and works the tuner, crossbar and TV audio
 * found upstream of it. CDeviceGraph sets up the device enumerator, the graph and the capture
 * graph builder that the CCaptureDevice methods work on. InitializeCommon reads the device table
 * and settles devicePath_; AddCaptureFilter turns that path into capture_, which FindInterface
 * needs before a tuning, input or audio call can reach the hardware. Device searches share one
 * walk, ForEachDevice, and differ in the callback they pass.
 */
#include "engine/devices/capture_device_base.h"

#include "engine/devices/device_table.h"
#include "engine/graph/device_lookup.h"
#include "engine/graph/graph_helpers.h"
#include "engine/player/playback_graph.h"
#include "filters/VELVIEW/velview_interfaces.h"
#include "foundation/log/log.h"
#include "foundation/log/log_reg_key.h"
#include "foundation/record_request.h"
#include "interface/app_controller.h"
#include "interface/record_settings.h"
#include "interface/settings.h"
#include "platform/com/automation.h"
#include "platform/com/class_table.h"
#include "platform/dshow/clock.h"
#include "platform/hw/helper_library.h"
#include "platform/win/ascii.h"
#include "platform/win/codepage.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"
#include "platform/win/trace.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

PEL_TRACE_CHANNEL(capdev);

using Utlo::Log::LogHResult;
using Utlo::Log::LogPrintf;

namespace {

// Log categories: kCat marks graph building, device lookup and connections, kDetail the volume,
// tuner, crossbar and TV audio calls.
constexpr DWORD kCat = 0x20000000;
constexpr DWORD kDetail = 0x80000000;

// Accepts a null source and answers null for it, so callers may pass graph_.Get() unchecked and
// need to test only the result. The returned pointer holds its own reference.
template <typename I, typename From>
CComPtr<I> Query(From* from) {
  CComPtr<I> p;
  if (from) from->QueryInterface(I::kIid, reinterpret_cast<void**>(&p));
  return p;
}

std::string Narrow(const std::u16string& s) {
  std::string out;
  pel::Utf16ToUtf8(s, out);
  return out;
}

std::u16string Wide(std::string_view s) {
  std::u16string out;
  pel::Utf8ToUtf16(s, out);
  return out;
}

// Folds only a to z, so the result does not depend on the locale. Device paths are compared
// through it because the same path can turn up in different case.
std::u16string Upper(const std::u16string& s) {
  std::u16string out = s;
  for (char16_t& c : out)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return out;
}

void SleepMs(DWORD ms) {
  // Zero skips the call altogether, so a device without a settle time does not give up its time
  // slice.
  if (ms) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

// ---- CDeviceGraph ---------------------------------------------------------------------

CDeviceGraph::CDeviceGraph(bool empty) {
  // An empty object creates nothing and leaves its pointers null; the methods below test graph_ or
  // the queried interface for that case.
  if (empty) return;
  // Each step runs only if the one before succeeded, so creation_ ends up holding the first
  // failure. After a failure the pointers of the earlier steps can still be set, which means a
  // non-null graph_ alone does not prove that the builder exists.
  creation_ = devices_.CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER);
  if (SUCCEEDED(creation_)) creation_ = graph_.CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER);
  if (SUCCEEDED(creation_))
    creation_ = builder_.CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER);
  // Ties the builder to this graph; FindInterface then searches the same graph that AddFilter
  // fills.
  if (SUCCEEDED(creation_)) creation_ = builder_->SetFiltergraph(graph_);
  LogHResult(creation_, kCat, 10000700, "device graph");
}

CDeviceGraph::~CDeviceGraph() {
  // The graph is stopped while the object still holds it, before the members release their
  // references and the filters go away.
  if (auto control = Query<IMediaControl>(graph_.Get())) control->Stop();
}

HRESULT CDeviceGraph::SetState(int state) {
  // Without a graph, a request for state 0 (stopped) is already fulfilled and succeeds; running or
  // pausing is an error.
  if (!graph_) return state == 0 ? S_OK : E_UNEXPECTED;
  if (!Query<IMediaControl>(graph_.Get())) return E_NOINTERFACE;
  // An asynchronous change is waited for, at most the graph helpers' bound.
  const HRESULT hr = SetGraphState(graph_, static_cast<OAFilterState>(state));
  LogHResult(hr, kCat, 10000701, "%d", state);
  return hr;
}

HRESULT CDeviceGraph::GetState(int& state) {
  // The caller gets 0 (stopped) for a missing graph and on every failure, so the value is defined
  // even when the result is ignored.
  state = 0;
  if (!graph_) return S_OK;
  auto control = Query<IMediaControl>(graph_.Get());
  if (!control) return E_NOINTERFACE;
  OAFilterState now = 0;
  // Waits at most 100 ms for a state change in progress. An answer that the change is still under
  // way is also a success code, so the state is passed on then too.
  const HRESULT hr = control->GetState(100, &now);
  if (SUCCEEDED(hr)) state = static_cast<int>(now);
  return hr;
}

HRESULT CDeviceGraph::AddFilter(IBaseFilter* filter, const std::u16string& name) {
  if (!graph_) return E_UNEXPECTED;
  if (!filter) return E_INVALIDARG;
  const HRESULT hr = graph_->AddFilter(filter, name.c_str());
  LogHResult(hr, kCat, 10000702, "%s", Narrow(name).c_str());
  return hr;
}

HRESULT CDeviceGraph::RemoveFilter(IBaseFilter* filter) {
  if (!graph_) return E_UNEXPECTED;
  if (!filter) return E_INVALIDARG;
  return graph_->RemoveFilter(filter);
}

HRESULT CDeviceGraph::RemoveFilterByName(const std::u16string& name) {
  if (!graph_) return E_UNEXPECTED;
  // The name is the one given to AddFilter. No filter of that name is not an error: S_FALSE tells
  // the caller that nothing was removed.
  CComPtr<IBaseFilter> filter(FindFilterByName(graph_, name.c_str()));
  return filter ? DisconnectAndRemove(filter) : S_FALSE;
}

// Breaks every connection of the filter before taking it out, so that its neighbours are left with
// free pins that can be connected again.
HRESULT CDeviceGraph::DisconnectAndRemove(IBaseFilter* filter) {
  if (!graph_) return E_UNEXPECTED;
  if (!filter) return E_INVALIDARG;
  CComPtr<IEnumPins> pins;
  if (SUCCEEDED(filter->EnumPins(&pins)) && pins) {
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK && pin) {
      CComPtr<IPin> peer;
      // Disconnect acts on one pin only, so both ends are undone, the peer first: once the
      // filter's own pin is disconnected, ConnectedTo could no longer name the peer.
      if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) graph_->Disconnect(peer);
      graph_->Disconnect(pin);
      // Next hands over a reference with each pin; it is released here, and the pointer is cleared
      // so that the loop test cannot see an old pin.
      pin->Release();
      pin = nullptr;
    }
  }
  return graph_->RemoveFilter(filter);
}

HRESULT CDeviceGraph::RemoveAllFilters() {
  if (!graph_) return E_UNEXPECTED;
  for (;;) {
    // A new enumerator is taken for each filter, because removing one changes the graph and makes
    // the enumerator stale. The first filter is removed repeatedly until none is left.
    CComPtr<IEnumFilters> filters;
    HRESULT hr = graph_->EnumFilters(&filters);
    if (FAILED(hr) || !filters) return hr;
    CComPtr<IBaseFilter> filter;
    if (filters->Next(1, &filter, nullptr) != S_OK || !filter) return S_OK;
    hr = DisconnectAndRemove(filter);
    // Stopping here is what ends the loop on failure: a filter that cannot be removed would
    // otherwise come up first again and again.
    if (FAILED(hr)) return hr;
  }
}

// Chooses the graph's clock: 0 runs without one, so samples are not held back for their time
// stamps, 2 takes a new system clock, 3 the clock of the filter that ClockFilter names, and other
// values leave the choice to the graph. When the wanted clock is missing, the call fails and the
// present clock stays.
HRESULT CDeviceGraph::SetSyncSource(int mode) {
  if (!graph_) return E_UNEXPECTED;
  auto media = Query<IMediaFilter>(graph_.Get());
  if (!media) return E_NOINTERFACE;
  HRESULT hr = S_OK;
  switch (mode) {
    case 0:
      hr = media->SetSyncSource(nullptr);
      break;
    case 2: {
      CComPtr<IReferenceClock> clock;
      // Attach takes over the reference the new clock is created with; the graph keeps its own, so
      // the local one may go at the end of the case.
      clock.Attach(static_cast<IReferenceClock*>(CSystemClock::Create()));
      hr = clock ? media->SetSyncSource(clock) : E_OUTOFMEMORY;
      break;
    }
    case 3: {
      auto clock = Query<IReferenceClock>(ClockFilter());
      // A null clock must not be passed on, because to the graph it means running without a clock,
      // which is mode 0.
      hr = clock ? media->SetSyncSource(clock) : E_NOINTERFACE;
      break;
    }
    default:
      hr = graph_->SetDefaultSyncSource();
      break;
  }
  LogHResult(hr, kCat, 10000703, "%d", mode);
  return hr;
}

LRESULT CDeviceGraph::DrainGraphEvents(WPARAM, LPARAM graph) {
  // The message carries the graph it was sent for. One still queued from another graph does not
  // match and is dropped, so it cannot drain the present graph's events.
  if (!graph_ || graph != reinterpret_cast<LPARAM>(graph_.Get())) return 0;
  auto events = Query<IMediaEventEx>(graph_.Get());
  if (!events) return 0;
  // One message can stand for several events, so the queue is read with a zero timeout until it is
  // empty. Each event's parameters are freed because they may own strings or interfaces.
  LONG code = 0;
  LONG_PTR a = 0, b = 0;
  while (events->GetEvent(&code, &a, &b, 0) == S_OK) events->FreeEventParams(code, a, b);
  return 0;
}

long CDeviceGraph::GraphVolume() {
  auto audio = Query<IBasicAudio>(graph_.Get());
  LONG volume = 0;
  // A missing graph, a graph without audio and a failed read all give kVolumeUnknown, so callers
  // must test for that value before using the result as a volume.
  if (!audio || FAILED(audio->get_Volume(&volume))) return kVolumeUnknown;
  return volume;
}

void CDeviceGraph::SetGraphVolume(long volume) {
  if (auto audio = Query<IBasicAudio>(graph_.Get())) {
    const HRESULT hr = audio->put_Volume(static_cast<LONG>(volume));
    LogHResult(hr, kDetail, 10000704, "%ld", volume);
  }
}

// ---- CCaptureDevice: initialisation and device lookup --------------------------------

CCaptureDevice::~CCaptureDevice() { capture_.Release(); }

int CurrentViewMode() {
  IAppController* app = GetAppController();
  // Without a controller the single view is assumed, and InitializeCommon picks its live format
  // from that answer.
  return app ? app->GetViewMode() : kViewModeSingle;
}

std::string HelperLibraryFile(const std::string& helperDll) { return pel::hw::HelperLibraryPath(helperDll).string(); }

bool CCaptureDevice::InitializeCommon(const std::string& deviceTablePath, const std::string& modelName,
                                      const std::u16string& devicePath, const std::string& matchedId,
                                      DWORD deviceNumber) {
  // These members are set before the search at the end, since ReFindDevice starts from devicePath_
  // and uses deviceNumber_ to find the device's own DeviceOrder entry.
  deviceTablePath_ = deviceTablePath;
  modelName_ = modelName;
  devicePath_ = devicePath;
  deviceNumber_ = deviceNumber;
  const CDeviceTableSection table(deviceTablePath, modelName);
  // The values written to the driver for languages A, B and C. The defaults 16, 32 and 64 equal
  // the standard AMTVAUDIO mode bits; a table entry replaces them for a driver that expects
  // others.
  tvAudioModes_[0] = table.GetInt("TVAudioMain", 16);
  tvAudioModes_[1] = table.GetInt("TVAudioSub", 32);
  tvAudioModes_[2] = table.GetInt("TVAudioDual", 64);
  const int view = CurrentViewMode();
  // Views 1 and 2 use the Live keys with 720x480 as default, other views the MultiLive keys with
  // 352x240. The view is read once here, so live_ does not follow a later change of view.
  const char* prefix = view == 1 || view == 2 ? "Live" : "MultiLive";
  // Builds the table keys from the stem: "PinP" reads PinPWidth, PinPHeight, PinPBitcount and
  // PinPMediaSubType. A missing or zero subtype becomes YUY2, which fits the default of 16 bits
  // per pixel.
  auto read = [&](const char* stem, int w, int h, CaptureFormat& f) {
    const std::string s(stem);
    const std::string width = s + "Width";    // not a registry value: a device table key
    const std::string height = s + "Height";  // not a registry value: a device table key
    f.width = table.GetInt(width.c_str(), w);
    f.height = table.GetInt(height.c_str(), h);
    f.bitCount = static_cast<WORD>(table.GetInt((s + "Bitcount").c_str(), 16));
    f.subtype = table.GetGuid((s + "MediaSubType").c_str());
    if (f.subtype == GUID{}) f.subtype = kSubtypeYuy2;
  };
  if (view == 1 || view == 2)
    read(prefix, 720, 480, live_);
  else
    read(prefix, 352, 240, live_);
  read("PinP", 352, 240, pinp_);
  swMpegBitCount_ = static_cast<WORD>(table.GetInt("CaptureSWMPEGBitcount", 16));
  swMpegSubtype_ = table.GetGuid("CaptureSWMPEGMediaSubType");
  const std::string output = table.GetString("AudioOutput", "", 256);
  analogAudioOutput_ = output == "ANALOG";
  distinguishSoundMultiplex_ = table.GetInt("DistinguishSoundMultiplex", 1) != 0;
  // On failure the path is emptied so that later calls cannot match a device that is gone; the
  // formats read above stay set.
  if (!ReFindDevice(matchedId)) {
    devicePath_.clear();
    LogPrintf(kCat, 10000705, "device not found: %s", matchedId.c_str());
    return false;
  }
  return true;
}

// Walks one device category and passes each moniker with its path and friendly name to the
// callback, which returns true to stop. Answers S_OK when stopped and S_FALSE when the list ran
// out. The moniker is valid only during the callback unless it takes a reference.
HRESULT CCaptureDevice::ForEachDevice(
    const GUID& category, const std::function<bool(IMoniker*, const std::u16string&, const std::u16string&)>& fn) {
  if (!devices_) return E_UNEXPECTED;
  CComPtr<IEnumMoniker> monikers;
  const HRESULT hr = devices_->CreateClassEnumerator(category, &monikers, 0);
  // An empty category makes CreateClassEnumerator answer S_FALSE with no enumerator, hence the
  // test against S_OK. Callers therefore see an empty category as E_FAIL, not as "not found".
  if (hr != S_OK || !monikers) return E_FAIL;
  IMoniker* m = nullptr;
  while (monikers->Next(1, &m, nullptr) == S_OK && m) {
    CComPtr<IMoniker> moniker;
    // Takes over the reference from Next, so every way out of the loop body, including continue,
    // releases it.
    moniker.Attach(m);
    m = nullptr;
    CComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IPropertyBag::kIid, reinterpret_cast<void**>(&bag))) || !bag)
      continue;
    // A device that lacks either property is still reported, with an empty string in its place;
    // callbacks that match on the path have to allow for that.
    std::u16string path, name;
    VARIANT v;
    VariantInit(&v);
    if (SUCCEEDED(bag->Read(u"DevicePath", &v, nullptr)) && v.vt == VT_BSTR) path = Wide(pel::BstrView(v.bstrVal));
    // Frees the string and resets the variant, so the second read cannot leak the first value or
    // mistake it for its own.
    VariantClear(&v);
    if (SUCCEEDED(bag->Read(u"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR) name = Wide(pel::BstrView(v.bstrVal));
    VariantClear(&v);
    if (fn(moniker, path, name)) return S_OK;
  }
  return S_FALSE;
}

namespace {
// Creates the filter behind the moniker; on success the caller owns the reference placed in
// *filter.
HRESULT Bind(IMoniker* moniker, IBaseFilter** filter) {
  return moniker->BindToObject(nullptr, nullptr, IBaseFilter::kIid, reinterpret_cast<void**>(filter));
}
}  // namespace

HRESULT CCaptureDevice::FindFilterByDevicePath(const GUID& category, IBaseFilter** filter, const std::u16string& path) {
  if (!filter) return E_POINTER;
  *filter = nullptr;
  const std::u16string want = Upper(path);
  // Starts as a failure, so an unmatched path and a failed enumeration both end in E_FAIL without
  // a look at the result of ForEachDevice.
  HRESULT bound = E_FAIL;
  ForEachDevice(category, [&](IMoniker* m, const std::u16string& p, const std::u16string&) {
    // Devices without a path are passed over, so an empty search path finds nothing. A match ends
    // the walk even if binding fails, as a path names one device.
    if (p.empty() || Upper(p) != want) return false;
    bound = Bind(m, filter);
    return true;
  });
  return SUCCEEDED(bound) && *filter ? S_OK : E_FAIL;
}

HRESULT CCaptureDevice::DevicePathExists(const GUID& category, const std::u16string& path, bool& exists) {
  exists = false;
  const std::u16string want = Upper(path);
  const HRESULT hr = ForEachDevice(category, [&](IMoniker*, const std::u16string& p, const std::u16string&) {
    // The assignment is also the stop signal: the walk ends at the first match with exists true,
    // otherwise exists keeps the answer for the last device, which is false.
    return exists = !p.empty() && Upper(p) == want;
  });
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CCaptureDevice::FriendlyNameExists(const GUID& category, const std::u16string& name, bool& exists) {
  exists = false;
  const HRESULT hr = ForEachDevice(category, [&](IMoniker*, const std::u16string&, const std::u16string& n) {
    return exists = n == name;
  });
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CCaptureDevice::FindFilterByFriendlyName(const GUID& category, IBaseFilter** filter,
                                                 const std::u16string& name) {
  if (!filter) return E_POINTER;
  *filter = nullptr;
  HRESULT bound = E_UNEXPECTED;
  ForEachDevice(category, [&](IMoniker* m, const std::u16string&, const std::u16string& n) {
    if (n != name) return false;
    bound = Bind(m, filter);
    // Friendly names need not be unique, so a device that cannot be bound does not end the search;
    // the next one with the same name is tried.
    return SUCCEEDED(bound);
  });
  return SUCCEEDED(bound) && *filter ? S_OK : E_UNEXPECTED;
}

// Finds the same hardware in another category. Its paths there differ in the class GUID after the
// last '#', so only the part up to and including that '#' is compared: from
// "pci#ven_1&dev_2#3#{guid}" the prefix is "PCI#VEN_1&DEV_2#3#".
HRESULT CCaptureDevice::FindFilterByDevicePathPrefix(const GUID& category, IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  *filter = nullptr;
  const size_t hash = devicePath_.rfind(u'#');
  const std::u16string prefix = Upper(hash == std::u16string::npos ? std::u16string() : devicePath_.substr(0, hash + 1));
  HRESULT bound = E_FAIL;
  ForEachDevice(category, [&](IMoniker* m, const std::u16string& p, const std::u16string&) {
    if (Upper(p).rfind(prefix, 0) != 0) return false;
    bound = Bind(m, filter);
    return true;
  });
  return SUCCEEDED(bound) && *filter ? S_OK : E_FAIL;
}

HRESULT CCaptureDevice::CollectDevicePaths(const GUID& category, const std::string& identifier,
                                           std::vector<std::u16string>& paths) {
  paths.clear();
  std::string id = identifier;
  // Device paths use '#' where hardware identifiers use a backslash; "PCI\VEN_1" has to become
  // "PCI#VEN_1" to be found inside a path.
  std::replace(id.begin(), id.end(), '\\', '#');
  const std::u16string want = Upper(Wide(id));
  // An empty identifier is refused because it would be found in every path and make each device a
  // candidate.
  if (want.empty()) return E_INVALIDARG;
  const HRESULT hr = ForEachDevice(category, [&](IMoniker*, const std::u16string& p, const std::u16string&) {
    if (Upper(p).find(want) != std::u16string::npos) paths.push_back(p);
    return false;
  });
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CCaptureDevice::EnumerateFriendlyNames(const GUID& category, std::vector<std::u16string>& names) {
  names.clear();
  const HRESULT hr = ForEachDevice(category, [&](IMoniker*, const std::u16string&, const std::u16string& n) {
    // Returning false keeps the walk going to the end. Names stay in enumeration order, with
    // duplicates and empty names included.
    names.push_back(n);
    return false;
  });
  return FAILED(hr) ? hr : S_OK;
}

// The configured path is only ever compared with the paths the device enumerator gives;
// a DeviceOrder value is never opened or run.
bool CCaptureDevice::ReFindDevice(const std::string& matchedId) {
  // Three steps: keep the present path if the device is still there, otherwise collect the devices
  // that match the hardware identifier, then drop those that DeviceOrder assigns to other device
  // numbers. This lets two equal cards keep their own numbers when one is moved to another slot.
  bool exists = false;
  if (!devicePath_.empty() && SUCCEEDED(DevicePathExists(CLSID_VideoInputDeviceCategory, devicePath_, exists)) &&
      exists)
    return true;
  std::vector<std::u16string> candidates;
  if (FAILED(CollectDevicePaths(CLSID_VideoInputDeviceCategory, matchedId, candidates)) || candidates.empty())
    return false;
  Utlo::CLogRegKey order;
  const std::string key = pel::reg::kDeviceOrderKey;
  if (FAILED(order.Create(HKEY_LOCAL_MACHINE, key.c_str(), nullptr, 0, KEY_READ | KEY_WRITE, nullptr, nullptr))) {
    LogPrintf(kCat, 10000706, "DeviceOrder not opened: %s", key.c_str());
    return false;
  }
  // DeviceOrder holds one path per device number, and the first other number without a value ends
  // the list. The device's own entry is skipped because it may hold the old path. With number 1,
  // candidates A and B and entry 0 = A, B is left and taken.
  for (DWORD n = 0;; ++n) {
    if (n == deviceNumber_) continue;
    std::string taken;
    if (FAILED(order.QueryCString(std::to_string(n).c_str(), taken, 128, 7))) break;
    const std::u16string other = Upper(Wide(taken));
    std::erase_if(candidates, [&](const std::u16string& c) { return Upper(c) == other; });
  }
  if (candidates.empty()) return false;
  devicePath_ = candidates.front();
  const std::string value = Narrow(devicePath_);
  // The length includes the terminating null, as REG_SZ requires. A failed write is only logged:
  // the device works with the new path now, but the other devices' searches will not see it as
  // taken.
  const LSTATUS st = RegSetValueExA(order.Key(), std::to_string(deviceNumber_).c_str(), 0, REG_SZ,
                                    reinterpret_cast<const BYTE*>(value.c_str()), static_cast<DWORD>(value.size() + 1));
  if (st != ERROR_SUCCESS) LogPrintf(kCat, 10000707, "DeviceOrder not written: %s", key.c_str());
  if (IAppController* app = GetAppController()) app->SetDevicePath(devicePath_);
  PEL_TRACE(capdev, "device found again under %s", value.c_str());
  return true;
}

// ---- the capture filter --------------------------------------------------------------

HRESULT CCaptureDevice::AddCaptureFilter() {
  CComPtr<IBaseFilter> filter;
  HRESULT hr = FindFilterByDevicePath(CLSID_VideoInputDeviceCategory, &filter, devicePath_);
  LogHResult(hr, kCat, 10000708, "%s", Narrow(devicePath_).c_str());
  if (FAILED(hr)) return hr;
  // The first search yields only the filter, so a second walk fetches its friendly name. The name
  // becomes the filter's name in the graph; a device without one gets its path instead.
  std::u16string name;
  const std::u16string want = Upper(devicePath_);
  ForEachDevice(CLSID_VideoInputDeviceCategory, [&](IMoniker*, const std::u16string& p, const std::u16string& n) {
    if (Upper(p) != want) return false;
    name = n;
    return true;
  });
  if (name.empty()) name = devicePath_;
  hr = AddFilter(filter, name);
  if (FAILED(hr)) return hr;
  // Set only after the graph took the filter, so a non-null capture_ means a filter that was added
  // successfully.
  capture_ = filter;
  captureName_ = Narrow(name);
  return S_OK;
}

void CCaptureDevice::ReleaseCaptureFilter() {
  captureName_.clear();
  // Disconnected and taken out while capture_ still holds a reference; without a graph there is
  // nothing to undo and only the reference is dropped.
  if (capture_ && graph_) DisconnectAndRemove(capture_);
  capture_.Release();
}

HRESULT CCaptureDevice::FindInterface(REFIID iid, void** object) {
  if (!builder_ || !capture_) return E_NOINTERFACE;
  // Searches upstream from the capture filter, which is where the tuner, crossbar and TV audio
  // filters sit. Without a builder or capture filter the answer is E_NOINTERFACE, the same as for
  // a card that lacks the interface.
  return builder_->FindInterface(&LOOK_UPSTREAM_ONLY, nullptr, capture_, iid, object);
}

// ---- tuner, crossbar, TV audio -------------------------------------------------------

bool CCaptureDevice::HasTuner(bool recheck) {
  // tunerState_ keeps the answer: 0 not known, 1 no tuner, 2 tuner present. Errors other than
  // E_NOINTERFACE leave it as it was, so an unknown state is asked again next time. A call before
  // AddCaptureFilter stores "no tuner", and only recheck makes it look again.
  if (recheck || tunerState_ == 0) {
    CComPtr<IAMTVTuner> tuner;
    const HRESULT hr = FindInterface(IAMTVTuner::kIid, reinterpret_cast<void**>(&tuner));
    if (SUCCEEDED(hr) && tuner)
      tunerState_ = 2;
    else if (hr == E_NOINTERFACE)
      tunerState_ = 1;
  }
  return tunerState_ == 2;
}

void CCaptureDevice::ApplyTunerDefaults() {
  CComPtr<IAMTVTuner> tuner;
  // A card without a tuner is left alone. Failures of the two settings below are logged and do not
  // reach the caller.
  if (FAILED(FindInterface(IAMTVTuner::kIid, reinterpret_cast<void**>(&tuner))) || !tuner) return;
  LogHResult(tuner->put_CountryCode(countryCode_), kDetail, 10000709, "put_CountryCode(%ld)",
             static_cast<long>(countryCode_));
  LogHResult(tuner->put_Mode(AMTUNER_MODE_TV), kDetail, 10000710, "put_Mode");
}

// Sets input and mode before the channel, since both decide how the channel number is understood.
// Unforced, the two are written only when they differ or cannot be read; the channel is written
// either way. The result is that of put_Channel alone.
HRESULT CCaptureDevice::TuneTuner(LONG channel, LONG tunerInput, LONG tunerMode, bool force) {
  if (channel == -1) return E_INVALIDARG;
  if (!builder_) return E_UNEXPECTED;
  CComPtr<IAMTVTuner> tuner;
  HRESULT hr = FindInterface(IAMTVTuner::kIid, reinterpret_cast<void**>(&tuner));
  if (FAILED(hr) || !tuner) return FAILED(hr) ? hr : E_NOINTERFACE;
  const auto input = static_cast<TunerInputType>(tunerInput);
  const auto mode = static_cast<AMTunerModeType>(tunerMode);
  if (force) {
    LogHResult(tuner->put_InputType(0, input), kDetail, 10000711, "put_InputType(%ld)", static_cast<long>(tunerInput));
    LogHResult(tuner->put_Mode(mode), kDetail, 10000712, "put_Mode(%ld)", static_cast<long>(tunerMode));
  } else {
    TunerInputType nowInput{};
    if (FAILED(tuner->get_InputType(0, &nowInput)) || nowInput != input)
      LogHResult(tuner->put_InputType(0, input), kDetail, 10000711, "put_InputType(%ld)",
                 static_cast<long>(tunerInput));
    AMTunerModeType nowMode{};
    if (FAILED(tuner->get_Mode(&nowMode)) || nowMode != mode)
      LogHResult(tuner->put_Mode(mode), kDetail, 10000712, "put_Mode(%ld)", static_cast<long>(tunerMode));
    LONG now = 0, vs = 0, as = 0;
    LogHResult(tuner->get_Channel(&now, &vs, &as), kDetail, 10000713, "get_Channel(%d)", static_cast<int>(now));
  }
  hr = tuner->put_Channel(channel, -1, -1);
  LogHResult(hr, kDetail, 10000714, "put_Channel(%d)", static_cast<int>(channel));
  return hr;
}

HRESULT CCaptureDevice::Tune(DWORD inputKind, LONG channel, bool force) {
  // videoType 0 means that no crossbar input is wanted and tunerInput -1 that no tuner is. The
  // mark has to be negative because TunerInputCable is 0.
  LONG videoType = 0, audioIndex = 0, tunerInput = -1, tunerMode = 0;
  switch (inputKind) {
    case Input_Antenna: videoType = PhysConn_Video_Tuner, tunerInput = TunerInputAntenna, tunerMode = AMTUNER_MODE_TV; break;
    case Input_Cable: videoType = PhysConn_Video_Tuner, tunerInput = TunerInputCable, tunerMode = AMTUNER_MODE_TV; break;
    case Input_Video: videoType = PhysConn_Video_Composite; break;
    case Input_SVideo: videoType = PhysConn_Video_SVideo; break;
    case Input_FM:
      // Radio has no picture: its sound is taken from the second audio line input (index 1,
      // counted from 0) while the video goes to S-Video, and the tuner is switched to FM mode.
      videoType = PhysConn_Video_SVideo, audioIndex = 1, tunerInput = TunerInputAntenna,
      tunerMode = AMTUNER_MODE_FM_RADIO;
      break;
    default: break;
  }
  HRESULT crossbar = E_INVALIDARG, tuner = S_FALSE;
  bool tuned = false;
  if (videoType) {
    crossbar = SelectCrossbarInput(videoType, force, audioIndex);
    LogHResult(crossbar, kDetail, 10000715, "%d,%d", static_cast<int>(videoType), static_cast<int>(audioIndex));
  }
  if (tunerInput >= 0) {
    tuner = TuneTuner(channel, tunerInput, tunerMode, force);
    tuned = true;
    LogHResult(tuner, kDetail, 10000716, "%d,%d", static_cast<int>(inputKind), static_cast<int>(channel));
  }
  // The wait comes after both crossbar and tuner have been set, and also when they failed, so
  // every caller returns after the card had its time to settle.
  SleepMs(tunerSettleMs_);
  // For tuner inputs the tuner's result counts and a crossbar failure shows only in the log; for
  // the others it is the crossbar's. An unknown input kind gives E_INVALIDARG.
  return tuned ? tuner : crossbar;
}

namespace {
// The index of the n-th pin (from 0) of a physical type on one side of the crossbar; -2 when none.
LONG CrossbarPin(IAMCrossbar* crossbar, bool input, LONG type, LONG nth) {
  LONG outputs = 0, inputs = 0;
  if (FAILED(crossbar->get_PinCounts(&outputs, &inputs))) return -2;
  for (LONG i = 0, seen = 0; i < (input ? inputs : outputs); ++i) {
    LONG related = 0, physical = 0;
    // seen is counted up only for pins of the right type, because && evaluates it last. With
    // inputs tuner, S-Video, line, line, a search for line with nth 1 passes index 2 (seen 0) and
    // returns 3 (seen 1).
    if (SUCCEEDED(crossbar->get_CrossbarPinInfo(input ? TRUE : FALSE, i, &related, &physical)) && physical == type &&
        seen++ == nth)
      return i;
  }
  return -2;
}
}  // namespace

HRESULT CCaptureDevice::SelectCrossbarInput(LONG videoType, bool force, LONG audioIndex) {
  if (!videoType) return E_INVALIDARG;
  if (!builder_) return E_UNEXPECTED;
  CComPtr<IAMCrossbar> crossbar;
  if (FAILED(FindInterface(IAMCrossbar::kIid, reinterpret_cast<void**>(&crossbar))) || !crossbar) return E_NOINTERFACE;
  // The sound follows the picture: the tuner's video goes with the tuner's audio, composite and
  // S-Video with a line input, and audioIndex picks among several pins of that type.
  const LONG audioType = videoType == PhysConn_Video_Tuner ? PhysConn_Audio_Tuner : PhysConn_Audio_Line;
  const LONG videoIn = CrossbarPin(crossbar, true, videoType, 0);
  const LONG audioIn = CrossbarPin(crossbar, true, audioType, audioIndex);
  const LONG videoOut = CrossbarPin(crossbar, false, PhysConn_Video_VideoDecoder, 0);
  const LONG audioOut = CrossbarPin(crossbar, false, PhysConn_Audio_AudioDecoder, 0);
  HRESULT hr = S_OK;
  // A forced switch routes both signals even if the video fails, and reports the video's error
  // before the audio's.
  if (force) {
    hr = crossbar->Route(videoOut, videoIn);
    LogHResult(hr, kDetail, 10000717, "%#x, %#x", static_cast<unsigned>(videoOut), static_cast<unsigned>(videoIn));
    const HRESULT a = crossbar->Route(audioOut, audioIn);
    LogHResult(a, kDetail, 10000718, "%#x, %#x", static_cast<unsigned>(audioOut), static_cast<unsigned>(audioIn));
    return FAILED(hr) ? hr : a;
  }
  // Starts at -1, no input routed, which differs from the -2 that CrossbarPin gives for a missing
  // pin; the two cannot be taken for a match. Video already routed correctly is left alone, while
  // audio is routed each time. A video failure ends the switch before the audio.
  LONG routed = -1;
  if (FAILED(crossbar->get_IsRoutedTo(videoOut, &routed)) || routed != videoIn) {
    hr = crossbar->Route(videoOut, videoIn);
    LogHResult(hr, kDetail, 10000717, "%#x, %#x", static_cast<unsigned>(videoOut), static_cast<unsigned>(videoIn));
    if (FAILED(hr)) return hr;
  }
  hr = crossbar->Route(audioOut, audioIn);
  LogHResult(hr, kDetail, 10000718, "%#x, %#x", static_cast<unsigned>(audioOut), static_cast<unsigned>(audioIn));
  return hr;
}

// Follows the route backwards: from the video decoder output to the input connected to it, then to
// that input's physical type. FM reads as S-Video here, because Tune routes both to that input.
HRESULT CCaptureDevice::GetRoutedVideoInputType(LONG& type) {
  type = 0;
  CComPtr<IAMCrossbar> crossbar;
  if (FAILED(FindInterface(IAMCrossbar::kIid, reinterpret_cast<void**>(&crossbar))) || !crossbar) return E_NOINTERFACE;
  const LONG out = CrossbarPin(crossbar, false, PhysConn_Video_VideoDecoder, 0);
  LONG in = -1, related = 0;
  HRESULT hr = crossbar->get_IsRoutedTo(out, &in);
  if (SUCCEEDED(hr)) hr = crossbar->get_CrossbarPinInfo(TRUE, in, &related, &type);
  return hr;
}

// Returns the mode now in force, which the caller passes back as currentMode next time. Languages
// 2, 3 and 4 ask for A, B and C; any other non-zero value, or a language not on offer, falls back
// to stereo and then to mono. With nothing suitable the old mode stays.
LONG CCaptureDevice::SetTVAudioLanguage(int language, bool force, LONG currentMode) {
  if (language == 0 || !builder_) return currentMode;
  CComPtr<IAMTVAudio> audio;
  if (FAILED(FindInterface(IAMTVAudio::kIid, reinterpret_cast<void**>(&audio))) || !audio) return currentMode;
  LONG available = 0;
  // A driver that cannot list its modes gets this fixed set; with 0 no mode would qualify and the
  // audio could not be switched at all.
  if (FAILED(audio->GetAvailableTVAudioModes(&available))) available = 0x73;
  LONG wanted = 0;
  const LONG asked = language == 2 ? AMTVAUDIO_MODE_LANG_A : language == 3 ? AMTVAUDIO_MODE_LANG_B
                     : language == 4 ? AMTVAUDIO_MODE_LANG_C : 0;
  if (asked && (available & asked))
    wanted = asked;
  else if (available & AMTVAUDIO_MODE_STEREO)
    wanted = AMTVAUDIO_MODE_STEREO;
  else if (available & AMTVAUDIO_MODE_MONO)
    wanted = AMTVAUDIO_MODE_MONO;
  if (!wanted) return currentMode;
  if (!force && currentMode == wanted) return currentMode;
  // Only the value sent to the driver comes from the device table; comparison and return use the
  // standard mode. If TVAudioSub is 16, language 3 writes 16 but returns AMTVAUDIO_MODE_LANG_B
  // (32).
  const LONG value = wanted == AMTVAUDIO_MODE_LANG_A   ? tvAudioModes_[0]
                     : wanted == AMTVAUDIO_MODE_LANG_B ? tvAudioModes_[1]
                     : wanted == AMTVAUDIO_MODE_LANG_C ? tvAudioModes_[2]
                                                       : wanted;
  const HRESULT hr = audio->put_TVAudioMode(value);
  LogHResult(hr, kDetail, 10000719, "%#x", static_cast<unsigned>(value));
  return SUCCEEDED(hr) ? wanted : currentMode;
}

// ---- renderers and connections -------------------------------------------------------

void CCaptureDevice::BindRendererSettings(IBaseFilter* renderer, bool suiteRenderer) {
  if (!suiteRenderer || !renderer) return;
  auto control = Query<IVideoRendererControl>(renderer);
  if (!control) return;
  const std::string key = pel::reg::kRendererKey;
  // The key has to be set before ReloadSettings, which then reads from it.
  control->SetRegistryKey(HKEY_CURRENT_USER, key.c_str());
  control->ReloadSettings();
}

HRESULT CCaptureDevice::ConnectPins(IPin* out, IPin* in, bool direct, const char* what) {
  if (!graph_) return E_UNEXPECTED;
  // A missing pin is reported here under the caller's text, so callers can pass on the result of a
  // pin search unchecked and get E_POINTER.
  if (!out || !in) {
    LogPrintf(kCat, 10000720, "no pin: %s", what);
    PEL_TRACE(capdev, "connection skipped, no pin: %s", what);
    return E_POINTER;
  }
  // A direct connection joins exactly these two pins or fails; otherwise the graph may insert
  // converters or decoders between them.
  const HRESULT hr = direct ? graph_->ConnectDirect(out, in, nullptr) : graph_->Connect(out, in);
  LogHResult(hr, kCat, 10000721, "%s", what);
  if (FAILED(hr)) PEL_TRACE(capdev, "connection refused (%#x): %s", static_cast<unsigned>(hr), what);
  return hr;
}

// Picks the filter's first input pin, whether or not it is already connected. A null filter or one
// without inputs leaves the pin null, and the pin version above logs that and answers E_POINTER.
HRESULT CCaptureDevice::ConnectPins(IPin* out, IBaseFilter* to, bool direct, const char* what) {
  CComPtr<IPin> in;
  if (to) {
    CComPtr<IEnumPins> pins;
    if (SUCCEEDED(to->EnumPins(&pins)) && pins) {
      IPin* p = nullptr;
      while (!in && pins->Next(1, &p, nullptr) == S_OK && p) {
        PIN_DIRECTION dir{};
        // The assignment takes its own reference, so the one from Next can be released right after
        // it, match or not.
        if (SUCCEEDED(p->QueryDirection(&dir)) && dir == PINDIR_INPUT) in = p;
        p->Release();
        p = nullptr;
      }
    }
  }
  return ConnectPins(out, in.Get(), direct, what);
}

IBaseFilter* CCaptureDevice::AddAudioRenderer(const std::u16string& name) {
  CComPtr<IBaseFilter> renderer;
  if (FAILED(FindFilterByFriendlyName(CLSID_AudioRendererCategory, &renderer, name)) || !renderer) {
    LogPrintf(kCat, 10000722, "no audio renderer %s", Narrow(name).c_str());
    return nullptr;
  }
  if (FAILED(AddFilter(renderer, name))) return nullptr;
  // The caller receives a reference of its own, besides the graph's, and has to release it.
  return renderer.Detach();
}

HRESULT CCaptureDevice::AddVideoRenderer(int renderMode) {
  CComPtr<IBaseFilter> renderer;
  // Takes over the created reference; after AddFilter the graph keeps the renderer alive and the
  // local reference ends with the function.
  renderer.Attach(CreateVideoRenderer(renderMode == kRenderSuite, renderMode == kRenderVmr9));
  if (!renderer) return E_FAIL;
  return AddFilter(renderer, renderMode == kRenderSuite ? kSuiteRendererName : kSystemRendererName);
}

// The configured name counts only if an audio renderer of that name exists now, since the setting
// may refer to a sound device that has been removed. An unreadable, empty or outdated name gives
// the default device.
std::u16string ReadAudioRendererName(CCaptureDevice& device) {
  std::string name;
  Utlo::CLogRegKey key;
  const std::string path = pel::reg::kSettingKey;
  if (SUCCEEDED(key.Open(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ)) &&
      FAILED(key.QueryCString(pel::reg::kDirectSoundDevice.name, name, 128, 7)))
    name.clear();
  if (!name.empty()) {
    bool exists = false;
    if (FAILED(device.FriendlyNameExists(CLSID_AudioRendererCategory, Wide(name), exists)) || !exists) name.clear();
  }
  if (name.empty()) name = "Default DirectSound Device";
  return Wide(name);
}

HRESULT CCaptureDevice::SetRecordCaptureFormat(IPin* pin, const CRecordSettings& settings) {
  if (!pin) return E_INVALIDARG;
  // Software MPEG recording takes subtype and bit count from the device table, where
  // InitializeCommon read them; every other format type captures 16-bit YUY2.
  const bool softwareMpeg = settings.formatType == "MPEG2 Video" || settings.formatType == "MPEG1 Video";
  const GUID subtype = softwareMpeg ? swMpegSubtype_ : kSubtypeYuy2;
  const HRESULT hr = SetVideoCaptureFormat(pin, settings.width, settings.height,
                                           softwareMpeg ? swMpegBitCount_ : WORD{16}, &subtype);
  LogHResult(hr, kCat, 10000723, "%dx%d", static_cast<int>(settings.width), static_cast<int>(settings.height));
  DWORD denominator = 1, numerator = 0;
  ParseFrameRate(settings, denominator, numerator);
  // A numerator of 0 means that the settings give no frame rate; the driver's rate stays and the
  // division is avoided. The rate is set even if the format was refused, and the function returns
  // only the format's result. 25 frames over 1 give 400000 units.
  if (numerator) {
    // 100-ns units: 10^9 x denominator / 100 / numerator (333666 for 29.97).
    const auto frameTime = static_cast<REFERENCE_TIME>(1'000'000'000LL * denominator / 100 / numerator);
    SetFrameRateUpstream(graph_, pin, frameTime);
  }
  return hr;
}
