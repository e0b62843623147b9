// Subscriptions to the services' events: the answer, the initial event at the callback,
// renewal, the limit of ten subscribers, and unsubscribing.
#include "mrl_test_env.h"

#include <QTcpServer>
#include <QTcpSocket>

using namespace mrltest;

namespace {

// The steps share one server and build on each other: the first subscription stays in the table
// until the end, so it counts towards the limit and is the one renewed and then removed.
TEST(Eventing, SubscribeRenewLimitAndUnsubscribe) {
  TestServer server;
  QTcpServer callback;
  ASSERT_TRUE(callback.listen(QHostAddress::LocalHost, 0));
  std::string received;
  QObject::connect(&callback, &QTcpServer::newConnection, [&] {
    QTcpSocket* s = callback.nextPendingConnection();
    // A request may arrive in pieces, so the text is collected until the closing tag and answered
    // after that. The string gathers the text of later connections too, which is why the checks
    // below look at its beginning.
    QObject::connect(s, &QTcpSocket::readyRead, [&received, s] {
      received += s->readAll().toStdString();
      if (received.find("</e:propertyset>") != std::string::npos) {
        s->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        s->disconnectFromHost();
      }
    });
  });
  const std::string cb = "Callback: <http://127.0.0.1:" + std::to_string(callback.serverPort()) + "/cds>";
  const std::string url = server.Url("/ContentDirectory/event");
  CurlResult r = Curl({"-i", "-X", "SUBSCRIBE", "-H", cb, "-H", "NT: upnp:event", "-H", "Timeout: Second-300", url});
  ASSERT_EQ(r.out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r.out;
  const std::string sid = HeaderValue(r.out, "SID");
  EXPECT_EQ(sid.rfind("uuid:", 0), 0u);
  // Five characters of "uuid:" and the 36 of a UUID in its usual text form.
  EXPECT_EQ(sid.size(), 5u + 36u);
  EXPECT_EQ(HeaderValue(r.out, "TIMEOUT"), "Second-300");
  // The initial event reaches the callback.
  QEventLoop loop;
  QTimer guard;
  QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
  // The timer repeats and ends each exec() after 50 ms, so the loop below rechecks the text up to
  // 200 times and gives up after about 10 s instead of hanging.
  guard.start(50);
  for (int i = 0; i < 200 && received.find("</e:propertyset>") == std::string::npos; ++i) loop.exec();
  // rfind with position 0 can match at the very start and nowhere else, so it serves as a "starts
  // with" test here and below.
  EXPECT_EQ(received.rfind("NOTIFY /cds HTTP/1.1\r\n", 0), 0u) << received;
  EXPECT_EQ(HeaderValue(received, "SID"), sid);
  // Event numbering begins at 0 with the initial event.
  EXPECT_EQ(HeaderValue(received, "SEQ"), "0");
  EXPECT_EQ(HeaderValue(received, "NTS"), "upnp:propchange");
  EXPECT_NE(received.find("<e:property><SystemUpdateID>0</SystemUpdateID></e:property>"), std::string::npos);

  // Renewal keeps the SID; an unknown one is refused.
  r = Curl({"-i", "-X", "SUBSCRIBE", "-H", "SID: " + sid, "-H", "Timeout: Second-9000", url});
  EXPECT_EQ(r.out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r.out;
  // A finite time is granted as asked, even above the 7200 s that an infinite request gets further
  // down.
  EXPECT_EQ(HeaderValue(r.out, "TIMEOUT"), "Second-9000");
  r = Curl({"-i", "-X", "SUBSCRIBE", "-H", "SID: uuid:nobody", url});
  EXPECT_EQ(r.out.rfind("HTTP/1.1 412 Precondition Failed\r\n", 0), 0u) << r.out;
  // A callback that is no URL.
  r = Curl({"-i", "-X", "SUBSCRIBE", "-H", "Callback: <nowhere>", url});
  // NT is missing here as well, but the subscriptions in the loop below succeed without it, so it
  // is the callback that gets this refused.
  EXPECT_EQ(r.out.rfind("HTTP/1.1 412 Precondition Failed\r\n", 0), 0u) << r.out;
  // Ten subscribers at most.
  for (int i = 1; i < 10; ++i) {
    // Nine more join the first one and make ten; the renewal and the refused requests above took
    // no place.
    r = Curl({"-i", "-X", "SUBSCRIBE", "-H", cb, "-H", "Timeout: Second-INFINITE", url});
    EXPECT_EQ(HeaderValue(r.out, "TIMEOUT"), "Second-7200");
  }
  r = Curl({"-i", "-X", "SUBSCRIBE", "-H", cb, url});
  EXPECT_EQ(r.out.rfind("HTTP/1.1 412 Too Many Subscribers\r\n", 0), 0u) << r.out;
  // The table is still full, yet the answer names the service, so the path is checked before the
  // limit.
  r = Curl({"-i", "-X", "SUBSCRIBE", "-H", cb, server.Url("/Nothing/event")});
  EXPECT_EQ(r.out.rfind("HTTP/1.1 412 Invalid Service Name\r\n", 0), 0u) << r.out;

  r = Curl({"-i", "-X", "UNSUBSCRIBE", "-H", "SID: " + sid, url});
  EXPECT_EQ(r.out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r.out;
  // The first UNSUBSCRIBE removed the entry, so the same SID is now unknown.
  r = Curl({"-i", "-X", "UNSUBSCRIBE", "-H", "SID: " + sid, url});
  EXPECT_EQ(r.out.rfind("HTTP/1.1 412 Invalid SID\r\n", 0), 0u) << r.out;
}

// Status lines are compared whole, including the two blanks in "200  OK" for the service
// descriptions. The last row sends a ContentDirectory action to the control path of the other
// service.
TEST(Dispatch, MethodsAndPathsOfTheDevice) {
  TestServer server;
  const struct {
    std::vector<std::string> args;
    const char* path;
    const char* statusLine;
  } cases[] = {
      {{}, "/ContentDirectory/scpd.xml", "HTTP/1.1 200  OK"},
      {{"-I"}, "/ConnectionManager/scpd.xml", "HTTP/1.1 200  OK"},
      {{}, "/nothing", "HTTP/1.1 404 File Not Found"},
      {{"-X", "PUT"}, "/", "HTTP/1.1 400 Bad Request"},
      {{"-X", "POST", "-H", "SOAPACTION: \"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"", "-d", "x"},
       "/ConnectionManager/control", "HTTP/1.1 500 Internal"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-i"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(server.Url(c.path));
    const CurlResult r = Curl(args);
    // Cuts at the first line end; without one, the whole output is compared and shown on failure.
    EXPECT_EQ(r.out.substr(0, r.out.find("\r\n")), c.statusLine) << c.path;
  }
  // The suite's own client posts its Browse to a listing path.
  const CurlResult r = Curl({"-i", "-X", "POST", "-H", "SOAPACTION: \"urn:schemas-upnp-org:service:ContentDirectory:1#GetSortCapabilities\"",
                             "-d", "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:GetSortCapabilities "
                             "xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"/></s:Body></s:Envelope>",
                             server.Url("/genre/")});
  // The same list as SortSearchFields() gives in didl_test.cpp, so a change to those fields
  // touches both tests.
  EXPECT_NE(r.out.find("<SortCaps>dc:title,dc:creator,upnp:album,upnp:genre,res,res@resolution,res@duration,res@bitrate,"
                       "res@colorDepth,res@size</SortCaps>"), std::string::npos) << r.out;
}

}  // namespace

namespace {

// Waits with the event loop running, so that signals and socket events are still handled
// meanwhile; a plain sleep would hold them up.
void Spin(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

TEST(Dispatch, StoppingTheServerClosesTheConnectionsStillOpen) {
  TestServer server;
  QTcpSocket idle, halfway;
  idle.connectToHost(QHostAddress::LocalHost, server.http->Port());
  halfway.connectToHost(QHostAddress::LocalHost, server.http->Port());
  // Connected here means the system has finished the handshake; the server may not have accepted
  // yet, hence the Spin before counting.
  ASSERT_TRUE(idle.waitForConnected(5000));
  ASSERT_TRUE(halfway.waitForConnected(5000));
  // The empty line that would end the headers is left out, so the request stays unfinished.
  halfway.write("GET / HTTP/1.1\r\nHost: x\r\n");  // a request still coming
  Spin(100);
  ASSERT_EQ(server.http->OpenConnections(), 2);
  EXPECT_EQ(server.count.Count(), 2);
  server.http->Stop();
  // The client sockets learn of the closing through the event loop, so their state is read after
  // it has run.
  Spin(100);
  EXPECT_EQ(idle.state(), QAbstractSocket::UnconnectedState);
  EXPECT_EQ(halfway.state(), QAbstractSocket::UnconnectedState);
  EXPECT_EQ(server.count.Count(), 0);
}

}  // namespace

namespace {

TEST(Dispatch, AtMostFiveConnectionsAreServedAtOnce) {
  TestServer server;
  // QTcpSocket can be neither copied nor moved, so the vector holds pointers; they also keep the
  // five connections open during the test.
  std::vector<std::unique_ptr<QTcpSocket>> open;
  for (int i = 0; i < 5; ++i) {
    open.push_back(std::make_unique<QTcpSocket>());
    open.back()->connectToHost(QHostAddress::LocalHost, server.http->Port());
    ASSERT_TRUE(open.back()->waitForConnected(5000));
  }
  // Polls for up to about 1 s, since accepting happens while the loop runs.
  for (int i = 0; i < 100 && server.http->OpenConnections() < 5; ++i) Spin(10);
  ASSERT_EQ(server.http->OpenConnections(), 5);
  // The sixth waits in the queue of the listening socket until one of the five ends.
  QTcpSocket sixth;
  std::string answer;
  QObject::connect(&sixth, &QTcpSocket::readyRead, [&] { answer += sixth.readAll().toStdString(); });
  sixth.connectToHost(QHostAddress::LocalHost, server.http->Port());
  ASSERT_TRUE(sixth.waitForConnected(5000));
  // The full request is sent while still queued; nothing is sent again later, so the answer must
  // come from these bytes once a place is free.
  sixth.write("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  Spin(200);
  EXPECT_EQ(server.http->OpenConnections(), 5);
  EXPECT_TRUE(answer.empty());
  // Ending one of the five frees the place; the sixth then has about 5 s (500 turns of 10 ms) to
  // receive the complete description.
  open[0]->disconnectFromHost();
  for (int i = 0; i < 500 && answer.find("</root>") == std::string::npos; ++i) Spin(10);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer.substr(0, 80);
}

}  // namespace
