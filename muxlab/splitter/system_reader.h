// Walks an MPEG-1 system stream or an MPEG-2 program stream held in a bit stream, pack
// by pack and packet by packet, and calls a virtual hook at every syntactic element.
// Subclasses override the hooks they need; the time-stamp readers below are such
// subclasses.
#pragma once

#include "muxlab/bit_stream.h"
#include "muxlab/mpeg_headers.h"
#include "muxlab/mpeg_syntax.h"

namespace MPEG {

// One pack while it is read: the MPEG-1 or the MPEG-2 header object.
struct SystemPack {
  Ref<Mpeg1PackHeader> v1;
  Ref<Mpeg2PackHeader> v2;

  DWORD ProgramMuxRate() const;
  CSystemHeaderBase* SystemHeader() const;
};

// 1 for an MPEG-1 pack header ('0010' after the start code), 2 for MPEG-2 ('01'),
// 0 when the bytes at pos are not a pack header.
int PackVersionAt(const BYTE* data, ULONGLONG size, ULONGLONG pos);

class CSystemReader {
 public:
  // version 1 reads ISO/IEC 11172-1 system streams, 2 ISO/IEC 13818-1 program streams.
  explicit CSystemReader(int version) : version_(version == 1 ? 1 : 2) {}
  virtual ~CSystemReader() = default;
  CSystemReader(const CSystemReader&) = delete;
  CSystemReader& operator=(const CSystemReader&) = delete;

  int Version() const { return version_; }

  // Bit-stream failures end the parse with their code; other exceptions of the
  // library (a packet length of 0) pass to the caller.
  virtual HRESULT Parse(MpegBitStream* s);

  virtual HRESULT OnBegin() { return S_OK; }
  virtual HRESULT OnProgramEnd() { return S_OK; }
  virtual HRESULT OnPackBegin(SystemPack&) { return S_OK; }
  virtual HRESULT OnPackEnd(SystemPack&) { return S_OK; }
  virtual HRESULT OnPackHeaderBegin() { return S_OK; }
  virtual HRESULT OnPackHeader(SystemPack&) { return S_OK; }
  virtual HRESULT OnSystemHeaderBegin() { return S_OK; }
  virtual HRESULT OnSystemHeader(CSystemHeaderBase*) { return S_OK; }
  virtual HRESULT OnPacketBegin() { return S_OK; }
  virtual HRESULT OnPacket(SystemPack*, const Ref<CPacketBase>&) { return S_OK; }
  // The payload points into the parsed buffer and is valid during the call only.
  virtual HRESULT OnPacketData(const BYTE*, ULONGLONG, Ref<CPacketBase> packet) {
    packet.reset();
    return S_OK;
  }
  virtual HRESULT OnStartCode(DWORD) { return S_OK; }
  virtual void OnFinish(HRESULT) {}

 protected:
  virtual HRESULT ReadPacks();
  virtual HRESULT ReadPackHeader(SystemPack& pack);
  virtual HRESULT ReadPackets(SystemPack* pack);
  virtual HRESULT NextStartCode(DWORD* code);
  // Data that ended inside a unit is reported as needing more data.
  virtual void FinishResult(HRESULT& hr);

  // Reads one packet at the position into a new packet object.
  HRESULT ReadPacket(Ref<CPacketBase>& packet);

  MpegBitStream* stream_ = nullptr;

 private:
  HRESULT ParseBody();
  int version_;
};

// Time-stamp readers. Values are 33-bit PTS in 90 kHz units.
// S_MPEG_FOUND with the first PTS after the first pack start code; the find failure
// when the buffer holds no pack start code; S_FALSE when no packet has a PTS.
HRESULT GetFirstTimeStamp(int version, MpegBitStream& s, ULONGLONG* pts);
// S_MPEG_FOUND with the greatest PTS; otherwise S_FALSE and *position = offset of the
// first pack start code (unchanged when there is none: then the find failure).
HRESULT GetLastTimeStamp(int version, MpegBitStream& s, ULONGLONG* pts, ULONGLONG* position);
// One packet at the position: S_OK with its PTS, S_FALSE without one, or the failure.
HRESULT ReadPesTimeStamp(int version, MpegBitStream& s, ULONGLONG* pts);

}  // namespace MPEG
