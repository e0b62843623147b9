#include "servers/mrlmedia/service_frame.h"

#include "platform/db/database.h"
#include "servers/mrlmedia/content_http.h"
#include "servers/mrlmedia/media_db.h"
#include "servers/mrlmedia/neighbour.h"
#include "servers/mrlmedia/server_config.h"
#include "servers/mrlmedia/server_log.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace mrl {

CMediaServerService::CMediaServerService(QObject* parent)
    : QObject(parent), count_([this](bool on) { sleep_.Hold(on); }) {}

CMediaServerService::~CMediaServerService() {
  Stop();
}

bool CMediaServerService::Start(bool withSsdp) {
  MRL_LOG_INFO("Start InitServer");
  const std::string udn = EnsureIdentity("udn");
  MRL_LOG_INFO("End MSGL_SetUDN - UDN:%s", udn.c_str());
  const std::string serial = EnsureIdentity("serial");
  MRL_LOG_INFO("End MSGL_SetSerialNum - Serial:%s", serial.c_str());
  MRL_LOG_INFO("Stop InitServer");

  MRL_LOG_INFO("Start Media Server");
  if (!pel::db::EnsureDatabaseService())
    MRL_LOG_ERROR("the database cannot be reached#StartDatabaseService");

  http_ = std::make_unique<CHttpServer>(count_);
  if (!http_->Listen(0)) {
    MRL_LOG_ERROR("the web server cannot listen#MSGL_SetupComponentsAndStartUpnp");
    http_.reset();
    return false;
  }
  const int port = http_->Port();
  media_.SetPort(port);
  const std::vector<std::string> addresses = LocalIPv4Addresses();
  media_.UpdateIpInfo(addresses);
  device_ = std::make_unique<CUpnpDevice>(DeviceIdentity{ReadDisplayName(), udn, serial}, media_);
  device_->SetPort(port);
  http_->RegisterVirtualDirectory("0", HandleContentRequest);
  http_->SetDispatcher([this](const std::shared_ptr<CHttpConnection>& c, const HttpRequest& r) {
    device_->Dispatch(c, r);
  });

  // The machine's address list: the kernel tells of every IPv4 address added or removed.
  netlink_.Reset(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
  if (netlink_.Valid()) {
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV4_IFADDR;
    if (::bind(netlink_.Get(), reinterpret_cast<sockaddr*>(&local), sizeof local) == 0) {
      netlinkNotifier_ = std::make_unique<QSocketNotifier>(netlink_.Get(), QSocketNotifier::Read);
      connect(netlinkNotifier_.get(), &QSocketNotifier::activated, this,
              &CMediaServerService::OnAddressChange);
    }
  }

  if (withSsdp) {
    ssdp_ = std::make_unique<CSsdp>(udn, port);
    if (!ssdp_->Start(addresses)) {
      ssdp_.reset();
      return false;
    }
  }
  MRL_LOG_INFO("Start UpnpChain thread#MSGL_SetupComponentsAndStartUpnp (port %d)", port);
  return true;
}

void CMediaServerService::OnAddressChange() {
  char buffer[8192];
  while (::recv(netlink_.Get(), buffer, sizeof buffer, 0) > 0) {
  }
  const std::vector<std::string> addresses = LocalIPv4Addresses();
  media_.UpdateIpInfo(addresses);
  if (ssdp_) ssdp_->AddressesChanged(addresses);
}

void CMediaServerService::Stop() {
  if (!http_) return;
  MRL_LOG_INFO("Stop Media Server");
  media_.Stop();
  if (ssdp_) ssdp_->Stop();
  ssdp_.reset();
  netlinkNotifier_.reset();
  netlink_.Reset();
  http_->Stop();
  http_.reset();
  device_.reset();
  CloseDatabase();
  MRL_LOG_INFO("End MSGL_SetupComponentsAndStartUpnp");
}

}  // namespace mrl
