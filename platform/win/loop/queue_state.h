// The state of the thread queues and windows of this process, shared by the message and
// window parts of the loop library (internal).
#pragma once

#include "platform/win/loop/endpoint.h"
#include "platform/win/loop/message_queue.h"
#include "platform/win/loop/window_table.h"

#include <QEvent>
#include <QObject>
#include <QTimer>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pel::loop {

// Posted messages a queue holds at most; further posts fail as the queue is full.
inline constexpr std::size_t kMaxPosted = 10000;

class CThreadQueue;

struct CWindow {
  HWND hwnd = nullptr;
  DWORD tid = 0;
  std::string className;
  std::string title;
  pel::WindowProc proc;
  int fd = -1;  // the held entry in the runtime folder, -1 until listed
};

// A message sent by a thread of this process, answered by the target thread.
struct CSentRecord {
  MSG msg{};
  bool done = false;
  LRESULT result = 0;
  DWORD error = 0;
  std::shared_ptr<CThreadQueue> waiter;
};

struct CSentItem {
  MSG msg{};
  std::shared_ptr<CSentRecord> local;  // null for a send from another process
  DWORD replyTid = 0;
  std::uint64_t seq = 0;
};

struct CReply {
  bool done = false;
  LRESULT result = 0;
  DWORD error = 0;
};

struct CTimer {
  QTimer* timer = nullptr;
  TIMERPROC proc = nullptr;
  std::function<void(UINT_PTR)> callback;
  bool due = false;
};

class CQueuePump : public QObject {
 public:
  explicit CQueuePump(CThreadQueue* q) : q_(q) {}
  bool event(QEvent* e) override;

 private:
  CThreadQueue* q_;
};

class CThreadQueue {
 public:
  DWORD tid = 0;
  DWORD endpointError = 0;
  // The places of the posted messages: the endpoint's shared room, or localRoom while the
  // queue has no endpoint (and once it is closed). Used under mu.
  CQueueRoom localRoom;
  CQueueRoom* room = &localRoom;

  // Shared with other threads and the endpoint reader, under mu.
  std::mutex mu;
  std::condition_variable cv;
  std::uint64_t generation = 0;
  std::deque<MSG> posted;
  std::deque<CSentItem> sent;
  std::map<std::uint64_t, CReply> replies;
  bool quitPending = false;
  int quitCode = 0;
  bool closed = false;
  bool wakePending = false;
  CQueuePump* pump = nullptr;

  // The owner thread's alone. pumpDepth counts the GetMessage calls waiting in the Qt loop;
  // pumpLoopLevel is the Qt loop level the innermost of them waits at.
  int pumpDepth = 0;
  int pumpLoopLevel = -1;
  std::vector<std::pair<pel::MessageFilterId, std::shared_ptr<pel::MessageFilter>>> filters;
  std::map<std::pair<HWND, UINT_PTR>, CTimer> timers;
};

struct CRegistry {
  std::mutex mu;
  std::map<DWORD, std::shared_ptr<CThreadQueue>> queues;
  std::map<HWND, std::shared_ptr<CWindow>> windows;
  std::map<std::string, WNDPROC> classes;  // lower-case name
  ATOM nextAtom = 0xC000;
};

// The process's queues, windows and classes.
CRegistry& Registry();

std::shared_ptr<CThreadQueue> FindQueue(DWORD tid);
std::shared_ptr<CWindow> FindLocalWindow(HWND hwnd);
// The calling thread's queue, made (with its endpoint) on first use.
CThreadQueue& CurrentQueue();
// The calling thread's queue when it has one, else null.
CThreadQueue* ExistingQueue();
LRESULT CallWindow(const std::shared_ptr<CWindow>& w, UINT msg, WPARAM wParam, LPARAM lParam);
// A window of another process of the user (a window of this process that is not in the
// local table has been destroyed, whatever the runtime folder still says).
bool LookupRemoteWindow(HWND hwnd, WindowInfo* info);
// The Qt loop's service of the queue: what waits now is filtered and dispatched.
void DrainAuto(CThreadQueue& q);
// Wakes the Qt loop again when messages or due timers are left in the queue.
void RenewWake(CThreadQueue& q);

// In windows.cpp.
HWND CreateWindowInternal(std::string_view className, std::string_view title, pel::WindowProc proc,
                          LPVOID param);
UINT_PTR StartTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc, std::function<void(UINT_PTR)> callback);
void KillWindowTimers(CThreadQueue& q, HWND hwnd);

}  // namespace pel::loop
