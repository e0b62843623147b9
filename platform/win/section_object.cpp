// Sections in memory: the data follows the shared header in the object's file.
#include "platform/win/named_object.h"

#include <cerrno>
#include <map>
#include <mutex>

#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>

namespace pel::kobj {
namespace {

// Backs file mappings with shared files that hold a header followed by the section's bytes.
// Creation extends the file and records the size in the header; mapping checks the requested range
// against that size. Each view is entered in a process-wide table keyed by its address, since
// unmapping gets only the address and needs the length. The entry also shares ownership of the
// section object, so that the object lasts while the view is listed.
class CSectionObject : public CNamedObject {
 public:
  CSectionObject() : CNamedObject(KObjectKind::Section) {}
  std::uint64_t Size() const { return header_->sectionSize; }
};

struct CView {
  std::size_t length;
  std::shared_ptr<CSectionObject> section;
};

// Allocated once and never destroyed, so that views can still be unmapped while static objects are
// being torn down at exit.
std::mutex& ViewMutex() {
  static auto* m = new std::mutex;
  return *m;
}

std::map<std::uintptr_t, CView>& Views() {
  static auto* v = new std::map<std::uintptr_t, CView>;
  return *v;
}

// Holding the lock across fork keeps the child from inheriting a half-changed table; the child
// then starts with a fresh, unlocked mutex.
const int gViewForkHook = pthread_atfork([] { ViewMutex().lock(); }, [] { ViewMutex().unlock(); },
                                         [] { new (&ViewMutex()) std::mutex; });

constexpr std::uint64_t kMaxSectionBytes = 1ull << 40;

// An existing section's file must hold all of its bytes.
bool SectionFits(const CSharedHeader& h, int fd) {
  struct stat st {};
  // The limit is tested first, which keeps the sum with the header size from wrapping. Touching
  // mapped pages past the file's end would raise SIGBUS.
  return h.sectionSize <= kMaxSectionBytes && ::fstat(fd, &st) == 0 &&
         static_cast<std::uint64_t>(st.st_size) >= HeaderBytes() + h.sectionSize;
}

}  // namespace
}  // namespace pel::kobj

using namespace pel;
using namespace pel::kobj;

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCSTR name) {
  const std::uint64_t size = (static_cast<std::uint64_t>(maximumSizeHigh) << 32) | maximumSizeLow;
  DWORD error = ERROR_SUCCESS;
  if (file != INVALID_HANDLE_VALUE) {
    error = ERROR_NOT_SUPPORTED;
  } else if (((protect & 0xFF) != PAGE_READWRITE && (protect & 0xFF) != PAGE_READONLY) || size == 0) {
    error = ERROR_INVALID_PARAMETER;
  } else if (size > kMaxSectionBytes) {
    error = ERROR_NOT_ENOUGH_MEMORY;
  }
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return nullptr;
  }
  return CreateNamed<CSectionObject>(
      KObjectKind::Section, name,
      [&](CSharedHeader& h, int fd) {
        // The file was cut to the header just before, so the data starts zero-filled.
        if (::ftruncate(fd, static_cast<off_t>(HeaderBytes() + size)) != 0) {
          SetLastError(errno == EFBIG || errno == ENOSPC ? ERROR_NOT_ENOUGH_MEMORY : Win32ErrorFromErrno(errno));
          return false;
        }
        h.sectionSize = size;
        return true;
      },
      SectionFits);
}

HANDLE OpenFileMappingA(DWORD, BOOL, LPCSTR name) {
  return OpenNamed<CSectionObject>(KObjectKind::Section, name, SectionFits);
}

LPVOID MapViewOfFile(HANDLE section, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
  auto object = ObjectOf<CSectionObject>(section, KObjectKind::Section);
  if (!object) return nullptr;
  const std::uint64_t offset = (static_cast<std::uint64_t>(offsetHigh) << 32) | offsetLow;
  const std::uint64_t size = object->Size();
  if (offset % PageBytes() != 0) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  // Testing offset first keeps the subtraction from wrapping below zero.
  if (offset >= size || bytes > size - offset) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // Zero bytes means the rest of the section: size 10000 at offset 4096 maps 5904.
  const std::size_t length = bytes == 0 ? static_cast<std::size_t>(size - offset) : bytes;
  int prot = PROT_READ;
  int flags = MAP_SHARED;
  // FILE_MAP_ALL_ACCESS contains the FILE_MAP_COPY bit, so it is excluded here and gets a shared
  // view. Writes to a copy view stay private to it.
  if ((access & FILE_MAP_COPY) != 0 && access != FILE_MAP_ALL_ACCESS) {
    prot |= PROT_WRITE;
    flags = MAP_PRIVATE;
  } else if ((access & FILE_MAP_WRITE) != 0) {
    prot |= PROT_WRITE;
  }
  void* p = ::mmap(nullptr, length, prot, flags, object->Fd(), static_cast<off_t>(HeaderBytes() + offset));
  if (p == MAP_FAILED) {
    SetLastError(Win32ErrorFromErrno(errno));
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(ViewMutex());
  Views()[reinterpret_cast<std::uintptr_t>(p)] = CView{length, std::move(object)};
  return p;
}

BOOL UnmapViewOfFile(LPCVOID address) {
  CView view;
  {
    std::lock_guard<std::mutex> lock(ViewMutex());
    auto it = Views().find(reinterpret_cast<std::uintptr_t>(address));
    if (it == Views().end()) return Fail(ERROR_INVALID_ADDRESS);
    view = std::move(it->second);
    // The entry goes before the munmap: once unmapped, the address may be reused by another
    // thread's view, whose new entry this erase would then remove.
    Views().erase(it);
  }
  ::munmap(const_cast<void*>(address), view.length);
  return TRUE;
}

