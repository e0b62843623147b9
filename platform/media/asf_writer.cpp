/*
 * Takes uncompressed pictures and PCM on its input pins and drives a filter chain of its own that
 * turns them into one file. Each input hands its samples through an inner output pin to an
 * encoder; the encoders feed one shared multiplexer, and that feeds the file writer. The chain
 * grows as inputs connect and is taken apart when a new profile is configured or the filter is
 * destroyed. Pause, Run and Stop are repeated on the filters inside, in an order that depends on
 * the direction of the data.
 */
#include "platform/media/asf_writer.h"

#include "platform/dshow/system_filters.h"
#include "platform/media/encoder_filter.h"
#include "platform/media/media_format.h"
#include "platform/media/mux_filter.h"
#include "platform/win/trace.h"

#include <algorithm>

PEL_TRACE_CHANNEL(media);

namespace pel::media {

namespace {

const MuxKind kAsfMux{&CLSID_AsfMuxInside, u"ASF Multiplexer", "asf", &MEDIASUBTYPE_Asf, 0, false,
                      {AV_CODEC_ID_WMV1, AV_CODEC_ID_WMV2, AV_CODEC_ID_WMAV2}};

// Finds the filter's first pin of the wanted direction, passing over connected ones when
// unconnected is set. The pointer returned is borrowed: callers must not release it, and it is
// good only while the filter lives.
IPin* FirstPin(IBaseFilter* f, PIN_DIRECTION want, bool unconnected) {
  CComPtr<IEnumPins> e;
  if (FAILED(f->EnumPins(&e))) return nullptr;
  IPin* p = nullptr;
  ULONG got = 0;
  while (e->Next(1, &p, &got) == S_OK) {
    PIN_DIRECTION d;
    p->QueryDirection(&d);
    IPin* peer = nullptr;
    const bool connected = SUCCEEDED(p->ConnectedTo(&peer)) && peer;
    if (peer) peer->Release();
    if (d == want && (!unconnected || !connected)) {
      p->Release();  // the filter keeps its pins
      return p;
    }
    p->Release();
  }
  return nullptr;
}

}  // namespace

// The writer's input, and the output pin inside that hands its samples to the encoder.
class CAsfWriter::CInput final : public CBaseInputPin {
 public:
  class CForward final : public CBaseOutputPin {
   public:
    CForward(CAsfWriter* f, HRESULT* hr) : CBaseOutputPin("asf writer forward", f, f->Lock(), hr, u"forward") {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES*) override {
      // Never used: the upstream samples are passed on as they come.
      ALLOCATOR_PROPERTIES want{1, 1, 1, 0}, got{};
      return a->SetProperties(&want, &got);
    }
  };

  CInput(CAsfWriter* f, HRESULT* hr, const std::u16string& name, const WmStreamSettings& s)
      : CBaseInputPin("asf writer input", f, f->Lock(), hr, name.c_str()), f_(f), settings(s), forward(f, hr) {}
  HRESULT CheckMediaType(const CMediaType* mt) override {
    if (settings.video) {
      PictureFormat pf;
      return ReadPictureFormat(*mt, &pf) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    PcmFormat pcm;
    return ReadPcmFormat(*mt, &pcm) && pcm.channels <= 2 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // The base class must accept the connection before the writer builds the inside for this input.
  // An error from either is returned, so a stream that cannot be encoded fails at connection and
  // not when the graph runs.
  HRESULT CompleteConnect(IPin* pin) override {
    HRESULT hr = CBaseInputPin::CompleteConnect(pin);
    return FAILED(hr) ? hr : f_->InputConnected(this);
  }
  HRESULT BreakConnect() override {
    f_->InputDisconnected(this);
    return CBaseInputPin::BreakConnect();
  }
  // Passes the same sample on without a copy. Any base class result but S_OK goes straight back,
  // and S_FALSE tells the sender to stop when no encoder is attached.
  HRESULT Receive(IMediaSample* sample) override {
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    return forward.IsConnected() ? forward.Deliver(sample) : S_FALSE;
  }
  // The encoder hears of the end before the writer counts this input as ended, so completion is
  // not signalled ahead of it.
  HRESULT EndOfStream() override {
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    if (forward.IsConnected()) forward.DeliverEndOfStream();
    return f_->InputEnded(this);
  }
  HRESULT BeginFlush() override {
    CBaseInputPin::BeginFlush();
    return forward.IsConnected() ? forward.DeliverBeginFlush() : S_OK;
  }
  HRESULT EndFlush() override {
    CBaseInputPin::EndFlush();
    return forward.IsConnected() ? forward.DeliverEndFlush() : S_OK;
  }

  CAsfWriter* f_;
  WmStreamSettings settings;
  CForward forward;
  CComPtr<IBaseFilter> encoder;
  // Set at the end of the stream, or by Pause for an unconnected input, which would otherwise hold
  // back completion for good.
  bool ended = false;
};

CAsfWriter::CAsfWriter(IUnknown* outer, HRESULT* hr) : CBaseFilter("WM ASF Writer", outer, &lock_, CLSID_WMAsfWriter) {
  InitAv();
  m_pName = u"WM ASF Writer";
  // Until a profile is configured: Windows Media Video 8 at 1 Mbit/s and Windows Media
  // Audio at 128 kbit/s, at the inputs' sizes and rates.
  WmStreamSettings video;
  video.video = true;
  video.subtype = WMMEDIASUBTYPE_WMV2;
  video.number = 1;
  video.bitrate = 1000000;
  // In units of 100 ns, so 10 seconds between key frames.
  video.keySpacing = 100000000;
  WmStreamSettings audio;
  audio.subtype = WMMEDIASUBTYPE_WMAudioV8;
  audio.number = 2;
  audio.bitrate = 128000;
  MakePins({video, audio});
}

CAsfWriter::~CAsfWriter() { TearDownChain(); }

HRESULT CAsfWriter::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IFileSinkFilter::kIid || iid == IFileSinkFilter2::kIid)
    return GetInterface(static_cast<IFileSinkFilter2*>(this), object);
  if (iid == IConfigAsfWriter::kIid) return GetInterface(static_cast<IConfigAsfWriter*>(this), object);
  return CBaseFilter::NonDelegatingQueryInterface(iid, object);
}

int CAsfWriter::GetPinCount() {
  CAutoLock l(&lock_);
  return static_cast<int>(inputs_.size());
}

CBasePin* CAsfWriter::GetPin(int n) {
  CAutoLock l(&lock_);
  return n >= 0 && n < static_cast<int>(inputs_.size()) ? inputs_[static_cast<size_t>(n)].get() : nullptr;
}

// Replaces all inputs, one per stream. The old pins are destroyed here, so they must be
// unconnected and the chain torn down before the call.
HRESULT CAsfWriter::MakePins(const std::vector<WmStreamSettings>& streams) {
  inputs_.clear();
  streams_ = streams;
  HRESULT hr = S_OK;
  for (const auto& s : streams)
    inputs_.push_back(std::make_unique<CInput>(this, &hr, s.video ? u"Video Input 01" : u"Audio Input 01", s));
  return hr;
}

HRESULT CAsfWriter::ConfigureFilterUsingProfile(IWMProfile* profile) {
  if (!profile) return E_POINTER;
  std::vector<WmStreamSettings> streams;
  HRESULT hr = ReadProfileStreams(profile, &streams);
  if (FAILED(hr)) return hr;
  CAutoLock l(&lock_);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  // Destroying a connected pin would leave the upstream filter with a stale peer, so a single
  // connection is enough to refuse the profile.
  for (auto& in : inputs_)
    if (in->IsConnected()) return VFW_E_ALREADY_CONNECTED;
  TearDownChain();
  hr = MakePins(streams);
  if (SUCCEEDED(hr)) profile_ = profile;
  for (const auto& s : streams)
    if (s.video && s.subtype == WMMEDIASUBTYPE_WMV3)
      PEL_TRACE(media, "ASF writer: the Windows Media Video 9 stream is coded as Windows Media Video 8 (WMV2)");
  return hr;
}

HRESULT CAsfWriter::GetCurrentProfile(IWMProfile** profile) {
  if (!profile) return E_POINTER;
  CAutoLock l(&lock_);
  *profile = profile_;
  if (!*profile) return E_FAIL;
  (*profile)->AddRef();
  return S_OK;
}

HRESULT CAsfWriter::SetIndexMode(BOOL index) {
  index_ = index ? TRUE : FALSE;
  return S_OK;
}
HRESULT CAsfWriter::GetIndexMode(BOOL* index) {
  if (!index) return E_POINTER;
  *index = index_;
  return S_OK;
}

HRESULT CAsfWriter::SetFileName(const WCHAR* file, const AM_MEDIA_TYPE*) {
  if (!file || !*file) return E_INVALIDARG;
  CAutoLock l(&lock_);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  file_ = file;
  // The File Writer exists once the chain is built. Until then the name waits in file_ and
  // BuildChain passes it on.
  if (fileWriter_) {
    CComPtr<IFileSinkFilter> sink;
    fileWriter_->QueryInterface(IFileSinkFilter::kIid, reinterpret_cast<void**>(&sink));
    if (sink) return sink->SetFileName(file, nullptr);
  }
  return S_OK;
}

// With no name set the result is E_FAIL and a null name, though the media type, when asked for, is
// still filled in.
HRESULT CAsfWriter::GetCurFile(WCHAR** file, AM_MEDIA_TYPE* mt) {
  if (!file) return E_POINTER;
  CAutoLock l(&lock_);
  *file = file_.empty() ? nullptr : CopyToTaskMem(file_);
  if (mt) {
    *mt = AM_MEDIA_TYPE{};
    mt->majortype = MEDIATYPE_Stream;
    mt->subtype = MEDIASUBTYPE_Asf;
  }
  return file_.empty() ? E_FAIL : S_OK;
}

HRESULT CAsfWriter::SetMode(DWORD flags) {
  if (flags & ~AM_FILE_OVERWRITE) return E_INVALIDARG;
  mode_ = flags;
  return S_OK;
}
HRESULT CAsfWriter::GetMode(DWORD* flags) {
  if (!flags) return E_POINTER;
  *flags = mode_;
  return S_OK;
}

// Creates the multiplexer and the File Writer and joins them. It is called for each input that
// connects; once mux_ is set, later inputs share what the first one built.
HRESULT CAsfWriter::BuildChain() {
  if (mux_) return S_OK;
  HRESULT hr = S_OK;
  auto* mux = new (std::nothrow) CAvMuxFilter(kAsfMux, nullptr, &hr);
  if (!mux) return E_OUTOFMEMORY;
  mux_ = static_cast<IBaseFilter*>(mux);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = fileWriter_.CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER))) return hr;
  CComPtr<IFileSinkFilter> sink;
  fileWriter_->QueryInterface(IFileSinkFilter::kIid, reinterpret_cast<void**>(&sink));
  if (!sink) return E_NOINTERFACE;
  if (!file_.empty() && FAILED(hr = sink->SetFileName(file_.c_str(), nullptr))) return hr;
  IPin* out = FirstPin(mux_, PINDIR_OUTPUT, true);
  IPin* in = FirstPin(fileWriter_, PINDIR_INPUT, true);
  return out && in ? out->Connect(in, nullptr) : VFW_E_NOT_FOUND;
}

// Cuts the connections inside, then drops the filters. Connected pins refer to each other, so the
// links must go while the filters at both ends still exist.
void CAsfWriter::TearDownChain() {
  for (auto& in : inputs_) {
    if (in->forward.IsConnected()) {
      // Each end needs its own Disconnect call, since a DirectShow pin clears just its own side.
      // The peer goes first because its pointer is read from this end.
      in->forward.GetConnected()->Disconnect();
      in->forward.Disconnect();
    }
    if (in->encoder) {
      auto* enc = static_cast<CAvEncoderFilter*>(static_cast<IBaseFilter*>(in->encoder.Get()));
      if (IPin* peer = enc->Output()->GetConnected()) {
        peer->Disconnect();
        enc->Output()->Disconnect();
      }
    }
    in->encoder.Release();
  }
  if (mux_ && fileWriter_) {
    if (IPin* out = FirstPin(mux_, PINDIR_OUTPUT, false)) {
      IPin* peer = nullptr;
      if (SUCCEEDED(out->ConnectedTo(&peer)) && peer) {
        peer->Disconnect();
        peer->Release();
        out->Disconnect();
      }
    }
  }
  mux_.Release();
  fileWriter_.Release();
}

HRESULT CAsfWriter::InputConnected(CInput* input) {
  CAutoLock l(&lock_);
  HRESULT hr = BuildChain();
  if (FAILED(hr)) return hr;
  const WmStreamSettings& s = input->settings;
  const CLSID& encoderClass = !s.video ? CLSID_Wma2EncoderInside
                              : s.subtype == WMMEDIASUBTYPE_WMV1 ? CLSID_Wmv1EncoderInside
                                                                 : CLSID_Wmv2EncoderInside;  // WMV2, and WMV3 as WMV2
  const EncoderKind* kind = FindEncoderKind(encoderClass);
  if (!kind) return E_UNEXPECTED;
  auto* enc = new (std::nothrow) CAvEncoderFilter(*kind, nullptr, &hr);
  if (!enc) return E_OUTOFMEMORY;
  input->encoder = static_cast<IBaseFilter*>(enc);
  if (FAILED(hr)) return hr;
  // The profile's rate; key frames as its spacing asks at the input's frame rate.
  DWORD keys = 15;
  if (s.video) {
    PictureFormat pf;
    const REFERENCE_TIME frame = ReadPictureFormat(input->CurrentMediaType(), &pf) && pf.frameTime > 0 ? pf.frameTime : 333667;
    // Turns the time between key frames into a number of pictures. A spacing of 100000000 at
    // 400000 per picture (25 a second) gives 250. The clamp keeps the count from 1 to 600, and a
    // spacing of 0 or less leaves the 15 set above.
    if (s.keySpacing > 0) keys = static_cast<DWORD>(std::clamp<LONGLONG>(s.keySpacing / frame, 1, 600));
  }
  // Kilobits with a floor: 128000 gives 128, while an audio stream of 4000 is raised to 8 and a
  // video stream of 50000 to 100.
  const DWORD kbps = std::max<DWORD>(s.bitrate / 1000, s.video ? 100 : 8);
  if (FAILED(hr = enc->SetRate(kbps, keys))) return hr;
  if (FAILED(hr = input->forward.Connect(enc->Input(), &input->CurrentMediaType()))) return hr;
  IPin* muxIn = FirstPin(mux_, PINDIR_INPUT, true);
  if (!muxIn) return VFW_E_NOT_FOUND;
  return enc->Output()->Connect(muxIn, nullptr);
}

void CAsfWriter::InputDisconnected(CInput* input) {
  CAutoLock l(&lock_);
  if (input->forward.IsConnected()) {
    input->forward.GetConnected()->Disconnect();
    input->forward.Disconnect();
  }
}

// Calls f on the filters inside, from the encoders down to the File Writer or the other way round.
// A failure does not end the round: the remaining filters are still called and the first error is
// returned. Success codes such as S_FALSE become S_OK.
template <typename F>
HRESULT CAsfWriter::ForInside(F f, bool upstreamFirst) {
  std::vector<IBaseFilter*> order;
  for (auto& in : inputs_)
    if (in->encoder) order.push_back(in->encoder);
  if (mux_) order.push_back(mux_);
  if (fileWriter_) order.push_back(fileWriter_);
  if (!upstreamFirst) std::reverse(order.begin(), order.end());
  HRESULT result = S_OK;
  for (IBaseFilter* x : order) {
    const HRESULT hr = f(x);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

HRESULT CAsfWriter::Pause() {
  CAutoLock l(&lock_);
  // A new recording begins from Stopped alone. Going from Run back to Pause keeps the ended marks,
  // or an input that had finished would be waited for again.
  if (m_State == State_Stopped) {
    completed_ = false;
    for (auto& in : inputs_) in->ended = !in->IsConnected();
  }
  // Downstream first, so a filter is ready before the one feeding it can send anything.
  HRESULT hr = ForInside([](IBaseFilter* x) { return x->Pause(); }, false);
  if (FAILED(hr)) {
    PEL_TRACE(media, "ASF writer did not start: 0x%08x", static_cast<unsigned>(hr));
    ForInside([](IBaseFilter* x) { return x->Stop(); }, true);
    return hr;
  }
  return CBaseFilter::Pause();
}

HRESULT CAsfWriter::Run(REFERENCE_TIME start) {
  CAutoLock l(&lock_);
  HRESULT hr = ForInside([start](IBaseFilter* x) { return x->Run(start); }, false);
  if (FAILED(hr)) return hr;
  return CBaseFilter::Run(start);
}

HRESULT CAsfWriter::Stop() {
  CAutoLock l(&lock_);
  // The encoders first, then the multiplexer (which finishes the file through the File
  // Writer), then the File Writer.
  HRESULT hr = ForInside([](IBaseFilter* x) { return x->Stop(); }, true);
  HRESULT own = CBaseFilter::Stop();
  return FAILED(hr) ? hr : own;
}

// Marks one input as ended and signals completion with the last of them. With picture and sound
// both connected, the first call finds the other flag still false and reports nothing; the second
// finds both set.
HRESULT CAsfWriter::InputEnded(CInput* input) {
  bool all = false;
  {
    CAutoLock l(&lock_);
    input->ended = true;
    all = !completed_ && std::all_of(inputs_.begin(), inputs_.end(), [](const auto& i) { return i->ended; });
    // Set under the lock, so two inputs ending at once on different threads cannot both report
    // completion.
    if (all) completed_ = true;
  }
  // Sent after the lock is released, so a handler on another thread can call into the writer
  // without waiting for this one.
  if (all) NotifyEvent(EC_COMPLETE, S_OK, 0);
  return S_OK;
}

}  // namespace pel::media
