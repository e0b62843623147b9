// The HTTP transfer against a server of the tests' own that answers as each case needs.
#include "guidefetch/http_session.h"
#include "test_http_server.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace fs = std::filesystem;
using gftest::Request;
using gftest::Response;
using gftest::TestHttpServer;

namespace {

const char kAgent[] = "RUVUR-EPG-Loader/VELMORA/VEL-RUVUR-EPGLoader/1.0/user@example.com";

std::string Local(const std::string& name) { return pel::testkit::RootPath(name); }

struct Fixture {
  explicit Fixture(TestHttpServer::Script script) : server(std::move(script)) {
    EXPECT_EQ(http.Connect(kAgent, "http", "127.0.0.1", static_cast<WORD>(server.Port()), "", ""), 0);
  }
  TestHttpServer server;
  gfetch::CHttpSession http;
};

std::time_t Mtime(const std::string& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mtime;
}

TEST(HttpSession, RequestHeadersAreThePartsAndNoMore) {
  Fixture f([](const Request&) { return Response("200 OK", {"Content-Length: 2", "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT"}, "ab"); });
  const std::string file = Local("h.dat");
  ASSERT_EQ(f.http.GetFile("list/x/h.dat", file), gfetch::kTransferOk);  // no local file
  ASSERT_EQ(f.http.GetFile("list/x/h.dat", file), gfetch::kTransferOk);  // complete local file
  pel::testkit::WriteFile(gfetch::PartialPath(file), "abc");
  f.http.GetFile("list/x/h.dat", file);  // partial local file
  const auto requests = f.server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  const std::string host = "127.0.0.1:" + std::to_string(f.server.Port());
  const std::vector<std::vector<std::string>> expected = {
      {"Host: " + host, "User-Agent: " + std::string(kAgent), "Accept: */*", "Connection: Keep-Alive"},
      {"Host: " + host, "User-Agent: " + std::string(kAgent), "Accept: */*", "Connection: Keep-Alive",
       "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT"},
      {"Host: " + host, "User-Agent: " + std::string(kAgent), "Accept: */*", "Connection: Keep-Alive",
       "Range: bytes=3-"},
  };
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(requests[i].line, "GET /list/x/h.dat HTTP/1.1");
    std::vector<std::string> got = requests[i].headers, want = expected[i];
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
  EXPECT_EQ(Mtime(file), 784111777) << "the file carries the server's Last-Modified time";
}

TEST(HttpSession, ResultsAndLocalFiles) {
  struct Case {
    const char* what;
    std::string before;   // complete local file ("" none)
    std::string partial;  // partial local file ("" none)
    std::string response;
    int result;
    std::string after;         // complete file afterwards ("" none)
    std::string afterPartial;  // partial file afterwards ("" none)
  } cases[] = {
      {"200", "", "", Response("200 OK", {"Content-Length: 5"}, "hello"), 0, "hello", ""},
      {"200 without length", "", "", Response("200 OK", {}, "any length"), 0, "any length", ""},
      {"304 keeps the file", "old", "", Response("304 Not Modified", {}), 0, "old", ""},
      {"206 completes", "", "abc", Response("206 Partial Content", {"Content-Length: 3", "Content-Range: bytes 3-5/6"}, "def"), 0, "abcdef", ""},
      {"206 not yet complete", "", "abc", Response("206 Partial Content", {"Content-Length: 2", "Content-Range: bytes 3-4/9"}, "de"), 0, "", "abcde"},
      {"200 to a range request replaces the partial file", "", "zzz", Response("200 OK", {"Content-Length: 6"}, "abcdef"), 0, "abcdef", ""},
      // A body cut short is the file's start: kept for the next transfer to continue.
      {"short 200 body: error, the earlier file intact, the start kept", "old", "", Response("200 OK", {"Content-Length: 10"}, "abc"), 11, "old", "abc"},
      {"short 206 body keeps what arrived", "", "abc", Response("206 Partial Content", {"Content-Length: 3", "Content-Range: bytes 3-5/6"}, "d"), 11, "", "abcd"},
      {"404", "old", "", Response("404 Not Found", {"Content-Length: 0"}), 6, "old", ""},
      {"500 with a body", "", "", Response("500 Internal Server Error", {"Content-Length: 4"}, "oops"), 8, "", ""},
      {"first byte past the last", "", "abc", Response("206 Partial Content", {"Content-Length: 1", "Content-Range: bytes 9-3/20"}, "x"), 7, "", "abc"},
      {"huge Content-Range numbers stay 64-bit", "", "", Response("206 Partial Content", {"Content-Length: 1", "Content-Range: bytes 0-0/99999999999"}, "x"), 0, "", "x"},
      {"a dropped connection", "old", "", "", 5, "old", ""},
      {"a sign-in asked for and none set up", "", "", Response("401 Unauthorized", {"WWW-Authenticate: Digest realm=\"epg\", nonce=\"n1\"", "Content-Length: 0"}), 9, "", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = Local("r" + std::to_string(n++) + ".dat");
    if (!c.before.empty()) pel::testkit::WriteFile(file, c.before);
    if (!c.partial.empty()) pel::testkit::WriteFile(gfetch::PartialPath(file), c.partial);
    Fixture f([&](const Request&) { return c.response; });
    EXPECT_EQ(f.http.GetFile("data/x.dat", file), c.result);
    EXPECT_EQ(fs::exists(file) ? pel::testkit::ReadFile(file) : "", c.after);
    const std::string partial = gfetch::PartialPath(file);
    EXPECT_EQ(fs::exists(partial) ? pel::testkit::ReadFile(partial) : "", c.afterPartial);
  }
}

TEST(HttpSession, ARangeThatDoesNotStartAtThePartialEndIsFetchedWhole) {
  int calls = 0;
  Fixture f([&](const Request& r) {
    ++calls;
    if (!r.Header("Range").empty())
      return Response("206 Partial Content", {"Content-Length: 3", "Content-Range: bytes 1-3/4"}, "bcd");
    return Response("200 OK", {"Content-Length: 4"}, "abcd");
  });
  const std::string file = Local("m.dat");
  pel::testkit::WriteFile(gfetch::PartialPath(file), "ab");
  EXPECT_EQ(f.http.GetFile("data/m.dat", file), gfetch::kTransferOk);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(pel::testkit::ReadFile(file), "abcd");
  EXPECT_FALSE(fs::exists(gfetch::PartialPath(file)));
}

TEST(HttpSession, NoConnectionAndUnreachableServer) {
  gfetch::CHttpSession idle;
  EXPECT_EQ(idle.GetFile("a", Local("a")), gfetch::kTransferNoConnection);
  EXPECT_EQ(idle.Connect(kAgent, "http", "", 80, "", ""), 2);
  gfetch::CHttpSession closed;
  int port = 0;
  { TestHttpServer s([](const Request&) { return std::string(); }); port = s.Port(); }
  ASSERT_EQ(closed.Connect(kAgent, "http", "127.0.0.1", static_cast<WORD>(port), "", ""), 0);
  EXPECT_EQ(closed.GetFile("a", Local("a")), gfetch::kTransferSendFailed);
  EXPECT_EQ(gfetch::CHttpSession::LastErrorText(), curl_easy_strerror(CURLE_COULDNT_CONNECT))
      << "the curl error is told as curl's, not as an errno";
}

// A refused sign-in tells which: the name and password were refused, or the server asked
// for Basic over plain HTTP, which is never answered (the password never goes out).
TEST(HttpSession, SignInFailuresAreToldApart) {
  struct Case {
    const char* what;
    std::vector<std::string> challenges;
    int result;
  } cases[] = {
      {"Digest, wrong password", {"WWW-Authenticate: Digest realm=\"epg\", nonce=\"abc\", qop=\"auth\""}, 9},
      {"Basic over http", {"WWW-Authenticate: Basic realm=\"epg\""}, 10},
      {"Basic or Digest", {"WWW-Authenticate: Basic realm=\"epg\"", "WWW-Authenticate: Digest realm=\"epg\", nonce=\"abc\""}, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> headers = c.challenges;
    headers.push_back("Content-Length: 0");
    TestHttpServer server([&](const Request&) { return Response("401 Unauthorized", headers); });
    gfetch::CHttpSession http;
    ASSERT_EQ(http.Connect(kAgent, "http", "127.0.0.1", static_cast<WORD>(server.Port()), "user", "secret"), 0);
    EXPECT_EQ(http.GetFile("list/x/epglist.dat", Local("auth.dat")), c.result);
    for (const Request& r : server.Requests())
      EXPECT_EQ(r.Header("Authorization").rfind("Basic", 0), std::string::npos) << "no password in the clear";
  }
}

TEST(HttpSession, ContentRangeAndDates) {
  std::int64_t first, last, total;
  EXPECT_TRUE(gfetch::ParseContentRange("bytes 300-599/600", first, last, total));
  EXPECT_EQ(first, 300);
  EXPECT_EQ(last, 599);
  EXPECT_EQ(total, 600);
  EXPECT_TRUE(gfetch::ParseContentRange("bytes */600", first, last, total));
  EXPECT_EQ(last, -1);
  EXPECT_TRUE(gfetch::ParseContentRange("bytes 0-9/*", first, last, total));
  EXPECT_EQ(total, -1);
  EXPECT_TRUE(gfetch::ParseContentRange("bytes 5000000000-5000000001/9000000000", first, last, total));
  EXPECT_EQ(first, 5000000000LL);
  for (const char* bad : {"bytes 9-3/20", "bytes", "bytes 1-2", "bytes -1-2/3", "bytes 1-x/3",
                          "bytes 1-2/99999999999999999999999"})
    EXPECT_FALSE(gfetch::ParseContentRange(bad, first, last, total)) << bad;
  EXPECT_EQ(gfetch::FormatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
}

}  // namespace
