#include "servers/mrlmedia/upnp_device.h"

#include "platform/win/ascii.h"
#include "platform/win/trace.h"
#include "servers/mrlmedia/cds_query.h"
#include "servers/mrlmedia/didl.h"
#include "servers/mrlmedia/server_log.h"
#include "servers/mrlmedia/soap.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <random>

PEL_TRACE_CHANNEL(mrlmedia);

#ifndef MRL_MANUFACTURER
#define MRL_MANUFACTURER "VELMORA"
#endif
#ifndef MRL_MANUFACTURER_URL
#define MRL_MANUFACTURER_URL "http://www.velmora.example/"
#endif

namespace mrl {

namespace {

std::string ScpdAnswer(const std::string& xml) {
  return "HTTP/1.1 200  OK\r\nCONTENT-TYPE:  text/xml; charset=\"utf-8\"\r\nServer: " + ServerHeaderValue() +
         "\r\nContent-Length: " + std::to_string(xml.size()) + "\r\n\r\n" + xml;
}

std::string Argument(const char* name, const char* direction, const char* variable) {
  return std::string("<argument><name>") + name + "</name><direction>" + direction +
         "</direction><relatedStateVariable>" + variable + "</relatedStateVariable></argument>";
}

std::string Variable(const char* name, const char* type, bool evented, const char* extra = "") {
  return std::string("<stateVariable sendEvents=\"") + (evented ? "yes" : "no") + "\"><name>" + name +
         "</name><dataType>" + type + "</dataType>" + extra + "</stateVariable>";
}

std::string RandomHex(int digits) {
  static std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<int> nibble(0, 15);
  std::string out;
  for (int i = 0; i < digits; ++i) out += "0123456789abcdef"[nibble(generator)];
  return out;
}

bool UnsignedDecimal(const std::string& text, std::uint32_t& value) {
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 0xFFFFFFFFull) return false;
  value = static_cast<std::uint32_t>(v);
  return true;
}

bool SignedInteger(const std::string& text) {
  std::size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  if (i >= text.size() || text.size() > 11) return false;
  for (; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

}  // namespace

std::string EventCallbackOnHost(const std::string& header, std::uint32_t peer) {
  QHostAddress from(qFromBigEndian(peer));
  std::size_t at = 0;
  while ((at = header.find('<', at)) != std::string::npos) {
    const std::size_t close = header.find('>', at + 1);
    if (close == std::string::npos) break;
    const std::string url = header.substr(at + 1, close - at - 1);
    at = close + 1;
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme() != QLatin1String("http") || parsed.host().isEmpty()) continue;
    QHostAddress host;
    if (!host.setAddress(parsed.host()) || host.protocol() != QAbstractSocket::IPv4Protocol) continue;
    if (host == from && peer != 0) return url;
  }
  return {};
}

std::string DeviceDescription(const DeviceIdentity& id, int configId) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
         "<root xmlns=\"urn:schemas-upnp-org:device-1-0\" configId=\"" + std::to_string(configId) + "\">"
         "<specVersion><major>1</major><minor>1</minor></specVersion>"
         "<device><deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>"
         "<dlna:X_DLNADOC xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\">DMS-1.00</dlna:X_DLNADOC>"
         "<friendlyName>" + XmlEscape(id.friendlyName) + "</friendlyName>"
         "<manufacturer>" MRL_MANUFACTURER "</manufacturer>"
         "<manufacturerURL>" MRL_MANUFACTURER_URL "</manufacturerURL>"
         "<modelDescription>UPnP/AV 1.0 Compliant Media Server</modelDescription>"
         "<modelName>MRL Media Server</modelName><modelNumber></modelNumber>"
         "<serialNumber>" + XmlEscape(id.serial) + "</serialNumber>"
         "<UDN>uuid:" + XmlEscape(id.udn) + "</UDN>"
         "<serviceList>"
         "<service><serviceType>urn:schemas-upnp-org:service:ConnectionManager:1</serviceType>"
         "<serviceId>urn:upnp-org:serviceId:ConnectionManager</serviceId>"
         "<SCPDURL>ConnectionManager/scpd.xml</SCPDURL><controlURL>ConnectionManager/control</controlURL>"
         "<eventSubURL>ConnectionManager/event</eventSubURL></service>"
         "<service><serviceType>urn:schemas-upnp-org:service:ContentDirectory:1</serviceType>"
         "<serviceId>urn:upnp-org:serviceId:ContentDirectory</serviceId>"
         "<SCPDURL>ContentDirectory/scpd.xml</SCPDURL><controlURL>ContentDirectory/control</controlURL>"
         "<eventSubURL>ContentDirectory/event</eventSubURL></service>"
         "</serviceList></device></root>";
}

const std::string& ConnectionManagerScpd() {
  static const std::string text = ScpdAnswer(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">"
      "<specVersion><major>1</major><minor>1</minor></specVersion><actionList>"
      "<action><name>GetCurrentConnectionIDs</name><argumentList>" +
      Argument("ConnectionIDs", "out", "CurrentConnectionIDs") +
      "</argumentList></action>"
      "<action><name>GetCurrentConnectionInfo</name><argumentList>" +
      Argument("ConnectionID", "in", "A_ARG_TYPE_ConnectionID") + Argument("RcsID", "out", "A_ARG_TYPE_RcsID") +
      Argument("AVTransportID", "out", "A_ARG_TYPE_AVTransportID") +
      Argument("ProtocolInfo", "out", "A_ARG_TYPE_ProtocolInfo") +
      Argument("PeerConnectionManager", "out", "A_ARG_TYPE_ConnectionManager") +
      Argument("PeerConnectionID", "out", "A_ARG_TYPE_ConnectionID") +
      Argument("Direction", "out", "A_ARG_TYPE_Direction") + Argument("Status", "out", "A_ARG_TYPE_ConnectionStatus") +
      "</argumentList></action>"
      "<action><name>GetProtocolInfo</name><argumentList>" + Argument("Source", "out", "SourceProtocolInfo") +
      Argument("Sink", "out", "SinkProtocolInfo") +
      "</argumentList></action></actionList><serviceStateTable>" +
      Variable("SourceProtocolInfo", "string", true) + Variable("SinkProtocolInfo", "string", true) +
      Variable("CurrentConnectionIDs", "string", true) +
      Variable("A_ARG_TYPE_ConnectionStatus", "string", false,
               "<allowedValueList><allowedValue>OK</allowedValue><allowedValue>ContentFormatMismatch</allowedValue>"
               "<allowedValue>InsufficientBandwidth</allowedValue><allowedValue>UnreliableChannel</allowedValue>"
               "<allowedValue>Unknown</allowedValue></allowedValueList>") +
      Variable("A_ARG_TYPE_ConnectionManager", "string", false) +
      Variable("A_ARG_TYPE_Direction", "string", false,
               "<allowedValueList><allowedValue>Input</allowedValue><allowedValue>Output</allowedValue>"
               "</allowedValueList>") +
      Variable("A_ARG_TYPE_ProtocolInfo", "string", false) + Variable("A_ARG_TYPE_ConnectionID", "i4", false) +
      Variable("A_ARG_TYPE_AVTransportID", "i4", false) + Variable("A_ARG_TYPE_RcsID", "i4", false) +
      "</serviceStateTable></scpd>");
  return text;
}

const std::string& ContentDirectoryScpd() {
  auto queryArgs = [](const char* idName) {
    return Argument(idName, "in", "A_ARG_TYPE_ObjectID");
  };
  static const std::string text = ScpdAnswer(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">"
      "<specVersion><major>1</major><minor>1</minor></specVersion><actionList>"
      "<action><name>Browse</name><argumentList>" +
      queryArgs("ObjectID") + Argument("BrowseFlag", "in", "A_ARG_TYPE_BrowseFlag") +
      Argument("Filter", "in", "A_ARG_TYPE_Filter") + Argument("StartingIndex", "in", "A_ARG_TYPE_Index") +
      Argument("RequestedCount", "in", "A_ARG_TYPE_Count") + Argument("SortCriteria", "in", "A_ARG_TYPE_SortCriteria") +
      Argument("Result", "out", "A_ARG_TYPE_Result") + Argument("NumberReturned", "out", "A_ARG_TYPE_Count") +
      Argument("TotalMatches", "out", "A_ARG_TYPE_Count") + Argument("UpdateID", "out", "A_ARG_TYPE_UpdateID") +
      "</argumentList></action>"
      "<action><name>GetSearchCapabilities</name><argumentList>" + Argument("SearchCaps", "out", "SearchCapabilities") +
      "</argumentList></action>"
      "<action><name>GetSortCapabilities</name><argumentList>" + Argument("SortCaps", "out", "SortCapabilities") +
      "</argumentList></action>"
      "<action><name>GetSystemUpdateID</name><argumentList>" + Argument("Id", "out", "SystemUpdateID") +
      "</argumentList></action>"
      "<action><name>Search</name><argumentList>" +
      queryArgs("ContainerID") + Argument("SearchCriteria", "in", "A_ARG_TYPE_SearchCriteria") +
      Argument("Filter", "in", "A_ARG_TYPE_Filter") + Argument("StartingIndex", "in", "A_ARG_TYPE_Index") +
      Argument("RequestedCount", "in", "A_ARG_TYPE_Count") + Argument("SortCriteria", "in", "A_ARG_TYPE_SortCriteria") +
      Argument("Result", "out", "A_ARG_TYPE_Result") + Argument("NumberReturned", "out", "A_ARG_TYPE_Count") +
      Argument("TotalMatches", "out", "A_ARG_TYPE_Count") + Argument("UpdateID", "out", "A_ARG_TYPE_UpdateID") +
      "</argumentList></action></actionList><serviceStateTable>" +
      Variable("A_ARG_TYPE_BrowseFlag", "string", false,
               "<allowedValueList><allowedValue>BrowseMetadata</allowedValue>"
               "<allowedValue>BrowseDirectChildren</allowedValue></allowedValueList>") +
      Variable("ContainerUpdateIDs", "string", true) + Variable("SystemUpdateID", "ui4", true) +
      Variable("A_ARG_TYPE_Count", "ui4", false) + Variable("A_ARG_TYPE_SortCriteria", "string", false) +
      Variable("A_ARG_TYPE_SearchCriteria", "string", false) + Variable("SortCapabilities", "string", false) +
      Variable("A_ARG_TYPE_Index", "ui4", false) + Variable("A_ARG_TYPE_ObjectID", "string", false) +
      Variable("A_ARG_TYPE_UpdateID", "ui4", false) + Variable("A_ARG_TYPE_Result", "string", false) +
      Variable("SearchCapabilities", "string", false) + Variable("A_ARG_TYPE_Filter", "string", false) +
      "</serviceStateTable></scpd>");
  return text;
}

CUpnpDevice::CUpnpDevice(DeviceIdentity identity, CMediaServer& server, QObject* parent)
    : QObject(parent), identity_(std::move(identity)), server_(server) {}

void CUpnpDevice::Dispatch(const std::shared_ptr<CHttpConnection>& connection, const HttpRequest& request) {
  CHttpConnection& c = *connection;
  const std::string path = request.Path();
  const std::string& m = request.method;
  const std::string server = "Server: " + ServerHeaderValue() + "\r\n";
  const bool description = path == "/";
  const bool cmScpd = path == "/ConnectionManager/scpd.xml";
  const bool cdsScpd = path == "/ContentDirectory/scpd.xml";
  if (m == "GET" || m == "HEAD") {
    if (description) {
      const std::string body = DeviceDescription(identity_, port_);
      c.StartStream("HTTP/1.1 200 OK",
                    "CONTENT-TYPE:  text/xml; charset=\"utf-8\"\r\n" + server + "Content-Length: " +
                        std::to_string(body.size()) + "\r\n",
                    false);
      if (m == "GET") c.StreamData(body);
      return c.EndStream();
    }
    if (cmScpd || cdsScpd) {
      const std::string& whole = cmScpd ? ConnectionManagerScpd() : ContentDirectoryScpd();
      if (m == "GET") return c.SendFixed(whole);
      return c.SendFixed(whole.substr(0, whole.find("\r\n\r\n") + 4));
    }
    return c.SendFixed("HTTP/1.1 404 File Not Found\r\n" + server + "Content-Length: 0\r\n\r\n");
  }
  if (m == "POST") return Control(connection, request);
  if (m == "SUBSCRIBE") return Subscribe(c, request);
  if (m == "UNSUBSCRIBE") return Unsubscribe(c, request);
  c.SendFixed("HTTP/1.1 400 Bad Request\r\n" + server + "Content-Length: 0\r\n\r\n");
}

void CUpnpDevice::Control(const std::shared_ptr<CHttpConnection>& connection, const HttpRequest& request) {
  CHttpConnection& c = *connection;
  std::string action;
  if (const std::string* soapAction = request.Header("SOAPACTION")) {
    const std::size_t hash = soapAction->rfind('#');
    if (hash != std::string::npos && soapAction->size() > hash + 1) {
      action = soapAction->substr(hash + 1);
      if (!action.empty() && action.back() == '"') action.pop_back();
    }
  }
  const std::string path = request.Path();
  const bool cm = path == "/ConnectionManager/control";
  // A listing path too long to keep still reaches the content directory, which refuses it.
  const bool cds = path == "/ContentDirectory/control" || connection->pathKind >= 1 ||
                   connection->pathKind == kPathRefused;
  const bool known = (cm && (action == "GetCurrentConnectionIDs" || action == "GetCurrentConnectionInfo" ||
                             action == "GetProtocolInfo")) ||
                     (!cm && cds && (action == "Browse" || action == "Search" || action == "GetSearchCapabilities" ||
                                     action == "GetSortCapabilities" || action == "GetSystemUpdateID"));
  if (!known) return SoapError(c, 401, "Invalid Action");
  std::string bodyAction;
  std::map<std::string, std::string> args;
  if (!ParseSoapArguments(request.body, bodyAction, args)) return SoapError(c, 501, "Invalid XML");
  auto has = [&](std::initializer_list<const char*> names) {
    for (const char* n : names)
      if (!args.count(n)) return false;
    return true;
  };
  if (action == "Browse" || action == "Search") {
    const bool browse = action == "Browse";
    if (browse ? !has({"ObjectID", "BrowseFlag", "Filter", "StartingIndex", "RequestedCount", "SortCriteria"})
               : !has({"ContainerID", "SearchCriteria", "Filter", "StartingIndex", "RequestedCount", "SortCriteria"}))
      return SoapError(c, 402, "Incorrect Arguments");
    CdsQuery query;
    if (browse) {
      const std::string& flag = args["BrowseFlag"];
      if (flag == "BrowseMetadata") {
        query.kind = CdsQueryKind::BrowseMetadata;
      } else if (flag == "BrowseDirectChildren") {
        query.kind = CdsQueryKind::BrowseDirectChildren;
      } else {
        return SoapError(c, 402, "Argument[BrowseFlag] contains a value that is not in AllowedValueList");
      }
      query.objectId = PercentDecode(args["ObjectID"]);
    } else {
      query.kind = CdsQueryKind::Search;
      query.objectId = PercentDecode(args["ContainerID"]);
      query.searchCriteria = args["SearchCriteria"];
    }
    if (!UnsignedDecimal(args["StartingIndex"], query.startingIndex))
      return SoapError(c, 402, "Argument[StartingIndex] illegal value");
    if (!UnsignedDecimal(args["RequestedCount"], query.requestedCount))
      return SoapError(c, 402, "Argument[RequestedCount] illegal value");
    query.filter = args["Filter"];
    query.sortCriteria = args["SortCriteria"];
    return server_.HandleQuery(connection, std::move(query), action);
  }
  if (action == "GetCurrentConnectionInfo") {
    if (!has({"ConnectionID"})) return SoapError(c, 402, "Incorrect Arguments");
    if (!SignedInteger(args["ConnectionID"])) return SoapError(c, 402, "Argument[ConnectionID] illegal value");
  }
  server_.HandleSimple(c, action, cm ? kConnectionManagerType : kContentDirectoryType);
}

void CUpnpDevice::Subscribe(CHttpConnection& c, const HttpRequest& request) {
  const std::string path = request.Path();
  const bool cm = path == "/ConnectionManager/event";
  const bool cds = path == "/ContentDirectory/event";
  const std::string* sid = request.Header("SID");
  if (!cm && !cds) {
    return c.SendFixed(sid ? "HTTP/1.1 412 Precondition Failed\r\nContent-Length: 0\r\n\r\n"
                           : "HTTP/1.1 412 Invalid Service Name\r\nContent-Length: 0\r\n\r\n");
  }
  int seconds = 7200;
  if (const std::string* timeout = request.Header("Timeout")) {
    if (timeout->size() > 7 && pel::AsciiEqualNoCase(timeout->substr(0, 7), "Second-")) {
      const std::string n = timeout->substr(7);
      std::uint32_t v = 0;
      if (UnsignedDecimal(n, v) && v > 0) seconds = static_cast<int>(std::min<std::uint32_t>(v, 0x7FFFFFFF));
    }
  }
  std::unique_lock<std::mutex> hold(lock_);
  auto& list = cm ? cmSubscribers_ : cdsSubscribers_;
  const auto now = std::chrono::steady_clock::now();
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const Subscriber& s) {
                              if (s.expires > now) return false;
                              EndDelivery(s.sid);
                              return true;
                            }),
             list.end());
  auto answer = [&](const Subscriber& s, int n) {
    c.SendFixed("HTTP/1.1 200 OK\r\nSERVER: " + ServerHeaderValue() + "\r\nSID: " + s.sid +
                "\r\nTIMEOUT: Second-" + std::to_string(n) + "\r\nContent-Length: 0\r\n\r\n");
  };
  if (sid) {
    for (Subscriber& s : list) {
      if (s.sid == *sid) {
        s.expires = now + std::chrono::seconds(seconds);
        return answer(s, seconds);
      }
    }
    return c.SendFixed("HTTP/1.1 412 Precondition Failed\r\nContent-Length: 0\r\n\r\n");
  }
  seconds = std::min(seconds, 7200);
  if (static_cast<int>(list.size()) >= kMaxSubscribers)
    return c.SendFixed("HTTP/1.1 412 Too Many Subscribers\r\nContent-Length: 0\r\n\r\n");
  // Events go only to the host the request came from (a callback elsewhere would let any
  // client make the server connect wherever it likes), by its literal IPv4 address.
  std::string url;
  if (const std::string* callback = request.Header("Callback"))
    url = EventCallbackOnHost(*callback, c.PeerAddress());
  const QUrl parsed(QString::fromStdString(url));
  if (url.empty() || !parsed.isValid() || parsed.port(80) <= 0)
    return c.SendFixed("HTTP/1.1 412 Precondition Failed\r\nContent-Length: 0\r\n\r\n");
  Subscriber s;
  s.sid = "uuid:" + RandomHex(8) + "-" + RandomHex(4) + "-" + RandomHex(4) + "-" + RandomHex(4) + "-" + RandomHex(12);
  s.host = parsed.host().toStdString();
  s.port = parsed.port(80);
  s.path = parsed.path(QUrl::FullyEncoded).toStdString();
  if (s.path.empty()) s.path = "/";
  s.expires = now + std::chrono::seconds(seconds);
  list.push_back(s);
  answer(s, seconds);
  // The first event goes out once the table is let go: a delivery that fails at once
  // drops the subscriber under the same lock.
  hold.unlock();
  SendEvent(s.sid, cds);
}

void CUpnpDevice::Unsubscribe(CHttpConnection& c, const HttpRequest& request) {
  const std::string path = request.Path();
  const std::string* sid = request.Header("SID");
  std::lock_guard<std::mutex> hold(lock_);
  for (auto* list : {&cmSubscribers_, &cdsSubscribers_}) {
    if ((list == &cmSubscribers_) != (path == "/ConnectionManager/event") || !sid) continue;
    for (auto it = list->begin(); it != list->end(); ++it) {
      if (it->sid == *sid) {
        list->erase(it);
        EndDelivery(*sid);
        return c.SendFixed("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
      }
    }
  }
  c.SendFixed("HTTP/1.1 412 Invalid SID\r\nContent-Length: 0\r\n\r\n");
}

void CUpnpDevice::EndDelivery(const std::string& sid) {
  // Called under the lock: the delivery ends once the caller has let go of it.
  if (deliveryEnds_.count(sid))
    QMetaObject::invokeMethod(
        this,
        [this, sid] {
          if (auto it = deliveryEnds_.find(sid); it != deliveryEnds_.end()) {
            const auto end = it->second;
            end(nullptr);
          }
        },
        Qt::QueuedConnection);
}

void CUpnpDevice::SendEvent(const std::string& sid, bool contentDirectory) {
  std::string properties;
  auto property = [&](const char* name, const std::string& value) {
    properties += std::string("<e:property><") + name + ">" + XmlEscape(value) + "</" + name + "></e:property>";
  };
  if (contentDirectory) {
    property("ContainerUpdateIDs", "");
    property("SystemUpdateID", "0");
  } else {
    property("SourceProtocolInfo", "http-get:*:*:*");
    property("SinkProtocolInfo", "");
    property("CurrentConnectionIDs", "");
  }
  const std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                           "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">" + properties + "</e:propertyset>";
  std::string host, message;
  int port = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto& list = contentDirectory ? cdsSubscribers_ : cmSubscribers_;
    auto it = std::find_if(list.begin(), list.end(), [&](const Subscriber& x) { return x.sid == sid; });
    if (it == list.end()) return;
    host = it->host;
    port = it->port;
    message = "NOTIFY " + it->path + " HTTP/1.1\r\nSERVER: " + ServerHeaderValue() + "\r\nHOST: " + it->host + ":" +
              std::to_string(it->port) + "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
              "NT: upnp:event\r\nNTS: upnp:propchange\r\nSID: " + it->sid + "\r\nSEQ: " + std::to_string(it->seq++) +
              "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  }
  auto* socket = new QTcpSocket(this);
  ++deliveries_;
  connect(socket, &QObject::destroyed, this, [this] { --deliveries_; });
  auto* limit = new QTimer(socket);
  limit->setSingleShot(true);
  // The delivery ends once: at the answer, at a failure or at the time limit. A subscriber
  // that cannot be reached or does not answer in time is dropped.
  auto done = std::make_shared<bool>(false);
  auto end = [this, socket, limit, done, sid, contentDirectory](const char* failure) {
    if (*done) return;
    *done = true;
    limit->stop();
    deliveryEnds_.erase(sid);
    if (failure) {
      {
        std::lock_guard<std::mutex> hold(lock_);
        auto& list = contentDirectory ? cdsSubscribers_ : cmSubscribers_;
        list.erase(std::remove_if(list.begin(), list.end(), [&](const Subscriber& x) { return x.sid == sid; }),
                   list.end());
      }
      PEL_TRACE(mrlmedia, "event delivery to %s failed (%s); subscription dropped", sid.c_str(), failure);
    }
    socket->abort();
    socket->deleteLater();
  };
  deliveryEnds_[sid] = end;
  connect(limit, &QTimer::timeout, this, [end] { end("no answer in time"); });
  limit->start(kEventDeliveryMs);
  const QByteArray bytes = QByteArray::fromStdString(message);
  connect(socket, &QTcpSocket::connected, socket, [socket, bytes] { socket->write(bytes); });
  // The answer's status line is all that is waited for.
  connect(socket, &QTcpSocket::readyRead, this, [socket, end] {
    if (socket->canReadLine()) return end(nullptr);
    if (socket->bytesAvailable() > 4096) end("no status line");
  });
  // Queued: a connect that fails inside connectToHost must not end the delivery in the
  // middle of its own start.
  connect(
      socket, &QTcpSocket::errorOccurred, this,
      [end](QAbstractSocket::SocketError error) {
        end(error == QAbstractSocket::RemoteHostClosedError ? nullptr : "no connection");
      },
      Qt::QueuedConnection);
  socket->connectToHost(QString::fromStdString(host), static_cast<quint16>(port));
}

}  // namespace mrl
