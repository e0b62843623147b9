/*
 * Carries the picture settings between the registry, a table of entries in memory and the bound
 * filter's video amplifier. Load comes first: it fills the table from the stored values and the
 * filter's ranges, and the operations on the filter log and give up while none is bound. ApplyAll
 * then pushes the table to the filter, Set changes one property in both, and Apply with save reads
 * the filter back into the table and writes that to the registry.
 */
#include "engine/recorder/video_quality.h"

#include "engine/recorder/picture_values.h"
#include "foundation/log/log.h"
#include "foundation/log/log_reg_key.h"
#include "interface/app_controller.h"
#include "interface/settings.h"
#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/streaming_interfaces.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

using Utlo::Log::LogHResult;
using Utlo::Log::LogPrintf;

namespace {

constexpr DWORD kCat = 0x20000000;
constexpr LONG kFlagsManual = 2;
constexpr const auto& kNames = kPictureValueNames;
// A property number indexes the names, the entries and the stored values and is also what the
// amplifier receives, so the counts must agree.
static_assert(kPictureValueNames.size() == CVideoQuality::kCount);

// Returns a reference the caller must release, or null when there is no filter or it lacks the
// interface.
IAMVideoProcAmp* ProcAmp(IBaseFilter* filter) {
  IAMVideoProcAmp* amp = nullptr;
  if (filter) filter->QueryInterface(IAMVideoProcAmp::kIid, reinterpret_cast<void**>(&amp));
  return amp;
}

void SleepMs(DWORD ms) {
  if (ms) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

std::string TunerKeyPath(const char* suffix) {
  IAppController* app = GetAppController();
  return std::string(kProductKey) + "\\tuner\\" + (app ? app->GetDeviceKey() : std::string()) + suffix;
}

CVideoQuality::CVideoQuality(DWORD pauseMs, DWORD deviceNumber) : pauseMs_(pauseMs), deviceNumber_(deviceNumber) {
  stored_.fill(kNotStored);
}

CVideoQuality::~CVideoQuality() {
  if (filter_) filter_->Release();
}

const char* CVideoQuality::PropertyName(int property) {
  return property >= 0 && property < kCount ? kNames[property] : "";
}

// The table is cleared before the early returns, so a null filter or one without the amplifier
// leaves nothing of the previous filter behind.
void CVideoQuality::Load(IBaseFilter* filter) {
  stored_.fill(kNotStored);
  for (Entry& e : entries_) e = Entry{};
  // The new filter is referenced before the old one is released, so loading the same filter again
  // cannot drop its last reference in between.
  if (filter) filter->AddRef();
  if (filter_) filter_->Release();
  filter_ = filter;
  if (!filter_) {
    LogPrintf(kCat, 10000651, "no filter");
    return;
  }
  IAMVideoProcAmp* amp = ProcAmp(filter_);
  if (!amp) {
    LogPrintf(kCat, 10000652, "no IAMVideoProcAmp");
    return;
  }
  Utlo::CLogRegKey key;
  if (SUCCEEDED(key.Open(HKEY_LOCAL_MACHINE, TunerKeyPath("\\Video").c_str(), KEY_READ)))
    for (int i = 0; i < kCount; ++i) {
      DWORD v = 0;
      if (SUCCEEDED(key.QueryDWORD(kNames[i], &v))) stored_[i] = static_cast<LONG>(v);
    }
  for (int i = 0; i < kCount; ++i) {
    Entry e;
    LONG caps = 0;
    if (SUCCEEDED(amp->GetRange(i, &e.minimum, &e.maximum, &e.step, &e.defaultValue, &caps))) {
      e.valid = true;
      // A stored value wins over the default: with a default of 128, a stored 140 gives 140 and a
      // missing one 128. A property whose range cannot be read stays invalid and ApplyAll passes
      // over it.
      e.value = stored_[i] != kNotStored ? stored_[i] : e.defaultValue;
      entries_[i] = e;
    }
  }
  amp->Release();
}

bool CVideoQuality::Get(int property, LONG* value) {
  if (!filter_) {
    LogPrintf(kCat, 10000653, "no filter");
    return false;
  }
  IAMVideoProcAmp* amp = ProcAmp(filter_);
  if (!amp) {
    LogPrintf(kCat, 10000654, "no IAMVideoProcAmp");
    return false;
  }
  LONG flags = 0;
  const HRESULT hr = amp->Get(property, value, &flags);
  LogHResult(hr, kCat, 10000655, "%d", property);
  amp->Release();
  return SUCCEEDED(hr);
}

bool CVideoQuality::Set(int property, LONG value) {
  if (!filter_) {
    LogPrintf(kCat, 10000656, "no filter");
    return false;
  }
  IAMVideoProcAmp* amp = ProcAmp(filter_);
  if (!amp) {
    LogPrintf(kCat, 10000657, "no IAMVideoProcAmp");
    return false;
  }
  LONG current = 0, flags = 0;
  HRESULT hr = amp->Get(property, &current, &flags);
  LogHResult(hr, kCat, 10000658, "%d", property);
  bool ok = true;
  // No write and no pause when the filter already holds the value; a failed read counts as a
  // difference, so the write is still tried.
  if (FAILED(hr) || current != value) {
    hr = amp->Set(property, value, kFlagsManual);
    LogHResult(hr, kCat, 10000659, "%d, %d", property, static_cast<int>(value));
    ok = SUCCEEDED(hr);
    if (ok) SleepMs(pauseMs_);
  }
  if (ok && property >= 0 && property < kCount) entries_[property].value = value;
  amp->Release();
  return ok;
}

void CVideoQuality::ApplyAll() {
  if (!filter_) {
    LogPrintf(kCat, 10000663, "no filter");
    return;
  }
  IAMVideoProcAmp* amp = ProcAmp(filter_);
  if (!amp) {
    LogPrintf(kCat, 10000664, "no IAMVideoProcAmp");
    return;
  }
  for (int i = 0; i < kCount; ++i) {
    if (!entries_[i].valid || entries_[i].value == kNotStored) continue;
    const HRESULT hr = amp->Set(i, entries_[i].value, kFlagsManual);
    LogHResult(hr, kCat, 10000665, "%d, %d", i, static_cast<int>(entries_[i].value));
    // The pause follows accepted writes only and blocks the caller: at 50 ms, ten accepted values
    // take about half a second.
    if (SUCCEEDED(hr)) SleepMs(pauseMs_);
  }
  amp->Release();
}

void CVideoQuality::Apply(bool save) {
  if (!save) {
    ApplyAll();
    return;
  }
  if (!filter_) {
    LogPrintf(kCat, 10000660, "no filter");
    return;
  }
  IAMVideoProcAmp* amp = ProcAmp(filter_);
  if (!amp) {
    LogPrintf(kCat, 10000661, "no IAMVideoProcAmp");
    return;
  }
  for (int i = 0; i < kCount; ++i) {
    LONG v = 0, flags = 0;
    const HRESULT hr = amp->Get(i, &v, &flags);
    LogHResult(hr, kCat, 10000662, "%#x", static_cast<unsigned>(hr));
    // A property that cannot be read keeps its former value, which is then saved below if the
    // entry is valid.
    if (SUCCEEDED(hr)) entries_[i].value = v;
  }
  amp->Release();
  Utlo::CLogRegKey key;
  const std::string path = TunerKeyPath("\\Video");
  const HRESULT created = key.Create(HKEY_LOCAL_MACHINE, path.c_str(), nullptr, 0, KEY_READ | KEY_WRITE, nullptr, nullptr);
  if (FAILED(created)) {
    LogPrintf(kCat, 10000660, "regerr create. hr[%#x],%#x,%#x,%#x,%#x,%s", static_cast<unsigned>(created), 0u, 0u,
              static_cast<unsigned>(KEY_READ | KEY_WRITE), 0u, path.c_str());
    return;
  }
  for (int i = 0; i < kCount; ++i) {
    const std::string ranges = std::string(kNames[i]) + " Ranges";
    // Removes what an earlier save may have left for a property without a range, so the next Load
    // finds no stale value.
    if (!entries_[i].valid) {
      RegDeleteValueA(key.Key(), kNames[i]);
      RegDeleteValueA(key.Key(), ranges.c_str());
      continue;
    }
    // Stored as the bit pattern: -10 becomes 0xFFFFFFF6, and the cast in Load turns it back into
    // -10.
    const DWORD v = static_cast<DWORD>(entries_[i].value);
    RegSetValueExA(key.Key(), kNames[i], 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    char text[64];
    std::snprintf(text, sizeof text, "%ld,%ld,%ld", static_cast<long>(entries_[i].minimum),
                  static_cast<long>(entries_[i].maximum), static_cast<long>(entries_[i].step));
    RegSetValueExA(key.Key(), ranges.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                   static_cast<DWORD>(std::strlen(text) + 1));
  }
}
