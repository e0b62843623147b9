// A second viewer for the claim test: waits for the start file, then claims the content
// for its device and prints "claimed" or "held" (or the failure).
#include "engine/player/content_rows.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const DWORD content = static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10));
  const int device = std::atoi(argv[2]);
  const std::string go = argv[3];
  while (!std::filesystem::exists(go)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  CDBConnection connection;
  const HRESULT hr = ClaimContent(connection, content, device, true);
  std::printf("%s\n", hr == S_OK ? "claimed" : hr == S_FALSE ? "held" : "failed");
  return 0;
}
