// Datagram endpoints of thread queues (internal to the loop library).
//
// A thread's endpoint is the socket "msgq-<thread id>" in the runtime folder. One reader
// thread per process takes the datagrams of every endpoint of the process and hands them
// to the queue of their thread, so that a message arrives even while that thread waits.
#pragma once

#include "platform/win/types.h"

#include <cstdint>
#include <filesystem>
#include <functional>

namespace pel::loop {

// One datagram, the same size in every process.
struct Wire {
  std::uint32_t magic;
  std::uint32_t kind;
  std::uint64_t hwnd;
  std::uint64_t wParam;
  std::int64_t lParam;
  std::uint64_t seq;
  std::int64_t result;
  std::uint32_t message;
  std::uint32_t replyTid;  // for kSend: the thread waiting for the answer
  std::uint32_t status;    // for kReply: 0, or the Win32 error of the failed send
  std::uint32_t senderPid;
};
static_assert(sizeof(Wire) == 64);

inline constexpr std::uint32_t kWireMagic = 0x4D534731;  // "MSG1"
inline constexpr std::uint32_t kWirePost = 1;
inline constexpr std::uint32_t kWireSend = 2;
inline constexpr std::uint32_t kWireReply = 3;

// Where the reader hands a datagram for the thread tid of this process.
using WireSink = void (*)(DWORD tid, const Wire& wire);
void SetWireSink(WireSink sink);

std::filesystem::path EndpointPath(DWORD tid);

// Opens the endpoint of thread tid (replacing a stale socket file of an earlier thread with
// the same id). Returns 0 or the Win32 error.
DWORD OpenEndpoint(DWORD tid);
// Closes it and removes its socket file.
void CloseEndpoint(DWORD tid);

// Sends one datagram to the endpoint of thread tid of any process. Returns 0, or
// ERROR_INVALID_THREAD_ID when no such endpoint is alive (a stale socket file is removed),
// or another Win32 error.
DWORD SendWire(DWORD tid, const Wire& wire);

}  // namespace pel::loop
