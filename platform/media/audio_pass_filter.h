// "VELMORA Audio Filter": put in front of the audio renderer of played files; it passes
// PCM through unchanged and counts what it passed.
#pragma once

#include "platform/dshow/transform.h"

namespace pel::media {

class CAudioPassFilter final : public CTransInPlaceFilter {
 public:
  CAudioPassFilter(IUnknown* outer, HRESULT* hr);
  HRESULT CheckInputType(const CMediaType* mt) override;
  HRESULT Transform(IMediaSample* sample) override;
  LONGLONG BytesPassed() const { return bytes_; }

 private:
  std::atomic<LONGLONG> bytes_{0};
};

}  // namespace pel::media
