// The media server's UPnP device: the description, the two service descriptions, the
// dispatch of control requests with their argument checks, and eventing of the services'
// state values.
#pragma once

#include "servers/mrlmedia/http_server.h"
#include "servers/mrlmedia/media_server.h"

#include <QObject>

#include <chrono>
#include <functional>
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
// The first URL of a Callback header ("<url><url>...") that is http on the literal IPv4
// address peer (network byte order); empty when none is.
std::string EventCallbackOnHost(const std::string& header, std::uint32_t peer);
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
  // From the connect to the answer's status line; a subscriber that takes longer is dropped.
  static constexpr int kEventDeliveryMs = 5000;
  // Event deliveries under way.
  int Deliveries() const { return deliveries_; }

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
  void SendEvent(const std::string& sid, bool contentDirectory);
  // A subscription that ends stops its delivery still under way.
  void EndDelivery(const std::string& sid);

  DeviceIdentity identity_;
  CMediaServer& server_;
  int port_ = 0;
  std::mutex lock_;
  std::vector<Subscriber> cmSubscribers_, cdsSubscribers_;
  int deliveries_ = 0;
  std::map<std::string, std::function<void(const char*)>> deliveryEnds_;
};

}  // namespace mrl
