// The MPEG-2 video decoder filter: an MPEG-2 video elementary stream in samples of any
// size in, decoded pictures in display order out as YV12, IYUV, I420 or YUY2 (in a
// VIDEOINFOHEADER2 or a VIDEOINFOHEADER). It has no thread of its own: the start-code
// splitter, the decoding core, the output conversion and the delivery all run inside
// Receive on the upstream streaming thread.
//
// Time stamps: a picture takes the start time of the sample in which its first start
// code ended; a picture without one (0) starts where the previous picture stopped
// (counted in frame periods from the last picture with a time of its own, so the
// truncated periods do not add up), and every picture lasts one frame period of the
// sequence. Only the first picture that opens in a sample takes that sample's time:
// the ones after it in the same sample follow on. When the first picture of a segment has no time (after a seek the splitter's first
// sample may carry none), a picture of the same group of pictures that had one places
// it by the temporal references.
//
// Preroll: once a segment has brought a sample marked preroll (the splitter's samples on
// the way from a key picture to a seek's target), the pictures that begin before the
// segment's start (time 0) are decoded but not delivered.
//
// At end of stream the picture still held by the splitter and the reference picture
// waiting in the core are decoded and delivered before the end of stream goes on.
#pragma once

#include "mpegcodec/decoder.h"
#include "mpegcodec/picture_buffer.h"
#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/transform.h"

#include <atomic>
#include <vector>

namespace mpegcodec {

class CMpeg2VideoDecoder : public CTransformFilter, public ISpecifyPropertyPages {
 public:
  // A new filter with one reference, or null (hr tells why).
  static CMpeg2VideoDecoder* Create(IUnknown* outer, HRESULT* hr);
  // For the factory table: no reference yet.
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);
  static LONG LiveFilters();
  ~CMpeg2VideoDecoder() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
  HRESULT GetPages(CAUUID* pages) override;

  HRESULT FindPin(const WCHAR* id, IPin** pin) override;

  HRESULT CheckInputType(const CMediaType* mt) override;
  HRESULT CheckOutputType(const CMediaType* mt);
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;  // the output types
  HRESULT GetInputMediaType(int position, CMediaType* mt);
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT CompleteConnect(PIN_DIRECTION dir, IPin* pin) override;

  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  HRESULT StartStreaming() override;

  // For tests: the header the conversion writes with, and the splitter's buffer size.
  BITMAPINFOHEADER OutputHeader() const { return outputHeader_; }
  int32_t PictureCapacity() const { return splitter_.Capacity(); }
  // Pictures dropped because they did not fit the picture buffers.
  LONG OversizePictures() const { return oversize_.load(); }

 protected:
  HRESULT CreatePins() override;

 private:
  explicit CMpeg2VideoDecoder(IUnknown* outer, HRESULT* hr);
  HRESULT CompleteInputConnect(const CMediaType& mt);
  HRESULT CompleteOutputConnect(const CMediaType& mt);
  // Decodes a closed picture buffer and delivers what the core gives to display.
  void DecodeAndDeliver(const PictureBuffer& buffer);
  void Deliver(FrameSlot& slot);
  void WaitNotBusy() const;
  // Drops the references, the splitter's bytes and the time state (a new segment or run).
  void ResetStream();

  DecoderContext* context_ = nullptr;
  CStartCodeSplitter splitter_;
  CCritSec decoderLock_;
  REFERENCE_TIME lastStop_ = 0;
  REFERENCE_TIME stampedStart_ = 0;  // start of the last picture that had its own time
  int64_t sinceStamped_ = 0;         // pictures delivered since it
  bool stamped_ = false;             // a picture of this segment had a time
  bool prerollSeen_ = false;         // a preroll sample came in this segment
  // Groups of pictures counted by their headers, the group each frame slot's picture
  // came from, and the start of the group of the last picture with a time.
  int64_t gopIndex_ = 0;
  int64_t slotGop_[3] = {-1, -1, -1};
  int64_t groupStartGop_ = -1;
  REFERENCE_TIME groupStart_ = 0;
  DWORD outputFourcc_ = 0;
  BITMAPINFOHEADER outputHeader_{};
  std::vector<uint8_t> sequenceHeader_;
  bool headerPending_ = false;  // the stored header still goes before the next sample
  std::atomic<bool> flushing_{false};
  std::atomic<bool> busy_{false};
  std::atomic<LONG> oversize_{0};
};

}  // namespace mpegcodec
