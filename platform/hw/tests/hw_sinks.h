// A sink for the simulated cards' tests: takes the samples of one major type, keeps the
// last picture, the PCM samples and for each sample its start and the stream time at
// which it arrived.
#pragma once

#include "platform/dshow/filter.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

namespace hwtest {

struct Arrival {
  REFERENCE_TIME start;    // the sample's start time
  REFERENCE_TIME arrived;  // stream time when it arrived (-1 without a clock)
};

class CCaptureSink : public CBaseFilter {
 public:
  static CCaptureSink* Create(const GUID& major) {
    auto* f = new CCaptureSink(major);
    f->NonDelegatingAddRef();
    return f;
  }
  ~CCaptureSink() override { delete pin_; }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? pin_ : nullptr; }
  IPin* In() { return pin_; }

  bool WaitSamples(size_t n, int ms = 20000) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return arrivals_.size() >= n; });
  }
  size_t Count() {
    std::lock_guard l(m_);
    return arrivals_.size();
  }
  std::vector<Arrival> Arrivals() {
    std::lock_guard l(m_);
    return arrivals_;
  }
  std::vector<BYTE> LastSample() {
    std::lock_guard l(m_);
    return last_;
  }
  // The 16-bit samples (all channels interleaved) of the samples from index `from` on.
  std::vector<std::int16_t> Pcm(size_t from) {
    std::lock_guard l(m_);
    std::vector<std::int16_t> v;
    for (size_t i = from; i < pcm_.size(); ++i) v.insert(v.end(), pcm_[i].begin(), pcm_[i].end());
    return v;
  }
  CMediaType Type() { return pin_->CurrentMediaType(); }

 private:
  class Pin : public CBaseInputPin {
   public:
    Pin(CCaptureSink* f, HRESULT* hr) : CBaseInputPin("capture sink input", f, &f->lock_, hr, u"In"), f_(f) {}
    HRESULT CheckMediaType(const CMediaType* mt) override {
      return mt->majortype == f_->major_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT Receive(IMediaSample* s) override {
      HRESULT hr = CBaseInputPin::Receive(s);
      if (hr != S_OK) return hr;
      REFERENCE_TIME t0 = -1, t1 = -1, now = -1;
      s->GetTime(&t0, &t1);
      if (FAILED(f_->StreamTime(&now))) now = -1;
      BYTE* p = nullptr;
      s->GetPointer(&p);
      const LONG n = s->GetActualDataLength();
      {
        std::lock_guard l(f_->m_);
        f_->arrivals_.push_back(Arrival{t0, now});
        if (f_->major_ == MEDIATYPE_Audio) {
          std::vector<std::int16_t> v(static_cast<size_t>(n) / 2);
          std::memcpy(v.data(), p, v.size() * 2);
          f_->pcm_.push_back(std::move(v));
        } else {
          f_->last_.assign(p, p + n);
        }
      }
      f_->cv_.notify_all();
      return S_OK;
    }
    CCaptureSink* f_;
  };
  explicit CCaptureSink(const GUID& major) : CBaseFilter("capture sink", nullptr, &lock_, GUID_NULL), major_(major) {
    HRESULT hr = S_OK;
    pin_ = new Pin(this, &hr);
  }
  CCritSec lock_;
  GUID major_;
  Pin* pin_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Arrival> arrivals_;
  std::vector<BYTE> last_;
  std::vector<std::vector<std::int16_t>> pcm_;
};

}  // namespace hwtest
