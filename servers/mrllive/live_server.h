// The live server: the listening socket and its port settings, the connection thread, the
// live clients (at most one per client address, each streaming from one tuner), the
// station channel map and the connection to PelArbiter. The connection thread accepts,
// waits for the requests of all new connections at once (each within 5 s) and hands each
// one read to the server window as WM_APP+1 (socket, IPv4 address in network order); it
// also drains and closes the connections that got a reply. Graph events arrive as WM_APP
// (lParam: the graph object). The window's thread handles both and PelArbiter's release
// requests, and never waits on a socket. Accepting that fails for want of descriptors
// pauses and goes on. LiveServerPort is written at the bind and deleted at the stop.
#pragma once

#include "servers/mrllive/http_request.h"
#include "servers/mrllive/live_client.h"

#include "platform/com/unknown.h"

#include "platform/win/product_registry.h"
#include "platform/win/unique_fd.h"

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pel::arbiter {
class CReleaseRequestSink;
}  // namespace pel::arbiter

inline constexpr UINT WM_LIVE_GRAPHEVENT = 0x8000;  // WM_APP
inline constexpr UINT WM_LIVE_ACCEPT = 0x8001;      // WM_APP + 1
inline constexpr const char* kLiveServerPortValue = pel::reg::kLiveServerPort.name;
inline constexpr const char* kLiveServerDesignatedPortValue =
    pel::reg::kLiveServerDesignatedPort.name;

// Whether a tuner's card streams live: its hardware name is one of the cards' driver names
// (ASCII case ignored), or the device table lists its device path under one of their
// models (FindLiveCardModel).
bool IsSupportedLiveCard(const std::string& deviceName, const std::string& devicePath);
// The input kind of a station_data media code: 1 antenna, 6 cable, 10 and 11 the video
// inputs, 9 FM radio; 0 for any other.
DWORD LiveInputOfMedia(DWORD media);

// Preset number -> (input kind, channel), in preset order.
class CStationChannelMap {
 public:
  // From station_data (presets other than 0, ascending); false and empty when the
  // database cannot be read.
  bool Load();
  // The entry of the preset: true. Not found: false, with the first entry's values (the
  // lowest preset) when the map has entries, input and channel untouched when empty.
  bool Lookup(DWORD preset, DWORD* input, DWORD* channel) const;
  void Add(DWORD preset, DWORD input, DWORD channel);
  void Clear() { keys_.clear(), values_.clear(); }
  std::size_t Size() const { return keys_.size(); }

 private:
  std::vector<DWORD> keys_;
  std::vector<std::pair<DWORD, DWORD>> values_;
};

class CLiveServer {
 public:
  CLiveServer();
  ~CLiveServer();
  CLiveServer(const CLiveServer&) = delete;
  CLiveServer& operator=(const CLiveServer&) = delete;

  // Hooks into the window, connects to PelArbiter, binds (LiveServerDesignatedPort, any
  // free port without it), writes LiveServerPort, listens and starts accepting. False
  // when it cannot serve (a second call included).
  bool RunLiveServer(HWND window);
  // Every live client ends (its tuner released), PelArbiter is let go, the listening
  // socket closes and the accept thread ends; connections not yet handled are closed.
  void Stop();
  // The window's messages: true when the server handled it (*result set).
  bool HandleMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);

  CLiveClient* FindClient(ULONG address);
  CLiveClient* CreateClient(LONG tunerIndex, ULONG address);
  HRESULT SetChannelByStation(CLiveClient* client, DWORD preset, bool force);
  // A tuner index (the name and path of the tuner filled in), or -1.
  LONG AllocateLiveDevice(std::string* devicePath, std::string* deviceName);
  HRESULT OnReleaseRequest(LONG index, VARIANT_BOOL* released);
  // One accepted connection: the request read, answered or streamed.
  void LiveRequest(int socket, ULONG address);

  CStationChannelMap& StationMap() { return stations_; }
  HWND Window() const { return window_; }
  bool HasArbiter() const { return arbiter_ != nullptr; }
  int ListeningPort() const { return port_; }
  std::size_t ClientCount() const { return clients_.size(); }
  // The live clients that hold a tuner now.
  std::size_t StreamingCount() const;

 private:
  void ConnectArbiter();
  void DisconnectArbiter();
  void ConnectionLoop(int listener);
  void HandOver(int socket, ULONG address, std::string request);
  void Wake();
  void Reply(int socket, CHttpResponse& response);

  HWND window_ = nullptr;
  bool hooked_ = false;
  CComPtr<IPelArbiter> arbiter_;
  pel::arbiter::CReleaseRequestSink* sink_ = nullptr;
  DWORD cookie_ = 0;
  bool advised_ = false;
  pel::CUniqueFd listener_;
  std::atomic<int> listenerFd_{-1};
  std::thread acceptThread_;
  pel::CUniqueFd wake_;            // the connection thread's wake-up (eventfd)
  std::atomic<bool> stopping_{false};
  std::mutex handoff_;             // the two below, between the threads
  std::map<int, std::string> requests_;  // read, handed to the window
  std::vector<int> drain_;               // replied, for the connection thread
  unsigned acceptFailures_ = 0;
  std::list<std::unique_ptr<CLiveClient>> clients_;
  CStationChannelMap stations_;
  int port_ = 0;
};
