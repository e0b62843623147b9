#include "servers/mrllive/live_client.h"

#include "interface/pel_arbiter_ids.h"
#include "platform/win/loop/message_queue.h"
#include "platform/win/trace.h"
#include "servers/mrllive/tv_core_models.h"

PEL_TRACE_CHANNEL(mrllive);

namespace {
IPelArbiter* g_arbiter = nullptr;  // not referenced: the server holds the reference
}  // namespace

void SetLiveArbiter(IPelArbiter* arbiter) {
  g_arbiter = arbiter;
}
IPelArbiter* LiveArbiter() {
  return g_arbiter;
}

UINT_PTR CIntervalTimer::Start(UINT ms) {
  Stop();
  id_ = pel::SetThreadTimer(ms, [this](UINT_PTR) {
    if (tick_) tick_();
  });
  return id_;
}

void CIntervalTimer::Stop() {
  if (id_ != 0) KillTimer(nullptr, id_);
  id_ = 0;
}

CLiveClient::CLiveClient() : timer_([this] { OnTimer(); }) {}

HRESULT CLiveClient::CreateCore(const std::string& deviceName, const std::string& devicePath,
                                bool replace) {
  if (core_ && replace) core_.reset();
  return CreateLiveCore(deviceName, devicePath, &core_);
}

HRESULT CLiveClient::Start(const std::string& devicePath, const std::string& deviceName,
                           HWND window, DWORD quality, unsigned socket) {
  if (IsRunning()) return E_UNEXPECTED;
  HRESULT hr = CreateCore(deviceName, devicePath, true);
  if (SUCCEEDED(hr)) hr = core_->Create(window, this);
  if (SUCCEEDED(hr)) hr = core_->AddFilters(devicePath);
  if (SUCCEEDED(hr)) {
    preset_.Load(deviceName, quality);
    hr = core_->SetupFilters(preset_);
  }
  if (SUCCEEDED(hr)) hr = core_->SetSocket(socket);
  if (SUCCEEDED(hr)) hr = core_->ConnectFilters();
  if (SUCCEEDED(hr)) hr = core_->SetAudioMode(true);
  if (FAILED(hr)) {
    PEL_TRACE(mrllive, "live graph for \"%s\" not built [%08X]", deviceName.c_str(),
              static_cast<unsigned>(hr));
    Stop();
  }
  return hr;
}

HRESULT CLiveClient::Run() {
  if (!core_) return E_UNEXPECTED;
  timer_.Start(kLiveTimerMs);
  return core_->SetState(kGraphRunning);
}

HRESULT CLiveClient::SetChannel(DWORD input, DWORD channel) {
  if (!core_) return E_POINTER;
  return core_->SetChannel(input, channel);
}

bool CLiveClient::IsRunning() {
  if (!core_) return false;
  int state = kGraphStopped;
  return SUCCEEDED(core_->GetState(&state)) && state == kGraphRunning;
}

void CLiveClient::Stop() {
  if (core_) {
    timer_.Stop();
    core_->Destroy();
  }
  if (IPelArbiter* arbiter = LiveArbiter()) arbiter->ReleaseDevice(static_cast<ULONG>(tunerIndex_));
  tunerIndex_ = -1;
  address_ = 0;
}

void CLiveClient::Close() {
  Stop();
  core_.reset();
}

void CLiveClient::OnGraphEvent(LONG code, LONG_PTR param1, LONG_PTR) {
  const bool end = code == EC_COMPLETE || code == EC_USERABORT ||
                   (code == EC_ERRORABORT && FAILED(static_cast<HRESULT>(param1)));
  if (!end) return;
  PEL_TRACE(mrllive, "stream of tuner %d ended (event %d, %08X)", static_cast<int>(tunerIndex_),
            static_cast<int>(code), static_cast<unsigned>(param1));
  Stop();
}

void CLiveClient::OnTimer() {
  if (core_) core_->SetAudioMode(false);
}
