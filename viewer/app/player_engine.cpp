#include "viewer/app/player_engine.h"

#include "engine/player/player.h"
#include "interface/app_callback.h"
#include "interface/settings.h"

namespace {

// The site as the player's callback, recorder and audio level.
class CSiteViews final : public IPlaybackCallback, public IPreviewState, public IAudioLevel {
 public:
  explicit CSiteViews(IPlayerSite* site) : site_(site) {}
  void Notify(DWORD event) override { site_->Notify(static_cast<int>(event)); }
  void OnPlaybackStarted(bool started, bool embedded) override { site_->OnPlaybackStarted(started, embedded); }
  void OnPlaybackEnded(bool clearStates) override { site_->OnPlaybackEnded(clearStates); }
  void OnVideoAreaChanged() override { site_->OnVideoAreaChanged(); }
  HRESULT RecordCurrentStation() override { return site_->RecordCurrentStation(); }
  bool IsPreviewAvailable() override { return site_->IsPreviewAvailable(); }
  void SetDeviceReleased(bool released) override { site_->SetDeviceReleased(released); }
  LONG GetVolumeDecibel() override { return site_->GetVolumeDecibel(); }
  MUTE_STATE GetMuteState() override { return static_cast<MUTE_STATE>(site_->GetMuteState()); }

 private:
  IPlayerSite* site_;
};

class CPlayerCore final : public IPlayerCore {
 public:
  CPlayerCore(IAppController* controller, IPlayerSite* site, CVideoDisplay* display)
      : views_(site), player_(controller, &views_, display, &views_, GetSettings(), SystemPlayClock()) {
    player_.SetAudioParam(&views_);
  }
  IPlayGraph* Control() override { return &player_; }
  void Initialize() override { player_.Initialize(); }
  void Close() override { player_.Close(); }
  void LoadTrickPlaySettings() override { player_.LoadTrickPlaySettings(); }
  void EnablePlayback(bool clearPause) override { player_.EnablePlayback(clearPause); }
  bool HasGraph() override { return player_.HasGraph(); }
  void SetVolume(long hundredthsOfDb) override { player_.SetVolume(hundredthsOfDb); }
  bool IsAnalogAudioOutput() override { return player_.IsAnalogAudioOutput(); }

 private:
  CSiteViews views_;
  CPlayGraph player_;
};

}  // namespace

std::unique_ptr<IPlayerCore> MakePlayerCore(IAppController* controller, IPlayerSite* site, CVideoDisplay* display) {
  return std::make_unique<CPlayerCore>(controller, site, display);
}
