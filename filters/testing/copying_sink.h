// A sink for the filter tests: it accepts any type, keeps a copy of every sample's bytes
// and reports EC_COMPLETE at the end of its stream.
#pragma once

#include "platform/dshow/base.h"
#include "platform/dshow/filter.h"

#include <mutex>
#include <vector>

namespace ftest {

// Collects the sample data that reaches its single input pin, so that a test can inspect it
// afterwards. The pin appends on the delivering thread and Taken() copies the whole list under the
// same mutex, so it may be called while samples still arrive.
class CCopyingSink : public CBaseFilter {
 public:
  static CCopyingSink* Create() {
    auto* f = new CCopyingSink();
    // The count starts at zero; this reference belongs to the caller, who must release it.
    f->NonDelegatingAddRef();
    return f;
  }
  ~CCopyingSink() override { delete pin_; }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? pin_ : nullptr; }
  IPin* In() { return pin_; }
  std::vector<std::vector<BYTE>> Taken() {
    std::lock_guard l(m_);
    return taken_;
  }
  CMediaType Type() { return pin_->CurrentMediaType(); }

 private:
  class Pin : public CBaseInputPin {
   public:
    Pin(CCopyingSink* f, HRESULT* hr) : CBaseInputPin("copying input", f, &f->lock_, hr, u"In"), f_(f) {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT Receive(IMediaSample* s) override {
      HRESULT hr = CBaseInputPin::Receive(s);
      // A sample the base class turns down, for instance during a flush, is not recorded, and its
      // result goes back upstream unchanged.
      if (hr != S_OK) return hr;
      BYTE* p = nullptr;
      s->GetPointer(&p);
      std::lock_guard l(f_->m_);
      f_->taken_.emplace_back(p, p + s->GetActualDataLength());
      return S_OK;
    }
    HRESULT EndOfStream() override {
      f_->NotifyEvent(EC_COMPLETE, S_OK, 0);
      return S_OK;
    }
    CCopyingSink* f_;
  };
  CCopyingSink() : CBaseFilter("copying sink", nullptr, &lock_, GUID_NULL) {
    HRESULT hr = S_OK;
    pin_ = new Pin(this, &hr);
  }
  CCritSec lock_;
  Pin* pin_;
  std::mutex m_;
  std::vector<std::vector<BYTE>> taken_;
};

}  // namespace ftest
