// The frame of the media server: builds the web server, the device, the content handler and
// discovery at start, watches the machine's address list, and takes everything down at stop.
#pragma once

#include "platform/sys/service_notify.h"
#include "servers/mrlmedia/http_server.h"
#include "servers/mrlmedia/media_server.h"
#include "servers/mrlmedia/power_lock.h"
#include "servers/mrlmedia/ssdp.h"
#include "servers/mrlmedia/upnp_device.h"

#include <QObject>
#include <QSocketNotifier>

#include <memory>
#include <string_view>

namespace mrl {

class CMediaServerService : public QObject {
  Q_OBJECT
 public:
  explicit CMediaServerService(QObject* parent = nullptr);
  ~CMediaServerService() override;

  // Start: settings, identity, database service, web server, device and discovery. withSsdp
  // false leaves discovery out (the server is then reached by its address alone). False
  // when the web server or the SSDP port cannot be had.
  bool Start(bool withSsdp = true);
  void Stop();

  quint16 WebPort() const { return http_ ? http_->Port() : 0; }
  CHttpServer* Http() { return http_.get(); }
  const CConnectionCount& Connections() const { return count_; }

 private:
  void OnAddressChange();

  CSleepLock sleep_;
  CConnectionCount count_;
  CMediaServer media_;
  std::unique_ptr<CHttpServer> http_;
  std::unique_ptr<CUpnpDevice> device_;
  std::unique_ptr<CSsdp> ssdp_;
  pel::CUniqueFd netlink_;
  std::unique_ptr<QSocketNotifier> netlinkNotifier_;
};

// Running as a service: tells the service manager (a systemd unit of Type=notify) its state.
using pel::sys::NotifyServiceManager;
// "-Service" or "/Service" in any letter case.
using pel::sys::IsSwitch;

}  // namespace mrl
