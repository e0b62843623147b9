// m2pdump [--log-level N] [--es] FILE: prints the dump text of an MPEG-1 system stream
// or an MPEG-2 program stream (every pack, header and packet with its fields).
// m2pdump --index FILE: writes the side files FILE.pack and FILE.packet (the name's
// extension replaced), 8-byte little-endian offsets of the packs that hold packets and
// of every packet, and prints the counts.
// Exit status 0 on success, 1 when the stream was malformed, 2 when it could not be read
// or is no system stream.
#include "muxlab/analysis/mpeg_index.h"
#include "muxlab/analysis/system_dump.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int Usage() {
  std::fprintf(stderr, "usage: m2pdump [--log-level N] [--es] FILE\n       m2pdump --index FILE\n");
  return 2;
}

int ExitFor(HRESULT hr) {
  if (hr == S_OK) return 0;
  if (hr == E_MPEG_SYNTAX || hr == E_BITSTREAM_BOUNDARY || hr == E_FAIL) return 1;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  MPEG::DumpSettings settings;
  bool index = false;
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
    if (std::strcmp(argv[i], "--index") == 0) {
      index = true;
    } else if (std::strcmp(argv[i], "--es") == 0) {
      settings.outputES = true;
    } else if (std::strcmp(argv[i], "--log-level") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const long v = std::strtol(argv[++i], &end, 0);
      if (!end || *end) return Usage();
      settings.logLevel = v == 0 ? 19 : static_cast<int>(v);
    } else {
      return Usage();
    }
  }
  if (i + 1 != argc) return Usage();
  const std::string path = argv[i];
  if (index) {
    MPEG::CMpegIndex ix;
    const HRESULT hr = ix.CreateIndexFile(path, true);
    if (FAILED(hr)) {
      std::fprintf(stderr, "m2pdump: %s: index failed (0x%08X)\n", path.c_str(), static_cast<unsigned>(hr));
      return ExitFor(hr);
    }
    std::printf("packs=%zu packets=%zu\n", ix.PackOffsets().size(), ix.PacketOffsets().size());
    return 0;
  }
  settings.inputFile = path;
  const HRESULT hr = MPEG::DumpSystemStream(settings, stdout, false);
  std::fflush(stdout);
  if (hr == S_FALSE) {
    std::fprintf(stderr, "m2pdump: %s: not an MPEG-1 system stream or MPEG-2 program stream\n", path.c_str());
    return 2;
  }
  if (FAILED(hr)) std::fprintf(stderr, "m2pdump: %s: dump ended with 0x%08X\n", path.c_str(), static_cast<unsigned>(hr));
  return ExitFor(hr);
}
