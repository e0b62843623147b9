// Stream discovery: the elementary streams of a program or system stream found in its
// first mebibyte, with the media type and pin name each output of the splitter offers.
#pragma once

#include "muxlab/splitter/byte_source.h"
#include "muxlab/splitter/system_reader.h"
#include "platform/dshow/media_types.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace MPEG {

// The subtype of MPEG audio payload in an MPEG-1 system stream (the wave format tag
// 0x0050 in the FOURCC form).
inline constexpr GUID MEDIASUBTYPE_MPEG1AudioPayload = FourccSubtype(0x00000050);

inline constexpr ULONG kDiscoveryBytes = 1024 * 1024;

// One elementary stream: id, rate in bytes per second, and its P-STD buffer bound.
class CMpegElementaryStream {
 public:
  CMpegElementaryStream(DWORD streamId, ULONGLONG rate, DWORD sizeBound);
  virtual ~CMpegElementaryStream() = default;

  virtual bool IsAudio() const { return stream_id_ >= 0xC0 && stream_id_ <= 0xDF; }
  virtual bool IsVideo() const { return stream_id_ >= 0xE0 && stream_id_ <= 0xEF; }
  virtual DWORD GetStreamId() const { return stream_id_; }
  virtual ULONGLONG GetRate() const;
  virtual void SetRate(ULONGLONG rate);
  virtual bool GetBoundScale() const { return scale_; }
  virtual DWORD GetSizeBound() const { return size_bound_; }
  virtual ULONGLONG GetBufferBytes() const;
  virtual void SetBound(DWORD value);
  virtual void SetBufferBytes(ULONGLONG bytes);
  virtual BYTE GetFlag() const { return flag_; }
  virtual void SetFlag(BYTE value) { flag_ = value; }
  virtual std::string ToString() const;

 private:
  mutable std::mutex lock_;
  DWORD stream_id_;
  ULONGLONG rate_;
  bool scale_;
  DWORD size_bound_;
  BYTE flag_ = 0;
};

// What the parser hands each payload to: the output pin of its stream.
class ISplitterPinStream {
 public:
  virtual ~ISplitterPinStream() = default;
  // payload points into the input ring and stays valid while the pin holds the ring buffer
  // of its first byte. time is in 100 ns units on the stream's own axis.
  virtual HRESULT DeliverData(const BYTE* payload, ULONG length, REFERENCE_TIME time, bool timePresent) = 0;
};

// The splitter's record of a stream: its media type once discovery built it, the pin
// name, and the stream interface of its output pin (owned by the pin).
class CSplitterStream : public CMpegElementaryStream {
 public:
  using CMpegElementaryStream::CMpegElementaryStream;
  bool HasMediaType() const { return mediaType.IsValid(); }
  CMediaType mediaType;
  std::wstring pinName;
  ISplitterPinStream* pinStream = nullptr;
};

// Builds the output pins; the filter implements it.
class IOutputPinFactory {
 public:
  virtual ~IOutputPinFactory() = default;
  virtual HRESULT CreateOutputPin(const std::wstring& name, CSplitterStream* record) = 0;
};

// The media types. version 1: MPEG-1 system stream, 2: MPEG-2 program stream. The
// payload must begin with the header; *consumed gets the bytes of the header read.
// A frame-rate code outside 1..8 or a reserved sampling frequency is refused with
// E_MPEG_SYNTAX: such a stream has no frame duration or block alignment.
HRESULT BuildVideoMediaType(int version, const BYTE* payload, ULONGLONG length, CMediaType& mt);
HRESULT BuildAudioMediaType(int version, const BYTE* payload, ULONGLONG length, CMediaType& mt);
// 10^7 / frame rate for codes 1..8, 0 for any other code.
REFERENCE_TIME FrameDuration(DWORD frameRateCode);

class CStreamParserCore {
 public:
  // Reads the first MiB of the source and creates one pin per audio and video stream.
  // S_OK, or E_FAIL when no usable stream set is found.
  HRESULT CreatePins(IByteSource& source, IOutputPinFactory* factory);
  bool IsFixedRate() const { return fixed_rate_; }
  int Version() const { return version_; }
  const std::map<DWORD, std::unique_ptr<CSplitterStream>>& Streams() const { return streams_; }
  CSplitterStream* Find(DWORD id) const;
  // The engine's own result of the scan before mapping (for diagnostics).
  HRESULT LastScanResult() const { return scan_hr_; }

 private:
  friend class CStreamScanner;
  std::map<DWORD, std::unique_ptr<CSplitterStream>> streams_;
  int version_ = 0;
  bool fixed_rate_ = false;
  HRESULT scan_hr_ = S_OK;
};

}  // namespace MPEG
