/*
 * Presents the multiplexer engine as a DirectShow filter with several inputs and one output.
 * Connecting an input settles the program type, builds an engine if one is needed and gives the
 * pin a stream in it. A sample then goes from the pin's Receive through ReceiveFrom and
 * ReceiveSample into the engine, and finished packs come back through the sink, which borrows an
 * output sample for each and delivers it downstream. Pins and filter share the settings, the
 * engine and the pin list. Starting needs the output pin active first; stopping needs the waits
 * abandoned and the inputs locked before the engine finishes.
 */
#include "muxlab/mux/mux_filter.h"

#include "muxlab/muxlab_guids.h"
#include "platform/dshow/allocator.h"
#include "platform/com/class_table.h"
#include "platform/win/registry.h"
#include "platform/win/trace.h"

#include <chrono>
#include <cstring>

PEL_TRACE_CHANNEL(mpegmux);

namespace mpg2mux {

namespace {

std::atomic<LONG> gLiveFilters{0};

// Read from the steady clock, so a change of the system time cannot distort the elapsed time that
// Stop reports; only differences between two readings mean anything.
unsigned long long NowMs() {
  return static_cast<unsigned long long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

struct InputType {
  const GUID* major;
  const GUID* sub;
  const GUID* format;
};
// For audio this subtype is treated just like MEDIASUBTYPE_MPEG1Payload, both in the table below
// and in ElementaryKind.
const GUID kMpeg1AudioPayload = FourccSubtype(0x00000050);
// The order here is the order in which GetMediaType offers the types. A new row also needs a kind
// in ElementaryKind, or CheckMediaType will still refuse it.
const InputType kInputTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Payload, &FORMAT_MPEGVideo},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO, &FORMAT_MPEG2Video},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Payload, &FORMAT_WaveFormatEx},
    {&MEDIATYPE_Audio, &kMpeg1AudioPayload, &FORMAT_WaveFormatEx},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG2_AUDIO, &FORMAT_WaveFormatEx},
    {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_VIDEO, &FORMAT_None},
};

bool InInputList(const AM_MEDIA_TYPE& mt) {
  for (const InputType& t : kInputTypes)
    if (mt.majortype == *t.major && mt.subtype == *t.sub && mt.formattype == *t.format) return true;
  return false;
}

// Either the wave format or the audio major type is enough. The answer picks the stream id range,
// the buffer size and the fallback rate.
bool IsAudioType(const AM_MEDIA_TYPE& mt) {
  return mt.formattype == FORMAT_WaveFormatEx || mt.majortype == MEDIATYPE_Audio;
}

using Kind = CMpegMuxFilter::Kind;

// The system kind an output subtype stands for: 1 MPEG-1 system, 2 MPEG-2 program.
int OutputSystem(const AM_MEDIA_TYPE& mt) {
  if (mt.majortype != MEDIATYPE_Stream) return 0;
  if (mt.subtype == MEDIASUBTYPE_MPEG1System) return 1;
  if (mt.subtype == MEDIASUBTYPE_MPEG2_PROGRAM) return 2;
  return 0;
}

// Shared audio may go into either system, while the other kinds are bound to one. Kind::None, or a
// system of 0, fits nothing.
bool KindFits(Kind k, int system) {
  if (k == Kind::Shared) return system == 1 || system == 2;
  if (k == Kind::Mpeg1) return system == 1;
  if (k == Kind::Mpeg2) return system == 2;
  return false;
}

// Bits of a byte block, most significant first.
DWORD Bits(const BYTE* p, size_t n, size_t bit, int count) {
  DWORD v = 0;
  for (int i = 0; i < count; ++i, ++bit) {
    // Past the end of the block the bits read so far are returned without padding, so a short
    // block gives fewer bits and no read beyond it.
    if (bit / 8 >= n) return v;
    // Bit 10, for example, lies in byte 1 and is brought down by a shift of 7 - 2 = 5.
    v = (v << 1) | ((p[bit / 8] >> (7 - bit % 8)) & 1);
  }
  return v;
}

// A sync point whose bytes begin with a sequence header or a group header.
bool BeginsGroup(IMediaSample* sample, const BYTE* data, LONG length) {
  // Compared with S_OK because S_FALSE, the answer for a sample that is no sync point, also counts
  // as success. Four bytes are the start-code prefix and its code.
  if (sample->IsSyncPoint() != S_OK || !data || length < 4) return false;
  return data[0] == 0 && data[1] == 0 && data[2] == 1 && (data[3] == 0xB3 || data[3] == 0xB8);
}

// A sample buffer over one output media sample.
class CMuxSampleBuffer final : public IMuxBuffer {
 public:
  // Takes over the reference that GetDeliveryBuffer gave and adds none. The destructor returns it,
  // which is what lets the allocator lend the buffer again.
  explicit CMuxSampleBuffer(IMediaSample* s) : sample_(s) { sample_->GetPointer(&data_); }
  ~CMuxSampleBuffer() override { sample_->Release(); }
  BYTE* GetData() override { return data_; }
  ULONGLONG GetSize() override { return static_cast<ULONGLONG>(sample_->GetSize()); }
  void SetActualLength(ULONGLONG n) override { sample_->SetActualDataLength(static_cast<LONG>(n)); }
  void SetSyncPoint(bool sync) override { sample_->SetSyncPoint(sync ? TRUE : FALSE); }
  IMediaSample* Sample() const { return sample_; }

 private:
  IMediaSample* sample_;
  BYTE* data_ = nullptr;
};

}  // namespace

// ---- sink ---------------------------------------------------------------------------

HRESULT CMuxOutputSink::GetBuffer(std::shared_ptr<IMuxBuffer>* out) {
  if (!out) return E_POINTER;
  out->reset();
  CMpegMuxOutputPin* pin = filter_->Output();
  if (!pin || !pin->Allocator()) return VFW_E_NOT_CONNECTED;
  // Committing an allocator that is already committed changes nothing, so this can run before
  // every pack; an uncommitted one would hand out no buffer.
  HRESULT hr = pin->Allocator()->Commit();
  if (FAILED(hr)) return hr;
  IMediaSample* s = nullptr;
  hr = pin->GetDeliveryBuffer(&s, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  try {
    *out = std::make_shared<CMuxSampleBuffer>(s);
  } catch (const std::bad_alloc&) {
    // No buffer object exists yet to release the sample in its destructor. Without this call the
    // only output buffer would stay lent and the next request would wait for it.
    s->Release();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// The cast is unchecked, so only buffers that came from this sink's GetBuffer may be passed in.
HRESULT CMuxOutputSink::Deliver(const std::shared_ptr<IMuxBuffer>& buffer) {
  auto* b = static_cast<CMuxSampleBuffer*>(buffer.get());
  if (!b) return E_POINTER;
  const LONG n = b->Sample()->GetActualDataLength();
  // An empty buffer counts as success but is neither sent downstream nor added to the total.
  if (n < 1) return S_OK;
  // Null for both times removes the stamps from the sample, so nothing left from an earlier use of
  // the same buffer goes downstream.
  b->Sample()->SetTime(nullptr, nullptr);
  CMpegMuxOutputPin* pin = filter_->Output();
  const HRESULT hr = pin ? pin->Deliver(b->Sample()) : VFW_E_NOT_CONNECTED;
  if (SUCCEEDED(hr)) total_ += static_cast<ULONGLONG>(n);
  return hr;
}

// ---- input pin ----------------------------------------------------------------------------

CMpegMuxInputPin::CMpegMuxInputPin(CMpegMuxFilter* filter, CCritSec* lock, HRESULT* hr, const WCHAR* name)
    : CBaseInputPin("MPEG multiplexer input", filter, lock, hr, name), filter_(filter) {}

// A type must pass in turn the input list, the kinds of the other connected inputs and the type of
// a connected output.
HRESULT CMpegMuxInputPin::CheckMediaType(const CMediaType* mt) {
  if (!mt) return E_POINTER;
  if (!InInputList(*mt)) return VFW_E_TYPE_NOT_ACCEPTED;
  const Kind k = CMpegMuxFilter::ElementaryKind(*mt);
  if (k == Kind::None) return VFW_E_TYPE_NOT_ACCEPTED;
  // This pin is left out, so that a new type for it is not measured against its own old one.
  const Kind others = filter_->InputsKind(this);
  // With MPEG-1 video on another pin, MPEG-2 video is refused here, but Shared audio is accepted,
  // since it goes with both.
  if (others != Kind::None && k != Kind::Shared && others != Kind::Shared && others != k)
    return VFW_E_TYPE_NOT_ACCEPTED;
  CMpegMuxOutputPin* out = filter_->Output();
  if (out && out->IsConnected() && !KindFits(k, OutputSystem(out->CurrentMediaType()))) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CMpegMuxInputPin::GetMediaType(int position, CMediaType* mt) {
  if (!mt) return E_POINTER;
  if (position < 0) return E_INVALIDARG;
  // The table has six rows, so positions 0 to 5 give a type and 6 ends the enumeration.
  if (position >= static_cast<int>(std::size(kInputTypes))) return VFW_S_NO_MORE_ITEMS;
  mt->InitMediaType();
  mt->SetType(kInputTypes[position].major);
  mt->SetSubtype(kInputTypes[position].sub);
  mt->SetFormatType(kInputTypes[position].format);
  return S_OK;
}

HRESULT CMpegMuxInputPin::SetMediaType(const CMediaType* mt) { return CBaseInputPin::SetMediaType(mt); }

HRESULT CMpegMuxInputPin::CompleteConnect(IPin* pin) {
  // Engine and stream are set up before the base class completes the connection, so a failure in
  // the filter refuses the connection.
  HRESULT hr = filter_->InputCompleteConnect(this);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CompleteConnect(pin);
}

HRESULT CMpegMuxInputPin::BreakConnect() {
  filter_->InputBreakConnect(this);
  return CBaseInputPin::BreakConnect();
}

HRESULT CMpegMuxInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) {
  if (!props) return E_POINTER;
  *props = ALLOCATOR_PROPERTIES{};
  // A connection that settles on these five buffers never reaches the wait in ReceiveSample, which
  // applies only above six.
  props->cBuffers = 5;
  return S_OK;
}

// An input does not stream without a connected output. EndOfStream runs the same check before it
// marks the pin as ended.
HRESULT CMpegMuxInputPin::CheckStreaming() {
  CMpegMuxOutputPin* out = filter_->Output();
  if (!out || !out->IsConnected()) return VFW_E_NOT_CONNECTED;
  return CBaseInputPin::CheckStreaming();
}

HRESULT CMpegMuxInputPin::Receive(IMediaSample* sample) {
  // Pause and Stop take this lock on all the inputs, so no sample can reach the engine while it
  // starts or finishes.
  CAutoLock l(&receiveLock_);
  HRESULT hr = CBaseInputPin::Receive(sample);
  // S_FALSE from the base class also ends here, so a sample refused during a flush does not reach
  // the engine.
  if (hr != S_OK) return hr;
  return filter_->ReceiveFrom(this, sample);
}

HRESULT CMpegMuxInputPin::EndOfStream() {
  CAutoLock l(&receiveLock_);
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  // Set before the filter is told, because EndOfStreamFrom looks at every connected input, this
  // one included, to decide whether the program is over.
  eos_ = true;
  return filter_->EndOfStreamFrom(this);
}

HRESULT CMpegMuxInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  CBasePin::NewSegment(start, stop, rate);
  eos_ = false;
  // A new segment brings more samples, so the stream counts again among those the engine has to
  // wait for.
  if (stream_) stream_->SetEnded(false);
  CMpegMuxOutputPin* out = filter_->Output();
  if (out && out->IsConnected()) return out->DeliverNewSegment(start, stop, rate);
  return S_OK;
}

HRESULT CMpegMuxInputPin::BeginFlush() {
  // The state lock is taken and not the receive lock: a Receive waiting for queue room holds the
  // receive lock, and only the Abandon below lets it go early.
  CAutoLock l(filter_->StateLock());
  CMpegMuxOutputPin* out = filter_->Output();
  if (!IsConnected() || !out || !out->IsConnected()) return VFW_E_NOT_CONNECTED;
  if (stream_) stream_->Abandon();  // a sample waiting for room gives up
  HRESULT hr = CBaseInputPin::BeginFlush();
  if (FAILED(hr)) return hr;
  return filter_->BeginFlushFrom(this);
}

HRESULT CMpegMuxInputPin::EndFlush() {
  CAutoLock l(filter_->StateLock());
  CMpegMuxOutputPin* out = filter_->Output();
  if (!IsConnected() || !out || !out->IsConnected()) return VFW_E_NOT_CONNECTED;
  HRESULT hr = CBaseInputPin::EndFlush();
  if (FAILED(hr)) return hr;
  // Takes back the Abandon of BeginFlush, so that later samples can wait for room again.
  if (stream_) stream_->Resume();
  return filter_->EndFlushFrom(this);
}

// ---- output pin -----------------------------------------------------------------------------

CMpegMuxOutputPin::CMpegMuxOutputPin(CMpegMuxFilter* filter, CCritSec* lock, HRESULT* hr)
    : CBaseOutputPin("MPEG multiplexer output", filter, lock, hr, u"Output"), filter_(filter) {}

HRESULT CMpegMuxOutputPin::CheckMediaType(const CMediaType* mt) {
  if (!mt) return E_POINTER;
  const Kind inputs = filter_->InputsKind();
  // The inputs come first: until one is connected there is no kind to check the output against.
  if (inputs == Kind::None) return E_INVALIDARG;
  const int system = OutputSystem(*mt);
  if (system == 0 || !(mt->formattype == FORMAT_None || mt->formattype == GUID_NULL)) return VFW_E_TYPE_NOT_ACCEPTED;
  // Once the pin holds a system type, the other system is refused until BreakConnect clears m_mt.
  if (m_mt.IsValid() && OutputSystem(m_mt) != 0 && OutputSystem(m_mt) != system) return VFW_E_TYPE_NOT_ACCEPTED;
  if (!KindFits(inputs, system)) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CMpegMuxOutputPin::GetMediaType(int position, CMediaType* mt) {
  if (!mt) return E_POINTER;
  if (position < 0) return E_INVALIDARG;
  // Both systems are offered whatever the inputs are; CheckMediaType then turns down the one that
  // does not fit them.
  if (!filter_->AnyInputConnected() || position > 1) return VFW_S_NO_MORE_ITEMS;
  mt->InitMediaType();
  mt->SetType(&MEDIATYPE_Stream);
  mt->SetSubtype(position == 0 ? &MEDIASUBTYPE_MPEG1System : &MEDIASUBTYPE_MPEG2_PROGRAM);
  mt->SetFormatType(&GUID_NULL);
  return S_OK;
}

HRESULT CMpegMuxOutputPin::SetMediaType(const CMediaType* mt) { return CBaseOutputPin::SetMediaType(mt); }

HRESULT CMpegMuxOutputPin::CheckConnect(IPin* pin) {
  if (!filter_->AnyInputConnected()) return E_UNEXPECTED;
  return CBaseOutputPin::CheckConnect(pin);
}

HRESULT CMpegMuxOutputPin::BreakConnect() {
  // Without clearing the type, CheckMediaType would hold the next connection to the system of the
  // last one.
  m_mt = CMediaType();
  return CBaseOutputPin::BreakConnect();
}

HRESULT CMpegMuxOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  if (!filter_->AnyInputConnected()) return E_UNEXPECTED;
  if (!allocator || !request) return E_POINTER;
  {
    std::lock_guard g(filter_->PinListLock());
    CMpegMuxInputPin* first = filter_->FirstInput();
    if (first && first->Allocator()) {
      ALLOCATOR_PROPERTIES p{};
      HRESULT hr = first->Allocator()->GetProperties(&p);
      if (FAILED(hr)) return hr;
    }
  }
  // One buffer of one pack: the engine's next GetBuffer waits until downstream has released the
  // previous pack, so downstream sets the pace.
  request->cBuffers = 1;
  request->cbBuffer = static_cast<LONG>(filter_->Settings().PackSize);
  request->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may grant less than asked and still report success; a buffer smaller than a pack
  // could not hold it.
  if (actual.cBuffers < request->cBuffers || actual.cbBuffer < request->cbBuffer) return E_FAIL;
  return S_OK;
}

HRESULT CMpegMuxOutputPin::Notify(IBaseFilter*, Quality q) {
  // Quality messages go upstream through each input in turn until one takes it.
  HRESULT hr = S_FALSE;
  // GetPin places the output after all the inputs, so stopping one short of the count is what
  // makes the cast to an input pin valid.
  for (int i = 0; i + 1 < filter_->GetPinCount(); ++i) {
    auto* in = static_cast<CMpegMuxInputPin*>(filter_->GetPin(i));
    if (!in || !in->IsConnected()) continue;
    IQualityControl* qc = nullptr;
    if (FAILED(in->GetConnected()->QueryInterface(IQualityControl::kIid, reinterpret_cast<void**>(&qc))) || !qc)
      continue;
    hr = qc->Notify(filter_, q);
    qc->Release();
    if (hr != S_OK) break;
  }
  return hr;
}

// ---- filter ---------------------------------------------------------------------------------

CMpegMuxFilter::CMpegMuxFilter()
    : CBaseFilter("MPEG-1/2 multiplexer", nullptr, &stateLock_, muxlab::CLSID_MpegMuxFilter) {
  LoadSettings(&settings_);
  ++gLiveFilters;
}

CMpegMuxFilter::~CMpegMuxFilter() {
  // The engine goes before the pins: it keeps pointers to the settings and the sink, and its packs
  // reach the output pin through that sink.
  engine_.reset();
  output_.reset();
  for (CMpegMuxInputPin* p : inputs_) delete p;
  --gLiveFilters;
}

LONG CMpegMuxFilter::LiveFilters() { return gLiveFilters.load(); }

CMpegMuxFilter* CMpegMuxFilter::Create(IUnknown* outer, HRESULT* hr) {
  if (outer) {
    if (hr) *hr = CLASS_E_NOAGGREGATION;
    return nullptr;
  }
  CMpegMuxFilter* f = nullptr;
  try {
    f = new CMpegMuxFilter();
  } catch (...) {
    if (hr) *hr = E_OUTOFMEMORY;
    return nullptr;
  }
  // The caller of Create receives this one reference and has to release it.
  f->NonDelegatingAddRef();
  if (hr) *hr = S_OK;
  return f;
}

HRESULT CMpegMuxFilter::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  HRESULT hr = S_OK;
  CMpegMuxFilter* f = Create(outer, &hr);
  if (!f) return hr;
  hr = f->NonDelegatingQueryInterface(iid, object);
  // Drops the reference from Create. After a successful query the caller's interface keeps the
  // filter alive; after a failed one this call destroys it.
  f->NonDelegatingRelease();
  return hr;
}

HRESULT CMpegMuxFilter::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IMpegMuxSettings::kIid) return GetInterface(static_cast<IMpegMuxSettings*>(this), object);
  if (iid == ISpecifyPropertyPages::kIid) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), object);
  if (iid == IMpegMuxGroupStarts::kIid) return GetInterface(static_cast<IMpegMuxGroupStarts*>(this), object);
  return CBaseFilter::NonDelegatingQueryInterface(iid, object);
}

HRESULT CMpegMuxFilter::SetGroupStarts(BOOL on) {
  // Read again for each sample in ReceiveSample, so a change takes effect with the next video unit
  // and needs no new engine.
  groupStarts_ = on != FALSE;
  return S_OK;
}

HRESULT CMpegMuxFilter::GetGroupStarts(BOOL* on) {
  if (!on) return E_POINTER;
  *on = groupStarts_ ? TRUE : FALSE;
  return S_OK;
}

HRESULT CMpegMuxFilter::GetPages(CAUUID* pages) {
  if (!pages) return E_POINTER;
  // Zeroed first, so a failed allocation leaves an empty list. On success the caller owns the
  // array and frees it with CoTaskMemFree.
  pages->cElems = 0;
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (!pages->pElems) return E_OUTOFMEMORY;
  pages->cElems = 1;
  pages->pElems[0] = muxlab::CLSID_MpegMuxProp;
  return S_OK;
}

int CMpegMuxFilter::GetPinCount() {
  // Called before the lock is taken, because GetPin takes the same lock itself.
  GetPin(-1);  // the first input and the output exist once pins are asked for
  std::lock_guard g(pinListLock_);
  return static_cast<int>(inputs_.size()) + 1;
}

// Creates the first input and the output on demand, then counts the inputs first and the output
// last. With three inputs, 0 to 2 are inputs and 3 is the output, so the output's index moves up
// whenever an input is added.
CBasePin* CMpegMuxFilter::GetPin(int n) {
  std::lock_guard g(pinListLock_);
  HRESULT hr = S_OK;
  if (inputs_.empty()) {
    try {
      inputs_.push_back(new CMpegMuxInputPin(this, &stateLock_, &hr, u"Input 01"));
    } catch (...) {
      return nullptr;
    }
  }
  if (!output_) {
    try {
      output_ = std::make_unique<CMpegMuxOutputPin>(this, &stateLock_, &hr);
    } catch (...) {
      return nullptr;
    }
  }
  if (n < 0) return nullptr;
  if (n < static_cast<int>(inputs_.size())) return inputs_[n];
  if (n == static_cast<int>(inputs_.size())) return output_.get();
  return nullptr;
}

// Null until GetPin has run once, which is why callers test the result.
CMpegMuxOutputPin* CMpegMuxFilter::Output() { return output_.get(); }

// Takes no lock of its own; DecideBufferSize holds the pin list lock around the call and the use
// of the pin.
CMpegMuxInputPin* CMpegMuxFilter::FirstInput() { return inputs_.empty() ? nullptr : inputs_[0]; }

HRESULT CMpegMuxFilter::CreateInputPin() {
  std::lock_guard g(pinListLock_);
  // S_FALSE is a success code, so the connection that used the last input still completes, only
  // without a further free pin.
  if (inputs_.size() >= kMaxMuxInputs) return S_FALSE;
  char16_t name[16];
  const int number = static_cast<int>(inputs_.size()) + 1;
  name[0] = 0;
  // Two digits at least: the third pin becomes "Input 03", the twelfth "Input 12".
  const std::string n = "Input " + std::string(number < 10 ? "0" : "") + std::to_string(number);
  size_t i = 0;
  // The name is plain ASCII, so each char widens to one char16_t. The bound keeps one place for
  // the closing zero.
  for (; i < n.size() && i + 1 < std::size(name); ++i) name[i] = static_cast<char16_t>(n[i]);
  name[i] = 0;
  HRESULT hr = S_OK;
  try {
    inputs_.push_back(new CMpegMuxInputPin(this, &stateLock_, &hr, name));
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// Mpeg1 and Mpeg2 tie the whole program to that system, Shared leaves it open, and None means that
// the type is not supported.
Kind CMpegMuxFilter::ElementaryKind(const AM_MEDIA_TYPE& mt) {
  if (mt.majortype == MEDIATYPE_Video && mt.subtype == MEDIASUBTYPE_MPEG1Payload && mt.formattype == FORMAT_MPEGVideo)
    return Kind::Mpeg1;
  if (mt.subtype == MEDIASUBTYPE_MPEG2_VIDEO &&
      ((mt.majortype == MEDIATYPE_Stream && (mt.formattype == FORMAT_None || mt.formattype == GUID_NULL)) ||
       (mt.majortype == MEDIATYPE_Video && mt.formattype == FORMAT_MPEG2Video)))
    return Kind::Mpeg2;
  if (mt.majortype == MEDIATYPE_Audio && mt.formattype == FORMAT_WaveFormatEx &&
      (mt.subtype == MEDIASUBTYPE_MPEG1Payload || mt.subtype == kMpeg1AudioPayload))
    return Kind::Shared;
  if (mt.majortype == MEDIATYPE_Audio && mt.subtype == MEDIASUBTYPE_MPEG2_AUDIO && mt.formattype == FORMAT_WaveFormatEx)
    return Kind::Mpeg2;
  return Kind::None;
}

Kind CMpegMuxFilter::InputsKind(const CMpegMuxInputPin* skip) {
  std::lock_guard g(pinListLock_);
  Kind k = Kind::None;
  for (CMpegMuxInputPin* p : inputs_) {
    if (p == skip || !p->IsConnected()) continue;
    const Kind pk = ElementaryKind(p->CurrentMediaType());
    // Shared gives way to a later pin's kind, while Mpeg1 or Mpeg2 stays. Audio followed by MPEG-2
    // video gives Mpeg2, and so does the reverse order. CheckMediaType keeps the two definite
    // kinds from meeting.
    if (k == Kind::None || k == Kind::Shared) k = pk;
  }
  return k;
}

bool CMpegMuxFilter::AnyInputConnected() {
  std::lock_guard g(pinListLock_);
  for (CMpegMuxInputPin* p : inputs_)
    if (p->IsConnected()) return true;
  return false;
}

HRESULT CMpegMuxFilter::ForceTypeIntoFamily() {
  // The pin completing its connection counts as connected here.
  const Kind k = InputsKind();
  if (k == Kind::None) return S_OK;
  // A reference into the live settings: the corrected type is stored there at once, and the next
  // engine is built from it.
  ULONG& type = settings_.MpegType;
  switch (k) {
    case Kind::Mpeg1:
      if (type != MPEGMUX_MPEG1 && type != MPEGMUX_VCD) type = MPEGMUX_MPEG1;
      return S_OK;
    case Kind::Mpeg2:
      // Relies on the MPEG-2 types being numbered without a gap from MPEGMUX_MPEG2 to MPEGMUX_DVD.
      // A type already inside the range is the user's choice and stays.
      if (type < MPEGMUX_MPEG2 || type > MPEGMUX_DVD) type = MPEGMUX_MPEG2;
      return S_OK;
    case Kind::Shared:
      // Shared audio suits every type, so only an unset one is filled in.
      if (type == 0) type = MPEGMUX_MPEG2;
      return S_OK;
    default: return E_UNEXPECTED;
  }
}

HRESULT CMpegMuxFilter::CreateEngineIfNeeded() {
  int connected = 0;
  {
    std::lock_guard g(pinListLock_);
    for (CMpegMuxInputPin* p : inputs_) connected += p->IsConnected();
  }
  // The pin now connecting is in the count. More than one means that other inputs already have
  // streams in this engine, so it stays; a first input gets a new engine, built for the type just
  // settled.
  if (engine_ && connected > 1) return S_OK;
  engine_.reset();
  // These streams came from the engine that has just been destroyed, so no pin may keep its
  // pointer.
  for (CMpegMuxInputPin* p : inputs_) p->SetStream(nullptr);
  return CreateMultiplexer(&settings_, &sink_, &engine_);
}

// The type decides which engine is built, so a change of type needs a new one. Connected pins get
// new streams in list order, each set up from its current media type.
HRESULT CMpegMuxFilter::RebuildEngine() {
  if (!engine_) return E_UNEXPECTED;
  engine_.reset();
  HRESULT hr = CreateMultiplexer(&settings_, &sink_, &engine_);
  if (FAILED(hr)) return hr;
  std::lock_guard g(pinListLock_);
  for (CMpegMuxInputPin* p : inputs_) {
    p->SetStream(nullptr);
    if (!p->IsConnected()) continue;
    hr = AddStreamForPin(p->CurrentMediaType(), p);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CMpegMuxFilter::InputCompleteConnect(CMpegMuxInputPin* pin) {
  // The order matters: the engine is built from the type settled here, and the pin's stream can
  // only be added once that engine exists.
  HRESULT hr = ForceTypeIntoFamily();
  if (FAILED(hr)) return hr;
  hr = CreateEngineIfNeeded();
  if (FAILED(hr)) return hr;
  hr = AddStreamForPin(pin->CurrentMediaType(), pin);
  if (FAILED(hr)) return hr;
  bool freePin = false;
  {
    std::lock_guard g(pinListLock_);
    for (CMpegMuxInputPin* p : inputs_) freePin = freePin || !p->IsConnected();
  }
  // Keeps a free input on offer: when the last one is taken another is created, up to the limit in
  // CreateInputPin.
  if (!freePin) return CreateInputPin();
  return S_OK;
}

HRESULT CMpegMuxFilter::InputBreakConnect(CMpegMuxInputPin* pin) {
  // The pin lets go of its stream only when the engine has really removed it.
  if (pin->Stream() && engine_ && SUCCEEDED(engine_->RemoveStream(static_cast<BYTE>(pin->Stream()->GetStreamId()))))
    pin->SetStream(nullptr);
  return S_OK;
}

HRESULT CMpegMuxFilter::AddStreamForPin(const CMediaType& mt, CMpegMuxInputPin* pin) {
  if (!engine_) return E_UNEXPECTED;
  CMpegMuxStream* s = nullptr;
  HRESULT hr;
  ULONG buffer;
  const bool audio = IsAudioType(mt);
  if (audio) {
    // Two channels are assumed when the format block is missing or too short to hold a
    // WAVEFORMATEX of 18 bytes.
    ULONG channels = 2;
    if (mt.formattype == FORMAT_WaveFormatEx && mt.cbFormat > 17 && mt.pbFormat)
      channels = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat)->nChannels;
    hr = engine_->AddAudioStream(&s);
    // An MPEG audio frame of Layer 2 has 1152 samples a channel, so stereo gives 2304 bytes and
    // mono 1152.
    buffer = channels * 1152;
  } else {
    // GetBitRate counts bytes a second, so this is a thirtieth of a second of video: the fallback
    // of 1048576 gives 34952 bytes.
    buffer = static_cast<ULONG>(GetBitRate(mt) / 30);
    hr = engine_->AddVideoStream(&s);
  }
  if (FAILED(hr)) return hr;
  if (!s) {
    // The id the count gives is taken (a stream of the kind was removed earlier): the
    // first free id of the kind instead.
    const BYTE lo = audio ? 0xC0 : 0xE0, hi = audio ? 0xDF : 0xEF;
    // Anything but S_OK sets the pointer back to null, so the search goes on to the next id. When
    // the whole range is taken, the type is refused below.
    for (int id = lo; id <= hi && !s; ++id)
      if (engine_->AddStream(static_cast<BYTE>(id), &s) != S_OK) s = nullptr;
    if (!s) return VFW_E_TYPE_NOT_ACCEPTED;
  }
  hr = engine_->SetStreamParams(s, buffer, GetBitRate(mt));
  if (FAILED(hr)) return hr;
  PEL_TRACE(mpegmux, "%s", s->ToString().c_str());
  pin->SetStream(s);
  return S_OK;
}

// Despite the name the result is in bytes a second. Both a format without a rate and one with a
// bad header fall back to a fixed figure, so the result is never 0.
ULONGLONG CMpegMuxFilter::GetBitRate(const AM_MEDIA_TYPE& mt) {
  ULONGLONG rate = 0;
  if (GetBitRateFromFormat(mt, &rate) == S_OK && rate) return rate;
  if (IsAudioType(mt)) return 24576;
  if (mt.formattype == FORMAT_MPEG2Video || mt.formattype == FORMAT_MPEGVideo || mt.majortype == MEDIATYPE_Video ||
      mt.subtype == MEDIASUBTYPE_MPEG2_VIDEO)
    return 1048576;
  return 147200;
}

// S_OK comes with a rate in bytes a second, S_FALSE means that the format tells none, and
// E_MPEG_SYNTAX that the sequence header is damaged. ReceiveSample passes only the errors on.
HRESULT CMpegMuxFilter::GetBitRateFromFormat(const AM_MEDIA_TYPE& mt, ULONGLONG* rate) {
  if (!rate) return E_POINTER;
  *rate = 0;
  const BYTE* f = mt.pbFormat;
  if (!f) return S_FALSE;
  if (mt.formattype == FORMAT_MPEG2Video && mt.cbFormat > 135) {
    const auto* info = reinterpret_cast<const MPEG2VIDEOINFO*>(f);
    // A rate stated in the format wins, in bits a second and so divided by 8; the sequence header
    // is read only when that field is 0.
    if (info->hdr.dwBitRate) {
      *rate = info->hdr.dwBitRate / 8;
      return S_OK;
    }
    const ULONG n = info->cbSequenceHeader;
    if (n == 0) return S_FALSE;
    const BYTE* seq = reinterpret_cast<const BYTE*>(info->dwSequenceHeader);
    const size_t avail = mt.cbFormat - SIZE_MPEG2VIDEOINFO(0);
    // The header length is the format's own claim, so it is capped at the bytes really left in the
    // block.
    const size_t len = std::min<size_t>(n, avail);
    // Twelve bytes reach past the bit-rate field, and 0x1B3 is the sequence header start code read
    // as one 32-bit number.
    if (len < 12 || Bits(seq, len, 0, 32) != 0x1B3) return E_MPEG_SYNTAX;
    // The field begins after the 32-bit start code, two 12-bit picture sizes and two 4-bit codes.
    // It counts units of 400 bits a second: 10000 means 4000000 bits, or 500000 bytes.
    const DWORD value = Bits(seq, len, 64, 18);
    // The sequence extension follows the header (with its matrices, when loaded).
    DWORD ext = 0;
    // The bound leaves four bytes after the start code, just enough for the 31 bits that reach to
    // the end of the rate extension.
    for (size_t i = 12; i + 7 < len; ++i)
      if (seq[i] == 0 && seq[i + 1] == 0 && seq[i + 2] == 1 && seq[i + 3] == 0xB5 && (seq[i + 4] >> 4) == 1) {
        // These 12 bits sit above the 18 of the header: a 1 here adds 262144 units, or 13107200
        // bytes a second.
        ext = Bits(seq + i + 4, len - i - 4, 19, 12);
        break;
      }
    *rate = ((static_cast<ULONGLONG>(ext) << 18) + value) * 400 / 8;
    return S_OK;
  }
  if (mt.formattype == FORMAT_MPEGVideo && mt.cbFormat > 103) {
    const auto* info = reinterpret_cast<const MPEG1VIDEOINFO*>(f);
    if (info->hdr.dwBitRate) {
      *rate = info->hdr.dwBitRate / 8;
      return S_OK;
    }
    const ULONG n = info->cbSequenceHeader;
    if (n == 0) return S_FALSE;
    const size_t len = std::min<size_t>(n, mt.cbFormat - SIZE_MPEG1VIDEOINFO(0));
    // An MPEG-1 header has the same layout up to the rate, but no extension follows, so the 18
    // bits are the whole value.
    if (len < 12 || Bits(info->bSequenceHeader, len, 0, 32) != 0x1B3) return E_MPEG_SYNTAX;
    *rate = static_cast<ULONGLONG>(Bits(info->bSequenceHeader, len, 64, 18)) * 400 / 8;
    return S_OK;
  }
  if (mt.formattype == FORMAT_WaveFormatEx && mt.cbFormat > 17) {
    const auto* w = reinterpret_cast<const WAVEFORMATEX*>(f);
    // This field already counts bytes, so unlike the video rates it is not divided.
    if (w->nAvgBytesPerSec) {
      *rate = w->nAvgBytesPerSec;
      return S_OK;
    }
    // Forty bytes is the size of MPEG1WAVEFORMAT, whose head bit rate serves when the average
    // above is 0.
    if (mt.cbFormat == 40) {
      const auto* m = reinterpret_cast<const MPEG1WAVEFORMAT*>(f);
      if (m->dwHeadBitrate) {
        *rate = m->dwHeadBitrate / 8;
        return S_OK;
      }
    }
  }
  return S_FALSE;
}

HRESULT CMpegMuxFilter::ReceiveFrom(CMpegMuxInputPin* pin, IMediaSample* sample) {
  const HRESULT hr = ReceiveSample(pin, sample);
  // Passed upstream, S_FALSE from Receive would tell the source to stop sending. It becomes S_OK,
  // and only the first skipped sample since the last Pause raises the quality event.
  if (hr == S_FALSE) {
    skipped_ = true;
    if (!qualityNotified_.exchange(true)) NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
    return S_OK;
  }
  return hr;
}

HRESULT CMpegMuxFilter::ReceiveSample(CMpegMuxInputPin* pin, IMediaSample* sample) {
  CMpegMultiplexer* engine = engine_.get();
  CMpegMuxStream* stream = pin->Stream();
  if (!engine || !stream) return S_OK;  // no stream to deliver into: dropped
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  const LONG length = sample->GetActualDataLength();
  REFERENCE_TIME start = 0, stop = 0;
  const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
  const bool preroll = sample->IsPreroll() == S_OK;
  CMediaType type = pin->CurrentMediaType();
  AM_MEDIA_TYPE* attached = nullptr;
  if (sample->GetMediaType(&attached) == S_OK && attached) {
    // The assignment makes a copy of its own, format block included, so the attached type can be
    // freed at once.
    type = *attached;
    DeleteMediaType(attached);
    ULONGLONG rate = 0;
    const HRESULT r = GetBitRateFromFormat(type, &rate);
    if (FAILED(r)) return r;
    // S_FALSE only means that the new format states no rate; the stream then keeps the one it has.
    if (r == S_OK) {
      const HRESULT s = engine->SetStreamRate(static_cast<BYTE>(stream->GetStreamId()), rate);
      if (FAILED(s)) return s;
    }
  }
  // Without a time a sample is dropped, unless it is exactly four bytes long, the length of a bare
  // start code.
  if (!timed && length != 4) return S_OK;
  // Audio that starts before time zero is left out; video with such a time goes on.
  if (stream->IsAudio() && timed && start < 0) return S_OK;
  IMemAllocator* allocator = pin->Allocator();
  if (allocator) {
    ALLOCATOR_PROPERTIES props{};
    const HRESULT r = allocator->GetProperties(&props);
    if (FAILED(r)) return r;
    // The first audio stream must not hold every upstream buffer while the others catch
    // up; it waits here until the queue shrinks (its samples are never dropped). A source
    // that stops decommits its buffers before it waits for its threads, one of which may
    // be this one while the others no longer deliver: its sample is then taken at once.
    const ULONG limit = static_cast<ULONG>(props.cBuffers) - 6u;
    // The test for more than 6 also guards the unsigned subtraction above, which would wrap for 5
    // buffers. With 10 buffers the wait begins at 4 queued units and leaves six for upstream.
    if (stream->GetStreamId() == 0xC0 && props.cBuffers > 6) {
      while (stream->QueueCount() >= limit) {
        // Waits in steps of 10 ms, so that a decommit, which does not wake the queue, is noticed
        // soon.
        const int room = stream->WaitForRoomFor(limit, 10);
        if (room < 0) return S_OK;  // stopping or flushing
        if (room == 0 && IsDecommitted(allocator)) break;
      }
    }
  }
  DWORD flags = 0;
  ULONGLONG time = 0;
  if (timed) {
    // Rounding in the line below shows at a start of 333666: half a tick added gives 3003, where
    // plain division would give 3002.
    flags |= MUX_AU_TIME_VALID;
    // To the nearest tick: a picture time in 100 ns units (29.97 a second: 333666.7 cut to
    // 333667) cut down again would fall a tick short now and then.
    time = start >= 0 ? (static_cast<ULONGLONG>(start) * 90000 + 5000000) / 10000000
                      : static_cast<ULONGLONG>(start) * 90000 / 10000000;
  }
  if (preroll) flags |= MUX_AU_PREROLL;
  if (groupStarts_ && stream->IsVideo() && BeginsGroup(sample, data, length)) flags |= MUX_AU_GROUP_START;
  // The major type may come from a type attached to this sample. Any other one skips the sample,
  // which ReceiveFrom then reports.
  if (type.majortype != MEDIATYPE_Video && type.majortype != MEDIATYPE_Audio && type.majortype != MEDIATYPE_Stream)
    return S_FALSE;
  HRESULT hr = engine->PushSample(stream, flags, time, data, static_cast<ULONG>(length), sample);
  if (FAILED(hr)) return hr;
  if (stream->IsVideo()) {
    // The rate this unit would need at thirty a second: 20000 bytes give 600000 bytes a second.
    // Other success codes become S_OK, since ReceiveFrom would take S_FALSE for a skipped sample.
    hr = engine->SetStreamRate(static_cast<BYTE>(stream->GetStreamId()), static_cast<ULONGLONG>(length) * 30);
    return FAILED(hr) ? hr : S_OK;
  }
  return hr;
}

HRESULT CMpegMuxFilter::EndOfStreamFrom(CMpegMuxInputPin* pin) {
  // Told first, so that an ended stream with an empty queue no longer holds back the inputs still
  // running.
  if (engine_ && pin->Stream()) engine_->EndStream(static_cast<BYTE>(pin->Stream()->GetStreamId()));
  bool all = true, any = false;
  {
    std::lock_guard g(pinListLock_);
    for (CMpegMuxInputPin* p : inputs_) {
      // The spare unconnected input never ends, so counting it would keep the program open for
      // good.
      if (!p->IsConnected()) continue;
      any = true;
      all = all && p->AtEnd();
    }
  }
  if (!any || !all) return S_OK;
  // Finish comes before the end of stream, so the closing bytes go out ahead of it. The end is
  // sent even when Finish fails, so that downstream does not wait for more.
  HRESULT hr = engine_ ? engine_->Finish() : S_OK;
  if (FAILED(hr)) PEL_TRACE(mpegmux, "end of program failed: 0x%08x", static_cast<unsigned>(hr));
  if (output_ && output_->IsConnected()) output_->DeliverEndOfStream();
  return hr;
}

HRESULT CMpegMuxFilter::BeginFlushFrom(CMpegMuxInputPin*) {
  // Each input gets its own flush from upstream, but only the first to set the flag passes it on:
  // three flushing inputs make one flush downstream.
  if (!flushForwarded_.exchange(true) && output_) return output_->DeliverBeginFlush();
  return S_OK;
}

HRESULT CMpegMuxFilter::EndFlushFrom(CMpegMuxInputPin*) {
  // The first input to end its flush clears the flag and forwards the end; the others find it
  // cleared.
  if (flushForwarded_.exchange(false) && output_) return output_->DeliverEndFlush();
  return S_OK;
}

void CMpegMuxFilter::AbandonWaits() {
  for (CMpegMuxInputPin* p : inputs_)
    if (p->Stream()) p->Stream()->Abandon();
}

HRESULT CMpegMuxFilter::Pause() {
  CAutoLock l(&stateLock_);
  skipped_ = false;
  qualityNotified_ = false;
  const bool inputs = AnyInputConnected();
  if (!inputs) {
    // With no input connected nothing else would ever end the output, so the end is sent here,
    // once until the next Stop.
    if (!eosDelivered_ && output_ && output_->IsConnected()) {
      output_->DeliverEndOfStream();
      eosDelivered_ = true;
    }
    return CBaseFilter::Pause();
  }
  if (!output_ || !output_->IsConnected()) return CBaseFilter::Pause();
  if (m_State == State_Stopped) {
    // Pins active first: the output allocator must be committed for the first pack.
    HRESULT hr = CBaseFilter::Pause();
    if (FAILED(hr)) return hr;
    std::lock_guard g(pinListLock_);
    // With all the receive locks held no sample can come in before the engine has started.
    for (CMpegMuxInputPin* p : inputs_) p->ReceiveLock()->Lock();
    startTick_ = NowMs();
    hr = engine_ ? engine_->Start() : E_UNEXPECTED;
    for (auto it = inputs_.rbegin(); it != inputs_.rend(); ++it) (*it)->ReceiveLock()->Unlock();
    if (FAILED(hr)) PEL_TRACE(mpegmux, "start of program failed: 0x%08x", static_cast<unsigned>(hr));
    return hr;
  }
  if (m_State == State_Running) {
    // Must come before the locks: a Receive waiting for queue room holds its receive lock, and
    // this thread would have to wait for the queue to shrink.
    AbandonWaits();
    std::lock_guard g(pinListLock_);
    for (CMpegMuxInputPin* p : inputs_) p->ReceiveLock()->Lock();
    // Going from running to paused closes the current program. Only a Pause from the stopped state
    // calls Start here.
    if (engine_) engine_->Finish();
    for (auto it = inputs_.rbegin(); it != inputs_.rend(); ++it) (*it)->ReceiveLock()->Unlock();
  }
  return CBaseFilter::Pause();
}

HRESULT CMpegMuxFilter::Stop() {
  CAutoLock l(&stateLock_);
  if (m_State == State_Stopped || !AnyInputConnected() || !output_ || !output_->IsConnected()) {
    eosDelivered_ = false;
    return CBaseFilter::Stop();
  }
  // A copy, so that the pin list lock is not held while waiting for the receive locks:
  // EndOfStreamFrom takes the list lock with a receive lock already held, and the two orders could
  // deadlock.
  std::vector<CMpegMuxInputPin*> pins;
  {
    std::lock_guard g(pinListLock_);
    pins = inputs_;
  }
  // The inputs go inactive first so that they refuse new samples; then the waiting ones are let
  // go, and only then can all the receive locks be had.
  for (CMpegMuxInputPin* p : pins)
    if (p->IsConnected()) p->Inactive();
  AbandonWaits();
  for (CMpegMuxInputPin* p : pins) p->ReceiveLock()->Lock();
  // A program still open ends with its end code before the output goes inactive.
  if (engine_) engine_->Finish();
  output_->Inactive();
  PEL_TRACE(mpegmux,
            "MPEG Multiplexer termination\n Total input size:  %llu bytes\n Total output size: %llu bytes\n"
            " Total time:        %f seconds\n",
            static_cast<unsigned long long>(engine_ ? engine_->GetTotalInputSize() : 0),
            static_cast<unsigned long long>(sink_.GetTotal()), (NowMs() - startTick_) * 0.001);
  // Set by hand because this path does not call the base class Stop; the pins have been made
  // inactive one by one above.
  m_State = State_Stopped;
  eosDelivered_ = false;
  for (auto it = pins.rbegin(); it != pins.rend(); ++it) (*it)->ReceiveLock()->Unlock();
  return S_OK;
}

// ---- settings -------------------------------------------------------------------------------

void CMpegMuxFilter::LoadSettings(MPEGMUX_SETTINGS* s) {
  *s = MPEGMUX_SETTINGS{};
  pel::CUniqueHKey key;
  // Without the key the defaults set above stay in force.
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kMuxSettingsKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return;
  // Read in this order; the first value missing or of another type ends the reading.
  MPEGMUX_SETTINGS read = *s;
  ULONG* fields[] = {&read.CBR, &read.MpegType, &read.PackSize};
  const char* names[] = {"CBR", "MpegType", "PackSize"};
  // Each value is passed on as soon as it is read: with CBR present and MpegType missing, CBR is
  // taken while MpegType and PackSize keep their defaults.
  for (int i = 0; i < 3; ++i) {
    BYTE data[16] = {};
    DWORD type = 0, size = sizeof data;
    if (RegQueryValueExA(key.get(), names[i], nullptr, &type, data, &size) != ERROR_SUCCESS || type != REG_DWORD)
      break;
    ULONG v = 0;
    std::memcpy(&v, data, std::min<DWORD>(size, 4));
    *fields[i] = v;
    *s = read;
  }
}

void CMpegMuxFilter::SaveSettings(const MPEGMUX_SETTINGS& s) {
  pel::CUniqueHKey key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kMuxSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                      nullptr) != ERROR_SUCCESS)
    return;
  // Names and order match LoadSettings. A failed write ends the saving without a report, and the
  // settings in memory stay in use.
  const ULONG values[] = {s.CBR, s.MpegType, s.PackSize};
  const char* names[] = {"CBR", "MpegType", "PackSize"};
  for (int i = 0; i < 3; ++i)
    if (RegSetValueExA(key.get(), names[i], 0, REG_DWORD, reinterpret_cast<const BYTE*>(&values[i]), 4) !=
        ERROR_SUCCESS)
      return;
}

HRESULT CMpegMuxFilter::GetSettings(ULONG cb, MPEGMUX_SETTINGS* out) {
  if (!out) return E_POINTER;
  if (cb != sizeof(MPEGMUX_SETTINGS)) return E_INVALIDARG;
  // S_FALSE leaves the caller's structure untouched, so a caller has to tell it from S_OK before
  // reading.
  if (!engine_ || !AnyInputConnected()) return S_FALSE;
  {
    std::lock_guard g(pinListLock_);
    *out = settings_;
  }
  return NormalizeSettings(out);
}

HRESULT CMpegMuxFilter::SetSettings(ULONG cb, MPEGMUX_SETTINGS* in) { return ApplySettings(cb, in, true); }

HRESULT CMpegMuxFilter::ApplySettings(ULONG cb, MPEGMUX_SETTINGS* in, bool save) {
  if (!in) return E_POINTER;
  if (cb != sizeof(MPEGMUX_SETTINGS) || in->MpegType == 0) return E_INVALIDARG;
  if (!engine_) return S_FALSE;
  // Works on the caller's own structure, which may come back with another pack size.
  HRESULT hr = NormalizeSettings(in);
  if (FAILED(hr)) return hr;
  const ULONG old = settings_.MpegType;
  // The engine keeps a pointer to these settings and writes packs on a thread of its own, so each
  // field is stored in one piece.
  __atomic_store_n(&settings_.MpegType, in->MpegType, __ATOMIC_RELAXED);
  // A pack must be larger than 1024 bytes. The old type is put back, so a refused size does not
  // leave a new type behind.
  if (in->PackSize <= 1024) {
    __atomic_store_n(&settings_.MpegType, old, __ATOMIC_RELAXED);
    return E_INVALIDARG;
  }
  __atomic_store_n(&settings_.PackSize, in->PackSize, __ATOMIC_RELAXED);
  __atomic_store_n(&settings_.CBR, in->CBR, __ATOMIC_RELAXED);
  // Only the type needs another engine; pack size and CBR are plain fields of the structure the
  // engine already points to.
  if (settings_.MpegType != old) RebuildEngine();
  if (save) SaveSettings(settings_);
  return S_OK;
}

HRESULT CMpegMuxFilter::NormalizeSettings(MPEGMUX_SETTINGS* io) {
  if (!io) return E_POINTER;
  if (io->MpegType == 0) io->MpegType = MPEGMUX_MPEG1;
  HRESULT hr = ForceTypeIntoFamily();
  if (FAILED(hr)) return hr;
  if (io->MpegType < MPEGMUX_MPEG1 || io->MpegType > MPEGMUX_DVD) return E_INVALIDARG;
  // A type with a pack size of its own overrides the caller's figure; 0 from ModePackSize leaves
  // that figure alone.
  if (ModePackSize(io->MpegType)) io->PackSize = ModePackSize(io->MpegType);
  return S_OK;
}

ULONGLONG CMpegMuxFilter::GetMuxRate() {
  std::lock_guard g(pinListLock_);
  return engine_ ? engine_->GetMuxRate() : 0;
}

ULONG CMpegMuxFilter::GetStreamCount() {
  std::lock_guard g(pinListLock_);
  return engine_ ? engine_->GetStreamCount() : 0;
}

HRESULT CMpegMuxFilter::GetStreamInfo(ULONG index, ULONG cb, MPEGMUX_STREAMINFO* out) {
  if (!engine_ || cb != sizeof(MPEGMUX_STREAMINFO) || !out) return E_INVALIDARG;
  std::lock_guard g(pinListLock_);
  // Valid indexes run from 0 to the count less one, so a caller can go upwards until this error.
  if (index >= engine_->GetStreamCount()) return TYPE_E_OUTOFBOUNDS;
  CMpegMuxStream* s = engine_->GetStream(index);
  if (!s) return E_FAIL;
  out->cbSize = sizeof(MPEGMUX_STREAMINFO);
  out->stream_id = s->GetStreamId() & 0xFF;
  // The engine keeps the rate in 64 bits; the structure takes the low 32.
  out->stream_rate = static_cast<ULONG>(s->GetRate() & 0xFFFFFFFFu);
  out->buffer_size_bound = s->GetSizeBound();
  return S_OK;
}

}  // namespace mpg2mux
