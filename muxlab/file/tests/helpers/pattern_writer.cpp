// Writes the test pattern to a file through the overlapped writer, in writes of varying
// size with a short pause every few writes, so that a reader in another process can
// follow the file while it grows.
//   pattern_writer PATH TOTAL_BYTES MAX_CHUNK PAUSE_US
// Prints "done N" with the written length and exits 0 when every write completed.
#include "muxlab/file/overlapped_file_writer.h"
#include "muxlab/file/tests/pattern.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: pattern_writer PATH TOTAL MAX_CHUNK PAUSE_US\n");
    return 2;
  }
  const std::string path = argv[1];
  const std::uint64_t total = std::strtoull(argv[2], nullptr, 10);
  const std::uint32_t maxChunk = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
  const long pause = std::strtol(argv[4], nullptr, 10);
  // The whole pattern stays in memory until the writer is closed: queued writes refer to it.
  const std::vector<std::uint8_t> data = muxlab_test::Pattern(total);
  // A small growth step, so that the run crosses many preallocation steps.
  COverlappedFileWriter w(1 << 20);
  HRESULT hr = w.OpenWrite(path);
  if (FAILED(hr)) {
    std::fprintf(stderr, "open failed: %08x\n", static_cast<unsigned>(hr));
    return 1;
  }
  std::mt19937 rng(12345);
  std::uniform_int_distribution<std::uint32_t> size(1, maxChunk);
  std::uint64_t at = 0;
  int n = 0;
  while (at < total) {
    const std::uint32_t c = static_cast<std::uint32_t>(std::min<std::uint64_t>(size(rng), total - at));
    hr = w.WriteOverlapped(data.data() + at, c);
    if (FAILED(hr)) {
      std::fprintf(stderr, "write failed: %08x\n", static_cast<unsigned>(hr));
      return 1;
    }
    at += c;
    if (pause > 0 && ++n % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(pause));
  }
  hr = w.WaitForWrites();
  w.Close();
  if (hr != S_OK) {
    std::fprintf(stderr, "completion failed: %08x\n", static_cast<unsigned>(hr));
    return 1;
  }
  std::printf("done %llu\n", static_cast<unsigned long long>(at));
  return 0;
}
