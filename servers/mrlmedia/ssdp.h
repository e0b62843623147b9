// SSDP discovery of the media server: announcements (alive at start and every 450-899 s,
// byebye at start and at the end), and answers to M-SEARCH requests, on the group
// 239.255.255.250:1900 of every local IPv4 address.
//
// A search is answered with up to five datagrams per local address to whatever source it
// names, so searches are rationed: a searching host gets its first kSearchesPerHost
// searches of a kSearchWindowMs window answered and no more until the window has passed,
// and at most kMaxPendingSearches answers wait for their delay at a time. A control point
// that looks for devices sends a handful; what is beyond is a flood (or a forged source
// used to aim the answers at somebody else) and is dropped, logged once per window.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <QUdpSocket>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mrl {

struct SsdpAnswer {
  std::string st, usn;
};
// The answers an M-SEARCH target gets (empty: none).
std::vector<SsdpAnswer> SsdpMatches(const std::string& st, const std::string& udn);
// Whether a datagram is a search to answer, with its target and delay bound (MX, at most 10).
bool ParseMSearch(const std::string& datagram, std::string& st, int& mx);

class CSsdp : public QObject {
  Q_OBJECT
 public:
  CSsdp(std::string udn, int webPort, QObject* parent = nullptr);
  ~CSsdp() override;

  // Binds the sockets; false (with the reason printed) when port 1900 cannot be had.
  bool Start(const std::vector<std::string>& addresses);
  // Sends the farewells and closes everything.
  void Stop();
  // The machine's address list changed.
  void AddressesChanged(const std::vector<std::string>& addresses);
  unsigned BootId() const { return bootId_; }

  static constexpr int kSearchesPerHost = 32;
  static constexpr int kSearchWindowMs = 10000;
  static constexpr int kMaxPendingSearches = 256;
  static constexpr std::size_t kMaxSearchHosts = 1024;

 private:
  void OpenPerAddress();
  void SendNotify(int type, bool alive);
  void Announce();
  void OnDatagram(QUdpSocket* socket);
  void Answer(const std::string& st, const QHostAddress& to, quint16 port);
  // Whether a search from the host is still within its ration (counted when it is).
  bool SearchAllowed(const QHostAddress& from);
  std::string Common(const std::string& address) const;

  std::string udn_;
  int webPort_;
  unsigned bootId_ = 0;
  int searchPort_ = 0;
  std::vector<std::string> addresses_;
  std::unique_ptr<QUdpSocket> receive_;
  std::vector<std::unique_ptr<QUdpSocket>> send_, search_;
  QTimer cycle_;
  bool running_ = false;
  struct SearchRation {
    std::chrono::steady_clock::time_point since;  // the window's start
    int answered = 0;
    bool logged = false;
  };
  std::map<quint32, SearchRation> searchers_;
  int pendingSearches_ = 0;
  bool floodLogged_ = false;
};

}  // namespace mrl
