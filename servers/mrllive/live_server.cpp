#include "servers/mrllive/live_server.h"

#include "coordination/PelArbiter/pel_arbiter_ids.h"
#include "coordination/PelArbiter/pel_arbiter_sink.h"
#include "foundation/db_connection.h"
#include "foundation/station_record.h"
#include "platform/com/class_table.h"
#include "platform/com/connection_point.h"
#include "platform/win/ascii.h"
#include "platform/win/loop/message_queue.h"
#include "platform/win/registry.h"
#include "platform/win/trace.h"
#include "servers/mrllive/tv_core_models.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

PEL_TRACE_CHANNEL(mrllive);

namespace {

// How long the request may take to arrive, and how long and how much the drain after a
// reply waits for the client to close.
constexpr int kReceiveWaitMs = 5000;
constexpr int kDrainWaitMs = 2000;
constexpr std::size_t kDrainLimit = 64 * 1024;
constexpr std::size_t kRequestLimit = 2048;

bool ReadMachineDword(const char* name, DWORD* value) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kLiveSettingKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  DWORD type = 0, size = sizeof *value;
  const bool ok = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value),
                                   &size) == ERROR_SUCCESS &&
                  type == REG_DWORD && size == sizeof *value;
  RegCloseKey(key);
  return ok;
}

void WriteMachineDword(const char* name, DWORD value) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kLiveSettingKey, 0, KEY_WRITE, &key) != ERROR_SUCCESS) {
    PEL_TRACE(mrllive, "%s not written: no key %s", name, kLiveSettingKey);
    return;
  }
  if (RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                     sizeof value) != ERROR_SUCCESS)
    PEL_TRACE(mrllive, "%s not written", name);
  RegCloseKey(key);
}

// Waits until the socket can be read or the time is up; false on time-out or error.
bool WaitReadable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int r = ::poll(&p, 1, ms);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

}  // namespace

bool IsSupportedLiveCard(const std::string& deviceName) {
  for (const char* name : {kDeviceNameM775, kDeviceNameM111, kDeviceName1500TV})
    if (pel::AsciiEqualNoCase(deviceName, name)) return true;
  return false;
}

DWORD LiveInputOfMedia(DWORD media) {
  switch (media) {
    case 1:
      return kInputAntenna;
    case 6:
      return kInputCable;
    case 10:
      return kInputVideo1;
    case 11:
      return kInputVideo2;
    case 9:
      return kInputFm;
    default:
      return kInputNone;
  }
}

// ---- station channel map -------------------------------------------------------------------

void CStationChannelMap::Add(DWORD preset, DWORD input, DWORD channel) {
  keys_.push_back(preset);
  values_.emplace_back(input, channel);
}

bool CStationChannelMap::Load() {
  Clear();
  CDBConnection db;
  CStationRow row;
  if (FAILED(BuildSelectQuery(db, row, "preset_number", 0, DBCOMPAREOPS_NE, "preset_number", 0))) {
    PEL_TRACE(mrllive, "stations not read; the station map is empty");
    return false;
  }
  while (row.MoveNext() == S_OK)
    Add(row.preset_number, LiveInputOfMedia(row.media), row.channel_number);
  row.CloseRowset();
  return true;
}

bool CStationChannelMap::Lookup(DWORD preset, DWORD* input, DWORD* channel) const {
  if (keys_.empty()) return false;
  for (std::size_t i = 0; i < keys_.size(); ++i)
    if (keys_[i] == preset) {
      *input = values_[i].first;
      *channel = values_[i].second;
      return true;
    }
  *input = values_[0].first;
  *channel = values_[0].second;
  return false;
}

// ---- the server ------------------------------------------------------------------------------

CLiveServer::CLiveServer() = default;

CLiveServer::~CLiveServer() {
  Stop();
}

void CLiveServer::ConnectArbiter() {
  CComPtr<IUnknown> object;
  HRESULT hr = CoCreateInstance(pel::arbiter::CLSID_PelArbiter, nullptr, 0x17, IID_IUnknown,
                                reinterpret_cast<void**>(&object));
  if (SUCCEEDED(hr)) hr = OleRun(object);
  CComPtr<IPelArbiter> arbiter;
  if (SUCCEEDED(hr))
    hr = object->QueryInterface(pel::arbiter::IID_IPelArbiter, reinterpret_cast<void**>(&arbiter));
  if (FAILED(hr)) {
    PEL_TRACE(mrllive, "no arbitration server [%08X]; every stream request gets 503",
              static_cast<unsigned>(hr));
    return;
  }
  arbiter_ = arbiter;
  SetLiveArbiter(arbiter_);
  // Made with the one reference that DisconnectArbiter gives back.
  sink_ = new pel::arbiter::CReleaseRequestSink(
      [this](LONG index, VARIANT_BOOL* released) { return OnReleaseRequest(index, released); });
  hr = pel::AtlAdvise(arbiter_, static_cast<IDispatch*>(sink_),
                      pel::arbiter::DIID__IPelArbiterEvents, &cookie_);
  advised_ = SUCCEEDED(hr);
  if (!advised_)
    PEL_TRACE(mrllive, "no release requests from the arbitration server [%08X]",
              static_cast<unsigned>(hr));
}

void CLiveServer::DisconnectArbiter() {
  if (arbiter_ && advised_)
    pel::AtlUnadvise(arbiter_, pel::arbiter::DIID__IPelArbiterEvents, cookie_);
  advised_ = false;
  cookie_ = 0;
  if (sink_) {
    sink_->Detach();
    sink_->Release();
    sink_ = nullptr;
  }
  SetLiveArbiter(nullptr);
  arbiter_.Release();
}

bool CLiveServer::RunLiveServer(HWND window) {
  if (listener_ || acceptThread_.joinable()) return false;
  window_ = window;
  hooked_ = true;
  if (!arbiter_) ConnectArbiter();

  pel::CUniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  const int one = 1;
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  DWORD designated = 0;
  if (!ReadMachineDword(kLiveServerDesignatedPortValue, &designated) || designated > 0xFFFF)
    designated = 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(designated));
  listener_ = std::move(fd);
  listenerFd_.store(listener_.Get());
  if (::bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    PEL_TRACE(mrllive, "port %u not bound (errno %d); not serving",
              static_cast<unsigned>(designated), errno);
    return false;  // the socket stays: a later call is refused
  }
  socklen_t length = sizeof address;
  if (::getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port_ = ntohs(address.sin_port);
    WriteMachineDword(kLiveServerPortValue, static_cast<DWORD>(port_));
  }
  if (::listen(listener_.Get(), SOMAXCONN) != 0) return false;
  const int listening = listener_.Get();
  acceptThread_ = std::thread([this, listening] { AcceptLoop(listening); });
  return true;
}

void CLiveServer::AcceptLoop(int listener) {
  pel::EnsureThreadQueue();
  for (;;) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int s = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (s < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // the listening socket was shut down
    }
    if (!PostMessageA(window_, WM_LIVE_ACCEPT, static_cast<WPARAM>(s),
                      static_cast<LPARAM>(peer.sin_addr.s_addr))) {
      PEL_TRACE(mrllive, "connection not handed to the window; closed");
      ::close(s);
    }
  }
}

void CLiveServer::Stop() {
  clients_.clear();  // each one stops its graph and releases its tuner
  DisconnectArbiter();
  if (const int fd = listenerFd_.exchange(-1); fd >= 0)
    ::shutdown(fd, SHUT_RDWR);  // ends the blocked accept
  if (acceptThread_.joinable()) acceptThread_.join();
  listener_.Reset();
  // Connections accepted but not handled yet are closed.
  if (window_) {
    MSG msg;
    while (PeekMessageA(&msg, window_, WM_LIVE_ACCEPT, WM_LIVE_ACCEPT, PM_REMOVE))
      ::close(static_cast<int>(msg.wParam));
  }
  hooked_ = false;
}

bool CLiveServer::HandleMessage(HWND, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (!hooked_) return false;
  if (msg == WM_LIVE_ACCEPT) {
    LiveRequest(static_cast<int>(wParam), static_cast<ULONG>(lParam));
    *result = 0;
    return true;
  }
  if (msg == WM_LIVE_GRAPHEVENT && lParam != 0) {
    // Only a graph that still belongs to a live client: a message may outlive its graph.
    auto* graph = reinterpret_cast<CFilterGraphBase*>(lParam);
    for (auto& c : clients_)
      if (c->Core() == graph) {
        graph->HandleEvents();
        break;
      }
    *result = 0;
    return true;
  }
  return false;
}

CLiveClient* CLiveServer::FindClient(ULONG address) {
  for (auto& c : clients_)
    if (c->Address() == address) return c.get();
  return nullptr;
}

CLiveClient* CLiveServer::CreateClient(LONG tunerIndex, ULONG address) {
  CLiveClient* client = nullptr;
  for (auto& c : clients_)
    if (!c->IsRunning()) {
      client = c.get();
      break;
    }
  if (!client) {
    clients_.push_back(std::make_unique<CLiveClient>());
    client = clients_.back().get();
  }
  client->Assign(tunerIndex, address);
  return client;
}

std::size_t CLiveServer::StreamingCount() const {
  std::size_t n = 0;
  for (const auto& c : clients_)
    if (c->TunerIndex() >= 0) ++n;
  return n;
}

HRESULT CLiveServer::SetChannelByStation(CLiveClient* client, DWORD preset, bool force) {
  if (!client) return E_POINTER;
  DWORD input = kInputAntenna, channel = 1;
  if (!stations_.Lookup(preset, &input, &channel) && !force) return E_INVALIDARG;
  return client->SetChannel(input, channel);
}

LONG CLiveServer::AllocateLiveDevice(std::string* devicePath, std::string* deviceName) {
  if (!arbiter_) return -1;
  ULONG count = 0;
  if (FAILED(arbiter_->GetCount(&count))) count = 0;
  for (ULONG index = 0; index < count; ++index) {
    bool held = false;
    for (auto& c : clients_)
      if (c->TunerIndex() == static_cast<LONG>(index)) held = true;
    if (held) continue;
    BSTR name = nullptr;
    if (FAILED(arbiter_->GetDeviceName(index, &name))) {
      SysFreeString(name);
      continue;
    }
    const std::string text(pel::BstrView(name));
    SysFreeString(name);
    if (!IsSupportedLiveCard(text)) continue;
    if (FAILED(arbiter_->AllocateDevice(index, 0))) continue;  // held by someone else
    if (deviceName) *deviceName = text;
    BSTR path = nullptr;
    arbiter_->GetDevicePath(index, &path);
    if (devicePath) *devicePath = std::string(pel::BstrView(path));
    SysFreeString(path);
    return static_cast<LONG>(index);
  }
  return -1;
}

HRESULT CLiveServer::OnReleaseRequest(LONG index, VARIANT_BOOL* released) {
  // An idle client holds no tuner: the liveness probe (-1) never finds one.
  if (clients_.empty() || index < 0) return E_UNEXPECTED;
  for (auto it = clients_.begin(); it != clients_.end(); ++it) {
    if ((*it)->TunerIndex() != index) continue;
    PEL_TRACE(mrllive, "tuner %d wanted elsewhere; its stream ends", static_cast<int>(index));
    clients_.erase(it);  // stops the graph and releases the tuner before the answer
    if (released) *released = VARIANT_TRUE;
    return S_OK;
  }
  return E_UNEXPECTED;
}

void CLiveServer::Reply(int socket, CHttpResponse& response) {
  response.AddHeader("Connection", "close");
  const std::string text = response.BuildText();
  ::send(socket, text.data(), text.size(), MSG_NOSIGNAL);
  ::shutdown(socket, SHUT_WR);
  // What the client still sends is read and dropped until it closes, within bounds.
  char buffer[2048];
  std::size_t drained = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainWaitMs);
  while (drained < kDrainLimit) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          until - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0 || !WaitReadable(socket, static_cast<int>(left))) break;
    const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
  ::close(socket);
}

void CLiveServer::LiveRequest(int socket, ULONG address) {
  // One receive of at most 2048 bytes, waited for within bounds.
  char buffer[kRequestLimit + 1] = {};
  ssize_t received = 0;
  if (WaitReadable(socket, kReceiveWaitMs)) {
    received = ::recv(socket, buffer, kRequestLimit, 0);
    if (received < 0) received = 0;
  }
  const CHttpRequest request(std::string_view(buffer, static_cast<std::size_t>(received)));
  CHttpResponse response;
  char peer[INET_ADDRSTRLEN] = {};
  in_addr in{static_cast<in_addr_t>(address)};
  ::inet_ntop(AF_INET, &in, peer, sizeof peer);

  const bool get = pel::AsciiEqualNoCase(request.method, "GET");
  if (!get && !pel::AsciiEqualNoCase(request.method, "HEAD")) {
    response.SetStatus(501);
    return Reply(socket, response);
  }
  if (!pel::AsciiEqualNoCase(request.version, "HTTP/1.1")) {
    response.SetStatus(505);
    return Reply(socket, response);
  }
  CLiveClient* existing = FindClient(address);
  const DWORD ch = static_cast<DWORD>(ParseDecimal(GetQueryParam(request, "ch")));
  if (existing) {
    // The address streams already: the request only changes its channel.
    DWORD input = kInputAntenna, channel = 1;
    if (!stations_.Lookup(ch, &input, &channel)) {
      response.SetStatus(404);
    } else {
      const HRESULT hr = existing->SetChannel(input, channel);
      response.SetStatus(hr == E_INVALIDARG ? 404 : 200);
    }
    PEL_TRACE(mrllive, "%s: channel change to preset %u: %d", peer, static_cast<unsigned>(ch),
              response.Status());
    return Reply(socket, response);
  }
  const DWORD q = static_cast<DWORD>(ParseDecimal(GetQueryParam(request, "q")));
  CLivePreset preset;
  preset.LoadCommon(q);
  char number[16];
  std::snprintf(number, sizeof number, "%d", static_cast<int>(preset.Width));
  response.AddHeader("X-Width", number);
  std::snprintf(number, sizeof number, "%d", static_cast<int>(preset.Height));
  response.AddHeader("X-Height", number);
  if (!get) {
    response.SetStatus(200);
    return Reply(socket, response);
  }
  std::string path, name;
  const LONG tuner = AllocateLiveDevice(&path, &name);
  if (tuner < 0) {
    PEL_TRACE(mrllive, "%s: no tuner free", peer);
    response.SetStatus(503);
    return Reply(socket, response);
  }
  CLiveClient* client = CreateClient(tuner, address);
  if (!client) {
    if (arbiter_) arbiter_->ReleaseDevice(static_cast<ULONG>(tuner));
    response.SetStatus(500);
    return Reply(socket, response);
  }
  const HRESULT hr = client->Start(path, name, window_, q, static_cast<unsigned>(socket));
  if (FAILED(hr)) {
    response.SetStatus(500);
    return Reply(socket, response);
  }
  // From here on the connection belongs to the graph's network writer, which holds a
  // descriptor of its own on it.
  ::close(socket);
  stations_.Load();
  SetChannelByStation(client, ch, true);
  client->Run();
  PEL_TRACE(mrllive, "%s: streaming preset %u, quality %u from tuner %d", peer,
            static_cast<unsigned>(ch), static_cast<unsigned>(q), static_cast<int>(tuner));
}
