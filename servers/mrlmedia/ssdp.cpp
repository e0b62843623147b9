#include "servers/mrlmedia/ssdp.h"

#include "platform/win/ascii.h"
#include "platform/win/trace.h"
#include "servers/mrlmedia/server_log.h"
#include "servers/mrlmedia/soap.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>

#include <cstdio>
#include <random>
#include <sstream>

PEL_TRACE_CHANNEL(mrlmedia);

namespace mrl {

namespace {

const QHostAddress kGroup(QStringLiteral("239.255.255.250"));
constexpr quint16 kSsdpPort = 1900;
constexpr int kCycleSeconds = 1800;

int Random(int below) {
  static std::mt19937 generator{std::random_device{}()};
  return below <= 1 ? 0 : std::uniform_int_distribution<int>(0, below - 1)(generator);
}

// The five notification types (NT) with their USN.
std::vector<SsdpAnswer> Types(const std::string& udn) {
  const std::string u = "uuid:" + udn;
  return {{"upnp:rootdevice", u + "::upnp:rootdevice"},
          {u, u},
          {"urn:schemas-upnp-org:device:MediaServer:1", u + "::urn:schemas-upnp-org:device:MediaServer:1"},
          {"urn:schemas-upnp-org:service:ConnectionManager:1", u + "::urn:schemas-upnp-org:service:ConnectionManager:1"},
          {"urn:schemas-upnp-org:service:ContentDirectory:1", u + "::urn:schemas-upnp-org:service:ContentDirectory:1"}};
}

QNetworkInterface InterfaceOf(const std::string& address) {
  const QHostAddress wanted(QString::fromStdString(address));
  for (const QNetworkInterface& i : QNetworkInterface::allInterfaces())
    for (const QNetworkAddressEntry& e : i.addressEntries())
      if (e.ip() == wanted) return i;
  return {};
}

}  // namespace

std::vector<SsdpAnswer> SsdpMatches(const std::string& st, const std::string& udn) {
  const auto types = Types(udn);
  if (st == "ssdp:all") return types;
  if (st == "upnp:rootdevice") return {types[0]};
  if (st == "uuid:" + udn) return {types[1]};
  static const char* const kVersioned[] = {"urn:schemas-upnp-org:device:MediaServer:",
                                           "urn:schemas-upnp-org:service:ConnectionManager:",
                                           "urn:schemas-upnp-org:service:ContentDirectory:"};
  for (int i = 0; i < 3; ++i) {
    const std::string prefix = kVersioned[i];
    if (st.size() > prefix.size() && st.compare(0, prefix.size(), prefix) == 0) {
      const std::string v = st.substr(prefix.size());
      if (v.find_first_not_of("0123456789") != std::string::npos || v.size() > 3) return {};
      const int version = std::stoi(v);
      if (version < 1 || version > 1) return {};
      return {{st, types[static_cast<std::size_t>(i) + 2].usn}};
    }
  }
  return {};
}

bool ParseMSearch(const std::string& datagram, std::string& st, int& mx) {
  std::istringstream lines(datagram);
  std::string line;
  if (!std::getline(lines, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line != "M-SEARCH * HTTP/1.1") return false;
  bool man = false, haveMx = false, haveSt = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    if (pel::AsciiEqualNoCase(name, "MAN")) {
      man = value == "\"ssdp:discover\"";
    } else if (pel::AsciiEqualNoCase(name, "MX")) {
      if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos) return false;
      mx = std::min(std::stoi(value), 10);
      haveMx = true;
    } else if (pel::AsciiEqualNoCase(name, "ST")) {
      st = value;
      haveSt = true;
    }
  }
  return man && haveMx && haveSt;
}

CSsdp::CSsdp(std::string udn, int webPort, QObject* parent) : QObject(parent), udn_(std::move(udn)), webPort_(webPort) {
  cycle_.setSingleShot(true);
  connect(&cycle_, &QTimer::timeout, this, &CSsdp::Announce);
}

CSsdp::~CSsdp() { Stop(); }

std::string CSsdp::Common(const std::string& address) const {
  (void)address;
  return "CONFIGID.UPNP.ORG: " + std::to_string(webPort_) + "\r\nSEARCHPORT.UPNP.ORG: " + std::to_string(searchPort_) +
         "\r\nBOOTID.UPNP.ORG: " + std::to_string(bootId_) + "\r\nMAXVERSION.UPNP.ORG: 1\r\n";
}

bool CSsdp::Start(const std::vector<std::string>& addresses) {
  addresses_ = addresses;
  receive_ = std::make_unique<QUdpSocket>();
  if (!receive_->bind(QHostAddress::AnyIPv4, kSsdpPort, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
    std::fputs("Could not bind to UPnP Listen Port\r\n", stderr);
    MRL_LOG_ERROR("Could not bind to UPnP Listen Port#CSsdp::Start");
    receive_.reset();
    return false;
  }
  QUdpSocket* r = receive_.get();
  connect(r, &QUdpSocket::readyRead, this, [this, r] { OnDatagram(r); });
  OpenPerAddress();
  running_ = true;
  // Farewells of an earlier run first (BOOTID 0), then the new BOOTID and the first announcements.
  bootId_ = 0;
  for (int t = 0; t < 5; ++t) {
    SendNotify(t, false);
    SendNotify(t, false);
  }
  bootId_ = static_cast<unsigned>(1 + Random(0x7FFFFFFE));
  QTimer::singleShot(Random(500), this, &CSsdp::Announce);
  return true;
}

void CSsdp::OpenPerAddress() {
  send_.clear();
  search_.clear();
  for (int tries = 0; tries < 20; ++tries) {
    searchPort_ = 1901 + Random(98);
    bool ok = true;
    std::vector<std::unique_ptr<QUdpSocket>> search;
    for (const std::string& a : addresses_) {
      auto s = std::make_unique<QUdpSocket>();
      if (!s->bind(QHostAddress(QString::fromStdString(a)), static_cast<quint16>(searchPort_))) {
        ok = false;
        break;
      }
      QUdpSocket* raw = s.get();
      connect(raw, &QUdpSocket::readyRead, this, [this, raw] { OnDatagram(raw); });
      search.push_back(std::move(s));
    }
    if (ok) {
      search_ = std::move(search);
      break;
    }
  }
  for (const std::string& a : addresses_) {
    const QNetworkInterface ifc = InterfaceOf(a);
    if (ifc.isValid()) receive_->joinMulticastGroup(kGroup, ifc);
    auto s = std::make_unique<QUdpSocket>();
    if (!s->bind(QHostAddress(QString::fromStdString(a)), 0)) {
      PEL_TRACE(mrlmedia, "no send socket on %s", a.c_str());
      send_.push_back(nullptr);
      continue;
    }
    s->setSocketOption(QAbstractSocket::MulticastTtlOption, 4);
    if (ifc.isValid()) s->setMulticastInterface(ifc);
    send_.push_back(std::move(s));
  }
}

void CSsdp::SendNotify(int type, bool alive) {
  const SsdpAnswer t = Types(udn_)[static_cast<std::size_t>(type)];
  for (std::size_t i = 0; i < addresses_.size() && i < send_.size(); ++i) {
    if (!send_[i]) continue;
    std::string m;
    if (alive) {
      m = "NOTIFY * HTTP/1.1\r\n" + Common(addresses_[i]) + "LOCATION: http://" + addresses_[i] + ":" +
          std::to_string(webPort_) + "/\r\nHOST: 239.255.255.250:1900\r\nSERVER: " + ServerHeaderValue() +
          "\r\nNTS: ssdp:alive\r\nUSN: " + t.usn + "\r\nCACHE-CONTROL: max-age=1800\r\nNT: " + t.st + "\r\n\r\n";
    } else {
      m = "NOTIFY * HTTP/1.1\r\nCONFIGID.UPNP.ORG: " + std::to_string(webPort_) + "\r\nBOOTID.UPNP.ORG: " +
          std::to_string(bootId_) + "\r\nMAXVERSION.UPNP.ORG: 1\r\nSEARCHPORT.UPNP.ORG: " +
          std::to_string(searchPort_) + "\r\nHOST: 239.255.255.250:1900\r\nNTS: ssdp:byebye\r\nUSN: " + t.usn +
          "\r\nNT: " + t.st + "\r\nContent-Length: 0\r\n\r\n";
    }
    send_[i]->writeDatagram(m.data(), static_cast<qint64>(m.size()), kGroup, kSsdpPort);
  }
}

void CSsdp::Announce() {
  if (!running_) return;
  for (int t = 0; t < 5; ++t) {
    QTimer::singleShot(Random(1000), this, [this, t] { if (running_) SendNotify(t, true); });
    QTimer::singleShot(7000 + Random(1000), this, [this, t] { if (running_) SendNotify(t, true); });
  }
  cycle_.start((kCycleSeconds / 4 + Random(kCycleSeconds / 4)) * 1000);
}

void CSsdp::OnDatagram(QUdpSocket* socket) {
  while (socket->hasPendingDatagrams()) {
    const QNetworkDatagram d = socket->receiveDatagram(8192);
    if (!d.isValid()) continue;
    std::string st;
    int mx = -1;
    const QByteArray data = d.data();
    if (!ParseMSearch(std::string(data.constData(), static_cast<std::size_t>(data.size())), st, mx)) continue;
    if (SsdpMatches(st, udn_).empty()) continue;
    const QHostAddress from = d.senderAddress();
    const quint16 port = static_cast<quint16>(d.senderPort());
    if (port == 0 || !SearchAllowed(from)) continue;
    const int delay = mx > 0 ? Random(mx) * 1000 : 0;
    if (delay == 0) {
      Answer(st, from, port);
    } else {
      ++pendingSearches_;
      QTimer::singleShot(delay, this, [this, st, from, port] {
        --pendingSearches_;
        if (running_) Answer(st, from, port);
      });
    }
  }
}

bool CSsdp::SearchAllowed(const QHostAddress& from) {
  const auto now = std::chrono::steady_clock::now();
  const auto window = std::chrono::milliseconds(kSearchWindowMs);
  if (pendingSearches_ >= kMaxPendingSearches) {
    if (!floodLogged_) MRL_LOG_WARN("M-SEARCH: %d answers wait already; searches dropped", pendingSearches_);
    floodLogged_ = true;
    return false;
  }
  floodLogged_ = false;
  const quint32 host = from.toIPv4Address();
  if (searchers_.size() >= kMaxSearchHosts && !searchers_.count(host)) {
    // The hosts whose window has passed are forgotten; with none of them the newcomer waits.
    std::erase_if(searchers_, [&](const auto& entry) { return now - entry.second.since >= window; });
    if (searchers_.size() >= kMaxSearchHosts) return false;
  }
  SearchRation& ration = searchers_[host];
  if (ration.answered == 0 || now - ration.since >= window) ration = SearchRation{now, 0, false};
  if (ration.answered >= kSearchesPerHost) {
    if (!ration.logged)
      MRL_LOG_WARN("M-SEARCH flood from %s: more than %d searches in %d s; dropped", from.toString().toUtf8().constData(),
                   kSearchesPerHost, kSearchWindowMs / 1000);
    ration.logged = true;
    return false;
  }
  ++ration.answered;
  return true;
}

void CSsdp::Answer(const std::string& st, const QHostAddress& to, quint16 port) {
  for (const SsdpAnswer& a : SsdpMatches(st, udn_)) {
    for (const std::string& address : addresses_) {
      QUdpSocket s;
      if (!s.bind(QHostAddress(QString::fromStdString(address)), 0)) continue;
      const std::string m = "HTTP/1.1 200 OK\r\n" + Common(address) + "LOCATION: http://" + address + ":" +
                            std::to_string(webPort_) + "/\r\nEXT:\r\nSERVER: " + ServerHeaderValue() +
                            "\r\nUSN: " + a.usn + "\r\nCACHE-CONTROL: max-age=1800\r\nST: " + a.st + "\r\n\r\n";
      s.writeDatagram(m.data(), static_cast<qint64>(m.size()), to, port);
    }
  }
}

void CSsdp::AddressesChanged(const std::vector<std::string>& addresses) {
  if (!running_ || addresses == addresses_) return;
  for (const std::string& a : addresses_) {
    const QNetworkInterface ifc = InterfaceOf(a);
    if (ifc.isValid()) receive_->leaveMulticastGroup(kGroup, ifc);
  }
  addresses_ = addresses;
  OpenPerAddress();
  for (int t = 0; t < 5; ++t) QTimer::singleShot(Random(500), this, [this, t] { if (running_) SendNotify(t, true); });
}

void CSsdp::Stop() {
  if (!running_) return;
  for (int t = 0; t < 5; ++t) SendNotify(t, false);
  for (auto& s : send_)
    if (s) s->waitForBytesWritten(100);
  running_ = false;
  cycle_.stop();
  send_.clear();
  search_.clear();
  receive_.reset();
}

}  // namespace mrl
