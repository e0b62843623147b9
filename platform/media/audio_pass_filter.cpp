/*
 * Accepts whatever ReadPcmFormat recognises as PCM and leaves each sample as it is, adding its
 * actual data length to an atomic total that other threads can read during playback.
 */
#include "platform/media/audio_pass_filter.h"

#include "platform/media/media_filters.h"
#include "platform/media/media_format.h"

namespace pel::media {

CAudioPassFilter::CAudioPassFilter(IUnknown* outer, HRESULT* hr)
    : CTransInPlaceFilter("audio pass-through", outer, CLSID_AudioPassFilter, false) {
  m_pName = u"VELMORA Audio Filter";
}

HRESULT CAudioPassFilter::CheckInputType(const CMediaType* mt) {
  PcmFormat pcm;
  return ReadPcmFormat(*mt, &pcm) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CAudioPassFilter::Transform(IMediaSample* sample) {
  bytes_ += sample->GetActualDataLength();
  return S_OK;
}

}  // namespace pel::media
