// Seeking: CSourceSeeking answers IMediaSeeking at the filter that seeks (start, stop,
// rate and duration in media time, with ChangeStart/ChangeStop/ChangeRate for the
// derived class); CPosPassThru passes IMediaSeeking to the pin upstream of an input
// pin; CRendererPosPassThru also answers the current position from the media times
// of the samples a renderer has drawn.
#pragma once

#include "platform/dshow/base.h"

#include <mutex>

class CSourceSeeking : public CUnknown, public IMediaSeeking {
 public:
  CSourceSeeking(const char* name, IUnknown* outer, HRESULT* hr, CCritSec* lock);

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  HRESULT GetCapabilities(DWORD* caps) override;
  HRESULT CheckCapabilities(DWORD* caps) override;
  HRESULT IsFormatSupported(const GUID* format) override;
  HRESULT QueryPreferredFormat(GUID* format) override;
  HRESULT GetTimeFormat(GUID* format) override;
  HRESULT IsUsingTimeFormat(const GUID* format) override;
  HRESULT SetTimeFormat(const GUID* format) override;
  HRESULT GetDuration(LONGLONG* duration) override;
  HRESULT GetStopPosition(LONGLONG* stop) override;
  HRESULT GetCurrentPosition(LONGLONG* current) override;
  HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                            const GUID* sourceFormat) override;
  HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
  HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
  HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
  HRESULT SetRate(double rate) override;
  HRESULT GetRate(double* rate) override;
  HRESULT GetPreroll(LONGLONG* preroll) override;

 protected:
  // Called with the new values in place (outside the lock).
  virtual HRESULT ChangeStart() = 0;
  virtual HRESULT ChangeStop() = 0;
  virtual HRESULT ChangeRate() = 0;

  REFERENCE_TIME m_rtDuration = 0;
  REFERENCE_TIME m_rtStart = 0;
  REFERENCE_TIME m_rtStop = 0;
  double m_dRateSeeking = 1.0;
  DWORD m_dwSeekingCaps = AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanSeekAbsolute |
                          AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
  CCritSec* m_pLock;
};

class CPosPassThru : public CUnknown, public IMediaSeeking {
 public:
  // pin: the input pin whose upstream peer is asked.
  CPosPassThru(const char* name, IUnknown* outer, HRESULT* hr, IPin* pin);

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  HRESULT GetCapabilities(DWORD* caps) override;
  HRESULT CheckCapabilities(DWORD* caps) override;
  HRESULT IsFormatSupported(const GUID* format) override;
  HRESULT QueryPreferredFormat(GUID* format) override;
  HRESULT GetTimeFormat(GUID* format) override;
  HRESULT IsUsingTimeFormat(const GUID* format) override;
  HRESULT SetTimeFormat(const GUID* format) override;
  HRESULT GetDuration(LONGLONG* duration) override;
  HRESULT GetStopPosition(LONGLONG* stop) override;
  HRESULT GetCurrentPosition(LONGLONG* current) override;
  HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                            const GUID* sourceFormat) override;
  HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
  HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
  HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
  HRESULT SetRate(double rate) override;
  HRESULT GetRate(double* rate) override;
  HRESULT GetPreroll(LONGLONG* preroll) override;

  // The media time now, when known (the renderer variant knows it).
  virtual HRESULT GetMediaTime(LONGLONG*, LONGLONG*) { return E_FAIL; }

 protected:
  // The upstream peer's IMediaSeeking (referenced), or E_NOTIMPL / VFW_E_NOT_CONNECTED.
  HRESULT GetPeerSeeking(IMediaSeeking** seeking);
  IPin* m_pPin;
};

class CRendererPosPassThru : public CPosPassThru {
 public:
  CRendererPosPassThru(const char* name, IUnknown* outer, HRESULT* hr, IPin* pin);

  // The renderer calls these as segments start, samples are drawn and the stream
  // ends; they run on the streaming thread and never call upstream (whose locks a
  // state change may hold).
  void SetSegmentStart(REFERENCE_TIME start);
  HRESULT RegisterMediaTime(IMediaSample* sample);
  HRESULT RegisterMediaTime(LONGLONG start, LONGLONG stop);
  HRESULT EOS();
  HRESULT ResetMediaTime();

  HRESULT GetMediaTime(LONGLONG* start, LONGLONG* stop) override;
  HRESULT GetCurrentPosition(LONGLONG* current) override;

 private:
  std::mutex m_;
  bool timeValid_ = false;
  LONGLONG start_ = 0, stop_ = 0;
  REFERENCE_TIME segmentStart_ = 0;
};
