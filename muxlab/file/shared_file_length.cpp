/*
 * Shares one 64-bit length between processes through a named section, with a named mutex around
 * the store and the load. Create and Open first drop what the object held, pass the section to
 * Attach for mapping, then create or join the mutex. Publish and Read need both in place, so one
 * of those two calls must have succeeded before them.
 */
#include "muxlab/file/shared_file_length.h"

#include "platform/win/hresult.h"
#include "platform/win/kernel_objects.h"

#include <atomic>

namespace {

// Both spellings of a path must lead to the same objects: C:\Rec\a.mpg becomes C:/Rec/a.mpg.
// Letter case and relative parts stay as given.
std::string Slashed(const std::string& path) {
  std::string s = path;
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

HRESULT LastError() {
  // An error code of 0 would turn into S_OK, so it is reported as E_FAIL instead.
  const DWORD e = GetLastError();
  return e ? HRESULT_FROM_WIN32(e) : E_FAIL;
}

// The 8 bytes are stored and loaded as one word, so that even a reader that skips the
// mutex never sees a torn value.
std::atomic_ref<ULONGLONG> Word(void* view) { return std::atomic_ref<ULONGLONG>(*static_cast<ULONGLONG*>(view)); }

HRESULT Lock(HANDLE mutex) {
  switch (WaitForSingleObject(mutex, 1000)) {
    case WAIT_OBJECT_0:
    // A mutex whose owner ended without releasing it still passes to the waiter, who must release
    // it as usual.
    case WAIT_ABANDONED:
      return S_OK;
    case WAIT_TIMEOUT:
      return E_FAIL;
    default:
      return E_UNEXPECTED;
  }
}

}  // namespace

std::string CSharedFileLength::SectionName(const std::string& path) { return "Local\\filemapping.//" + Slashed(path); }
std::string CSharedFileLength::MutexName(const std::string& path) { return "Local\\mutex.//" + Slashed(path); }

// Takes over the handles whatever the outcome: on failure they are closed here, so the caller must
// not close them again.
HRESULT CSharedFileLength::Attach(HANDLE section, HANDLE mutex) {
  view_ = MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0);
  if (!view_) {
    const HRESULT hr = LastError();
    CloseHandle(section);
    if (mutex) CloseHandle(mutex);
    return hr;
  }
  section_ = section;
  mutex_ = mutex;
  return S_OK;
}

HRESULT CSharedFileLength::Create(const std::string& path) {
  Close();
  HANDLE section = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8, SectionName(path).c_str());
  if (!section) return LastError();
  HRESULT hr = Attach(section, nullptr);
  if (FAILED(hr)) return hr;
  mutex_ = CreateMutexA(nullptr, FALSE, MutexName(path).c_str());
  if (!mutex_) {
    // Read before Close, whose own calls may change the last error.
    hr = LastError();
    Close();
    return hr;
  }
  return S_OK;
}

HRESULT CSharedFileLength::Open(const std::string& path) {
  Close();
  HANDLE section = OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, SectionName(path).c_str());
  if (!section) return LastError();
  HRESULT hr = Attach(section, nullptr);
  if (FAILED(hr)) return hr;
  // The writer makes the mutex right after the section; a reader that came in between
  // makes it itself.
  mutex_ = CreateMutexA(nullptr, FALSE, MutexName(path).c_str());
  if (!mutex_) {
    hr = LastError();
    Close();
    return hr;
  }
  return S_OK;
}

HRESULT CSharedFileLength::Publish(ULONGLONG length) {
  if (!view_ || !mutex_) return E_UNEXPECTED;
  HRESULT hr = Lock(mutex_);
  if (FAILED(hr)) return hr;
  Word(view_).store(length, std::memory_order_release);
  // When the release fails, the new value is already stored although an error is returned.
  if (!ReleaseMutex(mutex_)) return LastError();
  return S_OK;
}

HRESULT CSharedFileLength::Read(ULONGLONG* length) const {
  if (!length) return E_POINTER;
  if (!view_ || !mutex_) return E_UNEXPECTED;
  HRESULT hr = Lock(mutex_);
  if (FAILED(hr)) return hr;
  *length = Word(view_).load(std::memory_order_acquire);
  if (!ReleaseMutex(mutex_)) return LastError();
  return S_OK;
}

void CSharedFileLength::Close() {
  if (view_) UnmapViewOfFile(view_);
  view_ = nullptr;
  if (section_) CloseHandle(section_);
  section_ = nullptr;
  if (mutex_) CloseHandle(mutex_);
  mutex_ = nullptr;
}
