// The arbiter's tuner table and the rules by which tuners are handed out.
//
// The table lists the tuners that the configuration program ranked in the machine hive
// ("SOFTWARE\VELMORA\pelorin\1.0\DeviceOrder") with each tuner's hardware name. Each entry
// has at most one owner, a client of the arbiter, with the priority it allocated at. A
// request of higher priority asks the owner, through its release request, to let the
// tuner go.
//
// Release requests and liveness probes are outgoing calls during which the owner may call
// back in (release a tuner, and so reload the table): nothing here keeps a reference into
// the table across such a call, entries are looked up again by index.
#pragma once

#include "platform/win/hresult.h"
#include "platform/win/product_registry.h"
#include "platform/win/types.h"

#include <string>
#include <utility>
#include <vector>

namespace pel::arbiter {

using pel::reg::kDeviceOrderKey;
// Longest device path and hardware name, with the terminator.
inline constexpr DWORD kMaxTunerText = 260;
// The index of a release request that only asks whether the owner is still there.
inline constexpr ULONG kLivenessProbe = 0xFFFFFFFFu;
// How many owners one AllocateDevice deals with in turn (each taking the tuner while the
// previous one answered) before it gives up with E_ACCESSDENIED.
inline constexpr int kMaxAllocateRounds = 8;

// A client of the arbiter as the table sees it: the one that owns tuners and receives
// release requests.
class IArbiterClient {
 public:
  virtual void AddRef() = 0;
  virtual void Release() = 0;
  // Whether an event sink is connected.
  virtual bool HasEventSink() = 0;
  // Sends the release request (index, *released) to every connected sink in order; the
  // first failing call's HRESULT, else the last result (S_OK without sinks). A sink
  // whose process has gone answers HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE).
  virtual HRESULT FireReleaseRequest(ULONG index, bool* released) = 0;

 protected:
  ~IArbiterClient() = default;
};

struct TunerEntry {
  std::string devicePath;
  std::string hardwareName;  // empty when the tuner has no key of its own
  IArbiterClient* owner = nullptr;
  ULONG ownerPriority = 0;
};

// Reads the table from the machine hive. A missing key gives an empty table; a broken
// entry cuts the table before it.
std::vector<TunerEntry> LoadDeviceTable();

// The tuner key's name for a device path: '\' becomes '/'.
std::string TunerKeyName(const std::string& devicePath);

// The table of one server process, shared by all its clients. Single-threaded.
class CTunerTable {
 public:
  void Load();
  ULONG GetCount() const { return static_cast<ULONG>(entries_.size()); }
  HRESULT GetDevicePath(ULONG index, std::string* path) const;
  HRESULT GetDeviceName(ULONG index, std::string* name) const;
  // available: false first; then true when nobody (alive) owns the tuner or its owner
  // holds it at a lower priority. An owner asking about its own tuner is not special.
  HRESULT IsAvailable(ULONG index, ULONG priority, bool* available);
  HRESULT AllocateDevice(IArbiterClient* caller, ULONG index, ULONG priority);
  HRESULT ReleaseDevice(IArbiterClient* caller, ULONG index);
  // Frees every tuner of client (of everyone for null), telling the former owner of
  // each with a release request whose answer is not looked at; then reloads when
  // nothing is owned any more.
  void ReleaseDevicesOf(IArbiterClient* client);
  // The two halves of ReleaseDevicesOf for a caller that sends the requests itself: the
  // tuners of client (everyone for null) freed, with their former owners held; then the
  // owners let go and the table reloaded when nothing is owned any more.
  using Freed = std::vector<std::pair<ULONG, IArbiterClient*>>;
  Freed TakeDevicesOf(IArbiterClient* client);
  void EndRelease(const Freed& freed);
  // Loads the table again; every ownership ends without a release request.
  HRESULT Update();

  const std::vector<TunerEntry>& Entries() const { return entries_; }

 private:
  bool IsOwnerAlive(ULONG index);
  void ReloadIfNoneOwned();

  std::vector<TunerEntry> entries_;
};

}  // namespace pel::arbiter
