/*
 * Makes thumbnail pictures by running an external grabber program on one background thread, and
 * notes the videos that gave none. A job goes from AddThumbnailJob into m_queue; Run takes it out,
 * RunThumbshot repeats RunOnce while another grabber is at work, and the outcome goes to m_failed
 * or the ready callback. m_lock guards the queue, the failures, the flags, the program and the
 * callback, and is held only for short steps. Whoever adds a job calls Start when AddThumbnailJob
 * returns false.
 */
#include "clipshelf/thumbnail_worker.h"

#include "clipshelf/content_db.h"
#include "foundation/content/content_service.h"
#include "platform/win/kernel_objects.h"
#include "platform/win/paths.h"
#include "platform/win/process.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"
#include "platform/win/trace.h"
#include "interface/thumbshot_exit_codes.h"

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

PEL_TRACE_CHANNEL(clipshelf);

std::string GetInstallFolder() { return pel::WithTrailingSeparator(pel::InstallFolder().string()); }

std::string GetCommonAppDataFolder() { return pel::WithTrailingSeparator(pel::DataFolder().string()); }

namespace {

// Reads bytes little-endian, starting from the last and most significant one: 40 01 (hex) with
// bytes = 2 gives 0x0140 = 320.
std::uint32_t Little(const unsigned char* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

bool PictureFileIsWhole(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size == 0) return false;
  std::string ext = std::filesystem::path(path).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext != ".bmp") return true;
  // The file header (14 bytes) and the size fields of the information header that follows.
  unsigned char h[30] = {};
  std::ifstream in(path, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(h), sizeof h) || h[0] != 'B' || h[1] != 'M') return false;
  const std::uint32_t offBits = Little(h + 10, 4), infoSize = Little(h + 14, 4);
  const std::int32_t width = static_cast<std::int32_t>(Little(h + 18, 4));
  const std::int32_t height = static_cast<std::int32_t>(Little(h + 22, 4));
  const std::uint32_t bits = Little(h + 28, 2);
  if (infoSize < 40 || offBits < 14 + infoSize || width <= 0 || height == 0 || bits == 0 || bits > 32) return false;
  // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 * 4 = 16 bytes.
  // The 64-bit arithmetic keeps a huge width in the header from wrapping.
  const std::uint64_t stride = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
  // A negative height marks a bitmap stored top-down; it is widened before the sign change because
  // the lowest 32-bit value has no positive counterpart.
  const std::uint64_t rows = static_cast<std::uint64_t>(height < 0 ? -static_cast<std::int64_t>(height) : height);
  // Extra bytes after the pixels are accepted. For 320 x 240 at 24 bits, 54 + 960 * 240 = 230454
  // bytes are needed.
  return static_cast<std::uint64_t>(offBits) + stride * rows <= size;
}

ThumbnailWorker::~ThumbnailWorker() { Stop(); }

void ThumbnailWorker::SetOwnerWindow(std::function<void()> ready) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_ready = std::move(ready);
}

void ThumbnailWorker::SetProgram(const std::string& program) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_program = program;
}

bool ThumbnailWorker::IsFinished() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_finished;
}

ThumbnailWorker::FileStamp ThumbnailWorker::StampOf(const std::string& path) {
  FileStamp stamp;
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return stamp;
  const auto time = std::filesystem::last_write_time(path, ec);
  if (ec) return stamp;
  stamp.size = size;
  stamp.time = static_cast<std::int64_t>(time.time_since_epoch().count());
  stamp.exists = true;
  return stamp;
}

// Stamps the file before locking, so slow storage does not hold up the worker. A video missing
// both at its failure and now still counts as failed.
bool ThumbnailWorker::HasFailed(const std::string& video) const {
  const FileStamp now = StampOf(video);
  std::lock_guard<std::mutex> lock(m_lock);
  const auto it = m_failed.find(video);
  return it != m_failed.end() && it->second == now;
}

bool ThumbnailWorker::AddThumbnailJob(const std::string& video, std::string* picture, std::int32_t contentId) {
  const std::string path = ThumbnailPath(static_cast<DWORD>(contentId));
  if (picture) *picture = path;
  // HasFailed takes m_lock itself, and the mutex is not recursive, so it is called before the lock
  // is taken here.
  if (HasFailed(video)) {
    std::lock_guard<std::mutex> lock(m_lock);
    return !m_finished;
  }
  if (!pel::EnsureDirectory(std::filesystem::path(path).parent_path()))
    PEL_TRACE(clipshelf, "cannot make the picture folder of %s", path.c_str());
  std::lock_guard<std::mutex> lock(m_lock);
  m_failed.erase(video);
  // emplace leaves an existing entry alone, so the path told to the caller may differ from the one
  // the queued job will write.
  m_queue.emplace(video, path);
  return !m_finished;
}

bool ThumbnailWorker::Start() {
  std::unique_lock<std::mutex> lock(m_lock);
  if (!m_finished) return false;
  // Set before the thread exists, so that a second Start in the meantime returns false instead of
  // launching another thread.
  m_finished = false;
  m_stop = false;
  lock.unlock();
  // The last thread has marked itself finished; it ends at once.
  if (m_thread.joinable()) m_thread.join();
  m_thread = std::thread([this] { Run(); });
  return true;
}

void ThumbnailWorker::RequestStop() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_stop = true;
}

// Not for the worker thread, which cannot join itself; queued jobs stay for the next Start.
void ThumbnailWorker::Stop() {
  RequestStop();
  if (m_thread.joinable()) m_thread.join();
}

void ThumbnailWorker::Run() {
  for (;;) {
    std::pair<std::string, std::string> job;
    std::function<void()> ready;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (m_queue.empty() || m_stop) {
        m_finished = true;
        return;
      }
      job = *m_queue.begin();
      // Taken out before the run: the same video requested meanwhile is queued anew, and that
      // second run ends at once if a whole picture is there.
      m_queue.erase(m_queue.begin());
    }
    // The stamp is taken before the run, so a file that changes during it is tried again.
    const FileStamp stamp = StampOf(job.first);
    const FileStamp before = StampOf(job.second);
    bool busy = false;
    const bool ended = RunThumbshot(job.first, job.second, &busy);
    // A damaged picture that the run left as it was is no picture.
    const FileStamp after = StampOf(job.second);
    // A changed stamp is enough to count as made; an unchanged file counts only when whole, as
    // when it was there before and no grabber had to run.
    const bool made = after.exists && (after != before || PictureFileIsWhole(job.second));
    {
      std::lock_guard<std::mutex> lock(m_lock);
      // A stop can cut the run short, which says nothing about the video, so no failure is
      // recorded then.
      if (!made && !busy && !m_stop) m_failed[job.first] = stamp;
      ready = m_ready;
    }
    if (!made && busy)
      PEL_TRACE(clipshelf, "no picture of %s yet: another grabber still writes it", job.first.c_str());
    else if (!made)
      PEL_TRACE(clipshelf, "no picture of %s; not tried again until the file changes", job.first.c_str());
    // Called without m_lock, since the callback may call RequestStop, which locks it. It is also
    // called when the grabber ended without a picture.
    if (ended && ready) ready();
  }
}

bool ThumbnailWorker::RunThumbshot(const std::string& video, const std::string& picture, bool* busy) {
  if (busy) *busy = false;
  std::string program;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    program = m_program;
  }
  if (program.empty()) program = GetInstallFolder() + "thumbshot";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kThumbshotBusyWaitMs);
  for (;;) {
    std::error_code ec;
    // A picture cut short or damaged is made again (the grabber replaces it whole).
    if (PictureFileIsWhole(picture)) return true;
    DWORD code = 0;
    if (!RunOnce(program, video, picture, &code)) return false;
    if (code != static_cast<DWORD>(thumbshot::kExitBusy)) return true;
    // Another grabber writes this picture: once it has ended, either its picture is there
    // or this run is made again.
    PEL_TRACE(clipshelf, "another grabber writes %s; trying again", picture.c_str());
    // The limit is tested first, so no pause starts after it: 11000 ms leave room for at most 44
    // pauses of 250 ms.
    if (std::chrono::steady_clock::now() >= deadline || !Pause(kThumbshotBusyPauseMs)) {
      if (busy) *busy = !std::filesystem::exists(picture, ec);
      return true;
    }
  }
}

bool ThumbnailWorker::Pause(DWORD ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (m_stop) return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

bool ThumbnailWorker::RunOnce(const std::string& program, const std::string& video, const std::string& picture,
                              DWORD* exitCode) {
  PROCESS_INFORMATION pi{};
  if (!pel::CreateProcessArgv(program, {video, picture}, nullptr, nullptr, &pi)) {
    PEL_TRACE(clipshelf, "cannot start %s (%u)", program.c_str(), GetLastError());
    return false;
  }
  // Wait in short steps, so that Stop does not wait for a slow grabber.
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kThumbshotWaitMs);
  for (;;) {
    // The 50 ms wait is also the interval at which m_stop and the deadline are looked at; m_lock
    // is not held during it.
    if (WaitForSingleObject(pi.hProcess, 50) == WAIT_OBJECT_0) {
      ended = true;
      break;
    }
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_stop || std::chrono::steady_clock::now() >= deadline) break;
  }
  if (ended && !GetExitCodeProcess(pi.hProcess, exitCode)) *exitCode = 0;
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  if (!ended) PEL_TRACE(clipshelf, "%s still runs after the wait; left to end by itself", program.c_str());
  return ended;
}

HRESULT RequestThumbnail(CContentDB& db, ThumbnailWorker& worker, std::int32_t contentId, std::string* picture) {
  std::vector<std::string> paths;
  HRESULT hr = db.GetContentFilePath(&paths, ContentCondition::ById(contentId));
  if (FAILED(hr)) return hr;
  // Leaving here keeps the stored thumbnail path and *picture untouched.
  if (paths.empty() || worker.HasFailed(paths.front())) return S_FALSE;
  std::string path;
  if (!worker.AddThumbnailJob(paths.front(), &path, contentId)) worker.Start();
  hr = db.UpdateContentThumbnailPath(contentId, path);
  if (picture) *picture = path;
  return hr;
}
