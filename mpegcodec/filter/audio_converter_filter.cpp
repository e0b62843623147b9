/*
 * Relabels compressed MPEG audio without decoding it. While pins connect, the input side accepts
 * MPEG-2 audio that has a format block, CompleteConnect stores a relabelled copy of that type, and
 * GetMediaType offers the output side the same format with two header fields adjusted. While
 * streaming, Receive stamps the stored type on each sample it passes on. The input has to connect
 * before the output for the format and the buffer size to follow the real stream.
 */
#include "mpegcodec/filter/audio_converter_filter.h"

#include "mpegcodec/filter/mpegcodec_guids.h"
#include "platform/win/trace.h"

#include <cstring>
#include <new>

PEL_TRACE_CHANNEL(dshow);

namespace mpegcodec {

namespace {

// Raised in the constructor and lowered in the destructor; DllCanUnloadNow refuses to unload the
// module while it is above zero.
std::atomic<LONG> gLiveConverters{0};

constexpr WORD kJointStereo = 2;   // ACM_MPEG_JOINTSTEREO
constexpr WORD kIdMpeg1 = 0x0010;  // ACM_MPEG_ID_MPEG1
constexpr DWORD kUnconnectedBuffer = 384000;

class CConverterInputPin final : public CTransformInputPin {
 public:
  CConverterInputPin(CTransformFilter* filter, HRESULT* hr)
      : CTransformInputPin("converter input", filter, hr, u"Input") {}
  HRESULT QueryId(WCHAR** id) override {
    if (!id) return E_POINTER;
    *id = CopyToTaskMem(u"In");
    return *id ? S_OK : E_OUTOFMEMORY;
  }
  // Needs its own route to GetInputMediaType, because the filter's GetMediaType describes the
  // output side.
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    return static_cast<CMpeg2AudioConverter*>(m_pTransformFilter)->GetInputMediaType(position, mt);
  }
};

class CConverterOutputPin final : public CTransformOutputPin {
 public:
  CConverterOutputPin(CTransformFilter* filter, HRESULT* hr)
      : CTransformOutputPin("converter output", filter, hr, u"Output") {}
  HRESULT QueryId(WCHAR** id) override {
    if (!id) return E_POINTER;
    *id = CopyToTaskMem(u"Out");
    return *id ? S_OK : E_OUTOFMEMORY;
  }
  // The type is offered before the input connects, too (major and subtype only).
  HRESULT GetMediaType(int position, CMediaType* mt) override { return m_pTransformFilter->GetMediaType(position, mt); }
  // CheckOutputType looks only at the proposed type, so this answers the same way whether or not
  // the input is connected. Its S_FALSE becomes a failure code here.
  HRESULT CheckMediaType(const CMediaType* mt) override {
    return static_cast<CMpeg2AudioConverter*>(m_pTransformFilter)->CheckOutputType(mt) == S_OK
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }
};

}  // namespace

CMpeg2AudioConverter::CMpeg2AudioConverter(IUnknown* outer)
    : CTransformFilter("VELMORA MPEG-2 Audio Converter", outer, CLSID_Mpeg2AudioConverter) {
  ++gLiveConverters;
}

CMpeg2AudioConverter::~CMpeg2AudioConverter() { --gLiveConverters; }

LONG CMpeg2AudioConverter::LiveFilters() { return gLiveConverters.load(); }

CUnknown* CMpeg2AudioConverter::CreateInstance(IUnknown* outer, HRESULT* hr) {
  HRESULT local = S_OK;
  // A caller may pass no result pointer; the writes below then go to the local.
  if (!hr) hr = &local;
  try {
    *hr = S_OK;
    // Handed out with no reference added. Create and the module's class factory each add the first
    // one themselves.
    return new CMpeg2AudioConverter(outer);
  } catch (const std::bad_alloc&) {
    *hr = E_OUTOFMEMORY;
    return nullptr;
  }
}

CMpeg2AudioConverter* CMpeg2AudioConverter::Create(IUnknown* outer, HRESULT* hr) {
  auto* f = static_cast<CMpeg2AudioConverter*>(CreateInstance(outer, hr));
  if (f) f->NonDelegatingAddRef();
  return f;
}

HRESULT CMpeg2AudioConverter::CreatePins() {
  HRESULT hr = S_OK;
  m_pInput = new CConverterInputPin(this, &hr);
  m_pOutput = new CConverterOutputPin(this, &hr);
  return hr;
}

HRESULT CMpeg2AudioConverter::FindPin(const WCHAR* id, IPin** pin) {
  if (!pin) return E_POINTER;
  *pin = nullptr;
  if (!id) return VFW_E_NOT_FOUND;
  const std::u16string_view name(id);
  // The names must equal, letter for letter, what the two pins return from QueryId. Index 0 is the
  // input and 1 the output.
  const int index = name == u"In" ? 0 : name == u"Out" ? 1 : -1;
  if (index < 0) return VFW_E_NOT_FOUND;
  CBasePin* p = GetPin(index);
  if (!p) return E_OUTOFMEMORY;
  *pin = p;
  // The caller receives its own reference and must release it.
  p->AddRef();
  return S_OK;
}

HRESULT CMpeg2AudioConverter::CheckInputType(const CMediaType* mt) {
  // The format block is required because the output type and the buffer size are both derived from
  // it.
  if (mt->majortype == MEDIATYPE_Audio && mt->subtype == MEDIASUBTYPE_MPEG2_AUDIO && mt->pbFormat && mt->cbFormat)
    return S_OK;
  PEL_TRACE(dshow, "mpeg2 audio converter: input type refused (not MPEG-2 audio with a format block)");
  return S_FALSE;
}

HRESULT CMpeg2AudioConverter::CheckOutputType(const CMediaType* mt) {
  // A type with no major type set counts as "anything" and is accepted.
  if (mt->majortype == GUID_NULL) return S_OK;
  return mt->majortype == MEDIATYPE_Audio && mt->subtype == MEDIASUBTYPE_MpegWave ? S_OK : S_FALSE;
}

HRESULT CMpeg2AudioConverter::CheckTransform(const CMediaType*, const CMediaType* out) { return CheckOutputType(out); }

HRESULT CMpeg2AudioConverter::GetInputMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return E_UNEXPECTED;
  if (!mt) return E_POINTER;
  mt->InitMediaType();
  mt->majortype = MEDIATYPE_Audio;
  // The proposal has no format block, yet CheckInputType insists on one, so the type finally
  // agreed has to get its block from the upstream side.
  mt->subtype = MEDIASUBTYPE_MPEG2_AUDIO;
  return S_OK;
}

HRESULT CMpeg2AudioConverter::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return E_UNEXPECTED;
  if (!mt) return E_POINTER;
  mt->InitMediaType();
  mt->majortype = MEDIATYPE_Audio;
  mt->subtype = MEDIASUBTYPE_MpegWave;
  // With no input there is no format to copy, so the proposal stops at major type and subtype.
  if (!InputPin()->IsConnected()) return S_OK;
  const CMediaType& in = InputPin()->CurrentMediaType();
  mt->bFixedSizeSamples = in.bFixedSizeSamples;
  mt->bTemporalCompression = in.bTemporalCompression;
  mt->lSampleSize = in.lSampleSize;
  mt->formattype = in.formattype;
  if (in.pbFormat && in.cbFormat) {
    // The block now belongs to mt, so the edits below leave the input pin's own type untouched.
    if (!mt->SetFormat(in.pbFormat, in.cbFormat)) return E_OUTOFMEMORY;
    // Only a block long enough for the whole MPEG-1 structure is edited; a shorter one goes out as
    // it came.
    if (mt->cbFormat >= sizeof(MPEG1WAVEFORMAT)) {
      MPEG1WAVEFORMAT f;
      std::memcpy(&f, mt->pbFormat, sizeof f);
      if (f.wfx.wFormatTag == WAVE_FORMAT_MPEG) {
        // With fwHeadMode 2 the extension becomes 15, with any other mode 0. The flag is added to
        // those present: 0x04 becomes 0x14.
        f.fwHeadModeExt = f.fwHeadMode == kJointStereo ? 15 : 0;
        f.fwHeadFlags |= kIdMpeg1;
        std::memcpy(mt->pbFormat, &f, sizeof f);
      }
    }
  }
  return S_OK;
}

HRESULT CMpeg2AudioConverter::CompleteConnect(PIN_DIRECTION dir, IPin*) {
  // Only the input connection supplies a type to store; Receive later puts this copy on the
  // samples.
  if (dir != PINDIR_INPUT) return S_OK;
  outputType_ = InputPin()->CurrentMediaType();
  outputType_.subtype = MEDIASUBTYPE_MpegWave;
  return S_OK;
}

HRESULT CMpeg2AudioConverter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  if (!allocator || !request) return E_POINTER;
  ALLOCATOR_PROPERTIES want{};
  want.cbBuffer = static_cast<LONG>(kUnconnectedBuffer);
  // Room for four seconds of sound at the input's byte rate: 28000 bytes a second gives 112000.
  // Without a connected input or a full WAVEFORMATEX the fixed default stays.
  if (InputPin()->IsConnected()) {
    const CMediaType& in = InputPin()->CurrentMediaType();
    if (in.pbFormat && in.cbFormat >= sizeof(WAVEFORMATEX)) {
      WAVEFORMATEX w;
      std::memcpy(&w, in.pbFormat, sizeof w);
      want.cbBuffer = static_cast<LONG>(4 * w.nAvgBytesPerSec);
    }
  }
  want.cbAlign = 16;
  want.cbPrefix = 0;
  // The requested count is kept, but never below one: 0 becomes 1, and 8 stays 8.
  want.cBuffers = request->cBuffers < 1 ? 1 : request->cBuffers;
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = allocator->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may succeed yet grant less than was asked, so what it granted is compared and a
  // shortfall fails the connection.
  if (actual.cBuffers < want.cBuffers || actual.cbBuffer < want.cbBuffer || actual.cbAlign < want.cbAlign)
    return E_FAIL;
  *request = actual;
  return S_OK;
}

HRESULT CMpeg2AudioConverter::Receive(IMediaSample* sample) {
  // Sound before the segment's start (on the way to a seek's target) is not played; the
  // break it began is carried by the first sample that is.
  if (sample->IsPreroll() == S_OK) {
    // If the first of three preroll samples is marked, the flag waits through the other two, as
    // those return without clearing it.
    if (sample->IsDiscontinuity() == S_OK) discontinuityPending_ = true;
    PEL_TRACE(dshow, "mpeg2 audio converter: preroll sample of %ld bytes not passed on",
              static_cast<long>(sample->GetActualDataLength()));
    return S_OK;
  }
  // Reads and clears the flag in one step, so just one sample takes over the break. With nothing
  // pending, the sample's own mark is left alone.
  if (discontinuityPending_.exchange(false)) sample->SetDiscontinuity(TRUE);
  sample->SetMediaType(&outputType_);
  m_pOutput->Deliver(sample);
  return S_OK;
}

}  // namespace mpegcodec
