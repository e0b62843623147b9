// Named kernel objects: one file per object in the runtime folder (an unnamed object has a
// memfd of its own), whose first page is the object's state shared by every process that
// holds it.
//
// Byte 0 of the file is the creation guard (an open-file-description lock held while an
// object is looked at or set up), byte 1 the presence lock (a shared lock every process
// holding the object keeps). A file whose presence byte nobody holds is left over and is
// set up afresh by the next creator. Mutex ownership is a flock on the whole file, which
// does not interact with those byte locks.
//
// For the object kinds of kernel_objects.h only (mutex_object.cpp, event_object.cpp, ...).
#pragma once

#include "platform/win/hresult.h"
#include "platform/win/kernel_objects.h"
#include "platform/win/kobj_object.h"
#include "platform/win/unique_fd.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pel::kobj {

inline constexpr std::size_t kMaxNameBytes = 2048;

struct CSharedHeader {
  std::atomic<std::uint32_t> magic;
  std::uint32_t kind;
  std::uint32_t nameLength;
  std::uint32_t reserved;
  char name[kMaxNameBytes + 8];
  std::atomic<std::uint32_t> seq;       // bumped whenever the object may have become signalled
  std::atomic<std::uint32_t> state;     // mutex: holder's pid; event, timer: signalled; semaphore: count
  std::atomic<std::uint32_t> ownerTid;  // mutex: holder's thread
  std::uint32_t manual;                 // event, timer: manual reset
  std::int32_t maximum;                 // semaphore
  std::atomic<std::int32_t> period;     // timer: ms
  std::atomic<std::int64_t> due;        // timer: CLOCK_REALTIME ns of the next expiry, 0 = not set
  std::uint64_t sectionSize;
  std::atomic<std::int64_t> wakeAt;     // timer: the wake alarm it armed (s since 1970), 0 = none
};
static_assert(sizeof(CSharedHeader) <= 4096);
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

// The bytes of the shared header (at least a page): a section's data follows them.
std::size_t HeaderBytes();
std::size_t PageBytes();

class CNamedObject : public CKernelObject {
 public:
  explicit CNamedObject(KObjectKind kind) : kind_(kind) {}
  // The last process to let go of a named object removes its file.
  ~CNamedObject() override;
  KObjectKind Kind() const override { return kind_; }
  std::atomic<std::uint32_t>* ChangeWord() override { return &header_->seq; }

  // Takes the file and its mapping; the object is known to fork from now on.
  static void Adopt(const std::shared_ptr<CNamedObject>& object, CUniqueFd fd, CSharedHeader* header,
                    std::string path);

  // Around fork: what the object guards with locks of its own (mutexes).
  virtual void LockForFork() {}
  virtual void UnlockAfterFork() {}
  // In a forked child (its only thread). The inherited descriptor shares the parent's open
  // file description, and with it the parent's flock and presence locks: the child takes a
  // description of its own for the same file, and counts as a holder of its own.
  virtual void AfterForkInChild();

  int Fd() const { return fd_.Get(); }
  // Whether no other process holds the object (this one is letting go of it).
  bool LastHolder();

 protected:
  CSharedHeader* header_ = nullptr;

 private:
  CUniqueFd fd_;
  std::string path_;  // empty for an unnamed object
  KObjectKind kind_;
};

// Sets up a fresh object's fields (and file size for sections); false with the last error set.
using Initializer = std::function<bool(CSharedHeader& header, int fd)>;
// Checks an existing object's file (sections: its size); false when it cannot be used.
using Validator = std::function<bool(const CSharedHeader& header, int fd)>;
using Factory = std::function<std::shared_ptr<CNamedObject>()>;

inline bool NoFields(CSharedHeader&, int) { return true; }
inline bool AcceptAll(const CSharedHeader&, int) { return true; }

// Creates (create) or opens the object of the name (NULL or "": a new unnamed one); nullptr
// with the last error set. existed tells whether the object was there before.
std::shared_ptr<CNamedObject> AcquireObject(KObjectKind kind, LPCSTR name, bool create, const Factory& make,
                                            const Initializer& init, const Validator& validate, bool& existed);

// Wraps AcquireObject into the Create/Open call results: a handle and the last error.
HANDLE HandleFor(std::shared_ptr<CNamedObject> object, bool existed, bool create);

template <class T>
std::shared_ptr<CNamedObject> Acquire(KObjectKind kind, LPCSTR name, bool create, const Initializer& init,
                                      const Validator& validate, bool& existed) {
  return AcquireObject(
      kind, name, create, [] { return std::make_shared<T>(); }, init, validate, existed);
}

template <class T>
HANDLE CreateNamed(KObjectKind kind, LPCSTR name, const Initializer& init, const Validator& validate = AcceptAll) {
  bool existed = false;
  std::shared_ptr<CNamedObject> object = Acquire<T>(kind, name, true, init, validate, existed);
  return HandleFor(std::move(object), existed, true);
}

template <class T>
HANDLE OpenNamed(KObjectKind kind, LPCSTR name, const Validator& validate = AcceptAll) {
  bool existed = false;
  std::shared_ptr<CNamedObject> object = Acquire<T>(kind, name, false, NoFields, validate, existed);
  return HandleFor(std::move(object), existed, false);
}

// The object behind a handle of the kind; nullptr with ERROR_INVALID_HANDLE otherwise.
template <class T>
std::shared_ptr<T> ObjectOf(HANDLE handle, KObjectKind kind) {
  std::shared_ptr<T> object = LookupHandleAs<T>(handle, kind);
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

inline BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace pel::kobj
