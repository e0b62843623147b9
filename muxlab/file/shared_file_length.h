// The length of a file that is being written, published for readers in other processes:
// an 8-byte section named after the file, guarded by a named mutex. The writer holds the
// mutex only while it stores the value; a reader takes it while it loads the value.
//
// Names, formed from the path with every '\' turned into '/':
//   section  "Local\filemapping.//" + path
//   mutex    "Local\mutex.//" + path
// Both objects live in the user's runtime folder with mode 0600 (owner only).
#pragma once

#include "platform/win/hresult.h"
#include "platform/win/types.h"

#include <string>

class CSharedFileLength {
 public:
  CSharedFileLength() = default;
  ~CSharedFileLength() { Close(); }
  CSharedFileLength(const CSharedFileLength&) = delete;
  CSharedFileLength& operator=(const CSharedFileLength&) = delete;

  static std::string SectionName(const std::string& path);
  static std::string MutexName(const std::string& path);

  // Creates or opens the section and the mutex of path (a section a reader made first is
  // shared and keeps its value; a new one holds 0).
  HRESULT Create(const std::string& path);
  // Opens the objects of a file whose writer (or another reader) made them already;
  // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) while nobody has.
  HRESULT Open(const std::string& path);
  // Stores length. E_FAIL when the mutex is not obtained within 1000 ms.
  HRESULT Publish(ULONGLONG length);
  // Loads the length under the mutex (the same 1000 ms bound).
  HRESULT Read(ULONGLONG* length) const;
  void Close();
  bool IsOpen() const { return view_ != nullptr; }

 private:
  HRESULT Attach(HANDLE section, HANDLE mutex);
  HANDLE section_ = nullptr;
  HANDLE mutex_ = nullptr;
  void* view_ = nullptr;
};
