// Small engines for the controller's tests: each records the calls it receives (one line
// per call, in order) and the recorder plays a recording by its state alone.
#pragma once

#include "viewer/app/engines.h"

#include <memory>
#include <string>
#include <vector>

struct CallLog {
  std::vector<std::string> calls;
  void Add(std::string c) { calls.push_back(std::move(c)); }
  bool Has(const std::string& c) const {
    for (const auto& x : calls)
      if (x == c) return true;
    return false;
  }
  int Count(const std::string& c) const {
    int n = 0;
    for (const auto& x : calls) n += x == c;
    return n;
  }
};

class CFakeTuner final : public ITunerAccess {
 public:
  explicit CFakeTuner(CallLog* log) : log_(log) {}
  HRESULT SetChannel(DWORD input, DWORD channel) override {
    log_->Add("tune " + std::to_string(input) + " " + std::to_string(channel));
    return S_OK;
  }

 private:
  CallLog* log_;
};

class CFakeRecorder final : public IRecorderEngine {
 public:
  CFakeRecorder(CallLog* log, IViewerCallback* callback) : log_(log), callback_(callback), tuner_(log) {}
  IRecorderControl* Control() override { return nullptr; }
  ITunerAccess* Tuner() override { return &tuner_; }
  int StartPreview(bool single, HWND) override {
    log_->Add(std::string("StartPreview ") + (single ? "single" : "several"));
    return 0;
  }
  void StopGraph() override { log_->Add("StopGraph"); }
  int StartCapture(const RecordRequest& r, bool, bool) override {
    log_->Add("StartCapture");
    last = r;
    if (startAnswer != 0) return startAnswer;
    recording = running = true;
    title = r.title;
    genre = r.genre + "::" + r.subGenre;
    callback_->Notify(9);
    return 0;
  }
  int StopCapture() override {
    log_->Add("StopCapture");
    recording = running = false;
    callback_->Notify(9);
    return 0;
  }
  bool IsRecording() override { return recording; }
  bool IsCaptureRunning() override { return running; }
  bool IsPreviewAvailable() override { return preview; }
  void PrepareForCommand() override { log_->Add("PrepareForCommand"); }
  void UpdateEnableFlags(bool r) override { log_->Add(std::string("UpdateEnableFlags ") + (r ? "1" : "0")); }
  void SetLock(bool l) override {
    locked = l;
    log_->Add(std::string("SetLock ") + (l ? "1" : "0"));
  }
  void GetTitle(std::string& t) override { t = title; }
  void GetGenre(std::string& g) override { g = genre; }
  int GetCurrentTVLangMode() override { return 2; }
  void SetDeviceReleased(bool) override {}
  bool CanPreviewDuringPlayback() override { return true; }
  int GetYCSeparation() override { return 1; }
  int GetGhostReducer() override { return 0; }
  bool SetYCSeparation(int) override { return true; }
  bool SetGhostReducer(bool) override { return true; }
  bool SetVideoQuality(long h, long s, long b, long c, long sh) override {
    log_->Add("SetVideoQuality " + std::to_string(h) + " " + std::to_string(s) + " " + std::to_string(b) + " " +
              std::to_string(c) + " " + std::to_string(sh));
    return true;
  }
  void CreateDevice() override { log_->Add("CreateDevice"); }
  void ReleaseDevice() override { log_->Add("ReleaseDevice"); }
  LRESULT CheckDeviceFirmware(WPARAM, LPARAM) override { return 0; }
  void SetRendererMode(int) override {}
  bool IsAnalogAudioOutput() override { return false; }
  void ApplyVideoQuality(bool, bool) override { log_->Add("ApplyVideoQuality"); }

  bool recording = false, running = false, preview = true, locked = false;
  int startAnswer = 0;
  RecordRequest last;
  std::string title, genre;

 private:
  CallLog* log_;
  IViewerCallback* callback_;
  CFakeTuner tuner_;
};

class CFakePlayer final : public IPlayerEngine {
 public:
  explicit CFakePlayer(CallLog* log) : log_(log) {}
  IPlayGraph* Control() override { return nullptr; }
  void Initialize() override { log_->Add("Player.Initialize"); }
  void Close() override { log_->Add("Player.Close"); }
  void Stop(bool) override { log_->Add("Player.Stop"); }
  int State() override { return 0; }
  HRESULT OpenContent(DWORD id, bool head) override {
    log_->Add("OpenContent " + std::to_string(id) + (head ? " head" : " resume"));
    return S_OK;
  }
  HRESULT Start(int) override {
    log_->Add("Player.Start");
    return S_OK;
  }
  void EnablePlayback(bool) override {}
  bool HasGraph() override { return false; }
  void SetFollowRecording(bool) override {}
  void LoadTrickPlaySettings() override { log_->Add("LoadTrickPlaySettings"); }

 private:
  CallLog* log_;
};

class CFakeDisplay final : public IVideoDisplayEngine {
 public:
  explicit CFakeDisplay(CallLog* log) : log_(log) {}
  void SetOwnerWindow(HWND) override {}
  void ShowVideo(bool) override {}
  void HideVideo(bool) override {}
  void LayoutVideo() override {}
  void RepaintVideo() override {}
  void StopTimer() override {}
  void MarkLiveShown() override {}
  void SetLiveFilterName(const std::string&) override {}
  void ApplyColorValues(long h, long s, long b, long c) override {
    log_->Add("ApplyColorValues " + std::to_string(h) + " " + std::to_string(s) + " " + std::to_string(b) + " " +
              std::to_string(c));
  }
  void ReloadRendererSettings() override { log_->Add("ReloadRendererSettings"); }
  HRESULT CopySnapshotToClipboard() override { return S_OK; }
  void StartSnapshotSeries(const std::string& prefix, int n, int ms) override {
    log_->Add("Snapshots " + std::to_string(n) + " " + std::to_string(ms));
    snapshotPrefix = prefix;
  }
  std::string snapshotPrefix;

 private:
  CallLog* log_;
};

class CFakeAudio final : public IAudioEngine {
 public:
  explicit CFakeAudio(CallLog* log) : log_(log) {}
  MUTE_STATE GetMuteState() override { return MS_MuteOff; }
  void MuteOn(int) override {}
  void MuteOff(int) override {}
  int GetVolume() override { return volume; }
  void SetVolume(int v, int) override { volume = v < 0 ? 0 : v > 10000 ? 10000 : v; }
  void MuteSource(int) override {
    log_->Add("MuteSource");
    muted = true;
  }
  void RestoreVolume(int) override {
    log_->Add("RestoreVolume");
    muted = false;
  }
  void SwitchSource(int) override {}
  void ReapplyTVSound() override {}
  int volume = 5000;
  bool muted = false;

 private:
  CallLog* log_;
};

class CFakeEngines final : public IEngineFactory {
 public:
  std::unique_ptr<IVideoDisplayEngine> MakeDisplay(IAppController*) override {
    auto d = std::make_unique<CFakeDisplay>(&log);
    display = d.get();
    return d;
  }
  std::unique_ptr<IRecorderEngine> MakeRecorder(IAppController*, IViewerCallback* cb, IVideoDisplayEngine*,
                                                const std::u16string& path, const std::u16string&) override {
    devicePath = path;
    if (noRecorder) return nullptr;
    auto r = std::make_unique<CFakeRecorder>(&log, cb);
    recorder = r.get();
    return r;
  }
  std::unique_ptr<IPlayerEngine> MakePlayer(IAppController*, IViewerCallback*, IVideoDisplayEngine*) override {
    auto p = std::make_unique<CFakePlayer>(&log);
    player = p.get();
    return p;
  }
  std::unique_ptr<IAudioEngine> MakeAudio(IRecorderEngine*, IPlayerEngine*, bool) override {
    auto a = std::make_unique<CFakeAudio>(&log);
    audio = a.get();
    return a;
  }
  CallLog log;
  bool noRecorder = false;
  std::u16string devicePath;
  CFakeDisplay* display = nullptr;
  CFakeRecorder* recorder = nullptr;
  CFakePlayer* player = nullptr;
  CFakeAudio* audio = nullptr;
};
