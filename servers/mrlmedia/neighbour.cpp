#include "servers/mrlmedia/neighbour.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace mrl {

std::string DottedAddress(std::uint32_t addressNetOrder) {
  in_addr a{};
  a.s_addr = addressNetOrder;
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

bool FindMacInArpTable(const std::string& table, std::uint32_t addressNetOrder, MacAddress& mac) {
  const std::string wanted = DottedAddress(addressNetOrder);
  std::istringstream lines(table);
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string ip, hwType, flags, hw;
    if (!(fields >> ip >> hwType >> flags >> hw) || ip != wanted) continue;
    // 0x2: the entry is complete (the neighbour answered).
    if ((std::strtoul(flags.c_str(), nullptr, 16) & 0x2) == 0) continue;
    unsigned b[6];
    if (std::sscanf(hw.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) continue;
    bool zero = true;
    for (int i = 0; i < 6; ++i) {
      mac[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(b[i]);
      zero = zero && b[i] == 0;
    }
    if (!zero) return true;
  }
  return false;
}

bool LookupNeighbourMac(std::uint32_t addressNetOrder, MacAddress& mac) {
  std::ifstream in("/proc/net/arp");
  if (!in) return false;
  std::stringstream all;
  all << in.rdbuf();
  return FindMacInArpTable(all.str(), addressNetOrder, mac);
}

std::vector<std::string> LocalIPv4Addresses() {
  std::vector<std::string> others, loopback;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {"127.0.0.1"};
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
    const std::string text = DottedAddress(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    auto& into = (i->ifa_flags & IFF_LOOPBACK) ? loopback : others;
    bool seen = false;
    for (const auto& t : into) seen = seen || t == text;
    if (!seen) into.push_back(text);
  }
  ::freeifaddrs(list);
  if (!others.empty()) return others;
  if (loopback.empty()) loopback.push_back("127.0.0.1");
  return loopback;
}

}  // namespace mrl
