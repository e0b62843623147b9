#include "muxlab/analysis/pack_analysis.h"

namespace MPEG {

namespace {

class CPackAnalysisParser final : public CBlockFileParser {
 public:
  CPackAnalysisParser(int version, ULONGLONG first, ULONGLONG last, std::vector<AnalyzedPack>& out)
      : CBlockFileParser(version), first_(first), last_(last), out_(out) {}

  HRESULT OnFileOpened(CWin32File& f, ULONGLONG length) override {
    length_ = length;
    baseOffset = 0;
    const HRESULT hr = f.Seek(static_cast<LONGLONG>(first_));
    if (FAILED(hr)) return hr;
    baseOffset = first_;
    return S_OK;
  }
  HRESULT OnPackBegin(SystemPack&) override {
    packOffset_ = FileOffset();
    return S_OK;
  }
  HRESULT OnPacket(SystemPack*, const Ref<CPacketBase>& packet) override {
    // The packs outlive the block they were read from.
    CPacketPayload& payload = packet->GetPayload();
    return payload.GetSize() ? payload.Set(payload.GetData(), payload.GetSize(), 1) : S_OK;
  }
  HRESULT OnPackEnd(SystemPack& pack) override {
    // The reader ends a pack where the block ends as well: unless a start code follows in
    // the block (or the file ends here) the pack may go on in the next block, and is read
    // again, whole, from there.
    const MpegBitStream& s = *stream_;
    const bool codeFollows = s.position + 4 <= s.size && s.buffer[s.position] == 0 && s.buffer[s.position + 1] == 0 &&
                             s.buffer[s.position + 2] == 1;
    if (!codeFollows && baseOffset + s.size < length_) return E_MPEG_NEED_MORE_DATA;
    out_.push_back({pack.v1 ? Ref<CMpegObject>(pack.v1) : Ref<CMpegObject>(pack.v2), packOffset_});
    // A block resumes after the last whole pack, so that a pack cut by the end of a
    // block is read again, whole, from the next one.
    Consume();
    return FileOffset() > last_ ? E_MPEG_STOP : S_OK;
  }

 private:
  ULONGLONG first_, last_;
  ULONGLONG packOffset_ = 0;
  ULONGLONG length_ = 0;
  std::vector<AnalyzedPack>& out_;
};

}  // namespace

HRESULT AnalyzePacks(const std::string& path, int version, ULONGLONG first, ULONGLONG last,
                     std::vector<AnalyzedPack>& packs) {
  packs.clear();
  ULONGLONG from = 0, to = 0;
  HRESULT hr = FindStartCodeBackward(path, 0x1BA, first, &from);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = FindStartCodeBackward(path, 0x1BA, last, &to))) return hr;
  if (version != 1 && version != 2) return E_INVALIDARG;
  CPackAnalysisParser parser(version, from, to, packs);
  hr = parser.ParseFile(path);
  if (hr == E_MPEG_STOP) hr = S_OK;
  if (FAILED(hr)) packs.clear();
  return hr;
}

}  // namespace MPEG
