// Small stand-ins for the odd pins and graphs the graph helpers must cope with: a pin
// whose direction query fails, a pin with or without a category or stream format, and a
// media control whose state changes never complete. Everything else in the tests is the
// platform's real graph and the simulated cards.
#pragma once

#include "platform/com/class_table.h"
#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/media_types.h"
#include "platform/dshow/transform.h"

#include <cstring>
#include <string>
#include <vector>

namespace fakes {

class CFakeFilter;

// A pin that answers what it was told to: direction (or a failing direction query), a
// name, optionally a pin category (IKsPropertySet) and a stream format (IAMStreamConfig).
class CFakePin : public pel::CComObjectBase<CFakePin, IPin> {
 public:
  CFakePin(PIN_DIRECTION dir, std::u16string name) : dir_(dir), name_(std::move(name)) {}

  bool failDirection = false;
  bool hasCategory = false;
  GUID category{};
  bool hasStreamConfig = false;
  CMediaType streamFormat;
  int setFormatCalls = 0;
  IBaseFilter* owner = nullptr;  // not referenced

  HRESULT QueryExtra(REFIID iid, void** object);

  HRESULT Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT Disconnect() override { return S_FALSE; }
  HRESULT ConnectedTo(IPin** pin) override {
    *pin = nullptr;
    return VFW_E_NOT_CONNECTED;
  }
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE*) override { return VFW_E_NOT_CONNECTED; }
  HRESULT QueryPinInfo(PIN_INFO* info) override {
    info->pFilter = owner;
    if (owner) owner->AddRef();
    info->dir = dir_;
    std::memset(info->achName, 0, sizeof info->achName);
    std::memcpy(info->achName, name_.data(), std::min<size_t>(name_.size(), MAX_PIN_NAME - 1) * sizeof(WCHAR));
    return S_OK;
  }
  HRESULT QueryDirection(PIN_DIRECTION* dir) override {
    if (failDirection) return E_FAIL;
    *dir = dir_;
    return S_OK;
  }
  HRESULT QueryId(WCHAR**) override { return E_NOTIMPL; }
  HRESULT QueryAccept(const AM_MEDIA_TYPE*) override { return S_FALSE; }
  HRESULT EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
  HRESULT QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  HRESULT EndOfStream() override { return S_OK; }
  HRESULT BeginFlush() override { return S_OK; }
  HRESULT EndFlush() override { return S_OK; }
  HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

 private:
  PIN_DIRECTION dir_;
  std::u16string name_;
};

// The tear-offs of a fake pin.
class CFakeProps : public pel::CComObjectBase<CFakeProps, IKsPropertySet> {
 public:
  explicit CFakeProps(CFakePin* pin) : pin_(pin) {}
  HRESULT Set(REFGUID, DWORD, void*, DWORD, void*, DWORD) override { return E_NOTIMPL; }
  HRESULT Get(REFGUID set, DWORD id, void*, DWORD, void* data, DWORD length, DWORD* returned) override {
    if (set != AMPROPSETID_Pin || id != AMPROPERTY_PIN_CATEGORY || length < sizeof(GUID)) return E_PROP_ID_UNSUPPORTED;
    std::memcpy(data, &pin_->category, sizeof(GUID));
    if (returned) *returned = sizeof(GUID);
    return S_OK;
  }
  HRESULT QuerySupported(REFGUID, DWORD, DWORD*) override { return E_NOTIMPL; }

 private:
  CComPtr<CFakePin> pin_;
};

class CFakeConfig : public pel::CComObjectBase<CFakeConfig, IAMStreamConfig> {
 public:
  explicit CFakeConfig(CFakePin* pin) : pin_(pin) {}
  HRESULT SetFormat(AM_MEDIA_TYPE* mt) override {
    ++pin_->setFormatCalls;
    pin_->streamFormat = *mt;
    return S_OK;
  }
  HRESULT GetFormat(AM_MEDIA_TYPE** mt) override {
    *mt = CreateMediaType(&pin_->streamFormat);
    return *mt ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT GetNumberOfCapabilities(int*, int*) override { return E_NOTIMPL; }
  HRESULT GetStreamCaps(int, AM_MEDIA_TYPE**, BYTE*) override { return E_NOTIMPL; }

 private:
  CComPtr<CFakePin> pin_;
};

inline HRESULT CFakePin::QueryExtra(REFIID iid, void** object) {
  if (iid == IKsPropertySet::kIid && hasCategory) {
    *object = static_cast<IKsPropertySet*>(new CFakeProps(this));
    return S_OK;
  }
  if (iid == IAMStreamConfig::kIid && hasStreamConfig) {
    *object = static_cast<IAMStreamConfig*>(new CFakeConfig(this));
    return S_OK;
  }
  return E_NOINTERFACE;
}

class CFakePinEnum : public pel::CComObjectBase<CFakePinEnum, IEnumPins> {
 public:
  explicit CFakePinEnum(std::vector<CComPtr<CFakePin>> pins) : pins_(std::move(pins)) {}
  HRESULT Next(ULONG count, IPin** out, ULONG* fetched) override {
    ULONG n = 0;
    while (n < count && at_ < pins_.size()) {
      out[n] = pins_[at_++].Get();
      out[n++]->AddRef();
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    at_ += count;
    return at_ <= pins_.size() ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    at_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumPins**) override { return E_NOTIMPL; }

 private:
  std::vector<CComPtr<CFakePin>> pins_;
  size_t at_ = 0;
};

// A filter that lists its fake pins in the order they were added.
class CFakeFilter : public pel::CComObjectBase<CFakeFilter, IBaseFilter> {
 public:
  CFakePin* Add(PIN_DIRECTION dir, std::u16string name) {
    auto* pin = new CFakePin(dir, std::move(name));
    pin->owner = this;
    pins_.push_back(CComPtr<CFakePin>());
    pins_.back().Attach(pin);
    return pin;
  }
  bool failEnum = false;

  HRESULT EnumPins(IEnumPins** e) override {
    if (failEnum) return E_OUTOFMEMORY;
    *e = new CFakePinEnum(pins_);
    return S_OK;
  }
  HRESULT FindPin(const WCHAR*, IPin**) override { return E_NOTIMPL; }
  HRESULT QueryFilterInfo(FILTER_INFO* info) override {
    std::memset(info, 0, sizeof *info);
    return S_OK;
  }
  HRESULT JoinFilterGraph(IFilterGraph*, const WCHAR*) override { return S_OK; }
  HRESULT QueryVendorInfo(WCHAR**) override { return E_NOTIMPL; }
  HRESULT Stop() override { return S_OK; }
  HRESULT Pause() override { return S_OK; }
  HRESULT Run(REFERENCE_TIME) override { return S_OK; }
  HRESULT GetState(DWORD, FILTER_STATE* s) override {
    *s = State_Stopped;
    return S_OK;
  }
  HRESULT SetSyncSource(IReferenceClock*) override { return S_OK; }
  HRESULT GetSyncSource(IReferenceClock** c) override {
    *c = nullptr;
    return S_OK;
  }
  HRESULT GetClassID(CLSID* c) override {
    *c = GUID_NULL;
    return S_OK;
  }

 private:
  std::vector<CComPtr<CFakePin>> pins_;
};

// A media control whose GetState answers as told and counts the calls.
class CFakeControl : public pel::CComObjectBase<CFakeControl, IMediaControl> {
 public:
  OAFilterState state = State_Stopped;
  HRESULT getStateResult = S_OK;   // what GetState answers
  HRESULT changeResult = S_OK;     // what Run/Pause/Stop answer
  bool changeCompletes = true;     // whether a change reaches the state
  int getStateCalls = 0, runCalls = 0;

  HRESULT Run() override {
    ++runCalls;
    return Change(State_Running);
  }
  HRESULT Pause() override { return Change(State_Paused); }
  HRESULT Stop() override { return Change(State_Stopped); }
  HRESULT GetState(LONG, OAFilterState* s) override {
    ++getStateCalls;
    if (FAILED(getStateResult)) return getStateResult;
    *s = state;
    return getStateResult;
  }
  HRESULT StopWhenReady() override { return E_NOTIMPL; }

 private:
  HRESULT Change(OAFilterState to) {
    if (changeCompletes) state = to;
    return changeResult;
  }
};

// Passes every media type and sample on unchanged (a converter in a chain).
class CPassThrough : public CTransInPlaceFilter {
 public:
  static CPassThrough* Create() {
    auto* f = new CPassThrough();
    f->NonDelegatingAddRef();
    return f;
  }
  HRESULT CheckInputType(const CMediaType*) override { return S_OK; }
  HRESULT Transform(IMediaSample*) override { return S_OK; }

 private:
  CPassThrough() : CTransInPlaceFilter("pass through", nullptr, GUID_NULL, false) {}
};

}  // namespace fakes
