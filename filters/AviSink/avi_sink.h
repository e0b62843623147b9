// "AVI Writer": the sink filter around the writer engine. It always keeps one free input
// pin ("Input0", "Input1", ...: a new one each time the last free pin connects); each
// connected pin is one stream (video, audio, subtitles). Run opens the file and starts
// the writer thread (when it leaves Stopped: samples flow from Pause on), Stop finishes
// the file. EC_COMPLETE goes to the graph once, when
// every connected pin has had its end of stream. Settings through IAviSinkConfig, the
// file through IFileSinkFilter, progress through IMediaSeeking (current position only).
#pragma once

#include "filters/AviSink/avi_writer.h"
#include "filters/AviSink/avisink_config.h"
#include "filters/AviSink/stream_input.h"
#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/factory.h"
#include "platform/dshow/filter.h"
#include "platform/dshow/seeking.h"

#include <memory>
#include <string>
#include <vector>

class CAviSink;

class CAviSinkInputPin final : public CBaseInputPin {
 public:
  CAviSinkInputPin(CAviSink* filter, HRESULT* hr, const WCHAR* name);

  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT CompleteConnect(IPin* receive) override;
  HRESULT BreakConnect() override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT EndFlush() override;

  avisink::CStreamInput& Input() { return input_; }
  bool Finished() const { return finished_; }
  void ResetFinished() { finished_ = false; }

 private:
  CAviSink* sink_;
  avisink::CStreamInput input_;
  std::atomic<bool> finished_{false};
};

class CAviSink final : public CBaseFilter, public IFileSinkFilter, public IAviSinkConfig, public ISpecifyPropertyPages {
 public:
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);
  ~CAviSink() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT Pause() override;
  HRESULT Stop() override;

  // IFileSinkFilter
  HRESULT SetFileName(const WCHAR* file, const AM_MEDIA_TYPE* mt) override;
  HRESULT GetCurFile(WCHAR** file, AM_MEDIA_TYPE* mt) override;

  // IAviSinkConfig
  HRESULT SetCaptureMode(BOOL on) override;
  HRESULT SetRate(DWORD rate) override;
  HRESULT SetScale(DWORD scale) override;
  HRESULT GetCaptureMode(BOOL* on) override;
  HRESULT GetRate(DWORD* rate) override;
  HRESULT GetScale(DWORD* scale) override;
  HRESULT SetFirstPass(BOOL on) override;
  HRESULT GetFirstPass(BOOL* on) override;
  HRESULT SetAudioPreload(DWORD ms) override;
  HRESULT GetAudioPreload(DWORD* ms) override;
  HRESULT SetBufferSize(LONGLONG bytes) override;
  HRESULT GetBufferSize(LONGLONG* bytes) override;
  HRESULT SetSplitting(BOOL on) override;
  HRESULT GetSplitting(BOOL* on) override;
  HRESULT SetFilePartSize(LONGLONG bytes) override;
  HRESULT GetFilePartSize(LONGLONG* bytes) override;
  HRESULT AddStreamFile(const WCHAR* path) override;
  HRESULT GetSettings(AVISINK_SETTINGS* settings) override;
  HRESULT SetSettings(const AVISINK_SETTINGS* settings) override;
  HRESULT GetPartCount(LONG* parts) override;
  HRESULT SetMaxParts(LONG parts) override;
  HRESULT SetAudioStreamFilePath(const WCHAR* path) override;

  // ISpecifyPropertyPages: the one page.
  HRESULT GetPages(CAUUID* pages) override;

  avisink::CAviWriter& Writer() { return writer_; }

 private:
  friend class CAviSinkInputPin;
  class CProgress;
  explicit CAviSink(IUnknown* outer);
  template <typename F>
  HRESULT Change(F&& f);
  // A new free pin when none is left.
  void EnsureFreePin();
  void PinFinished();
  HRESULT StartRecording();

  CCritSec filterLock_;
  avisink::CAviWriter writer_;
  std::vector<std::unique_ptr<CAviSinkInputPin>> pins_;
  std::u16string fileName_;
  bool hasFileName_ = false;
  CProgress* progress_ = nullptr;
  std::mutex completeLock_;
  bool completeSent_ = false;
};

namespace avisink {
// The filter's factory template (the module adds the property page's).
const CFactoryTemplate& FilterTemplate();
// UTF-16 to the byte form of file names here (UTF-8).
std::string NarrowPath(std::u16string_view path);
}  // namespace avisink
