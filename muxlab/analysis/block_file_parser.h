// File-level analysis shared by the version test, the pack analysis, the system dump and
// the index: the MPEG version of a file by its first pack header, the backward search
// for the start code at or before a byte, and the block-wise parser that feeds a file
// through the system-stream reader one block at a time, resuming each block after the
// last unit it completed.
#pragma once

#include "muxlab/bit_stream.h"
#include "muxlab/splitter/system_reader.h"

#include <memory>
#include <string>

namespace MPEG {

// S_OK with *version 1 or 2 from the byte after the first pack start code (at offset 0,
// else within the first MiB); S_FALSE (version untouched) for a file under 5 bytes or
// without a pack start code there; E_FAIL for a missing file; file errors as HRESULTs.
HRESULT DetectMpegVersion(const std::string& path, int* version);

// The offset of the last occurrence of code that starts at or before byte x: S_OK;
// E_INVALIDARG when x lies beyond the file, E_FAIL when no such code exists.
HRESULT FindStartCodeBackward(const std::string& path, DWORD code, ULONGLONG x, ULONGLONG* found);

// The name up to, not including, its last '.' (the whole name without one), + suffix.
std::string ReplaceExtension(const std::string& name, const std::string& suffix);

class CBlockFileParser : public CSystemReader {
 public:
  // A full block that completes no unit (a unit longer than a block): the parse ends
  // with this instead of reading the same block again.
  static constexpr HRESULT E_UNIT_TOO_LONG = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);

  explicit CBlockFileParser(int version) : CSystemReader(version) {}

  // Parses the file block by block. A bit-stream exception is printed to the standard
  // output and ends the parse with E_FAIL; a program end code ends it with S_OK.
  HRESULT ParseFile(const std::string& path);
  HRESULT ParseBlock(const BYTE* block, DWORD length);

  virtual HRESULT OnFileOpened(CWin32File&, ULONGLONG) { return S_OK; }
  virtual HRESULT OnBlock(MpegBitStream&) { return S_OK; }
  HRESULT OnProgramEnd() override;

  // The file offset of the block being parsed (where the next block is read).
  ULONGLONG baseOffset = 0;
  // Bytes of the current block that belong to completed units.
  ULONGLONG consumed = 0;

 protected:
  HRESULT ReadPackets(SystemPack* pack) override;
  // A bit-stream exception that ended the parse (the default prints it to the standard
  // output).
  virtual void ReportException(const std::string& message);
  // The bit stream of one block (the dump replaces its field reads).
  virtual std::unique_ptr<MpegBitStream> NewStream() { return std::make_unique<MpegBitStream>(); }
  // Marks everything up to the stream's position as done.
  void Consume() { consumed = stream_ ? stream_->position : 0; }
  // The file offset of the stream's position.
  ULONGLONG FileOffset() const { return baseOffset + (stream_ ? stream_->position : 0); }

 private:
  bool programEnded_ = false;
};

}  // namespace MPEG
