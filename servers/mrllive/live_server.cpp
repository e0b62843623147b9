#include "servers/mrllive/live_server.h"

#include "coordination/PelArbiter/pel_arbiter_sink.h"
#include "foundation/db_connection.h"
#include "foundation/station_record.h"
#include "interface/pel_arbiter_ids.h"
#include "platform/com/class_table.h"
#include "platform/com/connection_point.h"
#include "platform/win/ascii.h"
#include "platform/win/loop/message_queue.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"
#include "platform/win/trace.h"
#include "servers/mrllive/tv_core_models.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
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
// Connections read or drained at once; past that the oldest waiting one is closed.
constexpr std::size_t kMaxWaitingConnections = 256;
// The pause of accepting after accept failed for want of descriptors or memory.
constexpr int kAcceptBackOffMs = 100;

bool ReadMachineDword(const char* name, DWORD* value) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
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
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey, 0, KEY_WRITE, &key) != ERROR_SUCCESS) {
    PEL_TRACE(mrllive, "%s not written: no key %s", name, pel::reg::kSettingKey);
    return;
  }
  if (RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                     sizeof value) != ERROR_SUCCESS)
    PEL_TRACE(mrllive, "%s not written", name);
  RegCloseKey(key);
}

void DeleteMachineValue(const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey, 0, KEY_WRITE, &key) != ERROR_SUCCESS) return;
  RegDeleteValueA(key, name);
  RegCloseKey(key);
}

}  // namespace

bool IsSupportedLiveCard(const std::string& deviceName, const std::string& devicePath) {
  return FindLiveCardModel(deviceName, devicePath) != LiveCardModel::None;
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
  ::fcntl(listener_.Get(), F_SETFL, ::fcntl(listener_.Get(), F_GETFL) | O_NONBLOCK);
  wake_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_) return false;
  stopping_.store(false);
  const int listening = listener_.Get();
  acceptThread_ = std::thread([this, listening] { ConnectionLoop(listening); });
  return true;
}

void CLiveServer::Wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_.Get(), &one, sizeof one);
}

void CLiveServer::HandOver(int socket, ULONG address, std::string request) {
  {
    std::lock_guard<std::mutex> hold(handoff_);
    requests_[socket] = std::move(request);
  }
  if (!PostMessageA(window_, WM_LIVE_ACCEPT, static_cast<WPARAM>(socket), static_cast<LPARAM>(address))) {
    PEL_TRACE(mrllive, "connection not handed to the window; closed");
    std::lock_guard<std::mutex> hold(handoff_);
    requests_.erase(socket);
    ::close(socket);
  }
}

void CLiveServer::ConnectionLoop(int listener) {
  pel::EnsureThreadQueue();
  using Clock = std::chrono::steady_clock;
  struct Waiting {
    int fd;
    ULONG address;  // reading: the peer; draining: unused
    Clock::time_point until;
    std::size_t drained = 0;
    bool draining = false;
  };
  std::vector<Waiting> waiting;
  Clock::time_point acceptPaused{};
  auto closeAll = [&] {
    for (const Waiting& w : waiting) ::close(w.fd);
    waiting.clear();
  };
  auto add = [&](Waiting w) {
    if (waiting.size() >= kMaxWaitingConnections) {
      ::close(waiting.front().fd);
      waiting.erase(waiting.begin());
    }
    waiting.push_back(w);
  };
  std::vector<pollfd> fds;
  for (;;) {
    const auto now = Clock::now();
    const bool accepting = now >= acceptPaused;
    fds.assign({{wake_.Get(), POLLIN, 0}, {accepting ? listener : -1, POLLIN, 0}});
    Clock::time_point next = accepting ? Clock::time_point::max() : acceptPaused;
    for (const Waiting& w : waiting) {
      fds.push_back({w.fd, POLLIN, 0});
      next = std::min(next, w.until);
    }
    int timeout = -1;
    if (next != Clock::time_point::max())
      timeout = static_cast<int>(std::max<std::int64_t>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1));
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
      closeAll();
      return;
    }
    if (fds[0].revents) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = ::read(wake_.Get(), &count, sizeof count);
      if (stopping_.load()) {
        closeAll();
        return;
      }
      std::vector<int> replied;
      {
        std::lock_guard<std::mutex> hold(handoff_);
        replied.swap(drain_);
      }
      for (int fd : replied) add({fd, 0, Clock::now() + std::chrono::milliseconds(kDrainWaitMs), 0, true});
    }
    // The waiting connections: a request read is handed over (so is one that did not come in
    // time: it is answered as the empty request it is); a drain ends at its limits.
    std::vector<Waiting> still;
    const auto after = Clock::now();
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      Waiting w = waiting[i];
      const short events = i + 2 < fds.size() && fds[i + 2].fd == w.fd ? fds[i + 2].revents : 0;
      if (!w.draining) {
        if (events) {
          char buffer[kRequestLimit];
          ssize_t n = ::recv(w.fd, buffer, sizeof buffer, MSG_DONTWAIT);
          if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            still.push_back(w);
            continue;
          }
          HandOver(w.fd, w.address, std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0))));
        } else if (after >= w.until) {
          HandOver(w.fd, w.address, std::string());
        } else {
          still.push_back(w);
        }
        continue;
      }
      bool done = after >= w.until;
      if (events && !done) {
        char buffer[2048];
        const ssize_t n = ::recv(w.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) w.drained += static_cast<std::size_t>(n);
        done = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR) || w.drained >= kDrainLimit;
      }
      if (done) {
        ::close(w.fd);
      } else {
        still.push_back(w);
      }
    }
    waiting.swap(still);
    if (!accepting || !fds[1].revents) continue;
    for (int taken = 0; taken < 64; ++taken) {
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      const int s = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
      if (s >= 0) {
        add({s, static_cast<ULONG>(peer.sin_addr.s_addr), Clock::now() + std::chrono::milliseconds(kReceiveWaitMs)});
        continue;
      }
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      if (errno == EBADF || errno == EINVAL || errno == ENOTSOCK) {  // the listening socket is gone
        closeAll();
        return;
      }
      // Out of descriptors or memory: the connections already taken end in time, so
      // accepting goes on after a pause.
      if (!acceptFailures_++) PEL_TRACE(mrllive, "accept failed (errno %d); accepting again shortly", errno);
      acceptPaused = Clock::now() + std::chrono::milliseconds(kAcceptBackOffMs);
      break;
    }
  }
}

void CLiveServer::Stop() {
  clients_.clear();  // each one stops its graph and releases its tuner
  DisconnectArbiter();
  listenerFd_.store(-1);
  if (acceptThread_.joinable()) {
    stopping_.store(true);
    Wake();
    acceptThread_.join();  // it closes the connections it still read or drained
  }
  // A stopped server has no port: the media server's live items go with it.
  if (port_ > 0) DeleteMachineValue(kLiveServerPortValue);
  port_ = 0;
  listener_.Reset();
  // Connections handed over but not handled yet, and replies not drained, are closed.
  if (window_) {
    MSG msg;
    while (PeekMessageA(&msg, window_, WM_LIVE_ACCEPT, WM_LIVE_ACCEPT, PM_REMOVE)) {
    }
  }
  {
    std::lock_guard<std::mutex> hold(handoff_);
    for (const auto& [fd, text] : requests_) ::close(fd);
    requests_.clear();
    for (int fd : drain_) ::close(fd);
    drain_.clear();
  }
  wake_.Reset();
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
    // The path tells the card's model when the name does not: it is read before the tuner
    // is taken, so that a card that cannot stream is never allocated.
    BSTR path = nullptr;
    arbiter_->GetDevicePath(index, &path);
    const std::string where(pel::BstrView(path));
    SysFreeString(path);
    if (!IsSupportedLiveCard(text, where)) {
      PEL_TRACE(mrllive, "tuner %u \"%s\" has no card that streams live", static_cast<unsigned>(index),
                text.c_str());
      continue;
    }
    if (FAILED(arbiter_->AllocateDevice(index, 0))) continue;  // held by someone else
    if (deviceName) *deviceName = text;
    if (devicePath) *devicePath = where;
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
  // A reply fits the socket's buffer: sending never waits for the client.
  ::send(socket, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(socket, SHUT_WR);
  // What the client still sends is read and dropped until it closes, within bounds, by the
  // connection thread.
  if (acceptThread_.joinable() && !stopping_.load()) {
    {
      std::lock_guard<std::mutex> hold(handoff_);
      drain_.push_back(socket);
    }
    Wake();
    return;
  }
  ::close(socket);
}

void CLiveServer::LiveRequest(int socket, ULONG address) {
  // The request as the connection thread read it (one receive of at most 2048 bytes).
  std::string received;
  {
    std::lock_guard<std::mutex> hold(handoff_);
    if (auto it = requests_.find(socket); it != requests_.end()) {
      received = std::move(it->second);
      requests_.erase(it);
    }
  }
  const CHttpRequest request{std::string_view(received)};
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
