// The content directory and connection manager actions: Browse walks the objects of the
// database side, pages them and streams the SOAP answer object by object; the other
// actions answer fixed values.
#pragma once

#include "servers/mrlmedia/cds_object.h"
#include "servers/mrlmedia/http_server.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace mrl {

// The Source list of GetProtocolInfo.
std::string SourceProtocolList();

class CMediaServer {
 public:
  CMediaServer();

  // The server's IPv4 addresses (replaced when the machine's list changes) and web port.
  void UpdateIpInfo(std::vector<std::string> addresses);
  void SetPort(int port) { port_ = port; }
  // The request's addresses: the list with the one the request came to first.
  std::vector<std::string> PopulateIpInfo(const std::string& localAddress);

  // No more answers once stopped.
  void Stop() { stopped_ = true; }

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
  bool stopped_ = false;
};

// The walk of one query, answered on the connection (the core of Browse).
void ProcessQuery(CHttpConnection& connection, const CdsQuery& query, const std::string& action);

}  // namespace mrl
