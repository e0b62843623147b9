#include "filters/shiftfile/file_writer_filter.h"

#include "platform/com/class_table.h"
#include "platform/win/codepage.h"
#include "platform/win/trace.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <new>

PEL_TRACE_CHANNEL(shiftfile);

// ---- CFileWriterBaseFilter ----

CFileWriterBaseFilter::CFileWriterBaseFilter(CFileWriterFilter* owner, IUnknown* outer,
                                             CCritSec* lock)
    : CBaseFilter("file writer", outer, lock, CLSID_ShiftFileWriter), owner_(owner) {}

CBasePin* CFileWriterBaseFilter::GetPin(int n) {
  return n == 0 ? owner_->InputPin() : nullptr;
}

HRESULT CFileWriterBaseFilter::Stop() {
  CAutoLock l(m_pLock);
  owner_->CloseOutputFile();
  owner_->ClearStreamEnded();
  return CBaseFilter::Stop();
}

HRESULT CFileWriterBaseFilter::Pause() {
  CAutoLock l(m_pLock);
  // After the disk ran full the file keeps what was written until Run or a new name; after
  // the end of the stream, until Stop.
  if (!owner_->WriteError() && !owner_->StreamEnded()) {
    const HRESULT hr = owner_->OpenOutputFile();
    if (FAILED(hr)) {
      // A recording that cannot be written must not run as if it could: the state change
      // fails and the graph stays stopped.
      PEL_TRACE(shiftfile, "pause refused: the output file cannot be created (%08x)",
                static_cast<unsigned>(hr));
      return hr;
    }
  }
  return CBaseFilter::Pause();
}

HRESULT CFileWriterBaseFilter::Run(REFERENCE_TIME start) {
  CAutoLock l(m_pLock);
  if (owner_->StreamEnded()) return CBaseFilter::Run(start);  // the file is finished
  owner_->ClearWriteError();
  const HRESULT hr = owner_->OpenOutputFile();
  if (FAILED(hr)) {
    PEL_TRACE(shiftfile, "run refused: the output file cannot be created (%08x)",
              static_cast<unsigned>(hr));
    return hr;
  }
  return CBaseFilter::Run(start);
}

// ---- CFileWriterInputPin ----

CFileWriterInputPin::CFileWriterInputPin(CFileWriterFilter* owner, CBaseFilter* filter,
                                         CCritSec* lock, CCritSec* receiveLock, HRESULT* hr)
    : CRenderedInputPin("file writer input", filter, lock, hr, u"Input"),
      owner_(owner),
      receiveLock_(receiveLock) {}

HRESULT CFileWriterInputPin::Receive(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  CAutoLock l(receiveLock_);
  // No file (before Pause, after Stop, after the disk ran full): the sample is dropped.
  if (!owner_->IsFileOpen()) {
    PEL_TRACE(shiftfile, "sample of %ld bytes dropped: no file open",
              static_cast<long>(sample->GetActualDataLength()));
    return S_OK;
  }
  return owner_->WriteSample(sample);
}

HRESULT CFileWriterInputPin::EndOfStream() {
  CAutoLock l(receiveLock_);
  // The file is complete: it is closed here, before the end is reported.
  owner_->EndStream();
  return CRenderedInputPin::EndOfStream();
}

HRESULT CFileWriterInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  CBasePin::NewSegment(start, stop, rate);
  return S_OK;
}

// ---- CFileWriterFilter ----

CUnknown* CFileWriterFilter::CreateInstance(IUnknown* outer, HRESULT* hr) {
  if (hr) *hr = E_OUTOFMEMORY;
  CFileWriterFilter* f = nullptr;
  try {
    f = new CFileWriterFilter(outer);
  } catch (...) {
    return nullptr;
  }
  if (hr) *hr = S_OK;
  return f;
}

CFileWriterFilter::CFileWriterFilter(IUnknown* outer) : CUnknown("VELMORA File Writer", outer) {
  HRESULT hr = S_OK;
  filter_ = std::make_unique<CFileWriterBaseFilter>(this, GetOwner(), &filterLock_);
  pin_ =
      std::make_unique<CFileWriterInputPin>(this, filter_.get(), &filterLock_, &receiveLock_, &hr);
  file_ = std::make_unique<CSampleFileWriter>(kGrowthStep);
}

CFileWriterFilter::~CFileWriterFilter() {
  CloseOutputFile();
  seeking_.reset();
  pin_.reset();
  filter_.reset();
  file_.reset();
}

HRESULT CFileWriterFilter::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IFileSinkFilter::kIid)
    return GetInterface(static_cast<IFileSinkFilter*>(this), object);
  if (iid == IFileSinkContinuation::kIid)
    return GetInterface(static_cast<IFileSinkContinuation*>(this), object);
  if (iid == IBaseFilter::kIid || iid == IMediaFilter::kIid || iid == IPersist::kIid)
    return filter_->NonDelegatingQueryInterface(iid, object);
  if (iid == IMediaSeeking::kIid) {
    CAutoLock l(&filterLock_);
    if (!seeking_) {
      HRESULT hr = S_OK;
      try {
        seeking_ =
            std::make_unique<CPosPassThru>("file writer seeking", GetOwner(), &hr, pin_.get());
      } catch (...) {
        hr = E_OUTOFMEMORY;
      }
      if (FAILED(hr)) {
        seeking_.reset();
        *object = nullptr;
        return hr;
      }
    }
    return seeking_->NonDelegatingQueryInterface(iid, object);
  }
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT CFileWriterFilter::SetFileName(const WCHAR* file, const AM_MEDIA_TYPE*) {
  if (!file) return E_POINTER;
  const std::u16string name(file);
  if (name.size() > kMaxPath) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  CAutoLock l(&filterLock_);
  try {
    name_ = name;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  hasName_ = true;
  writeError_ = false;
  streamEnded_ = false;
  // The file exists, empty, as soon as it is named; the host learns here whether it can be
  // created.
  const HRESULT hr = OpenOutputFile();
  CloseOutputFile();
  return hr;
}

HRESULT CFileWriterFilter::GetCurFile(WCHAR** file, AM_MEDIA_TYPE* mt) {
  if (!file) return E_POINTER;
  CAutoLock l(&filterLock_);
  *file = hasName_ ? CopyToTaskMem(name_) : nullptr;
  if (mt) std::memset(mt, 0, sizeof *mt);
  return S_OK;
}

std::string CFileWriterFilter::PathOf(const std::u16string& name) {
  std::string path;
  if (!pel::Utf16ToUtf8(name, path) || path.empty() ||
      pel::CutToCp932Bytes(path, kMaxPath).size() != path.size())
    return std::string();
  return path;
}

HRESULT CFileWriterFilter::CreateFileWriter(const std::string& path, pel::CUniqueFd& out,
                                            std::unique_ptr<CSampleFileWriter>& writer) {
  pel::CUniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) {
    const DWORD e = Win32ErrorFromErrno(errno);
    SetLastError(e);
    PEL_TRACE(shiftfile, "cannot create %s: error %u", path.c_str(), e);
    return HRESULT_FROM_WIN32(e);
  }
  ::posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  if (!writer) writer = std::make_unique<CSampleFileWriter>(kGrowthStep);
  // The writer starts its completion threads and creates the shared length of the path.
  const HRESULT hr = writer->Attach(fd.Get(), path);
  if (hr != S_OK) {
    PEL_TRACE(shiftfile, "the writer does not take %s: %08x", path.c_str(),
              static_cast<unsigned>(hr));
    writer->Detach();
    return FAILED(hr) ? hr : E_UNEXPECTED;
  }
  // A reader still holding the section of an earlier recording of this path must not
  // read the old length into the new file: the count starts again from 0.
  writer->SetWrittenLength(0);
  out = std::move(fd);
  return S_OK;
}

HRESULT CFileWriterFilter::OpenOutputFile() {
  CAutoLock l(&filterLock_);
  if (IsFileOpen()) return S_OK;
  if (!hasName_) return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
  const std::string path = PathOf(name_);
  if (path.empty()) return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
  const HRESULT hr = CreateFileWriter(path, fd_, file_);
  if (FAILED(hr)) return hr;
  fileBytes_ = groupStart_ = largestGroup_ = 0;
  inGroup_ = false;
  fileOpen_.store(true, std::memory_order_release);
  return S_OK;
}

HRESULT CFileWriterFilter::ContinueInFile(const WCHAR* file) { return ContinueInFileBefore(file, 0); }

HRESULT CFileWriterFilter::ContinueInFileBefore(const WCHAR* file, ULONGLONG limitBytes) {
  if (!file) return E_POINTER;
  const std::u16string name(file);
  if (name.size() > kMaxPath) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  const std::string path = PathOf(name);
  if (path.empty()) return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
  CAutoLock l(&filterLock_);
  if (!IsFileOpen()) return VFW_E_WRONG_STATE;
  if (change_ == Change::Waiting) return E_PENDING;
  if (name == name_) return E_INVALIDARG;  // the file being written is not emptied
  nextFile_.reset();
  const HRESULT hr = CreateFileWriter(path, nextFd_, nextFile_);
  if (FAILED(hr)) {
    nextFile_.reset();
    return hr;
  }
  nextName_ = name;
  change_ = Change::Waiting;
  changeLimit_ = limitBytes;
  leftBytes_ = 0;
  PEL_TRACE(shiftfile, "%s waits for the start of a group (limit %llu)", path.c_str(),
            static_cast<unsigned long long>(limitBytes));
  return S_OK;
}

HRESULT CFileWriterFilter::GetContinuation(ULONGLONG* leftBytes) {
  CAutoLock l(&filterLock_);
  if (change_ == Change::Waiting) return S_FALSE;
  if (change_ != Change::Made) return VFW_E_WRONG_STATE;
  if (leftBytes) *leftBytes = leftBytes_;
  return S_OK;
}

HRESULT CFileWriterFilter::CancelContinuation() {
  CAutoLock l(&filterLock_);
  if (change_ != Change::Waiting) return S_FALSE;
  DropNextFile();
  change_ = Change::None;
  return S_OK;
}

void CFileWriterFilter::DropNextFile() {
  if (nextFile_) nextFile_->Detach();
  nextFile_.reset();
  nextFd_.Reset();
  nextName_.clear();
}

bool CFileWriterFilter::BeginsGroup(IMediaSample* sample, const BYTE* data, LONG length) {
  if (sample->IsSyncPoint() != S_OK) return false;
  const CMediaType& mt = pin_->CurrentMediaType();
  const bool programStream = mt.majortype == MEDIATYPE_Stream &&
                             (mt.subtype == MEDIASUBTYPE_MPEG2_PROGRAM ||
                              mt.subtype == MEDIASUBTYPE_MPEG1System);
  if (!programStream) return true;
  return length >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] == 0xBA;
}

bool CFileWriterFilter::ChangesBefore(ULONGLONG written, ULONGLONG largestGroup, ULONGLONG limit) {
  if (limit == 0) return true;
  // A file is never left empty: its first group goes into it whatever its size.
  if (written == 0) return false;
  const ULONGLONG room = largestGroup + largestGroup / 2;
  return written >= limit || room > limit - written;
}

void CFileWriterFilter::SwitchToNextFile() {
  ULONGLONG left = 0;
  file_->GetPosition(&left);
  // The file left behind: pending writes finish, it is cut to its length and closed.
  file_->Detach();
  file_->ResetCounters();
  fd_.Reset();
  file_ = std::move(nextFile_);
  fd_ = std::move(nextFd_);
  name_ = std::move(nextName_);
  nextName_.clear();
  leftBytes_ = left;
  change_ = Change::Made;
  changeLimit_ = 0;
  fileBytes_ = 0;
  groupStart_ = 0;
  std::string path;
  pel::Utf16ToUtf8(name_, path);
  PEL_TRACE(shiftfile, "goes on in %s (the last file has %llu bytes, the largest group %llu)",
            path.c_str(), static_cast<unsigned long long>(left),
            static_cast<unsigned long long>(largestGroup_));
}

HRESULT CFileWriterFilter::CloseOutputFile() {
  CAutoLock l(&filterLock_);
  if (change_ == Change::Waiting) {
    // A change that did not happen: the recording ends in the file it was writing.
    DropNextFile();
    change_ = Change::None;
  }
  if (!IsFileOpen()) return S_OK;
  fileOpen_.store(false, std::memory_order_release);
  ULONGLONG position = 0;
  file_->Tell(&position);
  // Pending writes finish, the file is cut to the written length and the shared length
  // is closed.
  const auto begun = std::chrono::steady_clock::now();
  file_->Detach();
  file_->ResetCounters();
  fd_.Reset();
  PEL_TRACE(shiftfile, "closed at %llu bytes in %.1f ms", static_cast<unsigned long long>(position),
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count());
  return S_OK;
}

void CFileWriterFilter::EndStream() {
  CAutoLock l(&filterLock_);
  if (!IsFileOpen()) return;
  CloseOutputFile();
  streamEnded_ = true;
}

HRESULT CFileWriterFilter::WriteSample(IMediaSample* sample) {
  CAutoLock l(&filterLock_);
  if (!IsFileOpen()) return S_FALSE;
  BYTE* data = nullptr;
  HRESULT hr = sample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  const LONG length = sample->GetActualDataLength();
  if (length < 0) return E_INVALIDARG;
  if (BeginsGroup(sample, data, length)) {
    // The group before this one is complete: its size is known before the change of file
    // is decided, so the group that begins here goes whole into the file that has room.
    if (inGroup_) largestGroup_ = std::max(largestGroup_, fileBytes_ - groupStart_);
    if (change_ == Change::Waiting && ChangesBefore(fileBytes_, largestGroup_, changeLimit_))
      SwitchToNextFile();
    groupStart_ = fileBytes_;
    inGroup_ = true;
  }
  // The writer holds the sample until its write has completed.
  hr = file_->WriteSample(data, static_cast<DWORD>(length), sample);
  if (FAILED(hr)) return OnWriteFailure(hr);
  fileBytes_ += static_cast<ULONGLONG>(length);
  return S_OK;
}

HRESULT CFileWriterFilter::OnWriteFailure(HRESULT hr) {
  // The disk is full when the growth step no longer fits (the failing call leaves
  // ERROR_DISK_FULL as the thread's last error) or when a completed write found no room.
  const bool diskFull =
      hr == HRESULT_FROM_WIN32(ERROR_DISK_FULL) || GetLastError() == ERROR_DISK_FULL;
  if (!diskFull) {
    PEL_TRACE(shiftfile, "write failed: %08x; the file stays open", static_cast<unsigned>(hr));
    return hr;
  }
  const HRESULT full = HRESULT_FROM_WIN32(ERROR_DISK_FULL);
  PEL_TRACE(shiftfile, "%s: %s", kDiskFullCaption, kDiskFullMessage);
  // Stopping closes and cuts the file, so what was written stays readable. The locks are
  // recursive: this thread holds the filter lock already.
  filter_->Stop();
  writeError_ = true;
  // The user interface shows the message when it takes the event; this thread goes on.
  filter_->NotifyEvent(EC_ERRORABORT, full, 0);
  return full;
}
