#include "servers/mrllive/http_request.h"

#include "platform/win/ascii.h"

#include <cstdint>
#include <cstdio>

namespace {

// The tokens of text between runs of the delimiter characters.
std::vector<std::string_view> Tokens(std::string_view text, std::string_view delimiters) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    at = text.find_first_not_of(delimiters, at);
    if (at == std::string_view::npos) break;
    std::size_t end = text.find_first_of(delimiters, at);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

}  // namespace

void CHttpRequest::Parse(std::string_view text) {
  method.clear(), target.clear(), version.clear();
  query.clear(), headers.clear();
  // The text ends at the first NUL, as the received bytes in a zeroed buffer do.
  text = text.substr(0, text.find('\0'));
  const std::vector<std::string_view> lines = Tokens(text, "\r\n");
  if (lines.empty()) return;
  const std::vector<std::string_view> parts = Tokens(lines[0], " ");
  if (parts.size() > 0) method = parts[0];
  if (parts.size() > 1) target = parts[1];
  if (parts.size() > 2) version = parts[2];

  const std::size_t mark = target.rfind('?');
  if (mark != std::string::npos) {
    const std::vector<std::string_view> cut =
        Tokens(std::string_view(target).substr(mark + 1), "#");
    if (!cut.empty()) {
      for (std::string_view pair : Tokens(cut[0], "&")) {
        const std::size_t eq = pair.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        query.emplace_back(std::string(pair.substr(0, eq)), std::string(pair.substr(eq + 1)));
      }
    }
  }
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string_view> words = Tokens(lines[i], ": ");
    headers.emplace_back(words.size() > 0 ? std::string(words[0]) : std::string(),
                         words.size() > 1 ? std::string(words[1]) : std::string());
  }
}

std::string GetQueryParam(const CHttpRequest& request, std::string_view name) {
  for (const auto& [n, v] : request.query)
    if (pel::AsciiEqualNoCase(n, name)) return v;
  return {};
}

unsigned long ParseDecimal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::uint64_t value = 0;
  bool any = false, over = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    any = true;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
    if (value > 0xFFFFFFFFull) over = true, value = 0xFFFFFFFFull;
  }
  if (!any) return 0;
  if (over) return 0xFFFFFFFFul;
  const std::uint32_t v = static_cast<std::uint32_t>(value);
  return negative ? static_cast<std::uint32_t>(0u - v) : v;
}

const char* StatusText(int code) {
  switch (code) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "";
  }
}

void CHttpResponse::AddHeader(std::string_view name, std::string_view value) {
  for (auto& [n, v] : headers_)
    if (pel::AsciiEqualNoCase(n, name)) {
      v = value;
      return;
    }
  headers_.emplace_back(std::string(name), std::string(value));
}

std::string CHttpResponse::BuildText() const {
  char line[64];
  std::snprintf(line, sizeof line, "HTTP/1.1 %d %s\r\n", status_, StatusText(status_));
  std::string text = line;
  for (const auto& [n, v] : headers_) text += n + ": " + v + "\r\n";
  return text + "\r\n";
}
