// epgdump FILE...: prints each RUVUR-EPG file (container, body header, records) in the
// description syntax that epgmake reads. Exit code 1 when a file does not unpack.
#include "common/epg_describe.h"
#include "common/epg_settings.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: epgdump FILE...\n");
    return 2;
  }
  const ruvur::EpgScrambleKey key = ruvur::ReadEpgSettings().key;
  int rc = 0;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(argv[i], ec);
    if (!ec && size > 64u * 1024u * 1024u) {
      std::fprintf(stderr, "epgdump: %s: larger than any EPG file\n", argv[i]);
      rc = 1;
      continue;
    }
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "epgdump: cannot read %s\n", argv[i]);
      rc = 1;
      continue;
    }
    const ruvur::ByteArray data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
