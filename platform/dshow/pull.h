// Pull mode: a source that answers IAsyncReader on its output pin (CAsyncReader over a
// CAsyncStream) and CPullPin, the reading side of a parser's input pin: a thread that
// reads the stream buffer by buffer from the start to the stop position and hands each
// buffer to Receive. Positions are byte offsets times 10^7 (UNITS), as sample times.
#pragma once

#include "platform/dshow/filter.h"

#include <condition_variable>
#include <deque>
#include <mutex>

inline constexpr LONGLONG UNITS = 10'000'000;

class CPullPin : public CAMThread {
 public:
  CPullPin();
  ~CPullPin() override;

  // Finds IAsyncReader on pUnk, agrees the allocator (the proposed one when the reader
  // takes it) and reads the length: start 0, stop = duration = length.
  HRESULT Connect(IUnknown* pUnk, IMemAllocator* pAlloc, BOOL bSync);
  HRESULT Disconnect();
  // props null: 3 buffers of 64 KiB, alignment 0 and prefix 0.
  virtual HRESULT DecideAllocator(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* props);
  // Restarts a running thread at the new start (flushing first; the new start and stop are
  // set before EndFlush is called).
  HRESULT Seek(REFERENCE_TIME tStart, REFERENCE_TIME tStop);
  HRESULT Duration(REFERENCE_TIME* duration);
  // Commits the allocator and starts the thread; Inactive stops it and decommits.
  HRESULT Active();
  HRESULT Inactive();

  static LONGLONG AlignDown(LONGLONG v, LONG align) { return align > 1 ? v / align * align : v; }
  static LONGLONG AlignUp(LONGLONG v, LONG align) { return align > 1 ? (v + align - 1) / align * align : v; }
  IMemAllocator* GetAllocator() const { return m_pAlloc; }
  IAsyncReader* Reader() const { return m_pReader; }

  // What the owner provides.
  virtual HRESULT Receive(IMediaSample* sample) = 0;
  virtual HRESULT EndOfStream() = 0;
  virtual void OnError(HRESULT hr) = 0;
  virtual HRESULT BeginFlush() = 0;
  virtual HRESULT EndFlush() = 0;

  enum ThreadMsg : DWORD { TM_Pause, TM_Start, TM_Exit };

 protected:
  // Called on the thread before every buffer is read (may move m_tStop, m_tDuration).
  virtual void BeforeRead() {}
  // Called on the thread when the read position has reached the stop: true reads on (the
  // source has grown, or a command waits for the thread), false ends the stream.
  virtual bool WaitForMore() { return false; }
  DWORD ThreadProc() override;
  void Process();
  HRESULT StartThread();
  HRESULT PauseThread();
  HRESULT StopThread();

  CCritSec m_AccessLock;
  IAsyncReader* m_pReader = nullptr;
  IMemAllocator* m_pAlloc = nullptr;
  REFERENCE_TIME m_tStart = 0;
  REFERENCE_TIME m_tStop = 0;
  REFERENCE_TIME m_tDuration = 0;
  bool m_bSync = true;
  ThreadMsg m_State = TM_Exit;  // TM_Start while the thread reads, TM_Pause when parked
};

// The bytes a pull source serves.
class CAsyncStream {
 public:
  virtual ~CAsyncStream() = default;
  // Reads up to n bytes at pos; *got < n at the end of the stream.
  virtual HRESULT Read(LONGLONG pos, LONG n, BYTE* buffer, LONG* got) = 0;
  virtual HRESULT Length(LONGLONG* total, LONGLONG* available) = 0;
  virtual LONG Alignment() { return 1; }
};

class CAsyncReader;

class CAsyncOutputPin : public CBasePin, public IAsyncReader {
 public:
  CAsyncOutputPin(CAsyncReader* filter, CCritSec* lock, HRESULT* hr);
  ~CAsyncOutputPin() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT CheckConnect(IPin* pin) override;
  // Only a peer that asked for IAsyncReader while connecting reads the stream: any other
  // (a push-mode input) would wait for samples that never come, so it gets
  // VFW_E_NO_TRANSPORT.
  HRESULT CompleteConnect(IPin* pin) override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

  // IAsyncReader
  HRESULT RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props, IMemAllocator** actual) override;
  HRESULT Request(IMediaSample* sample, DWORD_PTR user) override;
  HRESULT WaitForNext(DWORD msTimeout, IMediaSample** sample, DWORD_PTR* user) override;
  HRESULT SyncReadAligned(IMediaSample* sample) override;
  HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
  HRESULT Length(LONGLONG* total, LONGLONG* available) override;

 private:
  HRESULT ReadSample(IMediaSample* sample);
  CAsyncReader* m_pReader;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::pair<IMediaSample*, DWORD_PTR>> requests_;
  bool flushing_ = false;
  std::atomic<bool> queriedForReader_{false};
};

// A source filter with one output pin of the given type that reads from a stream.
class CAsyncReader : public CBaseFilter {
 public:
  // stream: not owned; it must outlive the filter.
  CAsyncReader(const char* name, IUnknown* outer, CAsyncStream* stream, const CMediaType& mt, HRESULT* hr);
  ~CAsyncReader() override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_OutputPin : nullptr; }
  const CMediaType& StreamType() const { return m_mt; }
  CAsyncStream* Stream() const { return m_pStream; }
  IPin* Out() { return m_OutputPin; }

 protected:
  CCritSec m_csFilter;
  CAsyncStream* m_pStream;
  CMediaType m_mt;
  CAsyncOutputPin* m_OutputPin;
};
