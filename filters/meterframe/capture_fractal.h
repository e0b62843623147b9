// The capture fractal filter: video on input/output 0, 16-bit PCM audio on input/output
// 1. With pass-through on (the default) both streams pass untouched. With it off, every
// video frame is replaced in place by the audio-driven picture (fractal_canvas.h), and
// each audio buffer's peak level starts discs and moves the background colour.
//
// Without a video input (a radio input) the filter makes its own 640 x 480 YUY2 frames
// at 29.97 frames a second on a generator thread, paced by the graph's reference clock
// (its own system clock when the graph has none), stamped from 0 after every
// NewSegment; between BeginFlush and the next NewSegment it makes none.
//
// Input i and output i share the downstream allocator (in-place work): the allocator
// calls of input i are answered by the pin connected to output i.
#pragma once

#include "filters/meterframe/fractal_canvas.h"
#include "filters/multipin/multipin_filter.h"

#include <atomic>
#include <memory>

inline constexpr CLSID CLSID_CaptureFractal = pel::MakeGuid("{36A5E29D-3C3C-4562-8C21-CCFED89DE2CD}");
inline constexpr WCHAR kCaptureFractalName[] = u"VELMORA Capture Fractal";

struct ICaptureFractal : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{9B70FE36-76FB-4452-B646-9DBF2EBB5680}");
  using Base = IUnknown;
  virtual HRESULT SetPassThrough(BOOL on) = 0;
  virtual HRESULT SetSilent(BOOL on) = 0;
};

inline constexpr REFERENCE_TIME kGeneratedFramePeriod = 333667;  // 29.97 frames a second
inline constexpr int kGeneratedWidth = 640;
inline constexpr int kGeneratedHeight = 480;

class CCaptureFractalFilter : public CMultiPinTransformFilter, public ICaptureFractal {
 public:
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);
  explicit CCaptureFractalFilter(IUnknown* outer);
  ~CCaptureFractalFilter() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  // ICaptureFractal
  HRESULT SetPassThrough(BOOL on) override;
  HRESULT SetSilent(BOOL on) override;

  HRESULT CheckInputType(int i, const CMediaType* mt) override;
  HRESULT GetInputMediaType(int i, int position, CMediaType* mt) override;
  HRESULT CheckOutputType(int j, const CMediaType* mt) override;
  HRESULT GetOutputMediaType(int j, int position, CMediaType* mt) override;
  HRESULT CompleteInputConnect(int i, const CMediaType* mt) override;
  HRESULT CompleteOutputConnect(int j, const CMediaType* mt) override;
  HRESULT DecideBufferSize(int j, IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override;
  HRESULT GetAllocatorRequirements(int i, ALLOCATOR_PROPERTIES* properties) override;
  HRESULT GetAllocator(int i, IMemAllocator** allocator) override;
  HRESULT NotifyAllocator(int i, IMemAllocator* allocator, BOOL readOnly) override;
  HRESULT StartStreaming() override;
  HRESULT StopStreaming() override;
  HRESULT BeginFlush(int i) override;
  HRESULT NewSegment(int i, REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  HRESULT Receive(int i, IMediaSample* sample) override;

  // The generated output type (640 x 480 YUY2, FORMAT_VideoInfo).
  static CMediaType GeneratedType();

  // For tests.
  bool PassThrough() const { return passThrough_; }
  bool GeneratorRunning() const { return generatorRunning_; }
  bool HasCanvas();
  // Runs f on the canvas (null when there is none) under the canvas lock.
  template <typename F>
  void WithCanvas(F&& f) {
    CAutoLock lock(&canvasLock_);
    f(canvas_.get());
  }

 private:
  class CGenerator : public CAMThread {
   public:
    explicit CGenerator(CCaptureFractalFilter* f) : filter_(f) {}
    ~CGenerator() override { Close(); }

   protected:
    DWORD ThreadProc() override;

   private:
    CCaptureFractalFilter* filter_;
  };
  void MakeFrames();
  void EndGenerator();

  std::atomic<bool> passThrough_{true};
  std::atomic<bool> silent_{false};
  int videoWidth_ = 0;
  int videoHeight_ = 0;
  std::atomic<REFERENCE_TIME> generatorTime_{0};
  CAMEvent frameEvent_{true};
  // Released by the clock every frame period; this filter's own.
  CAMSemaphore frameSemaphore_{0, 1};
  std::atomic<bool> stopGenerator_{false};
  std::atomic<bool> generatorRunning_{false};
  // The clock the generator runs on, taken when it starts (referenced).
  IReferenceClock* generatorClock_ = nullptr;
  CCritSec canvasLock_;  // the canvas and its drawing state
  std::unique_ptr<meterframe::CFractalCanvas> canvas_;
  CGenerator generator_{this};
};
