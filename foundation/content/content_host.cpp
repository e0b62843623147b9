#include "foundation/content/content_host.h"

namespace {
IContentHost* g_host = nullptr;
}

void SetContentHost(IContentHost* host) {
  g_host = host;
}
IContentHost* GetContentHost() {
  return g_host;
}
std::int32_t ContentDeviceNumber() {
  return g_host ? g_host->GetDeviceNumber() : 0;
}

DllSh::CStateBoard& GetStateBoard() {
  static DllSh::CStateBoard board;
  return board;
}
