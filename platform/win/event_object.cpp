// Events: the signalled state is an atomic word of the shared header.
#include "platform/win/named_object.h"

namespace pel::kobj {
namespace {

// The state is 1 when signalled and 0 when not; manual decides whether a successful wait uses the
// signal up.
class CEventObject : public CNamedObject {
 public:
  CEventObject() : CNamedObject(KObjectKind::Event) {}
  bool Waitable() const override { return true; }
  bool TryAcquire(bool&) override {
    if (header_->manual != 0) return header_->state.load(std::memory_order_acquire) != 0;
    // The exchange lets just one of several waiters turn the 1 into 0; the others see false.
    std::uint32_t expected = 1;
    return header_->state.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
  }
  // Gives back the signal that TryAcquire took and wakes waiters again. A manual event lost
  // nothing, so nothing is restored.
  void Undo() override {
    if (header_->manual == 0) Set();
  }
  void Set() {
    // Stored before the wake, so that a woken waiter finds the new state.
    header_->state.store(1, std::memory_order_release);
    BumpAndWake(&header_->seq);
  }
  void Reset() { header_->state.store(0, std::memory_order_release); }
};


}  // namespace
}  // namespace pel::kobj

using namespace pel;
using namespace pel::kobj;

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
  return CreateNamed<CEventObject>(KObjectKind::Event, name, [&](CSharedHeader& h, int) {
    // A BOOL may be any non-zero number, so it is reduced to 1.
    h.manual = manualReset ? 1 : 0;
    h.state.store(initialState ? 1 : 0);
    return true;
  });
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR name) { return OpenNamed<CEventObject>(KObjectKind::Event, name); }

BOOL SetEvent(HANDLE event) {
  auto object = ObjectOf<CEventObject>(event, KObjectKind::Event);
  if (!object) return FALSE;
  object->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  auto object = ObjectOf<CEventObject>(event, KObjectKind::Event);
  if (!object) return FALSE;
  object->Reset();
  return TRUE;
}

