#include "options/pref/pel_pref.h"

#include "interface/pelsetup2_lib.h"
#include "options/com_object.h"
#include "options/controls/velcolset.h"
#include "options/presets/rec_setting.h"
#include "options/regtree/reg_tree.h"
#include "platform/com/class_table.h"
#include "platform/dshow/device_enum.h"
#include "platform/dshow/device_interfaces.h"
#include "platform/hw/wave_mixer.h"
#include "platform/ui/html_dialog.h"
#include "platform/win/ascii.h"
#include "platform/win/codepage.h"
#include "platform/win/loop/message_queue.h"
#include "platform/win/paths.h"
#include "platform/win/process.h"
#include "platform/win/product_registry.h"
#include "platform/win/trace.h"

#include <QApplication>
#include <QColor>
#include <QColorDialog>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

PEL_TRACE_CHANNEL(options);

namespace peloptions {

namespace {

constexpr ULONG kNoTunerIndex = 0xFFFFFFFFu;
constexpr int kPresetsPerType = 8;
constexpr const char* kCaption = "オプション設定";
constexpr const char* kFramePage = "frame-veru.html";
constexpr const char* kPagesFolder = ":/peloptions";
using pel::reg::kDeviceOrderKey;
using pel::reg::kCaptureSizeKey;
constexpr const char* kUncompressed = "非圧縮";
constexpr const char* kPictureNames[5] = {pel::reg::kPictureBrightness.prefix, pel::reg::kPictureContrast.prefix,
                                          pel::reg::kPictureHue.prefix, pel::reg::kPictureSaturation.prefix,
                                          pel::reg::kPictureSharpness.prefix};

// The dialog of the process: its window and title (empty: none open).
HWND gDialogWindow = nullptr;
std::string gDialogTitle;

HRESULT FromWin32(LSTATUS rc) {
  return HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
}

ULONG RootHandle(HKEY root) {
  return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(root));
}

BSTR NewBstr(std::string_view text) {
  return pel::SysAllocString(text);
}

// A list of names as the tree's ignore list.
SAFEARRAY* NameArray(const std::vector<std::string>& names) {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(names.size()));
  if (!sa) return nullptr;
  for (LONG i = 0; i < static_cast<LONG>(names.size()); ++i) {
    CComBSTR b(names[static_cast<std::size_t>(i)]);
    if (FAILED(SafeArrayPutElement(sa, &i, static_cast<BSTR>(b)))) {
      SafeArrayDestroy(sa);
      return nullptr;
    }
  }
  return sa;
}

// The friendly names of one device category, in enumeration order.
std::vector<std::string> CategoryNames(const GUID& category) {
  std::vector<std::string> names;
  for (const pel::DeviceEntry& d : pel::DevicesInCategory(category)) {
    std::string name;
    if (pel::Utf16ToUtf8(d.friendlyName, name)) names.push_back(std::move(name));
  }
  return names;
}

std::string ReadMountTable() {
  std::ifstream in("/proc/self/mounts");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The folder part and the file part of a path.
std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}
std::string FileOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
std::string WithoutExtension(const std::string& name) {
  const auto dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

struct PictureSnapshot {
  std::array<std::optional<DWORD>, 5> values;  // in the order of kPictureNames
  HKEY root = HKEY_LOCAL_MACHINE;
  std::string keyPath;
};

struct PresetHolder {
  std::string deviceType;
  LONG count = 0;
  std::array<CComPtr<IPELRecSetting>, kPresetsPerType> presets;
};

class CPELPref final : public pel::CDispatchObject<CPELPref, IPELPref> {
 public:
  CPELPref() { BuildTable(); }

  HRESULT Construct();

  // ---- stubs: E_NOTIMPL, nothing changed
  HRESULT get_longProp(BSTR, LONG*) override { return E_NOTIMPL; }
  HRESULT put_longProp(BSTR, LONG) override { return E_NOTIMPL; }
  HRESULT get_strProp(BSTR, BSTR*) override { return E_NOTIMPL; }
  HRESULT put_strProp(BSTR, BSTR) override { return E_NOTIMPL; }
  HRESULT get_baseProp(BSTR, BSTR*) override { return E_NOTIMPL; }
  HRESULT put_baseProp(BSTR, BSTR) override { return E_NOTIMPL; }
  HRESULT get_dispProp(BSTR, LONG*) override { return E_NOTIMPL; }
  HRESULT put_dispProp(BSTR, LONG) override { return E_NOTIMPL; }
  HRESULT GetRecPref(LONG, IDispatch**) override { return E_NOTIMPL; }
  HRESULT get_capProcAmp(BSTR, LONG*) override { return E_NOTIMPL; }
  HRESULT put_capProcAmp(BSTR, LONG) override { return E_NOTIMPL; }
  HRESULT get_capProcAmpMin(BSTR, LONG*) override { return E_NOTIMPL; }
  HRESULT get_capProcAmpMax(BSTR, LONG*) override { return E_NOTIMPL; }
  HRESULT get_capProcAmpDef(BSTR, LONG*) override { return E_NOTIMPL; }
  HRESULT get_SubKey(BSTR, IDispatch**) override { return E_NOTIMPL; }
  HRESULT get_hkcuStrProp(BSTR, BSTR*) override { return E_NOTIMPL; }
  HRESULT put_hkcuStrProp(BSTR, BSTR) override { return E_NOTIMPL; }

  // ---- life cycle, dialog, host
  HRESULT Load() override;
  HRESULT Save() override;
  HRESULT Cancel() override;
  HRESULT DoModal(HWND hwndParent) override;
  HRESULT DoSubclass() override;
  HRESULT CloseDialog(HWND hwndParent) override;
  HRESULT SetCallback(void* callback) override {
    callback_ = reinterpret_cast<PELOPTIONS_CALLBACK>(callback);
    return S_OK;
  }
  HRESULT Callback(LONG p0, LONG p1, LONG p2, LONG p3, LONG p4, LONG p5, LONG p6) override {
    if (callback_) callback_(p0, p1, p2, p3, p4, p5, p6);
    return S_OK;
  }
  HRESULT SetInterface(IUnknown* host) override;

  // ---- forwarding to the host
  HRESULT UpdateEPGParam() override { return host_ ? host_->UpdateEPGParam() : E_POINTER; }
  HRESULT SetVRMangerPrcAmp(ULONG hue, ULONG saturation, ULONG brightness,
                            ULONG contrast) override {
    return host_ ? host_->SetProcAmp(hue, saturation, brightness, contrast) : E_POINTER;
  }
  HRESULT GetGhostReduction(LONG* result) override { return GetLong(result, &IPrefHost::GetGhostReduction); }
  HRESULT SetGhostReduction(LONG value) override { return host_ ? host_->SetGhostReduction(value) : E_POINTER; }
  HRESULT Get3DYC(LONG* result) override { return GetLong(result, &IPrefHost::Get3DYC); }
  HRESULT Set3DYC(LONG value) override { return host_ ? host_->Set3DYC(value) : E_POINTER; }
  HRESULT GetDefaultRenderDWORD(BSTR name, LONG* value) override;
  HRESULT GetDefaultRenderString(BSTR name, BSTR* value) override;
  HRESULT GetDefaultRenderDisplayDWORD(BSTR display, BSTR name, LONG* value) override;
  HRESULT GetDefaultSettingDWORD(BSTR name, LONG* value) override;
  HRESULT GetDefaultString(BSTR name, BSTR* value) override;

  // ---- the trees
  HRESULT get_regHKLM(IRegKeys** tree) override { return GiveTree(machine_, tree); }
  HRESULT get_regHKCU(IRegKeys** tree) override { return GiveTree(user_, tree); }

  // ---- services to the pages
  HRESULT BrowseForFolder(BSTR prompt, BSTR root, BSTR current, BSTR* folder) override;
  HRESULT get_AVICodecs(LONG index, BSTR* name) override;
  HRESULT get_AudioCodecs(LONG index, BSTR* name) override;
  HRESULT get_CapSize(LONG index, BSTR* size) override;
  HRESULT GetCurrentSkin(BSTR* skin) override;
  HRESULT GetSkin(LONG index, BSTR* skin) override;
  HRESULT SetSkin(BSTR skin) override;
  HRESULT get_recLevel(BSTR device, BSTR line, LONG* level) override;
  HRESULT put_recLevel(BSTR device, BSTR line, LONG level) override;
  HRESULT get_WMAFormat(BSTR* formats) override;
  HRESULT get_LastRecPref(LONG* quality) override;
  HRESULT put_LastRecPref(LONG quality) override;
  HRESULT DoChooseColor(ULONG current, ULONG* selected) override;
  HRESULT ShowGuideSignupDialog() override;
  HRESULT get_StationDB(IStationDB** db) override;
  HRESULT get_ViewMode(LONG* mode) override;
  HRESULT ConvTunerIDToTunerRegKeyFormat(BSTR id, BSTR* keyName) override;
  HRESULT get_DeviceOrderReg(IDeviceOrderReg** order) override;
  HRESULT get_DeviceTypes(LONG index, BSTR* type) override;
  HRESULT get_CurrentTunerIndex(ULONG* index) override;
  HRESULT get_CurrentTunerId(BSTR* id) override;
  HRESULT GetRecPref2(BSTR deviceType, LONG setting, IDispatch** preset) override;
  HRESULT GetDrives(VARIANT* drives) override;
  HRESULT GetDiskSpace(BSTR path, LONG* gib) override;

 private:
  HRESULT LoadTree(HKEY root, const std::vector<std::string>& ignore, CComPtr<IRegKeys>& tree);
  HRESULT TakeSnapshots();
  HRESULT GetLong(LONG* result, HRESULT (IPrefHost::*get)(long*)) {
    if (!host_) return E_POINTER;
    if (!result) return E_POINTER;
    long v = 0;
    const HRESULT hr = (host_.Get()->*get)(&v);
    if (SUCCEEDED(hr)) *result = static_cast<LONG>(v);
    return hr;
  }
  static HRESULT GiveTree(const CComPtr<IRegKeys>& tree, IRegKeys** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!tree) return E_UNEXPECTED;
    return tree->QueryInterface(IID_IRegKeys, reinterpret_cast<void**>(out));
  }
  // The node "Setting" of a tree (made in the tree when missing).
  HRESULT SettingNode(const CComPtr<IRegKeys>& tree, CComPtr<IRegKeys>& node);
  HRESULT CurrentSkinPath(std::string& path);
  HRESULT LastRecKey(std::string& key);
  void BuildTable();

  CComPtr<IRegKeys> machine_;
  CComPtr<IRegKeys> user_;
  std::map<std::string, PresetHolder> holders_;  // device types compare exactly
  std::vector<std::string> videoCodecs_;
  std::vector<std::string> audioCodecs_;
  std::vector<std::string> deviceTypes_;
  PELOPTIONS_CALLBACK callback_ = nullptr;
  CComPtr<IPrefHost> host_;
  CComPtr<IStationDB> stationDb_;
  CComPtr<IDeviceOrderReg> deviceOrder_;
  ULONG tunerIndex_ = kNoTunerIndex;
  std::string tunerId_;
  std::vector<PictureSnapshot> snapshots_;
};

// ---- construction ---------------------------------------------------------------------

HRESULT CPELPref::Construct() {
  if (SUCCEEDED(CoCreateInstance(CLSID_CPELORINRegObj, nullptr, CLSCTX_ALL, IDeviceOrderReg::kIid,
                                 reinterpret_cast<void**>(&deviceOrder_))) &&
      deviceOrder_) {
    if (const HRESULT hr = Load(); FAILED(hr))
      PEL_TRACE(options, "settings not loaded at creation: %#x", static_cast<unsigned>(hr));
    for (LONG i = 0;; ++i) {
      CComBSTR type;
      if (FAILED(get_DeviceTypes(i, &type)) || type.Length() == 0) break;
      PresetHolder holder;
      holder.deviceType = type.Str();
      for (int n = 0; n < kPresetsPerType; ++n) {
        if (FAILED(CreateRecSetting(IID_IPELRecSetting,
                                    reinterpret_cast<void**>(&holder.presets[static_cast<std::size_t>(n)]))))
          break;
      }
      for (LONG n = 0; n < kPresetsPerType; ++n) {
        IPELRecSetting* p = holder.presets[static_cast<std::size_t>(n)].Get();
        if (!p || FAILED(p->Load(type, n))) break;
        holder.count = n + 1;
      }
      if (holder.count < kPresetsPerType) {
        // A type whose presets are not all there stops the walk: later types get none.
        PEL_TRACE(options, "device type %s has %d presets; no presets from here on",
                  holder.deviceType.c_str(), static_cast<int>(holder.count));
        break;
      }
      holders_.emplace(holder.deviceType, std::move(holder));
    }
  } else {
    PEL_TRACE(options, "no device-order object: the settings are not loaded");
  }
  videoCodecs_ = CategoryNames(CLSID_VideoCompressorCategory);
  audioCodecs_ = CategoryNames(CLSID_AudioCompressorCategory);
  callback_ = nullptr;
  return S_OK;
}

// ---- Load, Save, Cancel -----------------------------------------------------------------

HRESULT CPELPref::LoadTree(HKEY root, const std::vector<std::string>& ignore,
                           CComPtr<IRegKeys>& tree) {
  CComPtr<IRegKeys> fresh;
  HRESULT hr = CreateRegKeys(IID_IRegKeys, reinterpret_cast<void**>(&fresh));
  if (FAILED(hr)) return hr;
  if (FAILED(hr = fresh->SetCreateSubKeyIfNothing(1))) return hr;
  SAFEARRAY* names = NameArray(ignore);
  if (!names) return E_OUTOFMEMORY;
  hr = fresh->Load(CComBSTR(kProductKey), RootHandle(root), names);
  SafeArrayDestroy(names);
  if (FAILED(hr)) return hr;
  // Trees handed out before keep their own references and stay usable; ours is replaced.
  tree = fresh;
  return S_OK;
}

HRESULT CPELPref::Load() {
  HRESULT hr = LoadTree(HKEY_LOCAL_MACHINE,
                        {"General", "Zenvo", "Capture", "CaptureSize", "PresetTable", "VideoFile"},  // not a registry value: key names
                        machine_);
  if (FAILED(hr)) return hr;
  std::vector<std::string> userIgnore{"General"};
  for (int i = 0; i < 16; ++i) userIgnore.push_back("General" + std::to_string(i));
  userIgnore.push_back("Zenvo");
  if (FAILED(hr = LoadTree(HKEY_CURRENT_USER, userIgnore, user_))) return hr;
  return TakeSnapshots();
}

HRESULT CPELPref::TakeSnapshots() {
  snapshots_.clear();
  pel::CUniqueHKey order;
  if (LSTATUS rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, pel::reg::kTunerCount.key, 0, KEY_READ, order.put());
      rc != ERROR_SUCCESS)
    return FromWin32(rc);
  DWORD num = 0, type = 0, size = sizeof num;
  if (LSTATUS rc = RegQueryValueExA(order.get(), pel::reg::kTunerCount.name, nullptr, &type,
                                    reinterpret_cast<LPBYTE>(&num), &size);
      rc != ERROR_SUCCESS)
    return FromWin32(rc);
  if (type != REG_DWORD) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  for (DWORD i = 0; i < num; ++i) {
    char path[520] = {};
    DWORD pathSize = sizeof path - 1;
    const std::string name = pel::reg::ValueName(pel::reg::kTunerDevicePath, i);
    if (LSTATUS rc = RegQueryValueExA(order.get(), name.c_str(), nullptr, &type,
                                      reinterpret_cast<LPBYTE>(path), &pathSize);
        rc != ERROR_SUCCESS)
      return FromWin32(rc);
    CComBSTR keyName;
    if (HRESULT hr = deviceOrder_ ? deviceOrder_->ConvTunerIDToTunerRegKeyFormat(
                                        CComBSTR(std::string_view(path, strnlen(path, pathSize))),
                                        &keyName)
                                  : E_POINTER;
        FAILED(hr))
      return hr;
    PictureSnapshot snap;
    snap.keyPath = pel::reg::Subkey(pel::reg::kTunerKey, keyName.Str() + "\\Video");
    pel::CUniqueHKey video;
    if (LSTATUS rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, snap.keyPath.c_str(), 0, KEY_READ, video.put());
        rc != ERROR_SUCCESS)
      return FromWin32(rc);
    for (std::size_t v = 0; v < snap.values.size(); ++v) {
      DWORD value = 0, vt = 0, vs = sizeof value;
      const LSTATUS rc = RegQueryValueExA(video.get(), kPictureNames[v], nullptr, &vt,
                                          reinterpret_cast<LPBYTE>(&value), &vs);
      if (rc == ERROR_FILE_NOT_FOUND) continue;
      if (rc != ERROR_SUCCESS) return FromWin32(rc);
      if (vt == REG_DWORD) snap.values[v] = value;
    }
    snapshots_.push_back(std::move(snap));
  }
  return S_OK;
}

HRESULT CPELPref::Save() {
  if (!machine_ || !user_) return E_UNEXPECTED;
  HRESULT hr = machine_->Save();
  if (FAILED(hr)) return hr;
  if (FAILED(hr = user_->Save())) return hr;
  for (auto& [type, holder] : holders_) {
    CComBSTR typeName(type);
    for (LONG i = 0; i < holder.count; ++i)
      if (FAILED(hr = holder.presets[static_cast<std::size_t>(i)]->Save(typeName, i))) return hr;
  }
  // The viewer reloads its guide settings only when one of the guide keys changed.
  CComPtr<IRegKeys> epg;
  if (SUCCEEDED(user_->SubKey(CComBSTR("EPG"), &epg)) && epg) {
    for (const char* name : {"Font", "GenreColor", "Stations"}) {
      CComPtr<IRegKeys> node;
      LONG dirty = 0;
      if (FAILED(epg->SubKey(CComBSTR(name), &node)) || !node ||
          FAILED(node->get_Dirty(&dirty)))
        continue;
      if (dirty) {
        if (host_) host_->UpdateEPGParam();
        break;
      }
    }
  }
  if (host_) host_->ApplySettings();
  return S_OK;
}

HRESULT CPELPref::Cancel() {
  for (const PictureSnapshot& snap : snapshots_) {
    pel::CUniqueHKey key;
    if (LSTATUS rc = RegOpenKeyExA(snap.root, snap.keyPath.c_str(), 0, KEY_WRITE, key.put());
        rc != ERROR_SUCCESS)
      return FromWin32(rc);
    for (std::size_t v = 0; v < snap.values.size(); ++v) {
      // A value that was missing at the snapshot stays as the dialog left it.
      if (!snap.values[v]) continue;
      const DWORD value = *snap.values[v];
      if (LSTATUS rc = RegSetValueExA(key.get(), kPictureNames[v], 0, REG_DWORD,
                                      reinterpret_cast<const BYTE*>(&value), sizeof value);
          rc != ERROR_SUCCESS)
        return FromWin32(rc);
    }
  }
  return S_OK;
}

// ---- the dialog -------------------------------------------------------------------------

HRESULT CPELPref::DoModal(HWND hwndParent) {
  const QString frame = QStringLiteral("%1/%2").arg(QLatin1String(kPagesFolder), QLatin1String(kFramePage));
  if (!QApplication::instance() || !qobject_cast<QApplication*>(QCoreApplication::instance())) {
    PEL_TRACE(options, "no application window system: the settings dialog cannot be shown");
    return E_UNEXPECTED;
  }
  if (!QFile::exists(frame)) {
    QMessageBox::warning(nullptr, QString::fromUtf8(kCaption),
                         QStringLiteral("%1 が見つかりません。").arg(QLatin1String(kFramePage)));
    return E_UNEXPECTED;
  }
  pel::ui::HtmlDialogRequest request;
  request.resourceFolder = QString::fromLatin1(kPagesFolder);
  request.page = QString::fromLatin1(kFramePage);
  request.arguments = this;
  request.allowMember = PageMayCall;
  // The picture-parameter slider of the display and input pages.
  request.controls = {{CLSID_VELCOLSET, DIID__IVELCOLSETEvents}};
  request.width = 568;
  request.height = 545;
  AddRef();  // the dialog's argument holds the object while the dialog runs
  const HRESULT hr = pel::ui::ShowHtmlDialog(hwndParent, request);
  gDialogTitle.clear();
  gDialogWindow = nullptr;
  Release();
  return hr;
}

HRESULT CPELPref::DoSubclass() {
  HWND window = FindWindowA(nullptr, kDialogTitle);
  if (!window) return S_OK;
  // Only a dialog of this process is adopted: another program's window is not ours to close.
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process != static_cast<DWORD>(getpid())) {
    PEL_TRACE(options, "a settings dialog of process %u is not adopted", static_cast<unsigned>(process));
    return S_OK;
  }
  gDialogWindow = window;
  gDialogTitle = kDialogTitle;
  return S_OK;
}

HRESULT CPELPref::CloseDialog(HWND) {
  host_.Release();
  if (!gDialogTitle.empty()) {
    HWND window = FindWindowA(nullptr, gDialogTitle.c_str());
    DWORD process = 0;
    if (window) GetWindowThreadProcessId(window, &process);
    if (window && process == static_cast<DWORD>(getpid())) PostMessageA(window, WM_CLOSE, 0, 0);
  }
  return S_OK;
}

HRESULT CPELPref::SetInterface(IUnknown* host) {
  if (!host) {
    host_.Release();
    return S_OK;
  }
  CComPtr<IPrefHost> linked;
  const HRESULT hr = host->QueryInterface(IID_IPrefHost, reinterpret_cast<void**>(&linked));
  host_ = linked;
  return hr;
}

// ---- forwarding -----------------------------------------------------------------------

const char* NameOrNull(BSTR name, std::string& keep) {
  if (!name) return nullptr;
  keep.assign(pel::BstrView(name));
  return keep.c_str();
}

// A default the host answers: a number, or a text of at most Size bytes. E_POINTER without
// a host or a place for the answer; the host's error as it stands, the answer untouched.
template <class Ask>
HRESULT HostNumber(IPrefHost* host, LONG* value, Ask&& ask) {
  if (!host || !value) return E_POINTER;
  long v = 0;
  const HRESULT hr = ask(host, &v);
  if (SUCCEEDED(hr)) *value = static_cast<LONG>(v);
  return hr;
}
template <std::size_t Size, class Ask>
HRESULT HostText(IPrefHost* host, BSTR* value, Ask&& ask) {
  if (!host || !value) return E_POINTER;
  char buffer[Size] = {};
  const HRESULT hr = ask(host, buffer, static_cast<unsigned>(sizeof buffer));
  if (SUCCEEDED(hr)) *value = NewBstr(std::string_view(buffer, strnlen(buffer, sizeof buffer)));
  return hr;
}

HRESULT CPELPref::GetDefaultRenderDWORD(BSTR name, LONG* value) {
  std::string n;
  return HostNumber(host_, value, [&](IPrefHost* h, long* v) { return h->GetDefaultRenderDWORD(NameOrNull(name, n), v); });
}

HRESULT CPELPref::GetDefaultRenderDisplayDWORD(BSTR display, BSTR name, LONG* value) {
  std::string d, n;
  return HostNumber(host_, value, [&](IPrefHost* h, long* v) {
    return h->GetDefaultRenderDisplayDWORD(NameOrNull(display, d), NameOrNull(name, n), v);
  });
}

HRESULT CPELPref::GetDefaultSettingDWORD(BSTR name, LONG* value) {
  std::string n;
  return HostNumber(host_, value, [&](IPrefHost* h, long* v) { return h->GetDefaultSettingDWORD(NameOrNull(name, n), v); });
}

HRESULT CPELPref::GetDefaultRenderString(BSTR name, BSTR* value) {
  std::string n;
  return HostText<260>(host_, value, [&](IPrefHost* h, char* buffer, unsigned size) {
    return h->GetDefaultRenderString(NameOrNull(name, n), buffer, size);
  });
}

HRESULT CPELPref::GetDefaultString(BSTR name, BSTR* value) {
  std::string n;
  return HostText<520>(host_, value, [&](IPrefHost* h, char* buffer, unsigned size) {
    return h->GetDefaultString(NameOrNull(name, n), buffer, size);
  });
}

// ---- services ---------------------------------------------------------------------------

HRESULT CPELPref::SettingNode(const CComPtr<IRegKeys>& tree, CComPtr<IRegKeys>& node) {
  if (!tree) return E_UNEXPECTED;
  return tree->SubKey(CComBSTR("Setting"), &node);
}

HRESULT CPELPref::get_ViewMode(LONG* mode) {
  if (!mode) return E_POINTER;
  CComPtr<IRegKeys> setting;
  if (HRESULT hr = SettingNode(machine_, setting); FAILED(hr)) return hr;
  return setting->get_longProp(CComBSTR(pel::reg::kViewMode.name), mode);
}

HRESULT CPELPref::get_CurrentTunerId(BSTR* id) {
  if (!id) return E_POINTER;
  if (tunerId_.empty()) {
    CComBSTR path;
    if (HRESULT hr = GetDefaultString(CComBSTR("DevicePath"), &path); FAILED(hr)) return hr;
    tunerId_ = path.Str();
  }
  *id = NewBstr(tunerId_);
  return *id ? S_OK : E_OUTOFMEMORY;
}

HRESULT CPELPref::get_CurrentTunerIndex(ULONG* index) {
  if (!index) return E_POINTER;
  if (tunerIndex_ == kNoTunerIndex) {
    CComBSTR id;
    if (HRESULT hr = get_CurrentTunerId(&id); FAILED(hr)) return hr;
    if (!deviceOrder_) return E_POINTER;
    ULONG number = kNoTunerIndex;
    if (HRESULT hr = deviceOrder_->QueryTunerNo(id, &number); FAILED(hr)) return hr;
    tunerIndex_ = number;
  }
  *index = tunerIndex_;
  return S_OK;
}

HRESULT CPELPref::LastRecKey(std::string& key) {
  LONG mode = 0;
  if (HRESULT hr = get_ViewMode(&mode); FAILED(hr)) return hr;
  key = pel::reg::kGeneralKey;
  if (mode != 0) {
    ULONG index = 0;
    if (HRESULT hr = get_CurrentTunerIndex(&index); FAILED(hr)) return hr;
    key += std::to_string(static_cast<int>(index));
  }
  return S_OK;
}

HRESULT CPELPref::get_LastRecPref(LONG* quality) {
  if (!quality) return E_POINTER;
  std::string path;
  if (HRESULT hr = LastRecKey(path); FAILED(hr)) return hr;
  *quality = static_cast<LONG>(pel::reg::kLastRecQuality.numberDefault);
  pel::CUniqueHKey key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS) {
    DWORD value = 0, type = 0, size = sizeof value;
    if (RegQueryValueExA(key.get(), pel::reg::kLastRecQuality.prefix, nullptr, &type, reinterpret_cast<LPBYTE>(&value),
                         &size) == ERROR_SUCCESS &&
        type == REG_DWORD)
      *quality = static_cast<LONG>(value);
  }
  return S_OK;
}

HRESULT CPELPref::put_LastRecPref(LONG quality) {
  std::string path;
  if (HRESULT hr = LastRecKey(path); FAILED(hr)) return hr;
  pel::CUniqueHKey key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                      key.put(), nullptr) != ERROR_SUCCESS) {
    PEL_TRACE(options, "LastRecQuality not written: %s cannot be made", path.c_str());
    return S_OK;
  }
  const DWORD value = static_cast<DWORD>(quality);
  RegSetValueExA(key.get(), pel::reg::kLastRecQuality.prefix, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                 sizeof value);
  return S_OK;
}

HRESULT CPELPref::get_DeviceTypes(LONG index, BSTR* type) {
  if (!type) return E_POINTER;
  if (deviceTypes_.empty()) {
    pel::CUniqueHKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS)
      return E_FAIL;
    for (DWORD i = 0;; ++i) {
      char name[260] = {};
      DWORD size = sizeof name;
      const LSTATUS rc = RegEnumKeyExA(key.get(), i, name, &size, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc != ERROR_SUCCESS) {
        deviceTypes_.clear();
        return E_FAIL;
      }
      deviceTypes_.emplace_back(name, size);
    }
    auto common = std::find_if(deviceTypes_.begin(), deviceTypes_.end(), [](const std::string& n) {
      return pel::AsciiEqualNoCase(n, "common");
    });
    if (common != deviceTypes_.end()) deviceTypes_.erase(common);
  }
  const bool inRange = index >= 0 && static_cast<std::size_t>(index) < deviceTypes_.size();
  *type = NewBstr(inRange ? std::string_view(deviceTypes_[static_cast<std::size_t>(index)]) : "");
  return *type ? S_OK : E_OUTOFMEMORY;
}

HRESULT CPELPref::GetRecPref2(BSTR deviceType, LONG setting, IDispatch** preset) {
  if (!preset) return E_POINTER;
  *preset = nullptr;
  auto it = holders_.find(std::string(pel::BstrView(deviceType)));
  if (it == holders_.end() || setting < 0 || setting >= it->second.count) return S_OK;
  it->second.presets[static_cast<std::size_t>(setting)]->QueryInterface(IID_IDispatch,
                                                                        reinterpret_cast<void**>(preset));
  return S_OK;
}

HRESULT CPELPref::get_DeviceOrderReg(IDeviceOrderReg** order) {
  if (!order) return E_POINTER;
  *order = nullptr;
  if (!deviceOrder_) return E_POINTER;
  return deviceOrder_->QueryInterface(IDeviceOrderReg::kIid, reinterpret_cast<void**>(order));
}

HRESULT CPELPref::ConvTunerIDToTunerRegKeyFormat(BSTR id, BSTR* keyName) {
  if (!deviceOrder_) return E_POINTER;
  return deviceOrder_->ConvTunerIDToTunerRegKeyFormat(id, keyName);
}

HRESULT CPELPref::get_StationDB(IStationDB** db) {
  if (!db) return E_POINTER;
  *db = nullptr;
  if (!stationDb_) {
    CComPtr<IStationDB> made;
    if (HRESULT hr = CoCreateInstance(CLSID_CStationDB, nullptr, CLSCTX_ALL, IStationDB::kIid,
                                      reinterpret_cast<void**>(&made));
        FAILED(hr))
      return hr;
    stationDb_ = made;
  }
  return stationDb_->QueryInterface(IStationDB::kIid, reinterpret_cast<void**>(db));
}

HRESULT CPELPref::get_AVICodecs(LONG index, BSTR* name) {
  if (!name) return E_POINTER;
  std::string_view text;
  if (index == 0) text = kUncompressed;
  else if (index >= 1 && static_cast<std::size_t>(index) <= videoCodecs_.size())
    text = videoCodecs_[static_cast<std::size_t>(index - 1)];
  *name = NewBstr(text);
  return *name ? S_OK : E_OUTOFMEMORY;
}

HRESULT CPELPref::get_AudioCodecs(LONG index, BSTR* name) {
  if (!name) return E_POINTER;
  const bool inRange = index >= 0 && static_cast<std::size_t>(index) < audioCodecs_.size();
  *name = NewBstr(inRange ? std::string_view(audioCodecs_[static_cast<std::size_t>(index)]) : "");
  return *name ? S_OK : E_OUTOFMEMORY;
}

HRESULT CPELPref::get_CapSize(LONG index, BSTR* size) {
  if (!size) return E_POINTER;
  std::string text;
  pel::CUniqueHKey key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kCaptureSizeKey, 0, KEY_READ, key.put()) == ERROR_SUCCESS) {
    char name[16];
    std::snprintf(name, sizeof name, "%02d", static_cast<int>(index));
    char value[128] = {};
    DWORD type = 0, bytes = sizeof value - 1;
    if (RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<LPBYTE>(value), &bytes) ==
            ERROR_SUCCESS &&
        type == REG_SZ)
      text.assign(value, strnlen(value, bytes));
  }
  *size = NewBstr(text);
  return *size ? S_OK : E_OUTOFMEMORY;
}

// The Windows Media Audio run time does not exist here: no formats, as when it is unusable.
HRESULT CPELPref::get_WMAFormat(BSTR* formats) {
  if (!formats) return E_POINTER;
  *formats = nullptr;
  return S_OK;
}

// The current skin: "UIResourcePath" of the user tree, else the viewer's default.
HRESULT CPELPref::CurrentSkinPath(std::string& path) {
  if (!host_) return E_POINTER;
  if (!user_) return E_UNEXPECTED;
  CComBSTR value;
  if (HRESULT hr = user_->get_strProp(CComBSTR(pel::reg::kUIResourcePath.name), &value); FAILED(hr)) return hr;
  path = value.Str();
  if (path.empty()) {
    char buffer[260] = {};
    if (HRESULT hr = host_->GetDefaultString(pel::reg::kUIResourcePath.name, buffer, sizeof buffer);
        FAILED(hr))
      return hr;
    path.assign(buffer, strnlen(buffer, sizeof buffer));
  }
  return S_OK;
}

HRESULT CPELPref::GetCurrentSkin(BSTR* skin) {
  if (!skin) return E_POINTER;
  std::string path;
  if (HRESULT hr = CurrentSkinPath(path); FAILED(hr)) return hr;
  *skin = NewBstr(WithoutExtension(FileOf(path)));
  return S_OK;
}

// Skins are the entries beside the current one: skin bundles (folders) and skin libraries
// (names ending in "dll", any case), named without their extension.
std::vector<std::string> SkinNames(const std::string& folder) {
  // Sorted as the value names of the trees: case ignored first, then lower case first.
  std::set<std::optional<std::string>, ValueNameLess> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? "." : folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    const bool library = name.size() >= 3 && pel::AsciiEqualNoCase(name.substr(name.size() - 3), "dll");
    if (library) names.insert(WithoutExtension(name));
    else if (entry.is_directory(ec)) names.insert(name);
  }
  std::vector<std::string> out;
  for (const auto& n : names) out.push_back(*n);
  return out;
}

HRESULT CPELPref::GetSkin(LONG index, BSTR* skin) {
  if (!skin) return E_POINTER;
  std::string path;
  if (HRESULT hr = CurrentSkinPath(path); FAILED(hr)) return hr;
  const std::vector<std::string> names = SkinNames(FolderOf(path));
  const bool inRange = index >= 0 && static_cast<std::size_t>(index) < names.size();
  *skin = NewBstr(inRange ? std::string_view(names[static_cast<std::size_t>(index)]) : "");
  return S_OK;
}

HRESULT CPELPref::SetSkin(BSTR skin) {
  std::string path;
  if (HRESULT hr = CurrentSkinPath(path); FAILED(hr)) return hr;
  const std::string wanted(pel::BstrView(skin));
  // A name with a folder part would leave the skins' folder.
  if (wanted.empty() || wanted.find('/') != std::string::npos || wanted == "." || wanted == "..")
    return S_OK;
  const std::string folder = FolderOf(path);
  std::vector<std::string> matches;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? "." : folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name == wanted && entry.is_directory(ec)) matches.push_back(name);
    else if (name.rfind(wanted + ".", 0) == 0) matches.push_back(name);
  }
  if (matches.empty()) return S_OK;
  std::sort(matches.begin(), matches.end());
  user_->put_strProp(CComBSTR(pel::reg::kUIResourcePath.name), CComBSTR(folder + "/" + matches.front()));
  return S_OK;
}

// The recording destination of a mixer and its source line named line, with its volume.
struct RecordingLine {
  pel::hw::HMIXER mixer = nullptr;
  pel::hw::MIXERCONTROLA volume{};
  ~RecordingLine() {
    if (mixer) pel::hw::mixerClose(mixer);
  }
};

bool OpenRecordingLine(const std::string& device, const std::string& line, RecordingLine& out) {
  using namespace pel::hw;
  UINT id = 0;
  for (UINT i = 0; i < mixerGetNumDevs(); ++i) {
    MIXERCAPSA caps{};
    if (mixerGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR &&
        device == std::string(caps.szPname, strnlen(caps.szPname, sizeof caps.szPname))) {
      id = i;
      break;
    }
  }
  MIXERCAPSA caps{};
  if (mixerGetDevCapsA(id, &caps, sizeof caps) != MMSYSERR_NOERROR) return false;
  if (mixerOpen(&out.mixer, id, 0, 0, 0) != MMSYSERR_NOERROR) return false;
  auto obj = reinterpret_cast<HMIXEROBJ>(out.mixer);
  for (DWORD d = 0; d < caps.cDestinations; ++d) {
    MIXERLINEA dest{};
    dest.cbStruct = sizeof dest;
    dest.dwDestination = d;
    if (mixerGetLineInfoA(obj, &dest, MIXER_GETLINEINFOF_DESTINATION | MIXER_OBJECTF_HMIXER) != MMSYSERR_NOERROR ||
        dest.Target.dwType != MIXERLINE_TARGETTYPE_WAVEIN)
      continue;
    MIXERCONTROLA mux{};
    MIXERLINECONTROLSA muxQuery{};
    muxQuery.cbStruct = sizeof muxQuery;
    muxQuery.dwLineID = dest.dwLineID;
    muxQuery.dwControlType = MIXERCONTROL_CONTROLTYPE_MUX;
    muxQuery.cControls = 1;
    muxQuery.cbmxctrl = sizeof mux;
    muxQuery.pamxctrl = &mux;
    if (mixerGetLineControlsA(obj, &muxQuery, MIXER_GETLINECONTROLSF_ONEBYTYPE | MIXER_OBJECTF_HMIXER) !=
        MMSYSERR_NOERROR)
      continue;
    for (DWORD s = 0; s < dest.cConnections; ++s) {
      MIXERLINEA src{};
      src.cbStruct = sizeof src;
      src.dwDestination = d;
      src.dwSource = s;
      if (mixerGetLineInfoA(obj, &src, MIXER_GETLINEINFOF_SOURCE | MIXER_OBJECTF_HMIXER) != MMSYSERR_NOERROR ||
          line != std::string(src.szName, strnlen(src.szName, sizeof src.szName)))
        continue;
      MIXERLINECONTROLSA q{};
      q.cbStruct = sizeof q;
      q.dwLineID = src.dwLineID;
      q.dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
      q.cControls = 1;
      q.cbmxctrl = sizeof out.volume;
      q.pamxctrl = &out.volume;
      return mixerGetLineControlsA(obj, &q, MIXER_GETLINECONTROLSF_ONEBYTYPE | MIXER_OBJECTF_HMIXER) ==
             MMSYSERR_NOERROR;
    }
    return false;
  }
  return false;
}

HRESULT CPELPref::get_recLevel(BSTR device, BSTR line, LONG* level) {
  using namespace pel::hw;
  if (!level) return E_POINTER;
  *level = 0;
  RecordingLine rec;
  if (!OpenRecordingLine(std::string(pel::BstrView(device)), std::string(pel::BstrView(line)), rec)) return S_OK;
  MIXERCONTROLDETAILS_UNSIGNED value{};
  MIXERCONTROLDETAILS details{};
  details.cbStruct = sizeof details;
  details.dwControlID = rec.volume.dwControlID;
  details.cChannels = 1;
  details.cbDetails = sizeof value;
  details.paDetails = &value;
  if (mixerGetControlDetailsA(reinterpret_cast<HMIXEROBJ>(rec.mixer), &details,
                              MIXER_GETCONTROLDETAILSF_VALUE | MIXER_OBJECTF_HMIXER) != MMSYSERR_NOERROR)
    return S_OK;
  const DWORD lo = rec.volume.Bounds.dwMinimum, hi = rec.volume.Bounds.dwMaximum;
  if (hi <= lo) return S_OK;
  // The mixer's range on the 0 to 10000 scale, to the nearest step both ways, so that a
  // level put is the level read back.
  const unsigned long long span = hi - lo;
  const DWORD scaled = static_cast<DWORD>(
      (static_cast<unsigned long long>(std::clamp(value.dwValue, lo, hi) - lo) * 10000 + span / 2) / span);
  *level = static_cast<LONG>(scaled * 100 / 10000);
  return S_OK;
}

HRESULT CPELPref::put_recLevel(BSTR device, BSTR line, LONG level) {
  using namespace pel::hw;
  RecordingLine rec;
  if (!OpenRecordingLine(std::string(pel::BstrView(device)), std::string(pel::BstrView(line)), rec)) return S_OK;
  const LONG volume = level * 10000 / 100;
  const DWORD lo = rec.volume.Bounds.dwMinimum, hi = rec.volume.Bounds.dwMaximum;
  const long long clamped = std::clamp<long long>(volume, 0, 10000);
  MIXERCONTROLDETAILS_UNSIGNED value{
      static_cast<DWORD>(lo + (static_cast<long long>(hi - lo) * clamped + 5000) / 10000)};
  MIXERCONTROLDETAILS details{};
  details.cbStruct = sizeof details;
  details.dwControlID = rec.volume.dwControlID;
  details.cChannels = 1;
  details.cbDetails = sizeof value;
  details.paDetails = &value;
  if (mixerSetControlDetails(reinterpret_cast<HMIXEROBJ>(rec.mixer), &details,
                             MIXER_SETCONTROLDETAILSF_VALUE | MIXER_OBJECTF_HMIXER) != MMSYSERR_NOERROR)
    return S_OK;
  CComPtr<IRegKeys> setting;
  if (SUCCEEDED(SettingNode(machine_, setting)))
    setting->put_longProp(CComBSTR(pel::reg::kAudioSelectRecordLevel.name), volume);
  return S_OK;
}

HRESULT CPELPref::GetDrives(VARIANT* drives) {
  if (!drives) return E_POINTER;
  VariantClear(drives);
  const std::vector<StorageRoot> roots = StorageRootsOf(ReadMountTable());
  SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(roots.size()));
  if (!sa) {
    drives->vt = VT_ERROR;
    drives->scode = E_OUTOFMEMORY;
    return S_OK;
  }
  for (LONG i = 0; i < static_cast<LONG>(roots.size()); ++i) {
    CComVariant root(roots[static_cast<std::size_t>(i)].path);
    SafeArrayPutElement(sa, &i, &root);
  }
  drives->vt = VT_ARRAY | VT_VARIANT;
  drives->parray = sa;
  return S_OK;
}

HRESULT CPELPref::GetDiskSpace(BSTR path, LONG* gib) {
  if (!gib) return E_POINTER;
  *gib = 0;
  if (!path) return S_OK;
  struct statvfs fs{};
  const std::string p(pel::BstrView(path));
  if (statvfs(p.c_str(), &fs) != 0) return S_OK;
  const unsigned long long total = static_cast<unsigned long long>(fs.f_blocks) * fs.f_frsize;
  *gib = static_cast<LONG>(total >> 30);
  return S_OK;
}

std::string TrimControls(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20) --e;
  return std::string(text.substr(b, e - b));
}

HRESULT CPELPref::BrowseForFolder(BSTR prompt, BSTR root, BSTR current, BSTR* folder) {
  if (!folder) return E_POINTER;
  std::string start;
  if (root && current) {
    start = TrimControls(pel::BstrView(current));
    if (start.size() > 259 || !std::filesystem::is_directory(start)) start.clear();
  }
  std::string chosen;
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
    char desktop[520] = {};
    SHGetSpecialFolderPathA(nullptr, desktop, CSIDL_DESKTOPDIRECTORY, FALSE);
    const std::vector<StorageRoot> roots = StorageRootsOf(ReadMountTable());
    QFileDialog dialog(nullptr, QStringLiteral("PELORIN ディレクトリ設定"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setLabelText(QFileDialog::LookIn, QString::fromUtf8(pel::BstrView(prompt).data(),
                                                               static_cast<qsizetype>(pel::BstrView(prompt).size())));
    if (root && pel::BstrView(root).size() > 0)
      dialog.setDirectory(QString::fromUtf8(pel::BstrView(root).data(), static_cast<qsizetype>(pel::BstrView(root).size())));
    if (!start.empty()) dialog.setDirectory(QString::fromStdString(start));
    while (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
      const std::string pick = dialog.selectedFiles().first().toStdString();
      if (FolderChoiceAllowed(pick, desktop, roots)) {
        chosen = pick;
        break;
      }
    }
  }
  *folder = NewBstr(chosen);
  return S_OK;
}

// The 16 custom colours of the colour dialog live in the dialog itself for the process.
HRESULT CPELPref::DoChooseColor(ULONG current, ULONG* selected) {
  if (!selected) return E_POINTER;
  *selected = current;
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return S_OK;
  const QColor initial(static_cast<int>(current & 0xFF), static_cast<int>((current >> 8) & 0xFF),
                       static_cast<int>((current >> 16) & 0xFF));
  const QColor pick = QColorDialog::getColor(initial, nullptr, {}, QColorDialog::DontUseNativeDialog);
  if (pick.isValid())
    *selected = static_cast<ULONG>(pick.red()) | (static_cast<ULONG>(pick.green()) << 8) |
                (static_cast<ULONG>(pick.blue()) << 16);
  return S_OK;
}

HRESULT CPELPref::ShowGuideSignupDialog() {
  if (!machine_) return E_UNEXPECTED;
  CComBSTR install;
  if (HRESULT hr = machine_->get_strProp(CComBSTR(pel::reg::kInstallPath.name), &install); FAILED(hr)) return hr;
  // The program is started with an argument vector from the install folder; no shell.
  // A folder that is not absolute would send the look-up through PATH.
  if (install.Length() == 0 || install.View().front() != '/')
    return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  const std::string program = pel::PathJoin(install.View(), "GuideSignup.exe");
  PROCESS_INFORMATION pi{};
  if (!pel::CreateProcessArgv(program, {program}, nullptr, nullptr, &pi))
    return HRESULT_FROM_WIN32(GetLastError());
  if (pi.hThread) CloseHandle(pi.hThread);
  if (pi.hProcess) CloseHandle(pi.hProcess);
  return S_OK;
}

// ---- dispatch -------------------------------------------------------------------------

using pel::DispArgs;

HRESULT ArgText(const DispArgs& a, UINT i, CComBSTR& out) {
  VARIANT* raw = a.Raw(i);
  if (!raw) return DISP_E_PARAMNOTFOUND;
  if (raw->vt == VT_NULL) {
    out.Empty();
    return S_OK;
  }
  std::string text;
  if (HRESULT hr = a.GetBstr(i, text); FAILED(hr)) return hr;
  out = CComBSTR(text);
  return S_OK;
}

void PutBstr(VARIANT* r, BSTR value) {
  if (!r) {
    SysFreeString(value);
    return;
  }
  VariantClear(r);
  r->vt = VT_BSTR;
  r->bstrVal = value ? value : pel::SysAllocString(std::string_view());
}

void PutLong(VARIANT* r, LONG value) {
  if (r) CComVariant(value).Detach(r);
}

void PutObject(VARIANT* r, IDispatch* object) {
  if (!r) {
    if (object) object->Release();
    return;
  }
  VariantClear(r);
  r->vt = VT_DISPATCH;
  r->pdispVal = object;
}

void CPELPref::BuildTable() {
  // Members 1 to 35 carry fixed numbers; from SetInterface on they count up from 0x60020023.
  constexpr DISPID kAuto = 0x60020023;
  auto stub = [](const DispArgs&, VARIANT*) -> HRESULT { return E_NOTIMPL; };
  auto none = [this](HRESULT (CPELPref::*m)()) {
    return [this, m](const DispArgs&, VARIANT*) { return (this->*m)(); };
  };
  auto getText = [this](HRESULT (CPELPref::*m)(BSTR*)) {
    return [this, m](const DispArgs&, VARIANT* r) {
      BSTR v = nullptr;
      const HRESULT hr = (this->*m)(&v);
      if (SUCCEEDED(hr)) PutBstr(r, v);
      else SysFreeString(v);
      return hr;
    };
  };
  auto indexText = [this](HRESULT (CPELPref::*m)(LONG, BSTR*)) {
    return [this, m](const DispArgs& a, VARIANT* r) {
      LONG i = 0;
      if (HRESULT hr = a.GetI4(0, i); FAILED(hr)) return hr;
      BSTR v = nullptr;
      const HRESULT hr = (this->*m)(i, &v);
      if (SUCCEEDED(hr)) PutBstr(r, v);
      else SysFreeString(v);
      return hr;
    };
  };
  auto nameLong = [this](HRESULT (CPELPref::*m)(BSTR, LONG*)) {
    return [this, m](const DispArgs& a, VARIANT* r) {
      CComBSTR n;
      if (HRESULT hr = ArgText(a, 0, n); FAILED(hr)) return hr;
      LONG v = 0;
      const HRESULT hr = (this->*m)(n, &v);
      if (SUCCEEDED(hr)) PutLong(r, v);
      return hr;
    };
  };
  auto nameText = [this](HRESULT (CPELPref::*m)(BSTR, BSTR*)) {
    return [this, m](const DispArgs& a, VARIANT* r) {
      CComBSTR n;
      if (HRESULT hr = ArgText(a, 0, n); FAILED(hr)) return hr;
      BSTR v = nullptr;
      const HRESULT hr = (this->*m)(n, &v);
      if (SUCCEEDED(hr)) PutBstr(r, v);
      else SysFreeString(v);
      return hr;
    };
  };
  auto getLong = [this](HRESULT (CPELPref::*m)(LONG*)) {
    return [this, m](const DispArgs&, VARIANT* r) {
      LONG v = 0;
      const HRESULT hr = (this->*m)(&v);
      if (SUCCEEDED(hr)) PutLong(r, v);
      return hr;
    };
  };
  auto putLong = [this](HRESULT (CPELPref::*m)(LONG)) {
    return [this, m](const DispArgs& a, VARIANT*) {
      LONG v = 0;
      if (HRESULT hr = a.GetI4(0, v); FAILED(hr)) return hr;
      return (this->*m)(v);
    };
  };
  // Window handles and code pointers never come from a script.
  auto refused = [](const DispArgs&, VARIANT*) -> HRESULT { return E_ACCESSDENIED; };

  DISPID next = kAuto;
  table_ = {
      {"longProp", 1, DISPATCH_PROPERTYGET, stub},
      {"longProp", 1, DISPATCH_PROPERTYPUT, stub},
      {"strProp", 2, DISPATCH_PROPERTYGET, stub},
      {"strProp", 2, DISPATCH_PROPERTYPUT, stub},
      {"baseProp", 3, DISPATCH_PROPERTYGET, stub},
      {"baseProp", 3, DISPATCH_PROPERTYPUT, stub},
      {"dispProp", 4, DISPATCH_PROPERTYGET, stub},
      {"dispProp", 4, DISPATCH_PROPERTYPUT, stub},
      {"GetRecPref", 5, DISPATCH_METHOD, stub},
      {"Load", 6, DISPATCH_METHOD, none(&CPELPref::Load)},
      {"Save", 7, DISPATCH_METHOD, none(&CPELPref::Save)},
      {"BrowseForFolder", 8, DISPATCH_METHOD,
       [this](const DispArgs& a, VARIANT* r) {
         CComBSTR prompt, root, current;
         if (HRESULT hr = ArgText(a, 0, prompt); FAILED(hr)) return hr;
         if (HRESULT hr = ArgText(a, 1, root); FAILED(hr)) return hr;
         if (HRESULT hr = ArgText(a, 2, current); FAILED(hr)) return hr;
         BSTR folder = nullptr;
         const HRESULT hr = BrowseForFolder(prompt, root, current, &folder);
         PutBstr(r, folder);
         return hr;
       }},
      {"DoModal", 9, DISPATCH_METHOD, refused},
      {"DoSubclass", 10, DISPATCH_METHOD, none(&CPELPref::DoSubclass)},
      {"AVICodecs", 11, DISPATCH_PROPERTYGET, indexText(&CPELPref::get_AVICodecs)},
      {"CapSize", 12, DISPATCH_PROPERTYGET, indexText(&CPELPref::get_CapSize)},
      {"capProcAmp", 13, DISPATCH_PROPERTYGET, stub},
      {"capProcAmp", 13, DISPATCH_PROPERTYPUT, stub},
      {"capProcAmpMin", 14, DISPATCH_PROPERTYGET, stub},
      {"capProcAmpMax", 15, DISPATCH_PROPERTYGET, stub},
      {"capProcAmpDef", 16, DISPATCH_PROPERTYGET, stub},
      {"SubKey", 17, DISPATCH_PROPERTYGET, stub},
      {"GetCurrentSkin", 18, DISPATCH_METHOD, getText(&CPELPref::GetCurrentSkin)},
      {"GetSkin", 19, DISPATCH_METHOD, indexText(&CPELPref::GetSkin)},
      {"SetSkin", 20, DISPATCH_METHOD,
       [this](const DispArgs& a, VARIANT*) {
         CComBSTR n;
         if (HRESULT hr = ArgText(a, 0, n); FAILED(hr)) return hr;
         return SetSkin(n);
       }},
      {"recLevel", 21, DISPATCH_PROPERTYGET,
       [this](const DispArgs& a, VARIANT* r) {
         CComBSTR d, l;
         if (HRESULT hr = ArgText(a, 0, d); FAILED(hr)) return hr;
         if (HRESULT hr = ArgText(a, 1, l); FAILED(hr)) return hr;
         LONG v = 0;
         const HRESULT hr = get_recLevel(d, l, &v);
         PutLong(r, v);
         return hr;
       }},
      {"recLevel", 21, DISPATCH_PROPERTYPUT,
       [this](const DispArgs& a, VARIANT*) {
         CComBSTR d, l;
         LONG v = 0;
         if (HRESULT hr = ArgText(a, 0, d); FAILED(hr)) return hr;
         if (HRESULT hr = ArgText(a, 1, l); FAILED(hr)) return hr;
         if (HRESULT hr = a.GetI4(2, v); FAILED(hr)) return hr;
         return put_recLevel(d, l, v);
       }},
      {"CloseDialog", 22, DISPATCH_METHOD,
       [this](const DispArgs&, VARIANT*) { return CloseDialog(nullptr); }},
      {"hkcuStrProp", 23, DISPATCH_PROPERTYGET, stub},
      {"hkcuStrProp", 23, DISPATCH_PROPERTYPUT, stub},
      {"SetCallback", 24, DISPATCH_METHOD, refused},
      {"Callback", 25, DISPATCH_METHOD,
       [this](const DispArgs& a, VARIANT*) {
         LONG p[7] = {};
         for (UINT i = 0; i < 7; ++i)
           if (HRESULT hr = a.GetI4(i, p[i]); FAILED(hr)) return hr;
         return Callback(p[0], p[1], p[2], p[3], p[4], p[5], p[6]);
       }},
      {"WMAFormat", 26, DISPATCH_PROPERTYGET, getText(&CPELPref::get_WMAFormat)},
      {"LastRecPref", 27, DISPATCH_PROPERTYGET, getLong(&CPELPref::get_LastRecPref)},
      {"LastRecPref", 27, DISPATCH_PROPERTYPUT, putLong(&CPELPref::put_LastRecPref)},
  };
  table_.Add({"SetInterface", next++, DISPATCH_METHOD, refused});
  table_.Add({"UpdateEPGParam", next++, DISPATCH_METHOD, none(&CPELPref::UpdateEPGParam)});
  table_.Add({"SetVRMangerPrcAmp", next++, DISPATCH_METHOD, [this](const DispArgs& a, VARIANT*) {
                ULONG v[4] = {};
                for (UINT i = 0; i < 4; ++i)
                  if (HRESULT hr = a.GetUI4(i, v[i]); FAILED(hr)) return hr;
                return SetVRMangerPrcAmp(v[0], v[1], v[2], v[3]);
              }});
  table_.Add({"GetGhostReduction", next++, DISPATCH_METHOD, getLong(&CPELPref::GetGhostReduction)});
  table_.Add({"SetGhostReduction", next++, DISPATCH_METHOD, putLong(&CPELPref::SetGhostReduction)});
  table_.Add({"Get3DYC", next++, DISPATCH_METHOD, getLong(&CPELPref::Get3DYC)});
  table_.Add({"Set3DYC", next++, DISPATCH_METHOD, putLong(&CPELPref::Set3DYC)});
  table_.Add({"GetDefaultRenderDWORD", next++, DISPATCH_METHOD, nameLong(&CPELPref::GetDefaultRenderDWORD)});
  table_.Add({"GetDefaultRenderString", next++, DISPATCH_METHOD, nameText(&CPELPref::GetDefaultRenderString)});
  table_.Add({"GetDefaultRenderDisplayDWORD", next++, DISPATCH_METHOD, [this](const DispArgs& a, VARIANT* r) {
                CComBSTR d, n;
                if (HRESULT hr = ArgText(a, 0, d); FAILED(hr)) return hr;
                if (HRESULT hr = ArgText(a, 1, n); FAILED(hr)) return hr;
                LONG v = 0;
                const HRESULT hr = GetDefaultRenderDisplayDWORD(d, n, &v);
                if (SUCCEEDED(hr)) PutLong(r, v);
                return hr;
              }});
  table_.Add({"GetDefaultSettingDWORD", next++, DISPATCH_METHOD, nameLong(&CPELPref::GetDefaultSettingDWORD)});
  table_.Add({"AudioCodecs", next++, DISPATCH_PROPERTYGET, indexText(&CPELPref::get_AudioCodecs)});
  table_.Add({"DoChooseColor", next++, DISPATCH_METHOD, [this](const DispArgs& a, VARIANT* r) {
                ULONG c = 0, s = 0;
                if (HRESULT hr = a.GetUI4(0, c); FAILED(hr)) return hr;
                const HRESULT hr = DoChooseColor(c, &s);
                if (r) CComVariant(s).Detach(r);
                return hr;
              }});
  auto tree = [this](HRESULT (CPELPref::*m)(IRegKeys**)) {
    return [this, m](const DispArgs&, VARIANT* r) {
      IRegKeys* t = nullptr;
      const HRESULT hr = (this->*m)(&t);
      if (SUCCEEDED(hr)) PutObject(r, t);
      return hr;
    };
  };
  table_.Add({"regHKLM", next++, DISPATCH_PROPERTYGET, tree(&CPELPref::get_regHKLM)});
  table_.Add({"regHKCU", next++, DISPATCH_PROPERTYGET, tree(&CPELPref::get_regHKCU)});
  table_.Add({"ShowGuideSignupDialog", next++, DISPATCH_METHOD, none(&CPELPref::ShowGuideSignupDialog)});
  table_.Add({"StationDB", next++, DISPATCH_PROPERTYGET, [this](const DispArgs&, VARIANT* r) {
                IStationDB* db = nullptr;
                const HRESULT hr = get_StationDB(&db);
                if (SUCCEEDED(hr)) PutObject(r, db);
                return hr;
              }});
  table_.Add({"ViewMode", next++, DISPATCH_PROPERTYGET, getLong(&CPELPref::get_ViewMode)});  // not a registry value
  table_.Add({"ConvTunerIDToTunerRegKeyFormat", next++, DISPATCH_METHOD,
              nameText(&CPELPref::ConvTunerIDToTunerRegKeyFormat)});
  table_.Add({"DeviceOrderReg", next++, DISPATCH_PROPERTYGET, [this](const DispArgs&, VARIANT* r) {
                IDeviceOrderReg* o = nullptr;
                const HRESULT hr = get_DeviceOrderReg(&o);
                if (SUCCEEDED(hr)) PutObject(r, o);
                return hr;
              }});
  table_.Add({"GetDefaultString", next++, DISPATCH_METHOD, nameText(&CPELPref::GetDefaultString)});
  table_.Add({"DeviceTypes", next++, DISPATCH_PROPERTYGET, indexText(&CPELPref::get_DeviceTypes)});
  table_.Add({"CurrentTunerIndex", next++, DISPATCH_PROPERTYGET, [this](const DispArgs&, VARIANT* r) {
                ULONG i = 0;
                const HRESULT hr = get_CurrentTunerIndex(&i);
                if (SUCCEEDED(hr) && r) CComVariant(i).Detach(r);
                return hr;
              }});
  table_.Add({"CurrentTunerId", next++, DISPATCH_PROPERTYGET, getText(&CPELPref::get_CurrentTunerId)});
  table_.Add({"Cancel", next++, DISPATCH_METHOD, none(&CPELPref::Cancel)});
  table_.Add({"GetRecPref2", next++, DISPATCH_METHOD, [this](const DispArgs& a, VARIANT* r) {
                CComBSTR type;
                LONG n = 0;
                if (HRESULT hr = ArgText(a, 0, type); FAILED(hr)) return hr;
                if (HRESULT hr = a.GetI4(1, n); FAILED(hr)) return hr;
                IDispatch* p = nullptr;
                const HRESULT hr = GetRecPref2(type, n, &p);
                PutObject(r, p);
                return hr;
              }});
  table_.Add({"GetDrives", next++, DISPATCH_METHOD, [this](const DispArgs&, VARIANT* r) {
                CComVariant drives;
                const HRESULT hr = GetDrives(&drives);
                if (r) drives.Detach(r);
                return hr;
              }});
  table_.Add({"GetDiskSpace", next++, DISPATCH_METHOD, [this](const DispArgs& a, VARIANT* r) {
                CComBSTR p;
                if (HRESULT hr = ArgText(a, 0, p); FAILED(hr)) return hr;
                LONG v = 0;
                const HRESULT hr = GetDiskSpace(p, &v);
                PutLong(r, v);
                return hr;
              }});
}

}  // namespace

// ---- module-wide ---------------------------------------------------------------------

HRESULT CreatePELPref(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto* object = new (std::nothrow) CPELPref();
  if (!object) return E_OUTOFMEMORY;
  HRESULT hr = object->Construct();
  if (SUCCEEDED(hr)) hr = object->QueryInterface(iid, out);
  object->Release();
  return hr;
}

HWND OpenDialogWindow() {
  return gDialogWindow;
}

std::string OpenDialogTitle() {
  return gDialogTitle;
}

bool PageMayCall(std::string_view member) {
  static constexpr const char* kPageMembers[] = {
      "regHKLM", "regHKCU", "DoSubclass", "Save", "Cancel", "ViewMode",  // not a registry value: members
      "GetDefaultSettingDWORD", "GetDefaultRenderDWORD", "GetDefaultRenderString",
      "GetDefaultRenderDisplayDWORD", "GetDefaultString", "SetVRMangerPrcAmp",
      "GetCurrentSkin", "GetSkin", "SetSkin", "BrowseForFolder", "DeviceTypes",
      "CurrentTunerId", "ConvTunerIDToTunerRegKeyFormat", "GetRecPref2", "LastRecPref",
      "WMAFormat", "AVICodecs", "AudioCodecs", "GetDrives", "GetDiskSpace", "Callback",
      "GetGhostReduction", "SetGhostReduction", "Get3DYC", "Set3DYC", "DoChooseColor",
      "StationDB"};
  for (const char* m : kPageMembers)
    if (pel::AsciiEqualNoCase(member, m)) return true;
  return false;
}

std::vector<StorageRoot> StorageRootsOf(const std::string& mountTable) {
  static const std::set<std::string> kNetwork = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "9p"};
  static const std::set<std::string> kDiskTypes = {"ext2", "ext3", "ext4", "xfs", "btrfs", "zfs", "f2fs",
                                                   "jfs", "vfat", "exfat", "ntfs", "ntfs3", "fuseblk", "overlay"};
  std::vector<StorageRoot> roots;
  std::istringstream lines(mountTable);
  std::string line;
  std::set<std::string> seen;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string device, mountPoint, type;
    if (!(fields >> device >> mountPoint >> type)) continue;
    // The table writes blanks in paths as octal escapes.
    std::string path;
    for (std::size_t i = 0; i < mountPoint.size(); ++i) {
      if (mountPoint[i] == '\\' && i + 3 < mountPoint.size() + 0 && std::isdigit(static_cast<unsigned char>(mountPoint[i + 1]))) {
        path.push_back(static_cast<char>(std::stoi(mountPoint.substr(i + 1, 3), nullptr, 8)));
        i += 3;
      } else {
        path.push_back(mountPoint[i]);
      }
    }
    // Local storage: a block device that is not a disc or an image, or a disk file system
    // whose source is no device path (ZFS datasets, a container's overlay root).
    const bool network = kNetwork.count(type) > 0;
    const bool removableMedium = type == "squashfs" || type == "iso9660" || type == "udf" ||
                                 device.rfind("/dev/loop", 0) == 0 || device.rfind("/dev/sr", 0) == 0;
    const bool local = !removableMedium && (device.rfind("/dev/", 0) == 0 || kDiskTypes.count(type) > 0);
    if ((!network && !local) || !seen.insert(path).second) continue;
    roots.push_back({path, network});
  }
  std::sort(roots.begin(), roots.end(),
            [](const StorageRoot& a, const StorageRoot& b) { return a.path < b.path; });
  return roots;
}

bool FolderChoiceAllowed(const std::string& path, const std::string& desktop,
                         const std::vector<StorageRoot>& roots) {
  if (path.empty() || path[0] != '/') return false;
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  std::string d = desktop;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  if (!d.empty() && p == d) return false;
  bool onRoot = false;
  for (const StorageRoot& r : roots) {
    if (p == r.path) return false;
    const std::string prefix = r.path == "/" ? "/" : r.path + "/";
    if (p.rfind(prefix, 0) == 0) onRoot = true;
  }
  return onRoot;
}

}  // namespace peloptions
