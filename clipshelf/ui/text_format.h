// The short texts of the video list control's labels and cells, printf style (at most
// 1023 bytes).
#pragma once

#include <cstdio>
#include <string>

namespace clipshelf {

std::string Fmt(const char* f, auto... args) {
  char buf[1024];
  std::snprintf(buf, sizeof buf, f, args...);
  return buf;
}

}  // namespace clipshelf
