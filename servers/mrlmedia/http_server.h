// The media server's web server: description, control, eventing and content on one TCP
// port that the system chooses.
//
// - At most 5 connections are served at a time. Further ones wait, unread and uncounted,
//   in a short queue until a served one ends. A connection that comes while the queue is
//   full takes the place of the oldest waiting one that has not sent its request whole,
//   from the host with the most waiting (so that a crowd of silent connections never keeps
//   a client out that asks); when every waiting one has its request, accepting pauses
//   until there is room. While one waits, a served connection that is stalled (no complete
//   request for 1 s, or an answer whose bytes have not moved for 1 s) is dropped to make
//   room. A freed slot goes first to a waiting connection whose request has come whole,
//   from the host with fewest served.
// - A new connection is counted (CConnectionCount keeps the machine awake while any is
//   open) and checked once against the access list; a refused client gets 403 for every
//   request and nothing else.
// - Requests of a connection are answered one after the other. An answer to HTTP/1.0 keeps
//   the connection only with "Connection: Keep-Alive"; any other only without
//   "Connection: close". The 15 s idle timer is armed at connect and after each answer
//   (bytes of a request still coming do not re-arm it); when it runs out with no answer
//   running the connection is closed. An answer whose bytes do not move for 30 s is
//   dropped with its connection.
// - While an answer runs the socket is read only up to the size of one more request; past
//   that the client waits (the kernel's flow control holds it back).
// - The first path segment that names a virtual directory ("0": the content) goes to its
//   handler; every other request sets the connection's path kind and goes to the device.
#pragma once

#include "servers/mrlmedia/access_list.h"
#include "servers/mrlmedia/power_lock.h"

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mrl {

struct HttpRequest {
  std::string method, target, version;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of the name (compared without case), or nullptr.
  const std::string* Header(std::string_view name) const;
  bool Http10() const;
  // The target without its query part.
  std::string Path() const;
};

// The request line and headers (the text before the empty line): false for a malformed
// head. A header line that starts with a blank continues the one before it.
bool ParseRequestHead(std::string_view head, HttpRequest& request);

// The listing a request path selects (the suite's own client posts its Browse to these).
enum PathKindValue : int {
  kPathNormal = 0,
  kPathGenre = 1,
  kPathBroadcastDate = 2,
  kPathLatelyView = 3,
  kPathChannel = 4,
  kPathUnattention = 5,
  kPathDay = 6,
  kPathLive = 9,
  kPathRefused = -1,
};
// The kind of a request path: a prefix of the table, or the prefix itself without its final
// '/'; paths of 2048 bytes or more are refused.
int PathKindOf(std::string_view path);
// "%xx" decoded ("+" stays); a broken escape stays as it is.
std::string PercentDecode(std::string_view text);
// Folds a header line longer than 799 characters: pieces of 800 joined by CR LF and a blank.
std::string FoldHeader(const std::string& line);

class CHttpServer;

// One accepted TCP connection (shared: a queued Browse and a streaming answer may hold it).
class CHttpConnection : public QObject, public std::enable_shared_from_this<CHttpConnection> {
  Q_OBJECT
 public:
  CHttpConnection(QTcpSocket* socket, CHttpServer* server);
  ~CHttpConnection() override;

  std::uint32_t PeerAddress() const { return peer_; }        // network byte order
  std::string LocalAddress() const;                         // dotted text
  bool Open() const { return socket_ != nullptr; }

  // The current request's path kind and path text (set anew for every request).
  int pathKind = kPathNormal;
  std::string pathText;

  // The content cache: last id, its kind and path, and the one open file.
  std::string lastId;
  bool lastWasThumbnail = false;
  std::string lastPath;
  pel::CUniqueFd file;
  std::string openPath;

  // A whole answer with its own Content-Length, then the keep-alive rule.
  void SendFixed(const std::string& whole);
  // A streamed answer: statusLine and header lines (each ending in CR LF, without the empty
  // line). chunked: the body goes in chunks (only HTTP/1.1 requests; otherwise plain).
  void StartStream(const std::string& statusLine, const std::string& headerLines, bool chunked);
  void StreamData(std::string_view data);
  void EndStream();
  // A body pulled as the socket drains: the source appends at most a block and returns
  // false at the end (the stream then ends). headOnly: nothing more is sent.
  using BodySource = std::function<bool(std::string& block)>;
  void SetBodySource(BodySource source);
  // The request currently answered.
  const HttpRequest& CurrentRequest() const { return current_; }
  bool AnswerRunning() const { return answering_; }
  void Close();
  // Ends the connection at once, whatever is still queued.
  void Drop();
  // Whether it holds its slot without using it (see the server's rules above).
  bool Stalled(std::chrono::steady_clock::time_point now) const;

 private slots:
  void OnReadyRead();
  void OnBytesWritten();
  void OnDisconnected();
  void OnIdle();

 private:
  friend class CHttpServer;
  void ProcessInput();
  void AnswerDone();
  void Pump();
  void Write(std::string_view data);
  void ReadInput();
  void ArmIdle();
  void OnSendStall();

  QTcpSocket* socket_;
  CHttpServer* server_;
  std::uint32_t peer_ = 0;
  QTimer idle_;
  QTimer sendStall_;
  std::chrono::steady_clock::time_point waitingSince_;  // idle timer last armed
  std::chrono::steady_clock::time_point lastSent_;      // answer bytes last moved
  std::string input_;
  HttpRequest current_;
  bool answering_ = false;
  bool chunked_ = false;
  bool approved_ = false;
  bool closeAfter_ = false;
  bool counted_ = false;
  bool continued_ = false;  // "100 Continue" sent for the request still coming
  BodySource source_;
};

class CHttpServer : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<void(const std::shared_ptr<CHttpConnection>&, const HttpRequest&,
                                     const std::string& pathAfterSegment)>;
  using Dispatcher = std::function<void(const std::shared_ptr<CHttpConnection>&, const HttpRequest&)>;

  explicit CHttpServer(CConnectionCount& count, QObject* parent = nullptr);
  ~CHttpServer() override;

  // Listens on every IPv4 address (port 0: the system chooses).
  bool Listen(quint16 port = 0);
  quint16 Port() const;
  void Stop();

  void RegisterVirtualDirectory(const std::string& name, Handler handler) { dirs_[name] = std::move(handler); }
  void SetDispatcher(Dispatcher dispatcher) { dispatcher_ = std::move(dispatcher); }
  // The access check (defaults to CanConnect on the kernel's neighbour table).
  void SetAccessCheck(std::function<int(std::uint32_t)> check) { access_ = std::move(check); }

  int OpenConnections() const { return static_cast<int>(connections_.size()); }
  int WaitingConnections() const { return static_cast<int>(waiting_.size()); }
  static constexpr int kMaxConnections = 5;
  static constexpr int kIdleMs = 15000;
  static constexpr int kSendStallMs = 30000;
  static constexpr int kStalledMs = 1000;
  static constexpr int kMaxWaiting = 32;
  static constexpr int kWaitingPeek = 4096;  // of a waiting connection's request

 private slots:
  void OnNewConnection();

 private:
  friend class CHttpConnection;
  void Route(const std::shared_ptr<CHttpConnection>& connection, const HttpRequest& request);
  void Forget(CHttpConnection* connection);
  void Serve(QTcpSocket* socket);
  void AdmitWaiting();
  void DropStalled();
  void EvictWaiting();

  QTcpServer listener_;
  QTimer waitCheck_;
  std::deque<QTcpSocket*> waiting_;
  bool evictionLogged_ = false;  // once while connections wait
  CConnectionCount& count_;
  std::map<std::string, Handler> dirs_;
  Dispatcher dispatcher_;
  std::function<int(std::uint32_t)> access_;
  std::map<CHttpConnection*, std::shared_ptr<CHttpConnection>> connections_;
};

}  // namespace mrl
