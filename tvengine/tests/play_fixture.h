// What the play graph's tests share: the playback filters registered from their modules,
// MPEG-2 program streams that ffmpeg makes, an application engine with the play graph on
// a clock the tests advance, an offscreen owner window, and small fakes of the live TV
// graph and the channel manager.
#pragma once

#include "filters/VELVIEW/velview_interfaces.h"
#include "platform/com/class_table.h"
#include "platform/dshow/system_filters.h"
#include "platform/media/media_filters.h"
#include "platform/win/codepage.h"
#include "testkit/manual_timers.h"
#include "testkit/playback_checks.h"
#include "testkit/testkit.h"
#include "tvengine/app_engine.h"
#include "tvengine/movie_info.h"
#include "tvengine/play_graph.h"
#include "tvengine/reg_key.h"
#include "tvengine/tests/fake_links.h"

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
using namespace pelsetup2;
using pel::testkit::Ffmpeg;
using pel::testkit::FfmpegFrame;
using pel::testkit::ProbeDuration;
using pel::testkit::Psnr;
using pel::testkit::Pump;

// A clock whose time moves only when the test says so. Sleeps pass real time (the
// graph's streaming threads need it) without moving the clock.
class FakeClock final : public IPlayClock, public pel::testkit::CManualTimers {
 public:
  DWORD TickCount() override { return now; }
  UINT_PTR SetTimer(UINT ms, TIMERPROC proc) override {
    return Add(ms, [proc](UINT_PTR id, DWORD at) { proc(nullptr, WM_TIMER, id, at); });
  }
  void KillTimer(UINT_PTR id) override { timers.erase(id); }
  void Sleep(DWORD ms) override { Pump(static_cast<int>(ms)); }
};

// The live TV graph as the play graph sees it: a state, and a log of what it was asked.
class FakeTV final : public tvtest::CStubTV {
 public:
  FakeTV() { name = "Sim Capture"; }
  int State() const override { return state; }
  bool HasGraph() const override { return state != kTVGraphNotBuilt; }
  LONG GetMappedSoundMode(LONG mode) const override { return mode; }
  void PutTVAudioMode(LONG) override {}
  int StartRecording(const RecordingChannelInfo& info) override {
    recorded = info;
    calls.push_back("record");
    if (startResult == 0 && onRecord) onRecord();
    return startResult;
  }
  int GetRecordingFileName(std::string& n) override {
    n.clear();
    return 0;
  }
  int GetRecordingInfoPath(std::string& p) override {
    p.clear();
    return 0;
  }
  void SetLiveDisplayMode(int mode) override { calls.push_back("display " + std::to_string(mode)); }
  HRESULT RecLock2() override {
    calls.push_back("lock");
    return S_OK;
  }
  HRESULT RecUnlock2() override {
    calls.push_back("unlock");
    return S_OK;
  }
  int StopRecording() override {
    calls.push_back("stop recording");
    state = kTVGraphPreview;
    return 0;
  }

  int state = kTVGraphPreview;
  int startResult = 0;
  std::function<void()> onRecord;  // the recording's hand-off to the play graph
  RecordingChannelInfo recorded;
  std::vector<std::string> calls;
};

class FakeChannels final : public IChannelManagerLink {
 public:
  PresetEntry CurrentEntry() const override { return entry; }
  PresetEntry entry;
};

// A small MPEG-2 program stream (or, for ".wmv", Windows Media) of a moving test picture
// and a tone, made once per test program in the instance root.
inline std::string MakeClip(const std::string& name, int seconds, const std::string& pattern = "testsrc2") {
  const std::string path = pel::testkit::RootPath("clips/" + name);
  if (fs::exists(path)) return path;
  fs::create_directories(fs::path(path).parent_path());
  std::vector<std::string> a{"-f", "lavfi", "-i", pattern + "=size=352x240:rate=30000/1001",
                             "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                             "-t", std::to_string(seconds)};
  if (name.ends_with(".wmv"))
    a.insert(a.end(), {"-c:v", "wmv2", "-b:v", "1M", "-c:a", "wmav2", "-f", "asf"});
  else
    a.insert(a.end(), {"-c:v", "mpeg2video", "-b:v", "2M", "-g", "15", "-bf", "2", "-c:a", "mp2",
                       "-b:a", "128k", "-f", "vob"});
  a.push_back(path);
  return Ffmpeg(a) ? path : std::string();
}

// A clip with its recording information file (path base + ".INI"), as a recording leaves
// them; extra keys of the section are written as given.
inline std::string MakeRecording(const std::string& name, int seconds,
                                 const std::map<std::string, std::string>& keys = {},
                                 const std::string& pattern = "testsrc2") {
  const std::string clip = MakeClip(name, seconds, pattern);
  if (clip.empty()) return clip;
  const std::string info = fs::path(clip).replace_extension(".INI").string();
  fs::remove(info);
  WriteMovieString(info, "title", name);
  for (const auto& [k, v] : keys) WriteMovieString(info, k.c_str(), v);
  return clip;
}

inline std::string InfoOf(const std::string& clip) {
  return fs::path(clip).replace_extension(".INI").string();
}

inline fs::path OutDir() {
  fs::path d = fs::path(PEL_BINARY_DIR) / "tvengine" / "test-output";
  fs::create_directories(d);
  return d;
}

// The filter graph's filters by name.
inline std::vector<std::string> FilterNames(IGraphBuilder* graph) {
  std::vector<std::string> names;
  CComPtr<IEnumFilters> e;
  if (!graph || FAILED(graph->EnumFilters(&e)) || !e) return names;
  IBaseFilter* f = nullptr;
  while (e->Next(1, &f, nullptr) == S_OK) {
    FILTER_INFO info{};
    if (SUCCEEDED(f->QueryFilterInfo(&info))) {
      std::string n;
      pel::Utf16ToUtf8(reinterpret_cast<const char16_t*>(info.achName), n);
      names.push_back(n);
      if (info.pGraph) info.pGraph->Release();
    }
    f->Release();
  }
  return names;
}

inline CComPtr<IVideoRendererControl> Renderer(IGraphBuilder* graph) {
  CComPtr<IBaseFilter> f;
  CComPtr<IVideoRendererControl> c;
  if (graph && SUCCEEDED(graph->FindFilterByName(u"VELMORA Video Renderer2", &f)) && f)
    f->QueryInterface(IVideoRendererControl::kIid, reinterpret_cast<void**>(&c));
  return c;
}

// The playback rate as the renderer's seeking reports it (the graph's when it has none).
inline double Rate(IGraphBuilder* graph) {
  CComPtr<IBaseFilter> f;
  CComPtr<IMediaSeeking> s;
  if (graph && SUCCEEDED(graph->FindFilterByName(u"VELMORA Video Renderer2", &f)) && f)
    f->QueryInterface(IMediaSeeking::kIid, reinterpret_cast<void**>(&s));
  if (!s && graph) graph->QueryInterface(IMediaSeeking::kIid, reinterpret_cast<void**>(&s));
  double v = 0;
  if (s) s->GetRate(&v);
  return v;
}

inline DWORD FrameCount(IGraphBuilder* graph) {
  DWORD n = 0;
  if (auto c = Renderer(graph)) c->GetFrameCount(&n);
  return n;
}

inline OAFilterState GraphStateOf(IGraphBuilder* graph) {
  CComPtr<IMediaControl> mc;
  OAFilterState s = -1;
  if (graph) graph->QueryInterface(IMediaControl::kIid, reinterpret_cast<void**>(&mc));
  if (mc) mc->GetState(1000, &s);
  return s;
}

// The level of the graph's audio renderer "Default DirectSound Device"; 1 when unreadable.
inline LONG GraphVolume(IGraphBuilder* graph) {
  CComPtr<IBaseFilter> renderer;
  CComPtr<IBasicAudio> audio;
  LONG v = 1;
  if (graph && SUCCEEDED(graph->FindFilterByName(u"Default DirectSound Device", &renderer)) && renderer)
    renderer->QueryInterface(IBasicAudio::kIid, reinterpret_cast<void**>(&audio));
  if (audio) audio->get_Volume(&v);
  return v;
}

inline void SetSetting(const char* name, DWORD value) {
  CRegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kSettingKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
  ASSERT_EQ(key.SetDword(name, value), ERROR_SUCCESS);
}

// The modules of the playback filters, registered once per test program.
inline void RegisterPlaybackModules() {
  static bool done = [] {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    EXPECT_EQ(pel::RegisterSystemFilters(), S_OK);
    EXPECT_EQ(pel::RegisterMediaFileTypes(), S_OK);
    for (const char* m : {PEL_MUXLAB_MODULE, PEL_MPEGCODEC_MODULE, PEL_SHIFTFILE_MODULE, PEL_VELVIEW_MODULE, PEL_MEDIA_MODULE})
      EXPECT_EQ(pel::RegisterModule(m), S_OK) << m;
    return true;
  }();
  (void)done;
}

// An application engine with its play graph on the fake clock, an offscreen owner window,
// the fakes linked in and the playback notifications counted.
struct PlayRig {
  PlayRig() {
    window.resize(352, 240);
    window.show();
    play.SetOwnerWindow(reinterpret_cast<HWND>(&window));
    engine.SetPlayGraph(&play);
    engine.Links().play = &play;
    engine.Links().tv = &tv;
    engine.Links().channels = &channels;
    engine.AddListener(&listener);
    play.LoadSettings(false);
  }
  ~PlayRig() {
    play.Close();
    engine.RemoveListener(&listener);
  }
  LONGLONG Position() {
    LONGLONG p = -1;
    play.GetPosition(&p);
    return p;
  }
  double Seconds() { return Position() / 1e7; }
  LONGLONG Duration() {
    LONGLONG d = -1;
    play.GetDuration(&d);
    return d;
  }
  std::string SourceFile() {
    CComPtr<IBaseFilter> source;
    CComPtr<IFileSourceFilter> load;
    if (!play.Graph() || FAILED(play.Graph()->FindFilterByName(u"Source Filter", &source))) return {};
    source->QueryInterface(IFileSourceFilter::kIid, reinterpret_cast<void**>(&load));
    WCHAR* file = nullptr;
    std::string s;
    if (load && SUCCEEDED(load->GetCurFile(&file, nullptr)) && file) {
      pel::Utf16ToUtf8(reinterpret_cast<const char16_t*>(file), s);
      CoTaskMemFree(file);
    }
    return s;
  }

  CAppEngine engine;
  FakeClock clock;
  FakeTV tv;
  FakeChannels channels;
  QWidget window;
  CPlayGraph play{engine, &clock};
  int notifications = 0;
  AppEngineListener listener = [this](DWORD code, CAppEngine*) {
    if (code == kNotifyPlayback) ++notifications;
    return true;
  };
};

inline DWORD Bits(std::initializer_list<ENABLE_FLAGS_PLAY> flags) {
  DWORD w = 0;
  for (ENABLE_FLAGS_PLAY f : flags) w |= 1u << f;
  return w;
}

}  // namespace playtest
