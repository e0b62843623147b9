// The media server's UPnP device: the description, the two service descriptions, the
// dispatch of control requests with their argument checks, and eventing of the services'
// state values.
#pragma once

#include "servers/mrlmedia/http_server.h"
#include "servers/mrlmedia/media_server.h"

#include <QObject>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace mrl {

struct DeviceIdentity {
  std::string friendlyName;  // UTF-8
  std::string udn;           // without "uuid:"
  std::string serial;
};

std::string DeviceDescription(const DeviceIdentity& identity, int configId);
const std::string& ConnectionManagerScpd();
const std::string& ContentDirectoryScpd();

class CUpnpDevice : public QObject {
  Q_OBJECT
 public:
  CUpnpDevice(DeviceIdentity identity, CMediaServer& server, QObject* parent = nullptr);

  void SetPort(int port) { port_ = port; }
  const DeviceIdentity& Identity() const { return identity_; }

  // The request dispatcher of the web server.
  void Dispatch(const std::shared_ptr<CHttpConnection>& connection, const HttpRequest& request);

  static constexpr int kMaxSubscribers = 10;

 private:
  struct Subscriber {
    std::string sid, host, path;
    int port = 80;
    std::uint32_t seq = 0;
    std::chrono::steady_clock::time_point expires;
  };
  void Control(const std::shared_ptr<CHttpConnection>& connection, const HttpRequest& request);
  void Subscribe(CHttpConnection& connection, const HttpRequest& request);
  void Unsubscribe(CHttpConnection& connection, const HttpRequest& request);
  void SendEvent(Subscriber& subscriber, bool contentDirectory);

  DeviceIdentity identity_;
  CMediaServer& server_;
  int port_ = 0;
  std::mutex lock_;
  std::vector<Subscriber> cmSubscribers_, cdsSubscribers_;
};

}  // namespace mrl
