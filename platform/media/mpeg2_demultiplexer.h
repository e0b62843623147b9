// "MPEG-2 Demultiplexer": a pushed program stream in; output pins the caller makes with
// IMpeg2Demultiplexer, each fed by the stream ids mapped to it with the pin's
// IMPEG2StreamIdMap (the PES payload, or the whole PES packet).
#pragma once

#include "platform/dshow/filter.h"
#include "platform/media/media_filters.h"
#include "platform/media/program_stream_parser.h"

#include <memory>
#include <mutex>
#include <vector>

namespace pel::media {

// Marks a mapping without a substream filter. It lies above the low byte that OnPacket compares,
// so it cannot be mistaken for a substream number.
inline constexpr ULONG SUBSTREAM_FILTER_VAL_NONE = 0x10000000;

class CMpeg2Demultiplexer;

// The application edits the stream id map while the streaming thread reads it through Maps, so map
// access goes through mapLock_.
class CDemuxOutputPin final : public CBaseOutputPin, public IMPEG2StreamIdMap {
 public:
  CDemuxOutputPin(CMpeg2Demultiplexer* f, HRESULT* hr, const std::u16string& name, const CMediaType& mt);
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

  HRESULT MapStreamId(ULONG streamId, DWORD content, ULONG substreamFilter, int dataOffset) override;
  HRESULT UnmapStreamId(ULONG count, ULONG* streamIds) override;
  HRESULT EnumStreamIdMap(IEnumStreamIdMap** e) override;

  void SetType(const CMediaType& mt) { type_ = mt; }
  std::vector<STREAM_ID_MAP> Maps();
  HRESULT DeliverBytes(std::span<const uint8_t> bytes, bool timed, REFERENCE_TIME start);
  // Set by DeliverBytes with its first sample and cleared by Pause when the filter leaves the
  // stopped state.
  bool started = false;

 private:
  // Plain back pointer; the filter owns the pin and outlives it.
  CMpeg2Demultiplexer* f_;
  CMediaType type_;
  std::mutex mapLock_;
  // Holds at most one entry per stream id.
  std::vector<STREAM_ID_MAP> maps_;
};

class CDemuxInputPin final : public CBaseInputPin {
 public:
  CDemuxInputPin(CMpeg2Demultiplexer* f, HRESULT* hr);
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

 private:
  CMpeg2Demultiplexer* f_;
};

class CMpeg2Demultiplexer final : public CBaseFilter, public IMpeg2Demultiplexer {
 public:
  CMpeg2Demultiplexer(IUnknown* outer, HRESULT* hr);
  ~CMpeg2Demultiplexer() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  HRESULT Pause() override;

  HRESULT CreateOutputPin(AM_MEDIA_TYPE* mt, const WCHAR* name, IPin** pin) override;
  HRESULT SetOutputPinMediaType(const WCHAR* name, AM_MEDIA_TYPE* mt) override;
  HRESULT DeleteOutputPin(const WCHAR* name) override;

  // Push, Ended and Flush are the input pin's way into the filter.
  HRESULT Push(IMediaSample* sample);
  HRESULT Ended();
  void Flush(bool begin);

 private:
  void OnPacket(const PesPacket& pes);
  CDemuxOutputPin* FindOutput(const std::u16string& name);

  CCritSec lock_;
  std::unique_ptr<CDemuxInputPin> input_;
  // Held by pointer, so a pin keeps its address when the vector grows.
  std::vector<std::unique_ptr<CDemuxOutputPin>> outputs_;
  // Guards the parser and the time base below. Pause takes it while holding lock_, so code that
  // holds it must not then take lock_.
  std::mutex parse_;
  CProgramStreamParser parser_;
  bool haveBase_ = false;
  // PTS that counts as time zero, in 90 kHz ticks; meaningful only while haveBase_ is true.
  int64_t basePts_ = 0;
};

}  // namespace pel::media
