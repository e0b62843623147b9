// The tee: one input, outputs added as they connect, each delivering the same read-only
// sample. "Infinite Pin Tee Filter" and, under the splitter category, the kernel-streaming
// "Tee/Sink-to-Sink Converter" are this one filter under two classes.
#include "platform/dshow/system_filter_makers.h"
#include "platform/dshow/filter.h"
#include "platform/dshow/system_filters.h"

#include <memory>
#include <vector>

namespace {

class CTee;

class CTeeOutput final : public CBaseOutputPin {
 public:
  CTeeOutput(CTee* tee, HRESULT* hr, const std::u16string& name);
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT CompleteConnect(IPin* receive) override;
  // Every output passes on the upstream allocator, read-only: one sample reaches all.
  HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) override;
  HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) override { return S_OK; }

 private:
  CTee* tee_;
};

class CTeeInput final : public CBaseInputPin {
 public:
  CTeeInput(CTee* tee, HRESULT* hr);
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

 private:
  CTee* tee_;
};

class CTee final : public CBaseFilter {
 public:
  CTee(REFCLSID clsid, const char* name) : CBaseFilter(name, nullptr, &lock_, clsid) {
    HRESULT hr = S_OK;
    input_ = std::make_unique<CTeeInput>(this, &hr);
    AddOutput();
  }
  int GetPinCount() override {
    CAutoLock l(&lock_);
    return static_cast<int>(1 + outputs_.size());
  }
  CBasePin* GetPin(int n) override {
    CAutoLock l(&lock_);
    if (n == 0) return input_.get();
    if (n < 1 || n > static_cast<int>(outputs_.size())) return nullptr;
    return outputs_[n - 1].get();
  }
  // Keeps one free output pin.
  void OutputConnected() {
    CAutoLock l(&lock_);
    for (auto& o : outputs_)
      if (!o->IsConnected()) return;
    AddOutput();
  }
  CTeeInput* Input() { return input_.get(); }
  template <typename F>
  HRESULT ForConnected(F f) {
    std::vector<CTeeOutput*> outs;
    {
      CAutoLock l(&lock_);
      for (auto& o : outputs_)
        if (o->IsConnected()) outs.push_back(o.get());
    }
    HRESULT result = S_OK;
    for (auto* o : outs) {
      HRESULT hr = f(o);
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    return result;
  }

 private:
  void AddOutput() {
    HRESULT hr = S_OK;
    outputs_.push_back(std::make_unique<CTeeOutput>(this, &hr, u"Output" + ToU16(++made_)));
  }
  static std::u16string ToU16(int n) {
    std::u16string s;
    for (char c : std::to_string(n)) s.push_back(static_cast<char16_t>(c));
    return s;
  }
  CCritSec lock_;
  std::unique_ptr<CTeeInput> input_;
  std::vector<std::unique_ptr<CTeeOutput>> outputs_;
  int made_ = 0;
};

CTeeOutput::CTeeOutput(CTee* tee, HRESULT* hr, const std::u16string& name)
    : CBaseOutputPin("tee output", tee, tee->Lock(), hr, name.c_str()), tee_(tee) {}

HRESULT CTeeOutput::CheckMediaType(const CMediaType* mt) {
  CTeeInput* in = tee_->Input();
  if (!in->IsConnected()) return VFW_E_NOT_CONNECTED;
  return *mt == in->CurrentMediaType() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTeeOutput::GetMediaType(int position, CMediaType* mt) {
  CTeeInput* in = tee_->Input();
  if (position < 0) return E_INVALIDARG;
  if (!in->IsConnected() || position > 0) return VFW_S_NO_MORE_ITEMS;
  *mt = in->CurrentMediaType();
  return S_OK;
}

HRESULT CTeeOutput::CompleteConnect(IPin* receive) {
  HRESULT hr = CBaseOutputPin::CompleteConnect(receive);
  if (SUCCEEDED(hr)) tee_->OutputConnected();
  return hr;
}

HRESULT CTeeOutput::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
  IMemAllocator* upstream = tee_->Input()->Allocator();
  if (!upstream) return VFW_E_NO_ALLOCATOR;
  HRESULT hr = pin->NotifyAllocator(upstream, TRUE);
  if (FAILED(hr)) return hr;
  upstream->AddRef();
  *allocator = upstream;
  return S_OK;
}

CTeeInput::CTeeInput(CTee* tee, HRESULT* hr) : CBaseInputPin("tee input", tee, tee->Lock(), hr, u"Input"), tee_(tee) {}

HRESULT CTeeInput::CheckConnect(IPin* pin) {
  // The type cannot change under connected outputs.
  bool outputs = false;
  tee_->ForConnected([&](CTeeOutput*) {
    outputs = true;
    return S_OK;
  });
  if (outputs) return VFW_E_ALREADY_CONNECTED;
  return CBaseInputPin::CheckConnect(pin);
}

HRESULT CTeeInput::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  // One output refusing does not starve the others.
  tee_->ForConnected([&](CTeeOutput* o) { return o->Deliver(sample); });
  return S_OK;
}
HRESULT CTeeInput::EndOfStream() {
  return tee_->ForConnected([](CTeeOutput* o) { return o->DeliverEndOfStream(); });
}
HRESULT CTeeInput::BeginFlush() {
  CBaseInputPin::BeginFlush();
  return tee_->ForConnected([](CTeeOutput* o) { return o->DeliverBeginFlush(); });
}
HRESULT CTeeInput::EndFlush() {
  CBaseInputPin::EndFlush();
  return tee_->ForConnected([](CTeeOutput* o) { return o->DeliverEndFlush(); });
}
HRESULT CTeeInput::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  CBaseInputPin::NewSegment(start, stop, rate);
  return tee_->ForConnected([&](CTeeOutput* o) { return o->DeliverNewSegment(start, stop, rate); });
}

}  // namespace

CUnknown* pel::sysfilters::NewInfTee(IUnknown*, HRESULT* hr) {
  return Made(new CTee(CLSID_InfTee, "Infinite Pin Tee Filter"), hr);
}
CUnknown* pel::sysfilters::NewTeeSink(IUnknown*, HRESULT* hr) {
  return Made(new CTee(CLSID_TeeSinkToSink, "Tee/Sink-to-Sink Converter"), hr);
}
