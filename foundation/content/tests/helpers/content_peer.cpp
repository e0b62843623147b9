// A second viewer process for the content library tests.
//
//   content_peer listen <slot> <count> <ready-file>
//       attends StateBoard slot <slot>, creates <ready-file>, prints "notify <wParam>
//       <lParam>" for each notification and exits 0 after <count> of them (3 after 15 s).
//   content_peer record <n> <prefix> <folder>
//       makes <n> recordings titled <prefix><i> in <folder> (registration, one file row,
//       end) and prints "<content_id> <title>" for each.
#include "../content_fakes.h"
#include "foundation/content/content_record.h"
#include "platform/win/loop/message_queue.h"
#include "platform/win/thread_id.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

constexpr UINT kNotify = 0x8021;

int Listen(int slot, int count, const std::string& ready) {
  if (!pel::EnsureThreadQueue()) return 2;
  if (FAILED(GetStateBoard().Attend(slot, GetCurrentThreadId(), kNotify))) return 3;
  std::ofstream(ready) << "ready";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  int heard = 0;
  MSG m;
  while (heard < count && std::chrono::steady_clock::now() < deadline) {
    if (!PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (m.message == kNotify) {
      std::printf("notify %lu %ld\n", static_cast<unsigned long>(m.wParam), static_cast<long>(m.lParam));
      std::fflush(stdout);
      ++heard;
    }
  }
  GetStateBoard().Leave();
  return heard == count ? 0 : 4;
}

int Record(int n, const std::string& prefix, const std::string& folder) {
  std::filesystem::create_directories(folder);
  contentfake::Device device;
  for (int i = 0; i < n; ++i) {
    CContentRecord rec;
    rec.format.reset(new contentfake::Format);
    rec.folder = folder;
    RecordRequest req;
    req.title = prefix + std::to_string(i);
    rec.request = req;
    const HRESULT named = rec.MakeUniqueFileName(req);
    if (FAILED(named) || rec.request.contentId == 0) {
      std::fprintf(stderr, "%s: name %08x, content %u\n", req.title.c_str(), static_cast<unsigned>(named),
                   static_cast<unsigned>(rec.request.contentId));
      return 2;
    }
    if (FAILED(rec.Create(&device, 0, false))) return 3;
    rec.fileStart = rec.recordStart = COleDateTime::GetCurrentTime();
    const DWORD id = rec.request.contentId;
    rec.Close(&device);
    std::printf("%u %s\n", static_cast<unsigned>(id), req.title.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "listen" && argc == 5) return Listen(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
  if (mode == "record" && argc == 5) return Record(std::atoi(argv[2]), argv[3], argv[4]);
  std::fputs("usage: content_peer listen <slot> <count> <ready> | record <n> <prefix> <folder>\n", stderr);
  return 64;
}
