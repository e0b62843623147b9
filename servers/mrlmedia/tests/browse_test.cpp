// Browse over HTTP against a real database: the root, the flat list of recordings with
// paging, the listing paths of the suite's own client, the escaping of titles, and the
// DIDL-Lite checked by xmllint; the resource URL of an item fetches the recording.
#include "mrl_test_env.h"

#include "platform/win/product_registry.h"
#include "servers/mrlmedia/cds_query.h"

#include <QXmlStreamReader>

using namespace mrltest;

namespace {

struct BrowseAnswer {
  std::string raw;  // the HTTP answer as received
  std::string status, result;
  int returned = -1, total = -1, updateId = -1;
  struct Object {
    std::string tag, id, parentID, title, cls, genre, channelName;
    std::vector<std::string> res;
    std::vector<std::string> resDuration;
  };
  std::vector<Object> objects;
};

std::string SoapBody(const std::string& action, const std::vector<std::pair<std::string, std::string>>& args) {
  std::string body =
      "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" + action +
      " xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">";
  for (const auto& [n, v] : args) body += "<" + n + ">" + v + "</" + n + ">";
  return body + "</u:" + action + "></s:Body></s:Envelope>";
}

CurlResult Post(const TestServer& s, const std::string& path, const std::string& action, const std::string& body) {
  pel::testkit::WriteFile(pel::testkit::RootPath("soap.xml"), body);
  return Curl({"-i", "-H", "Content-Type: text/xml; charset=\"utf-8\"", "-H",
               "SOAPACTION: \"urn:schemas-upnp-org:service:ContentDirectory:1#" + action + "\"", "--data-binary",
               "@" + pel::testkit::RootPath("soap.xml"), s.Url(path)});
}

BrowseAnswer Browse(const TestServer& s, const std::string& path, const std::string& objectId, const std::string& flag,
                    const std::string& filter, int start, int count) {
  const CurlResult r = Post(s, path, "Browse",
                            SoapBody("Browse", {{"ObjectID", objectId},
                                                {"BrowseFlag", flag},
                                                {"Filter", filter},
                                                {"StartingIndex", std::to_string(start)},
                                                {"RequestedCount", std::to_string(count)},
                                                {"SortCriteria", ""}}));
  BrowseAnswer a;
  a.raw = r.out;
  a.status = r.out.substr(9, 3);
  const std::size_t bodyAt = r.out.find("\r\n\r\n");
  const std::string body = bodyAt == std::string::npos ? std::string() : r.out.substr(bodyAt + 4);
  QXmlStreamReader soap(QByteArray::fromStdString(body));
  while (!soap.atEnd()) {
    if (soap.readNext() != QXmlStreamReader::StartElement) continue;
    const QString n = soap.name().toString();
    if (n == "Result") a.result = soap.readElementText().toStdString();
    if (n == "NumberReturned") a.returned = soap.readElementText().toInt();
    if (n == "TotalMatches") a.total = soap.readElementText().toInt();
    if (n == "UpdateID") a.updateId = soap.readElementText().toInt();
  }
  EXPECT_FALSE(soap.hasError()) << soap.errorString().toStdString() << "\n" << body.substr(0, 400);
  if (a.result.empty()) return a;
  QXmlStreamReader didl(QByteArray::fromStdString(a.result));
  while (!didl.atEnd()) {
    if (didl.readNext() != QXmlStreamReader::StartElement) continue;
    const QString n = didl.name().toString();
    if (n == "item" || n == "container") {
      a.objects.push_back({n.toStdString(), didl.attributes().value("id").toString().toStdString(),
                           didl.attributes().value("parentID").toString().toStdString()});
    } else if (!a.objects.empty()) {
      auto& o = a.objects.back();
      if (n == "res") {
        const std::string duration = didl.attributes().value("duration").toString().toStdString();
        o.res.push_back(didl.readElementText().toStdString());
        o.resDuration.push_back(duration);
      } else if (n == "title") {
        o.title = didl.readElementText().toStdString();
      } else if (n == "class") {
        o.cls = didl.readElementText().toStdString();
      } else if (n == "genre") {
        o.genre = didl.readElementText().toStdString();
      } else if (n == "channelName") {
        o.channelName = didl.readElementText().toStdString();
      }
    }
  }
  EXPECT_FALSE(didl.hasError()) << didl.errorString().toStdString();
  return a;
}

// xmllint's verdict on a DIDL-Lite document.
void ExpectWellFormed(const std::string& didl) {
  const std::string path = pel::testkit::RootPath("didl.xml");
  pel::testkit::WriteFile(path, didl);
  const auto r = pel::testkit::RunProgram({"xmllint", "--noout", path});
  EXPECT_EQ(r.exitCode, 0) << r.err << "\n" << didl.substr(0, 600);
}

class BrowseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearRecordings();
    Exec("INSERT OR REPLACE INTO genre (genre_no, genre_name) VALUES (5, 'ドラマ'), (6, 'ニュース')");
    Exec("INSERT INTO station_data (station_code, station_name, channel_number, preset_number) VALUES (3, 'NHK総合', 1, 1)");
    file_ = MakeMediaFile("one.mpg", 3000);
    AddRecording({.contentId = 1, .title = "Tom & Jerry <1> 「特集」", .genreNo = 5, .stationCode = 3,
                  .files = {{1, file_}, {2, MakeMediaFile("one-b.mpg", 10)}}});
    for (int id = 2; id <= 4; ++id)
      AddRecording({.contentId = id, .title = "番組" + std::to_string(id), .genreNo = 6,
                    .duration = "1900-01-01 13:00:00.000", .files = {{1, MakeMediaFile("f" + std::to_string(id) + ".mpg", 10)}}});
    // Being recorded: not listed.
    AddRecording({.contentId = 5, .title = "録画中", .genreNo = 6, .statusFlag = 2, .files = {{1, MakeMediaFile("f5.mpg", 10)}}});
  }
  TestServer server_;
  std::string file_;
};

TEST_F(BrowseTest, RootMetadataIsTheStorageFolder) {
  const BrowseAnswer a = Browse(server_, "/ContentDirectory/control", "0", "BrowseMetadata", "*", 0, 0);
  ASSERT_EQ(a.status, "200") << a.raw.substr(0, 300);
  ASSERT_EQ(a.objects.size(), 1u);
  EXPECT_EQ(a.objects[0].tag, "container");
  EXPECT_EQ(a.objects[0].id, "0");
  EXPECT_EQ(a.objects[0].parentID, "-1");
  EXPECT_EQ(a.objects[0].title, "Root");
  EXPECT_EQ(a.objects[0].cls, "object.container.storageFolder");
  EXPECT_EQ(a.returned, 1);
  EXPECT_EQ(a.total, 1);
  EXPECT_EQ(a.updateId, 0);
  EXPECT_NE(a.result.find("childCount=\"5\""), std::string::npos) << a.result;
  ExpectWellFormed(a.result);
}

TEST_F(BrowseTest, ChildrenOfTheRootArePagedWithTheirTotal) {
  // Five files of four listed recordings (the one being recorded is left out).
  const struct {
    int start, count;
    std::vector<std::string> ids;
  } pages[] = {
      {0, 0, {"1-1", "1-2", "2-1", "3-1", "4-1"}},
      {0, 2, {"1-1", "1-2"}},
      {2, 2, {"2-1", "3-1"}},
      {4, 2, {"4-1"}},
      {9, 3, {}},
  };
  for (const auto& p : pages) {
    SCOPED_TRACE(std::to_string(p.start) + "+" + std::to_string(p.count));
    const BrowseAnswer a = Browse(server_, "/ContentDirectory/control", "0", "BrowseDirectChildren", "*", p.start, p.count);
    ASSERT_EQ(a.status, "200") << a.raw.substr(0, 300);
    std::vector<std::string> ids;
    for (const auto& o : a.objects) ids.push_back(o.id);
    EXPECT_EQ(ids, p.ids);
    EXPECT_EQ(a.returned, static_cast<int>(p.ids.size()));
    EXPECT_EQ(a.total, 5);
    ExpectWellFormed(a.result);
  }
}

TEST_F(BrowseTest, TitlesAreEscapedTwiceInTheSoapTextAndReadBackWhole) {
  const BrowseAnswer a = Browse(server_, "/ContentDirectory/control", "1", "BrowseMetadata", "*", 0, 0);
  ASSERT_EQ(a.objects.size(), 2u);
  EXPECT_EQ(a.objects[0].title, "Tom & Jerry <1> 「特集」");
  EXPECT_EQ(a.objects[0].genre, "ドラマ");
  EXPECT_EQ(a.objects[0].channelName, "NHK総合");
  EXPECT_EQ(a.objects[0].cls, "object.item.videoItem");
  EXPECT_NE(a.raw.find("Tom &amp;amp; Jerry &amp;lt;1&amp;gt; 「特集」"), std::string::npos);
  ASSERT_EQ(a.objects[0].res.size(), 1u);
  EXPECT_EQ(a.objects[0].res[0], server_.Url("/0/1%2d1_MPEG2"));
  EXPECT_EQ(a.objects[0].resDuration[0], "01:02:05");
  ExpectWellFormed(a.result);
  // The resource URL serves the recording.
  const CurlResult r = Curl({a.objects[0].res[0]});
  EXPECT_EQ(r.out, pel::testkit::ReadFile(file_));
}

TEST_F(BrowseTest, FilterChoosesTheProperties) {
  BrowseAnswer a = Browse(server_, "/ContentDirectory/control", "2", "BrowseMetadata", "", 0, 0);
  ASSERT_EQ(a.objects.size(), 1u);
  EXPECT_TRUE(a.objects[0].res.empty());
  EXPECT_EQ(a.result.find("genre"), std::string::npos);
  a = Browse(server_, "/ContentDirectory/control", "2", "BrowseMetadata", "dc:title,res", 0, 0);
  ASSERT_EQ(a.objects[0].res.size(), 1u);
  EXPECT_TRUE(a.objects[0].resDuration[0].empty());
  EXPECT_EQ(a.result.find("resolution="), std::string::npos);
  a = Browse(server_, "/ContentDirectory/control", "2", "BrowseMetadata", "res@duration", 0, 0);
  EXPECT_EQ(a.objects[0].resDuration[0], "61:00:00");
}

TEST_F(BrowseTest, ListingPathsOfTheSuitesClient) {
  // The genre listing, then the recordings of one genre (the name percent-encoded, a trailing '/').
  for (const char* path : {"/genre", "/genre/"}) {
    const BrowseAnswer a = Browse(server_, path, "0", "BrowseDirectChildren", "*", 0, 0);
    ASSERT_EQ(a.status, "200") << a.raw.substr(0, 300);
    ASSERT_EQ(a.objects.size(), 2u) << path;
    EXPECT_EQ(a.objects[0].id, "info:genre1");
    EXPECT_EQ(a.objects[0].genre, "ドラマ");
    EXPECT_EQ(a.objects[1].genre, "ニュース");
    EXPECT_TRUE(a.objects[0].res.empty());
    ExpectWellFormed(a.result);
  }
  BrowseAnswer a = Browse(server_, "/genre/%E3%83%8B%E3%83%A5%E3%83%BC%E3%82%B9/", "0", "BrowseDirectChildren", "*", 0, 0);
  EXPECT_EQ(a.total, 3);
  a = Browse(server_, "/channel/", "0", "BrowseDirectChildren", "*", 0, 0);
  ASSERT_EQ(a.objects.size(), 1u);
  EXPECT_EQ(a.objects[0].channelName, "NHK総合");
  a = Browse(server_, "/unattention", "0", "BrowseDirectChildren", "*", 0, 0);
  EXPECT_EQ(a.total, 5);
  // A bucket or weekday that does not exist fails; so does a path of 2048 bytes or more.
  for (const std::string& bad : std::vector<std::string>{"/broadcast_date/7", "/day/8", "/lately_view/1x", "/genre/" + std::string(2100, 'a')}) {
    a = Browse(server_, bad, "0", "BrowseDirectChildren", "*", 0, 0);
    EXPECT_EQ(a.status, "500") << bad.substr(0, 20);
    EXPECT_NE(a.raw.find("<errorCode>501</errorCode>"), std::string::npos);
  }
}

TEST_F(BrowseTest, BadRequestsGetTheirUpnpErrors) {
  const struct {
    std::string path, action, body, code;
  } cases[] = {
      {"/ContentDirectory/control", "Search",
       SoapBody("Search", {{"ContainerID", "0"}, {"SearchCriteria", "*"}, {"Filter", "*"}, {"StartingIndex", "0"},
                           {"RequestedCount", "0"}, {"SortCriteria", ""}}),
       "701"},
      {"/ContentDirectory/control", "Browse",
       SoapBody("Browse", {{"ObjectID", "0"}, {"BrowseFlag", "BrowseAll"}, {"Filter", "*"}, {"StartingIndex", "0"},
                           {"RequestedCount", "0"}, {"SortCriteria", ""}}),
       "402"},
      {"/ContentDirectory/control", "Browse",
       SoapBody("Browse", {{"ObjectID", "0"}, {"BrowseFlag", "BrowseMetadata"}, {"Filter", "*"},
                           {"StartingIndex", "-1"}, {"RequestedCount", "0"}, {"SortCriteria", ""}}),
       "402"},
      {"/ContentDirectory/control", "Browse", SoapBody("Browse", {{"ObjectID", "0"}}), "402"},
      {"/ContentDirectory/control", "Browse", "<not xml", "501"},
      {"/ContentDirectory/control", "Explode", SoapBody("Explode", {}), "401"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action + " " + c.code);
    const CurlResult r = Post(server_, c.path, c.action, c.body);
    EXPECT_EQ(r.out.substr(9, 3), "500");
    EXPECT_NE(r.out.find("<errorCode>" + c.code + "</errorCode>"), std::string::npos) << r.out;
  }
}

TEST_F(BrowseTest, ALargeRequestAskingToContinueIsAnsweredAtOnce) {
  // A client that asks "Expect: 100-continue" waits for the go-ahead before it sends the
  // body; the answer must not depend on that wait running out.
  const std::string body = SoapBody("Browse", {{"ObjectID", "0"}, {"BrowseFlag", "BrowseMetadata"},
                                               {"Filter", "dc:title" + std::string(2000, ' ')}, {"StartingIndex", "0"},
                                               {"RequestedCount", "0"}, {"SortCriteria", ""}});
  pel::testkit::WriteFile(pel::testkit::RootPath("soap.xml"), body);
  const CurlResult r = Curl({"-v", "-i", "--expect100-timeout", "15", "-H", "Expect: 100-continue", "-H",
                             "SOAPACTION: \"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"", "--data-binary",
                             "@" + pel::testkit::RootPath("soap.xml"), server_.Url("/ContentDirectory/control")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("< HTTP/1.1 100 Continue"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Done waiting for 100-continue"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << r.out.substr(0, 200);
  EXPECT_NE(r.out.find("<TotalMatches>1</TotalMatches>"), std::string::npos);
}

TEST(ResourceUri, EscapesEveryByteButTheSafeOnes) {
  EXPECT_EQ(mrl::EscapeResourceUri("http://1.2.3.4:80/0/12-1_MPEG 2?x"), "http://1.2.3.4:80/0/12%2d1_MPEG%202?x");
  EXPECT_EQ(mrl::EscapeResourceUri("\x0a\xe3\x81\x82"), "%0a%e3%81%82");
}

}  // namespace

namespace {

TEST_F(BrowseTest, LiveChannelsPointToTheLiveServer) {
  Exec("INSERT INTO station_data (station_code, station_name, channel_number, preset_number, ruvur_channel_code) "
       "VALUES (8, '東京テレビ', 8, 4, 77)");
  const std::time_t now = std::time(nullptr);
  Exec("INSERT INTO program_information (ruvur_channel_code, start_date, end_date, synopsis_short, genre_no) "
       "VALUES (77, ?, ?, '天気予報', 6)",
       {mrl::LocalDateText(now - 600), mrl::LocalDateText(now + 600)});
  // Without the live server's port the items have no resource.
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
    RegDeleteValueA(key, "LiveServerPort");
    RegCloseKey(key);
  }
  BrowseAnswer a = Browse(server_, "/live", "0", "BrowseDirectChildren", "*", 0, 0);
  ASSERT_EQ(a.objects.size(), 2u) << a.raw.substr(0, 400);  // presets 1 and 4
  EXPECT_TRUE(a.objects[1].res.empty());
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey, "LiveServerPort", 5120), ERROR_SUCCESS);
  a = Browse(server_, "/live/", "0", "BrowseDirectChildren", "*", 0, 0);
  ASSERT_EQ(a.objects.size(), 2u);
  EXPECT_EQ(a.objects[1].title, "info:live");
  EXPECT_EQ(a.objects[1].genre, "ニュース");
  EXPECT_EQ(a.objects[1].channelName, "東京テレビ");
  ASSERT_EQ(a.objects[1].res.size(), 1u);
  EXPECT_EQ(a.objects[1].res[0], "http://127.0.0.1:5120/?ch=4&q=");
  EXPECT_NE(a.result.find("天気予報"), std::string::npos);
  ExpectWellFormed(a.result);
}

TEST_F(BrowseTest, AnHttp10RequestGetsAPlainAnswerAndTheConnectionCloses) {
  pel::testkit::WriteFile(pel::testkit::RootPath("soap.xml"),
                          SoapBody("Browse", {{"ObjectID", "0"}, {"BrowseFlag", "BrowseMetadata"}, {"Filter", "*"},
                                              {"StartingIndex", "0"}, {"RequestedCount", "0"}, {"SortCriteria", ""}}));
  const CurlResult r = Curl({"-i", "--http1.0", "-H", "SOAPACTION: \"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"",
                             "--data-binary", "@" + pel::testkit::RootPath("soap.xml"), server_.Url("/ContentDirectory/control")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_EQ(r.out.find("Transfer-Encoding"), std::string::npos);
  EXPECT_NE(r.out.find("<TotalMatches>1</TotalMatches>"), std::string::npos);
  EXPECT_NE(r.out.find("</s:Envelope>"), std::string::npos);
}

}  // namespace
