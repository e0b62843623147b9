// mpsplit [--seek SECONDS] IN OUTDIR
// Finds the elementary streams of an MPEG-1 system stream or MPEG-2 program stream the
// way the splitter does, and writes each output pin's payload to OUTDIR/<pin name>.
// SECONDS is a media time on the stream's own time axis, as a seek of the splitter takes it.
#include "muxlab/splitter/payload_reader.h"
#include "muxlab/splitter/seek_engine.h"
#include "muxlab/splitter/stream_discovery.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <sys/stat.h>

using namespace MPEG;

namespace {

int Usage() {
  std::fputs("usage: mpsplit [--seek SECONDS] IN OUTDIR\n", stderr);
  return 2;
}

std::string Narrow(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) s += (c >= 0x20 && c < 0x7F && c != L'/') ? static_cast<char>(c) : '_';
  return s;
}

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};

}  // namespace

int main(int argc, char** argv) {
  double seek = -1;
  int i = 1;
  if (i < argc && std::strcmp(argv[i], "--seek") == 0) {
    if (i + 1 >= argc) return Usage();
    char* end = nullptr;
    seek = std::strtod(argv[i + 1], &end);
    if (!end || *end || !std::isfinite(seek) || seek < 0 || seek > 1e6) {
      std::fprintf(stderr, "mpsplit: bad seek time: %s\n", argv[i + 1]);
      return 2;
    }
    i += 2;
  }
  if (argc - i != 2) return Usage();
  const std::string in = argv[i], outDir = argv[i + 1];

  CFileByteSource source;
  HRESULT hr = source.Open(in);
  if (FAILED(hr)) {
    std::fprintf(stderr, "mpsplit: cannot open %s (0x%08X)\n", in.c_str(), static_cast<unsigned>(hr));
    return 1;
  }
  CStreamParserCore parser;
  hr = parser.CreatePins(source, nullptr);
  if (FAILED(hr)) {
    std::fprintf(stderr, "mpsplit: %s: no usable MPEG-1/2 stream set (0x%08X)\n", in.c_str(),
                 static_cast<unsigned>(hr));
    return 1;
  }
  if (::mkdir(outDir.c_str(), 0777) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "mpsplit: cannot create %s: %s\n", outDir.c_str(), std::strerror(errno));
    return 1;
  }
  std::map<DWORD, std::unique_ptr<FILE, FileCloser>> outputs;
  std::set<DWORD> ids;
  for (const auto& [id, r] : parser.Streams()) {
    if (!r->HasMediaType()) continue;
    const std::string path = outDir + "/" + Narrow(r->pinName);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
      std::fprintf(stderr, "mpsplit: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
      return 1;
    }
    outputs[id].reset(f);
    ids.insert(id);
    std::printf("%s\tstream 0x%02X\n", Narrow(r->pinName).c_str(), static_cast<unsigned>(id));
  }

  LONGLONG start = 0;
  if (seek >= 0) {
    CSeekEngine engine(source, parser.Version(), parser.IsFixedRate());
    hr = engine.SeekTo(static_cast<LONGLONG>(std::llround(seek * 1e7)), &start);
    if (FAILED(hr)) {
      std::fprintf(stderr, "mpsplit: seek failed (0x%08X)\n", static_cast<unsigned>(hr));
      return 1;
    }
    std::printf("start\t%lld\n", static_cast<long long>(start));
  }
  PayloadStats stats;
  hr = DeliverPayloads(source, parser.Version(), start, ids, [&](const PayloadChunk& c) -> HRESULT {
    FILE* f = outputs[c.streamId].get();
    return std::fwrite(c.data, 1, c.length, f) == c.length ? S_OK : E_FAIL;
  }, &stats);
  for (auto& [id, f] : outputs) {
    if (std::fclose(f.release()) != 0) hr = E_FAIL;
  }
  if (FAILED(hr)) {
    std::fprintf(stderr, "mpsplit: delivery failed (0x%08X)\n", static_cast<unsigned>(hr));
    return 1;
  }
  std::printf("packs\t%llu\npayload\t%llu\nskipped\t%u\n", static_cast<unsigned long long>(stats.packs),
              static_cast<unsigned long long>(stats.payloadBytes), stats.resyncs);
  return 0;
}
