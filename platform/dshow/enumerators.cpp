// The enumerators of a pin's media types and of a filter's pins.
#include "platform/dshow/enumerators.h"

namespace {

// Enumerates a pin's media types by position; it holds the pin (and so its filter).
class CEnumMediaTypes final : public pel::CComObjectBase<CEnumMediaTypes, IEnumMediaTypes> {
 public:
  CEnumMediaTypes(CBasePin* pin, ULONG position) : pin_(pin), position_(position) { pin_->AddRef(); }
  ~CEnumMediaTypes() override { pin_->Release(); }

  HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override {
    if (!types) return E_POINTER;
    if (count > 1 && !fetched) return E_INVALIDARG;
    ULONG n = 0;
    while (n < count) {
      CMediaType mt;
      HRESULT hr = pin_->GetMediaType(static_cast<int>(position_), &mt);
      if (hr != S_OK) break;
      ++position_;
      types[n] = CreateMediaType(&mt);
      if (!types[n]) {
        for (ULONG i = 0; i < n; ++i) DeleteMediaType(types[i]);
        if (fetched) *fetched = 0;
        return E_OUTOFMEMORY;
      }
      ++n;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    CMediaType mt;
    for (ULONG i = 0; i < count; ++i) {
      if (pin_->GetMediaType(static_cast<int>(position_), &mt) != S_OK) return S_FALSE;
      ++position_;
    }
    return S_OK;
  }
  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumMediaTypes** out) override {
    if (!out) return E_POINTER;
    *out = new CEnumMediaTypes(pin_, position_);
    return S_OK;
  }

 private:
  CBasePin* pin_;
  ULONG position_;
};

// Enumerates a filter's pins; it holds the filter.
class CEnumPins final : public pel::CComObjectBase<CEnumPins, IEnumPins> {
 public:
  CEnumPins(CBaseFilter* filter, ULONG position) : filter_(filter), position_(position) { filter_->AddRef(); }
  ~CEnumPins() override { filter_->Release(); }

  HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) override {
    if (!pins) return E_POINTER;
    if (count > 1 && !fetched) return E_INVALIDARG;
    ULONG n = 0;
    while (n < count && static_cast<int>(position_) < filter_->GetPinCount()) {
      CBasePin* pin = filter_->GetPin(static_cast<int>(position_++));
      if (!pin) continue;
      pins[n] = pin;
      pin->AddRef();
      ++n;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    const ULONG total = static_cast<ULONG>(filter_->GetPinCount());
    if (position_ + count > total) {
      position_ = total;
      return S_FALSE;
    }
    position_ += count;
    return S_OK;
  }
  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumPins** out) override {
    if (!out) return E_POINTER;
    *out = new CEnumPins(filter_, position_);
    return S_OK;
  }

 private:
  CBaseFilter* filter_;
  ULONG position_;
};

}  // namespace

HRESULT NewMediaTypeEnumerator(CBasePin* pin, IEnumMediaTypes** e) {
  if (!e) return E_POINTER;
  *e = new CEnumMediaTypes(pin, 0);
  return S_OK;
}

HRESULT NewPinEnumerator(CBaseFilter* filter, IEnumPins** e) {
  if (!e) return E_POINTER;
  *e = new CEnumPins(filter, 0);
  return S_OK;
}
