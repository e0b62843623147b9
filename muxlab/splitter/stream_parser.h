// The splitter's stream parser: discovery of the elementary streams, then the walk over
// the input ring's pending bytes that hands every payload to the output pin of its stream
// in place. Only whole packets are consumed: a packet cut by the end of the data stays
// pending until the next buffer completes it, and the walk starts again there (at a pack
// or at a packet start code).
#pragma once

#include "muxlab/splitter/stream_discovery.h"

#include <memory>

namespace MPEG {

class IMpegStreamParser {
 public:
  virtual ~IMpegStreamParser() = default;
  virtual HRESULT CreatePins(IByteSource& source, IOutputPinFactory* factory) = 0;
  // The input ring's buffers: 8 of 64 KiB.
  virtual HRESULT GetAllocatorProperties(LONG* size, LONG* count) = 0;
  // Clears the end-code flag and the resync position; the base position becomes `base`.
  virtual void Reset(ULONGLONG base) = 0;
  // Walks (data, length): S_OK when it ended cleanly, S_FALSE when the rest needs more
  // data, E_MPEG_SYNTAX when the data stopped matching the syntax, E_FAIL for a parser
  // exception, or a delivery failure. *consumed gets the bytes of whole packets walked;
  // after damage it gets the offset of the next pack start in the data (the resync
  // position, where the walk resumes), or all but the last four bytes when none is there.
  virtual HRESULT ProcessBuffer(const BYTE* data, ULONG length, ULONG* consumed) = 0;
  virtual void SetBasePosition(ULONGLONG position) = 0;
  virtual ULONGLONG GetBasePosition() const = 0;
  virtual HRESULT GetFirstTimeStamp(MpegBitStream& s, ULONGLONG* pts) = 0;
  virtual HRESULT GetLastTimeStamp(MpegBitStream& s, ULONGLONG* pts, ULONGLONG* position) = 0;
  virtual HRESULT ReadPesTimeStamp(MpegBitStream& s, ULONGLONG* pts) = 0;
  virtual bool IsFixedRate() const = 0;
  virtual ULONGLONG GetResyncPosition() const = 0;
  virtual int Version() const = 0;
  virtual const CStreamParserCore& Core() const = 0;
};

class CMpegStreamParser : public IMpegStreamParser {
 public:
  explicit CMpegStreamParser(int version) : version_(version == 1 ? 1 : 2) {}
  HRESULT CreatePins(IByteSource& source, IOutputPinFactory* factory) override;
  HRESULT GetAllocatorProperties(LONG* size, LONG* count) override;
  void Reset(ULONGLONG base) override;
  HRESULT ProcessBuffer(const BYTE* data, ULONG length, ULONG* consumed) override;
  void SetBasePosition(ULONGLONG position) override { base_ = position; }
  ULONGLONG GetBasePosition() const override { return base_; }
  HRESULT GetFirstTimeStamp(MpegBitStream& s, ULONGLONG* pts) override;
  HRESULT GetLastTimeStamp(MpegBitStream& s, ULONGLONG* pts, ULONGLONG* position) override;
  HRESULT ReadPesTimeStamp(MpegBitStream& s, ULONGLONG* pts) override;
  bool IsFixedRate() const override { return core_.IsFixedRate(); }
  ULONGLONG GetResyncPosition() const override { return resync_; }
  int Version() const override { return version_; }
  const CStreamParserCore& Core() const override { return core_; }
  bool AtEndCode() const { return endCode_; }

 private:
  // The offset of the first pack start of this version at or after from.
  ULONG ResumePoint(const BYTE* data, ULONG length, ULONG from) const;

  int version_;
  CStreamParserCore core_;
  ULONGLONG base_ = 0;
  ULONGLONG resync_ = 0;
  bool endCode_ = false;
};

class CMpeg1StreamParser final : public CMpegStreamParser {
 public:
  CMpeg1StreamParser() : CMpegStreamParser(1) {}
};

class CMpeg2StreamParser final : public CMpegStreamParser {
 public:
  CMpeg2StreamParser() : CMpegStreamParser(2) {}
};

// 1 for an MPEG-1 system stream type, 2 for an MPEG-2 program stream type, 0 otherwise.
int SystemKindOf(const CMediaType& mt);
// The parser for a connection type, or null for a type of neither kind.
std::unique_ptr<IMpegStreamParser> CreateStreamParser(const CMediaType& connectionType);

}  // namespace MPEG
