// The filter graph: membership, connections, the clock and state changes.
#include "platform/dshow/graph.h"


#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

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

// A renderer takes samples and hands none on: it has input pins and no output pin but
// hidden ones ("~" names, which the graph never renders) left unconnected. A video
// renderer's hidden output that feeds a recording makes it a filter of that chain; with
// it free, the renderer counts while its input is connected.
std::vector<IBaseFilter*> CFilterGraph::RenderersLocked() {
  std::vector<IBaseFilter*> list;
  for (const Entry& e : filters_) {
    bool inputs = false, fed = false, outputs = false, hidden = false;
    for (CComPtr<IPin>& pin : PinsOf(e.filter)) {
      CComPtr<IPin> peer;
      const bool connected = SUCCEEDED(pin->ConnectedTo(&peer)) && peer;
      if (DirectionOf(pin) != PINDIR_OUTPUT) {
        inputs = true;
        fed = fed || connected;
        continue;
      }
      PIN_INFO info{};
      const bool named = SUCCEEDED(pin->QueryPinInfo(&info)) && info.achName[0] == u'~';
      if (info.pFilter) info.pFilter->Release();
      if (!named || connected) outputs = true;
      hidden = hidden || named;
    }
    if (inputs && !outputs && (!hidden || fed)) list.push_back(e.filter);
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

// The renderers are called outside the graph's lock.
std::vector<CComPtr<IBasicAudio>> CFilterGraph::Audios() {
  std::lock_guard l(lock_);
  std::vector<CComPtr<IBasicAudio>> list;
  for (const Entry& e : filters_) {
    CComPtr<IBasicAudio> a = CComPtr<IBasicAudio>::From(e.filter);
    if (a) list.push_back(a);
  }
  return list;
}

HRESULT CFilterGraph::put_Volume(LONG volume) {
  HRESULT result = E_NOTIMPL;
  for (const auto& a : Audios()) {
    const HRESULT hr = a->put_Volume(volume);
    if (result == E_NOTIMPL || FAILED(hr)) result = hr;
  }
  return result;
}

HRESULT CFilterGraph::get_Volume(LONG* volume) {
  if (!volume) return E_POINTER;
  const auto audios = Audios();
  return audios.empty() ? E_NOTIMPL : audios.front()->get_Volume(volume);
}

HRESULT CFilterGraph::put_Balance(LONG balance) {
  HRESULT result = E_NOTIMPL;
  for (const auto& a : Audios()) {
    const HRESULT hr = a->put_Balance(balance);
    if (result == E_NOTIMPL || FAILED(hr)) result = hr;
  }
  return result;
}

HRESULT CFilterGraph::get_Balance(LONG* balance) {
  if (!balance) return E_POINTER;
  const auto audios = Audios();
  return audios.empty() ? E_NOTIMPL : audios.front()->get_Balance(balance);
}

CComPtr<IVideoWindow> CFilterGraph::VideoWindowLocked() {
  for (const Entry& e : filters_)
    if (CComPtr<IVideoWindow> w = CComPtr<IVideoWindow>::From(e.filter)) return w;
  return {};
}

// The renderer is called outside the graph's lock (it may wait for its window's thread).
#define PEL_FORWARD_OPERATION(name, parameters, arguments) \
  HRESULT CFilterGraph::name parameters {                   \
    CComPtr<IVideoWindow> window;                           \
    {                                                       \
      std::lock_guard l(lock_);                             \
      window = VideoWindowLocked();                         \
    }                                                       \
    return window ? window->name arguments : E_NOINTERFACE; \
  }
PEL_VIDEO_WINDOW_OPERATIONS(PEL_FORWARD_OPERATION)
#undef PEL_FORWARD_OPERATION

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
