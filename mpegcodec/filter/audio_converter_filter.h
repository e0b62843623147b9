// The MPEG-2 audio converter: passes MPEG audio that a demultiplexer labels
// MEDIASUBTYPE_MPEG2_AUDIO on unchanged, relabelled with the wave-format subtype of
// WAVE_FORMAT_MPEG, so that an MPEG audio decoder that only takes that label connects.
// The upstream sample itself goes downstream (no copy); it carries the relabelled type.
// Preroll samples (before the segment's start) are not passed on.
#pragma once

#include "platform/dshow/transform.h"

#include <atomic>

namespace mpegcodec {

class CMpeg2AudioConverter : public CTransformFilter {
 public:
  static CMpeg2AudioConverter* Create(IUnknown* outer, HRESULT* hr);
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);
  static LONG LiveFilters();
  ~CMpeg2AudioConverter() override;

  HRESULT FindPin(const WCHAR* id, IPin** pin) override;
  HRESULT CheckInputType(const CMediaType* mt) override;
  HRESULT CheckOutputType(const CMediaType* mt);
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;  // the output type
  HRESULT GetInputMediaType(int position, CMediaType* mt);
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT CompleteConnect(PIN_DIRECTION dir, IPin* pin) override;
  HRESULT Receive(IMediaSample* sample) override;

  // The type every delivered sample announces.
  const CMediaType& OutputType() const { return outputType_; }

 protected:
  HRESULT CreatePins() override;

 private:
  explicit CMpeg2AudioConverter(IUnknown* outer);
  CMediaType outputType_;
  std::atomic<bool> discontinuityPending_{false};
};

}  // namespace mpegcodec
