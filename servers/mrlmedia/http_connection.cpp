#include "platform/win/ascii.h"
#include "platform/win/trace.h"
#include "servers/mrlmedia/http_server.h"
#include "servers/mrlmedia/server_config.h"
#include "servers/mrlmedia/server_log.h"

#include <QtEndian>

#include <sys/socket.h>

PEL_TRACE_CHANNEL(mrlmedia);

namespace mrl {

namespace {
constexpr std::size_t kHeadLimit = 16384;      // request line and headers
constexpr std::size_t kBodyLimit = 1048576;    // a control request's body
constexpr qint64 kSendWindow = 65536;          // bytes queued on the socket before the source waits
// What is read ahead of the request being answered: one more whole request at most.
constexpr std::size_t kInputLimit = kHeadLimit + 4 + kBodyLimit;
constexpr qint64 kSocketReadBuffer = 65536;     // the socket's own buffer in front of that

}  // namespace

bool ParseRequestHead(std::string_view head, HttpRequest& request) {
  std::size_t at = head.find("\r\n");
  std::string_view line = head.substr(0, at);
  const std::size_t s1 = line.find(' ');
  const std::size_t s2 = s1 == std::string_view::npos ? s1 : line.find(' ', s1 + 1);
  if (s1 == std::string_view::npos || s2 == std::string_view::npos) return false;
  request.method = std::string(line.substr(0, s1));
  request.target = std::string(line.substr(s1 + 1, s2 - s1 - 1));
  request.version = std::string(line.substr(s2 + 1));
  if (request.method.empty() || request.target.empty() || request.version.rfind("HTTP/", 0) != 0) return false;
  while (at != std::string_view::npos) {
    const std::size_t start = at + 2;
    at = head.find("\r\n", start);
    std::string_view h = head.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (h.empty()) continue;
    if ((h[0] == ' ' || h[0] == '\t') && !request.headers.empty()) {  // a folded line continues the last one
      // The continuation may be blanks alone.
      const std::size_t text = h.find_first_not_of(" \t");
      request.headers.back().second += ' ';
      if (text != std::string_view::npos) request.headers.back().second += std::string(h.substr(text));
      continue;
    }
    const std::size_t colon = h.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string_view value = h.substr(colon + 1);
    const std::size_t b = value.find_first_not_of(" \t");
    value = b == std::string_view::npos ? std::string_view() : value.substr(b);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    request.headers.emplace_back(std::string(h.substr(0, colon)), std::string(value));
  }
  return true;
}

namespace {

std::string Forbidden() {
  const std::string server = "Server: " + ProductToken() + "\r\n";
  return "HTTP/1.1 403 Forbidden\r\n" + server + "Content-Length: 0\r\n\r\n";
}
}  // namespace

CHttpConnection::CHttpConnection(QTcpSocket* socket, CHttpServer* server) : socket_(socket), server_(server) {
  peer_ = qToBigEndian(socket->peerAddress().toIPv4Address());
  idle_.setSingleShot(true);
  idle_.setInterval(CHttpServer::kIdleMs);
  connect(&idle_, &QTimer::timeout, this, &CHttpConnection::OnIdle);
  sendStall_.setSingleShot(true);
  sendStall_.setInterval(CHttpServer::kSendStallMs);
  connect(&sendStall_, &QTimer::timeout, this, &CHttpConnection::OnSendStall);
  socket_->setReadBufferSize(kSocketReadBuffer);
  connect(socket_, &QTcpSocket::readyRead, this, &CHttpConnection::OnReadyRead);
  connect(socket_, &QTcpSocket::bytesWritten, this, &CHttpConnection::OnBytesWritten);
  connect(socket_, &QTcpSocket::disconnected, this, &CHttpConnection::OnDisconnected);
  server_->count_.BeginClientConnection();
  counted_ = true;
  ArmIdle();
}

void CHttpConnection::ArmIdle() {
  waitingSince_ = std::chrono::steady_clock::now();
  idle_.start();
}

bool CHttpConnection::Stalled(std::chrono::steady_clock::time_point now) const {
  if (!socket_) return false;
  const auto limit = std::chrono::milliseconds(CHttpServer::kStalledMs);
  if (!answering_) return now - waitingSince_ >= limit;  // no complete request
  return socket_->bytesToWrite() > 0 && now - lastSent_ >= limit;
}

CHttpConnection::~CHttpConnection() {
  if (socket_) {
    socket_->disconnect(this);
    socket_->abort();
    socket_->deleteLater();
    socket_ = nullptr;
  }
  if (counted_ && server_) server_->count_.EndClientConnection();
}

std::string CHttpConnection::LocalAddress() const {
  return socket_ ? socket_->localAddress().toString().toStdString() : std::string("0.0.0.0");
}

void CHttpConnection::OnReadyRead() {
  ReadInput();
  ProcessInput();
}

void CHttpConnection::ReadInput() {
  // Bytes past one more request stay with the socket until the answer is done.
  if (!socket_ || input_.size() >= kInputLimit) return;
  const QByteArray data = socket_->read(static_cast<qint64>(kInputLimit - input_.size()));
  input_.append(data.constData(), static_cast<std::size_t>(data.size()));
}

void CHttpConnection::ProcessInput() {
  while (socket_ && server_ && !answering_) {
    const std::size_t end = input_.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (input_.size() > kHeadLimit) {
        closeAfter_ = true;
        answering_ = true;
        SendFixed("HTTP/1.1 400 Bad Request\r\nServer: " + ProductToken() + "\r\nContent-Length: 0\r\n\r\n");
      }
      return;
    }
    HttpRequest request;
    if (end > kHeadLimit || !ParseRequestHead(std::string_view(input_).substr(0, end), request)) {
      input_.clear();
      closeAfter_ = true;
      answering_ = true;
      current_ = HttpRequest{};
      SendFixed("HTTP/1.1 400 Bad Request\r\nServer: " + ProductToken() + "\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    std::size_t bodyLength = 0;
    if (const std::string* te = request.Header("Transfer-Encoding"); te && !pel::AsciiEqualNoCase(*te, "identity")) {
      bodyLength = kBodyLimit + 1;  // request bodies in chunks are not taken
    } else if (const std::string* cl = request.Header("Content-Length")) {
      char* stop = nullptr;
      const unsigned long long n = std::strtoull(cl->c_str(), &stop, 10);
      bodyLength = (cl->empty() || *stop) ? kBodyLimit + 1 : static_cast<std::size_t>(std::min<unsigned long long>(n, kBodyLimit + 1));
    }
    if (bodyLength > kBodyLimit) {
      input_.clear();
      closeAfter_ = true;
      answering_ = true;
      current_ = request;
      SendFixed("HTTP/1.1 400 Bad Request\r\nServer: " + ProductToken() + "\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    if (input_.size() < end + 4 + bodyLength) {  // the body is still coming
      const std::string* expect = request.Header("Expect");
      if (expect && pel::AsciiEqualNoCase(*expect, "100-continue") && !continued_) {
        continued_ = true;
        Write("HTTP/1.1 100 Continue\r\n\r\n");
      }
      return;
    }
    continued_ = false;
    request.body = input_.substr(end + 4, bodyLength);
    input_.erase(0, end + 4 + bodyLength);

    current_ = std::move(request);
    answering_ = true;
    idle_.stop();
    // Keep-alive rule of this request, decided before its answer starts.
    const std::string* connection = current_.Header("Connection");
    closeAfter_ = current_.Http10() ? !(connection && pel::AsciiEqualNoCase(*connection, "Keep-Alive"))
                                    : (connection && pel::AsciiEqualNoCase(*connection, "close"));
    if (!approved_) {
      const int allowed = server_->access_ ? server_->access_(peer_) : CanConnect(peer_);
      if (allowed != 1) {
        SendFixed(Forbidden());
        continue;
      }
      approved_ = true;
    }
    server_->Route(shared_from_this(), current_);
  }
}

void CHttpConnection::Write(std::string_view data) {
  if (!socket_ || data.empty()) return;
  if (socket_->bytesToWrite() == 0) {
    lastSent_ = std::chrono::steady_clock::now();
    sendStall_.start();
  }
  socket_->write(data.data(), static_cast<qint64>(data.size()));
}

void CHttpConnection::SendFixed(const std::string& whole) {
  Write(whole);
  AnswerDone();
}

void CHttpConnection::StartStream(const std::string& statusLine, const std::string& headerLines, bool chunked) {
  chunked_ = chunked && !current_.Http10();
  std::string head = statusLine + "\r\n";
  if (chunked_) head += "Transfer-Encoding: chunked\r\n";
  head += headerLines;
  head += "\r\n";
  // A plain streamed answer has no length: the connection ends with it.
  if (!chunked_ && headerLines.find("Content-Length:") == std::string::npos) closeAfter_ = true;
  Write(head);
}

void CHttpConnection::StreamData(std::string_view data) {
  if (data.empty()) return;
  if (chunked_) {
    char size[24];
    std::snprintf(size, sizeof size, "%zX\r\n", data.size());
    Write(size);
    Write(data);
    Write("\r\n");
  } else {
    Write(data);
  }
}

void CHttpConnection::EndStream() {
  if (chunked_) Write("0\r\n\r\n");
  chunked_ = false;
  AnswerDone();
}

void CHttpConnection::SetBodySource(BodySource source) {
  source_ = std::move(source);
  Pump();
}

void CHttpConnection::Pump() {
  while (source_ && socket_ && socket_->bytesToWrite() < kSendWindow) {
    std::string block;
    const bool more = source_(block);
    StreamData(block);
    if (!more) {
      source_ = nullptr;
      EndStream();
      return;
    }
  }
}

void CHttpConnection::OnBytesWritten() {
  lastSent_ = std::chrono::steady_clock::now();
  if (socket_ && socket_->bytesToWrite() > 0) {
    sendStall_.start();
  } else {
    sendStall_.stop();
  }
  if (source_) Pump();
}

void CHttpConnection::OnSendStall() {
  if (!socket_ || socket_->bytesToWrite() == 0) return;
  PEL_TRACE(mrlmedia, "answer not taken for %d ms; connection dropped", CHttpServer::kSendStallMs);
  Drop();
}

void CHttpConnection::AnswerDone() {
  answering_ = false;
  if (!socket_) return;
  if (closeAfter_) {
    input_.clear();
    socket_->disconnectFromHost();  // after what is queued has gone out
    return;
  }
  ArmIdle();
  // What waited in the socket while the answer ran is read now.
  QMetaObject::invokeMethod(
      this,
      [this] {
        ReadInput();
        ProcessInput();
      },
      Qt::QueuedConnection);
}

void CHttpConnection::OnIdle() {
  if (!answering_) Close();
}

void CHttpConnection::Close() {
  if (socket_) socket_->disconnectFromHost();
}

void CHttpConnection::Drop() {
  if (!socket_) return;
  // Reset rather than closed: what the client did not take is not kept for it.
  const linger reset{1, 0};
  if (const qintptr fd = socket_->socketDescriptor(); fd >= 0)
    ::setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  socket_->abort();
  if (socket_) OnDisconnected();  // abort reports nothing for a socket that is closing
}

void CHttpConnection::OnDisconnected() {
  idle_.stop();
  sendStall_.stop();
  source_ = nullptr;
  file.Reset();
  openPath.clear();
  if (socket_) {
    socket_->disconnect(this);
    socket_->deleteLater();
    socket_ = nullptr;
  }
  if (counted_ && server_) {
    counted_ = false;
    server_->count_.EndClientConnection();
  }
  // A server that has stopped has already let go of its connections.
  if (server_) server_->Forget(this);
}

}  // namespace mrl
