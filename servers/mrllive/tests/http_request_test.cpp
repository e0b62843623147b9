// The request parser and the reply builder of the live port, case by case.
#include "servers/mrllive/http_request.h"

#include <gtest/gtest.h>

namespace {

// One row of the query table. The expected ch and q are what ParseDecimal makes of the looked-up
// values; 0 stands for a missing name as well as for a value without leading digits, so a row does
// not tell the two apart.
struct QueryCase {
  const char* name;
  const char* text;
  unsigned long ch, q;
};

TEST(HttpRequest, QueryValuesAsTheServerReadsThem) {
  // The value beyond 32 bits is expected to stick at 4294967295; cut to its low 32 bits it would
  // be 1215752191.
  const QueryCase cases[] = {
      {"plain", "GET /?ch=3&q=2 HTTP/1.1\r\n\r\n", 3, 2},
      {"after the last question mark", "GET /a?b?ch=5&q=1 HTTP/1.1\r\n", 5, 1},
      {"fragment before q", "GET /?ch=5#x&q=9 HTTP/1.1\r\n", 5, 0},
      {"name in capitals", "GET /?CH=7&Q=4 HTTP/1.1\r\n", 7, 4},
      {"percent-encoded value is not decoded", "GET /?ch=%35 HTTP/1.1\r\n", 0, 0},
      {"first of duplicates", "GET /?ch=2&ch=9 HTTP/1.1\r\n", 2, 0},
      {"leading blanks and trailing text", "GET /?ch=+12abc&q=%20 HTTP/1.1\r\n", 12, 0},
      {"no value, empty name", "GET /?=4&ch&q= HTTP/1.1\r\n", 0, 0},
      {"value with '='", "GET /?ch=6=7 HTTP/1.1\r\n", 6, 0},
      {"runs of '&' skipped", "GET /?&&ch=8&&&q=3 HTTP/1.1\r\n", 8, 3},
      {"no query", "GET / HTTP/1.1\r\n", 0, 0},
      {"beyond 32 bits", "GET /?ch=99999999999 HTTP/1.1\r\n", 0xFFFFFFFFul, 0},
  };
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CHttpRequest r(c.text);
    // The lookup uses lower-case names, so the row with CH and Q passes only if names match
    // regardless of case.
    EXPECT_EQ(ParseDecimal(GetQueryParam(r, "ch")), c.ch);
    EXPECT_EQ(ParseDecimal(GetQueryParam(r, "q")), c.q);
  }
}

TEST(HttpRequest, RequestLineAndHeaders) {
  // The headers come after an empty line here and must still be read, and runs of blanks count as
  // one separator.
  const CHttpRequest r(
      "get  /?ch=1   HTTP/1.0\r\n\r\nHost: 10.0.0.2:8080\r\nUser-Agent: Lavf/59 x\r\n");
  EXPECT_EQ(r.method, "get");
  EXPECT_EQ(r.target, "/?ch=1");
  EXPECT_EQ(r.version, "HTTP/1.0");
  // An assertion that ends the test, since the indexing below needs both entries.
  ASSERT_EQ(r.headers.size(), 2u);
  EXPECT_EQ(r.headers[0].first, "Host");
  EXPECT_EQ(r.headers[0].second, "10.0.0.2");  // a value ends at its first colon or blank
  EXPECT_EQ(r.headers[1].second, "Lavf/59");
  // Not a request at all: everything stays empty.
  for (const char* text : {"", "\r\n\r\n", "\x01\x02\x03"}) {
    const CHttpRequest bad(text);
    EXPECT_TRUE(bad.target.empty() && bad.version.empty() && bad.query.empty());
  }
  // The explicit length of 24 keeps the NUL and the 13 characters behind it in the view; a plain
  // literal would stop at the NUL by itself.
  EXPECT_EQ(CHttpRequest(std::string_view("GET /?ch=4\0&q=1 HTTP/1.1", 24)).version,
            "");  // ends at a NUL
}

TEST(HttpResponse, StatusLineHeadersInOrderAndReplacement) {
  CHttpResponse r;
  r.SetStatus(503);
  r.AddHeader("X-Width", "640");
  r.AddHeader("X-Height", "480");
  r.AddHeader("x-width", "720");  // replaced in place
  r.AddHeader("Connection", "close");
  // The replaced header keeps its first spelling and its place before X-Height; only the value
  // changes.
  EXPECT_EQ(r.BuildText(),
            "HTTP/1.1 503 Service Unavailable\r\nX-Width: 720\r\nX-Height: 480\r\nConnection: "
            "close\r\n\r\n");
  const std::pair<int, const char*> phrases[] = {{200, "OK"},
                                                 {404, "Not Found"},
                                                 {500, "Internal Server Error"},
                                                 {501, "Not Implemented"},
                                                 {503, "Service Unavailable"},
                                                 {505, "HTTP Version Not Supported"},
                                                 {302, ""}};
  // An unknown code such as 302 must give an empty string, as EXPECT_STREQ tells that from a null
  // pointer.
  for (auto [code, text] : phrases) EXPECT_STREQ(StatusText(code), text) << code;
  CHttpResponse other;
  other.SetStatus(302);
  // The blank after the code stays even without a phrase.
  EXPECT_EQ(other.BuildText(), "HTTP/1.1 302 \r\n\r\n");
}

}  // namespace
