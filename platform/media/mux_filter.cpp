#include "platform/media/mux_filter.h"

#include "platform/media/media_format.h"
#include "platform/win/codepage.h"
#include "platform/win/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

PEL_TRACE_CHANNEL(media);

namespace pel::media {

namespace {

bool ReadVideoHeader(const AM_MEDIA_TYPE& mt, BITMAPINFOHEADER* bmi, REFERENCE_TIME* frame) {
  if (!mt.pbFormat) return false;
  if ((mt.formattype == FORMAT_VideoInfo || mt.formattype == FORMAT_MPEGVideo) && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    VIDEOINFOHEADER v;
    std::memcpy(&v, mt.pbFormat, sizeof v);
    *bmi = v.bmiHeader;
    *frame = v.AvgTimePerFrame;
    return true;
  }
  if ((mt.formattype == FORMAT_VideoInfo2 || mt.formattype == FORMAT_MPEG2Video) && mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    VIDEOINFOHEADER2 v;
    std::memcpy(&v, mt.pbFormat, sizeof v);
    *bmi = v.bmiHeader;
    *frame = v.AvgTimePerFrame;
    return true;
  }
  return false;
}

// The time base a stream is written in: the frame rate for video, the sample rate for audio.
AVRational StreamTimeBase(const AM_MEDIA_TYPE& mt, const AVCodecParameters* p) {
  if (p->codec_type == AVMEDIA_TYPE_AUDIO) return AVRational{1, p->sample_rate > 0 ? p->sample_rate : 48000};
  BITMAPINFOHEADER bmi{};
  REFERENCE_TIME frame = 0;
  ReadVideoHeader(mt, &bmi, &frame);
  if (frame <= 0) return AVRational{1, 90000};
  return av_inv_q(av_d2q(1e7 / static_cast<double>(frame), 120000));
}

}  // namespace

bool StreamParamsOf(const AM_MEDIA_TYPE& mt, AVCodecParameters* p, bool keepTags) {
  const AVCodecID id = CodecOfType(mt);
  PcmFormat pcm;
  PictureFormat pic;
  if (id == AV_CODEC_ID_NONE) {
    if (ReadPcmFormat(mt, &pcm)) {
      p->codec_type = AVMEDIA_TYPE_AUDIO;
      p->codec_id = pcm.bits == 8 ? AV_CODEC_ID_PCM_U8 : AV_CODEC_ID_PCM_S16LE;
      p->sample_rate = pcm.rate;
      av_channel_layout_default(&p->ch_layout, pcm.channels);
      p->block_align = pcm.blockAlign;
      p->bits_per_coded_sample = pcm.bits;
      p->bit_rate = static_cast<int64_t>(pcm.rate) * pcm.blockAlign * 8;
      return true;
    }
    if (ReadPictureFormat(mt, &pic)) {
      p->codec_type = AVMEDIA_TYPE_VIDEO;
      p->codec_id = AV_CODEC_ID_RAWVIDEO;
      p->format = pic.pixel;
      p->width = pic.width;
      p->height = pic.height;
      if (keepTags && mt.subtype.Data1 != MEDIASUBTYPE_RGB24.Data1 && mt.subtype.Data1 != MEDIASUBTYPE_RGB32.Data1)
        p->codec_tag = mt.subtype.Data1;
      return true;
    }
    return false;
  }
  const std::vector<uint8_t> extra = FormatExtraData(mt);
  if (!extra.empty()) {
    p->extradata = static_cast<uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!p->extradata) return false;
    std::memcpy(p->extradata, extra.data(), extra.size());
    p->extradata_size = static_cast<int>(extra.size());
  }
  p->codec_id = id;
  if (mt.majortype == MEDIATYPE_Video) {
    BITMAPINFOHEADER bmi{};
    REFERENCE_TIME frame = 0;
    if (!ReadVideoHeader(mt, &bmi, &frame)) return false;
    p->codec_type = AVMEDIA_TYPE_VIDEO;
    p->width = bmi.biWidth;
    p->height = bmi.biHeight < 0 ? -bmi.biHeight : bmi.biHeight;
    if (p->width <= 0 || p->height <= 0 || p->width > 8192 || p->height > 8192) return false;
    if (keepTags && bmi.biCompression) p->codec_tag = bmi.biCompression;
    return true;
  }
  if (mt.majortype != MEDIATYPE_Audio || mt.formattype != FORMAT_WaveFormatEx || !mt.pbFormat ||
      mt.cbFormat < sizeof(WAVEFORMATEX))
    return false;
  WAVEFORMATEX w;
  std::memcpy(&w, mt.pbFormat, sizeof w);
  if (w.nChannels < 1 || w.nChannels > 8 || w.nSamplesPerSec < 4000 || w.nSamplesPerSec > 192000) return false;
  p->codec_type = AVMEDIA_TYPE_AUDIO;
  p->sample_rate = static_cast<int>(w.nSamplesPerSec);
  av_channel_layout_default(&p->ch_layout, w.nChannels);
  p->bit_rate = static_cast<int64_t>(w.nAvgBytesPerSec) * 8;
  p->block_align = w.nBlockAlign;
  // Compressed audio is counted in frames, not in blocks of bytes.
  if (id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP3) p->frame_size = 1152, p->block_align = 0;
  if (id == AV_CODEC_ID_AAC) p->frame_size = 1024, p->block_align = 0;
  if (keepTags) p->codec_tag = w.wFormatTag;
  return true;
}

// ---- Pins ----

CAvMuxInput::CAvMuxInput(CAvMuxFilter* f, HRESULT* hr, const std::u16string& name, int index)
    : CBaseInputPin("mux input", f, f->Lock(), hr, name.c_str()), f_(f), index_(index) {}

HRESULT CAvMuxInput::CheckMediaType(const CMediaType* mt) {
  AVCodecParameters* p = avcodec_parameters_alloc();
  if (!p) return E_OUTOFMEMORY;
  const bool ok = StreamParamsOf(*mt, p, false);
  const AVCodecID id = p->codec_id;
  avcodec_parameters_free(&p);
  if (!ok) return VFW_E_TYPE_NOT_ACCEPTED;
  const auto& codecs = f_->Kind().codecs;
  return std::find(codecs.begin(), codecs.end(), id) != codecs.end() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CAvMuxInput::CompleteConnect(IPin* pin) {
  HRESULT hr = CBaseInputPin::CompleteConnect(pin);
  if (SUCCEEDED(hr)) f_->InputConnected();
  return hr;
}

HRESULT CAvMuxInput::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  return f_->Write(index_, sample);
}

HRESULT CAvMuxInput::EndOfStream() {
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return f_->InputEnded(index_);
}

HRESULT CAvMuxInput::BeginFlush() {
  CBaseInputPin::BeginFlush();
  return f_->Flushing(true);
}
HRESULT CAvMuxInput::EndFlush() {
  CBaseInputPin::EndFlush();
  return f_->Flushing(false);
}

CAvMuxOutput::CAvMuxOutput(CAvMuxFilter* f, HRESULT* hr)
    : CBaseOutputPin("mux output", f, f->Lock(), hr, u"Output"), f_(f) {}

HRESULT CAvMuxOutput::CheckMediaType(const CMediaType* mt) {
  return mt->majortype == MEDIATYPE_Stream && (mt->subtype == *f_->Kind().outputSubtype || mt->subtype == GUID_NULL)
             ? S_OK
             : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CAvMuxOutput::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  *mt = CMediaType(MEDIATYPE_Stream);
  mt->SetSubtype(f_->Kind().outputSubtype);
  mt->SetFormatType(&FORMAT_None);
  mt->SetVariableSize();
  return S_OK;
}

HRESULT CAvMuxOutput::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  ALLOCATOR_PROPERTIES want{std::max<LONG>(request->cBuffers, 4), std::max<LONG>(request->cbBuffer, 64 * 1024), 1, 0},
      got{};
  HRESULT hr = allocator->SetProperties(&want, &got);
  if (FAILED(hr)) return hr;
  return got.cbBuffer > 0 ? S_OK : E_FAIL;
}

// ---- Filter ----

CAvMuxFilter::CAvMuxFilter(const MuxKind& kind, IUnknown* outer, HRESULT* hr)
    : CBaseFilter("FFmpeg multiplexer", outer, &lock_, *kind.clsid), kind_(kind) {
  InitAv();
  m_pName = kind.name;
  const int n = kind.fixedInputs > 0 ? kind.fixedInputs : 1;
  for (int i = 0; i < n; ++i) {
    std::u16string name = kind.fixedInputs > 0 ? u"Input " : u"Input 0";
    for (char c : std::to_string(kind.fixedInputs > 0 ? i : i + 1)) name.push_back(static_cast<char16_t>(c));
    inputs_.push_back(std::make_unique<CAvMuxInput>(this, hr, name, i));
  }
  output_ = std::make_unique<CAvMuxOutput>(this, hr);
}

CAvMuxFilter::~CAvMuxFilter() {
  std::lock_guard l(mux_);
  fmt_.reset();
  io_.reset();
}

HRESULT CAvMuxFilter::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IConfigAviMux::kIid && kind_.aviConfig) return GetInterface(static_cast<IConfigAviMux*>(this), object);
  return CBaseFilter::NonDelegatingQueryInterface(iid, object);
}

int CAvMuxFilter::GetPinCount() {
  CAutoLock l(&lock_);
  return static_cast<int>(inputs_.size() + 1);
}

CBasePin* CAvMuxFilter::GetPin(int n) {
  CAutoLock l(&lock_);
  if (n < 0) return nullptr;
  if (n < static_cast<int>(inputs_.size())) return inputs_[static_cast<size_t>(n)].get();
  return n == static_cast<int>(inputs_.size()) ? output_.get() : nullptr;
}

void CAvMuxFilter::InputConnected() {
  CAutoLock l(&lock_);
  if (kind_.fixedInputs > 0) return;
  for (auto& in : inputs_)
    if (!in->IsConnected()) return;
  HRESULT hr = S_OK;
  const int i = static_cast<int>(inputs_.size());
  std::u16string name = i + 1 < 10 ? u"Input 0" : u"Input ";
  for (char c : std::to_string(i + 1)) name.push_back(static_cast<char16_t>(c));
  inputs_.push_back(std::make_unique<CAvMuxInput>(this, &hr, name, i));
}

HRESULT CAvMuxFilter::SetMasterStream(LONG stream) {
  if (stream < -1) return E_INVALIDARG;
  CAutoLock l(&lock_);
  master_ = stream;
  return S_OK;
}
HRESULT CAvMuxFilter::GetMasterStream(LONG* stream) {
  if (!stream) return E_POINTER;
  *stream = master_;
  return S_OK;
}
HRESULT CAvMuxFilter::SetOutputCompatibilityIndex(BOOL oldIndex) {
  oldIndex_ = oldIndex ? TRUE : FALSE;
  return S_OK;
}
HRESULT CAvMuxFilter::GetOutputCompatibilityIndex(BOOL* oldIndex) {
  if (!oldIndex) return E_POINTER;
  *oldIndex = oldIndex_;
  return S_OK;
}

std::string CAvMuxFilter::DownstreamFile() {
  IPin* peer = output_->GetConnected();
  if (!peer) return {};
  PIN_INFO info{};
  if (FAILED(peer->QueryPinInfo(&info)) || !info.pFilter) return {};
  std::string path;
  IFileSinkFilter* sink = nullptr;
  if (SUCCEEDED(info.pFilter->QueryInterface(IFileSinkFilter::kIid, reinterpret_cast<void**>(&sink))) && sink) {
    WCHAR* name = nullptr;
    if (SUCCEEDED(sink->GetCurFile(&name, nullptr)) && name) {
      pel::Utf16ToUtf8(name, path);
      CoTaskMemFree(name);
    }
    sink->Release();
  }
  info.pFilter->Release();
  return path;
}

int CAvMuxFilter::WriteCallback(void* self, uint8_t* data, int size) {
  return static_cast<CAvMuxFilter*>(self)->WriteBytes(data, size);
}

int64_t CAvMuxFilter::SeekCallback(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<CAvMuxFilter*>(opaque);
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return self->end_;
  int64_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? self->pos_ + offset : whence == SEEK_END ? self->end_ + offset : -1;
  if (to < 0) return -1;
  self->pos_ = to;
  return to;
}

int CAvMuxFilter::WriteBytes(const uint8_t* data, int size) {
  if (size <= 0) return 0;
  if (pos_ == end_ && output_->IsConnected()) {
    // The stream grows: the bytes go downstream.
    int done = 0;
    while (done < size) {
      IMediaSample* s = nullptr;
      if (FAILED(output_->GetDeliveryBuffer(&s, nullptr, nullptr, 0))) break;
      BYTE* p = nullptr;
      s->GetPointer(&p);
      const int n = std::min<int>(size - done, s->GetSize());
      std::memcpy(p, data + done, static_cast<size_t>(n));
      s->SetActualDataLength(n);
      const HRESULT hr = output_->Deliver(s);
      s->Release();
      if (hr != S_OK) break;
      done += n;
      pos_ += n;
      end_ += n;
    }
    if (done == size) return size;
    data += done;
    size -= done;
    // Downstream has stopped (the filter is stopping): the rest goes into the file directly.
  }
  if (path_.empty()) {
    writeError_ = VFW_E_NOT_CONNECTED;
    return AVERROR(EIO);
  }
  if (!patch_) patch_.Reset(::open(path_.c_str(), O_WRONLY | O_CLOEXEC));
  if (!patch_) {
    writeError_ = HRESULT_FROM_WIN32(::Win32ErrorFromErrno(errno));
    return AVERROR(EIO);
  }
  int done = 0;
  while (done < size) {
    const ssize_t w = ::pwrite(patch_.Get(), data + done, static_cast<size_t>(size - done), pos_);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      writeError_ = HRESULT_FROM_WIN32(::Win32ErrorFromErrno(errno));
      return AVERROR(EIO);
    }
    done += static_cast<int>(w);
    pos_ += w;
  }
  end_ = std::max(end_, pos_);
  return size;
}

HRESULT CAvMuxFilter::Start() {
  std::lock_guard l(mux_);
  fmt_.reset();
  io_.reset();
  patch_.Reset();
  open_ = false;
  finishing_ = false;
  pos_ = end_ = 0;
  writeError_ = S_OK;
  if (!output_->IsConnected()) return VFW_E_NOT_CONNECTED;
  AVFormatContext* ctx = nullptr;
  int err = avformat_alloc_output_context2(&ctx, nullptr, kind_.format, nullptr);
  if (err < 0 || !ctx) return HResultFromAv(err);
  fmt_.reset(ctx);
  const bool avi = std::strcmp(kind_.format, "avi") == 0;
  const bool asf = std::strcmp(kind_.format, "asf") == 0;
  streamOf_.assign(inputs_.size(), -1);
  ended_.assign(inputs_.size(), false);
  lastDts_.assign(inputs_.size(), AV_NOPTS_VALUE);
  for (size_t i = 0; i < inputs_.size(); ++i) {
    if (!inputs_[i]->IsConnected()) {
      ended_[i] = true;
      continue;
    }
    AVStream* s = avformat_new_stream(ctx, nullptr);
    if (!s) return E_OUTOFMEMORY;
    const CMediaType& mt = inputs_[i]->CurrentMediaType();
    if (!StreamParamsOf(mt, s->codecpar, avi)) return VFW_E_TYPE_NOT_ACCEPTED;
    s->time_base = StreamTimeBase(mt, s->codecpar);
    if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) s->avg_frame_rate = av_inv_q(s->time_base);
    streamOf_[i] = s->index;
  }
  if (ctx->nb_streams == 0) return VFW_E_NOT_CONNECTED;
  // A format that fills in its header at the end writes it into the downstream file.
  path_ = avi || asf ? DownstreamFile() : std::string();
  auto* buffer = static_cast<uint8_t*>(av_malloc(64 * 1024));
  if (!buffer) return E_OUTOFMEMORY;
  io_.reset(avio_alloc_context(buffer, 64 * 1024, 1, this, nullptr, WriteCallback, SeekCallback));
  if (!io_) {
    av_free(buffer);
    return E_OUTOFMEMORY;
  }
  io_->seekable = path_.empty() ? 0 : AVIO_SEEKABLE_NORMAL;
  ctx->pb = io_.get();
  ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
  AVDictionary* options = nullptr;
  if (std::strcmp(kind_.format, "mp4") == 0) {
    // Fragments make the file readable up to its last key frame however it ends.
    av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
  }
  err = avformat_write_header(ctx, &options);
  av_dict_free(&options);
  if (err < 0) {
    PEL_TRACE(media, "%s header not written: %s", kind_.format, AvErrorText(err).c_str());
    return FAILED(writeError_) ? writeError_ : HResultFromAv(err);
  }
  avio_flush(io_.get());
  packet_ = NewPacket();
  if (!packet_) return E_OUTOFMEMORY;
  open_ = true;
  return S_OK;
}

HRESULT CAvMuxFilter::Finish() {
  std::lock_guard l(mux_);
  if (!open_) return S_OK;
  open_ = false;
  finishing_ = true;
  const int err = av_write_trailer(fmt_.get());
  avio_flush(io_.get());
  HRESULT hr = err < 0 ? HResultFromAv(err) : writeError_;
  if (FAILED(hr)) PEL_TRACE(media, "%s trailer not written: 0x%08x", kind_.format, static_cast<unsigned>(hr));
  fmt_.reset();
  io_.reset();
  patch_.Reset();
  return hr;
}

HRESULT CAvMuxFilter::Pause() {
  CAutoLock l(&lock_);
  const bool starting = m_State == State_Stopped;
  HRESULT hr = CBaseFilter::Pause();
  if (FAILED(hr) || !starting) return hr;
  hr = Start();
  if (FAILED(hr)) {
    PEL_TRACE(media, "multiplexer did not start: 0x%08x", static_cast<unsigned>(hr));
    CBaseFilter::Stop();
  }
  return hr;
}

HRESULT CAvMuxFilter::Stop() {
  // A recording that stops before its streams ended still gets its trailer.
  Finish();
  CAutoLock l(&lock_);
  return CBaseFilter::Stop();
}

HRESULT CAvMuxFilter::Write(int input, IMediaSample* sample) {
  std::lock_guard l(mux_);
  if (!open_) return S_FALSE;
  const int stream = input < static_cast<int>(streamOf_.size()) ? streamOf_[static_cast<size_t>(input)] : -1;
  if (stream < 0) return S_FALSE;
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data))) return E_POINTER;
  const LONG n = sample->GetActualDataLength();
  if (n <= 0) return S_OK;
  if (n > sample->GetSize()) return E_INVALIDARG;
  AVStream* s = fmt_->streams[stream];
  av_packet_unref(packet_.get());
  if (av_new_packet(packet_.get(), n) < 0) return E_OUTOFMEMORY;
  std::memcpy(packet_->data, data, static_cast<size_t>(n));
  packet_->stream_index = stream;
  REFERENCE_TIME start = 0, stop = 0;
  int64_t& last = lastDts_[static_cast<size_t>(input)];
  int64_t pts = SUCCEEDED(sample->GetTime(&start, &stop)) ? ToTimeBase(start, s->time_base)
                                                          : (last == AV_NOPTS_VALUE ? 0 : last + 1);
  if (last != AV_NOPTS_VALUE && pts <= last) pts = last + 1;
  packet_->pts = packet_->dts = pts;
  if (stop > start) packet_->duration = std::max<int64_t>(ToTimeBase(stop, s->time_base) - pts, 0);
  last = pts;
  if (sample->IsSyncPoint() == S_OK || s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
    packet_->flags |= AV_PKT_FLAG_KEY;
  const int err = av_interleaved_write_frame(fmt_.get(), packet_.get());
  if (err < 0) {
    const HRESULT hr = FAILED(writeError_) ? writeError_ : HResultFromAv(err);
    PEL_TRACE(media, "%s packet not written: 0x%08x", kind_.format, static_cast<unsigned>(hr));
    NotifyEvent(EC_ERRORABORT, hr, 0);
    return hr;
  }
  return S_OK;
}

HRESULT CAvMuxFilter::InputEnded(int input) {
  bool all = false;
  {
    std::lock_guard l(mux_);
    if (input < static_cast<int>(ended_.size())) ended_[static_cast<size_t>(input)] = true;
    all = std::all_of(ended_.begin(), ended_.end(), [](bool e) { return e; });
  }
  if (!all) return S_OK;
  const HRESULT hr = Finish();
  if (FAILED(hr)) NotifyEvent(EC_ERRORABORT, hr, 0);
  return output_->DeliverEndOfStream();
}

HRESULT CAvMuxFilter::Flushing(bool) { return S_OK; }

}  // namespace pel::media
