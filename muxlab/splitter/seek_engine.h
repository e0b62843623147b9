// Duration and seeking of the splitter over its byte source: the last time stamp of the
// source, the time search, the group-of-pictures and pack location, the seek cache.
#pragma once

#include "muxlab/splitter/byte_source.h"
#include "muxlab/splitter/system_reader.h"

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace MPEG {

inline constexpr LONGLONG kUnitsPerSecond = 10000000;  // 100 ns units
inline constexpr ULONG kDurationWindow = 0x3000;
inline constexpr ULONG kSearchWindow = 0x80000;
inline constexpr ULONG kPackWindow = 0x3000;
inline constexpr ULONG kFirstStampBytes = 0x10000;
inline constexpr ULONGLONG kSeekTolerance = 62999;  // 0.7 s at 90 kHz

inline LONGLONG PtsToMediaTime(ULONGLONG pts) { return static_cast<LONGLONG>(pts * 10000000ull / 90000ull); }

// A window over the source that searches move through, forward or backward.
class CFileCursor {
 public:
  CFileCursor(IByteSource& source, LONGLONG length, LONGLONG position, ULONGLONG* reads = nullptr);

  void SetBackward(bool backward) { backward_ = backward; }
  bool Backward() const { return backward_; }
  // Makes at least n bytes (or all the source has) available in the direction. E_FAIL
  // at the end (forward) or the start (backward) of the source.
  HRESULT Fill(ULONG n);
  // Shifts the position by n bytes against the direction.
  void Move(LONGLONG n);
  // Drops the window; the next Fill loads at abs.
  void Jump(LONGLONG abs);
  LONGLONG Position() const { return loaded_ ? windowStart_ + static_cast<LONGLONG>(stream_.position) : pos_; }
  LONGLONG WindowStart() const { return windowStart_; }
  ULONGLONG LeftInDirection() const;
  MpegBitStream& Stream() { return stream_; }

 private:
  IByteSource& source_;
  ULONGLONG* reads_;
  LONGLONG length_;
  LONGLONG pos_;
  LONGLONG windowStart_ = 0;
  bool loaded_ = false;
  bool backward_ = false;
  std::vector<BYTE> buffer_;
  MpegBitStream stream_;
};

// CompareTime's verdict on a window: 0 close enough, > 0 go forward (a factor > 1 jumps),
// < 0 go back. *position gets where the search stopped in the window.
int CompareTime(int version, MpegBitStream& s, ULONGLONG target, ULONGLONG* position);

class CSeekEngine {
 public:
  // now() gives a monotonic time in 100 ns units; the duration is recomputed at most
  // once per second of it while the source grows.
  CSeekEngine(IByteSource& source, int version, bool fixedRate, std::function<LONGLONG()> now = {});
  virtual ~CSeekEngine() = default;

  // S_OK with a fresh or unchanged duration, S_FALSE with the cached one.
  HRESULT UpdateDuration(LONGLONG* duration);
  HRESULT EstimatePosition(LONGLONG time, LONGLONG* position);
  // Positions the source for media time t: *start gets the byte where delivery restarts.
  HRESULT SeekTo(LONGLONG t, LONGLONG* start);
  HRESULT SeekToEnd(LONGLONG* start);
  // After a syntax error at byte `at`: the next group start and its pack.
  HRESULT Resync(LONGLONG at, LONGLONG* start);
  HRESULT FindFirstTimeStamp(ULONGLONG* pts);
  HRESULT SearchTime(LONGLONG t, CFileCursor& cursor, LONGLONG* position);
  // count codes searched in the cursor's direction; *position in bytes.
  HRESULT LocateGop(CFileCursor& cursor, bool backward, LONGLONG* position, int count = 1);
  HRESULT LocatePack(CFileCursor& cursor, bool backward, LONGLONG* position, int count = 1);

  void ClearSeekCache();
  size_t SeekCacheSize() const { return cache_.size(); }
  LONGLONG TimeBase() const { return timeBase_; }
  // Looks the time base up while it is unknown (0).
  void FindTimeBase();
  LONGLONG CurrentPosition() const;
  void SetCurrentPosition(LONGLONG t);
  // Current position as IMediaSeeking reports it: below one second counts as 0.
  LONGLONG ReportedPosition() const;
  // Bytes read through the source by the searches (for tests of the cache).
  ULONGLONG ReadCount() const { return reads_; }

 protected:
  // Restarts delivery at byte p. The filter restarts its pull input here.
  virtual HRESULT SetPosition(LONGLONG p, LONGLONG t);

 private:
  HRESULT LocateCode(CFileCursor& cursor, bool backward, ULONG window, DWORD code, int count, LONGLONG* position);
  HRESULT SourceLength(LONGLONG* length);
  // The pack before the last group start whose first picture is not after t.
  HRESULT LocateStartAtOrBefore(CFileCursor& cursor, LONGLONG t, LONGLONG* found);
  HRESULT FirstVideoPts(LONGLONG from, ULONGLONG* pts);
  // The pack before the file's first group start.
  HRESULT FirstGroupPack(LONGLONG* found);

  IByteSource& source_;
  int version_;
  bool fixedRate_;
  std::function<LONGLONG()> now_;

  std::mutex durationLock_;
  LONGLONG cachedLength_ = -1;
  LONGLONG cachedDuration_ = 0;
  LONGLONG lastCompute_ = 0;
  bool computed_ = false;

  mutable std::mutex positionLock_;
  LONGLONG current_ = 0;
  LONGLONG timeBase_ = 0;
  std::deque<std::pair<LONGLONG, LONGLONG>> cache_;
  ULONGLONG reads_ = 0;
};

}  // namespace MPEG
