// Trace channels: what the platform layer and the subsystems did, by area, on demand.
//
// A user switches areas on with the environment variable PELORIN_DEBUG, a comma list of
// +name / -name ("+dshow,+registry", "+all,-com"). Lines go to standard error, or are
// appended to the file PELORIN_DEBUG_LOG names:
//   pelorin:dshow:1234:1236: Receive refused: VFW_E_WRONG_STATE
// A channel is declared once in the .cpp that traces through it:
//   PEL_TRACE_CHANNEL(dshow);
//   ...
//   PEL_TRACE(dshow, "connection refused: %08x", hr);
// When the channel is off a trace costs one relaxed load; its arguments are not evaluated.
#pragma once

#include <atomic>

namespace pel {

class CTraceChannel {
 public:
  explicit constexpr CTraceChannel(const char* name) : name_(name) {}
  const char* Name() const { return name_; }
  bool On() {
    int s = state_.load(std::memory_order_relaxed);
    if (s == kUnknown) s = Resolve();
    return s == kOn;
  }
  // printf-style; a line break is added.
  void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  friend void ResetTraceChannels();
  static constexpr int kUnknown = 0, kOff = 1, kOn = 2;
  int Resolve();
  const char* name_;
  std::atomic<int> state_{kUnknown};
};

// Whether PELORIN_DEBUG switches the named channel on (tests; the channels use it too).
bool TraceEnabledFor(const char* spec, const char* name);
// Forgets what every channel decided, so a changed PELORIN_DEBUG takes effect (tests).
void ResetTraceChannels();

}  // namespace pel

#define PEL_TRACE_CHANNEL(name) static ::pel::CTraceChannel pel_trace_channel_##name(#name)
#define PEL_TRACE(name, ...)                                                  \
  do {                                                                        \
    if (pel_trace_channel_##name.On()) pel_trace_channel_##name.Print(__VA_ARGS__); \
  } while (0)
