// Mutexes: flock locks on the object's file, recursive for the owning thread, abandoned
// when the owner ends without releasing.
#include "platform/win/named_object.h"
#include "platform/win/thread_id.h"

#include <cerrno>
#include <climits>
#include <mutex>
#include <vector>

#include <pthread.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pel::kobj {
namespace {

bool ThreadAlive(DWORD tid) {
  return ::syscall(SYS_tgkill, static_cast<pid_t>(::getpid()), static_cast<pid_t>(tid), 0) == 0 || errno != ESRCH;
}

class CMutexObject;

// The mutexes the thread owns: a thread that ends owning one abandons it, also for the
// other processes (its flock is let go, its pid stays in the file as the mark).
struct COwnedMutexes {
  std::vector<std::weak_ptr<CMutexObject>> list;
  ~COwnedMutexes();
};

thread_local COwnedMutexes t_owned;

class CMutexObject : public CNamedObject, public std::enable_shared_from_this<CMutexObject> {
 public:
  CMutexObject() : CNamedObject(KObjectKind::Mutex) {}
  bool Waitable() const override { return true; }

  bool TryAcquire(bool& abandoned) override {
    const DWORD tid = GetCurrentThreadId();
    std::lock_guard<std::mutex> lock(mutex_);
    if (owner_ == tid) {
      if (count_ == UINT32_MAX) return false;
      ++count_;
      return true;
    }
    if (owner_ != 0) {
      // Held by another thread of this process; one that ended without saying so (the
      // process's first thread ends only with the process) abandoned it.
      if (ThreadAlive(owner_)) return false;
      Own(tid, true);
      abandoned = true;
      return true;
    }
    for (;;) {
      if (::flock(Fd(), LOCK_EX | LOCK_NB) == 0) break;
      if (errno != EINTR) return false;
    }
    // A holder that released cleared its pid; one still recorded ended holding the lock.
    abandoned = header_->state.load(std::memory_order_acquire) != 0;
    header_->state.store(static_cast<std::uint32_t>(::getpid()), std::memory_order_release);
    Own(tid, abandoned);
    return true;
  }

  bool Release() { return GiveBack(false); }

  // The owning thread ends: the pid stays recorded, so the next owner is told.
  void Abandon(DWORD tid) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (owner_ == tid) LetGo();
  }

  // A wait-all that could not take everything gives the mutex back as it found it: taken
  // over from a holder that died, it stays marked so, and the next owner is told.
  void Undo() override { GiveBack(true); }
  // A holder that dies wakes nobody: waiters look again this often.
  std::int64_t RetryAfterNs() override { return 50'000'000; }

  void LockForFork() override { mutex_.lock(); }
  void UnlockAfterFork() override { mutex_.unlock(); }
  // The child owns nothing: what the parent's threads own stays theirs (the parent's
  // flock is on the description the child gives up).
  void AfterForkInChild() override {
    CNamedObject::AfterForkInChild();
    new (&mutex_) std::mutex;
    owner_ = 0;
    count_ = 0;
    takenAbandoned_ = false;
  }

 private:
  bool GiveBack(bool undo) {
    const DWORD tid = GetCurrentThreadId();
    std::lock_guard<std::mutex> lock(mutex_);
    if (owner_ != tid) return false;
    if (--count_ == 0) {
      if (!(undo && takenAbandoned_)) header_->state.store(0, std::memory_order_release);
      LetGo();
      auto& owned = t_owned.list;
      for (auto it = owned.begin(); it != owned.end(); ++it) {
        if (auto m = it->lock(); m.get() == this) {
          owned.erase(it);
          break;
        }
      }
    }
    return true;
  }

  void Own(DWORD tid, bool abandoned) {
    header_->ownerTid.store(tid);
    owner_ = tid;
    count_ = 1;
    takenAbandoned_ = abandoned;
    t_owned.list.push_back(weak_from_this());
  }
  void LetGo() {
    header_->ownerTid.store(0);
    owner_ = 0;
    count_ = 0;
    ::flock(Fd(), LOCK_UN);
    BumpAndWake(&header_->seq);
  }

  std::mutex mutex_;
  DWORD owner_ = 0;
  std::uint32_t count_ = 0;
  bool takenAbandoned_ = false;  // the current ownership began with WAIT_ABANDONED
};

COwnedMutexes::~COwnedMutexes() {
  const DWORD tid = GetCurrentThreadId();
  for (auto& weak : list) {
    if (auto m = weak.lock()) m->Abandon(tid);
  }
}

// A forked child's thread owns none of the mutexes its list names: they are the parent's.
const int gOwnedForkHook = pthread_atfork(nullptr, nullptr, [] { t_owned.list.clear(); });

}  // namespace
}  // namespace pel::kobj

using namespace pel;
using namespace pel::kobj;

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
  bool existed = false;
  auto object = Acquire<CMutexObject>(KObjectKind::Mutex, name, true, NoFields, AcceptAll, existed);
  if (object && initialOwner && !existed) {
    bool abandoned = false;
    object->TryAcquire(abandoned);
  }
  return HandleFor(std::move(object), existed, true);
}

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR name) { return OpenNamed<CMutexObject>(KObjectKind::Mutex, name); }

BOOL ReleaseMutex(HANDLE mutex) {
  auto object = ObjectOf<CMutexObject>(mutex, KObjectKind::Mutex);
  if (!object) return FALSE;
  return object->Release() ? TRUE : Fail(ERROR_NOT_OWNER);
}

