#include "platform/hw/live_stream.h"

#include "platform/win/trace.h"

PEL_TRACE_CHANNEL(hw);

namespace pel::hw {
namespace {

long long SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

HRESULT CLiveStream::SetFormat(AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  CAutoLock lock(m_pFilter->pStateLock());
  if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
  CMediaType t(*mt);
  const HRESULT hr = AcceptFormat(t);
  if (FAILED(hr)) {
    PEL_TRACE(hw, "card %d: format refused (%#x)", card_->Number(), static_cast<unsigned>(hr));
    return hr;
  }
  format_ = t;
  return S_OK;
}

HRESULT CLiveStream::DoBufferProcessingLoop() {
  OnThreadStartPlay();
  DWORD com = 0;
  do {
    while (!CheckRequest(&com)) {
      if (endWanted_ && !ended_) {
        ended_ = true;
        PEL_TRACE(hw, "%lld: card %d: a stream ends after %lld buffers", SteadyMs(), card_->Number(),
                  static_cast<long long>(next_));
        const HRESULT tail = EndTail();
        if (FAILED(tail)) PEL_TRACE(hw, "card %d: the stream's tail was lost (%#x)", card_->Number(), static_cast<unsigned>(tail));
        DeliverEndOfStream();
      }
      if (ended_) {  // nothing more until the filter stops
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      if (!pacer_.Wait(m_pFilter, BufferStart(next_), [this] { return CheckRequest(nullptr) || endWanted_; })) continue;
      if (next_ == 0) PEL_TRACE(hw, "%lld: card %d: a stream's first buffer is due", SteadyMs(), card_->Number());
      IMediaSample* sample = nullptr;
      HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
      if (FAILED(hr)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      hr = FillBuffer(sample);
      if (hr == S_FALSE) {
        sample->Release();
      } else if (hr == S_OK) {
        hr = Deliver(sample);
        sample->Release();
        if (hr != S_OK) {
          PEL_TRACE(hw, "card %d: downstream refused a sample (%#x)", card_->Number(), static_cast<unsigned>(hr));
          return S_OK;
        }
      } else {
        sample->Release();
        DeliverEndOfStream();
        m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
        return hr;
      }
    }
    if (com == CMD_RUN || com == CMD_PAUSE) {
      Reply(S_OK);
    } else if (com != CMD_STOP) {
      Reply(static_cast<DWORD>(E_UNEXPECTED));
    }
  } while (com != CMD_STOP);
  return S_FALSE;
}

CMediaType Yuy2Format(LONG width, LONG height, REFERENCE_TIME frameTime) {
  CMediaType mt(MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_YUY2);
  mt.SetFormatType(&FORMAT_VideoInfo);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  vih->AvgTimePerFrame = frameTime;
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = width;
  vih->bmiHeader.biHeight = height;
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = 16;
  vih->bmiHeader.biCompression = MakeFourcc('Y', 'U', 'Y', '2');
  vih->bmiHeader.biSizeImage = static_cast<DWORD>(width * height * 2);
  vih->dwBitRate = static_cast<DWORD>(static_cast<double>(vih->bmiHeader.biSizeImage) * 8 * 1e7 / frameTime);
  mt.SetSampleSize(vih->bmiHeader.biSizeImage);
  mt.SetTemporalCompression(FALSE);
  return mt;
}

}  // namespace pel::hw
