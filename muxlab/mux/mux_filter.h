// The MPEG-1/2 multiplexer filter: MPEG video and audio elementary streams on input pins
// that appear as they connect, one MPEG-1 system stream or MPEG-2 program stream on its
// output pin in samples of one pack each. The engine (mux_engine.h) does the writing.
#pragma once

#include "muxlab/mux/mux_engine.h"
#include "muxlab/mux/mux_group_starts.h"
#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/filter.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

struct IMpegMuxSettings : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{A2C7FEAD-9196-4869-A343-BD3DE22029EB}");
  using Base = IUnknown;
  virtual HRESULT GetSettings(ULONG cb, MPEGMUX_SETTINGS* out) = 0;
  virtual HRESULT SetSettings(ULONG cb, MPEGMUX_SETTINGS* in) = 0;
  virtual HRESULT NormalizeSettings(MPEGMUX_SETTINGS* io) = 0;
  virtual ULONGLONG GetMuxRate() = 0;
  virtual ULONG GetStreamCount() = 0;
  virtual HRESULT GetStreamInfo(ULONG index, ULONG cb, MPEGMUX_STREAMINFO* out) = 0;
};

namespace mpg2mux {

inline constexpr const char* kMuxSettingsKey = "Software\\VELMORA\\MpegMux";
inline constexpr int kMaxMuxInputs = 51;

class CMpegMuxFilter;

class CMpegMuxInputPin final : public CBaseInputPin {
 public:
  CMpegMuxInputPin(CMpegMuxFilter* filter, CCritSec* lock, HRESULT* hr, const WCHAR* name);

  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT SetMediaType(const CMediaType* mt) override;
  HRESULT CompleteConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT CheckStreaming() override;

  CCritSec* ReceiveLock() { return &receiveLock_; }
  CMpegMuxStream* Stream() const { return stream_; }
  void SetStream(CMpegMuxStream* s) { stream_ = s; }
  bool AtEnd() const { return eos_; }

 private:
  CMpegMuxFilter* filter_;
  CCritSec receiveLock_;
  CMpegMuxStream* stream_ = nullptr;
  std::atomic<bool> eos_{false};
};

class CMpegMuxOutputPin final : public CBaseOutputPin {
 public:
  CMpegMuxOutputPin(CMpegMuxFilter* filter, CCritSec* lock, HRESULT* hr);
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT SetMediaType(const CMediaType* mt) override;
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT Notify(IBaseFilter* self, Quality q) override;

 private:
  CMpegMuxFilter* filter_;
};

// The engine's sink over the output pin: one sample of the pin's allocator per pack.
class CMuxOutputSink final : public IMuxOutputSink {
 public:
  explicit CMuxOutputSink(CMpegMuxFilter* filter) : filter_(filter) {}
  HRESULT GetBuffer(std::shared_ptr<IMuxBuffer>* out) override;
  HRESULT Deliver(const std::shared_ptr<IMuxBuffer>& buffer) override;
  ULONGLONG GetTotal() override { return total_; }
  void ResetTotal() override { total_ = 0; }

 private:
  CMpegMuxFilter* filter_;
  std::atomic<ULONGLONG> total_{0};
};

class CMpegMuxFilter final : public CBaseFilter, public IMpegMuxSettings, public ISpecifyPropertyPages,
                             public IMpegMuxGroupStarts {
 public:
  // A new filter with one reference, or null (E_OUTOFMEMORY in *hr).
  static CMpegMuxFilter* Create(IUnknown* outer, HRESULT* hr);
  static HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object);
  static LONG LiveFilters();
  ~CMpegMuxFilter() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  HRESULT Pause() override;
  HRESULT Stop() override;

  // IMpegMuxSettings
  HRESULT GetSettings(ULONG cb, MPEGMUX_SETTINGS* out) override;
  HRESULT SetSettings(ULONG cb, MPEGMUX_SETTINGS* in) override;
  HRESULT NormalizeSettings(MPEGMUX_SETTINGS* io) override;
  ULONGLONG GetMuxRate() override;
  ULONG GetStreamCount() override;
  HRESULT GetStreamInfo(ULONG index, ULONG cb, MPEGMUX_STREAMINFO* out) override;
  // SetSettings for this filter object only: the user's saved settings stay as they are.
  HRESULT ApplySettings(ULONG cb, MPEGMUX_SETTINGS* in, bool save);
  // ISpecifyPropertyPages
  HRESULT GetPages(CAUUID* pages) override;
  // IMpegMuxGroupStarts
  HRESULT SetGroupStarts(BOOL on) override;
  HRESULT GetGroupStarts(BOOL* on) override;

  // Used by the pins and the sink.
  enum class Kind { None, Mpeg1, Mpeg2, Shared };
  static Kind ElementaryKind(const AM_MEDIA_TYPE& mt);
  // The kind of the connected inputs together (None when none is connected); `skip` is left out.
  Kind InputsKind(const CMpegMuxInputPin* skip = nullptr);
  bool AnyInputConnected();
  CMpegMuxOutputPin* Output();
  HRESULT InputCompleteConnect(CMpegMuxInputPin* pin);
  HRESULT InputBreakConnect(CMpegMuxInputPin* pin);
  HRESULT ReceiveFrom(CMpegMuxInputPin* pin, IMediaSample* sample);
  HRESULT EndOfStreamFrom(CMpegMuxInputPin* pin);
  HRESULT BeginFlushFrom(CMpegMuxInputPin* pin);
  HRESULT EndFlushFrom(CMpegMuxInputPin* pin);
  CMpegMuxInputPin* FirstInput();
  const MPEGMUX_SETTINGS& Settings() const { return settings_; }
  CMuxOutputSink* Sink() { return &sink_; }
  std::mutex& PinListLock() { return pinListLock_; }
  CCritSec* StateLock() { return &stateLock_; }

  // Bytes per second of a media type, never 0, and the rate its format block tells
  // (S_FALSE when it tells none).
  static ULONGLONG GetBitRate(const AM_MEDIA_TYPE& mt);
  static HRESULT GetBitRateFromFormat(const AM_MEDIA_TYPE& mt, ULONGLONG* rate);
  // The settings as the registry holds them over the defaults.
  static void LoadSettings(MPEGMUX_SETTINGS* s);
  static void SaveSettings(const MPEGMUX_SETTINGS& s);

 private:
  CMpegMuxFilter();
  HRESULT CreateInputPin();
  HRESULT ForceTypeIntoFamily();
  HRESULT CreateEngineIfNeeded();
  HRESULT RebuildEngine();
  HRESULT AddStreamForPin(const CMediaType& mt, CMpegMuxInputPin* pin);
  HRESULT ReceiveSample(CMpegMuxInputPin* pin, IMediaSample* sample);
  void AbandonWaits();

  CCritSec stateLock_;
  std::mutex pinListLock_;
  std::vector<CMpegMuxInputPin*> inputs_;
  std::unique_ptr<CMpegMuxOutputPin> output_;
  std::unique_ptr<CMpegMultiplexer> engine_;
  unsigned long long startTick_ = 0;
  CMuxOutputSink sink_{this};
  MPEGMUX_SETTINGS settings_;
  bool eosDelivered_ = false;
  std::atomic<bool> groupStarts_{false};
  std::atomic<bool> skipped_{false};
  std::atomic<bool> qualityNotified_{false};
  std::atomic<bool> flushForwarded_{false};
  std::atomic<int> flushEnds_{0};
};

}  // namespace mpg2mux
