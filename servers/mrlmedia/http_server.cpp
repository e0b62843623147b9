#include "servers/mrlmedia/http_server.h"

#include "platform/win/ascii.h"
#include "platform/win/trace.h"
#include "servers/mrlmedia/server_log.h"

PEL_TRACE_CHANNEL(mrlmedia);

namespace mrl {

const std::string* HttpRequest::Header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (pel::AsciiEqualNoCase(n, name)) return &v;
  return nullptr;
}

bool HttpRequest::Http10() const { return version == "HTTP/1.0"; }

std::string HttpRequest::Path() const { return target.substr(0, target.find('?')); }

int PathKindOf(std::string_view path) {
  static const struct {
    std::string_view prefix;
    int kind;
  } kPrefixes[] = {{"/genre/", kPathGenre},         {"/broadcast_date/", kPathBroadcastDate},
                   {"/lately_view/", kPathLatelyView}, {"/channel/", kPathChannel},
                   {"/unattention/", kPathUnattention}, {"/day/", kPathDay},
                   {"/live/", kPathLive}};
  int kind = kPathNormal;
  for (const auto& p : kPrefixes) {
    if (path.substr(0, p.prefix.size()) == p.prefix || path == p.prefix.substr(0, p.prefix.size() - 1)) kind = p.kind;
  }
  if (kind != kPathNormal && path.size() >= 2048) return kPathRefused;
  return kind;
}

std::string PercentDecode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string FoldHeader(const std::string& line) {
  if (line.size() <= 799) return line;
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos) return line;
  std::size_t valueAt = colon + 1;
  while (valueAt < line.size() && line[valueAt] == ' ') ++valueAt;
  std::string out = line.substr(0, valueAt);
  for (std::size_t at = valueAt; at < line.size(); at += 800) {
    if (at != valueAt) out += "\r\n ";
    out += line.substr(at, 800);
  }
  return out;
}

CHttpServer::CHttpServer(CConnectionCount& count, QObject* parent) : QObject(parent), count_(count) {
  connect(&listener_, &QTcpServer::newConnection, this, &CHttpServer::OnNewConnection);
}

CHttpServer::~CHttpServer() { Stop(); }

bool CHttpServer::Listen(quint16 port) { return listener_.listen(QHostAddress::AnyIPv4, port); }

quint16 CHttpServer::Port() const { return listener_.serverPort(); }

void CHttpServer::Stop() {
  listener_.close();
  auto open = std::move(connections_);
  connections_.clear();
  for (auto& [raw, connection] : open) {
    if (connection->counted_) {
      connection->counted_ = false;
      count_.EndClientConnection();
    }
    connection->server_ = nullptr;
    connection->Close();
  }
  // The connections end here unless a queued answer still holds one; that one only writes
  // into a closed socket and lets go.
}

void CHttpServer::OnNewConnection() {
  while (QTcpSocket* socket = listener_.nextPendingConnection()) {
    auto connection = std::make_shared<CHttpConnection>(socket, this);
    connections_[connection.get()] = connection;
  }
  if (OpenConnections() >= kMaxConnections) listener_.pauseAccepting();
}

void CHttpServer::Forget(CHttpConnection* connection) {
  auto it = connections_.find(connection);
  if (it == connections_.end()) return;
  // The connection is inside one of its own slots: let go of it once that has returned.
  std::shared_ptr<CHttpConnection> keep = std::move(it->second);
  connections_.erase(it);
  QMetaObject::invokeMethod(this, [keep]() mutable { keep.reset(); }, Qt::QueuedConnection);
  if (OpenConnections() < kMaxConnections) listener_.resumeAccepting();
}

void CHttpServer::Route(const std::shared_ptr<CHttpConnection>& connection, const HttpRequest& request) {
  const std::string path = request.Path();
  // The first non-empty segment may name a virtual directory.
  std::size_t start = path.find_first_not_of('/');
  if (start != std::string::npos) {
    const std::size_t end = path.find('/', start);
    const std::string segment = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    auto dir = dirs_.find(segment);
    if (dir != dirs_.end() && end != std::string::npos) {
      connection->pathKind = kPathNormal;
      connection->pathText.clear();
      dir->second(connection, request, request.target.substr(end));
      return;
    }
  }
  connection->pathKind = PathKindOf(path);
  connection->pathText = connection->pathKind == kPathRefused ? std::string() : path;
  if (dispatcher_) {
    dispatcher_(connection, request);
  } else {
    connection->SendFixed("HTTP/1.1 404 File Not Found\r\nContent-Length: 0\r\n\r\n");
  }
}

}  // namespace mrl
