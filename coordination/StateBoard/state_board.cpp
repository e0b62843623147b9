#include "coordination/StateBoard/state_board.h"

#include "platform/win/kernel_objects.h"
#include "platform/win/loop/message_queue.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace DllSh {
namespace {

// Data of this process (not shared): the slot it attended and its lock handle.
std::atomic<int> g_ownSlot{-1};
std::atomic<HANDLE> g_lock{nullptr};

// The view, kept while the process lives once it is made. Until then every call tries
// again: a first call that found the lock held too long must not leave the process
// without a board.
std::atomic<StateBoardSection*> g_section{nullptr};
std::mutex g_sectionMapping;

bool ValidIndex(DATA_INDEX index) { return index >= 0 && index < kStateBoardValues; }
bool ValidSlot(int slot) { return slot >= 0 && slot < kStateBoardSlots; }

// Holds the named lock for one scope. Held() is false when it could not be taken in
// time; an abandoned lock (its holder died) counts as taken.
class CLockHold {
 public:
  explicit CLockHold(HANDLE lock) : lock_(lock) {
    if (lock_ == nullptr) return;
    const DWORD r = WaitForSingleObject(lock_, kStateBoardLockTimeoutMs);
    held_ = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
  }
  ~CLockHold() {
    if (held_) ReleaseMutex(lock_);
  }
  CLockHold(const CLockHold&) = delete;
  CLockHold& operator=(const CLockHold&) = delete;
  bool Held() const { return held_; }

 private:
  HANDLE lock_;
  bool held_ = false;
};

HANDLE OpenOrCreateLock() {
  HANDLE h = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, kStateBoardLockName);
  if (h == nullptr) h = CreateMutexA(nullptr, FALSE, kStateBoardLockName);
  return h;
}

// Maps the shared section once per process. A section that did not exist yet is set up
// (MRU list all -1) under the lock, so that no process sees it half made.
void MapSection() {
  HANDLE lock = OpenOrCreateLock();
  if (lock == nullptr) return;
  {
    CLockHold hold(lock);
    if (hold.Held()) {
      HANDLE section = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                          sizeof(StateBoardSection), kStateBoardSectionName);
      if (section != nullptr) {
        const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
        void* view = MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(StateBoardSection));
        CloseHandle(section);  // the view keeps the section alive
        if (view != nullptr) {
          auto* s = static_cast<StateBoardSection*>(view);
          if (!existed) {
            for (auto& slot : s->instances) std::fill(std::begin(slot.values), std::end(slot.values), 0u);
            std::fill(std::begin(s->mru), std::end(s->mru), -1);
          }
          g_section.store(s, std::memory_order_release);
        }
      }
    }
  }
  CloseHandle(lock);
}

StateBoardSection* Section() {
  if (StateBoardSection* s = g_section.load(std::memory_order_acquire)) return s;
  std::lock_guard<std::mutex> mapping(g_sectionMapping);
  if (g_section.load(std::memory_order_acquire) == nullptr) MapSection();
  return g_section.load(std::memory_order_acquire);
}

// Single aligned 32-bit words, read and written atomically so that readers without the
// lock never see a torn value.
std::uint32_t Load(const std::uint32_t& word) {
  return std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(word)).load(std::memory_order_acquire);
}
void Store(std::uint32_t& word, std::uint32_t value) {
  std::atomic_ref<std::uint32_t>(word).store(value, std::memory_order_release);
}
std::int32_t LoadMru(const std::int32_t& entry) {
  return std::atomic_ref<std::int32_t>(const_cast<std::int32_t&>(entry)).load(std::memory_order_acquire);
}
void StoreMru(std::int32_t& entry, std::int32_t value) {
  std::atomic_ref<std::int32_t>(entry).store(value, std::memory_order_release);
}

void ZeroSlot(StateBoardSlot& slot) {
  for (auto& v : slot.values) Store(v, 0);
}

// The entries after the slot's entry move one place to the front; the last becomes -1.
void MruRemove(StateBoardSection& s, int slot) {
  for (int i = 0; i < kStateBoardSlots; ++i) {
    if (LoadMru(s.mru[i]) != slot) continue;
    for (int k = i; k + 1 < kStateBoardSlots; ++k) StoreMru(s.mru[k], LoadMru(s.mru[k + 1]));
    StoreMru(s.mru[kStateBoardSlots - 1], -1);
    --i;  // look at the entry that moved into place too
  }
}

void MruMoveToFront(StateBoardSection& s, int slot) {
  MruRemove(s, slot);
  for (int k = kStateBoardSlots - 1; k > 0; --k) StoreMru(s.mru[k], LoadMru(s.mru[k - 1]));
  StoreMru(s.mru[0], slot);
}

HRESULT CheckAll(DATA_INDEX index, const ULONG* values) {
  if (values == nullptr) return E_POINTER;
  if (!ValidIndex(index)) return E_INVALIDARG;
  return S_OK;
}

// Fills up to three arrays in one hold of the lock (or without it when this process has
// none).
HRESULT ReadAll(const DATA_INDEX* indexes, ULONG* const* arrays, int n, int count) {
  for (int i = 0; i < n; ++i) {
    if (arrays[i] == nullptr) return E_POINTER;
  }
  for (int i = 0; i < n; ++i) {
    if (HRESULT hr = CheckAll(indexes[i], arrays[i]); FAILED(hr)) return hr;
  }
  if (count != kStateBoardSlots) return E_INVALIDARG;
  StateBoardSection* s = Section();
  if (s == nullptr) return E_UNEXPECTED;
  HANDLE lock = g_lock.load();
  CLockHold hold(lock);
  if (lock != nullptr && !hold.Held()) return E_UNEXPECTED;
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < kStateBoardSlots; ++k) arrays[i][k] = Load(s->instances[k].values[indexes[i]]);
  }
  return S_OK;
}

}  // namespace

HRESULT CStateBoard::Attend(int slot, ULONG threadId, UINT message) {
  if (!ValidSlot(slot)) return E_INVALIDARG;
  g_ownSlot = slot;
  if (g_lock.load() == nullptr) g_lock = OpenOrCreateLock();
  HANDLE lock = g_lock.load();
  StateBoardSection* s = Section();
  if (lock == nullptr || s == nullptr) return E_UNEXPECTED;
  CLockHold hold(lock);
  if (!hold.Held()) return E_UNEXPECTED;
  ZeroSlot(s->instances[slot]);
  Store(s->instances[slot].values[DI_ThreadId], threadId);
  Store(s->instances[slot].values[DI_Message], message);
  return S_OK;
}

HRESULT CStateBoard::Leave() {
  const int slot = g_ownSlot.load();
  HANDLE lock = g_lock.load();
  if (!ValidSlot(slot) || lock == nullptr) return E_UNEXPECTED;
  StateBoardSection* s = Section();
  if (s == nullptr) return E_UNEXPECTED;
  {
    CLockHold hold(lock);
    if (!hold.Held()) return E_UNEXPECTED;
    MruRemove(*s, slot);
    ZeroSlot(s->instances[slot]);
  }
  CloseHandle(lock);
  g_lock = nullptr;
  g_ownSlot = -1;
  return S_OK;
}

HRESULT CStateBoard::SetData(DATA_INDEX index, ULONG value, ULONG* oldValue) {
  const int slot = g_ownSlot.load();
  HANDLE lock = g_lock.load();
  if (!ValidSlot(slot) || lock == nullptr) return E_UNEXPECTED;
  if (!ValidIndex(index)) return E_INVALIDARG;
  StateBoardSection* s = Section();
  if (s == nullptr) return E_UNEXPECTED;
  CLockHold hold(lock);
  if (!hold.Held()) return E_UNEXPECTED;
  std::uint32_t& word = s->instances[slot].values[index];
  if (oldValue != nullptr) *oldValue = Load(word);
  const bool activate = index == DI_Active && value != 0;
  if (activate) {
    for (auto& other : s->instances) Store(other.values[DI_Active], 0);
  }
  Store(word, value);
  if (activate) MruMoveToFront(*s, slot);
  return S_OK;
}

HRESULT CStateBoard::GetData(DATA_INDEX index, ULONG& value) {
  const int slot = g_ownSlot.load();
  if (!ValidSlot(slot)) return E_UNEXPECTED;
  if (!ValidIndex(index)) return E_INVALIDARG;
  StateBoardSection* s = Section();
  if (s == nullptr) return E_UNEXPECTED;
  value = Load(s->instances[slot].values[index]);
  return S_OK;
}

HRESULT CStateBoard::GetDataAll(DATA_INDEX index, ULONG* values, int count) {
  const DATA_INDEX indexes[] = {index};
  ULONG* const arrays[] = {values};
  return ReadAll(indexes, arrays, 1, count);
}

HRESULT CStateBoard::GetDataAll2(DATA_INDEX index1, ULONG* values1, DATA_INDEX index2, ULONG* values2, int count) {
  const DATA_INDEX indexes[] = {index1, index2};
  ULONG* const arrays[] = {values1, values2};
  return ReadAll(indexes, arrays, 2, count);
}

HRESULT CStateBoard::GetDataAll3(DATA_INDEX index1, ULONG* values1, DATA_INDEX index2, ULONG* values2,
                                 DATA_INDEX index3, ULONG* values3, int count) {
  const DATA_INDEX indexes[] = {index1, index2, index3};
  ULONG* const arrays[] = {values1, values2, values3};
  return ReadAll(indexes, arrays, 3, count);
}

int CStateBoard::GetLastActiveIndex() {
  StateBoardSection* s = Section();
  return s == nullptr ? -1 : LoadMru(s->mru[0]);
}

HRESULT CStateBoard::GetLastActiveList(ULONG* order, int count) {
  if (order == nullptr) return E_POINTER;
  if (count != kStateBoardSlots) return E_INVALIDARG;
  StateBoardSection* s = Section();
  if (s == nullptr) return E_UNEXPECTED;
  for (int k = 0; k < kStateBoardSlots; ++k) order[k] = static_cast<ULONG>(LoadMru(s->mru[k]));
  return S_OK;
}

void CStateBoard::BroadcastMessage(NOTIFY_CODE code, ULONG lParam) {
  StateBoardSection* s = Section();
  if (s == nullptr) return;
  for (int k = 0; k < kStateBoardSlots; ++k) {
    StateBoardSlot& slot = s->instances[k];
    const std::uint32_t tid = Load(slot.values[DI_ThreadId]);
    if (tid == 0) continue;
    const std::uint32_t message = Load(slot.values[DI_Message]);
    if (PostThreadMessageA(tid, message, static_cast<WPARAM>(code), static_cast<LPARAM>(lParam))) continue;
    if (GetLastError() != ERROR_INVALID_THREAD_ID) continue;
    // The thread has gone. Clear its slot under the lock, and only when no other thread
    // attended the slot since it was read.
    HANDLE lock = g_lock.load();
    HANDLE own = nullptr;
    if (lock == nullptr) lock = own = OpenOrCreateLock();
    {
      CLockHold hold(lock);
      if (hold.Held() && Load(slot.values[DI_ThreadId]) == tid) ZeroSlot(slot);
    }
    if (own != nullptr) CloseHandle(own);
  }
}

}  // namespace DllSh
