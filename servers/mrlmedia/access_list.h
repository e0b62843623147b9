// The MAC access list "mrl_data" and the check of a new client against it.
//
// The list is a sequence of 19-byte records: a MAC address as six two-digit hexadecimal
// bytes joined by '-' and CR LF. [Security] control = "1" switches the check on; allow =
// "0" reads the list as the clients to refuse, anything else as the only clients to serve.
// A client whose address cannot be resolved (no neighbour entry) is refused while the
// check is on. The named mutex "MRL Access Check Mutex" orders the check against the
// console's writes (each side waits for it at most 3000 ms).
#pragma once

#include "platform/win/types.h"
#include "servers/mrlmedia/neighbour.h"

#include <cstdint>
#include <functional>
#include <string>

namespace mrl {

inline constexpr const char kAccessCheckMutex[] = "MRL Access Check Mutex";

// Holds the access-check mutex for a scope: waited for at most 3000 ms, then the work goes
// on whether or not it was granted. The server's check and the console's edits take it.
class CAccessLock {
 public:
  CAccessLock();
  ~CAccessLock();
  CAccessLock(const CAccessLock&) = delete;
  CAccessLock& operator=(const CAccessLock&) = delete;

 private:
  HANDLE handle_ = nullptr;
  bool owned_ = false;
};
inline constexpr std::size_t kMacRecordBytes = 19;
inline constexpr std::uintmax_t kMacListLimit = 1048576;

using MacResolver = std::function<bool(std::uint32_t, MacAddress&)>;

// "AA-BB-CC-DD-EE-FF\r\n".
std::string MacRecord(const MacAddress& mac);

// True when the record (compared without case) is one of the file's records. A missing,
// empty or 1 MiB-or-larger file lists nothing.
bool IsMacListed(const std::string& record, const std::string& listPath);

// 1 allow, -1 refuse. The resolver defaults to the kernel's neighbour table.
int CanConnect(std::uint32_t addressNetOrder, const MacResolver& resolve = LookupNeighbourMac);

}  // namespace mrl
