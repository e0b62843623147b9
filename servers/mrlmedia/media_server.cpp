#include "servers/mrlmedia/media_server.h"

#include "servers/mrlmedia/cds_query.h"
#include "servers/mrlmedia/didl.h"
#include "servers/mrlmedia/soap.h"

#include <cstdio>

namespace mrl {

std::string SourceProtocolList() {
  static const char* const kTypes[] = {"audio/lpcm", "audio/mpeg",  "audio/x-mpeg", "audio/mpg",
                                       "audio/mp3",  "video/mpeg",  "video/mpeg2",  "video/x-mpeg",
                                       "video/mpg",  "video/MP1S",  "image/jpeg",   "image/jpg",
                                       "image/bmp",  "image/x-ms-bmp", "audio/mpegurl", "audio/x-mpegurl"};
  std::string list;
  for (const char* t : kTypes) {
    if (!list.empty()) list += ',';
    list += std::string("http-get:*:") + t + ":*";
  }
  return list;
}

CMediaServer::CMediaServer() : caps_(FilterToText(SortSearchFields())) {
  logic_.setObjectName(QStringLiteral("mrlmedia logic"));
  logicContext_ = new QObject;
  logicContext_->moveToThread(&logic_);
  QObject::connect(&logic_, &QThread::finished, logicContext_, &QObject::deleteLater);
  logic_.start();
}

CMediaServer::~CMediaServer() { Stop(); }

void CMediaServer::Stop() {
  *stopped_ = true;
  if (logic_.isRunning()) {
    logic_.quit();
    logic_.wait();
  }
}

void CMediaServer::UpdateIpInfo(std::vector<std::string> addresses) {
  std::lock_guard<std::mutex> hold(lock_);
  addresses_ = std::move(addresses);
}

std::vector<std::string> CMediaServer::PopulateIpInfo(const std::string& localAddress) {
  std::vector<std::string> list;
  {
    std::lock_guard<std::mutex> hold(lock_);
    list = addresses_;
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i] == localAddress) {
      std::swap(list[0], list[i]);
      return list;
    }
  }
  list.insert(list.begin(), localAddress);
  return list;
}

void ProcessQuery(const AnswerSink& sink, const CdsQuery& query, const std::string& action) {
  const std::uint32_t set = ParseFilter(query.filter);
  DBIState state;
  const int error = DBI_HandleQuery(state, query);
  if (error == kUpnpNoSuchObject) return sink.error(701, "ObjectID does not exist.");
  if (error == 710) return sink.error(710, "The specified ObjectID or ContainerID identifies an object that is not a container.");
  if (error) return sink.error(501, "Action failed. Internal error encountered.");

  sink.start(action);
  sink.data("<Result>" + DidlOpenEscaped());
  std::uint32_t index = 0, returned = 0, total = 0;
  CdsObject object;
  std::string text;
  while (DBI_HandleProcessObject(state, query, object) == 1) {
    if (index >= query.startingIndex && (query.requestedCount == 0 || returned < query.requestedCount)) {
      if (set & kFilterAnyRes) AcquireResources(state, query, object);
      const int reason = CdsToDidl_GetMediaObjectDidlEscaped(object, set, text);
      if (reason < 0) {
        std::fprintf(stderr, "_MSL_ProcessQueue() failed to serialize object %s. Reason=%d.\r\n", object.id.c_str(),
                     reason);
      } else {
        sink.data(text);
        ++returned;
      }
    }
    ++index;
    ++total;
  }
  sink.data(DidlCloseEscaped() + "</Result>\r\n<NumberReturned>" + std::to_string(returned) +
            "</NumberReturned>\r\n<TotalMatches>" + std::to_string(total) +
            "</TotalMatches>\r\n<UpdateID>0</UpdateID>\r\n");
  sink.end(action);
}

namespace {
// Holds the connection for a query on the logic thread and lets go of it on the
// connection's own thread (where the object must end).
struct ConnectionHold {
  std::shared_ptr<CHttpConnection> connection;
  explicit ConnectionHold(std::shared_ptr<CHttpConnection> c) : connection(std::move(c)) {}
  ConnectionHold(const ConnectionHold&) = delete;
  ConnectionHold& operator=(const ConnectionHold&) = delete;
  ~ConnectionHold() {
    if (!connection) return;
    CHttpConnection* target = connection.get();
    QMetaObject::invokeMethod(target, [keep = std::move(connection)]() mutable { keep.reset(); }, Qt::QueuedConnection);
  }
};
}  // namespace

void CMediaServer::HandleQuery(const std::shared_ptr<CHttpConnection>& connection, CdsQuery query,
                               const std::string& action) {
  if (*stopped_) return connection->Close();
  query.connection = connection;
  query.addresses = PopulateIpInfo(connection->LocalAddress());
  query.port = port_;
  query.pathKind = connection->pathKind;
  query.pathText = connection->pathText;
  query.connection = nullptr;
  auto hold = std::make_shared<ConnectionHold>(connection);
  QMetaObject::invokeMethod(
      logicContext_,
      [stopped = stopped_, hold, query = std::move(query), action]() {
        if (*stopped) return;  // dropped unanswered
        CHttpConnection* target = hold->connection.get();
        // Each piece goes to the connection's thread, in order; the hold keeps the object alive
        // until the last one has been delivered there.
        auto post = [stopped, target, hold](std::function<void(CHttpConnection&)> step) {
          QMetaObject::invokeMethod(
              target, [stopped, target, hold, step = std::move(step)] { if (!*stopped) step(*target); }, Qt::QueuedConnection);
        };
        AnswerSink sink{
            [post](const std::string& a) { post([a](CHttpConnection& c) { SoapStart(c, a, kContentDirectoryType); }); },
            [post](std::string d) { post([d = std::move(d)](CHttpConnection& c) { c.StreamData(d); }); },
            [post](const std::string& a) { post([a](CHttpConnection& c) { SoapEnd(c, a); }); },
            [post](int code, const std::string& text) { post([code, text](CHttpConnection& c) { SoapError(c, code, text); }); }};
        ProcessQuery(sink, query, action);
      },
      Qt::QueuedConnection);
}

void CMediaServer::HandleSimple(CHttpConnection& c, const std::string& action, const char* serviceType) {
  if (*stopped_) return c.Close();
  if (action == "GetSearchCapabilities") return SoapAnswer(c, action, serviceType, "<SearchCaps>" + XmlEscape(caps_) + "</SearchCaps>");
  if (action == "GetSortCapabilities") return SoapAnswer(c, action, serviceType, "<SortCaps>" + XmlEscape(caps_) + "</SortCaps>");
  if (action == "GetSystemUpdateID") return SoapAnswer(c, action, serviceType, "<Id>0</Id>");
  if (action == "GetCurrentConnectionIDs")
    return SoapAnswer(c, action, serviceType, "<ConnectionIDs>0</ConnectionIDs>");
  if (action == "GetCurrentConnectionInfo") return SoapError(c, 706, "Specified connection does not exist.");
  if (action == "GetProtocolInfo")
    return SoapAnswer(c, action, serviceType, "<Source>" + XmlEscape(SourceProtocolList()) + "</Source><Sink></Sink>");
  SoapError(c, 401, "Invalid Action");
}

}  // namespace mrl
