// The Multiplexer2 filter: MPEG-2 video on input 0 and MPEG audio on input 1 joined into
// an MPEG-2 program stream of 2048-byte packs on output 0, by the engine of
// mux2_engine.h and a worker thread of the filter, one per run.
//
// The video bit rate comes from every sequence header, the audio bit rate from the
// audio pin's MPEG-1 wave format; the worker waits until both are known. Pausing a
// running filter (and stopping it) sends what is queued, the open packs padded, and the
// program end code, then ends the worker.
//
// End of stream: once every connected input has ended, the worker writes everything that
// is queued (the held-back packs, the open packs padded and the end code) and ends; only
// then does one end of stream go downstream, so that a writer that closes its file at the
// end (or a graph that stops at the completion event) has received every pack.
//
// IMpegMuxGroupStarts switches the engine's group starts: a pack that begins a group of
// pictures carries a system header and leaves as a sync point, every other pack as none.
#pragma once

#include "filters/multipin/multipin_filter.h"
#include "filters/psjoin/mux2_engine.h"
#include "muxlab/mux/mux_group_starts.h"

inline constexpr CLSID CLSID_MpegMux2Filter = pel::MakeGuid("{39E485AA-A7F9-42AD-A0D8-A7AB8113D6EB}");
inline constexpr WCHAR kMpegMux2FilterName[] = u"VELMORA MPEG-1/2 Multiplexer2";

class CMpegMux2Filter : public CMultiPinTransformFilter, public IMpegMuxGroupStarts {
 public:
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
  // IMpegMuxGroupStarts
  HRESULT SetGroupStarts(BOOL on) override;
  HRESULT GetGroupStarts(BOOL* on) override;

  // S_OK and the new filter (no references), or null with E_OUTOFMEMORY.
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);
  explicit CMpegMux2Filter(IUnknown* outer);
  ~CMpegMux2Filter() override;

  HRESULT CheckInputType(int i, const CMediaType* mt) override;
  HRESULT CheckOutputType(int j, const CMediaType* mt) override;
  HRESULT GetInputMediaType(int i, int position, CMediaType* mt) override;
  HRESULT GetOutputMediaType(int j, int position, CMediaType* mt) override;
  HRESULT CompleteInputConnect(int i, const CMediaType* mt) override;
  HRESULT DecideBufferSize(int j, IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override;
  // Running again after a pause starts a new worker run (the pause ended the last one).
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT StartStreaming() override;
  HRESULT PauseStreaming() override;
  HRESULT StopStreaming() override;
  HRESULT Receive(int i, IMediaSample* sample) override;
  HRESULT EndOfStream(int i) override;
  HRESULT EndFlush(int i) override;

  psjoin::CMux2Engine& Engine() { return engine_; }
  bool WorkerRunning() { return worker_.ThreadExists(); }

 private:
  class CWorker : public CAMThread, public psjoin::IMux2Sink {
   public:
    explicit CWorker(CMpegMux2Filter* f) : filter_(f) {}
    ~CWorker() override { Close(); }
    HRESULT Send(const BYTE* data, size_t size) override { return SendPack(data, size, false); }
    HRESULT SendPack(const BYTE* data, size_t size, bool syncPoint) override;

   protected:
    DWORD ThreadProc() override;

   private:
    CMpegMux2Filter* filter_;
  };
  // Sends the queue to the worker's end and waits for it (the run ends).
  void EndWorker();
  // Which inputs have delivered their end of stream in this run (the receive lock).
  void ForgetEnds() { ended_[0] = ended_[1] = false; }

  psjoin::CMux2Engine engine_;
  CWorker worker_{this};
  bool ended_[2] = {false, false};
};
