/*
 * Decodes compressed audio or video samples with FFmpeg and delivers PCM or pictures downstream.
 * The input type is parsed into an InputInfo, which decides the output types offered and how the
 * codec is opened when streaming starts. While streaming, Receive hands a padded copy to Decode,
 * which cuts it into packets with a parser where the codec needs one; SendPacket then drains the
 * decoder, and each frame goes out through the scaler or the resampler. Times are in 100 ns units
 * throughout. A flush resets the decoder state but keeps the codec open, while stopping frees it.
 */
#include "platform/media/decoder_filter.h"

#include "platform/media/media_filters.h"
#include "platform/win/trace.h"

#include <algorithm>
#include <cstring>

PEL_TRACE_CHANNEL(media);

namespace pel::media {

namespace {

// The output pictures offered, in order of preference: the decoder's own 4:2:0 planes first,
// so that a renderer that takes them gets the pictures without a chroma resampling.
struct OutPicture {
  const GUID* subtype;
  AVPixelFormat pixel;
  WORD bits;
  DWORD compression;
};
// GetMediaType uses its position as an index into this table, and CheckTransform accepts any
// subtype in it. Windows RGB stores blue first in memory, hence the BGR pixel formats beside the
// RGB subtypes.
const OutPicture kOutPictures[] = {
    {&MEDIASUBTYPE_I420, AV_PIX_FMT_YUV420P, 12, MakeFourcc('I', '4', '2', '0')},
    {&MEDIASUBTYPE_YUY2, AV_PIX_FMT_YUYV422, 16, MakeFourcc('Y', 'U', 'Y', '2')},
    {&MEDIASUBTYPE_RGB32, AV_PIX_FMT_BGRA, 32, 0},
    {&MEDIASUBTYPE_RGB24, AV_PIX_FMT_BGR24, 24, 0},
};

// Tells whether samples may hold partial or several frames, so that a parser must find the
// borders. H.264 with extra data is taken as already cut into whole packets.
bool NeedsParser(AVCodecID id, bool hasExtra) {
  switch (id) {
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_MPEG2VIDEO: return true;
    case AV_CODEC_ID_H264: return !hasExtra;  // Annex B in the stream
    default: return false;
  }
}

}  // namespace

CAvDecoderFilter::CAvDecoderFilter(const DecoderKind& kind, IUnknown* outer, HRESULT* hr)
    : CTransformFilter("FFmpeg decoder", outer, *kind.clsid), kind_(kind) {
  InitAv();
  m_pName = kind.name;
}

CAvDecoderFilter::~CAvDecoderFilter() { Close(); }

// Turns a media type into codec parameters, or returns false if this decoder kind cannot take it.
// The result is written only on success, so a caller's old value survives a refusal.
bool CAvDecoderFilter::ReadInput(const CMediaType& mt, InputInfo* info) const {
  const AVCodecID id = CodecOfType(mt);
  if (id == AV_CODEC_ID_NONE || std::find(kind_.codecs.begin(), kind_.codecs.end(), id) == kind_.codecs.end())
    return false;
  InputInfo i;
  i.codec = id;
  i.extra = FormatExtraData(mt);
  if (kind_.video) {
    if (mt.majortype != MEDIATYPE_Video || !mt.pbFormat) return false;
    BITMAPINFOHEADER bmi{};
    // The MPEG-1 format block begins with a VIDEOINFOHEADER and the MPEG-2 block with a
    // VIDEOINFOHEADER2, so each pair shares one branch. The header is copied out because the block
    // need not be aligned for it.
    if ((mt.formattype == FORMAT_VideoInfo || mt.formattype == FORMAT_MPEGVideo) && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
      VIDEOINFOHEADER v;
      std::memcpy(&v, mt.pbFormat, sizeof v);
      bmi = v.bmiHeader;
      i.frameTime = v.AvgTimePerFrame;
    } else if ((mt.formattype == FORMAT_VideoInfo2 || mt.formattype == FORMAT_MPEG2Video) &&
               mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
      VIDEOINFOHEADER2 v;
      std::memcpy(&v, mt.pbFormat, sizeof v);
      bmi = v.bmiHeader;
      i.frameTime = v.AvgTimePerFrame;
    } else {
      return false;
    }
    i.width = bmi.biWidth;
    i.height = bmi.biHeight < 0 ? -bmi.biHeight : bmi.biHeight;
    // Odd sizes are refused because the 4:2:0 output halves both width and height for its chroma
    // planes.
    if (i.width <= 0 || i.height <= 0 || i.width > 8192 || i.height > 8192 || (i.width % 2) || (i.height % 2))
      return false;
  } else {
    if (mt.majortype != MEDIATYPE_Audio || mt.formattype != FORMAT_WaveFormatEx || !mt.pbFormat ||
        mt.cbFormat < sizeof(WAVEFORMATEX))
      return false;
    WAVEFORMATEX w;
    std::memcpy(&w, mt.pbFormat, sizeof w);
    i.channels = w.nChannels;
    i.rate = static_cast<int>(w.nSamplesPerSec);
    i.blockAlign = w.nBlockAlign;
    // Bytes per second to bits: 16000 gives 128000. The product is widened first so that it cannot
    // overflow 32 bits.
    i.bitRate = static_cast<int64_t>(w.nAvgBytesPerSec) * 8;
    if (i.channels < 1 || i.channels > 8 || i.rate < 4000 || i.rate > 192000) return false;
  }
  *info = std::move(i);
  return true;
}

HRESULT CAvDecoderFilter::CheckInputType(const CMediaType* mt) {
  InputInfo i;
  if (!ReadInput(*mt, &i)) return VFW_E_TYPE_NOT_ACCEPTED;
  return avcodec_find_decoder(i.codec) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CAvDecoderFilter::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (!m_pInput->IsConnected()) return E_UNEXPECTED;
  InputInfo i;
  if (!ReadInput(m_pInput->CurrentMediaType(), &i)) return E_UNEXPECTED;
  if (!kind_.video) {
    // Audio has a single offer: the input's rate, mixed down to two channels at most, so a
    // six-channel stream is offered as stereo.
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    *mt = MakePcmType(std::min(i.channels, 2), i.rate);
    return S_OK;
  }
  if (position >= static_cast<int>(std::size(kOutPictures))) return VFW_S_NO_MORE_ITEMS;
  const OutPicture& o = kOutPictures[position];
  *mt = CMediaType(MEDIATYPE_Video);
  mt->SetSubtype(o.subtype);
  mt->SetFormatType(&FORMAT_VideoInfo);
  VIDEOINFOHEADER v{};
  v.rcSource = {0, 0, i.width, i.height};
  v.rcTarget = v.rcSource;
  v.AvgTimePerFrame = i.frameTime;
  v.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  v.bmiHeader.biWidth = i.width;
  v.bmiHeader.biHeight = i.height;
  v.bmiHeader.biPlanes = 1;
  v.bmiHeader.biBitCount = o.bits;
  v.bmiHeader.biCompression = o.compression;
  PictureFormat pf;
  mt->SetFormat(reinterpret_cast<const BYTE*>(&v), sizeof v);
  // The image size follows from the finished format, so the format is set first, read back, and
  // its size field filled in afterwards.
  if (!ReadPictureFormat(*mt, &pf)) return E_UNEXPECTED;
  mt->SetSampleSize(static_cast<ULONG>(pf.imageSize));
  mt->pbFormat[offsetof(VIDEOINFOHEADER, bmiHeader) + offsetof(BITMAPINFOHEADER, biSizeImage)] = 0;
  VIDEOINFOHEADER* vp = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
  vp->bmiHeader.biSizeImage = static_cast<DWORD>(pf.imageSize);
  return S_OK;
}

HRESULT CAvDecoderFilter::CheckTransform(const CMediaType* in, const CMediaType* out) {
  InputInfo i;
  if (!ReadInput(*in, &i)) return VFW_E_TYPE_NOT_ACCEPTED;
  if (kind_.video) {
    PictureFormat pf;
    // Both sizes must agree: a connection can choose the pixel format but not another picture
    // size.
    if (!ReadPictureFormat(*out, &pf) || pf.width != i.width || pf.height != i.height) return VFW_E_TYPE_NOT_ACCEPTED;
    for (const auto& o : kOutPictures)
      if (out->subtype == *o.subtype) return S_OK;
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  PcmFormat pcm;
  // DeliverAudio writes 16-bit samples. Rate and channel count are not compared with the input,
  // since the resampler converts them.
  if (!ReadPcmFormat(*out, &pcm) || pcm.bits != 16) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CAvDecoderFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  LONG size = 256 * 1024;
  if (kind_.video) {
    PictureFormat pf;
    if (!ReadPictureFormat(m_pOutput->CurrentMediaType(), &pf)) return E_UNEXPECTED;
    size = pf.imageSize;
  }
  // Takes the larger of the downstream request and this filter's own need. For audio that is
  // 262144 bytes, room for 65536 stereo samples of 4 bytes.
  ALLOCATOR_PROPERTIES want{std::max<LONG>(request->cBuffers, 4), std::max(request->cbBuffer, size), 1, 0}, got{};
  HRESULT hr = allocator->SetProperties(&want, &got);
  if (FAILED(hr)) return hr;
  return got.cbBuffer < size ? E_FAIL : S_OK;
}

// Resetting an empty owner does nothing, so Open, StopStreaming and the destructor may call this
// in any state.
void CAvDecoderFilter::Close() {
  parser_.reset();
  codec_.reset();
  packet_.reset();
  frame_.reset();
  scaler_.reset();
  resampler_.reset();
}

// Builds the codec, parser and output settings afresh from the connected types. Called as
// streaming starts, when both pins have their final types; an error here keeps the graph from
// starting.
HRESULT CAvDecoderFilter::Open() {
  Close();
  if (!ReadInput(m_pInput->CurrentMediaType(), &in_)) return E_UNEXPECTED;
  const AVCodec* codec = avcodec_find_decoder(in_.codec);
  if (!codec) return VFW_E_UNSUPPORTED_STREAM;
  codec_.reset(avcodec_alloc_context3(codec));
  packet_ = NewPacket();
  frame_ = NewFrame();
  if (!codec_ || !packet_ || !frame_) return E_OUTOFMEMORY;
  AVCodecContext* c = codec_.get();
  c->pkt_timebase = AVRational{1, 10000000};
  if (!in_.extra.empty()) {
    // Allocated with FFmpeg's allocator because the codec context frees it. The zeroed padding is
    // needed since the library may read past the end of the data.
    c->extradata = static_cast<uint8_t*>(av_mallocz(in_.extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!c->extradata) return E_OUTOFMEMORY;
    std::memcpy(c->extradata, in_.extra.data(), in_.extra.size());
    c->extradata_size = static_cast<int>(in_.extra.size());
  }
  if (kind_.video) {
    c->width = in_.width;
    c->height = in_.height;
  } else {
    c->sample_rate = in_.rate;
    av_channel_layout_default(&c->ch_layout, in_.channels);
    c->block_align = in_.blockAlign;
    c->bit_rate = in_.bitRate;
  }
  int err = avcodec_open2(c, codec, nullptr);
  if (err < 0) {
    PEL_TRACE(media, "decoder %s did not open: %s", codec->name, AvErrorText(err).c_str());
    return HResultFromAv(err);
  }
  if (NeedsParser(in_.codec, !in_.extra.empty())) parser_.reset(av_parser_init(in_.codec));
  const CMediaType& out = m_pOutput->CurrentMediaType();
  if (kind_.video) {
    PictureFormat pf;
    if (!ReadPictureFormat(out, &pf)) return E_UNEXPECTED;
    outPixel_ = pf.pixel;
    outBottomUp_ = pf.bottomUp;
    outWidth_ = pf.width;
    outHeight_ = pf.height;
    outStride_ = pf.stride;
    outImage_ = pf.imageSize;
  } else {
    PcmFormat pcm;
    if (!ReadPcmFormat(out, &pcm)) return E_UNEXPECTED;
    outChannels_ = pcm.channels;
    outRate_ = pcm.rate;
  }
  samplesOut_ = 0;
  // -1 means no start time yet; real values are 0 or more because earlier frames are dropped.
  audioBase_ = -1;
  lastPicture_ = -1;
  badRun_ = 0;
  failed_ = false;
  return S_OK;
}

HRESULT CAvDecoderFilter::StartStreaming() { return Open(); }
HRESULT CAvDecoderFilter::StopStreaming() {
  Close();
  return S_OK;
}

HRESULT CAvDecoderFilter::DeliverPicture() {
  const AVFrame* f = frame_.get();
  // Pictures before the segment's start were decoded for reference only.
  if (f->best_effort_timestamp != AV_NOPTS_VALUE && f->best_effort_timestamp < 0) return S_OK;
  if (!scaler_ || f->width != outWidth_ || f->height != outHeight_) {
    // A picture of another size is scaled to the size agreed on the output.
    scaler_.reset(sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), outWidth_, outHeight_,
                                 outPixel_, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler_) return E_OUTOFMEMORY;
  }
  IMediaSample* out = nullptr;
  HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  BYTE* p = nullptr;
  out->GetPointer(&p);
  uint8_t* dst[4] = {};
  int stride[4] = {};
  if (outPixel_ == AV_PIX_FMT_YUV420P) {
    // The planes lie one after another without row padding. At 320 by 240, U starts at byte 76800
    // and V at 76800 + 160 * 120 = 96000.
    dst[0] = p;
    dst[1] = p + outWidth_ * outHeight_;
    dst[2] = dst[1] + (outWidth_ / 2) * (outHeight_ / 2);
    stride[0] = outWidth_;
    stride[1] = stride[2] = outWidth_ / 2;
  } else if (outBottomUp_) {
    // A bottom-up image stores its last row first, so writing starts at the final row and steps
    // back. With a stride of 1280 and 240 rows the first write is at byte 305920.
    dst[0] = p + static_cast<ptrdiff_t>(outStride_) * (outHeight_ - 1);
    stride[0] = -outStride_;
  } else {
    dst[0] = p;
    stride[0] = outStride_;
  }
  sws_scale(scaler_.get(), f->data, f->linesize, 0, f->height, dst, stride);
  out->SetActualDataLength(outImage_);
  REFERENCE_TIME start = f->best_effort_timestamp;
  // A picture without a time follows the previous one by one frame: after 400000 with a frame time
  // of 400000 it starts at 800000. The minimum of 1 keeps times rising when the frame time is
  // unknown.
  if (start == AV_NOPTS_VALUE) start = lastPicture_ >= 0 ? lastPicture_ + std::max<REFERENCE_TIME>(in_.frameTime, 1) : 0;
  lastPicture_ = start;
  REFERENCE_TIME stop = start + std::max<REFERENCE_TIME>(in_.frameTime, 1);
  out->SetTime(&start, &stop);
  out->SetSyncPoint(TRUE);
  hr = m_pOutput->Deliver(out);
  out->Release();
  return hr;
}

HRESULT CAvDecoderFilter::DeliverAudio() {
  AVFrame* f = frame_.get();
  // Made at the first frame, since the decoder's actual sample format, rate and layout are known
  // only then.
  if (!resampler_) {
    AVChannelLayout outLayout{};
    av_channel_layout_default(&outLayout, outChannels_);
    SwrContext* swr = nullptr;
    int err = swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_S16, outRate_, &f->ch_layout,
                                  static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
    resampler_.reset(swr);
    if (err < 0 || (err = swr_init(swr)) < 0) return HResultFromAv(err);
  }
  if (audioBase_ < 0) {
    if (f->best_effort_timestamp != AV_NOPTS_VALUE && f->best_effort_timestamp < 0) return S_OK;  // before the start
    audioBase_ = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : 0;
  }
  IMediaSample* out = nullptr;
  HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  BYTE* p = nullptr;
  out->GetPointer(&p);
  // Samples per channel that fit, at 2 bytes for each channel: 262144 bytes of stereo hold 65536.
  const int room = out->GetSize() / (2 * outChannels_);
  uint8_t* dst[1] = {p};
  const int made = swr_convert(resampler_.get(), dst, room, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
  // Zero is no error: the resampler may keep the input until it has enough for an output sample.
  if (made <= 0) {
    out->Release();
    return made < 0 ? HResultFromAv(made) : S_OK;
  }
  out->SetActualDataLength(made * 2 * outChannels_);
  // Times come from the running sample total, so rounding does not build up. At 44100 Hz three
  // runs of 1152 samples end at 783673, where adding three rounded lengths of 261224 would give
  // 783672.
  REFERENCE_TIME start = audioBase_ + samplesOut_ * 10000000 / outRate_;
  samplesOut_ += made;
  REFERENCE_TIME stop = audioBase_ + samplesOut_ * 10000000 / outRate_;
  out->SetTime(&start, &stop);
  out->SetSyncPoint(TRUE);
  hr = m_pOutput->Deliver(out);
  out->Release();
  return hr;
}

HRESULT CAvDecoderFilter::DeliverFrame() { return kind_.video ? DeliverPicture() : DeliverAudio(); }

// Feeds one packet and delivers the frames it yields; a null packet makes the decoder give up the
// frames it still holds. Reading on until EAGAIN leaves the decoder ready for the next packet.
HRESULT CAvDecoderFilter::SendPacket(AVPacket* packet) {
  int err = avcodec_send_packet(codec_.get(), packet);
  if (err < 0 && err != AVERROR(EAGAIN) && err != AVERROR_EOF) {
    PEL_TRACE(media, "damaged packet skipped: %s", AvErrorText(err).c_str());
    // The count starts again with every good frame, so scattered damage is skipped while an
    // unbroken run ends the stream.
    if (++badRun_ >= kMaxBadPackets) return VFW_E_INVALID_FILE_FORMAT;
    return S_OK;
  }
  for (;;) {
    err = avcodec_receive_frame(codec_.get(), frame_.get());
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return S_OK;
    if (err < 0) {
      PEL_TRACE(media, "damaged frame skipped: %s", AvErrorText(err).c_str());
      if (++badRun_ >= kMaxBadPackets) return VFW_E_INVALID_FILE_FORMAT;
      continue;
    }
    badRun_ = 0;
    const HRESULT hr = DeliverFrame();
    av_frame_unref(frame_.get());
    if (hr != S_OK) return hr;
  }
}

HRESULT CAvDecoderFilter::Decode(const uint8_t* data, int size, int64_t pts) {
  if (!parser_) {
    av_packet_unref(packet_.get());
    packet_->data = const_cast<uint8_t*>(data);
    packet_->size = size;
    packet_->pts = pts;
    const HRESULT hr = SendPacket(packet_.get());
    // The packet merely borrowed the caller's bytes, so the pointer is cleared before they go
    // away.
    packet_->data = nullptr;
    packet_->size = 0;
    return hr;
  }
  bool first = true;
  // Null data means the end of the stream: the loop runs once to make the parser release its last
  // frame.
  while (size > 0 || (data == nullptr && first)) {
    uint8_t* out = nullptr;
    int outSize = 0;
    // The sample's time goes in with the first piece alone; otherwise later frames from the same
    // sample would repeat it. The parser works out which frame the time belongs to.
    const int used = av_parser_parse2(parser_.get(), codec_.get(), &out, &outSize, data, size,
                                      first ? pts : AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    first = false;
    if (used < 0) return S_OK;
    if (data) {
      data += used;
      size -= used;
    }
    if (outSize > 0) {
      av_packet_unref(packet_.get());
      packet_->data = out;
      packet_->size = outSize;
      packet_->pts = parser_->pts;
      const HRESULT hr = SendPacket(packet_.get());
      packet_->data = nullptr;
      packet_->size = 0;
      if (hr != S_OK) return hr;
    }
    if (!data) break;
  }
  return S_OK;
}

HRESULT CAvDecoderFilter::Receive(IMediaSample* sample) {
  if (!codec_) return VFW_E_WRONG_STATE;
  // After a fatal error S_FALSE tells the upstream filter to send no more.
  if (failed_) return S_FALSE;
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || !data) return E_POINTER;
  const LONG n = sample->GetActualDataLength();
  if (n < 0 || n > sample->GetSize()) return E_INVALIDARG;
  // A discontinuity before any output has nothing old to discard, so the parser is kept.
  if (sample->IsDiscontinuity() == S_OK && parser_ && (samplesOut_ > 0 || lastPicture_ >= 0)) {
    // A jump: what the parser holds belongs to the old position.
    parser_.reset(av_parser_init(in_.codec));
  }
  REFERENCE_TIME start = 0, stop = 0;
  const int64_t pts = SUCCEEDED(sample->GetTime(&start, &stop)) ? start : AV_NOPTS_VALUE;
  // The parser and decoder read up to AV_INPUT_BUFFER_PADDING_SIZE past the data.
  std::vector<uint8_t> padded(static_cast<size_t>(n) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  std::memcpy(padded.data(), data, static_cast<size_t>(n));
  HRESULT hr = n > 0 ? Decode(padded.data(), n, pts) : S_OK;
  if (hr == VFW_E_INVALID_FILE_FORMAT) {
    failed_ = true;
    NotifyEvent(EC_ERRORABORT, hr, 0);
    m_pOutput->DeliverEndOfStream();
    return S_FALSE;
  }
  return hr;
}

// Empties the stages in the order data flows, since each may release data into the next: parser,
// decoder, then resampler. The end goes downstream after the last sample.
HRESULT CAvDecoderFilter::EndOfStream() {
  if (codec_ && !failed_) {
    if (parser_) Decode(nullptr, 0, AV_NOPTS_VALUE);
    SendPacket(nullptr);
    if (!kind_.video && resampler_) {
      // What the resampler still holds.
      IMediaSample* out = nullptr;
      if (SUCCEEDED(m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0))) {
        BYTE* p = nullptr;
        out->GetPointer(&p);
        uint8_t* dst[1] = {p};
        const int made = swr_convert(resampler_.get(), dst, out->GetSize() / (2 * outChannels_), nullptr, 0);
        if (made > 0) {
          out->SetActualDataLength(made * 2 * outChannels_);
          REFERENCE_TIME start = audioBase_ + samplesOut_ * 10000000 / outRate_;
          samplesOut_ += made;
          REFERENCE_TIME stop = audioBase_ + samplesOut_ * 10000000 / outRate_;
          out->SetTime(&start, &stop);
          m_pOutput->Deliver(out);
        }
        out->Release();
      }
    }
  }
  if (failed_) return S_OK;  // the end was delivered with the error
  return CTransformFilter::EndOfStream();
}

HRESULT CAvDecoderFilter::EndFlush() {
  {
    // Holds off Receive while the decoder state is reset; the lock is released before the base
    // class passes the flush on.
    CAutoLock l(&m_csReceive);
    if (codec_) {
      avcodec_flush_buffers(codec_.get());
      if (parser_) parser_.reset(av_parser_init(in_.codec));
      // Drops samples held from the old position; the next frame builds a new resampler.
      if (resampler_) resampler_.reset();
      // The next audio frame sets a new start time, from which samples are counted again.
      audioBase_ = -1;
      samplesOut_ = 0;
      badRun_ = 0;
      failed_ = false;
    }
  }
  return CTransformFilter::EndFlush();
}

}  // namespace pel::media
