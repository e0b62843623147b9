// Datagram endpoints of thread queues (internal to the loop library).
//
// A thread's endpoint is the socket "msgq-<thread id>" in the runtime folder. One reader
// thread per process takes the datagrams of every endpoint of the process and hands them
// to the queue of their thread, so that a message arrives even while that thread waits.
//
// Next to it, "msgq-<thread id>.room" holds the count of the thread's posted messages
// (queued, or on their way from another process) against the queue's limit. A poster in
// another process takes a place there before it sends, so a full queue refuses the post
// at the sender (ERROR_NOT_ENOUGH_QUOTA), as it does within one process, and a post that
// was answered TRUE is never dropped at the receiver. The owner holds a shared lock on the
// file while the endpoint lives; one that nobody holds is left over and is removed.
#pragma once

#include "platform/win/types.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>

namespace pel::loop {

// The places of one queue's posted messages. Lives in the room file (or in the queue
// itself when it has no endpoint).
struct CQueueRoom {
  std::uint32_t magic = 0;
  std::uint32_t limit = 0;
  std::uint64_t epoch = 0;  // this endpoint's, carried by the posts that took a place here
  std::atomic<std::uint32_t> used{0};
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

inline constexpr std::uint32_t kRoomMagic = 0x4D535152;  // "MSQR"

// Takes a place; false when the queue is full.
bool TakePlace(CQueueRoom& room);
// Gives one back (a message was taken out of the queue, or a post was not sent).
void GivePlace(CQueueRoom& room);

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
// the same id) with a room of `limit` places; *room points at the shared room until
// CloseEndpoint. Returns 0 or the Win32 error.
DWORD OpenEndpoint(DWORD tid, std::uint32_t limit, CQueueRoom** room);
// Closes it and removes its socket and room files.
void CloseEndpoint(DWORD tid);

// Wait: a receiver whose queue is full holds the sender (at most 2 s). NoWait: it makes
// the send fail at once with ERROR_NOT_ENOUGH_QUOTA (for answers, which must never hold
// the thread that serves them).
enum class SendMode { Wait, NoWait };

// Sends one datagram to the endpoint of thread tid of any process. Returns 0, or
// ERROR_INVALID_THREAD_ID when no such endpoint is alive (a stale socket file is removed),
// or another Win32 error.
DWORD SendWire(DWORD tid, const Wire& wire, SendMode mode = SendMode::Wait);

// Posts one datagram to thread tid of another process: takes a place in its room first
// (ERROR_NOT_ENOUGH_QUOTA when there is none) and gives it back when the send fails.
// The wire's seq carries the room's epoch.
DWORD PostWire(DWORD tid, Wire wire);

}  // namespace pel::loop
