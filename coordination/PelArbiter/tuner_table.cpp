#include "coordination/PelArbiter/tuner_table.h"

#include "platform/win/product_registry.h"
#include "platform/win/registry.h"

#include <algorithm>
#include <cstdio>

namespace pel::arbiter {
namespace {

// Keeps a client alive across an outgoing call during which it may be let go.
class CClientHold {
 public:
  explicit CClientHold(IArbiterClient* c) : c_(c) { c_->AddRef(); }
  ~CClientHold() { c_->Release(); }
  CClientHold(const CClientHold&) = delete;
  CClientHold& operator=(const CClientHold&) = delete;

 private:
  IArbiterClient* c_;
};

// A string value of at most kMaxTunerText bytes that is stored with its terminator.
bool ReadText(HKEY key, const char* name, std::string* text) {
  char buf[kMaxTunerText] = {};
  DWORD type = 0;
  DWORD size = sizeof buf;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS) return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  if (size == 0 || size > sizeof buf || buf[size - 1] != '\0') return false;
  text->assign(buf);
  return true;
}

bool IsGone(HRESULT hr) { return FAILED(hr) && HRESULT_CODE(hr) == RPC_S_SERVER_UNAVAILABLE; }

}  // namespace

std::string TunerKeyName(const std::string& devicePath) {
  std::string name = devicePath;
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

std::vector<TunerEntry> LoadDeviceTable() {
  std::vector<TunerEntry> table;
  HKEY order = nullptr;
  // Only read: a read-only hive must not empty the table.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, pel::reg::kTunerCount.key, 0, KEY_READ, &order) != ERROR_SUCCESS)
    return table;
  // Four bytes of any type count: the table takes the number as it stands.
  DWORD num = pel::reg::kTunerCount.numberDefault;
  DWORD size = sizeof num;
  DWORD type = 0;
  if (RegQueryValueExA(order, pel::reg::kTunerCount.name, nullptr, &type, reinterpret_cast<BYTE*>(&num), &size) !=
      ERROR_SUCCESS)
    num = pel::reg::kTunerCount.numberDefault;
  for (DWORD i = 0; i < num; ++i) {
    TunerEntry entry;
    if (!ReadText(order, pel::reg::ValueName(pel::reg::kTunerDevicePath, i).c_str(), &entry.devicePath)) break;
    const std::string keyName = pel::reg::Subkey(pel::reg::kTunerKey, TunerKeyName(entry.devicePath));
    HKEY tuner = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyName.c_str(), 0, KEY_READ, &tuner) == ERROR_SUCCESS) {
      const bool named = ReadText(tuner, pel::reg::kTunerHardwareName.prefix, &entry.hardwareName);
      RegCloseKey(tuner);
      if (!named) break;
    }
    table.push_back(std::move(entry));
  }
  RegCloseKey(order);
  return table;
}

void CTunerTable::Load() { entries_ = LoadDeviceTable(); }

HRESULT CTunerTable::GetDevicePath(ULONG index, std::string* path) const {
  if (index >= GetCount()) return E_INVALIDARG;
  if (path == nullptr) return E_POINTER;
  *path = entries_[index].devicePath;
  return S_OK;
}

HRESULT CTunerTable::GetDeviceName(ULONG index, std::string* name) const {
  if (index >= GetCount()) return E_INVALIDARG;
  if (name == nullptr) return E_POINTER;
  *name = entries_[index].hardwareName;
  return S_OK;
}

bool CTunerTable::IsOwnerAlive(ULONG index) {
  if (index >= GetCount()) return false;
  IArbiterClient* owner = entries_[index].owner;
  if (owner == nullptr) return false;
  CClientHold hold(owner);
  bool ignored = false;
  const HRESULT hr = owner->FireReleaseRequest(kLivenessProbe, &ignored);
  if (IsGone(hr)) {
    ReleaseDevicesOf(owner);
    return false;
  }
  return true;
}

HRESULT CTunerTable::IsAvailable(ULONG index, ULONG priority, bool* available) {
  if (available == nullptr) return E_POINTER;
  *available = false;
  if (index >= GetCount()) return E_INVALIDARG;
  if (!IsOwnerAlive(index)) {
    *available = true;
    return S_OK;
  }
  // The probe was an outgoing call: look the entry up again.
  if (index >= GetCount()) return E_INVALIDARG;
  const TunerEntry& e = entries_[index];
  *available = e.owner == nullptr || e.ownerPriority < priority;
  return S_OK;
}

HRESULT CTunerTable::AllocateDevice(IArbiterClient* caller, ULONG index, ULONG priority) {
  // The owner that agreed to let the tuner go; it may still be recorded as the owner.
  IArbiterClient* agreed = nullptr;
  // Each round is one owner dealt with. The probe and the release request are outgoing
  // calls during which other clients are served: the owner they were about may have
  // released the tuner and another client may have taken it, so after each call the
  // entry is looked at again and a new owner goes through the same rules. A tuner that
  // keeps changing hands that often is refused rather than chased.
  for (int round = 0;; ++round) {
    if (index >= GetCount()) return E_INVALIDARG;
    IArbiterClient* owner = entries_[index].owner;
    if (owner == nullptr || owner == caller || owner == agreed) break;
    if (round >= kMaxAllocateRounds) return E_ACCESSDENIED;
    CClientHold hold(owner);
    if (!IsOwnerAlive(index)) continue;  // freed: look again
    if (index >= GetCount()) return E_INVALIDARG;
    if (entries_[index].owner != owner) continue;  // changed hands during the probe
    if (entries_[index].ownerPriority >= priority) return E_ACCESSDENIED;
    if (!owner->HasEventSink()) return E_UNEXPECTED;
    bool released = false;
    const HRESULT hr = owner->FireReleaseRequest(index, &released);
    if (FAILED(hr)) return hr;
    if (!released) return E_UNEXPECTED;
    agreed = owner;
  }
  entries_[index].owner = caller;
  entries_[index].ownerPriority = priority;
  return S_OK;
}

HRESULT CTunerTable::ReleaseDevice(IArbiterClient* caller, ULONG index) {
  if (index >= GetCount()) return E_INVALIDARG;
  TunerEntry& e = entries_[index];
  if (e.owner == caller) {
    e.owner = nullptr;
    e.ownerPriority = 0;
  } else if (e.owner != nullptr) {
    return E_ACCESSDENIED;
  }
  ReloadIfNoneOwned();
  return S_OK;
}

CTunerTable::Freed CTunerTable::TakeDevicesOf(IArbiterClient* client) {
  // Each former owner is held until every request is out: while one answers, another
  // client's last reference may be dropped.
  Freed freed;
  for (ULONG i = 0; i < GetCount(); ++i) {
    TunerEntry& e = entries_[i];
    if (e.owner == nullptr || (client != nullptr && e.owner != client)) continue;
    e.owner->AddRef();
    freed.emplace_back(i, e.owner);
    e.owner = nullptr;
    e.ownerPriority = 0;
  }
  return freed;
}

void CTunerTable::EndRelease(const Freed& freed) {
  for (const auto& entry : freed) entry.second->Release();
  ReloadIfNoneOwned();
}

void CTunerTable::ReleaseDevicesOf(IArbiterClient* client) {
  const Freed freed = TakeDevicesOf(client);
  // Tell each former owner; the table is not touched while the calls run.
  for (const auto& [index, former] : freed) {
    bool ignored = false;
    former->FireReleaseRequest(index, &ignored);
  }
  EndRelease(freed);
}

void CTunerTable::ReloadIfNoneOwned() {
  if (std::none_of(entries_.begin(), entries_.end(), [](const TunerEntry& e) { return e.owner != nullptr; })) Load();
}

HRESULT CTunerTable::Update() {
  Load();
  return S_OK;
}

}  // namespace pel::arbiter
