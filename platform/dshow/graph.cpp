#include "platform/dshow/graph.h"

#include "platform/win/loop/message_queue.h"
#include "platform/win/trace.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>

PEL_TRACE_CHANNEL(dshow);

namespace {

// The pins of a filter, referenced.
std::vector<CComPtr<IPin>> PinsOf(IBaseFilter* filter) {
  std::vector<CComPtr<IPin>> pins;
  CComPtr<IEnumPins> e;
  if (FAILED(filter->EnumPins(&e)) || !e) return pins;
  for (;;) {
    IPin* pin = nullptr;
    ULONG got = 0;
    if (e->Next(1, &pin, &got) != S_OK || got != 1) break;
    CComPtr<IPin> p;
    p.Attach(pin);
    pins.push_back(std::move(p));
  }
  return pins;
}

PIN_DIRECTION DirectionOf(IPin* pin) {
  PIN_DIRECTION d = PINDIR_INPUT;
  pin->QueryDirection(&d);
  return d;
}

// The filter that owns a pin (not referenced: the graph holds it).
IBaseFilter* OwnerOf(IPin* pin) {
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info)) || !info.pFilter) return nullptr;
  IBaseFilter* f = info.pFilter;
  f->Release();
  return f;
}

class CEnumFilters final : public pel::CComObjectBase<CEnumFilters, IEnumFilters> {
 public:
  explicit CEnumFilters(std::vector<CComPtr<IBaseFilter>> filters, size_t pos = 0)
      : filters_(std::move(filters)), pos_(pos) {}
  HRESULT Next(ULONG count, IBaseFilter** out, ULONG* fetched) override {
    if (!out) return E_POINTER;
    if (count > 1 && !fetched) return E_INVALIDARG;
    ULONG n = 0;
    while (n < count && pos_ < filters_.size()) filters_[pos_++].CopyTo(&out[n++]);
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    pos_ = std::min(filters_.size(), pos_ + count);
    return pos_ < filters_.size() || count == 0 ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    pos_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumFilters** out) override {
    if (!out) return E_POINTER;
    *out = new CEnumFilters(filters_, pos_);
    return S_OK;
  }

 private:
  std::vector<CComPtr<IBaseFilter>> filters_;
  size_t pos_;
};

}  // namespace

CFilterGraph::CFilterGraph() = default;

CFilterGraph::~CFilterGraph() {
  {
    std::lock_guard l(lock_);
    ChangeStateLocked(State_Stopped);
    for (Entry& e : filters_) DisconnectPinsLocked(e.filter);
    for (Entry& e : filters_) {
      e.filter->JoinFilterGraph(nullptr, nullptr);
      e.filter->Release();
    }
    filters_.clear();
    if (clock_) clock_->Release();
  }
}

HRESULT CFilterGraph::Create(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  auto* g = new CFilterGraph();
  HRESULT hr = g->QueryInterface(iid, object);
  g->Release();
  return hr;
}

bool CFilterGraph::IsInGraphLocked(IBaseFilter* filter) {
  return std::any_of(filters_.begin(), filters_.end(), [&](const Entry& e) { return e.filter == filter; });
}

HRESULT CFilterGraph::AddFilter(IBaseFilter* filter, const WCHAR* name) {
  if (!filter) return E_POINTER;
  std::lock_guard l(lock_);
  if (IsInGraphLocked(filter)) return VFW_E_DUPLICATE_NAME;
  std::u16string base = name && *name ? std::u16string(name) : std::u16string(u"Filter");
  if (base.size() > MAX_FILTER_NAME - 6) base.resize(MAX_FILTER_NAME - 6);
  std::u16string chosen = base;
  HRESULT result = S_OK;
  auto taken = [&](const std::u16string& n) {
    return std::any_of(filters_.begin(), filters_.end(), [&](const Entry& e) { return e.name == n; });
  };
  if (taken(chosen)) {
    // A name in use gets a number: "Name 0001", "Name 0002", ...
    for (int i = 1; i < 10000; ++i) {
      char digits[8];
      std::snprintf(digits, sizeof digits, " %04d", i);
      chosen = base;
      for (const char* p = digits; *p; ++p) chosen.push_back(static_cast<char16_t>(*p));
      if (!taken(chosen)) break;
    }
    if (taken(chosen)) return VFW_E_DUPLICATE_NAME;
    result = VFW_S_DUPLICATE_NAME;
  }
  HRESULT hr = filter->JoinFilterGraph(static_cast<IGraphBuilder*>(this), chosen.c_str());
  if (FAILED(hr)) return hr;
  filter->AddRef();
  filters_.push_back(Entry{filter, chosen});
  if (clock_) filter->SetSyncSource(clock_);
  return result;
}

HRESULT CFilterGraph::DisconnectPinsLocked(IBaseFilter* filter) {
  for (CComPtr<IPin>& pin : PinsOf(filter)) {
    CComPtr<IPin> peer;
    if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
      peer->Disconnect();
      pin->Disconnect();
    }
  }
  return S_OK;
}

HRESULT CFilterGraph::RemoveFilter(IBaseFilter* filter) {
  if (!filter) return E_POINTER;
  std::lock_guard l(lock_);
  auto it = std::find_if(filters_.begin(), filters_.end(), [&](const Entry& e) { return e.filter == filter; });
  if (it == filters_.end()) return VFW_E_NOT_FOUND;
  if (state_ != State_Stopped) filter->Stop();
  DisconnectPinsLocked(filter);
  filter->SetSyncSource(nullptr);
  filter->JoinFilterGraph(nullptr, nullptr);
  filters_.erase(it);
  filter->Release();
  return S_OK;
}

HRESULT CFilterGraph::EnumFilters(IEnumFilters** e) {
  if (!e) return E_POINTER;
  std::lock_guard l(lock_);
  std::vector<CComPtr<IBaseFilter>> list;
  // Most recently added first, as callers of the graph expect.
  for (auto it = filters_.rbegin(); it != filters_.rend(); ++it) list.emplace_back(it->filter);
  *e = new CEnumFilters(std::move(list));
  return S_OK;
}

HRESULT CFilterGraph::FindFilterByName(const WCHAR* name, IBaseFilter** filter) {
  if (!name || !filter) return E_POINTER;
  *filter = nullptr;
  std::lock_guard l(lock_);
  for (const Entry& e : filters_) {
    if (e.name == name) {
      *filter = e.filter;
      e.filter->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

HRESULT CFilterGraph::ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) {
  if (!out || !in) return E_POINTER;
  std::lock_guard l(lock_);
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  IBaseFilter* fo = OwnerOf(out);
  IBaseFilter* fi = OwnerOf(in);
  if (!fo || !fi || !IsInGraphLocked(fo) || !IsInGraphLocked(fi)) return VFW_E_NOT_IN_GRAPH;
  if (DirectionOf(out) != PINDIR_OUTPUT || DirectionOf(in) != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
  return out->Connect(in, mt);
}

HRESULT CFilterGraph::Connect(IPin* out, IPin* in) { return pel::GraphConnect(this, out, in); }

HRESULT CFilterGraph::Disconnect(IPin* pin) {
  if (!pin) return E_POINTER;
  std::lock_guard l(lock_);
  return pin->Disconnect();
}

HRESULT CFilterGraph::Reconnect(IPin* pin) {
  if (!pin) return E_POINTER;
  std::lock_guard l(lock_);
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  CComPtr<IPin> peer;
  if (FAILED(pin->ConnectedTo(&peer)) || !peer) return VFW_E_NOT_CONNECTED;
  CMediaType mt;
  pin->ConnectionMediaType(&mt);
  IPin* out = DirectionOf(pin) == PINDIR_OUTPUT ? pin : peer.Get();
  IPin* in = out == pin ? peer.Get() : pin;
  CComPtr<IPin> keepOut(out), keepIn(in);
  out->Disconnect();
  in->Disconnect();
  // The old type first (it is what both agreed), then whatever they agree on now.
  HRESULT hr = out->Connect(in, &mt);
  if (FAILED(hr)) hr = out->Connect(in, nullptr);
  return hr;
}

HRESULT CFilterGraph::SetDefaultSyncSource() {
  std::lock_guard l(lock_);
  CComPtr<IReferenceClock> chosen;
  for (const Entry& e : filters_) {
    chosen = CComPtr<IReferenceClock>::From(e.filter);
    if (chosen) break;
  }
  if (!chosen) {
    CSystemClock* c = CSystemClock::Create();
    chosen.Attach(static_cast<IReferenceClock*>(c));
  }
  return SetSyncSource(chosen);
}

HRESULT CFilterGraph::Abort() { return S_OK; }
HRESULT CFilterGraph::ShouldOperationContinue() { return S_OK; }

std::vector<IBaseFilter*> CFilterGraph::DownstreamFirstLocked() {
  std::vector<IBaseFilter*> order;
  std::set<IBaseFilter*> seen;
  std::function<void(IBaseFilter*)> visit = [&](IBaseFilter* f) {
    if (!seen.insert(f).second) return;
    for (CComPtr<IPin>& pin : PinsOf(f)) {
      if (DirectionOf(pin) != PINDIR_OUTPUT) continue;
      CComPtr<IPin> peer;
      if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
        IBaseFilter* down = OwnerOf(peer);
        if (down && IsInGraphLocked(down)) visit(down);
      }
    }
    order.push_back(f);
  };
  for (const Entry& e : filters_) visit(e.filter);
  return order;
}

std::vector<IBaseFilter*> CFilterGraph::RenderersLocked() {
  std::vector<IBaseFilter*> list;
  for (const Entry& e : filters_) {
    bool inputs = false, outputs = false;
    for (CComPtr<IPin>& pin : PinsOf(e.filter)) (DirectionOf(pin) == PINDIR_OUTPUT ? outputs : inputs) = true;
    if (inputs && !outputs) list.push_back(e.filter);
  }
  return list;
}

std::vector<CComPtr<IMediaSeeking>> CFilterGraph::SeekersLocked() {
  std::vector<CComPtr<IMediaSeeking>> list;
  for (IBaseFilter* f : RenderersLocked()) {
    CComPtr<IMediaSeeking> s = CComPtr<IMediaSeeking>::From(f);
    if (s) list.push_back(s);
  }
  return list;
}

void CFilterGraph::ResetCompletionLocked() {
  // Count before taking the event lock: filters notify under their own locks.
  const size_t renderers = RenderersLocked().size();
  std::lock_guard l(events_m_);
  completed_.clear();
  completeSent_ = false;
  completionCode_ = 0;
  renderers_ = renderers;
}

HRESULT CFilterGraph::ChangeStateLocked(FILTER_STATE target) {
  if (target != State_Stopped && !clockChosen_) {
    clockChosen_ = true;
    SetDefaultSyncSource();
  }
  HRESULT result = S_OK;
  for (IBaseFilter* f : DownstreamFirstLocked()) {
    HRESULT hr = S_OK;
    switch (target) {
      case State_Stopped: hr = f->Stop(); break;
      case State_Paused: hr = f->Pause(); break;
      case State_Running: hr = f->Run(start_); break;
    }
    if (FAILED(hr)) {
      result = hr;
      if (target != State_Stopped) break;
    } else if (hr == S_FALSE && result == S_OK) {
      result = S_FALSE;
    }
  }
  if (FAILED(result) && target != State_Stopped) {
    // A failed start leaves every filter stopped, as it was asked to from the start.
    for (IBaseFilter* f : DownstreamFirstLocked()) f->Stop();
    state_ = State_Stopped;
    return result;
  }
  state_ = target;
  return result;
}

HRESULT CFilterGraph::Pause() {
  std::lock_guard l(lock_);
  if (state_ == State_Paused) return S_OK;
  if (state_ == State_Stopped) ResetCompletionLocked();
  if (state_ == State_Running && clock_) {
    REFERENCE_TIME now = 0;
    clock_->GetTime(&now);
    pausedAt_ = now - start_;
  }
  HRESULT hr = ChangeStateLocked(State_Paused);
  if (FAILED(hr)) return hr;
  // Not every filter has its data yet: the change completes later.
  return AnyIntermediateLocked() ? S_FALSE : S_OK;
}

bool CFilterGraph::AnyIntermediateLocked() {
  FILTER_STATE s;
  for (const Entry& e : filters_)
    if (e.filter->GetState(0, &s) == VFW_S_STATE_INTERMEDIATE) return true;
  return false;
}

HRESULT CFilterGraph::RunLocked() {
  if (state_ == State_Running) return S_OK;
  if (state_ == State_Stopped) {
    ResetCompletionLocked();
    pausedAt_ = 0;
    HRESULT hr = ChangeStateLocked(State_Paused);
    if (FAILED(hr)) return hr;
  }
  // A pause that has not completed (a renderer still waits for its first sample) makes
  // the run complete later too: the caller learns it from S_FALSE and waits in GetState.
  const bool intermediate = AnyIntermediateLocked();
  // The base time: a little ahead, so that the first samples are not late already.
  start_ = 0;
  if (clock_) {
    REFERENCE_TIME now = 0;
    clock_->GetTime(&now);
    start_ = now + 10 * 10'000 - pausedAt_;
  }
  HRESULT hr = ChangeStateLocked(State_Running);
  if (FAILED(hr)) return hr;
  return intermediate ? S_FALSE : S_OK;
}

HRESULT CFilterGraph::Run() {
  std::lock_guard l(lock_);
  HRESULT hr = RunLocked();
  return FAILED(hr) ? hr : hr == S_FALSE ? S_FALSE : S_OK;
}

HRESULT CFilterGraph::Run(REFERENCE_TIME start) {
  std::lock_guard l(lock_);
  if (state_ == State_Stopped) {
    ResetCompletionLocked();
    HRESULT hr = ChangeStateLocked(State_Paused);
    if (FAILED(hr)) return hr;
  }
  start_ = start;
  return ChangeStateLocked(State_Running);
}

HRESULT CFilterGraph::Stop() {
  std::lock_guard l(lock_);
  if (state_ == State_Stopped) return S_OK;
  HRESULT hr = ChangeStateLocked(State_Stopped);
  pausedAt_ = 0;
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CFilterGraph::StopWhenReady() {
  std::lock_guard l(lock_);
  HRESULT hr = Pause();
  if (FAILED(hr)) return hr;
  OAFilterState s;
  GetState(INFINITE, &s);
  return Stop();
}

HRESULT CFilterGraph::GetState(DWORD msTimeout, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  std::vector<CComPtr<IBaseFilter>> filters;
  {
    std::lock_guard l(lock_);
    *state = state_;
    for (const Entry& e : filters_) filters.emplace_back(e.filter);
  }
  // Wait without the graph lock: a filter completes its change on a streaming thread.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(msTimeout);
  HRESULT result = S_OK;
  for (auto& f : filters) {
    DWORD left = INFINITE;
    if (msTimeout != INFINITE) {
      const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      left = rest.count() > 0 ? static_cast<DWORD>(rest.count()) : 0;
    }
    FILTER_STATE fs;
    HRESULT hr = f->GetState(left, &fs);
    if (FAILED(hr)) return hr;
    if (hr == VFW_S_STATE_INTERMEDIATE) result = VFW_S_STATE_INTERMEDIATE;
    else if (hr == VFW_S_CANT_CUE && result == S_OK) result = VFW_S_CANT_CUE;
  }
  return result;
}

HRESULT CFilterGraph::GetState(LONG msTimeout, OAFilterState* state) {
  if (!state) return E_POINTER;
  FILTER_STATE s;
  HRESULT hr = GetState(msTimeout < 0 ? INFINITE : static_cast<DWORD>(msTimeout), &s);
  *state = s;
  return hr;
}

HRESULT CFilterGraph::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_FilterGraph;
  return S_OK;
}

HRESULT CFilterGraph::SetSyncSource(IReferenceClock* clock) {
  std::lock_guard l(lock_);
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  clockChosen_ = true;  // null too: the graph then runs without a clock
  if (clock) clock->AddRef();
  if (clock_) clock_->Release();
  clock_ = clock;
  for (const Entry& e : filters_) e.filter->SetSyncSource(clock);
  QueueEvent(EC_CLOCK_CHANGED, 0, 0);
  return S_OK;
}

HRESULT CFilterGraph::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  std::lock_guard l(lock_);
  *clock = clock_;
  if (clock_) clock_->AddRef();
  return S_OK;
}

// ---- events ----

void CFilterGraph::QueueEvent(LONG code, LONG_PTR p1, LONG_PTR p2) {
  HWND hwnd = nullptr;
  UINT msg = 0;
  LONG_PTR data = 0;
  {
    std::lock_guard l(events_m_);
    if (notifyFlags_ & AM_MEDIAEVENT_NONOTIFY) return;
    events_.push_back(Event{code, p1, p2});
    eventHandle_.Set();
    hwnd = notifyWindow_;
    msg = notifyMessage_;
    data = notifyData_;
  }
  events_cv_.notify_all();
  // The window takes the events with GetEvent when the message arrives; a window that has
  // gone or a full queue loses only the message, never the event.
  if (hwnd && !PostMessageA(hwnd, msg, 0, data))
    PEL_TRACE(dshow, "event %d: notify message %#x to window %p refused (error %u)", code, msg,
              static_cast<void*>(hwnd), GetLastError());
}

HRESULT CFilterGraph::Notify(LONG code, LONG_PTR p1, LONG_PTR p2) {
  bool forward = true;
  {
    std::lock_guard l(events_m_);
    const bool defaults = !noDefault_.count(code);
    if (code == EC_COMPLETE && defaults) {
      // One EC_COMPLETE for the application once every renderer has finished.
      forward = false;
      completed_.insert(p2);
      if (!completeSent_ && completed_.size() >= renderers_) {
        completeSent_ = true;
        forward = true;
        p2 = 0;
        if (completionCode_ == 0) completionCode_ = EC_COMPLETE;
      }
    } else if (code == EC_ERRORABORT || code == EC_USERABORT || code == EC_COMPLETE) {
      if (completionCode_ == 0) completionCode_ = code;
    }
  }
  if (code == EC_ERRORABORT || code == EC_USERABORT || code == EC_COMPLETE) events_cv_.notify_all();
  if (forward) QueueEvent(code, p1, p2);
  return S_OK;
}

HRESULT CFilterGraph::GetEventHandle(OAEVENT* event) {
  if (!event) return E_POINTER;
  *event = static_cast<OAEVENT>(eventHandle_.Handle());
  return S_OK;
}

HRESULT CFilterGraph::GetEvent(LONG* code, LONG_PTR* p1, LONG_PTR* p2, LONG msTimeout) {
  if (!code || !p1 || !p2) return E_POINTER;
  std::unique_lock l(events_m_);
  auto ready = [&] { return !events_.empty(); };
  if (msTimeout < 0) {
    events_cv_.wait(l, ready);
  } else if (!events_cv_.wait_for(l, std::chrono::milliseconds(msTimeout), ready)) {
    *code = 0;
    *p1 = *p2 = 0;
    return E_ABORT;
  }
  const Event e = events_.front();
  events_.pop_front();
  if (events_.empty()) eventHandle_.Reset();
  *code = e.code;
  *p1 = e.p1;
  *p2 = e.p2;
  return S_OK;
}

HRESULT CFilterGraph::WaitForCompletion(LONG msTimeout, LONG* code) {
  if (!code) return E_POINTER;
  *code = 0;
  {
    std::lock_guard l(lock_);
    if (state_ != State_Running) return VFW_E_WRONG_STATE;
  }
  std::unique_lock l(events_m_);
  auto done = [&] { return completionCode_ != 0; };
  if (msTimeout < 0) {
    events_cv_.wait(l, done);
  } else if (!events_cv_.wait_for(l, std::chrono::milliseconds(msTimeout), done)) {
    return E_ABORT;
  }
  *code = completionCode_;
  return S_OK;
}

HRESULT CFilterGraph::CancelDefaultHandling(LONG code) {
  std::lock_guard l(events_m_);
  noDefault_.insert(code);
  return S_OK;
}

HRESULT CFilterGraph::RestoreDefaultHandling(LONG code) {
  std::lock_guard l(events_m_);
  noDefault_.erase(code);
  return S_OK;
}

HRESULT CFilterGraph::FreeEventParams(LONG, LONG_PTR, LONG_PTR) { return S_OK; }

HRESULT CFilterGraph::SetNotifyWindow(OAHWND hwnd, LONG msg, LONG_PTR instanceData) {
  std::lock_guard l(events_m_);
  notifyWindow_ = reinterpret_cast<HWND>(hwnd);
  notifyMessage_ = static_cast<UINT>(msg);
  notifyData_ = instanceData;
  return S_OK;
}

HRESULT CFilterGraph::SetNotifyFlags(LONG flags) {
  if (flags & ~AM_MEDIAEVENT_NONOTIFY) return E_INVALIDARG;
  std::lock_guard l(events_m_);
  notifyFlags_ = flags;
  if (flags & AM_MEDIAEVENT_NONOTIFY) {
    events_.clear();
    eventHandle_.Reset();
  }
  return S_OK;
}

HRESULT CFilterGraph::GetNotifyFlags(LONG* flags) {
  if (!flags) return E_POINTER;
  std::lock_guard l(events_m_);
  *flags = notifyFlags_;
  return S_OK;
}

// ---- seeking: passed to every renderer that seeks ----

#define PEL_EACH_SEEKER(expr)                                  \
  std::lock_guard l(lock_);                                    \
  auto seekers = SeekersLocked();                              \
  if (seekers.empty()) return E_NOTIMPL;                       \
  HRESULT result = S_OK;                                       \
  for (auto& s : seekers) {                                    \
    HRESULT hr = s->expr;                                      \
    if (FAILED(hr)) {                                          \
      result = hr;                                             \
      break;                                                   \
    }                                                          \
  }                                                            \
  return result

HRESULT CFilterGraph::GetCapabilities(DWORD* caps) {
  if (!caps) return E_POINTER;
  std::lock_guard l(lock_);
  auto seekers = SeekersLocked();
  if (seekers.empty()) return E_NOTIMPL;
  DWORD all = 0xFFFFFFFF;
  bool any = false;
  for (auto& s : seekers) {
    DWORD c = 0;
    if (SUCCEEDED(s->GetCapabilities(&c))) {
      all &= c;
      any = true;
    }
  }
  *caps = any ? all : 0;
  return any ? S_OK : E_NOTIMPL;
}

HRESULT CFilterGraph::CheckCapabilities(DWORD* caps) {
  if (!caps) return E_POINTER;
  DWORD have = 0;
  HRESULT hr = GetCapabilities(&have);
  if (FAILED(hr)) return hr;
  const DWORD asked = *caps;
  *caps &= have;
  if (*caps == asked) return S_OK;
  return *caps ? S_FALSE : E_FAIL;
}

HRESULT CFilterGraph::IsFormatSupported(const GUID* format) {
  if (!format) return E_POINTER;
  std::lock_guard l(lock_);
  auto seekers = SeekersLocked();
  if (seekers.empty()) return E_NOTIMPL;
  // Supported when every renderer's stream supports it.
  for (auto& s : seekers) {
    HRESULT hr = s->IsFormatSupported(format);
    if (hr != S_OK) return FAILED(hr) ? hr : S_FALSE;
  }
  return S_OK;
}

HRESULT CFilterGraph::QueryPreferredFormat(GUID* format) {
  if (!format) return E_POINTER;
  *format = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

HRESULT CFilterGraph::GetTimeFormat(GUID* format) {
  if (!format) return E_POINTER;
  std::lock_guard l(lock_);
  *format = timeFormat_;
  return S_OK;
}

HRESULT CFilterGraph::IsUsingTimeFormat(const GUID* format) {
  if (!format) return E_POINTER;
  std::lock_guard l(lock_);
  return *format == timeFormat_ ? S_OK : S_FALSE;
}

HRESULT CFilterGraph::SetTimeFormat(const GUID* format) {
  if (!format) return E_POINTER;
  std::lock_guard l(lock_);
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  auto seekers = SeekersLocked();
  if (seekers.empty()) return E_NOTIMPL;
  for (auto& s : seekers) {
    HRESULT hr = s->SetTimeFormat(format);
    if (FAILED(hr)) return hr;
  }
  timeFormat_ = *format;
  return S_OK;
}

HRESULT CFilterGraph::GetDuration(LONGLONG* duration) {
  if (!duration) return E_POINTER;
  std::lock_guard l(lock_);
  auto seekers = SeekersLocked();
  if (seekers.empty()) return E_NOTIMPL;
  // The longest stream's.
  LONGLONG longest = 0;
  HRESULT result = E_NOTIMPL;
  for (auto& s : seekers) {
    LONGLONG d = 0;
    HRESULT hr = s->GetDuration(&d);
    if (SUCCEEDED(hr)) {
      longest = std::max(longest, d);
      result = S_OK;
    } else if (result == E_NOTIMPL) {
      result = hr;
    }
  }
  if (SUCCEEDED(result)) *duration = longest;
  return result;
}

HRESULT CFilterGraph::GetStopPosition(LONGLONG* stop) {
  if (!stop) return E_POINTER;
  PEL_EACH_SEEKER(GetStopPosition(stop));
}

HRESULT CFilterGraph::GetCurrentPosition(LONGLONG* current) {
  if (!current) return E_POINTER;
  std::lock_guard l(lock_);
  auto seekers = SeekersLocked();
  if (seekers.empty()) return E_NOTIMPL;
  return seekers.front()->GetCurrentPosition(current);
}

HRESULT CFilterGraph::ConvertTimeFormat(LONGLONG* target, const GUID* tf, LONGLONG source, const GUID* sf) {
  if (!target) return E_POINTER;
  std::lock_guard l(lock_);
  auto seekers = SeekersLocked();
  if (seekers.empty()) return E_NOTIMPL;
  return seekers.front()->ConvertTimeFormat(target, tf, source, sf);
}

HRESULT CFilterGraph::SetPositions(LONGLONG* current, DWORD cf, LONGLONG* stop, DWORD sf) {
  std::lock_guard l(lock_);
  auto seekers = SeekersLocked();
  if (seekers.empty()) return E_NOTIMPL;
  const FILTER_STATE was = state_;
  // A seek while running pauses, seeks and runs again from the new position.
  if (was == State_Running) {
    HRESULT hr = ChangeStateLocked(State_Paused);
    if (FAILED(hr)) return hr;
  }
  HRESULT result = S_OK;
  for (auto& s : seekers) {
    LONGLONG c = current ? *current : 0, e = stop ? *stop : 0;
    HRESULT hr = s->SetPositions(current ? &c : nullptr, cf, stop ? &e : nullptr, sf);
    if (FAILED(hr)) {
      result = hr;
      break;
    }
  }
  if (SUCCEEDED(result) && (cf & AM_SEEKING_PositioningBitsMask)) {
    std::lock_guard el(events_m_);
    completed_.clear();
    completeSent_ = false;
    completionCode_ = 0;
  }
  if ((cf & AM_SEEKING_PositioningBitsMask) && SUCCEEDED(result)) pausedAt_ = 0;
  if (was == State_Running) {
    REFERENCE_TIME now = 0;
    if (clock_) clock_->GetTime(&now);
    start_ = clock_ ? now + 10 * 10'000 - pausedAt_ : 0;
    HRESULT hr = ChangeStateLocked(State_Running);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

HRESULT CFilterGraph::GetPositions(LONGLONG* current, LONGLONG* stop) {
  HRESULT hr = S_OK;
  if (current) hr = GetCurrentPosition(current);
  if (SUCCEEDED(hr) && stop) hr = GetStopPosition(stop);
  return hr;
}

HRESULT CFilterGraph::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  std::lock_guard l(lock_);
  auto seekers = SeekersLocked();
  if (seekers.empty()) return E_NOTIMPL;
  return seekers.front()->GetAvailable(earliest, latest);
}

HRESULT CFilterGraph::SetRate(double rate) {
  if (rate == 0.0) return E_INVALIDARG;
  PEL_EACH_SEEKER(SetRate(rate));
}

HRESULT CFilterGraph::GetRate(double* rate) {
  if (!rate) return E_POINTER;
  std::lock_guard l(lock_);
  auto seekers = SeekersLocked();
  if (seekers.empty()) return E_NOTIMPL;
  return seekers.front()->GetRate(rate);
}

HRESULT CFilterGraph::GetPreroll(LONGLONG* preroll) {
  if (!preroll) return E_POINTER;
  *preroll = 0;
  return S_OK;
}

#undef PEL_EACH_SEEKER
