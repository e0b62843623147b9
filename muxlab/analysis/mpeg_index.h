// The offset index of a system or program stream: one scan keeps the file offset of
// every pack that holds a packet and of every packet, optionally writes them to the side
// files NAME.pack and NAME.packet (8-byte little-endian records, no header), and reads
// any indexed pack or packet back by its number.
#pragma once

#include "muxlab/analysis/block_file_parser.h"

#include <string>
#include <vector>

namespace MPEG {

class CMpegIndex {
 public:
  // Scans the file. A new scan replaces the offsets of an earlier one. With sideFiles the
  // offsets also go to the two side files beside the stream.
  HRESULT CreateIndexFile(const std::string& path, bool sideFiles);

  // The pack that holds byte x (S_OK); S_FALSE with the last pack for a byte before the
  // first pack or in the last one; E_POINTER without a scanned file; E_FAIL when the
  // index holds no pack.
  HRESULT GetPackIncludingTheByte(ULONGLONG x, ULONGLONG* offset, DWORD* number) const;
  // Reads pack i (with its system header and packets) or packet i back from the file;
  // mpeg2 picks the MPEG-2 objects regardless of the file's version. E_INVALIDARG for a
  // number out of range; a unit longer than one block is refused with
  // CBlockFileParser::E_UNIT_TOO_LONG.
  HRESULT ReadPack(DWORD i, bool mpeg2, Ref<CMpegObject>& pack) const;
  HRESULT ReadPacket(DWORD i, bool mpeg2, Ref<CPacketBase>& packet) const;

  const std::string& FileName() const { return name_; }
  int Version() const { return version_; }
  ULONGLONG FileLength() const { return length_; }
  const std::vector<ULONGLONG>& PackOffsets() const { return packs_; }
  const std::vector<ULONGLONG>& PacketOffsets() const { return packets_; }

 private:
  HRESULT ReadSpan(const std::vector<ULONGLONG>& offsets, DWORD i, std::vector<BYTE>& span) const;
  std::string name_;
  int version_ = 1;
  ULONGLONG length_ = 0;
  std::vector<ULONGLONG> packs_;
  std::vector<ULONGLONG> packets_;
};

}  // namespace MPEG
