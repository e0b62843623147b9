// Content URLs served from a real database and file, fetched with curl: whole files, byte
// ranges (single and multipart), the DLNA headers, the errors, and play counting.
#include "mrl_test_env.h"

#include "testkit/sql.h"

#include <chrono>
#include <thread>

using namespace mrltest;

namespace {

constexpr std::size_t kSize = 10000;

class ContentHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearRecordings();
    file_ = MakeMediaFile("rec one.mpg", kSize);
    bytes_ = pel::testkit::ReadFile(file_);
    thumb_ = MakeMediaFile("thumb.jpg", 321);
    AddRecording({.contentId = 7, .thumbnail = thumb_, .files = {{1, file_}, {2, MakeMediaFile("rec two.mpg", 50)}}});
  }
  // curl -i output split into the head and the body.
  static void Split(const std::string& out, std::string& head, std::string& body) {
    const std::size_t end = out.find("\r\n\r\n");
    head = out.substr(0, end + 2);
    body = end == std::string::npos ? std::string() : out.substr(end + 4);
  }
  TestServer server_;
  std::string file_, bytes_, thumb_;
};

TEST_F(ContentHttp, RangesReturnExactlyTheBytesOfTheFile) {
  struct Case {
    const char* range;
    const char* status;
    std::size_t first, last;  // expected bytes, inclusive
  } cases[] = {
      {nullptr, "200", 0, kSize - 1},
      {"bytes=0-", "206", 0, kSize - 1},
      {"bytes=100-4195", "206", 100, 4195},  // across the 4096-byte read blocks
      {"bytes=-500", "206", kSize - 500, kSize - 1},
      {"bytes=-20000", "206", 0, kSize - 1},
      {"bytes=9990-99999", "206", 9990, kSize - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range ? c.range : "no range");
    std::vector<std::string> args = {"-i", "-H", "getcontentFeatures.dlna.org: 1"};
    if (c.range) args.insert(args.end(), {"-H", std::string("Range: ") + c.range});
    args.push_back(server_.Url("/0/7-1_MPEG2"));
    const CurlResult r = Curl(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string head, body;
    Split(r.out, head, body);
    EXPECT_EQ(head.substr(9, 3), c.status) << head;
    EXPECT_EQ(body, bytes_.substr(c.first, c.last - c.first + 1));
    EXPECT_EQ(HeaderValue(head, "Content-Length"), std::to_string(c.last - c.first + 1));
    EXPECT_EQ(HeaderValue(head, "Content-Type"), "video/mpeg");
    EXPECT_EQ(HeaderValue(head, "contentFeatures.dlna.org"), "DLNA.ORG_OP=01");
    EXPECT_EQ(HeaderValue(head, "Server"), "MirelleTV Media Server/");
    if (c.range) {
      EXPECT_EQ(HeaderValue(head, "Content-Range"),
                "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/" + std::to_string(kSize));
    } else {
      EXPECT_EQ(HeaderValue(head, "Accept-Ranges"), "bytes");
    }
  }
}

TEST_F(ContentHttp, SeveralRangesComeAsMultipartByteranges) {
  const CurlResult r = Curl({"-i", "-H", "Range: bytes=0-99,5000-5099", server_.Url("/0/7-1_MPEG2")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string head, body;
  Split(r.out, head, body);
  EXPECT_EQ(head.substr(9, 3), "206");
  const std::string type = HeaderValue(head, "Content-Type");
  ASSERT_EQ(type.rfind("multipart/byteranges; boundary=", 0), 0u) << type;
  const std::string boundary = type.substr(type.find('=') + 1);
  EXPECT_TRUE(HeaderValue(head, "Content-Length").empty());
  const std::string expected = "\r\n--" + boundary + "\r\nContent-Type: video/mpeg\r\nContent-Range: bytes 0-99/10000\r\n\r\n" +
                               bytes_.substr(0, 100) + "\r\n--" + boundary +
                               "\r\nContent-Type: video/mpeg\r\nContent-Range: bytes 5000-5099/10000\r\n\r\n" +
                               bytes_.substr(5000, 100) + "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(body, expected);
}

TEST_F(ContentHttp, OverlappingRangesAreMergedAndTooManyPartsGetTheWholeFile) {
  std::string many = "bytes=0-";
  for (int i = 1; i < 3000; ++i) many += ",0-";
  std::string disjoint = "bytes=0-0";
  for (int i = 1; i <= static_cast<int>(mrl::kMaxRangeParts); ++i) disjoint += "," + std::to_string(i * 10) + "-" + std::to_string(i * 10);
  const struct {
    std::string range;
    const char* status;
    const char* contentRange;  // nullptr: none (200, or multipart)
    std::size_t bodySize;
  } cases[] = {
      {many, "206", "bytes 0-9999/10000", kSize},          // 3000 times the whole file: once
      {"bytes=100-199,150-299,300-309", "206", "bytes 100-309/10000", 210},  // overlapping and adjacent
      {"bytes=-10,9990-", "206", "bytes 9990-9999/10000", 10},
      {disjoint, "200", nullptr, kSize},                    // one part too many
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range.substr(0, 40));
    const CurlResult r = Curl({"-i", "-H", "Range: " + c.range, server_.Url("/0/7-1_MPEG2")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string head, body;
    Split(r.out, head, body);
    EXPECT_EQ(head.substr(9, 3), c.status) << head;
    EXPECT_EQ(HeaderValue(head, "Content-Range"), c.contentRange ? c.contentRange : "");
    EXPECT_EQ(body.size(), c.bodySize);
  }
  // Disjoint parts up to the limit still come as multipart, in ascending order.
  const CurlResult r = Curl({"-i", "-H", "Range: bytes=5000-5009,0-9", server_.Url("/0/7-1_MPEG2")});
  const std::size_t first = r.out.find("Content-Range: bytes 0-9/"), second = r.out.find("Content-Range: bytes 5000-5009/");
  EXPECT_NE(first, std::string::npos) << r.out.substr(0, 300);
  EXPECT_LT(first, second);
}

TEST_F(ContentHttp, ADatabaseThatCannotAnswerIsAServerError) {
  Exec("ALTER TABLE file_data RENAME TO file_data_away");
  const CurlResult r = Curl({"-i", server_.Url("/0/7-1_MPEG2")});
  Exec("ALTER TABLE file_data_away RENAME TO file_data");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.substr(9, 3), "500") << r.out.substr(0, 200);
  // The same id with the table back is served, and an id it does not know is still 404.
  EXPECT_EQ(Curl({"-i", server_.Url("/0/7-1_MPEG2")}).out.substr(9, 3), "200");
  EXPECT_EQ(Curl({"-i", server_.Url("/0/8-1_MPEG2")}).out.substr(9, 3), "404");
}

TEST_F(ContentHttp, RequestsThatCannotBeServedGetTheirStatus) {
  struct Case {
    std::vector<std::string> args;
    const char* path;
    const char* status;
  } cases[] = {
      {{"-H", "Range: bytes=10000-"}, "/0/7-1_MPEG2", "416"},
      {{"-H", "Range: bytes=abc"}, "/0/7-1_MPEG2", "416"},
      {{"-H", "getcontentFeatures.dlna.org: 0"}, "/0/7-1_MPEG2", "400"},
      {{"-X", "POST", "-d", "x"}, "/0/7-1_MPEG2", "501"},
      {{}, "/0/7-9_MPEG2", "404"},                   // no such file index
      {{}, "/0/99_MPEG2", "404"},                    // no such content
      {{}, "/0/_MPEG2", "400"},                      // no content id
      {{}, "/0/7-1_MPEG2?img=2", "400"},
      {{"--path-as-is"}, "/0/../../../etc/passwd", "404"},  // only paths the database names
      {{}, "/0/%2e%2e%2fetc%2fpasswd", "404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::string> args = {"-i"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(server_.Url(c.path));
    const CurlResult r = Curl(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.substr(9, 3), c.status) << r.out.substr(0, 200);
    EXPECT_EQ(HeaderValue(r.out, "Content-Length"), "0");
  }
}

TEST_F(ContentHttp, HeadSendsTheHeadersAloneAndTheThumbnailIsItsOwnFile) {
  CurlResult r = Curl({"-I", server_.Url("/0/7-1_MPEG2")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.substr(9, 3), "200");
  EXPECT_EQ(HeaderValue(r.out, "Content-Length"), std::to_string(kSize));
  // HEAD with several ranges: the multipart head and no body.
  r = Curl({"-s", "-I", "-H", "Range: bytes=0-1,5-6", server_.Url("/0/7-1_MPEG2")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.substr(9, 3), "206");
  EXPECT_EQ(r.out.find("Transfer-Encoding"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.size(), r.out.find("\r\n\r\n") + 4) << r.out;
  // The recording, then its thumbnail on the same connection.
  r = Curl({server_.Url("/0/7-1_MPEG2"), "-o", pel::testkit::RootPath("a"), server_.Url("/0/7-1_MPEG2?img=1"), "-o",
            pel::testkit::RootPath("b")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(pel::testkit::ReadFile(pel::testkit::RootPath("a")), bytes_);
  EXPECT_EQ(pel::testkit::ReadFile(pel::testkit::RootPath("b")), pel::testkit::ReadFile(thumb_));
  // Without a file index: the first file of the content.
  r = Curl({server_.Url("/0/7_MPEG2")});
  EXPECT_EQ(r.out, bytes_);
}

TEST(UserAgent, PlaysCountForOurPlayerAndRecentMediaPlayers) {
  const struct {
    const char* agent;
    bool counts;
  } cases[] = {
      {"VELMORA Network Souce Filter", true},        {"NSPlayer/9.0.0.2980 WMFSDK/9.0", true},
      {"NSPlayer/10.0.0.3802 WMFSDK/10.0", true},    {"NSPlayer/9.0.0.2979 WMFSDK/9.0", false},
      {"NSPlayer/10.0.0.3802", false},               {"NSPlayer/9.x WMFSDK/9.0", false},
      {"curl/7.88", false},
  };
  for (const auto& c : cases) EXPECT_EQ(mrl::UserAgentCountsPlay(c.agent), c.counts) << c.agent;
}

TEST_F(ContentHttp, APlayIsCountedOncePerConnection) {
  const std::string agent = "User-Agent: NSPlayer/9.0.0.2980 WMFSDK/9.0";
  // Two GETs on one kept-alive connection, then one on a new connection.
  CurlResult r = Curl({"-H", agent, server_.Url("/0/7-1_MPEG2"), "-o", "/dev/null", server_.Url("/0/7-1_MPEG2"), "-o",
                       "/dev/null"});
  ASSERT_EQ(r.exitCode, 0);
  r = Curl({"-H", agent, server_.Url("/0/7-1_MPEG2"), "-o", "/dev/null"});
  ASSERT_EQ(r.exitCode, 0);
  // The count is written by a worker of its own: wait for it to land.
  std::string plays;
  for (int i = 0; i < 200 && (plays = pel::testkit::Sql("SELECT play_times FROM content_data WHERE content_id = 7")) != "2"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(plays, "2");
  EXPECT_NE(pel::testkit::Sql("SELECT view_last_date FROM content_data WHERE content_id = 7"), "");
}

TEST(ContentTypes, MimeTypesAndDlnaFeatures) {
  EXPECT_EQ(mrl::MimeTypeFromExtension("MPG"), "video/mpeg");
  EXPECT_EQ(mrl::MimeTypeFromExtension(".jpeg"), "image/jpeg");
  EXPECT_EQ(mrl::MimeTypeFromExtension(".xyz"), "application/octet-stream");
  EXPECT_EQ(mrl::BuildProtocolInfo("/v/a.sm.jpg"), "http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_SM;DLNA.ORG_OP=01");
  EXPECT_EQ(mrl::BuildProtocolInfo("/v/a.raw"), "http-get:*:audio/L16;rate=44100;channels=2:DLNA.ORG_PN=LPCM;DLNA.ORG_OP=01");
  EXPECT_EQ(mrl::BuildProtocolInfo(""), "http-get:*:application/octet-stream:DLNA.ORG_OP=01");
  EXPECT_EQ(mrl::BuildProtocolInfo("/v.d/file"), "http-get:*:application/octet-stream:DLNA.ORG_OP=01");
}

}  // namespace
