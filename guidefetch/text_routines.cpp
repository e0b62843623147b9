#include "guidefetch/text_routines.h"

#include "platform/win/ascii.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace gfetch {

std::string AddBackslash(std::string_view path) {
  if (path.empty()) return {};
  std::string out(path);
  if (out.back() != '/') out += '/';
  return out;
}

int MakeDirectories(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) return 0;
  std::string built;
  std::size_t pos = 0;
  if (!path.empty() && path[0] == '/') {
    built = "/";
    pos = 1;
  }
  while (pos <= path.size()) {
    const std::size_t slash = path.find('/', pos);
    const std::string part = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    if (!part.empty()) {
      if (!built.empty() && built.back() != '/') built += '/';
      built += part;
      if (::mkdir(built.c_str(), 0755) != 0 && errno == ENOENT) return -1;
    }
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  return 0;
}

std::string SplitFirst(std::string& text, std::string_view separators) {
  std::size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
  const std::size_t end = text.find_first_of(separators, start);
  if (end == std::string::npos) {
    std::string token = text.substr(start);
    text.clear();
    return token;
  }
  std::string token = text.substr(start, end - start);
  std::size_t rest = end;
  while (rest < text.size() && separators.find(text[rest]) != std::string_view::npos) ++rest;
  text.erase(0, rest);
  return token;
}

std::string TrimBlanks(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string ToLowerCopy(std::string_view text) { return pel::AsciiLower(text); }

std::string NumberToText(LONGLONG number) { return std::to_string(number); }

std::string ErrorText(DWORD code) {
  if (code == 0) return {};
  char buffer[256];
  const char* text = ::strerror_r(static_cast<int>(code), buffer, sizeof buffer);
  if (!text || std::strncmp(text, "Unknown error", 13) == 0) return {};
  return text;
}

bool IsMailAddress(std::string_view text) {
  const std::size_t at = text.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == text.size()) return false;
  auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
  };
  for (std::size_t i = 0; i < text.size(); ++i)
    if (i != at && !allowed(text[i])) return false;
  return true;
}

bool IsSafeFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

}  // namespace gfetch
