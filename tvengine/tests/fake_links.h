// Small fakes of the links the recording object uses: the TV graph (its TV language and
// what MarkStart puts into the TV audio device) and the play graph (the play list handed
// over).
#pragma once

#include "tvengine/engine_links.h"

#include <string>
#include <vector>

namespace tvtest {

using namespace pelsetup2;

// The TV graph as far as the recording asks it: its TV language, and what MarkStart puts.
class CFakeTV final : public ILiveTVGraph {
 public:
  int State() const override { return kTVGraphPreview; }
  bool HasGraph() const override { return true; }
  HRESULT FindDeviceInterface(REFIID, void**) override { return E_NOINTERFACE; }
  HRESULT Route(LONG, bool, LONG) override { return S_OK; }
  HRESULT SelectInput(INPUT_TYPE, LONG, bool) override { return S_OK; }
  int SetInput(INPUT_TYPE, ULONG) override { return 0; }
  void SetLineMute(MUTE_STATE) override {}
  ICaptureGraphBuilder2* Builder() const override { return nullptr; }
  IBaseFilter* CaptureFilter() const override { return nullptr; }
  const std::string& CaptureDeviceName() const override { return name_; }
  LONG CountryCode() const override { return 81; }
  const TVChannelRanges& Ranges() const override { return ranges_; }
  const CardDriverCalls* DriverCalls() const override { return nullptr; }
  // The device table of a card whose sub and main sound are swapped.
  LONG GetMappedSoundMode(LONG mode) const override { return mode == 1 ? 20 : mode == 2 ? 10 : 0; }
  void PutTVAudioMode(LONG value) override { put.push_back(value); }
  int StartRecording(const RecordingChannelInfo&) override { return 0; }
  int StopRecording() override { return 0; }
  int GetRecordingFileName(std::string&) override { return 8; }
  int GetRecordingInfoPath(std::string&) override { return 8; }
  int GetRecordingElapsed(bool&, LONGLONG&) override { return 0; }
  void SetLiveDisplayMode(int) override {}
  HRESULT RecLock2() override { return S_OK; }
  HRESULT RecUnlock2() override { return S_OK; }
  DWORD EnableFlagsWord() const override { return 0; }
  LONG CurrentTVLang() const override { return lang; }

  LONG lang = TVL_Normal;
  std::vector<LONG> put;

 private:
  std::string name_;
  TVChannelRanges ranges_;
};

class CFakePlay final : public IPlayGraphLink {
 public:
  bool HasGraph() const override { return false; }
  void RefreshStoppedFlags(bool) override {}
  void SetSinglePlayList(const std::string& base) override { lists.push_back(base); }
  std::vector<std::string> lists;
};

}  // namespace tvtest
