// Trace channels: PELORIN_DEBUG decides, standard error or PELORIN_DEBUG_LOG receives.
#include "platform/win/trace.h"

#include "platform/win/ascii.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace pel {
namespace {

// Guards the list below together with the step that adds to it, so a reset cannot fall between a
// channel's decision and its entry in the list.
std::mutex g_registryLock;
std::vector<std::atomic<int>*>& Resolved() {
  static std::vector<std::atomic<int>*> list;
  return list;
}

}  // namespace

// Items apply from left to right and the last match wins: with "+all,-com" the channel com goes
// on, then off, while dshow stays on. An item without a sign counts as +, and a null spec leaves
// the channel off.
bool TraceEnabledFor(const char* spec, const char* name) {
  if (!spec) return false;
  bool on = false;
  std::string_view rest(spec);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (item.empty()) continue;
    bool value = true;
    if (item.front() == '+' || item.front() == '-') {
      value = item.front() == '+';
      item.remove_prefix(1);
    }
    if (AsciiEqualNoCase(item, "all") || AsciiEqualNoCase(item, name)) on = value;
  }
  return on;
}

int CTraceChannel::Resolve() {
  const int s = TraceEnabledFor(std::getenv("PELORIN_DEBUG"), name_) ? kOn : kOff;
  std::lock_guard<std::mutex> lock(g_registryLock);
  int expected = kUnknown;
  // Two threads may both reach this point for one channel. The exchange succeeds for one of them,
  // so the state is listed once, and the other returns the value already stored.
  if (state_.compare_exchange_strong(expected, s)) Resolved().push_back(&state_);
  return state_.load();
}

void ResetTraceChannels() {
  std::lock_guard<std::mutex> lock(g_registryLock);
  // Back at kUnknown, a channel calls Resolve again at its next On(), which also puts it on the
  // list again; hence the clear.
  for (auto* s : Resolved()) s->store(CTraceChannel::kUnknown);
  Resolved().clear();
}

void CTraceChannel::Print(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  char line[1200];
  const int n = std::snprintf(line, sizeof line, "pelorin:%s:%d:%ld: %s\n", name_, static_cast<int>(getpid()),
                              static_cast<long>(syscall(SYS_gettid)), text);
  if (n <= 0) return;
  // snprintf returns the length the whole line would have had, which can exceed the buffer, so the
  // count is held to what was really written.
  const std::size_t len = std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1);
  static std::mutex outLock;
  std::lock_guard<std::mutex> lock(outLock);
  if (const char* path = std::getenv("PELORIN_DEBUG_LOG"); path && *path) {
    if (FILE* f = std::fopen(path, "a")) {
      std::fwrite(line, 1, len, f);
      std::fclose(f);
      return;
    }
  }
  std::fwrite(line, 1, len, stderr);
}

}  // namespace pel
