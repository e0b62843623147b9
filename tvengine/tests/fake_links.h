// Small fakes of the links the engine's objects use: an idle TV graph to build fakes on,
// the TV graph as the recording object asks it (its TV language and what MarkStart puts
// into the TV audio device) and the play graph (the play list handed over).
#pragma once

#include "tvengine/engine_links.h"

#include <string>
#include <vector>

namespace tvtest {

using namespace pelsetup2;

// The TV graph with no card behind it: every call answers as an idle graph would. The
// fakes below override what their tests look at.
class CStubTV : public ILiveTVGraph {
 public:
  HRESULT FindDeviceInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT Route(LONG, bool, LONG) override { return S_OK; }
  HRESULT SelectInput(INPUT_TYPE, LONG, bool) override { return S_OK; }
  int SetInput(INPUT_TYPE, ULONG) override { return 0; }
  void SetLineMute(MUTE_STATE) override {}
  ICaptureGraphBuilder2* Builder() const override { return nullptr; }
  IBaseFilter* CaptureFilter() const override { return nullptr; }
  const std::string& CaptureDeviceName() const override { return name; }
  LONG CountryCode() const override { return 81; }
  const TVChannelRanges& Ranges() const override { return ranges; }
  const CardDriverCalls* DriverCalls() const override { return nullptr; }
  int StopRecording() override { return 0; }
  int GetRecordingElapsed(bool& recording, LONGLONG& seconds) override {
    recording = false;
    seconds = 0;
    return 0;
  }
  DWORD EnableFlagsWord() const override { return 0; }

  std::string name;
  TVChannelRanges ranges;
};

// The TV graph as far as the recording asks it: its TV language, and what MarkStart puts.
class CFakeTV final : public CStubTV {
 public:
  int State() const override { return kTVGraphPreview; }
  bool HasGraph() const override { return true; }
  // The device table of a card whose sub and main sound are swapped.
  LONG GetMappedSoundMode(LONG mode) const override { return mode == 1 ? 20 : mode == 2 ? 10 : 0; }
  void PutTVAudioMode(LONG value) override { put.push_back(value); }
  int StartRecording(const RecordingChannelInfo&) override { return 0; }
  int GetRecordingFileName(std::string&) override { return 8; }
  int GetRecordingInfoPath(std::string&) override { return 8; }
  void SetLiveDisplayMode(int) override {}
  HRESULT RecLock2() override { return S_OK; }
  HRESULT RecUnlock2() override { return S_OK; }
  LONG CurrentTVLang() const override { return lang; }

  LONG lang = TVL_Normal;
  std::vector<LONG> put;
};

class CFakePlay final : public IPlayGraphLink {
 public:
  bool HasGraph() const override { return false; }
  void RefreshStoppedFlags(bool) override {}
  void SetSinglePlayList(const std::string& base) override { lists.push_back(base); }
  std::vector<std::string> lists;
};

}  // namespace tvtest
