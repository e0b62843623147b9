#include "servers/mrlmedia/http_server.h"

#include "platform/win/ascii.h"
#include "platform/win/trace.h"
#include "servers/mrlmedia/server_log.h"

#include <algorithm>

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
  // While a connection waits, the served ones are looked at for one that is stalled.
  waitCheck_.setInterval(kStalledMs / 4);
  connect(&waitCheck_, &QTimer::timeout, this, &CHttpServer::DropStalled);
}

CHttpServer::~CHttpServer() { Stop(); }

bool CHttpServer::Listen(quint16 port) { return listener_.listen(QHostAddress::AnyIPv4, port); }

quint16 CHttpServer::Port() const { return listener_.serverPort(); }

void CHttpServer::Stop() {
  listener_.close();
  waitCheck_.stop();
  for (QTcpSocket* socket : std::exchange(waiting_, {})) {
    socket->abort();
    socket->deleteLater();
  }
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

namespace {
// Whether the request of a connection that is not served yet has come whole.
bool RequestWhole(QTcpSocket* socket) {
  char head[CHttpServer::kWaitingPeek];
  const qint64 n = socket->peek(head, sizeof head);
  return n > 0 && std::string_view(head, static_cast<std::size_t>(n)).find("\r\n\r\n") != std::string_view::npos;
}
}  // namespace

void CHttpServer::OnNewConnection() {
  while (QTcpSocket* socket = listener_.nextPendingConnection()) {
    if (OpenConnections() < kMaxConnections && waiting_.empty()) {
      Serve(socket);
      continue;
    }
    // Only the start of its request is read until it is served.
    socket->setReadBufferSize(kWaitingPeek);
    if (static_cast<int>(waiting_.size()) >= kMaxWaiting) EvictWaiting();
    waiting_.push_back(socket);
  }
  if (static_cast<int>(waiting_.size()) >= kMaxWaiting &&
      std::all_of(waiting_.begin(), waiting_.end(), [](QTcpSocket* s) { return RequestWhole(s); }))
    listener_.pauseAccepting();
  if (!waiting_.empty()) {
    DropStalled();
    if (!waiting_.empty() && !waitCheck_.isActive()) waitCheck_.start();
  }
}

void CHttpServer::Serve(QTcpSocket* socket) {
  auto connection = std::make_shared<CHttpConnection>(socket, this);
  connections_[connection.get()] = connection;
  // A request that came while it waited is in the socket already.
  if (socket->bytesAvailable() > 0)
    QMetaObject::invokeMethod(connection.get(), [raw = connection.get()] { raw->OnReadyRead(); }, Qt::QueuedConnection);
}


void CHttpServer::EvictWaiting() {
  // The host with the most waiting connections loses its oldest one that has not sent its
  // request; when every waiting connection has, nobody is evicted.
  std::map<quint32, int> perHost;
  for (QTcpSocket* socket : waiting_) ++perHost[socket->peerAddress().toIPv4Address()];
  auto victim = waiting_.end();
  int most = 0;
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    const int n = perHost[(*it)->peerAddress().toIPv4Address()];
    if (n > most && !RequestWhole(*it)) victim = it, most = n;
  }
  if (victim == waiting_.end()) return;
  if (!evictionLogged_)
    MRL_LOG_WARN("IP:%s - %d connections wait without a request; the oldest is closed",
                 (*victim)->peerAddress().toString().toUtf8().constData(), most);
  evictionLogged_ = true;
  QTcpSocket* socket = *victim;
  waiting_.erase(victim);
  socket->abort();
  socket->deleteLater();
}

void CHttpServer::AdmitWaiting() {
  while (!waiting_.empty() && OpenConnections() < kMaxConnections) {
    // First a connection whose request has come whole, from the host with the fewest
    // connections served; in order of arrival among equals.
    auto rank = [this](QTcpSocket* socket) {
      const bool whole = RequestWhole(socket);
      int fromHost = 0;
      const QHostAddress peer = socket->peerAddress();
      for (const auto& [raw, connection] : connections_)
        if (connection->socket_ && connection->socket_->peerAddress() == peer) ++fromHost;
      return std::pair<int, int>(whole ? 0 : 1, fromHost);
    };
    auto best = waiting_.begin();
    auto bestRank = rank(*best);
    for (auto it = std::next(waiting_.begin()); it != waiting_.end(); ++it)
      if (const auto r = rank(*it); r < bestRank) best = it, bestRank = r;
    QTcpSocket* socket = *best;
    waiting_.erase(best);
    if (socket->state() != QAbstractSocket::ConnectedState) {  // gone while it waited
      socket->deleteLater();
      continue;
    }
    socket->setReadBufferSize(0);
    Serve(socket);
  }
  if (waiting_.empty()) {
    waitCheck_.stop();
    evictionLogged_ = false;
  }
  if (static_cast<int>(waiting_.size()) < kMaxWaiting) listener_.resumeAccepting();
}

void CHttpServer::DropStalled() {
  const auto now = std::chrono::steady_clock::now();
  std::vector<CHttpConnection*> stalled;
  for (const auto& [raw, connection] : connections_)
    if (connection->Stalled(now)) stalled.push_back(raw);
  for (std::size_t i = 0; i < stalled.size() && i < waiting_.size(); ++i) {
    PEL_TRACE(mrlmedia, "a stalled connection makes room for a waiting one");
    stalled[i]->Drop();
  }
  AdmitWaiting();
}

void CHttpServer::Forget(CHttpConnection* connection) {
  auto it = connections_.find(connection);
  if (it == connections_.end()) return;
  // The connection is inside one of its own slots: let go of it once that has returned.
  std::shared_ptr<CHttpConnection> keep = std::move(it->second);
  connections_.erase(it);
  QMetaObject::invokeMethod(this, [keep]() mutable { keep.reset(); }, Qt::QueuedConnection);
  AdmitWaiting();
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
