// The live port's one-request HTTP: the request parser (method, target, version, query
// parameters and header lines, split the way a delimiter tokenizer splits: runs of
// delimiters are skipped, so no token is empty) and the reply builder (status line,
// headers in the order they were added, an empty line; no body).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CHttpRequest {
 public:
  CHttpRequest() = default;
  explicit CHttpRequest(std::string_view text) { Parse(text); }
  // Never fails: what the text lacks stays empty.
  void Parse(std::string_view text);

  std::string method, target, version;
  std::vector<std::pair<std::string, std::string>> query;    // in order, duplicates kept
  std::vector<std::pair<std::string, std::string>> headers;  // in order
};

// The value of the first query parameter whose name equals name ignoring ASCII case;
// empty when there is none. Values are taken as sent: no percent-decoding, '+' stays.
std::string GetQueryParam(const CHttpRequest& request, std::string_view name);

// A decimal number as strtoul with base 10 reads it: leading blanks skipped, an optional
// sign, digits up to the first other character; no digits give 0. A value beyond 32 bits
// gives 0xFFFFFFFF; a minus sign negates modulo 2^32, as strtoul does.
unsigned long ParseDecimal(std::string_view text);

// The reason phrase of the codes the live server answers with; empty for any other.
const char* StatusText(int code);

class CHttpResponse {
 public:
  void SetStatus(int code) { status_ = code; }
  int Status() const { return status_; }
  // A name already present (ASCII case ignored) gets the new value in its place.
  void AddHeader(std::string_view name, std::string_view value);
  // "HTTP/1.1 <code> <reason>\r\n", "<name>: <value>\r\n" per header, "\r\n".
  std::string BuildText() const;
  const std::vector<std::pair<std::string, std::string>>& Headers() const { return headers_; }

 private:
  int status_ = 0;
  std::vector<std::pair<std::string, std::string>> headers_;
};
