// Feeds arbitrary bytes to the splitter's stream parser as the input ring does: stream
// discovery over the data, then the walk over the pending bytes in pieces whose sizes
// come from the first bytes. Nothing may crash or raise; every payload handed to a pin
// lies inside the bytes given to that call; consumed never exceeds what was given.
#include "muxlab/splitter/stream_parser.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace MPEG;

struct Bounds {
  const BYTE* begin = nullptr;
  const BYTE* end = nullptr;
};
Bounds gCall;

class CCheckingPin final : public ISplitterPinStream {
 public:
  HRESULT DeliverData(const BYTE* payload, ULONG length, REFERENCE_TIME, bool) override {
    if (payload < gCall.begin || payload + length > gCall.end) std::abort();
    if (length) sum_ += payload[length - 1];
    return S_OK;
  }
  unsigned sum_ = 0;
};

struct Factory : IOutputPinFactory {
  CCheckingPin pins[64];
  int used = 0;
  HRESULT CreateOutputPin(const std::wstring&, CSplitterStream* record) override {
    if (used >= 64) return E_FAIL;
    record->pinStream = &pins[used++];
    return S_OK;
  }
};

class CBytes final : public IByteSource {
 public:
  CBytes(const BYTE* d, size_t n) : d_(d), n_(n) {}
  HRESULT Length(LONGLONG* total) override {
    *total = static_cast<LONGLONG>(n_);
    return S_OK;
  }
  HRESULT SyncRead(LONGLONG pos, LONG n, BYTE* buffer) override {
    if (pos < 0 || n < 0) return E_INVALIDARG;
    const size_t at = static_cast<size_t>(std::min<LONGLONG>(pos, static_cast<LONGLONG>(n_)));
    const size_t have = std::min(static_cast<size_t>(n), n_ - at);
    if (have) std::memcpy(buffer, d_ + at, have);
    std::memset(buffer + have, 0, static_cast<size_t>(n) - have);
    return have == static_cast<size_t>(n) ? S_OK : S_FALSE;
  }

 private:
  const BYTE* d_;
  size_t n_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const size_t piece = 1 + (static_cast<size_t>(data[0]) << 8 | data[1]);
  data += 2;
  size -= 2;
  for (int version = 1; version <= 2; ++version) {
    Factory factory;
    CBytes source(data, size);
    std::unique_ptr<IMpegStreamParser> parser;
    if (version == 1) parser = std::make_unique<CMpeg1StreamParser>();
    else parser = std::make_unique<CMpeg2StreamParser>();
    parser->CreatePins(source, &factory);  // the walk runs whatever discovery said
    std::string pending;
    size_t at = 0;
    ULONGLONG total = 0;
    while (at < size) {
      const size_t n = std::min(piece, size - at);
      pending.append(reinterpret_cast<const char*>(data) + at, n);
      at += n;
      ULONG consumed = 0;
      gCall = {reinterpret_cast<const BYTE*>(pending.data()), reinterpret_cast<const BYTE*>(pending.data()) + pending.size()};
      const HRESULT hr = parser->ProcessBuffer(gCall.begin, static_cast<ULONG>(pending.size()), &consumed);
      if (consumed > pending.size()) std::abort();
      total += consumed;
      if (parser->GetBasePosition() != total) std::abort();
      if (FAILED(hr) && hr != E_MPEG_SYNTAX) break;
      pending.erase(0, consumed);
    }
  }
  return 0;
}
