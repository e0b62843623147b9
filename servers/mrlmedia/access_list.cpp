#include "servers/mrlmedia/access_list.h"

#include "platform/win/ascii.h"
#include "platform/win/kernel_objects.h"
#include "platform/win/trace.h"
#include "servers/mrlmedia/server_config.h"
#include "servers/mrlmedia/server_log.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

PEL_TRACE_CHANNEL(mrlmedia);

namespace mrl {

std::string MacRecord(const MacAddress& mac) {
  char text[32];
  std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X\r\n", mac[0], mac[1], mac[2],
                mac[3], mac[4], mac[5]);
  return text;
}

bool IsMacListed(const std::string& record, const std::string& listPath) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(listPath, ec);
  if (ec || size == 0 || size >= kMacListLimit) return false;
  std::ifstream in(listPath, std::ios::binary);
  if (!in) return false;
  const std::string wanted = pel::AsciiLower(record);
  char buffer[kMacRecordBytes];
  while (in.read(buffer, sizeof buffer)) {
    if (pel::AsciiLower(std::string(buffer, sizeof buffer)) == wanted) return true;
  }
  return false;
}

CAccessLock::CAccessLock() {
  handle_ = ::CreateMutexA(nullptr, FALSE, kAccessCheckMutex);
  if (handle_) {
    const DWORD wait = ::WaitForSingleObject(handle_, 3000);
    owned_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
  }
}

CAccessLock::~CAccessLock() {
  if (owned_) ::ReleaseMutex(handle_);
  if (handle_) ::CloseHandle(handle_);
}

int CanConnect(std::uint32_t addressNetOrder, const MacResolver& resolve) {
  CAccessLock lock;
  MRL_LOG_INFO("Start CanConnect");
  const std::string ip = DottedAddress(addressNetOrder);
  int result = 1;
  if (!AccessControlOn()) {
    MRL_LOG_WARN("IP:%s - Accessed", ip.c_str());
  } else {
    MacAddress mac{};
    if (!resolve || !resolve(addressNetOrder, mac)) {
      MRL_LOG_WARN("IP:%s - no hardware address - Connect Rejected", ip.c_str());
      PEL_TRACE(mrlmedia, "client %s refused: no neighbour entry", ip.c_str());
      result = -1;
    } else {
      const std::string record = MacRecord(mac);
      char text[96];
      std::snprintf(text, sizeof text, "IP:%s MAC:%.17s Accessed", ip.c_str(), record.c_str());
      const bool listed = IsMacListed(record, MacListPath());
      const bool allow = AllowListMode() ? listed : !listed;
      MRL_LOG_WARN(allow ? "%s - Connect Permitted" : "%s - Connect Rejected", text);
      if (!allow) PEL_TRACE(mrlmedia, "client %s refused by the access list", text);
      result = allow ? 1 : -1;
    }
  }
  MRL_LOG_INFO("End CanConnect");
  return result;
}

}  // namespace mrl
