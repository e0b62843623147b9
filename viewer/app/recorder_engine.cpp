#include "viewer/app/recorder_engine.h"

#include "engine/recorder/sleep_inhibitor.h"
#include "engine/recorder/tv_graph.h"
#include "engine/recorder/video_quality.h"
#include "foundation/content/content_service.h"
#include "platform/dshow/device_interfaces.h"
#include "platform/win/codepage.h"
#include "platform/win/trace.h"

PEL_TRACE_CHANNEL(viewer);

namespace {

// The controller's callback as the recorder calls it.
class CRecorderCallback final : public IRecorderCallback {
 public:
  explicit CRecorderCallback(IViewerCallback* viewer) : viewer_(viewer) {}
  void Notify(DWORD code) override {
    if (viewer_) viewer_->Notify(code);
  }
  void NotifyPair(DWORD first, DWORD second) override {
    if (viewer_) viewer_->NotifyPair(first, second);
  }
  void EnablePlayback(bool enable) override {
    if (viewer_) viewer_->EnablePlayback(enable);
  }
  bool HasPlayGraph() override { return viewer_ && viewer_->HasPlayGraph(); }
  void OnTVStarted(const std::string& captureFilterName) override {
    if (viewer_) viewer_->OnTVStarted(captureFilterName);
  }
  void OnTVStopped() override {
    if (viewer_) viewer_->OnTVStopped();
  }
  void RestoreTVAudio() override {
    if (viewer_) viewer_->RestoreTVAudio();
  }
  int GetActiveSource() override { return viewer_ ? viewer_->GetActiveSource() : kSourceTV; }

 private:
  IViewerCallback* viewer_;
};

// The members are made in this order and go in the reverse one: the recorder last made,
// first gone, while the callback, the content service and the sleep lock it uses still live.
class CTVRecorderEngine final : public IRecorderEngine {
 public:
  CTVRecorderEngine(IAppController* controller, IViewerCallback* callback, const std::string& deviceName,
                    const std::u16string& devicePath, IVideoDisplay* display)
      : callback_(callback), graph_(controller, &callback_, display, &content_, deviceName, devicePath) {
    graph_.SetSleepInhibitor(&sleepLock_);
  }

  IRecorderControl* Control() override { return &graph_; }
  IVolumeTarget* Volume() { return &graph_; }
  ITunerAccess* Tuner() override { return &graph_; }
  int StartPreview(bool singleView, HWND ownerWindow) override { return graph_.StartPreview(singleView, ownerWindow); }
  void StopGraph() override { graph_.StopGraph(); }
  int StartCapture(const RecordRequest& request, bool singleView, bool mainDisplay) override {
    const int rc = graph_.StartCapture(request, singleView, mainDisplay);
    if (rc != kCaptureStarted) PEL_TRACE(viewer, "recording \"%s\" did not start: %d", request.title.c_str(), rc);
    return rc;
  }
  int StopCapture() override { return graph_.StopCapture(); }
  bool IsRecording() override {
    bool recording = false;
    graph_.IsRecording(&recording, nullptr);
    return recording;
  }
  bool IsCaptureRunning() override { return graph_.IsCaptureRunning(); }
  bool IsPreviewAvailable() override { return graph_.IsPreviewAvailable(); }
  void PrepareForCommand() override { graph_.PrepareForCommand(); }
  void UpdateEnableFlags(bool recording) override { graph_.UpdateEnableFlags(recording); }
  void SetLock(bool locked) override { graph_.SetLock(locked); }
  void GetTitle(std::string& title) override { graph_.GetTitle(title); }
  void GetGenre(std::string& genre) override { graph_.GetGenre(genre); }
  int GetCurrentTVLangMode() override { return graph_.GetCurrentTVLangMode(); }
  void SetDeviceReleased(bool released) override { graph_.SetDeviceReleased(released); }
  // The recorder's graph and the player's are separate: the live picture stays.
  bool CanPreviewDuringPlayback() override { return true; }
  int GetYCSeparation() override { return graph_.Device() ? graph_.GetYCSeparation() : 0; }
  int GetGhostReducer() override { return graph_.Device() ? graph_.GetGhostReducer() : 0; }
  bool SetYCSeparation(int mode) override { return graph_.Device() && graph_.SetYCSeparation(mode); }
  bool SetGhostReducer(bool on) override { return graph_.Device() && graph_.SetGhostReducer(on); }
  bool SetVideoQuality(long hue, long saturation, long brightness, long contrast, long sharpness) override {
    CVideoQuality* quality = graph_.GetVideoQuality();
    if (!quality) return false;
    bool ok = quality->Set(VideoProcAmp_Hue, hue);
    ok = quality->Set(VideoProcAmp_Saturation, saturation) && ok;
    ok = quality->Set(VideoProcAmp_Brightness, brightness) && ok;
    ok = quality->Set(VideoProcAmp_Contrast, contrast) && ok;
    ok = quality->Set(VideoProcAmp_Sharpness, sharpness) && ok;
    return ok;
  }
  void CreateDevice() override { graph_.CreateDevice(); }
  void ReleaseDevice() override { graph_.ReleaseDevice(); }
  LRESULT CheckDeviceFirmware(WPARAM wParam, LPARAM lParam) override {
    return graph_.CheckDeviceFirmware(wParam, lParam);
  }
  void SetRendererMode(int mode) override { graph_.SetRendererMode(mode); }
  bool IsAnalogAudioOutput() override { return graph_.IsAnalogAudioOutput(); }
  void ApplyVideoQuality(bool bind, bool save) override { graph_.ApplyVideoQuality(bind, save); }

 private:
  CRecorderCallback callback_;
  CContentService content_;
  CLogindSleepInhibitor sleepLock_;
  CTVGraph graph_;
};

}  // namespace

std::unique_ptr<IRecorderEngine> MakeTVRecorderEngine(IAppController* controller, IViewerCallback* callback,
                                                      const std::u16string& devicePath,
                                                      const std::u16string& deviceName, IVideoDisplay* display) {
  std::string name;
  pel::Utf16ToUtf8(deviceName, name);
  return std::make_unique<CTVRecorderEngine>(controller, callback, name, devicePath, display);
}

IVolumeTarget* RecorderVolumeOf(IRecorderEngine* recorder) {
  auto* own = dynamic_cast<CTVRecorderEngine*>(recorder);
  return own ? own->Volume() : nullptr;
}
