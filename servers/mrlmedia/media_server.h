// The content directory and connection manager actions: Browse walks the objects of the
// database side, pages them and streams the SOAP answer object by object; the other
// actions answer fixed values.
#pragma once

#include "servers/mrlmedia/cds_object.h"
#include "servers/mrlmedia/http_server.h"

#include <QThread>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace mrl {

// The Source list of GetProtocolInfo.
std::string SourceProtocolList();

// Where the walk writes its answer: the SOAP head, pieces of the body, the end, or a fault.
struct AnswerSink {
  std::function<void(const std::string& action)> start;
  std::function<void(std::string data)> data;
  std::function<void(const std::string& action)> end;
  std::function<void(int code, const std::string& description)> error;
};
// Browse and Search run on a logic thread of their own, one query at a time in the order
// they came, so that the database work never holds up the web server; the answer's pieces
// go to the connection's own thread.
class CMediaServer {
 public:
  CMediaServer();
  ~CMediaServer();

  // The server's IPv4 addresses (replaced when the machine's list changes) and web port.
  void UpdateIpInfo(std::vector<std::string> addresses);
  void SetPort(int port) { port_ = port; }
  // The request's addresses: the list with the one the request came to first.
  std::vector<std::string> PopulateIpInfo(const std::string& localAddress);

  // No more answers once stopped; queries still queued are dropped unanswered.
  void Stop();

  // Browse or Search with its checked arguments.
  void HandleQuery(const std::shared_ptr<CHttpConnection>& connection, CdsQuery query, const std::string& action);
  // The other actions (arguments already checked).
  void HandleSimple(CHttpConnection& connection, const std::string& action, const char* serviceType);

  const std::string& SearchCaps() const { return caps_; }
  const std::string& SortCaps() const { return caps_; }

 private:
  std::mutex lock_;
  std::vector<std::string> addresses_;
  int port_ = 0;
  std::string caps_;
  // Shared with the pieces still on their way, which may outlive the server.
  std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
  QThread logic_;
  QObject* logicContext_ = nullptr;  // lives on the logic thread
};

// The walk of one query (the core of Browse), answered through the sink.
void ProcessQuery(const AnswerSink& sink, const CdsQuery& query, const std::string& action);

}  // namespace mrl
