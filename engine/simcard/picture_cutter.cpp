#include "engine/simcard/picture_cutter.h"

#include "platform/dshow/allocator.h"
#include "platform/dshow/media_types.h"
#include "platform/hw/sim_filters.h"
#include "platform/win/trace.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstring>

PEL_TRACE_CHANNEL(recformat);

namespace {
constexpr std::uint8_t kPicture = 0x00, kSequence = 0xB3, kGroup = 0xB8, kSequenceEnd = 0xB7;
constexpr LONG kMaxPicture = 1024 * 1024;
}  // namespace

void CPictureCutter::Reset() { *this = CPictureCutter(); }

void CPictureCutter::Emit(size_t end, std::vector<Picture>& out) {
  if (unitStart_ >= 0 && havePicture_ && end > static_cast<size_t>(unitStart_))
    out.push_back(Picture{std::vector<std::uint8_t>(pending_.begin() + unitStart_, pending_.begin() + end),
                          groupBase_ + temporalReference_});
  unitStart_ = static_cast<long>(end);
  havePicture_ = false;
  ended_ = false;
}

void CPictureCutter::Push(const std::uint8_t* data, size_t size, std::vector<Picture>& out) {
  pending_.insert(pending_.end(), data, data + size);
  size_t i = scanned_;
  // 13818-2 6.2: start codes 00 00 01 xx; a picture's headers (sequence, group) precede it.
  for (; i + 3 < pending_.size(); ++i) {
    if (pending_[i] != 0 || pending_[i + 1] != 0 || pending_[i + 2] != 1) continue;
    const std::uint8_t code = pending_[i + 3];
    if (code == kSequenceEnd) {
      ended_ = havePicture_;
    } else if (code == kSequence || code == kGroup) {
      if (havePicture_) Emit(i, out);
      else if (unitStart_ < 0) unitStart_ = static_cast<long>(i);
      if (code == kGroup) {
        if (seenGroup_) groupBase_ += groupPictures_;
        groupPictures_ = 0;
        seenGroup_ = true;
      }
    } else if (code == kPicture) {
      if (i + 5 >= pending_.size()) break;  // the temporal reference is not there yet
      if (!seenGroup_) continue;             // nothing before the first group is kept
      if (havePicture_) Emit(i, out);
      if (unitStart_ < 0) unitStart_ = static_cast<long>(i);
      havePicture_ = true;
      temporalReference_ = (pending_[i + 4] << 2) | (pending_[i + 5] >> 6);
      ++groupPictures_;
    }
  }
  scanned_ = i;
  // Bytes before the picture being collected are done with.
  const size_t keep = unitStart_ >= 0 ? static_cast<size_t>(unitStart_) : (scanned_ > 3 ? scanned_ - 3 : 0);
  if (keep > 0) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(keep));
    scanned_ -= keep;
    if (unitStart_ >= 0) unitStart_ -= static_cast<long>(keep);
  }
}

size_t CPictureCutter::Finish(std::vector<Picture>& out) {
  size_t dropped = 0;
  if (havePicture_ && ended_)
    Emit(pending_.size(), out);
  else if (havePicture_)
    dropped = pending_.size() - static_cast<size_t>(unitStart_);
  pending_.clear();
  scanned_ = 0;
  unitStart_ = -1;
  havePicture_ = ended_ = false;
  return dropped;
}

// ---- the filter ----------------------------------------------------------------------------

CPictureCutterFilter::CPictureCutterFilter() : CTransformFilter("picture cutter", nullptr, GUID_NULL) {}

CPictureCutterFilter* CPictureCutterFilter::Create() {
  auto* f = new CPictureCutterFilter();
  f->NonDelegatingAddRef();
  return f;
}

HRESULT CPictureCutterFilter::CheckInputType(const CMediaType* mt) {
  return mt->subtype == MEDIASUBTYPE_MPEG2_VIDEO ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CPictureCutterFilter::CheckTransform(const CMediaType* in, const CMediaType* out) {
  return in->subtype == out->subtype && in->majortype == out->majortype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CPictureCutterFilter::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  *mt = m_pInput->CurrentMediaType();
  return S_OK;
}

HRESULT CPictureCutterFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  ALLOCATOR_PROPERTIES want{std::max<LONG>(request->cBuffers, 8), std::max<LONG>(request->cbBuffer, kMaxPicture), 1, 0};
  ALLOCATOR_PROPERTIES got{};
  const HRESULT hr = allocator->SetProperties(&want, &got);
  if (FAILED(hr)) return hr;
  return got.cbBuffer >= kMaxPicture ? S_OK : E_FAIL;
}

HRESULT CPictureCutterFilter::Stop() {
  stopping_ = true;
  return CTransformFilter::Stop();
}

HRESULT CPictureCutterFilter::StartStreaming() {
  stopping_ = false;
  cutter_.Reset();
  first_ = true;
  return S_OK;
}

// A card that stops decommits the buffers it fills before it waits for its thread, which
// may be here, waiting for a buffer that a multiplexer holds while it waits for the card's
// other stream (stopped already): a stopped card is one whose allocator gives no buffer out.
bool CPictureCutterFilter::UpstreamStopped() {
  IMemAllocator* allocator = m_pInput ? m_pInput->Allocator() : nullptr;
  return !allocator || IsDecommitted(allocator);
}

HRESULT CPictureCutterFilter::Deliver(std::vector<CPictureCutter::Picture>& pictures) {
  for (const auto& p : pictures) {
    if (p.bytes.size() > static_cast<size_t>(kMaxPicture)) {
      PEL_TRACE(recformat, "a picture of %zu bytes dropped", p.bytes.size());
      continue;
    }
    // Waits for a buffer only while the input streams: a Stop that arrives meanwhile (with
    // the multiplexer holding every buffer) ends the wait instead of waiting for it.
    IMediaSample* out = nullptr;
    HRESULT hr = S_OK;
    for (;;) {
      hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, AM_GBF_NOWAIT);
      if (hr != VFW_E_TIMEOUT) break;
      if (stopping_ || UpstreamStopped()) {
        // Nothing after the gap goes on: a picture whose references are missing would not
        // decode.
        cutter_.Reset();
        return VFW_E_WRONG_STATE;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (FAILED(hr)) return hr;
    BYTE* dst = nullptr;
    out->GetPointer(&dst);
    std::memcpy(dst, p.bytes.data(), p.bytes.size());
    out->SetActualDataLength(static_cast<LONG>(p.bytes.size()));
    REFERENCE_TIME start = pel::hw::NtscFrameStart(p.frame), stop = pel::hw::NtscFrameStart(p.frame + 1);
    out->SetTime(&start, &stop);
    out->SetSyncPoint(p.bytes.size() > 4 && p.bytes[3] == 0xB3);
    out->SetDiscontinuity(first_);
    first_ = false;
    hr = m_pOutput->Deliver(out);
    out->Release();
    if (hr != S_OK) return hr;
  }
  pictures.clear();
  return S_OK;
}

HRESULT CPictureCutterFilter::Receive(IMediaSample* sample) {
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data))) return E_POINTER;
  const LONG n = sample->GetActualDataLength();
  if (n < 0) return E_INVALIDARG;
  std::vector<CPictureCutter::Picture> pictures;
  cutter_.Push(data, static_cast<size_t>(n), pictures);
  return Deliver(pictures);
}

HRESULT CPictureCutterFilter::EndOfStream() {
  std::vector<CPictureCutter::Picture> pictures;
  if (const size_t dropped = cutter_.Finish(pictures))
    PEL_TRACE(recformat, "the stream ended inside a picture: its %zu bytes dropped", dropped);
  Deliver(pictures);
  return CTransformFilter::EndOfStream();
}
