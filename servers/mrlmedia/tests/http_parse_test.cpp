// Request heads as clients write them, and as a careless or hostile one might: the parser
// reads what is there and refuses what is malformed, and the server goes on serving.
#include "mrl_test_env.h"

#include <QTcpSocket>

using namespace mrltest;

namespace {

TEST(RequestHead, ParsedOrRefused) {
  const struct {
    const char* head;
    bool ok;
    const char* method;
    const char* lastHeader;  // name=value of the last header
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\nX-A:  b c \r\n", true, "GET", "X-A=b c"},
      {"GET / HTTP/1.1\r\nX-A: b\r\n  continued", true, "GET", "X-A=b continued"},
      {"GET / HTTP/1.1\r\nX-A: b\r\n \t", true, "GET", "X-A=b "},  // a continuation of blanks alone
      {"GET / HTTP/1.1\r\n \r\n", false, "", ""},                    // ... before any header
      {"GET / HTTP/1.1\r\nX-A:", true, "GET", "X-A="},
      {"GET /\r\n", false, "", ""},
      {"GET / FTP/1.0", false, "", ""},
      {"GET / HTTP/1.1\r\nno colon", false, "", ""},
      {"GET / HTTP/1.1\r\n: empty name", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    mrl::HttpRequest request;
    ASSERT_EQ(mrl::ParseRequestHead(c.head, request), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(request.method, c.method);
    const std::string last = request.headers.empty() ? "" : request.headers.back().first + "=" + request.headers.back().second;
    EXPECT_EQ(last, c.lastHeader);
  }
}

TEST(RequestHead, TheServerGoesOnAfterAMalformedHead) {
  TestServer server;
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, server.http->Port());
  ASSERT_TRUE(socket.waitForConnected(5000));
  socket.write("GET / HTTP/1.1\r\nHost: a\r\n \r\nX: \r\n\r\n");
  std::string answer;
  QEventLoop loop;
  QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll().toStdString(); loop.quit(); });
  QTimer::singleShot(10000, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer.substr(0, 100);
  const CurlResult r = Curl({"-i", server.Url("/0/1_x")});
  EXPECT_EQ(r.out.substr(9, 3), "404");
}

}  // namespace
