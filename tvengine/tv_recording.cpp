// The TV graph's recordings: a recording starts and stops inside the running preview, is
// split into a new file when it reaches the size limit, and answers its folder, file
// name, information file and elapsed time.
#include "tvengine/tv_graph.h"

#include "engine/graph/graph_helpers.h"
#include "filters/VELVIEW/velview_interfaces.h"
#include "platform/win/codepage.h"
#include "platform/win/trace.h"
#include "tvengine/cap_exec.h"
#include "tvengine/device_lookup_fns.h"
#include "tvengine/path_join.h"
#include "tvengine/reg_key.h"
#include "tvengine/video_display.h"

#include <filesystem>
#include <utility>

PEL_TRACE_CHANNEL(tvgraph);

namespace pelsetup2 {

int CLiveTVGraph::StartRecording(const RecordingChannelInfo& info) {
  if (state_ == kTVGraphFailed) return 0;
  if (!graph_) return 2;
  {
    CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kSettingKey, KEY_READ) == ERROR_SUCCESS) {
      maxRecSizeMB_ = key.GetDwordOr(pel::reg::kMaxRecFileSize.name, 0);
      recordLevel_ = key.GetDwordOr(pel::reg::kAudioSelectRecordLevel.name,
                                    static_cast<DWORD>(recordLevel_ * 10000)) /
                     10000.0;
    } else {
      maxRecSizeMB_ = 0;
    }
  }
  recInfo_ = info;

  TakeRenderChainDown();
  if (BuildPreview() != S_OK) return 6;

  HRESULT hr = S_OK;
  rec_ = std::make_shared<APE::CCapExec>(recInfo_, engine_);
  if (!audioCapture_) {
    if (devices_ && FindFilterByFriendlyName(devices_, CLSID_AudioInputDeviceCategory, &audioCapture_,
                                             audioCaptureName_)) {
      std::u16string name;
      pel::Utf8ToUtf16(audioCaptureName_, name);
      if (FAILED(graph_->AddFilter(audioCapture_, name.c_str()))) {
        audioCapture_.Release();
        hr = E_FAIL;
      }
    } else {
      hr = E_FAIL;
    }
  }
  if (SUCCEEDED(hr)) {
    CComPtr<IBaseFilter> source;
    std::u16string rendererName;
    pel::Utf8ToUtf16(kVideoRendererName, rendererName);
    if (FAILED(graph_->FindFilterByName(rendererName.c_str(), &source)) || !source) source = capture_;
    hr = rec_->Begin(builder_, source, audioCapture_);
  }
  if (FAILED(hr)) {
    PEL_TRACE(tvgraph, "recording not started (%08x); back to the preview", static_cast<unsigned>(hr));
    // Nothing was recorded: what the recording object wrote (its information file says
    // "recording") goes.
    const auto failed = std::exchange(rec_, nullptr);
    state_ = kTVGraphRecording;
    RestartPreview();
    ApplyPreviewFlags();
    state_ = kTVGraphPreview;
    engine_.Notify(kNotifyRecording);
    engine_.Notify(kNotifyTVFlags);
    failed->DeleteFiles();
    StartTimer();
    return 6;
  }

  // The recording level of the chosen input line; a device without it records as it is.
  if (CComPtr<IPin> pin; audioCapture_ && !audioSelectPin_.empty()) {
    pin.Attach(FindPinByName(audioCapture_, audioSelectPin_));
    CComPtr<IAMAudioInputMixer> mixer;
    if (pin && SUCCEEDED(pin->QueryInterface(IAMAudioInputMixer::kIid, reinterpret_cast<void**>(&mixer))) &&
        mixer) {
      mixer->put_Enable(TRUE);
      mixer->put_MixLevel(recordLevel_);
    }
  }
  SelectInput(recInfo_.preset.inputType, static_cast<LONG>(recInfo_.preset.inputNumber), false);
  if (FAILED(SetGraphState(graph_, State_Running))) {
    std::exchange(rec_, nullptr)->DeleteFiles();
    return 6;
  }
  rec_->MarkStart(*this);
  StartTimer();
  engine_.VideoFileStore().Add(rec_->PathBase(), true);
  UpdateQuickClipShelf();
  ApplyRecordingFlags();
  state_ = kTVGraphRecording;
  RefreshPlaybackFlags(false);
  engine_.Notify(kNotifyRecording);
  engine_.Notify(kNotifyTVFlags);
  return 0;
}

int CLiveTVGraph::RestartPreview() {
  KillTimer();
  if (!graph_) return 2;
  EndRecording();
  TakeRenderChainDown();
  if (audioCapture_) {
    graph_->RemoveFilter(audioCapture_);
    audioCapture_.Release();
  }
  if (BuildPreview() == S_OK) {
    CComPtr<IVideoRendererControl> control;
    CComPtr<IBaseFilter> renderer;
    std::u16string rendererName;
    pel::Utf8ToUtf16(kVideoRendererName, rendererName);
    if (SUCCEEDED(graph_->FindFilterByName(rendererName.c_str(), &renderer)) && renderer) {
      // The renderer's downstream connection is made again on the preview format.
      IPin* out = GetOutPin(renderer, 0);
      CComPtr<IPin> next;
      if (out && SUCCEEDED(out->ConnectedTo(&next)) && next) {
        graph_->Disconnect(next);
        graph_->Disconnect(out);
        SetPreviewFormat();
        graph_->ConnectDirect(out, next, nullptr);
      }
    }
    if (pendingType_ != Input_Unknown) SelectInput(pendingType_, static_cast<LONG>(pendingChannel_), false);
    ReloadRendererSettings();
    if (CEngineVideoDisplay* display = engine_.Links().display) {
      IPlayGraphLink* play = engine_.Links().play;
      display->ShowVideo(!(play && play->HasGraph()));
    }
    SetGraphState(graph_, State_Running);
    picture_.ApplyAll();
  }
  SetGraphState(graph_, State_Running);
  UpdateQuickClipShelf();
  return 0;
}

int CLiveTVGraph::StopRecording() {
  if (state_ == kTVGraphFailed) return 0;
  const int r = RestartPreview();
  ApplyPreviewFlags();
  state_ = kTVGraphPreview;
  // The tick goes on watching the sound for a second language.
  StartTimer();
  RefreshPlaybackFlags(false);
  engine_.Notify(kNotifyRecording);
  engine_.Notify(kNotifyTVFlags);
  return r;
}

void CLiveTVGraph::EndRecording() {
  if (const auto rec = std::exchange(rec_, nullptr)) rec->End();
}

void CLiveTVGraph::CheckRecordingSize() {
  if (maxRecSizeMB_ == 0 || !rec_) return;
  const LONG size = rec_->GetFileSizeMB();
  if (size < 0 || static_cast<DWORD>(size) < maxRecSizeMB_) return;
  PEL_TRACE(tvgraph, "recording reached %ld MB: going on in a new file", static_cast<long>(size));
  RestartPreview();
  StartRecording(recInfo_);
}

int CLiveTVGraph::GetRecordingFolder(std::string& folder) {
  if (!rec_) return 8;
  folder = rec_->Folder();
  return 0;
}

int CLiveTVGraph::GetRecordingFileName(std::string& name) {
  if (state_ != kTVGraphRecording || !rec_) return 8;
  name = rec_->FileName();
  return 0;
}

int CLiveTVGraph::GetRecordingInfoPath(std::string& path) {
  std::string folder, name;
  int r = GetRecordingFolder(folder);
  if (r != 0) return r;
  if ((r = GetRecordingFileName(name)) != 0) return r;
  path = JoinFolder(folder, name) + ".INI";
  return 0;
}

int CLiveTVGraph::ReadRecordingInfo(VideoFileEntry& entry) {
  std::string path;
  if (GetRecordingInfoPath(path) != 0) return 1;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return 1;
  entry = engine_.VideoFileStore().ReadInfo(path);
  return 0;
}

int CLiveTVGraph::GetRecordingElapsed(bool& recording, LONGLONG& seconds) {
  recording = state_ == kTVGraphRecording && rec_;
  seconds = rec_ ? rec_->GetElapsedSeconds() : 0;
  return 0;
}

}  // namespace pelsetup2
