// The files the AVI writer makes and reads: a RIFF chunk writer over a descriptor (the
// part files and the first pass's stream chunk file) and the reader of a stream chunk
// file ("strh", "strf", "strn", then data chunks; no RIFF header).
//
// Failures come back as HRESULT_FROM_WIN32 of the system error.
#pragma once

#include "filters/AviSink/avi_format.h"
#include "platform/win/unique_fd.h"

#include <string>

namespace avisink {

HRESULT LastErrorResult();

class CRiffWriter {
 public:
  // Creates (replacing) the file for writing.
  HRESULT Create(const std::string& path);
  bool IsOpen() const { return fd_.Valid(); }
  LONGLONG Position() const { return pos_; }
  // A chunk: FOURCC, 32-bit size, data and a pad byte to an even position. *dataPos gets
  // the position of the data.
  HRESULT WriteChunk(DWORD fourcc, const void* data, DWORD size, LONGLONG* dataPos = nullptr);
  // Raw bytes at the end.
  HRESULT Write(const void* data, size_t size);
  // Bytes in place (the file position at the end stays).
  HRESULT WriteAt(LONGLONG pos, const void* data, size_t size);
  void Close() { fd_.Reset(); pos_ = 0; }

 private:
  pel::CUniqueFd fd_;
  LONGLONG pos_ = 0;
};

// A stream chunk file read back: its three header chunks at once, data chunks on demand.
class CStreamChunkReader {
 public:
  HRESULT Open(const std::string& path);
  const AviStreamHeader& Header() const { return strh_; }
  const std::vector<BYTE>& Format() const { return strf_; }
  const std::vector<BYTE>& Name() const { return strn_; }
  // The next data chunk. S_FALSE at the end of the file; a failure (a read error, a chunk
  // whose size runs past the end of the file) ends the supply as well.
  HRESULT Next(DWORD* fourcc, std::vector<BYTE>* data);
  bool Ended() const { return ended_; }

 private:
  HRESULT ReadChunk(DWORD* fourcc, std::vector<BYTE>* data);
  pel::CUniqueFd fd_;
  LONGLONG pos_ = 0;
  LONGLONG size_ = 0;
  bool ended_ = false;
  AviStreamHeader strh_{};
  std::vector<BYTE> strf_;
  std::vector<BYTE> strn_;
};

}  // namespace avisink
