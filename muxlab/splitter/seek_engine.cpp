/*
 * Turns a time into the byte offset of a pack from which delivery can restart, for a program
 * stream read through IByteSource. SeekTo scales the time by length and duration to get a first
 * offset, SearchTime corrects it by comparing video time stamps window by window unless the rate
 * is fixed, and LocateStartAtOrBefore steps back to a group start and the pack that holds it.
 * UpdateDuration takes the duration from the last time stamp in the data. One CFileCursor carries
 * the position from search to search, so their order matters. Times are in 100 ns units, stamps in
 * 90 kHz ticks.
 */
#include "muxlab/splitter/seek_engine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace MPEG {

namespace {
constexpr DWORD kGroupStart = 0x1B8;
constexpr DWORD kPackStart = 0x1BA;
constexpr DWORD kVideoStream = 0x1E0;

LONGLONG SteadyNow() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 100;
}
}  // namespace

// ---- cursor ----

CFileCursor::CFileCursor(IByteSource& source, LONGLONG length, LONGLONG position, ULONGLONG* reads)
    : source_(source), reads_(reads), length_(length), pos_(std::clamp<LONGLONG>(position, 0, length)) {}

ULONGLONG CFileCursor::LeftInDirection() const {
  if (!loaded_) return 0;
  return backward_ ? stream_.position : stream_.BytesLeft();
}

void CFileCursor::Jump(LONGLONG abs) {
  pos_ = std::clamp<LONGLONG>(abs, 0, length_);
  loaded_ = false;
}

// Makes n bytes available in the cursor's direction, reading one window unless enough is loaded.
// Backward, the window ends at the position; forward, it starts there, but near the end of the
// source it slides back to stay n bytes long. With length 100, n = 40 and position 80 it covers 60
// to 100 and the stream stands at 20. E_FAIL is returned when no byte lies ahead in that
// direction.
HRESULT CFileCursor::Fill(ULONG n) {
  if (loaded_ && LeftInDirection() >= n) return S_OK;
  const LONGLONG abs = Position();
  LONGLONG start, end;
  if (!backward_) {
    if (abs >= length_) return E_FAIL;
    start = abs;
    if (start + static_cast<LONGLONG>(n) > length_) start = std::max<LONGLONG>(0, length_ - n);
    end = std::min<LONGLONG>(length_, start + n);
  } else {
    if (abs <= 0) return E_FAIL;
    end = abs;
    start = std::max<LONGLONG>(0, end - static_cast<LONGLONG>(n));
  }
  buffer_.resize(static_cast<size_t>(end - start));
  if (reads_) ++*reads_;
  const HRESULT hr = source_.SyncRead(start, static_cast<LONG>(end - start), buffer_.data());
  if (FAILED(hr)) return hr;
  windowStart_ = start;
  loaded_ = true;
  stream_.SetBuffer(buffer_.data(), buffer_.size());
  stream_.position = static_cast<ULONGLONG>(abs - start);
  return hr;
}

// Steps n bytes against the direction of travel, inside the loaded window if possible. LocateCode
// uses it to make neighbouring windows overlap; without that a start code split by a window border
// would be missed.
void CFileCursor::Move(LONGLONG n) {
  const LONGLONG target = Position() + (backward_ ? n : -n);
  if (loaded_ && target >= windowStart_ && target <= windowStart_ + static_cast<LONGLONG>(buffer_.size())) {
    stream_.position = static_cast<ULONGLONG>(target - windowStart_);
    stream_.bitOffset = 0;
    return;
  }
  Jump(target);
}

// ---- time comparison ----

int CompareTime(int version, MpegBitStream& s, ULONGLONG target, ULONGLONG* position) {
  // The result is 0 when the last stamp read is within kSeekTolerance of the target, positive when
  // the target lies further on, negative when it lies earlier. A magnitude above 1 is the ratio of
  // the two times. The scan stops at the first stamp not below the target, and *position receives
  // the place where it stopped.
  ULONGLONG found = 0;
  ULONGLONG p = 0;
  for (;;) {
    if (FAILED(s.FindCodeForward(kVideoStream, &found, 0))) {
      *position = s.position;
      break;
    }
    *position = found;
    ULONGLONG pts = 0;
    HRESULT hr;
    try {
      hr = ReadPesTimeStamp(version, s, &pts);
    } catch (const bank::BitStreamException& e) {
      hr = e.hr();
    }
    // The window ends inside this packet's header. *position stays on its start code, so the
    // search can read the packet whole in the next window.
    if (hr == E_BITSTREAM_BOUNDARY) break;
    if (FAILED(hr)) bank::ThrowBitStream(hr, "seek_engine", __LINE__);
    // A packet that continues a picture carries no time stamp; it says nothing about
    // where the target lies, so the search goes on to the next one.
    if (hr == S_FALSE) continue;
    p = pts;
    if (p >= target) break;
  }
  if (p == 0) return 1;
  if (p == target) return 0;
  if (target == 0) return p - target <= kSeekTolerance ? 0 : -1;
  if (p < target) {
    if (target - p <= kSeekTolerance) return 0;
    if (p * 180000 < target) return static_cast<int>(std::min<ULONGLONG>(target / p, 0x7FFFFFFF));
    return 1;
  }
  if (p - target <= kSeekTolerance) return 0;
  // Holds when p is more than about twice the target, counted in whole two-second units. For p =
  // 900000 and target = 270000 it compares 5 * 90000 = 450000 with 270000 and returns -3.
  if ((p / 180000) * 90000 > target) return -static_cast<int>(std::min<ULONGLONG>(p / target, 0x7FFFFFFF));
  return -1;
}

// ---- engine ----

CSeekEngine::CSeekEngine(IByteSource& source, int version, bool fixedRate, std::function<LONGLONG()> now)
    : source_(source), version_(version), fixedRate_(fixedRate), now_(now ? std::move(now) : SteadyNow) {}

HRESULT CSeekEngine::SourceLength(LONGLONG* length) {
  const HRESULT hr = source_.Length(length);
  if (FAILED(hr)) return hr;
  return *length < 0 ? E_UNEXPECTED : S_OK;
}

// Scans windows from the end of the source towards its start until one holds a time stamp; that
// stamp is the duration, not reduced by timeBase_. *duration is filled with the cached value
// first, so S_FALSE still hands back the last known one.
HRESULT CSeekEngine::UpdateDuration(LONGLONG* duration) {
  if (!duration) return E_POINTER;
  // The pull thread and the application both ask; one computes at a time.
  std::lock_guard<std::mutex> g(durationLock_);
  *duration = cachedDuration_;
  LONGLONG length = 0;
  HRESULT hr = SourceLength(&length);
  if (FAILED(hr)) return hr;
  if (length == cachedLength_) return S_OK;
  const LONGLONG now = now_();
  // A growing source may change its length from call to call. Rescanning at most once a second
  // keeps the reads down, and S_FALSE marks the duration as possibly old.
  if (computed_ && now - lastCompute_ < kUnitsPerSecond) return S_FALSE;
  cachedLength_ = length;
  computed_ = true;
  lastCompute_ = now;

  std::vector<BYTE> window(kDurationWindow);
  LONGLONG end = length;
  hr = S_FALSE;
  for (int pass = 0; pass < 100 && end > 0; ++pass) {
    const LONGLONG start = std::max<LONGLONG>(0, end - kDurationWindow);
    const LONG n = static_cast<LONG>(end - start);
    ++reads_;
    hr = source_.SyncRead(start, n, window.data());
    if (hr != S_OK) continue;  // tried again at the same place
    MpegBitStream s(window.data(), static_cast<ULONGLONG>(n));
    ULONGLONG pts = 0;
    ULONGLONG firstPack = 0;
    HRESULT found;
    try {
      found = GetLastTimeStamp(version_, s, &pts, &firstPack);
    } catch (...) {
      found = S_FALSE;  // a damaged window counts as one without a time stamp
      firstPack = 0;
    }
    if (found == S_MPEG_FOUND) {
      cachedDuration_ = PtsToMediaTime(pts);
      *duration = cachedDuration_;
      return S_OK;
    }
    hr = S_FALSE;
    if (start == 0) break;
    // The next window ends where this one's first pack began, or at its start.
    end = FAILED(found) ? start : start + static_cast<LONGLONG>(firstPack);
    if (end <= 0) break;
  }
  return hr == S_OK ? S_FALSE : hr;
}

HRESULT CSeekEngine::EstimatePosition(LONGLONG time, LONGLONG* position) {
  if (!position) return E_POINTER;
  LONGLONG length = 0;
  HRESULT hr = SourceLength(&length);
  if (FAILED(hr)) return hr;
  LONGLONG duration = 0;
  hr = UpdateDuration(&duration);
  if (FAILED(hr)) return hr;
  // Without a duration there is no rate to scale by: the search starts at the beginning.
  if (duration <= 0) {
    *position = 0;
    return S_FALSE;
  }
  // Floating point because the product can exceed 64 bits: 4,000,000,000 bytes times one hour,
  // 36,000,000,000 units, is about 1.4e20, while a LONGLONG ends near 9.2e18.
  const long double p = static_cast<long double>(length) * static_cast<long double>(time) / duration;
  *position = std::clamp<LONGLONG>(static_cast<LONGLONG>(p), 0, length);
  return S_OK;
}

// t is on the stream's own time line and current_ counts from timeBase_, hence the subtraction. A
// t of 0 leaves the position as it is, which Resync relies on.
HRESULT CSeekEngine::SetPosition(LONGLONG p, LONGLONG t) {
  if (t != 0) SetCurrentPosition(t - timeBase_);
  (void)p;
  return S_OK;
}

LONGLONG CSeekEngine::CurrentPosition() const {
  std::lock_guard<std::mutex> g(positionLock_);
  return current_;
}

void CSeekEngine::SetCurrentPosition(LONGLONG t) {
  std::lock_guard<std::mutex> g(positionLock_);
  current_ = t;
}

LONGLONG CSeekEngine::ReportedPosition() const {
  const LONGLONG c = CurrentPosition();
  return c < kUnitsPerSecond ? 0 : c;
}

void CSeekEngine::ClearSeekCache() { cache_.clear(); }

void CSeekEngine::FindTimeBase() {
  // Zero doubles as not yet known, so a stream whose first stamp is 0 is read again on each call.
  if (timeBase_ != 0) return;
  ULONGLONG pts = 0;
  if (FindFirstTimeStamp(&pts) == S_OK) timeBase_ = PtsToMediaTime(pts);
}

HRESULT CSeekEngine::FindFirstTimeStamp(ULONGLONG* pts) {
  LONGLONG length = 0;
  HRESULT hr = SourceLength(&length);
  if (FAILED(hr)) return hr;
  const LONG n = static_cast<LONG>(std::min<LONGLONG>(length, kFirstStampBytes));
  if (n <= 0) return S_FALSE;
  std::vector<BYTE> data(static_cast<size_t>(n));
  ++reads_;
  hr = source_.SyncRead(0, n, data.data());
  if (hr != S_OK) return hr;
  MpegBitStream s(data.data(), data.size());
  try {
    return GetFirstTimeStamp(version_, s, pts) == S_MPEG_FOUND ? S_OK : S_FALSE;
  } catch (...) {
    return S_FALSE;
  }
}

// Walks the cursor towards time t and returns the offset where the stamps match it; a t of
// 100,000,000 units, ten seconds, gives a target of 900,000 ticks. On E_FAIL, when Fill runs off
// an end of the source, SeekTo starts where the cursor stopped; S_FALSE after 400 passes sends it
// to SeekToEnd.
HRESULT CSeekEngine::SearchTime(LONGLONG t, CFileCursor& cursor, LONGLONG* position) {
  const ULONGLONG target = static_cast<ULONGLONG>(t) * 90000ull / static_cast<ULONGLONG>(kUnitsPerSecond);
  cursor.SetBackward(false);
  int reversals = 0;
  int previous = 0;
  LONGLONG saved = 0;
  for (int pass = 0; pass < 400; ++pass) {
    const HRESULT hr = cursor.Fill(kSearchWindow);
    if (hr != S_OK) return hr;
    MpegBitStream& s = cursor.Stream();
    // A backward step looks at the window that precedes the position.
    if (cursor.Backward()) s.position = 0;
    ULONGLONG p = s.position;
    const int r = CompareTime(version_, s, target, &p);
    s.position = p;
    s.bitOffset = 0;
    // Two turns from backward to forward mean that the target falls between stamps that both lie
    // outside the tolerance. The search could swing there until the passes run out, so the place
    // of the last turn is taken.
    if (r == 0 || reversals >= 2) {
      *position = r == 0 ? cursor.Position() : saved;
      return S_OK;
    }
    if (r > 0) {
      const bool wasBackward = cursor.Backward();
      cursor.SetBackward(false);
      if (previous < 0) {
        ++reversals;
        saved = cursor.Position();
      } else if (r > 1) {
        cursor.Jump(cursor.Position() * r);
      } else if (wasBackward) {
        cursor.Jump(cursor.Position());
      }
    } else {
      // Back to the start of this window, then the one before it.
      cursor.Jump(cursor.WindowStart());
      cursor.SetBackward(true);
    }
    previous = r > 1 ? 0 : r;
  }
  return S_FALSE;
}

HRESULT CSeekEngine::LocateCode(CFileCursor& cursor, bool backward, ULONG window, DWORD code, int count,
                                LONGLONG* position) {
  // Finds the count-th occurrence of code, starting with what the cursor has loaded. On success
  // the stream stands on the code, so a second search can start from it: LocateGop followed by a
  // backward LocatePack yields the pack that holds the group.
  cursor.SetBackward(backward);
  for (int pass = 0; pass < 100; ++pass) {
    HRESULT hr = S_OK;
    if (pass == 0) {
      if (cursor.LeftInDirection() == 0) hr = cursor.Fill(window);
    } else {
      cursor.Move(4);
      hr = cursor.Fill(window);
    }
    if (hr == E_FAIL) return S_FALSE;
    if (FAILED(hr)) return hr;
    MpegBitStream& s = cursor.Stream();
    for (;;) {
      ULONGLONG at = 0;
      const HRESULT f = backward ? s.FindCodeBackward(code, &at, 0) : s.FindCodeForward(code, &at, 0);
      if (FAILED(f)) break;
      if (--count <= 0) {
        s.position = at;
        *position = cursor.WindowStart() + static_cast<LONGLONG>(at);
        return S_OK;
      }
      // One byte past the hit, or the next forward search would return the same code again.
      if (!backward) s.position = at + 1;
    }
  }
  return S_FALSE;
}

HRESULT CSeekEngine::LocateGop(CFileCursor& cursor, bool backward, LONGLONG* position, int count) {
  return LocateCode(cursor, backward, kSearchWindow, kGroupStart, count, position);
}

HRESULT CSeekEngine::LocatePack(CFileCursor& cursor, bool backward, LONGLONG* position, int count) {
  return LocateCode(cursor, backward, kPackWindow, kPackStart, count, position);
}

HRESULT CSeekEngine::SeekToEnd(LONGLONG* start) {
  LONGLONG duration = 0;
  HRESULT hr = UpdateDuration(&duration);
  if (FAILED(hr)) return hr;
  LONGLONG length = 0;
  if (FAILED(hr = SourceLength(&length))) return hr;
  CFileCursor cursor(source_, length, length, &reads_);
  LONGLONG found = 0;
  hr = LocateGop(cursor, true, &found);
  if (FAILED(hr)) return hr;
  // Delivery restarts at the pack that holds the last group start; without a group
  // start it restarts at the beginning.
  if (hr == S_OK) hr = LocatePack(cursor, true, &found);
  if (FAILED(hr)) return hr;
  if (hr != S_OK) found = 0;
  if (FAILED(hr = SetPosition(found, duration))) return hr;
  // SetPosition ignores a time of 0, so a duration of 0 needs this call.
  SetCurrentPosition(duration - timeBase_);
  *start = found;
  return S_OK;
}

// Finds where delivery can resume after the offset at: the next group start forward, then back to
// its pack, which may begin before that offset. The current position is kept, as SetPosition gets
// a time of 0.
HRESULT CSeekEngine::Resync(LONGLONG at, LONGLONG* start) {
  if (!start) return E_POINTER;
  LONGLONG length = 0;
  HRESULT hr = SourceLength(&length);
  if (FAILED(hr)) return hr;
  CFileCursor cursor(source_, length, at, &reads_);
  LONGLONG gop = 0, pack = 0;
  hr = LocateGop(cursor, false, &gop);
  if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;  // no group start: the pull goes on where it is
  hr = LocatePack(cursor, true, &pack);
  if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  *start = pack;
  return SetPosition(pack, 0);
}

// Reads one window from the given offset and returns its first video stamp. Packets without a
// stamp or with a damaged header are passed over, unlike in CompareTime, where damage throws.
HRESULT CSeekEngine::FirstVideoPts(LONGLONG from, ULONGLONG* pts) {
  LONGLONG length = 0;
  HRESULT hr = SourceLength(&length);
  if (FAILED(hr)) return hr;
  const LONG n = static_cast<LONG>(std::min<LONGLONG>(length - from, kSearchWindow));
  if (n <= 0) return S_FALSE;
  std::vector<BYTE> data(static_cast<size_t>(n));
  ++reads_;
  hr = source_.SyncRead(from, n, data.data());
  if (FAILED(hr)) return hr;
  MpegBitStream s(data.data(), data.size());
  for (;;) {
    ULONGLONG at = 0;
    if (FAILED(s.FindCodeForward(kVideoStream, &at, 0))) return S_FALSE;
    HRESULT r;
    try {
      r = ReadPesTimeStamp(version_, s, pts);
    } catch (...) {
      r = E_FAIL;
    }
    if (r == S_OK) return S_OK;
    s.position = at + 4;
  }
}

HRESULT CSeekEngine::FirstGroupPack(LONGLONG* found) {
  LONGLONG length = 0;
  HRESULT hr = SourceLength(&length);
  if (FAILED(hr)) return hr;
  CFileCursor cursor(source_, length, 0, &reads_);
  LONGLONG gop = 0, pack = 0;
  hr = LocateGop(cursor, false, &gop);
  if (hr != S_OK) return hr;
  hr = LocatePack(cursor, true, &pack);
  if (FAILED(hr)) return hr;
  // A group before any pack start: the file's first byte.
  *found = hr == S_OK ? pack : 0;
  return S_OK;
}

HRESULT CSeekEngine::LocateStartAtOrBefore(CFileCursor& cursor, LONGLONG t, LONGLONG* found) {
  const ULONGLONG target = static_cast<ULONGLONG>(t) * 90000ull / static_cast<ULONGLONG>(kUnitsPerSecond);
  // A time stamp accepted within the tolerance may lie after the target; step back
  // group by group until the group's first picture is not later than the target.
  for (int step = 0; step < 32; ++step) {
    LONGLONG gop = 0, pack = 0;
    HRESULT hr = LocateGop(cursor, true, &gop);
    if (FAILED(hr)) return hr;
    if (hr != S_OK) {
      // No group start before: the target lies before the file's first group, and
      // delivery starts there (the group met on the step before, or the first one).
      return step > 0 ? S_OK : FirstGroupPack(found);
    }
    hr = LocatePack(cursor, true, &pack);
    if (hr != S_OK) return hr;
    *found = pack;
    ULONGLONG pts = 0;
    if (FirstVideoPts(pack, &pts) != S_OK || pts <= target) return S_OK;
    // The next backward window ends at this group start, so the same group is not found again.
    cursor.Jump(gop);
  }
  return S_OK;
}

HRESULT CSeekEngine::SeekTo(LONGLONG t, LONGLONG* start) {
  if (!start) return E_POINTER;
  for (const auto& [time, pos] : cache_) {
    if (time == t) {
      *start = pos;
      return SetPosition(pos, t);
    }
  }
  LONGLONG length = 0;
  HRESULT hr = SourceLength(&length);
  if (FAILED(hr)) return hr;
  if (t == 0) {
    if (timeBase_ == 0) {
      ULONGLONG pts = 0;
      if (FindFirstTimeStamp(&pts) == S_OK) timeBase_ = PtsToMediaTime(pts);
    }
    *start = 0;
    SetCurrentPosition(0);
    return SetPosition(0, 0);
  }
  LONGLONG estimate = 0;
  hr = EstimatePosition(t, &estimate);
  if (FAILED(hr)) return hr;
  LONGLONG found = 0;
  try {
    CFileCursor cursor(source_, length, estimate, &reads_);
    if (!fixedRate_) {
      LONGLONG at = 0;
      hr = SearchTime(t, cursor, &at);
      if (hr == E_FAIL) {
        *start = cursor.Position();
        return SetPosition(*start, t);
      }
      if (hr != S_OK) return SeekToEnd(start);
      cursor.Jump(at);
    }
    hr = LocateStartAtOrBefore(cursor, t, &found);
    if (hr != S_OK) return SeekToEnd(start);
  } catch (const bank::Exception& e) {
    // Damaged data stops the search, not the seek: delivery starts at the scaled estimate, which
    // need not be a pack start.
    std::fprintf(stderr, "%s\n", e.Message().c_str());
    found = estimate;
  } catch (...) {
    found = estimate;
  }
  cache_.emplace_back(t, found);
  // Keeps the three latest results; a fourth drops the oldest.
  if (cache_.size() > 3) cache_.pop_front();
  *start = found;
  return SetPosition(found, t);
}

}  // namespace MPEG
