// The machine's own IPv4 addresses and the link-layer address of a neighbour.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace mrl {

using MacAddress = std::array<std::uint8_t, 6>;

// The hardware address the kernel's neighbour table holds for the IPv4 address (network
// byte order): a complete entry of /proc/net/arp. False when there is none (a client
// behind a router, or the machine itself).
bool LookupNeighbourMac(std::uint32_t addressNetOrder, MacAddress& mac);
// The same on the text of a table in the /proc/net/arp format.
bool FindMacInArpTable(const std::string& table, std::uint32_t addressNetOrder, MacAddress& mac);

// The IPv4 addresses of the interfaces that are up, as dotted texts: every address that is
// not a loopback one, or the loopback ones when there is no other.
std::vector<std::string> LocalIPv4Addresses();

std::string DottedAddress(std::uint32_t addressNetOrder);

}  // namespace mrl
