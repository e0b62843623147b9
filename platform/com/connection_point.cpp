#include "platform/com/connection_point.h"

#include <algorithm>

namespace pel {

HRESULT CConnectionPoint::GetConnectionInterface(IID* iid) {
  if (!iid) return E_POINTER;
  *iid = iid_;
  return S_OK;
}

HRESULT CConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
  if (!container) return E_POINTER;
  *container = container_;
  if (!container_) return E_UNEXPECTED;
  container_->AddRef();
  return S_OK;
}

HRESULT CConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!sink) return E_POINTER;
  CComPtr<IUnknown> asInterface;
  if (FAILED(sink->QueryInterface(iid_, reinterpret_cast<void**>(&asInterface)))) {
    // An event interface that is a dispatch interface is reached through IDispatch.
    if (FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&asInterface))))
      return CONNECT_E_CANNOTCONNECT;
  }
  if (nextCookie_ == 0) nextCookie_ = 1;
  const DWORD c = nextCookie_++;
  sinks_.push_back({c, std::move(asInterface)});
  *cookie = c;
  return S_OK;
}

HRESULT CConnectionPoint::Unadvise(DWORD cookie) {
  auto it = std::find_if(sinks_.begin(), sinks_.end(), [&](const Sink& s) { return s.cookie == cookie; });
  if (it == sinks_.end()) return CONNECT_E_NOCONNECTION;
  CComPtr<IUnknown> keep = std::move(it->sink);  // released after the list is consistent
  sinks_.erase(it);
  return S_OK;
}

std::vector<CComPtr<IUnknown>> CConnectionPoint::Sinks() const {
  std::vector<CComPtr<IUnknown>> out;
  out.reserve(sinks_.size());
  for (const Sink& s : sinks_) out.push_back(s.sink);
  return out;
}

HRESULT CConnectionPoint::FireDispatch(DISPID id, std::vector<VARIANT*> args) {
  HRESULT last = S_OK;
  for (const CComPtr<IUnknown>& s : Sinks()) {
    CComPtr<IDispatch> disp;
    if (FAILED(s->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp)))) continue;
    last = InvokeDispatch(disp, id, DISPATCH_METHOD, args, nullptr);
    if (FAILED(last)) return last;
  }
  return last;
}

void CConnectionPoint::UnadviseAll() {
  std::vector<Sink> gone;
  gone.swap(sinks_);
}

namespace {

class CEnumConnectionPoints final : public CComObjectBase<CEnumConnectionPoints, IEnumConnectionPoints> {
 public:
  CEnumConnectionPoints(std::vector<CComPtr<IConnectionPoint>> points, size_t at)
      : points_(std::move(points)), at_(at) {}
  HRESULT Next(ULONG count, IConnectionPoint** out, ULONG* fetched) override {
    if (!out || (!fetched && count != 1)) return E_POINTER;
    ULONG n = 0;
    for (; n < count && at_ < points_.size(); ++n, ++at_) {
      out[n] = points_[at_];
      out[n]->AddRef();
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    const size_t left = points_.size() - at_;
    at_ += std::min<size_t>(count, left);
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    at_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumConnectionPoints** copy) override {
    if (!copy) return E_POINTER;
    *copy = nullptr;
    try {
      *copy = new CEnumConnectionPoints(points_, at_);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

 private:
  std::vector<CComPtr<IConnectionPoint>> points_;
  size_t at_;
};

HRESULT FindPoint(IUnknown* container, REFIID iid, CComPtr<IConnectionPoint>& point) {
  if (!container) return E_POINTER;
  CComPtr<IConnectionPointContainer> cpc;
  HRESULT hr = container->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc));
  if (FAILED(hr)) return hr;
  return cpc->FindConnectionPoint(iid, &point);
}
}  // namespace

HRESULT MakeConnectionPointEnum(std::vector<CComPtr<IConnectionPoint>> points, IEnumConnectionPoints** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  try {
    *out = new CEnumConnectionPoints(std::move(points), 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT AtlAdvise(IUnknown* container, IUnknown* sink, REFIID iid, DWORD* cookie) {
  if (!cookie) return E_POINTER;
  CComPtr<IConnectionPoint> cp;
  HRESULT hr = FindPoint(container, iid, cp);
  return FAILED(hr) ? hr : cp->Advise(sink, cookie);
}

HRESULT AtlUnadvise(IUnknown* container, REFIID iid, DWORD cookie) {
  CComPtr<IConnectionPoint> cp;
  HRESULT hr = FindPoint(container, iid, cp);
  return FAILED(hr) ? hr : cp->Unadvise(cookie);
}

}  // namespace pel
