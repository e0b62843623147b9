// What the player tests share: the playback filters registered from their modules, clips
// that ffmpeg makes (MPEG-2 program streams and other containers), contents registered in
// the instance's real database, an offscreen owner window for the renderer, a fake clock
// that the tests advance, and small stand-ins for the controller, its callback and the
// recorder. ffmpeg's frames and ffprobe's durations are the oracles.
#pragma once

#include "engine/player/player.h"
#include "engine/player/video_display.h"
#include "filters/VELVIEW/velview_interfaces.h"
#include "interface/app_callback.h"
#include "interface/null_app_controller.h"
#include "interface/settings.h"
#include "platform/com/class_table.h"
#include "platform/dshow/system_filters.h"
#include "platform/media/media_filters.h"
#include "platform/win/ascii.h"
#include "testkit/manual_timers.h"
#include "testkit/playback_checks.h"
#include "testkit/sql.h"
#include "testkit/testkit.h"

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <thread>

namespace playtest {

namespace fs = std::filesystem;
using pel::testkit::RunProgram;
using pel::testkit::Sql;
using pel::testkit::Ffmpeg;
using pel::testkit::FfmpegFrame;
using pel::testkit::ProbeDuration;
using pel::testkit::Psnr;
using pel::testkit::Pump;

// A clock whose time moves only when the test says so; sleeps pass real time (the
// renderer's streaming thread needs it) without moving the clock.
class FakeClock : public IPlayClock, public pel::testkit::CManualTimers {
 public:
  DWORD TickCount() override { return now; }
  UINT_PTR StartTimer(DWORD periodMs, std::function<void()> fn) override {
    return Add(periodMs, [fn = std::move(fn)](UINT_PTR, DWORD) { fn(); });
  }
  void StopTimer(UINT_PTR id) override { timers.erase(id); }
  void Sleep(DWORD ms) override { Pump(static_cast<int>(ms)); }
  size_t Running() const { return timers.size(); }
};

class FakeController final : public CNullAppController {
 public:
  IPlayGraph* GetPlayGraph() override { return player; }
  int GetViewMode() override { return viewMode; }
  void SetViewMode(int mode) override { viewMode = mode; }
  int GetDeviceNumber() override { return deviceNumber; }

  IPlayGraph* player = nullptr;
  int viewMode = 1;
  int deviceNumber = 0;
};

class FakeCallback final : public IPlaybackCallback {
 public:
  void Notify(DWORD event) override { ++events[static_cast<int>(event)]; }
  void OnPlaybackStarted(bool, bool) override { ++started; }
  void OnPlaybackEnded(bool clearStates) override {
    ++ended;
    lastEndCleared = clearStates;
  }
  void OnVideoAreaChanged() override {}
  HRESULT RecordCurrentStation() override {
    ++recordRequests;
    return recordAnswer;
  }
  std::map<int, int> events;
  int started = 0, ended = 0, recordRequests = 0;
  bool lastEndCleared = false;
  HRESULT recordAnswer = S_OK;
};

class FakePreview final : public IPreviewState {
 public:
  bool IsPreviewAvailable() override { return preview; }
  void SetDeviceReleased(bool released) override { releasedCalls.push_back(released); }
  bool preview = false;
  std::vector<bool> releasedCalls;
};

// A clip of seconds length: a moving test picture and a tone, in the container that the
// file's extension names (any case), with the codecs the recorder's formats write there:
// ".mpg" an MPEG-2 program stream; ".avi" MPEG-4 and Layer-3; ".mp4" H.264 and AAC;
// ".wmv" Windows Media Video 8 and Windows Media Audio.
inline std::string MakeClip(const std::string& name, int seconds, const std::string& pattern = "testsrc2",
                            const std::string& size = "720x480") {
  const std::string path = pel::testkit::RootPath("clips/" + name);
  if (fs::exists(path)) return path;
  fs::create_directories(fs::path(path).parent_path());
  std::vector<std::string> a{"-f", "lavfi", "-i", pattern + "=size=" + size + ":rate=30000/1001", "-f", "lavfi", "-i",
                             "sine=frequency=440:sample_rate=48000", "-t", std::to_string(seconds)};
  const std::string ext = pel::AsciiLower(fs::path(path).extension().string());
  if (ext == ".mpg")
    a.insert(a.end(), {"-c:v", "mpeg2video", "-b:v", "6M", "-g", "15", "-bf", "2", "-c:a", "mp2", "-b:a", "192k",
                       "-f", "vob"});
  else if (ext == ".avi")
    a.insert(a.end(), {"-c:v", "mpeg4", "-q:v", "3", "-c:a", "mp3", "-f", "avi"});
  else if (ext == ".mp4")
    a.insert(a.end(), {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "mp4"});
  else if (ext == ".wmv")
    a.insert(a.end(), {"-c:v", "wmv2", "-b:v", "4M", "-c:a", "wmav2", "-f", "asf"});
  a.push_back(path);
  return Ffmpeg(a) ? path : std::string();
}

inline DWORD FrameCount(IFilterGraph* graph) {
  CComPtr<IBaseFilter> renderer;
  if (!graph || FAILED(graph->FindFilterByName(u"VELMORA Video Renderer", &renderer))) return 0;
  CComPtr<IVideoRendererControl> control;
  renderer->QueryInterface(IVideoRendererControl::kIid, reinterpret_cast<void**>(&control));
  DWORD n = 0;
  if (control) control->GetFrameCount(&n);
  return n;
}

inline fs::path OutDir() {
  fs::path d = fs::path(PEL_BINARY_DIR) / "engine" / "test-output";
  fs::create_directories(d);
  return d;
}

// A content of the files in order, as the recorder registers one; its id.
inline DWORD AddContent(const std::string& title, const std::vector<std::string>& files, int tuner = -1,
                        int statusFlag = 0) {
  Sql("INSERT INTO content_data (content_title, tuner, status_flag, import_form) VALUES ('" + title + "', " +
      std::to_string(tuner) + ", " + std::to_string(statusFlag) + ", 2)");
  const DWORD id = static_cast<DWORD>(std::stoul(Sql("SELECT MAX(content_id) FROM content_data")));
  for (size_t i = 0; i < files.size(); ++i)
    Sql("INSERT INTO file_data (content_id, file_uri, file_index, file_size) VALUES (" + std::to_string(id) + ", '" +
        files[i] + "', " + std::to_string(i) + ", " + std::to_string(fs::file_size(files[i])) + ")");
  return id;
}

// The modules of the playback filters, registered once per test program.
inline void RegisterPlaybackModules() {
  static bool done = [] {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    EXPECT_EQ(pel::RegisterSystemFilters(), S_OK);
    // The container types (AVI, MP4, ASF) the system's source recognises; the filters come
    // from the modules below.
    EXPECT_EQ(pel::RegisterMediaFileTypes(), S_OK);
    for (const char* m : {PEL_MUXLAB_MODULE, PEL_MPEGCODEC_MODULE, PEL_SHIFTFILE_MODULE, PEL_VELVIEW_MODULE,
                          PEL_MEDIA_MODULE, PEL_METERFRAME_MODULE})
      EXPECT_EQ(pel::RegisterModule(m), S_OK) << m;
    return true;
  }();
  (void)done;
}

// The player of one viewer with its fakes and an offscreen owner window.
struct Viewer {
  explicit Viewer(int device = 0) {
    settings.waitMuteOn = 0;
    settings.delayMuteOff = 0;
    controller.deviceNumber = device;
    // The pictures are compared with ffmpeg's frames: the renderer's colour control (on
    // with the "Display01" picture once the player writes the missing settings) is off.
    EXPECT_EQ(pel::testkit::SetRegDword(HKEY_CURRENT_USER, pel::reg::kRendererKey, pel::reg::kUseColorControl.name, 0),
              ERROR_SUCCESS);
    display = std::make_unique<CVideoDisplay>(&controller);
    window.resize(640, 480);
    window.show();
    display->SetOwnerWindow(reinterpret_cast<HWND>(&window));
    player = std::make_unique<CPlayGraph>(&controller, &callback, display.get(), &preview, settings, clock);
    controller.player = player.get();
    player->Initialize();
  }
  ~Viewer() {
    player->Close();
    controller.player = nullptr;
    player.reset();
    display->StopTimer();
  }
  // Waits until a paused or running graph has settled after a seek or a state change.
  void Settle() {
    CComPtr<IMediaControl> control;
    if (IFilterGraph* g = player->GetFilterGraph()) g->QueryInterface(IMediaControl::kIid, reinterpret_cast<void**>(&control));
    for (int i = 0; control && i < 100; ++i) {
      OAFilterState s = 0;
      if (control->GetState(0, &s) == S_OK) break;
      Pump(10);
    }
    Pump(30);
  }
  REFERENCE_TIME Position() {
    REFERENCE_TIME p = 0;
    player->GetPosition(&p);
    return p;
  }

  CSettings settings;
  FakeClock clock;
  FakeController controller;
  FakeCallback callback;
  FakePreview preview;
  QWidget window;
  std::unique_ptr<CVideoDisplay> display;
  std::unique_ptr<CPlayGraph> player;
};

}  // namespace playtest
