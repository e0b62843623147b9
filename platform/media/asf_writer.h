// The WM ASF Writer: uncompressed pictures and PCM in ("Video Input 01", "Audio Input
// 01", as the profile has streams), a Windows Media file out. Inside it chains, for each
// input, an encoder of the profile's codec (Windows Media Video 7 or 8, Windows Media
// Audio v2; a Windows Media Video 9 stream is coded as version 8), the ASF multiplexer and
// a File Writer of its own. The stream completes (EC_COMPLETE) once every input has ended
// and the file is finished.
#pragma once

#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/filter.h"
#include "platform/media/wm_profile.h"

#include <memory>
#include <vector>

namespace pel::media {

class CAsfWriter;
class CAvEncoderFilter;
class CAvMuxFilter;

class CAsfWriter final : public CBaseFilter, public IFileSinkFilter2, public IConfigAsfWriter {
 public:
  CAsfWriter(IUnknown* outer, HRESULT* hr);
  ~CAsfWriter() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT Stop() override;

  HRESULT SetFileName(const WCHAR* file, const AM_MEDIA_TYPE* mt) override;
  HRESULT GetCurFile(WCHAR** file, AM_MEDIA_TYPE* mt) override;
  HRESULT SetMode(DWORD flags) override;
  HRESULT GetMode(DWORD* flags) override;

  HRESULT ConfigureFilterUsingProfileId(DWORD) override { return E_NOTIMPL; }
  HRESULT GetCurrentProfileId(DWORD*) override { return E_NOTIMPL; }
  HRESULT ConfigureFilterUsingProfileGuid(REFGUID) override { return E_NOTIMPL; }
  HRESULT GetCurrentProfileGuid(GUID*) override { return E_NOTIMPL; }
  HRESULT ConfigureFilterUsingProfile(IWMProfile* profile) override;
  HRESULT GetCurrentProfile(IWMProfile** profile) override;
  HRESULT SetIndexMode(BOOL index) override;
  HRESULT GetIndexMode(BOOL* index) override;

  class CInput;
  HRESULT InputConnected(CInput* input);
  void InputDisconnected(CInput* input);
  HRESULT InputEnded(CInput* input);

 private:
  HRESULT MakePins(const std::vector<WmStreamSettings>& streams);
  HRESULT BuildChain();
  void TearDownChain();
  template <typename F>
  HRESULT ForInside(F f, bool upstreamFirst);

  CCritSec lock_;
  std::vector<std::unique_ptr<CInput>> inputs_;
  std::vector<WmStreamSettings> streams_;
  CComPtr<IWMProfile> profile_;
  std::u16string file_;
  DWORD mode_ = 0;
  BOOL index_ = TRUE;
  bool completed_ = false;
  // The chain inside: a multiplexer and a File Writer; each input holds its encoder.
  CComPtr<IBaseFilter> mux_;
  CComPtr<IBaseFilter> fileWriter_;
};

}  // namespace pel::media
