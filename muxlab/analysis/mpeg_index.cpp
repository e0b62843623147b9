/*
 * Builds an offset index of a stream in one pass and later reads single packs or packets back
 * through it. CreateIndexFile runs a block-wise scanner whose callbacks append to the two offset
 * vectors and, on request, to two record files. ReadPack and ReadPacket share ReadSpan, which
 * loads the bytes from one offset to the next, and then parse them from memory. The last span ends
 * at the file length kept by the scan, so a scan has to succeed before units are read.
 */
#include "muxlab/analysis/mpeg_index.h"

#include "muxlab/file/overlapped_file_writer.h"
#include "muxlab/mpeg_syntax.h"

#include <memory>

namespace MPEG {

namespace {

// Marks that no pack is waiting; 0 cannot serve, since a pack may start at offset 0.
constexpr ULONGLONG kNone = ~0ull;

// 8-byte records handed to an overlapped writer. Records are gathered in blocks that stay
// in memory until the writer has completed them.
class CRecordFile {
 public:
  static constexpr size_t kRecords = 4096;

  HRESULT Open(const std::string& path) { return writer_.OpenWrite(path); }
  // Starts a block when none is being filled and stores the value low byte first whatever the
  // host's byte order: 0x1BA becomes BA 01 and six zero bytes.
  HRESULT Add(ULONGLONG value) {
    if (!current_) {
      blocks_.push_back(std::make_unique<BYTE[]>(kRecords * 8));
      current_ = blocks_.back().get();
      used_ = 0;
    }
    BYTE* p = current_ + used_ * 8;
    for (int k = 0; k < 8; ++k) p[k] = static_cast<BYTE>(value >> (8 * k));
    if (++used_ == kRecords) return Flush();
    return S_OK;
  }
  // Writes the rest, waits for every write and closes; the first failure is returned.
  HRESULT Close(HRESULT result) {
    if (SUCCEEDED(result)) result = Flush();
    // Waits even after a failure, because writes still under way read from blocks_, which is freed
    // below.
    const HRESULT done = writer_.WaitForWrites();
    if (SUCCEEDED(result) && FAILED(done)) result = done;
    writer_.Close();
    blocks_.clear();
    return result;
  }

 private:
  // Hands over the current block and lets go of it, so that the next Add fills a new one and
  // leaves alone the bytes a pending write still reads.
  HRESULT Flush() {
    if (!current_ || used_ == 0) return S_OK;
    const HRESULT hr = writer_.WriteOverlapped(current_, static_cast<DWORD>(used_ * 8));
    current_ = nullptr;
    used_ = 0;
    return hr;
  }
  COverlappedFileWriter writer_;
  std::vector<std::unique_ptr<BYTE[]>> blocks_;
  BYTE* current_ = nullptr;
  size_t used_ = 0;
};

// Notes a pack's start when its header begins but records it only with its first completed packet.
// A pack without packets leaves no entry: the next pack header overwrites pending_.
class CMpegIndexScanner final : public CBlockFileParser {
 public:
  CMpegIndexScanner(int version, std::vector<ULONGLONG>& packs, std::vector<ULONGLONG>& packets, CRecordFile* packFile,
                    CRecordFile* packetFile)
      : CBlockFileParser(version), packs_(packs), packets_(packets), packFile_(packFile), packetFile_(packetFile) {}

  HRESULT OnFileOpened(CWin32File&, ULONGLONG length) override {
    fileLength = length;
    return S_OK;
  }
  HRESULT OnPackHeaderBegin() override {
    pending_ = FileOffset();
    return S_OK;
  }
  HRESULT OnPackEnd(SystemPack&) override {
    // A pack without packets is done as well: a run of them moves the block on.
    Consume();
    return S_OK;
  }
  HRESULT OnPacketBegin() override {
    packet_ = FileOffset();
    return S_OK;
  }
  HRESULT OnPacket(SystemPack*, const Ref<CPacketBase>&) override {
    HRESULT hr;
    if (pending_ != kNone) {
      if (packFile_ && FAILED(hr = packFile_->Add(pending_))) return hr;
      packs_.push_back(pending_);
      pending_ = kNone;
    }
    if (packetFile_ && FAILED(hr = packetFile_->Add(packet_))) return hr;
    packets_.push_back(packet_);
    Consume();
    return S_OK;
  }

  ULONGLONG fileLength = 0;

 private:
  std::vector<ULONGLONG>& packs_;
  std::vector<ULONGLONG>& packets_;
  CRecordFile* packFile_;
  CRecordFile* packetFile_;
  ULONGLONG pending_ = kNone;
  ULONGLONG packet_ = 0;
};

// Reads one pack from a span and keeps it; a second pack in the span is an error.
class CPackReader final : public CBlockFileParser {
 public:
  using CBlockFileParser::CBlockFileParser;
  HRESULT OnPacket(SystemPack*, const Ref<CPacketBase>& packet) override {
    // The pack outlives the span it was read from.
    CPacketPayload& payload = packet->GetPayload();
    return payload.GetSize() ? payload.Set(payload.GetData(), payload.GetSize(), 1) : S_OK;
  }
  HRESULT OnPackEnd(SystemPack& pack) override {
    // Happens when a pack without packets follows an indexed one, as the span then covers both.
    if (found) return E_FAIL;
    found = pack.v1 ? Ref<CMpegObject>(pack.v1) : Ref<CMpegObject>(pack.v2);
    return S_OK;
  }
  Ref<CMpegObject> found;
};

}  // namespace

HRESULT CMpegIndex::CreateIndexFile(const std::string& path, bool sideFiles) {
  name_ = path;
  HRESULT hr = DetectMpegVersion(path, &version_);
  if (FAILED(hr)) return hr;
  if (version_ != 1 && version_ != 2) return E_INVALIDARG;
  packs_.clear();
  packets_.clear();
  std::unique_ptr<CRecordFile> packFile, packetFile;
  if (sideFiles) {
    packFile = std::make_unique<CRecordFile>();
    packetFile = std::make_unique<CRecordFile>();
    if (FAILED(hr = packFile->Open(ReplaceExtension(path, ".pack")))) return hr;
    if (FAILED(hr = packetFile->Open(ReplaceExtension(path, ".packet")))) {
      packFile->Close(hr);
      return hr;
    }
  }
  CMpegIndexScanner scanner(version_, packs_, packets_, packFile.get(), packetFile.get());
  hr = scanner.ParseFile(path);
  if (SUCCEEDED(hr)) length_ = scanner.fileLength;
  if (sideFiles) {
    // Each Close passes an earlier failure on, so both files are closed after a failed scan and
    // the first error is returned.
    hr = packFile->Close(hr);
    hr = packetFile->Close(hr);
  }
  return hr;
}

HRESULT CMpegIndex::GetPackIncludingTheByte(ULONGLONG x, ULONGLONG* offset, DWORD* number) const {
  if (!offset || !number || name_.empty()) return E_POINTER;
  if (packs_.empty()) return E_FAIL;
  // With packs at 0, 2000 and 4000, byte 2000 gives pack 1, while byte 4500 matches no pair and
  // falls through to pack 2 with S_FALSE.
  for (size_t i = 0; i + 1 < packs_.size(); ++i) {
    if (packs_[i] <= x && x < packs_[i + 1]) {
      *offset = packs_[i];
      *number = static_cast<DWORD>(i);
      return S_OK;
    }
  }
  *offset = packs_.back();
  *number = static_cast<DWORD>(packs_.size() - 1);
  return S_FALSE;
}

HRESULT CMpegIndex::ReadSpan(const std::vector<ULONGLONG>& offsets, DWORD i, std::vector<BYTE>& span) const {
  if (name_.empty()) return E_POINTER;
  if (i >= offsets.size()) return E_INVALIDARG;
  const ULONGLONG start = offsets[i];
  // With offsets 0 and 2048 in a file of 5000 bytes, unit 0 has 2048 bytes and unit 1 runs to the
  // end, 2952 bytes. A packet's span also takes in any pack header before the next packet.
  const ULONGLONG end = i + 1 < offsets.size() ? offsets[i + 1] : length_;
  // The unsigned subtraction below would wrap to a huge length.
  if (end < start) return E_FAIL;
  // The unit is read in one block, as the scan read it.
  if (end - start > CLockedBuffer::AllocationGranularity()) return CBlockFileParser::E_UNIT_TOO_LONG;
  CWin32File f;
  HRESULT hr = f.OpenRead(name_);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = f.Seek(static_cast<LONGLONG>(start)))) return hr;
  span.resize(end - start);
  if (span.empty()) return E_FAIL;
  if (FAILED(hr = f.Read(span.data(), static_cast<DWORD>(span.size())))) return hr;
  if (f.GetTransferred() != span.size()) return E_FAIL;  // the file changed since the scan
  return S_OK;
}

HRESULT CMpegIndex::ReadPack(DWORD i, bool mpeg2, Ref<CMpegObject>& pack) const {
  std::vector<BYTE> span;
  HRESULT hr = ReadSpan(packs_, i, span);
  if (FAILED(hr)) return hr;
  CPackReader reader(mpeg2 || version_ == 2 ? 2 : 1);
  MpegBitStream s(span.data(), span.size());
  hr = reader.Parse(&s);
  // The span ends with the pack, so running out of data is expected here; reader.found tells
  // whether a pack was completed.
  if (FAILED(hr) && hr != E_MPEG_NEED_MORE_DATA) return hr;
  if (!reader.found) return E_FAIL;
  pack = reader.found;
  return S_OK;
}

HRESULT CMpegIndex::ReadPacket(DWORD i, bool mpeg2, Ref<CPacketBase>& packet) const {
  std::vector<BYTE> span;
  HRESULT hr = ReadSpan(packets_, i, span);
  if (FAILED(hr)) return hr;
  MpegBitStream s(span.data(), span.size());
  // No block parser surrounds these readers, so their exceptions become result codes here; packet
  // is set only after a successful read.
  try {
    if (mpeg2 || version_ == 2) {
      auto p = MakeRef<Mpeg2PES>();
      if (FAILED(hr = ReadMpeg2Pes(s, p->record, 1))) return hr;
      packet = p;
    } else {
      auto p = MakeRef<Mpeg1PacketHeader>();
      if (FAILED(hr = ReadMpeg1Packet(s, p->record, 1))) return hr;
      packet = p;
    }
  } catch (const bank::BitStreamException& e) {
    return e.hr();
  } catch (const bank::Exception&) {
    return E_MPEG_SYNTAX;  // a packet length the syntax does not allow
  }
  return S_OK;
}

}  // namespace MPEG
