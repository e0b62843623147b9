// The video list's thumbnail worker: a queue of (video file, picture file) jobs that one
// thread of its own works off by running the thumbnail grabber `thumbshot` once per job
// (started with an argument vector, never through a shell), waiting at most 10 s for
// each run, and telling the control after each finished run so that it repaints.
//
// - Jobs are taken in the order of their video paths; a video already queued keeps its
//   first picture path.
// - The emptiness of the queue and the "finished" mark are decided under one lock, so a
//   job added while the thread is ending either is taken by it or finds the worker
//   finished and starts it again: no job stays behind.
// - A run that leaves no picture (the grabber refused the file, failed to start or ran
//   out of time) is remembered for its video: that video is not queued again until its
//   size or modification time changes.
// - A grabber that found another one writing the same picture wrote nothing: it is run
//   again after a short pause, for as long as the other one may take, and the video is
//   not remembered as failed (the other one may still give up without a picture).
// - Destruction (or Stop) asks the thread to stop after the run in progress and joins
//   it; a grabber that is still running is left to end by itself. The ready callback
//   runs on the worker thread: an owner that stops the worker from its own thread must
//   not make that callback wait for itself (RequestStop first, then let pending calls
//   through, then Stop).
#pragma once

#include "platform/win/hresult.h"
#include "platform/win/types.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

// How long one grabber run may take.
inline constexpr DWORD kThumbshotWaitMs = 10000;
// A grabber that found another one at work is run again after this pause, while the
// other one may still be running (its watchdog's 10 s and its 500 ms to leave).
inline constexpr DWORD kThumbshotBusyPauseMs = 250;
inline constexpr DWORD kThumbshotBusyWaitMs = 11000;

// The program folder (pel::InstallFolder: InstallPath of the product's machine key, else
// the instance's install folder, which holds the programs and modules); with a trailing '/'.
std::string GetInstallFolder();
// The common application data folder, with a trailing '/'.
std::string GetCommonAppDataFolder();

// True when the file at path is a whole picture: for a ".bmp" name a bitmap whose headers
// hold together and whose pixels are all in the file; for other names any non-empty
// regular file. A picture that is not whole is made again.
bool PictureFileIsWhole(const std::string& path);

class ThumbnailWorker {
 public:
  ThumbnailWorker() = default;
  ~ThumbnailWorker();
  ThumbnailWorker(const ThumbnailWorker&) = delete;
  ThumbnailWorker& operator=(const ThumbnailWorker&) = delete;

  // Queues (video -> the content's picture path), the picture folder made when missing;
  // *picture receives that path. A video whose last run failed and that has not changed
  // since is not queued. True when the worker's thread is running (false: the caller
  // starts it).
  bool AddThumbnailJob(const std::string& video, std::string* picture, std::int32_t contentId);
  // Starts the thread when the worker is finished (true); false when it is running.
  bool Start();
  // Asks the thread to stop after the run in progress and waits for it.
  void Stop();
  // Only asks (may be called on any thread, the worker's own included).
  void RequestStop();
  bool IsFinished() const;
  // True while the last run for this video left no picture and the file is unchanged.
  bool HasFailed(const std::string& video) const;

  // Called on the worker thread after each finished run, before the next job is taken
  // (the control's ready message; it waits until the control has handled it).
  void SetOwnerWindow(std::function<void()> ready);
  // The grabber to run; the install folder's "thumbshot" when not set.
  void SetProgram(const std::string& program);

  // One grabber run: true at once when a whole picture exists, else true when the process
  // started and ended within the wait. A grabber that found another one writing the
  // picture is run again until the picture exists or the other one can no longer be at
  // work; *busy (when given) tells that the last run still found one.
  bool RunThumbshot(const std::string& video, const std::string& picture, bool* busy = nullptr);

 private:
  void Run();
  // One grabber process: true when it started and ended within the wait, with its exit code.
  bool RunOnce(const std::string& program, const std::string& video, const std::string& picture, DWORD* exitCode);
  // Waits up to ms, in short steps; false when a stop was asked for.
  bool Pause(DWORD ms);
  // The size and modification time a failure is remembered with.
  struct FileStamp {
    std::uintmax_t size = 0;
    std::int64_t time = 0;
    bool exists = false;
    bool operator==(const FileStamp&) const = default;
  };
  static FileStamp StampOf(const std::string& path);

  mutable std::mutex m_lock;
  std::map<std::string, std::string> m_queue;  // video -> picture
  std::map<std::string, FileStamp> m_failed;    // video -> the file as it was when its run failed
  bool m_finished = true;
  bool m_stop = false;
  std::thread m_thread;
  std::function<void()> m_ready;
  std::string m_program;
};

class CContentDB;

// The control's thumbnail request for one content: the picture of its first file is
// queued (the worker started when it is not running) and the content's thumbnail_uri
// set to the picture path, which *picture receives. S_FALSE when the content has no
// file or its file's last run failed and the file is unchanged; else the result of the
// database operations.
HRESULT RequestThumbnail(CContentDB& db, ThumbnailWorker& worker, std::int32_t contentId, std::string* picture);
