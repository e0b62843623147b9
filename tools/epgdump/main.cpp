// epgdump FILE...: prints each RUVUR-EPG file (container, body header, records) in the
// description syntax that epgmake reads. Exit code 1 when a file does not unpack.
#include "common/epg_describe.h"
#include "common/epg_settings.h"

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: epgdump FILE...\n");
    return 2;
  }
  const ruvur::EpgScrambleKey key = ruvur::ReadEpgSettings().key;
  int rc = 0;
  for (int i = 1; i < argc; ++i) {
    // Read through the same bounded window as the store: a device or a pipe gives at most
    // the largest file the service could send.
    ruvur::ByteArray data;
    const HRESULT hr = ruvur::ReadEpgFile(argv[i], data);
    if (hr == E_OUTOFMEMORY) {
      std::fprintf(stderr, "epgdump: %s: larger than any EPG file\n", argv[i]);
      rc = 1;
      continue;
    }
    if (FAILED(hr)) {
      std::fprintf(stderr, "epgdump: cannot read %s (0x%08X)\n", argv[i], static_cast<unsigned>(hr));
      rc = 1;
      continue;
    }
    std::string out, error;
    const std::string name = std::filesystem::path(argv[i]).filename().string();
    if (!ruvur::DumpEpgFile(name, data, key, out, error)) {
      std::fprintf(stderr, "epgdump: %s: %s\n", argv[i], error.c_str());
      rc = 1;
      continue;
    }
    std::fputs(out.c_str(), stdout);
  }
  return rc;
}
