// A thin file class over one descriptor, and the buffers that go with it: a byte
// buffer that refers or owns, a packet payload handed out piece by piece, and a
// page-locked working block of one allocation granule.
#pragma once

#include "muxlab/mpeg_errors.h"
#include "platform/win/types.h"

#include <string>

// Origins of CWin32File::Seek, as Win32 numbers them.
inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;

class CWin32File {
 public:
  // Access and disposition of Open.
  enum Access : DWORD { kRead = 1, kWrite = 2 };
  enum Disposition : DWORD { kOpenExisting = 1, kCreateAlways = 2 };

  CWin32File() = default;
  virtual ~CWin32File();
  CWin32File(const CWin32File&) = delete;
  CWin32File& operator=(const CWin32File&) = delete;

  HRESULT Open(const std::string& path, DWORD access, DWORD disposition);
  virtual HRESULT OpenRead(const std::string& path);
  virtual HRESULT OpenWrite(const std::string& path);
  virtual HRESULT OpenReadWrite(const std::string& path);
  virtual bool IsOpen() const { return fd_ >= 0; }
  virtual int GetHandle() const { return fd_; }
  virtual bool IsAtEnd() const { return atEnd_; }
  virtual DWORD GetTransferred() const { return transferred_; }
  // Adopts an open descriptor. A file that is already open keeps its descriptor and
  // S_FALSE is returned, so that no descriptor is ever lost.
  virtual HRESULT Attach(int fd, const std::string& path);
  virtual HRESULT Read(void* buffer, DWORD count);
  virtual HRESULT Write(const void* buffer, DWORD count, void* context = nullptr);
  virtual HRESULT GetPosition(ULONGLONG* position);
  HRESULT Tell(ULONGLONG* position) { return GetPosition(position); }
  virtual HRESULT Seek(LONGLONG offset, DWORD origin = FILE_BEGIN);
  virtual HRESULT GetSize(ULONGLONG* size);
  virtual HRESULT Flush();
  virtual HRESULT ResetState();
  virtual HRESULT OnOpened() { return S_OK; }
  virtual void OnClosing() {}
  virtual void OnDetaching() {}

  void Close();
  // Forgets the descriptor without closing it; the caller closes it.
  int Detach();
  const std::string& GetName() const { return name_; }

 protected:
  // For derived classes that move data by other means (positional reads).
  void SetAtEnd(bool atEnd) { atEnd_ = atEnd; }
  void SetTransferred(DWORD count) { transferred_ = count; }

 private:
  int fd_ = -1;
  std::string name_;
  bool atEnd_ = false;
  DWORD transferred_ = 0;
};

class CDataBuffer {
 public:
  CDataBuffer() = default;
  ~CDataBuffer() { Release(); }
  CDataBuffer(const CDataBuffer&) = delete;
  CDataBuffer& operator=(const CDataBuffer&) = delete;

  HRESULT Allocate(DWORD size, bool zero);
  // mode 0 refers to the caller's bytes, mode 1 copies them.
  HRESULT Set(const BYTE* source, DWORD size, int mode);
  void Release();

  BYTE* GetData() const { return data_; }
  DWORD GetSize() const { return size_; }
  bool IsOwned() const { return owned_; }

 protected:
  BYTE* data_ = nullptr;
  DWORD size_ = 0;
  bool owned_ = false;
};

class CPacketPayload : public CDataBuffer {
 public:
  // Hands out up to count bytes from the read position (S_FALSE when fewer were left).
  HRESULT Take(DWORD count, const BYTE** data, DWORD* taken);
  DWORD GetReadPosition() const { return readPos_; }
  DWORD GetRemaining() const { return size_ - readPos_; }
  void Rewind() { readPos_ = 0; }
  HRESULT Set(const BYTE* source, DWORD size, int mode) {
    readPos_ = 0;
    return CDataBuffer::Set(source, size, mode);
  }
  void Release() {
    readPos_ = 0;
    CDataBuffer::Release();
  }

 private:
  DWORD readPos_ = 0;
};

class CLockedBuffer {
 public:
  CLockedBuffer() = default;
  ~CLockedBuffer() { Release(); }
  CLockedBuffer(const CLockedBuffer&) = delete;
  CLockedBuffer& operator=(const CLockedBuffer&) = delete;

  // One allocation granule, read-write and locked in memory. A failed lock keeps the
  // memory (Release still frees it) and returns the error.
  HRESULT Allocate();
  void Release();
  void* GetAddress() const { return address_; }
  DWORD GetSize() const { return size_; }

  static DWORD AllocationGranularity();

 private:
  void* address_ = nullptr;
  DWORD size_ = 0;
};
