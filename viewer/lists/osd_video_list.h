// The viewer's side of the on-screen display's list of recorded videos: the rows of the
// recordings sent to the page, the list shown, hidden and rebuilt when another program
// changed the recordings, and a missing preview picture made on demand by the thumbnail
// grabber in a worker thread that watches the thumbnail folder (inotify).
//
// The page is driven only by its fixed functions, each called with its arguments as one
// JSON array (titles, stations and paths are values, never script text):
//   addGenre([name]), addVideo([id, title, genre, date, preset, station, thumbnail,
//   format, status, seconds, plays]), resetVideo([]), sortVideo([0]), showVideo([mode]),
//   reloadPreviewImg([id]).
//
// A picture that the grabber does not make (it cannot start, or it ends without writing
// the picture) is remembered as failed for the rest of the session: later preview errors
// of that content start no grabber again and the preview keeps its "no picture" image.
#pragma once

#include "interface/app_controller.h"
#include "platform/win/hresult.h"
#include "platform/win/types.h"

#include <QJsonArray>
#include <QObject>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class IListsContext;

// The on-screen page as the lists see it (the OSD host implements it).
class IOSDPage {
 public:
  virtual ~IOSDPage() = default;
  // Runs the page's function name with args; false when no page is attached.
  virtual bool CallPageFunction(const std::string& name, const QJsonArray& args) = 0;
};

// One recording as the page lists it.
struct RecordingEntry {
  std::int64_t contentId = 0;
  std::string title;
  std::int64_t genreNo = 0;  // not sent: the genres are sent once per number
  std::string genreName;
  std::string date;  // "%Y/%m/%d %H:%M:%S"
  std::int64_t presetNumber = 0;
  std::string stationName;
  std::string thumbnailPath;
  std::string fileFormat;
  std::int64_t statusFlag = 0;
  std::int64_t durationSeconds = 0;
  std::int64_t playCount = 0;
  std::string firstFile;  // the video of the content's first file (not sent to the page)
};

// A duration stored as a time of day (days) in whole seconds, rounded half away from zero.
std::int64_t DurationSeconds(DATE duration);
// The addVideo arguments of an entry, in the page's order.
QJsonArray AddVideoArguments(const RecordingEntry& entry);

// Every content_data row in the database's order with its first file, station and genre.
// A failure ends the read with the rows read so far in out.
HRESULT ReadRecordingEntries(std::vector<RecordingEntry>& out);
// The video of a content's first file (lowest file_index); empty when it has none.
std::string FirstFileOfContent(std::int64_t contentId);

// The showVideo mode: -1 closes, 1 opens on an opaque background (BackgroundOSD set),
// 0 opens with the video visible behind the list.
int ShowVideoMode(bool hide);
// The overlay gate: HKCU Setting\Renderer "use hardware overlay" non-zero (1 when it
// cannot be read).
bool OverlayInUse();

// The named event that the video-list control creates and a viewer sets when it changed
// the recordings.
inline constexpr const char* kClipShelfEventName = "PELORINPLUS ClipShelf Event";

// While the context has an event source, a change of the recording state (viewer event 9)
// rebuilds the list in the page.
class COSDVideoList : public QObject, private IEventListener {
  Q_OBJECT
 public:
  // page and context must outlive the list (the OSD host owns all three).
  COSDVideoList(IOSDPage* page, IListsContext* context, QObject* parent = nullptr);
  ~COSDVideoList() override;

  // Sends every recording (addVideo) and each genre once (addGenre). Answers the read's
  // HRESULT; what was sent before a failure stays in the page.
  HRESULT LoadRecordingList();
  // resetVideo, LoadRecordingList, sortVideo(0).
  void ReloadRecordingList();
  // hide false: stops the player (keeping its position), rebuilds the list when the
  // control's event is signalled (and resets it), then opens it; nothing when the overlay
  // is not in use. hide true: closes it.
  void ShowRecordingList(bool hide);
  // The preview picture's error: imageName is the content id in decimal. Starts the
  // grabber worker for that content unless it failed before in this session.
  void OnPreviewImageError(const std::string& imageName);
  // Stops a running worker and waits for it.
  void StopThumbnailWorker();

  // The grabber program; the install folder's "thumbshot" when empty.
  void SetGrabberProgram(std::string program) { grabber_ = std::move(program); }
  // Contents whose picture the grabber did not make in this session.
  bool HasThumbnailFailed(std::int64_t contentId) const;
  // Grabber starts asked of the worker so far.
  int GrabberLaunches() const { return launches_.load(); }
  std::int64_t PendingContent() const { return pendingId_; }

 signals:
  // After reloadPreviewImg was sent for a content whose picture appeared.
  void thumbnailReady(qint64 contentId);
  // When a worker ended (picture made, picture failed, or stopped).
  void thumbnailWorkerEnded(qint64 contentId);

 private:
  struct Worker;
  bool OnEvent(DWORD code, IEventSource* source) override;
  void RunWorker(Worker* worker, std::int64_t contentId, std::string video, std::string picture);
  void WorkerDone(std::int64_t contentId, int outcome);

  IOSDPage* page_;
  IListsContext* context_;
  IEventSource* listening_ = nullptr;
  std::string grabber_;
  std::int64_t pendingId_ = 0;
  std::unique_ptr<Worker> worker_;
  mutable std::mutex lock_;
  std::set<std::int64_t> failed_;
  std::atomic<int> launches_{0};
};
