#include "viewer/lists/osd_video_list.h"

#include "foundation/content/content_service.h"
#include "interface/play_graph.h"
#include "interface/settings.h"
#include "platform/db/database.h"
#include "platform/win/kernel_objects.h"
#include "platform/win/process.h"
#include "platform/win/registry.h"
#include "platform/win/trace.h"
#include "platform/win/unique_fd.h"
#include "platform/win/win_time.h"
#include "viewer/lists/lists_context.h"

#include <QJsonValue>
#include <QMetaObject>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <fcntl.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>

PEL_TRACE_CHANNEL(osdlist);

namespace {

DWORD ReadUserDword(const char* path, const char* name, DWORD fallback) {
  pel::CUniqueHKey key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return fallback;
  DWORD type = 0, value = 0, size = sizeof(value);
  if (RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof(value))
    return fallback;
  return value;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

std::string FormatDate(DATE value) {
  COleDateTime t(value);
  if (t.GetStatus() != COleDateTime::valid) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", t.GetYear(), t.GetMonth(), t.GetDay(), t.GetHour(),
                t.GetMinute(), t.GetSecond());
  return text;
}

// Worker outcomes.
constexpr int kPictureMade = 0;
constexpr int kPictureFailed = 1;
constexpr int kWorkerStopped = 2;
constexpr int kPicturePresent = 3;

bool PictureOpens(const std::string& picture) {
  pel::CUniqueFd fd(::open(picture.c_str(), O_RDONLY | O_CLOEXEC));
  return fd.Get() >= 0;
}

}  // namespace

std::int64_t DurationSeconds(DATE duration) {
  const double seconds = duration * 86400.0;
  return static_cast<std::int64_t>(seconds < 0 ? seconds - 0.5 : seconds + 0.5);
}

QJsonArray AddVideoArguments(const RecordingEntry& e) {
  return QJsonArray{QJsonValue(static_cast<qint64>(e.contentId)), Q(e.title), Q(e.genreName), Q(e.date),
                    QJsonValue(static_cast<qint64>(e.presetNumber)), Q(e.stationName), Q(e.thumbnailPath),
                    Q(e.fileFormat), QJsonValue(static_cast<qint64>(e.statusFlag)),
                    QJsonValue(static_cast<qint64>(e.durationSeconds)), QJsonValue(static_cast<qint64>(e.playCount))};
}

HRESULT ReadRecordingEntries(std::vector<RecordingEntry>& out) {
  out.clear();
  pel::db::CConnection db;
  HRESULT hr = pel::db::OpenDatabase(db);
  if (FAILED(hr)) return hr;
  pel::db::CStatement rows, file, station, genre;
  if (FAILED(hr = db.Prepare("SELECT content_id, content_title, created_date, duration, station_code, genre_no, "
                             "status_flag, play_times, thumbnail_uri FROM content_data",
                             rows)) ||
      FAILED(hr = db.Prepare("SELECT file_uri, file_format FROM file_data WHERE content_id = ? "
                             "ORDER BY file_index ASC LIMIT 1",
                             file)) ||
      FAILED(hr = db.Prepare("SELECT station_name, preset_number FROM station_data WHERE station_code = ?", station)) ||
      FAILED(hr = db.Prepare("SELECT genre_name FROM genre WHERE genre_no = ?", genre)))
    return hr;
  for (;;) {
    hr = rows.Step();
    if (hr != S_OK) return SUCCEEDED(hr) ? S_OK : hr;
    RecordingEntry e;
    e.contentId = rows.GetInt64(0);
    e.title = rows.GetText(1);
    DATE created = 0, duration = 0;
    if (rows.GetDate(2, created)) e.date = FormatDate(created);
    if (rows.GetDate(3, duration)) e.durationSeconds = DurationSeconds(duration);
    const std::int64_t stationCode = rows.GetInt64(4);
    e.genreNo = rows.GetInt64(5);
    e.statusFlag = rows.GetInt64(6);
    e.playCount = rows.GetInt64(7);
    e.thumbnailPath = rows.GetText(8);
    if (e.thumbnailPath.empty()) e.thumbnailPath = ThumbnailPath(static_cast<DWORD>(e.contentId));

    file.Reset();
    file.BindInt64(1, e.contentId);
    if ((hr = file.Step()) == S_OK) {
      e.firstFile = file.GetText(0);
      e.fileFormat = file.GetText(1);
    } else if (FAILED(hr)) {
      return hr;
    }
    station.Reset();
    station.BindInt64(1, stationCode);
    if ((hr = station.Step()) == S_OK) {
      e.stationName = station.GetText(0);
      e.presetNumber = station.GetInt64(1);
    } else if (FAILED(hr)) {
      return hr;
    }
    genre.Reset();
    genre.BindInt64(1, e.genreNo);
    if ((hr = genre.Step()) == S_OK) e.genreName = genre.GetText(0);
    else if (FAILED(hr)) return hr;
    out.push_back(std::move(e));
  }
}

std::string FirstFileOfContent(std::int64_t contentId) {
  pel::db::CConnection db;
  if (FAILED(pel::db::OpenDatabase(db))) return {};
  pel::db::CStatement file;
  if (FAILED(db.Prepare("SELECT file_uri FROM file_data WHERE content_id = ? ORDER BY file_index ASC LIMIT 1", file)))
    return {};
  file.BindInt64(1, contentId);
  return file.Step() == S_OK ? file.GetText(0) : std::string();
}

int ShowVideoMode(bool hide) {
  if (hide) return -1;
  return ReadUserDword(kSettingKey, pel::reg::kBackgroundOsd.name, 0) != 0 ? 1 : 0;
}

// Unread, the overlay counts as on: the renderer uses it when the value is missing.
bool OverlayInUse() {
  return ReadUserDword(kRendererKey, pel::reg::kUseHardwareOverlay.name, 1) != 0;
}

// ---- the list ----

struct COSDVideoList::Worker {
  std::thread thread;
  pel::CUniqueFd stop{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
};

COSDVideoList::COSDVideoList(IOSDPage* page, IListsContext* context, QObject* parent)
    : QObject(parent), page_(page), context_(context) {
  if (context_ && (listening_ = context_->GetEventSource()) != nullptr) listening_->AddListener(this);
}

COSDVideoList::~COSDVideoList() {
  if (listening_) listening_->RemoveListener(this);
  StopThumbnailWorker();
}

bool COSDVideoList::OnEvent(DWORD code, IEventSource*) {
  if (code == VE_RecordingChanged) ReloadRecordingList();
  return true;
}

HRESULT COSDVideoList::LoadRecordingList() {
  std::vector<RecordingEntry> entries;
  const HRESULT hr = ReadRecordingEntries(entries);
  if (FAILED(hr)) PEL_TRACE(osdlist, "the recordings were read up to row %zu: %#x", entries.size(), unsigned(hr));
  std::set<std::int64_t> genres;  // genre numbers already sent in this load
  for (const RecordingEntry& e : entries) {
    page_->CallPageFunction("addVideo", AddVideoArguments(e));
    if (genres.insert(e.genreNo).second)
      page_->CallPageFunction("addGenre", QJsonArray{Q(e.genreName)});
  }
  return hr;
}

void COSDVideoList::ReloadRecordingList() {
  page_->CallPageFunction("resetVideo", QJsonArray{});
  LoadRecordingList();
  page_->CallPageFunction("sortVideo", QJsonArray{0});
}

void COSDVideoList::ShowRecordingList(bool hide) {
  if (!hide) {
    if (!OverlayInUse()) return;
    if (IPlayGraph* player = context_ ? context_->GetPlayGraph() : nullptr) player->Stop(true);
    if (HANDLE event = OpenEventA(EVENT_ALL_ACCESS, FALSE, kClipShelfEventName)) {
      if (WaitForSingleObject(event, 0) == WAIT_OBJECT_0) {
        ResetEvent(event);
        ReloadRecordingList();
      }
      CloseHandle(event);
    }
  }
  page_->CallPageFunction("showVideo", QJsonArray{ShowVideoMode(hide)});
}

bool COSDVideoList::HasThumbnailFailed(std::int64_t contentId) const {
  std::lock_guard<std::mutex> hold(lock_);
  return failed_.count(contentId) != 0;
}

void COSDVideoList::OnPreviewImageError(const std::string& imageName) {
  std::int64_t id = 0;
  const char* end = imageName.data() + imageName.size();
  const auto [at, ec] = std::from_chars(imageName.data(), end, id);
  if (ec != std::errc() || at != end || id <= 0 || id > 0xFFFFFFFFll) {
    PEL_TRACE(osdlist, "a preview error without a content id (\"%s\")", imageName.c_str());
    return;
  }
  // A picture the grabber did not make before is not asked for again in this session:
  // the page keeps its "no picture" image instead of starting the grabber on every
  // selection of that video.
  if (HasThumbnailFailed(id)) return;
  const std::string video = FirstFileOfContent(id);
  StopThumbnailWorker();
  pendingId_ = id;
  if (video.empty()) {
    PEL_TRACE(osdlist, "content %lld has no file to take a picture of", static_cast<long long>(id));
    WorkerDone(id, kPictureFailed);
    return;
  }
  worker_ = std::make_unique<Worker>();
  Worker* w = worker_.get();
  const std::string picture = ThumbnailPath(static_cast<DWORD>(id));
  w->thread = std::thread([this, w, id, video, picture] { RunWorker(w, id, video, picture); });
}

void COSDVideoList::StopThumbnailWorker() {
  if (!worker_) return;
  const std::uint64_t one = 1;
  if (::write(worker_->stop.Get(), &one, sizeof one) < 0) PEL_TRACE(osdlist, "the worker's stop was not written");
  if (worker_->thread.joinable()) worker_->thread.join();
  worker_.reset();
}

void COSDVideoList::RunWorker(Worker* w, std::int64_t id, std::string video, std::string picture) {
  int outcome = kPictureFailed;
  std::string program = grabber_;
  if (program.empty()) {
    std::string install;
    GetInstallPath(install);
    program = (std::filesystem::path(install) / "thumbshot").string();
  }
  const std::filesystem::path folder = std::filesystem::path(picture).parent_path();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);

  PROCESS_INFORMATION pi{};
  const bool present = PictureOpens(picture);
  bool started = false;
  if (!present) {
    launches_.fetch_add(1);
    started = pel::CreateProcessArgv(program, {video, picture}, nullptr, nullptr, &pi);
  }
  if (present) {
    // The picture is there already: the page's error was not about a missing file, and a
    // reload would only fail again. No grabber, no word.
    outcome = kPicturePresent;
  } else if (!started) {
    PEL_TRACE(osdlist, "the thumbnail grabber %s did not start (%u)", program.c_str(), unsigned(GetLastError()));
  } else {
    pel::CUniqueFd exited(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pi.dwProcessId), 0)));
    pel::CUniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (watch.Get() < 0 || ::inotify_add_watch(watch.Get(), folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
      PEL_TRACE(osdlist, "the thumbnail folder %s cannot be watched (%d)", folder.c_str(), errno);
      outcome = PictureOpens(picture) ? kPictureMade : kPictureFailed;
    } else if (PictureOpens(picture)) {
      outcome = kPictureMade;  // written while the watch was being set
    } else {
      // Wait for a write in the folder, the grabber's end or the stop; a grabber that
      // ended without the picture made it fail.
      for (bool waiting = true; waiting;) {
        pollfd fds[3] = {{w->stop.Get(), POLLIN, 0}, {watch.Get(), POLLIN, 0}, {exited.Get(), POLLIN, 0}};
        const int n = ::poll(fds, exited.Get() >= 0 ? 3 : 2, -1);
        if (n < 0) {
          if (errno == EINTR) continue;
          break;
        }
        if (fds[0].revents) {
          outcome = kWorkerStopped;
          break;
        }
        if (fds[1].revents) {
          alignas(inotify_event) char buffer[4096];
          while (::read(watch.Get(), buffer, sizeof buffer) > 0) {
          }
          if (PictureOpens(picture)) {
            outcome = kPictureMade;
            break;
          }
        }
        if (exited.Get() >= 0 && fds[2].revents) {
          outcome = PictureOpens(picture) ? kPictureMade : kPictureFailed;
          waiting = false;
        }
      }
    }
    if (outcome != kWorkerStopped) WaitForSingleObject(pi.hProcess, 0);  // reaps a grabber that ended
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  QMetaObject::invokeMethod(this, [this, id, outcome] { WorkerDone(id, outcome); }, Qt::QueuedConnection);
}

void COSDVideoList::WorkerDone(std::int64_t id, int outcome) {
  if (outcome == kPictureFailed) {
    std::lock_guard<std::mutex> hold(lock_);
    failed_.insert(id);
  }
  if (outcome == kPictureMade && id == pendingId_) {
    page_->CallPageFunction("reloadPreviewImg", QJsonArray{QJsonValue(static_cast<qint64>(id))});
    emit thumbnailReady(id);
  }
  emit thumbnailWorkerEnded(id);
}
