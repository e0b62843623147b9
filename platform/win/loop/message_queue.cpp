// Thread message queues: posting, sending and taking messages, within the process and
// through the endpoints to other processes, and the queue's service on the Qt loop.
#include "platform/win/loop/message_queue.h"

#include "platform/win/loop/queue_state.h"

#include "platform/win/hresult.h"
#include "platform/win/loop/endpoint.h"
#include "platform/win/loop/window_table.h"
#include "platform/win/mm_timer.h"
#include "platform/win/thread_id.h"
#include "platform/win/trace.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QThread>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

PEL_TRACE_CHANNEL(messages);

namespace pel::loop {

namespace {
// How often a sender that waits for another process checks that the window still lives.
constexpr auto kLivenessInterval = std::chrono::milliseconds(500);
}  // namespace

CRegistry& Registry() {
  static auto* r = new CRegistry;  // used by thread-exit clean-up until the very end
  return *r;
}

std::atomic<std::uint64_t> g_nextSeq{1};

QEvent::Type WakeEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

// A window of another process of the user (a window of this process that is not in the
// local table has been destroyed, whatever the runtime folder still says).
bool LookupRemoteWindow(HWND hwnd, WindowInfo* info) {
  return hwnd != nullptr && LookupWindow(hwnd, info) && info->pid != GetCurrentProcessId();
}

Wire MakeWire(std::uint32_t kind, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Wire wire{};
  wire.magic = kWireMagic;
  wire.kind = kind;
  wire.hwnd = reinterpret_cast<std::uintptr_t>(hwnd);
  wire.message = msg;
  wire.wParam = wParam;
  wire.lParam = lParam;
  wire.senderPid = GetCurrentProcessId();
  return wire;
}

// Call with q.mu held.
void WakeLocked(CThreadQueue& q) {
  ++q.generation;
  q.cv.notify_all();
  if (q.pump != nullptr && !q.wakePending) {
    q.wakePending = true;
    QCoreApplication::postEvent(q.pump, new QEvent(WakeEventType()));
  }
}

void ShutdownQueue(const std::shared_ptr<CThreadQueue>& q);

struct CQueueHolder {
  std::shared_ptr<CThreadQueue> q;
  ~CQueueHolder() {
    if (q) ShutdownQueue(q);
  }
};

thread_local CQueueHolder t_queue;

std::shared_ptr<CThreadQueue> FindQueue(DWORD tid) {
  auto& r = Registry();
  std::lock_guard lock(r.mu);
  auto it = r.queues.find(tid);
  return it == r.queues.end() ? nullptr : it->second;
}

std::shared_ptr<CWindow> FindLocalWindow(HWND hwnd) {
  auto& r = Registry();
  std::lock_guard lock(r.mu);
  auto it = r.windows.find(hwnd);
  return it == r.windows.end() ? nullptr : it->second;
}

void DeliverWire(DWORD tid, const Wire& wire);

// Joins the queue to the thread's Qt loop once the application exists.
void AttachPump(CThreadQueue& q) {
  if (QCoreApplication::instance() == nullptr) return;
  { QEventLoop ensureDispatcher; }
  auto* pump = new CQueuePump(&q);
  std::lock_guard lock(q.mu);
  q.pump = pump;
  if (!q.posted.empty() || !q.sent.empty() || q.quitPending) WakeLocked(q);
}

CThreadQueue& CurrentQueue() {
  if (t_queue.q) {
    // A queue made before the application started gets its loop service late.
    if (t_queue.q->pump == nullptr && !t_queue.q->closed && QCoreApplication::instance() != nullptr) {
      AttachPump(*t_queue.q);
    }
    return *t_queue.q;
  }
  auto q = std::make_shared<CThreadQueue>();
  q->tid = GetCurrentThreadId();
  AttachPump(*q);
  {
    auto& r = Registry();
    std::lock_guard lock(r.mu);
    r.queues[q->tid] = q;
  }
  static std::once_flag sinkOnce;
  std::call_once(sinkOnce, [] { SetWireSink(&DeliverWire); });
  q->localRoom.limit = kMaxPosted;
  CQueueRoom* shared = nullptr;
  q->endpointError = OpenEndpoint(q->tid, kMaxPosted, &shared);
  if (q->endpointError == 0) {
    std::lock_guard lock(q->mu);
    q->room = shared;
  }
  t_queue.q = q;
  return *q;
}

LRESULT CallWindow(const std::shared_ptr<CWindow>& w, UINT msg, WPARAM wParam, LPARAM lParam) {
  return w->proc ? w->proc(w->hwnd, msg, wParam, lParam) : 0;
}

void Complete(const std::shared_ptr<CSentRecord>& rec, LRESULT result, DWORD error) {
  auto waiter = rec->waiter;
  std::lock_guard lock(waiter->mu);
  rec->result = result;
  rec->error = error;
  rec->done = true;
  ++waiter->generation;
  waiter->cv.notify_all();
}

void ReplyRemote(const CSentItem& item, LRESULT result, DWORD error) {
  Wire reply = MakeWire(kWireReply, item.msg.hwnd, item.msg.message, 0, 0);
  reply.seq = item.seq;
  reply.result = result;
  reply.status = error;
  // Never waits: a sender that has gone needs no answer, and one that does not read its
  // answers loses the ones its full queue cannot take (its send then times out).
  const DWORD err = SendWire(item.replyTid, reply, SendMode::NoWait);
  if (err != ERROR_SUCCESS && err != ERROR_INVALID_THREAD_ID)
    PEL_TRACE(messages, "answer to %#x for thread %u dropped: error %u", item.msg.message,
              item.replyTid, err);
}

// Answers every message sent to the owner thread.
void ServeSent(CThreadQueue& q) {
  for (;;) {
    CSentItem item;
    {
      std::lock_guard lock(q.mu);
      if (q.sent.empty()) return;
      item = std::move(q.sent.front());
      q.sent.pop_front();
    }
    LRESULT result = 0;
    DWORD error = 0;
    auto w = FindLocalWindow(item.msg.hwnd);
    if (!w || w->tid != q.tid) {
      error = ERROR_INVALID_WINDOW_HANDLE;
    } else {
      result = CallWindow(w, item.msg.message, item.msg.wParam, item.msg.lParam);
    }
    if (item.local) {
      Complete(item.local, result, error);
    } else {
      ReplyRemote(item, result, error);
    }
  }
}

bool Matches(const MSG& m, HWND hwnd, UINT first, UINT last) {
  if (hwnd == kThreadMessagesOnly) {
    if (m.hwnd != nullptr) return false;
  } else if (hwnd != nullptr && m.hwnd != hwnd) {
    return false;
  }
  if (first == 0 && last == 0) return true;
  return m.message >= first && m.message <= last;
}

// Takes the next message that passes the filters: posted ones in order, then the quit
// request, then due timers. Messages sent to the thread are answered first.
bool TakeMessage(CThreadQueue& q, MSG* out, HWND hwnd, UINT first, UINT last, bool remove) {
  ServeSent(q);
  {
    std::lock_guard lock(q.mu);
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
      if (!Matches(*it, hwnd, first, last)) continue;
      *out = *it;
      if (remove) {
        q.posted.erase(it);
        GivePlace(*q.room);
      }
      return true;
    }
    if (q.quitPending) {
      const MSG quit{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, GetTickCount()};
      if (Matches(quit, hwnd, first, last)) {
        *out = quit;
        if (remove) q.quitPending = false;
        return true;
      }
    }
  }
  for (auto& [key, timer] : q.timers) {
    if (!timer.due) continue;
    const MSG tick{key.first, WM_TIMER, key.second, reinterpret_cast<LPARAM>(timer.proc), GetTickCount()};
    if (!Matches(tick, hwnd, first, last)) continue;
    *out = tick;
    if (remove) timer.due = false;
    return true;
  }
  return false;
}

void ExitCurrentLoop(int code) {
  auto* app = QCoreApplication::instance();
  if (app != nullptr && QThread::currentThread() == app->thread()) {
    QCoreApplication::exit(code);
  } else {
    QThread::currentThread()->exit(code);
  }
}

// The Qt loop's service of the queue: what is waiting now goes through the filter and
// is dispatched; what arrives meanwhile waits for the next turn of the loop.
void DrainAuto(CThreadQueue& q) {
  ServeSent(q);
  // A GetMessage that waits takes the rest itself once its turn of the Qt loop ends, unless
  // a Qt loop was entered inside that turn (a modal dialog, a menu, a call that waits for
  // its answer): then the GetMessage cannot return before that loop ends, and the inner
  // loop serves the queue.
  if (q.pumpDepth > 0 && QThread::currentThread()->loopLevel() <= q.pumpLoopLevel) return;
  std::size_t budget;
  {
    std::lock_guard lock(q.mu);
    budget = q.posted.size() + (q.quitPending ? 1 : 0);
  }
  budget += q.timers.size();
  MSG m{};
  while (budget-- > 0 && TakeMessage(q, &m, nullptr, 0, 0, true)) {
    if (pel::RunMessageFilters(m)) continue;
    if (m.message == WM_QUIT && m.hwnd == nullptr) {
      ExitCurrentLoop(static_cast<int>(m.wParam));
      continue;
    }
    DispatchMessageA(&m);
  }
  std::lock_guard lock(q.mu);
  if (!q.posted.empty() || q.quitPending) WakeLocked(q);
}

void RenewWake(CThreadQueue& q) {
  bool due = false;
  for (const auto& entry : q.timers) due = due || entry.second.due;
  std::lock_guard lock(q.mu);
  if (due || !q.posted.empty() || q.quitPending) WakeLocked(q);
}

bool CQueuePump::event(QEvent* e) {
  if (e->type() != WakeEventType()) return QObject::event(e);
  {
    std::lock_guard lock(q_->mu);
    q_->wakePending = false;
  }
  DrainAuto(*q_);
  return true;
}

void ShutdownQueue(const std::shared_ptr<CThreadQueue>& q) {
  auto& r = Registry();
  std::vector<std::shared_ptr<CWindow>> owned;
  {
    std::lock_guard lock(r.mu);
    for (auto it = r.windows.begin(); it != r.windows.end();) {
      if (it->second->tid == q->tid) {
        owned.push_back(it->second);
        it = r.windows.erase(it);
      } else {
        ++it;
      }
    }
    r.queues.erase(q->tid);
  }
  for (const auto& w : owned) {
    if (w->fd >= 0) UnpublishWindow(w->hwnd, w->fd);
  }
  {
    // The shared room goes with the endpoint; whoever still posts here sees the queue closed.
    std::lock_guard lock(q->mu);
    q->closed = true;
    q->room = &q->localRoom;
  }
  CloseEndpoint(q->tid);
  std::deque<CSentItem> unanswered;
  CQueuePump* pump = nullptr;
  {
    std::lock_guard lock(q->mu);
    q->closed = true;
    unanswered.swap(q->sent);
    pump = q->pump;
    q->pump = nullptr;
  }
  for (const auto& item : unanswered) {
    if (item.local) {
      Complete(item.local, 0, ERROR_INVALID_WINDOW_HANDLE);
    } else {
      ReplyRemote(item, 0, ERROR_INVALID_WINDOW_HANDLE);
    }
  }
  q->timers.clear();
  // Without the application (the process is ending) Qt's objects are left to the exit.
  if (pump != nullptr && QCoreApplication::instance() != nullptr) delete pump;
}

// The endpoint reader hands datagrams over here.
void DeliverWire(DWORD tid, const Wire& wire) {
  auto q = FindQueue(tid);
  const HWND hwnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(wire.hwnd));
  if (wire.kind == kWireSend) {
    CSentItem item;
    item.msg = MSG{hwnd, wire.message, static_cast<WPARAM>(wire.wParam),
                   static_cast<LPARAM>(wire.lParam), GetTickCount()};
    item.replyTid = wire.replyTid;
    item.seq = wire.seq;
    DWORD refusal = ERROR_INVALID_WINDOW_HANDLE;
    if (q) {
      std::lock_guard lock(q->mu);
      if (!q->closed && q->sent.size() < kMaxPosted) {
        q->sent.push_back(std::move(item));
        WakeLocked(*q);
        return;
      }
      if (!q->closed) refusal = ERROR_NOT_ENOUGH_QUOTA;  // a flood of sends is not queued
    }
    ReplyRemote(item, 0, refusal);
    return;
  }
  if (!q) return;
  std::lock_guard lock(q->mu);
  if (wire.kind == kWirePost) {
    if (q->closed) return;
    // A post of this endpoint took its place before it was sent; one that carries another
    // epoch was meant for an earlier thread with this id and must find a place now.
    if (wire.seq != q->room->epoch && !TakePlace(*q->room)) {
      PEL_TRACE(messages, "post %#x for thread %u dropped: sent to an earlier endpoint, queue full", wire.message,
                tid);
      return;
    }
    q->posted.push_back(MSG{hwnd, wire.message, static_cast<WPARAM>(wire.wParam),
                            static_cast<LPARAM>(wire.lParam), GetTickCount()});
    WakeLocked(*q);
  } else if (wire.kind == kWireReply) {
    auto it = q->replies.find(wire.seq);
    if (it == q->replies.end()) return;  // the sender stopped waiting
    it->second.done = true;
    it->second.result = static_cast<LRESULT>(wire.result);
    it->second.error = wire.status;
    ++q->generation;
    q->cv.notify_all();
  }
}

bool PostToQueue(CThreadQueue& q, const MSG& m) {
  std::lock_guard lock(q.mu);
  if (q.closed) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return false;
  }
  if (!TakePlace(*q.room)) {
    PEL_TRACE(messages, "post %#x to thread %u refused: its queue is full", m.message, q.tid);
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return false;
  }
  q.posted.push_back(m);
  WakeLocked(q);
  return true;
}

bool IsThreadOfThisProcess(DWORD tid) {
  std::error_code ec;
  return std::filesystem::exists("/proc/self/task/" + std::to_string(tid), ec);
}

using Clock = std::chrono::steady_clock;

// Waits on the calling thread's queue until done() holds, answering what is sent to the
// thread meanwhile. alive() is asked now and then; false ends the wait. Returns false when
// the wait ended without done() (ERROR_TIMEOUT in *error when the deadline passed).
template <typename Done, typename Alive>
bool WaitAnswer(CThreadQueue& q, Done done, Alive alive, std::optional<Clock::time_point> deadline,
                DWORD* error) {
  auto nextCheck = Clock::now() + kLivenessInterval;
  std::unique_lock lock(q.mu);
  for (;;) {
    if (done()) return true;
    if (!q.sent.empty()) {
      lock.unlock();
      ServeSent(q);
      lock.lock();
      continue;
    }
    const auto now = Clock::now();
    if (deadline && now >= *deadline) {
      *error = ERROR_TIMEOUT;
      return false;
    }
    if (now >= nextCheck) {
      lock.unlock();
      const bool living = alive();
      lock.lock();
      if (!living && !done()) {
        *error = ERROR_INVALID_WINDOW_HANDLE;
        return false;
      }
      nextCheck = now + kLivenessInterval;
      continue;
    }
    auto until = nextCheck;
    if (deadline && *deadline < until) until = *deadline;
    q.cv.wait_until(lock, until);
  }
}

// Sends to a window anywhere; false with *error when it was not answered.
bool SendTo(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, std::optional<Clock::time_point> deadline,
            LRESULT* result, DWORD* error) {
  *result = 0;
  if (auto w = FindLocalWindow(hwnd)) {
    const DWORD me = GetCurrentThreadId();
    if (w->tid == me) {
      *result = CallWindow(w, msg, wParam, lParam);
      return true;
    }
    auto target = FindQueue(w->tid);
    if (!target) {
      *error = ERROR_INVALID_WINDOW_HANDLE;
      return false;
    }
    CurrentQueue();
    auto rec = std::make_shared<CSentRecord>();
    rec->msg = MSG{hwnd, msg, wParam, lParam, GetTickCount()};
    rec->waiter = t_queue.q;
    {
      std::lock_guard lock(target->mu);
      if (target->closed) {
        *error = ERROR_INVALID_WINDOW_HANDLE;
        return false;
      }
      CSentItem item;
      item.msg = rec->msg;
      item.local = rec;
      target->sent.push_back(std::move(item));
      WakeLocked(*target);
    }
    auto& q = *t_queue.q;
    if (!WaitAnswer(q, [&] { return rec->done; }, [&] { return FindLocalWindow(hwnd) != nullptr; },
                    deadline, error)) {
      return false;
    }
    if (rec->error != 0) {
      *error = rec->error;
      return false;
    }
    *result = rec->result;
    return true;
  }
  WindowInfo info;
  if (!LookupRemoteWindow(hwnd, &info)) {
    *error = ERROR_INVALID_WINDOW_HANDLE;
    return false;
  }
  auto& q = CurrentQueue();
  if (q.endpointError != 0) {
    *error = q.endpointError;  // the answer could not reach this thread
    return false;
  }
  const std::uint64_t seq = g_nextSeq++;
  {
    std::lock_guard lock(q.mu);
    q.replies[seq] = CReply{};
  }
  Wire wire = MakeWire(kWireSend, hwnd, msg, wParam, lParam);
  wire.seq = seq;
  wire.replyTid = q.tid;
  DWORD err = SendWire(info.tid, wire);
  bool ok = err == 0;
  if (!ok) *error = err == ERROR_INVALID_THREAD_ID ? ERROR_INVALID_WINDOW_HANDLE : err;
  if (ok) {
    ok = WaitAnswer(
        q, [&] { return q.replies[seq].done; },
        [&] {
          WindowInfo again;
          return LookupWindow(hwnd, &again);
        },
        deadline, error);
  }
  std::lock_guard lock(q.mu);
  const CReply reply = q.replies[seq];
  q.replies.erase(seq);
  if (!ok) return false;
  if (reply.error != 0) {
    *error = reply.error;
    return false;
  }
  *result = reply.result;
  return true;
}

CThreadQueue* ExistingQueue() { return t_queue.q.get(); }

}  // namespace pel::loop

using namespace pel::loop;

namespace pel {

bool EnsureThreadQueue() {
  auto& q = CurrentQueue();
  if (q.endpointError != 0) {
    SetLastError(q.endpointError);
    return false;
  }
  return true;
}

MessageFilterId AddMessageFilter(MessageFilter filter) {
  if (!filter) return 0;
  static std::atomic<MessageFilterId> next{1};
  const MessageFilterId id = next++;
  CurrentQueue().filters.emplace_back(id, std::make_shared<MessageFilter>(std::move(filter)));
  return id;
}

bool RemoveMessageFilter(MessageFilterId id) {
  auto& filters = CurrentQueue().filters;
  auto it = std::find_if(filters.begin(), filters.end(), [id](const auto& f) { return f.first == id; });
  if (it == filters.end()) return false;
  filters.erase(it);
  return true;
}

bool RunMessageFilters(const MSG& msg) {
  auto& q = CurrentQueue();
  // A copy: filters may add or remove filters; one removed meanwhile is not asked.
  const auto round = q.filters;
  for (auto it = round.rbegin(); it != round.rend(); ++it) {
    const bool present = std::any_of(q.filters.begin(), q.filters.end(),
                                     [&](const auto& f) { return f.first == it->first; });
    if (present && (*it->second)(msg)) return true;
  }
  return false;
}

std::size_t PendingMessageCount() {
  auto& q = CurrentQueue();
  std::lock_guard lock(q.mu);
  return q.posted.size();
}

}  // namespace pel

BOOL PostThreadMessageA(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (auto q = FindQueue(idThread)) {
    return PostToQueue(*q, MSG{nullptr, Msg, wParam, lParam, GetTickCount()}) ? TRUE : FALSE;
  }
  if (idThread == 0 || IsThreadOfThisProcess(idThread)) {
    SetLastError(ERROR_INVALID_THREAD_ID);  // no such thread, or one without a queue
    return FALSE;
  }
  const DWORD err = PostWire(idThread, MakeWire(kWirePost, nullptr, Msg, wParam, lParam));
  if (err != 0) {
    SetLastError(err);
    return FALSE;
  }
  return TRUE;
}

BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (hWnd == nullptr) return PostThreadMessageA(GetCurrentThreadId(), Msg, wParam, lParam);
  if (auto w = FindLocalWindow(hWnd)) {
    auto q = FindQueue(w->tid);
    if (!q) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    return PostToQueue(*q, MSG{hWnd, Msg, wParam, lParam, GetTickCount()}) ? TRUE : FALSE;
  }
  WindowInfo info;
  if (!LookupRemoteWindow(hWnd, &info)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const DWORD err = PostWire(info.tid, MakeWire(kWirePost, hWnd, Msg, wParam, lParam));
  if (err != 0) {
    SetLastError(err == ERROR_INVALID_THREAD_ID ? ERROR_INVALID_WINDOW_HANDLE : err);
    return FALSE;
  }
  return TRUE;
}

LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  DWORD error = 0;
  if (!SendTo(hWnd, Msg, wParam, lParam, std::nullopt, &result, &error)) {
    SetLastError(error);
    return 0;
  }
  return result;
}

LRESULT SendMessageTimeoutA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT /*fuFlags*/,
                            UINT uTimeout, DWORD_PTR* lpdwResult) {
  LRESULT result = 0;
  DWORD error = 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(uTimeout);
  if (!SendTo(hWnd, Msg, wParam, lParam, deadline, &result, &error)) {
    SetLastError(error);
    if (lpdwResult != nullptr) *lpdwResult = 0;
    return 0;
  }
  if (lpdwResult != nullptr) *lpdwResult = static_cast<DWORD_PTR>(result);
  return 1;
}

void PostQuitMessage(int nExitCode) {
  auto& q = CurrentQueue();
  std::lock_guard lock(q.mu);
  q.quitPending = true;
  q.quitCode = nExitCode;
  WakeLocked(q);
}

namespace {

bool CheckHwndFilter(HWND hWnd) {
  if (hWnd == nullptr || hWnd == kThreadMessagesOnly) return true;
  auto w = FindLocalWindow(hWnd);
  if (!w || w->tid != GetCurrentThreadId()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  return true;
}

}  // namespace

BOOL GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  if (lpMsg == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  auto& q = CurrentQueue();
  if (!CheckHwndFilter(hWnd)) return -1;
  for (;;) {
    // The generation is read before looking: a message that arrives after the look
    // changes it, and the wait below does not miss it.
    std::uint64_t generation;
    {
      std::lock_guard lock(q.mu);
      generation = q.generation;
    }
    if (TakeMessage(q, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true)) {
      // What this call's filters left (or what arrived while it waited and its wake-up was
      // spent here) is served by the loop the caller returns to.
      if (q.pump != nullptr) RenewWake(q);
      return lpMsg->message == WM_QUIT ? FALSE : TRUE;
    }
    if (q.pump != nullptr) {
      // Qt's events of the thread run while it waits; a message wakes the loop.
      const int outerLevel = q.pumpLoopLevel;
      q.pumpLoopLevel = QThread::currentThread()->loopLevel();
      ++q.pumpDepth;
      QEventLoop loop;
      loop.processEvents(QEventLoop::WaitForMoreEvents);
      --q.pumpDepth;
      q.pumpLoopLevel = outerLevel;
    } else {
      std::unique_lock lock(q.mu);
      q.cv.wait(lock, [&] { return q.generation != generation; });
    }
  }
}

BOOL PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
  auto& q = CurrentQueue();
  if (!CheckHwndFilter(hWnd)) return FALSE;
  MSG m{};
  if (!TakeMessage(q, &m, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0)) return FALSE;
  if (lpMsg != nullptr) *lpMsg = m;
  return TRUE;
}

LRESULT DispatchMessageA(const MSG* lpMsg) {
  if (lpMsg == nullptr) return 0;
  if (lpMsg->message == WM_TIMER) {
    // Only timers of this thread run: a posted WM_TIMER's lParam is never called.
    if (t_queue.q) {
      auto& timers = t_queue.q->timers;
      auto it = timers.find({lpMsg->hwnd, static_cast<UINT_PTR>(lpMsg->wParam)});
      if (it != timers.end()) {
        if (it->second.callback) {
          auto callback = it->second.callback;
          callback(static_cast<UINT_PTR>(lpMsg->wParam));
          return 0;
        }
        if (it->second.proc != nullptr) {
          it->second.proc(lpMsg->hwnd, WM_TIMER, static_cast<UINT_PTR>(lpMsg->wParam), GetTickCount());
          return 0;
        }
      }
    }
  }
  if (lpMsg->hwnd == nullptr) return 0;
  auto w = FindLocalWindow(lpMsg->hwnd);
  if (!w || w->tid != GetCurrentThreadId()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return CallWindow(w, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

BOOL TranslateMessage(const MSG* /*lpMsg*/) { return FALSE; }  // no keyboard input here

