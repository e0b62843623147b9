// The "ELSA EX-VISION mini": uncompressed video and audio from the capture filter, both
// through the suite's "VELMORA Capture Fractal" (pictures of TV stations pass through; on
// a radio station the fractal draws its generated picture from the sound), and the card's
// remote control, read through the card maker's helper library (and from a Linux input
// device named by the device table's RemoteInputDevice) and turned into key presses and
// application commands for the viewer's main window.
//
//   preview pin -> fractal 0 -> "VELMORA Video Renderer"
//   capture audio -> fractal 1 -> [tee ->] audio renderer
#pragma once

#include "engine/cards/card_bindings.h"
#include "engine/devices/capture_device_base.h"
#include "engine/recorder/video_quality.h"
#include "platform/win/unique_fd.h"

#include <functional>
#include <memory>

// What one remote-control code does: a key of the hot-key table (section, key and the
// packed key code it has by default), or an application command (command != 0).
struct RemoteCodeAction {
  BYTE code;
  const char* section;
  const char* key;
  DWORD defaultKey;
  int command;
};
// Every code that does something, in code order.
const std::vector<RemoteCodeAction>& RemoteCodeActions();

// Where the remote control's messages go: the viewer's main window, and the packed key
// code of a hot-key entry (null: the defaults of RemoteCodeActions). Process-wide; set
// by the viewer when its main window exists.
void SetRemoteControlWindow(HWND window);
using HotKeyLookup = std::function<DWORD(const char* section, const char* key)>;
void SetRemoteHotKeyLookup(HotKeyLookup lookup);
// The message a code posts: false when it posts none.
bool RemoteCodeMessage(int code, UINT& message, WPARAM& wParam, LPARAM& lParam);

class CDeviceMini final : public CCaptureDevice {
 public:
  CDeviceMini() = default;
  ~CDeviceMini() override;

  HRESULT Initialize(const std::string& deviceTablePath, const std::u16string& devicePath, const std::string& modelName,
                     const std::string& matchedId, DWORD deviceNumber) override;
  HRESULT BuildPreviewGraph(int renderMode) override;
  HRESULT SetCaptureFormat(bool liveFormat) override;
  void ConnectRecordStream(int renderMode) override;
  HRESULT BuildRecordGraph(int renderMode, const std::string& formatName) override;
  HRESULT SetRecordFormat(const CRecordSettings& settings) override;
  HRESULT RenderStream(bool stereo, DWORD sampleRate, WORD bitsPerSample, bool hardwareMpeg2) override;
  HRESULT ConnectPreview(int renderMode, bool hardwareMpeg2) override;
  void TearDownGraph(int renderMode) override;
  void ApplyVideoQuality(bool bind, bool save) override;
  CVideoQuality* GetVideoQuality() override { return quality_.get(); }
  std::string GetBoardName() override { return boardName_; }
  IBaseFilter* GetVideoFilter() override;
  IPin* GetAudioOutPin() override;
  IPin* GetVideoOutPin() override;
  IPin* GetStreamOutPin() override { return nullptr; }
  void Poll() override;
  void FlushAudio() override;

  const CAverBindingMini& Binding() const { return binding_; }
  IBaseFilter* Fractal() const { return fractal_; }
  bool UsesDefaultSyncSource() const { return useDefaultSync_; }
  // One poll's steps.
  void CheckRadio();
  void ReadRemote();

 private:
  HRESULT AddGraphParts();
  IPin* PreviewPin();
  IPin* CaptureVideoPin();
  IPin* CaptureAudioPin();
  void OpenRemoteInput(const std::string& path);

  std::unique_ptr<CVideoQuality> quality_;
  std::string boardName_;
  std::u16string audioRendererName_ = u"Default DirectSound Device";
  CComPtr<IBaseFilter> audioRenderer_;
  CComPtr<IBaseFilter> audioTee_;
  CComPtr<IBaseFilter> fractal_;
  CAverBindingMini binding_;
  std::string helperDll_;
  bool useDefaultSync_ = true;
  pel::CUniqueFd remoteInput_;
};
