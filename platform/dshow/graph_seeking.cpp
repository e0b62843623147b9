// The filter graph's IMediaSeeking: passed to every renderer that seeks.
#include "platform/dshow/graph.h"

#include <algorithm>

// Expands to the rest of a method body, including its lock and its return, so it has to be the
// last statement and the pointer checks come before it. The first seeker that fails ends the loop
// and its code is returned.
#define PEL_EACH_SEEKER(expr)                                  \
  std::lock_guard l(lock_);                                    \
  auto seekers = SeekersLocked();                              \
  if (seekers.empty()) return E_NOTIMPL;                       \
  HRESULT result = S_OK;                                       \
  for (auto& s : seekers) {                                    \
    HRESULT hr = s->expr;                                      \
    if (FAILED(hr)) {                                          \
      result = hr;                                             \
      break;                                                   \
    }                                                          \
  }                                                            \
  return result

HRESULT CFilterGraph::GetCapabilities(DWORD* caps) {
  if (!caps) return E_POINTER;
  std::lock_guard l(lock_);
  auto seekers = SeekersLocked();
  if (seekers.empty()) return E_NOTIMPL;
  // Starting with every bit set lets the AND leave what all answering seekers share: 0x7 and 0x5
  // give 0x5. A seeker whose call fails is left out, and `any` tells "nobody answered" from
  // "nothing in common".
  DWORD all = 0xFFFFFFFF;
  bool any = false;
  for (auto& s : seekers) {
    DWORD c = 0;
    if (SUCCEEDED(s->GetCapabilities(&c))) {
      all &= c;
      any = true;
    }
  }
  *caps = any ? all : 0;
  return any ? S_OK : E_NOTIMPL;
}

HRESULT CFilterGraph::CheckCapabilities(DWORD* caps) {
  if (!caps) return E_POINTER;
  DWORD have = 0;
  // GetCapabilities takes lock_ itself, so the lock is not taken here.
  HRESULT hr = GetCapabilities(&have);
  if (FAILED(hr)) return hr;
  // The request is saved because *caps is narrowed to what is available. With 0x5 available,
  // asking 0x4 gives S_OK, asking 0x6 leaves 0x4 and gives S_FALSE, and asking 0x2 leaves 0 and
  // gives E_FAIL.
  const DWORD asked = *caps;
  *caps &= have;
  if (*caps == asked) return S_OK;
  return *caps ? S_FALSE : E_FAIL;
}

HRESULT CFilterGraph::IsFormatSupported(const GUID* format) {
  if (!format) return E_POINTER;
  std::lock_guard l(lock_);
  auto seekers = SeekersLocked();
  if (seekers.empty()) return E_NOTIMPL;
  // Supported when every renderer's stream supports it.
  for (auto& s : seekers) {
    HRESULT hr = s->IsFormatSupported(format);
    // A success code other than S_OK also means "no" and is reported as S_FALSE.
    if (hr != S_OK) return FAILED(hr) ? hr : S_FALSE;
  }
  return S_OK;
}

HRESULT CFilterGraph::QueryPreferredFormat(GUID* format) {
  if (!format) return E_POINTER;
  *format = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

HRESULT CFilterGraph::GetTimeFormat(GUID* format) {
  if (!format) return E_POINTER;
  std::lock_guard l(lock_);
  *format = timeFormat_;
  return S_OK;
}

HRESULT CFilterGraph::IsUsingTimeFormat(const GUID* format) {
  if (!format) return E_POINTER;
  std::lock_guard l(lock_);
  return *format == timeFormat_ ? S_OK : S_FALSE;
}

HRESULT CFilterGraph::SetTimeFormat(const GUID* format) {
  if (!format) return E_POINTER;
  std::lock_guard l(lock_);
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  auto seekers = SeekersLocked();
  if (seekers.empty()) return E_NOTIMPL;
  for (auto& s : seekers) {
    HRESULT hr = s->SetTimeFormat(format);
    if (FAILED(hr)) return hr;
  }
  // Recorded only after every seeker has accepted, so a refused format is never reported by
  // GetTimeFormat.
  timeFormat_ = *format;
  return S_OK;
}

HRESULT CFilterGraph::GetDuration(LONGLONG* duration) {
  if (!duration) return E_POINTER;
  std::lock_guard l(lock_);
  auto seekers = SeekersLocked();
  if (seekers.empty()) return E_NOTIMPL;
  // The longest stream's.
  LONGLONG longest = 0;
  // One success is enough for S_OK, and later failures no longer change it. If all fail, the first
  // code other than E_NOTIMPL is returned and *duration stays untouched. A failing stream beside
  // streams of 50 and 80 gives 80.
  HRESULT result = E_NOTIMPL;
  for (auto& s : seekers) {
    LONGLONG d = 0;
    HRESULT hr = s->GetDuration(&d);
    if (SUCCEEDED(hr)) {
      longest = std::max(longest, d);
      result = S_OK;
    } else if (result == E_NOTIMPL) {
      result = hr;
    }
  }
  if (SUCCEEDED(result)) *duration = longest;
  return result;
}

HRESULT CFilterGraph::GetStopPosition(LONGLONG* stop) {
  if (!stop) return E_POINTER;
  PEL_EACH_SEEKER(GetStopPosition(stop));
}

HRESULT CFilterGraph::GetCurrentPosition(LONGLONG* current) {
  if (!current) return E_POINTER;
  std::lock_guard l(lock_);
  auto seekers = SeekersLocked();
  if (seekers.empty()) return E_NOTIMPL;
  // Positions are not combined: the first seeker answers for the whole graph.
  return seekers.front()->GetCurrentPosition(current);
}

HRESULT CFilterGraph::ConvertTimeFormat(LONGLONG* target, const GUID* tf, LONGLONG source, const GUID* sf) {
  if (!target) return E_POINTER;
  std::lock_guard l(lock_);
  auto seekers = SeekersLocked();
  if (seekers.empty()) return E_NOTIMPL;
  return seekers.front()->ConvertTimeFormat(target, tf, source, sf);
}

HRESULT CFilterGraph::SetPositions(LONGLONG* current, DWORD cf, LONGLONG* stop, DWORD sf) {
  std::lock_guard l(lock_);
  auto seekers = SeekersLocked();
  if (seekers.empty()) return E_NOTIMPL;
  const FILTER_STATE was = state_;
  // A seek while running pauses, seeks and runs again from the new position.
  if (was == State_Running) {
    // If the pause fails, nothing has been repositioned yet and the error goes straight back.
    HRESULT hr = ChangeStateLocked(State_Paused);
    if (FAILED(hr)) return hr;
  }
  HRESULT result = S_OK;
  for (auto& s : seekers) {
    // Each seeker gets fresh copies, since SetPositions may write through its pointers
    // (AM_SEEKING_ReturnTime does). The next seeker then still sees the caller's values, and the
    // caller's variables are not changed.
    LONGLONG c = current ? *current : 0, e = stop ? *stop : 0;
    HRESULT hr = s->SetPositions(current ? &c : nullptr, cf, stop ? &e : nullptr, sf);
    if (FAILED(hr)) {
      result = hr;
      break;
    }
  }
  // A new position makes earlier completion void: EC_COMPLETE can be sent once more and
  // WaitForCompletion waits again. events_m_ is taken here inside lock_, so code holding events_m_
  // must not go on to take lock_.
  if (SUCCEEDED(result) && (cf & AM_SEEKING_PositioningBitsMask)) {
    std::lock_guard el(events_m_);
    completed_.clear();
    completeSent_ = false;
    completionCode_ = 0;
  }
  if ((cf & AM_SEEKING_PositioningBitsMask) && SUCCEEDED(result)) pausedAt_ = 0;
  if (was == State_Running) {
    REFERENCE_TIME now = 0;
    if (clock_) clock_->GetTime(&now);
    // The start lies 10 * 10'000 = 100,000 units of 100 ns, that is 10 ms, ahead of the clock. At
    // now = 5,000,000 and pausedAt_ = 0, start_ becomes 5,100,000. Without a clock it is 0.
    start_ = clock_ ? now + 10 * 10'000 - pausedAt_ : 0;
    // The graph is run again even when the seek failed; in that case the seek's error is the one
    // returned.
    HRESULT hr = ChangeStateLocked(State_Running);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

HRESULT CFilterGraph::GetPositions(LONGLONG* current, LONGLONG* stop) {
  HRESULT hr = S_OK;
  // Either pointer may be null to skip that half. Both calls take lock_ on their own.
  if (current) hr = GetCurrentPosition(current);
  if (SUCCEEDED(hr) && stop) hr = GetStopPosition(stop);
  return hr;
}

HRESULT CFilterGraph::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  std::lock_guard l(lock_);
  auto seekers = SeekersLocked();
  if (seekers.empty()) return E_NOTIMPL;
  return seekers.front()->GetAvailable(earliest, latest);
}

HRESULT CFilterGraph::SetRate(double rate) {
  // Zero is refused before any seeker is touched; negative rates are passed on for the seekers to
  // judge.
  if (rate == 0.0) return E_INVALIDARG;
  PEL_EACH_SEEKER(SetRate(rate));
}

HRESULT CFilterGraph::GetRate(double* rate) {
  if (!rate) return E_POINTER;
  std::lock_guard l(lock_);
  auto seekers = SeekersLocked();
  if (seekers.empty()) return E_NOTIMPL;
  return seekers.front()->GetRate(rate);
}

// Answers zero without asking the seekers, so it succeeds even in a graph that has none.
HRESULT CFilterGraph::GetPreroll(LONGLONG* preroll) {
  if (!preroll) return E_POINTER;
  *preroll = 0;
  return S_OK;
}

#undef PEL_EACH_SEEKER
