// A stand-in for the live TV graph as the tuning engines see it: it records the calls
// that matter to them, answers tuning with a chosen result, and hands out the builder,
// the capture filter and the device interfaces of whatever graph the test gives it
// (a real filter graph with a simulated card, or nothing).
#pragma once

#include "platform/com/unknown.h"
#include "tvengine/engine_links.h"

#include <functional>
#include <string>
#include <vector>

namespace tvtest {

class CFakeLiveTV : public pelsetup2::ILiveTVGraph {
 public:
  std::vector<std::string> calls;
  int setInputResult = 0;
  std::function<void()> onSetInput;  // runs inside SetInput (to look at the mute meanwhile)
  HRESULT selectResult = S_OK;
  ICaptureGraphBuilder2* builder = nullptr;
  IBaseFilter* capture = nullptr;
  // The device interfaces: the tuner's (IAMTVTuner, IAMTuner) and any other asked for.
  IUnknown* tuner = nullptr;
  std::string deviceName;
  LONG country = 81;
  pelsetup2::TVChannelRanges ranges;
  const pelsetup2::CardDriverCalls* driverCalls = nullptr;

  void Add(std::string c) { calls.push_back(std::move(c)); }

  int State() const override { return pelsetup2::kTVGraphPreview; }
  bool HasGraph() const override { return builder != nullptr; }
  HRESULT FindDeviceInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!tuner) return E_NOINTERFACE;
    return tuner->QueryInterface(iid, out);
  }
  HRESULT Route(LONG video, bool force, LONG audio) override {
    Add("route " + std::to_string(video) + (force ? " forced " : " ") + std::to_string(audio));
    return S_OK;
  }
  HRESULT SelectInput(INPUT_TYPE type, LONG value, bool force) override {
    Add("select " + std::to_string(type) + " " + std::to_string(value) + (force ? " forced" : ""));
    return selectResult;
  }
  int SetInput(INPUT_TYPE type, ULONG channel) override {
    Add("input " + std::to_string(type) + " " + std::to_string(channel));
    if (onSetInput) onSetInput();
    return setInputResult;
  }
  void SetLineMute(MUTE_STATE state) override { Add("line mute " + std::to_string(state)); }
  ICaptureGraphBuilder2* Builder() const override { return builder; }
  IBaseFilter* CaptureFilter() const override { return capture; }
  const std::string& CaptureDeviceName() const override { return deviceName; }
  LONG CountryCode() const override { return country; }
  const pelsetup2::TVChannelRanges& Ranges() const override { return ranges; }
  const pelsetup2::CardDriverCalls* DriverCalls() const override { return driverCalls; }
  LONG GetMappedSoundMode(LONG mode) const override { return mode; }
  void PutTVAudioMode(LONG) override {}
  int StartRecording(const pelsetup2::RecordingChannelInfo&) override { return 1; }
  int StopRecording() override { return 1; }
  int GetRecordingFileName(std::string&) override { return 1; }
  int GetRecordingInfoPath(std::string&) override { return 1; }
  int GetRecordingElapsed(bool& recording, LONGLONG& seconds) override {
    recording = false;
    seconds = 0;
    return 1;
  }
  void SetLiveDisplayMode(int) override {}
  HRESULT RecLock2() override { return S_OK; }
  HRESULT RecUnlock2() override { return S_OK; }
  DWORD EnableFlagsWord() const override { return 0; }
};

}  // namespace tvtest
