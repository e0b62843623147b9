/*
 * Smooths YUY2 video in place by mixing each luma byte with the result kept from the picture
 * before. Samples arrive in Transform, which tests the algorithm in values_ under the filter lock
 * and keeps its history in previous_; StartStreaming empties that history so a new run does not
 * blend with the last one. The control interface reads and writes values_ under the same lock. The
 * setup tables at the end serve both direct creation and registration.
 */
#include "platform/hw/noise_filter.h"

#include "platform/dshow/factory.h"
#include "platform/dshow/filter_mapper.h"
#include "platform/dshow/transform.h"

#include <cstring>
#include <new>
#include <vector>

namespace pel::hw {
namespace {

class CNoiseReduction final : public CTransInPlaceFilter, public INoiseReductionControl {
 public:
  CNoiseReduction(IUnknown* outer) : CTransInPlaceFilter("noise reduction", outer, CLSID_AverNoiseReduction) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    // Only the control interface is answered here; other ids go on to the base filter.
    if (iid == INoiseReductionControl::kIid) return GetInterface(static_cast<INoiseReductionControl*>(this), object);
    return CTransInPlaceFilter::NonDelegatingQueryInterface(iid, object);
  }

  HRESULT SetParameters(LONG algorithm, LONG a, LONG b, LONG c) override {
    CAutoLock l(&m_csFilter);
    values_[0] = algorithm, values_[1] = a, values_[2] = b, values_[3] = c;
    return S_OK;
  }
  HRESULT GetParameters(LONG* algorithm, LONG* a, LONG* b, LONG* c) override {
    if (!algorithm || !a || !b || !c) return E_POINTER;
    CAutoLock l(&m_csFilter);
    *algorithm = values_[0], *a = values_[1], *b = values_[2], *c = values_[3];
    return S_OK;
  }

  HRESULT CheckInputType(const CMediaType* mt) override {
    if (mt->majortype != MEDIATYPE_Video || mt->subtype != MEDIASUBTYPE_YUY2) return VFW_E_TYPE_NOT_ACCEPTED;
    // The format block must be long enough to hold a whole VIDEOINFOHEADER, not merely be labelled
    // as one.
    return mt->formattype == FORMAT_VideoInfo && mt->Format() && mt->FormatLength() >= sizeof(VIDEOINFOHEADER)
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT Transform(IMediaSample* sample) override {
    BYTE* p = nullptr;
    if (FAILED(sample->GetPointer(&p))) return E_UNEXPECTED;
    const size_t n = static_cast<size_t>(sample->GetActualDataLength());
    {
      // The lock is held for this test alone, so the pixel loop runs without it.
      CAutoLock l(&m_csFilter);
      if (values_[0] == 0) return S_OK;  // switched off
    }
    // After StartStreaming the history has size 0, so the first picture with data lands here and
    // becomes the history.
    if (previous_.size() != n) {
      previous_.assign(p, p + n);  // the first picture (or a new size) passes unchanged
      return S_OK;
    }
    for (size_t i = 0; i < n; i += 2) {  // luma bytes of YUY2
      // The 2 rounds to nearest: 200 over a previous 100 gives (600 + 100 + 2) / 4 = 175. The
      // largest case, 255 over 255, gives 1022 / 4 = 255, so the byte cannot overflow.
      p[i] = static_cast<BYTE>((3 * p[i] + previous_[i] + 2) / 4);
      // Keeps the blended byte, not the incoming one, so older pictures fade out gradually:
      // another 200 then gives (600 + 175 + 2) / 4 = 194.
      previous_[i] = p[i];
    }
    return S_OK;
  }
  HRESULT StartStreaming() override {
    previous_.clear();
    return S_OK;
  }

 private:
  std::vector<BYTE> previous_;
  LONG values_[4] = {2, 0, 0, 1};  // on until told otherwise
};

CUnknown* NewNoiseReduction(IUnknown* outer, HRESULT* hr) {
  auto* f = new (std::nothrow) CNoiseReduction(outer);
  if (!f && hr) *hr = E_OUTOFMEMORY;
  return f;
}

const AMOVIESETUP_MEDIATYPE kYuy2[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2}};
const AMOVIESETUP_PIN kPins[] = {{u"Input", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, kYuy2},
                                 {u"Output", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, kYuy2}};
// MERIT_DO_NOT_USE keeps automatic graph building from picking the filter; an application has to
// add it itself.
const AMOVIESETUP_FILTER kSetup = {&CLSID_AverNoiseReduction, u"AVerMedia Noise Reduction Filter", MERIT_DO_NOT_USE,
                                   2, kPins};
const CFactoryTemplate kTemplates[] = {
    {u"AVerMedia Noise Reduction Filter", &CLSID_AverNoiseReduction, NewNoiseReduction, nullptr, &kSetup}};

}  // namespace

HRESULT CreateNoiseReductionFilter(REFIID iid, void** object) {
  return CreateFromTemplates(kTemplates, CLSID_AverNoiseReduction, nullptr, iid, object);
}

HRESULT RegisterNoiseReductionFilter() {
  HRESULT hr = RegisterTemplates(kTemplates);
  if (FAILED(hr)) return hr;
  return RegisterFilter(kSetup);
}

}  // namespace pel::hw
