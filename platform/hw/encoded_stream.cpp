#include "platform/hw/encoded_stream.h"

#include "platform/hw/encoder_program.h"
#include "platform/win/trace.h"

PEL_TRACE_CHANNEL(hw);

namespace pel::hw {
namespace {

// DivX first: a caller that takes any format at its size (the DivX recordings) gets DivX.
constexpr EncodedVideo kVesKinds[] = {EncodedVideo::DivX, EncodedVideo::Mpeg2, EncodedVideo::Mpeg1, EncodedVideo::Mpeg4};

RECT Rect(int w, int h) { return RECT{0, 0, w, h}; }

void FillBitmap(BITMAPINFOHEADER& b, int w, int h, DWORD compression) {
  b.biSize = sizeof(BITMAPINFOHEADER);
  b.biWidth = w;
  b.biHeight = h;
  b.biPlanes = 1;
  b.biBitCount = 24;
  b.biCompression = compression;
}

}  // namespace

CMediaType EncodedType(const EncoderSettings& s, EncodedOutput output, bool programmed) {
  const REFERENCE_TIME frameTime = programmed ? s.FrameTime() : 0;
  const DWORD bitRate = programmed ? static_cast<DWORD>(s.videoKbps) * 1000 : 0;
  if (output == EncodedOutput::ProgramStream) {
    CMediaType mt(MEDIATYPE_Stream);
    mt.SetSubtype(s.video == EncodedVideo::Mpeg1 ? &MEDIASUBTYPE_MPEG1System : &MEDIASUBTYPE_MPEG2_PROGRAM);
    if (programmed) {
      mt.SetFormatType(&FORMAT_None);
    } else {  // a capability's type names its picture size
      mt.SetFormatType(&FORMAT_VideoInfo);
      auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
      vih->rcSource = vih->rcTarget = Rect(s.width, s.height);
      FillBitmap(vih->bmiHeader, s.width, s.height, 0);
    }
    mt.SetTemporalCompression(TRUE);
    mt.SetVariableSize();
    return mt;
  }
  CMediaType mt(MEDIATYPE_Video);
  if (s.video == EncodedVideo::Mpeg2) {
    mt.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
    mt.SetFormatType(&FORMAT_MPEG2Video);
    auto* mp = reinterpret_cast<MPEG2VIDEOINFO*>(mt.AllocFormatBuffer(SIZE_MPEG2VIDEOINFO(0)));
    mp->hdr.rcSource = mp->hdr.rcTarget = Rect(s.width, s.height);
    mp->hdr.dwBitRate = bitRate;
    mp->hdr.AvgTimePerFrame = frameTime;
    mp->hdr.dwPictAspectRatioX = 4;
    mp->hdr.dwPictAspectRatioY = 3;
    FillBitmap(mp->hdr.bmiHeader, s.width, s.height, 0);
    mp->dwProfile = 4;  // main profile
    mp->dwLevel = 8;    // main level
  } else if (s.video == EncodedVideo::Mpeg1) {
    mt.SetSubtype(&MEDIASUBTYPE_MPEG1Payload);
    mt.SetFormatType(&FORMAT_MPEGVideo);
    auto* mp = reinterpret_cast<MPEG1VIDEOINFO*>(mt.AllocFormatBuffer(SIZE_MPEG1VIDEOINFO(0)));
    mp->hdr.rcSource = mp->hdr.rcTarget = Rect(s.width, s.height);
    mp->hdr.dwBitRate = bitRate;
    mp->hdr.AvgTimePerFrame = frameTime;
    FillBitmap(mp->hdr.bmiHeader, s.width, s.height, 0);
  } else {
    const bool divx = s.video == EncodedVideo::DivX;
    mt.SetSubtype(divx ? &MEDIASUBTYPE_DIVX_VES : &MEDIASUBTYPE_MP4S);
    mt.SetFormatType(&FORMAT_VideoInfo);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    vih->rcSource = vih->rcTarget = Rect(s.width, s.height);
    vih->dwBitRate = bitRate;
    vih->AvgTimePerFrame = frameTime;
    FillBitmap(vih->bmiHeader, s.width, s.height, divx ? MakeFourcc('D', 'I', 'V', 'X') : MakeFourcc('M', 'P', '4', 'S'));
  }
  mt.SetTemporalCompression(TRUE);
  mt.SetVariableSize();
  return mt;
}

CEncodedStream::CEncodedStream(HRESULT* hr, CSource* f, const WCHAR* name, std::shared_ptr<CSimCard> card,
                               EncodedOutput output)
    : CLiveStream(output == EncodedOutput::ProgramStream ? "sim mpeg" : "sim ves", hr, f, name, std::move(card)),
      output_(output) {
  format_ = EncodedType(running_, output_);
}

HRESULT CEncodedStream::GetNumberOfCapabilities(int* count, int* size) {
  if (!count || !size) return E_POINTER;
  *count = static_cast<int>(std::size(kSizes)) * VideoKinds();
  *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
  return S_OK;
}

HRESULT CEncodedStream::GetStreamCaps(int index, AM_MEDIA_TYPE** mt, BYTE* caps) {
  if (!mt || !caps) return E_POINTER;
  if (index < 0) return E_INVALIDARG;
  const int sizes = static_cast<int>(std::size(kSizes));
  if (index >= sizes * VideoKinds()) return S_FALSE;
  EncoderSettings s = Programmed();
  const CapsSize size = kSizes[index % sizes];
  s.width = size.cx;
  s.height = size.cy;
  if (output_ == EncodedOutput::VideoElementary) s.video = kVesKinds[index / sizes];
  CMediaType t = EncodedType(s, output_, false);
  *mt = CreateMediaType(&t);
  if (!*mt) return E_OUTOFMEMORY;
  VIDEO_STREAM_CONFIG_CAPS c{};
  c.guid = t.formattype;
  c.VideoStandard = AnalogVideo_NTSC_M_J;
  c.InputSize = size;
  c.MinCroppingSize = c.MaxCroppingSize = size;
  c.CropGranularityX = c.CropGranularityY = c.CropAlignX = c.CropAlignY = 1;
  c.MinOutputSize = c.MaxOutputSize = size;
  c.OutputGranularityX = c.OutputGranularityY = 1;
  c.MinFrameInterval = 333667;  // 29.97 down to 23.976 frames a second
  c.MaxFrameInterval = 417084;
  c.MinBitsPerSecond = 300'000;
  c.MaxBitsPerSecond = 15'000'000;
  std::memcpy(caps, &c, sizeof c);
  return S_OK;
}

EncoderSettings CEncodedStream::Programmed() const {
  EncoderSettings s = ProgrammedSettings(*card_);
  if (output_ == EncodedOutput::ProgramStream && IsMpeg4(s.video)) s.video = EncodedVideo::Mpeg2;
  return s;
}

HRESULT CEncodedStream::AcceptFormat(CMediaType& mt) {
  // A connection takes the stream as it is programmed now.
  const CMediaType now = EncodedType(Programmed(), output_);
  if (mt.majortype != now.majortype || mt.subtype != now.subtype) return VFW_E_TYPE_NOT_ACCEPTED;
  mt = now;
  return S_OK;
}

HRESULT CEncodedStream::SetFormat(AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  CAutoLock lock(m_pFilter->pStateLock());
  if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
  EncoderProgram p;
  p.setVideo = true;
  const VIDEOINFOHEADER* vih = nullptr;
  VIDEOINFOHEADER v2{};
  if (output_ == EncodedOutput::ProgramStream) {
    if (mt->majortype != MEDIATYPE_Stream) return VFW_E_TYPE_NOT_ACCEPTED;
    if (mt->subtype == MEDIASUBTYPE_MPEG2_PROGRAM)
      p.video = EncodedVideo::Mpeg2;
    else if (mt->subtype == MEDIASUBTYPE_MPEG1System)
      p.video = EncodedVideo::Mpeg1;
    else
      return VFW_E_TYPE_NOT_ACCEPTED;
    if (mt->formattype == FORMAT_VideoInfo) {
      if (!mt->pbFormat || mt->cbFormat < sizeof(VIDEOINFOHEADER)) return VFW_E_TYPE_NOT_ACCEPTED;
      vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
    } else if (mt->formattype != FORMAT_None && mt->formattype != GUID_NULL) {
      return VFW_E_TYPE_NOT_ACCEPTED;
    }
  } else {
    if (mt->majortype != MEDIATYPE_Video || !mt->pbFormat) return VFW_E_TYPE_NOT_ACCEPTED;
    if (mt->subtype == MEDIASUBTYPE_MPEG2_VIDEO && mt->formattype == FORMAT_MPEG2Video &&
        mt->cbFormat >= SIZE_MPEG2VIDEOINFO(0)) {
      // The fields of VIDEOINFOHEADER2 that count here, as a VIDEOINFOHEADER.
      const auto* mp = reinterpret_cast<const MPEG2VIDEOINFO*>(mt->pbFormat);
      v2.rcSource = mp->hdr.rcSource;
      v2.dwBitRate = mp->hdr.dwBitRate;
      v2.AvgTimePerFrame = mp->hdr.AvgTimePerFrame;
      v2.bmiHeader = mp->hdr.bmiHeader;
      vih = &v2;
      p.video = EncodedVideo::Mpeg2;
    } else if (mt->subtype == MEDIASUBTYPE_MPEG1Payload && mt->formattype == FORMAT_MPEGVideo &&
               mt->cbFormat >= SIZE_MPEG1VIDEOINFO(0)) {
      vih = &reinterpret_cast<const MPEG1VIDEOINFO*>(mt->pbFormat)->hdr;
      p.video = EncodedVideo::Mpeg1;
    } else if ((mt->subtype == MEDIASUBTYPE_MP4S || mt->subtype == MEDIASUBTYPE_DIVX_VES) &&
               mt->formattype == FORMAT_VideoInfo && mt->cbFormat >= sizeof(VIDEOINFOHEADER)) {
      vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
      p.video = mt->subtype == MEDIASUBTYPE_DIVX_VES ? EncodedVideo::DivX : EncodedVideo::Mpeg4;
    } else {
      return VFW_E_TYPE_NOT_ACCEPTED;
    }
  }
  EncoderSettings s = ProgrammedSettings(*card_);
  s.video = p.video;
  if (vih) {
    p.width = vih->bmiHeader.biWidth;
    p.height = std::abs(vih->bmiHeader.biHeight);
    s.width = p.width, s.height = p.height;
    if (vih->AvgTimePerFrame != 0) {
      // Frame times as DirectShow writes them: 10^7 / rate, cut or rounded.
      static constexpr int kRates[][2] = {{24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}};
      bool found = false;
      for (const auto& r : kRates) {
        const std::int64_t t = 10'000'000LL * r[1] / r[0];
        if (vih->AvgTimePerFrame == t || vih->AvgTimePerFrame == t + 1) {
          p.rateNum = s.rateNum = r[0];
          p.rateDen = s.rateDen = r[1];
          found = true;
        }
      }
      if (!found) return VFW_E_TYPE_NOT_ACCEPTED;
    }
    if (vih->dwBitRate != 0) {
      p.videoKbps = s.videoKbps = static_cast<int>(vih->dwBitRate / 1000);
      if (s.peakKbps && s.peakKbps < s.videoKbps) p.peakKbps = s.peakKbps = s.videoKbps;
    }
  }
  std::string why;
  if (FAILED(CheckEncoderSettings(s, output_, nullptr, &why))) {
    PEL_TRACE(hw, "card %d: encoder format refused: %s", card_->Number(), why.c_str());
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  StoreProgram(*card_, p);
  format_ = EncodedType(Programmed(), output_);
  return S_OK;
}

HRESULT CEncodedStream::GetFormat(AM_MEDIA_TYPE** mt) {
  if (!mt) return E_POINTER;
  CMediaType t;
  GetMediaType(&t);
  *mt = CreateMediaType(&t);
  return *mt ? S_OK : E_OUTOFMEMORY;
}

HRESULT CEncodedStream::GetMediaType(CMediaType* mt) {
  CAutoLock lock(m_pFilter->pStateLock());
  *mt = IsConnected() ? format_ : EncodedType(Programmed(), output_);
  return S_OK;
}

HRESULT CEncodedStream::DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* req) {
  ALLOCATOR_PROPERTIES want{std::max<LONG>(req->cBuffers, 8), std::max(req->cbBuffer, kBufferBytes), 1, 0}, got{};
  HRESULT hr = a->SetProperties(&want, &got);
  if (FAILED(hr)) return hr;
  return got.cbBuffer >= kBufferBytes ? S_OK : E_FAIL;
}

HRESULT CEncodedStream::OnThreadCreate() {
  CLiveStream::OnThreadCreate();
  out_.clear();
  groupStarts_.clear();
  pictures_.clear();
  EncoderSettings programmed = ProgrammedSettings(*card_);
  programmed.padToBitrate = output_ == EncodedOutput::ProgramStream && card_->PadToBitrate();
  if (card_->ClosedGroups()) programmed.closedGop = true;
  if (output_ == EncodedOutput::ProgramStream && IsMpeg4(programmed.video)) {
    // MPEG-4 is for the elementary-stream outputs; the program stream stays MPEG-2.
    PEL_TRACE(hw, "card %d: the program stream is MPEG-2 while the encoder makes MPEG-4", card_->Number());
    programmed.video = EncodedVideo::Mpeg2;
  }
  std::string why;
  HRESULT hr = CheckEncoderSettings(programmed, output_, &running_, &why);
  if (FAILED(hr)) {
    PEL_TRACE(hw, "card %d: the encoder cannot make what it was programmed for: %s", card_->Number(), why.c_str());
    running_ = EncoderSettings{};
    return hr;
  }
  if (!picture_card_ || picture_card_->Width() != running_.width || picture_card_->Height() != running_.height)
    picture_card_ = std::make_unique<CTestCard>(running_.width, running_.height);
  picture_.assign(static_cast<size_t>(running_.width) * running_.height * 2, 0);
  hr = encoder_.Open(running_, output_);
  if (FAILED(hr)) PEL_TRACE(hw, "card %d: the encoder did not start (%#x)", card_->Number(), static_cast<unsigned>(hr));
  return hr;
}

HRESULT CEncodedStream::OnThreadDestroy() {
  encoder_.Close();
  return S_OK;
}

HRESULT CEncodedStream::Fill(IMediaSample* sample, const CSimCard::Signal& signal, std::int64_t n) {
  picture_card_->Draw(picture_.data(), running_.width * 2, signal, n);
  const std::int64_t first = running_.SoundFrame(n), frames = running_.SoundFrame(n + 1) - first;
  pcm_.resize(static_cast<size_t>(frames) * CHwMpegEncoder::kChannels);
  MakeTone(signal, first, frames, static_cast<DWORD>(running_.audioRate), CHwMpegEncoder::kChannels, 16,
           reinterpret_cast<BYTE*>(pcm_.data()));
  const size_t before = out_.size();
  const bool elementary = output_ == EncodedOutput::VideoElementary;
  HRESULT hr = encoder_.Encode(picture_.data(), n, pcm_.data(), static_cast<size_t>(frames), &out_,
                               elementary ? &pictures_ : nullptr);
  if (FAILED(hr)) {
    PEL_TRACE(hw, "card %d: encoding failed (%#x)", card_->Number(), static_cast<unsigned>(hr));
    return hr;
  }
  if (!elementary && out_.size() > before) groupStarts_.push_back(before);
  return TakeOut(sample);
}

HRESULT CEncodedStream::TakeOut(IMediaSample* sample) {
  shows_ = -1;
  if (out_.empty()) return S_FALSE;
  BYTE* p = nullptr;
  if (FAILED(sample->GetPointer(&p))) return E_UNEXPECTED;
  size_t take = std::min(out_.size(), static_cast<size_t>(sample->GetSize()));
  if (output_ == EncodedOutput::ProgramStream) {
    syncPoint_ = false;
    if (!groupStarts_.empty() && groupStarts_.front() == 0) {
      syncPoint_ = true;
      groupStarts_.erase(groupStarts_.begin());
    }
    if (!groupStarts_.empty()) take = std::min(take, groupStarts_.front());  // up to the next group
  } else {
    syncPoint_ = true;
    if (!pictures_.empty() && pictures_.front().offset == 0) {
      shows_ = pictures_.front().shows;
      pictures_.erase(pictures_.begin());
    }
    if (!pictures_.empty()) take = std::min(take, pictures_.front().offset);  // one picture a sample
  }
  std::memcpy(p, out_.data(), take);
  out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(take));
  for (size_t& start : groupStarts_) start -= take;
  for (EncodedPicture& picture : pictures_) picture.offset -= take;
  sample->SetActualDataLength(static_cast<LONG>(take));
  return S_OK;
}

HRESULT CEncodedStream::FillBuffer(IMediaSample* sample) {
  const HRESULT hr = CLiveStream::FillBuffer(sample);
  if (hr != S_OK) return hr;
  sample->SetSyncPoint(syncPoint_ ? TRUE : FALSE);
  if (output_ == EncodedOutput::VideoElementary) StampPicture(sample);
  return hr;
}

void CEncodedStream::StampPicture(IMediaSample* sample) {
  if (shows_ < 0) {  // the rest of a picture larger than a buffer
    sample->SetTime(nullptr, nullptr);
    return;
  }
  REFERENCE_TIME start = pacer_.Origin() + running_.FrameStart(shows_);
  REFERENCE_TIME stop = pacer_.Origin() + running_.FrameStart(shows_ + 1);
  sample->SetTime(&start, &stop);
}

HRESULT CEncodedStream::EndTail() {
  const bool elementary = output_ == EncodedOutput::VideoElementary;
  const size_t before = out_.size();
  HRESULT hr = encoder_.Finish(&out_, elementary ? &pictures_ : nullptr);
  if (FAILED(hr)) return hr;
  if (!elementary && out_.size() > before) groupStarts_.push_back(before);
  while (!out_.empty()) {
    IMediaSample* sample = nullptr;
    hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;  // stopping
    hr = TakeOut(sample);
    if (hr == S_OK) {
      sample->SetSyncPoint(syncPoint_ ? TRUE : FALSE);
      if (elementary) {
        StampPicture(sample);
      } else {
        // The program stream's samples are stamped by the time of the buffer they follow.
        REFERENCE_TIME start = pacer_.Origin() + BufferStart(next_), stop = pacer_.Origin() + BufferStart(next_ + 1);
        sample->SetTime(&start, &stop);
      }
      sample->SetDiscontinuity(FALSE);
      hr = Deliver(sample);
    }
    sample->Release();
    if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
  }
  return S_OK;
}

}  // namespace pel::hw
