// Loading a card maker's helper library (the device table's HelperDll): only by an
// absolute path that lies in the install folder, and its functions looked up by name.
#pragma once

#include "platform/win/hresult.h"

#include <filesystem>
#include <string>

namespace pel::hw {

class CHelperLibrary {
 public:
  CHelperLibrary() = default;
  ~CHelperLibrary() { Free(); }
  CHelperLibrary(const CHelperLibrary&) = delete;
  CHelperLibrary& operator=(const CHelperLibrary&) = delete;

  // E_INVALIDARG for a relative path or one outside the install folder (after resolving
  // "..", links and the like); HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) when it cannot be loaded.
  HRESULT Load(const std::filesystem::path& path);
  // The library a device table's HelperDll value names, in folder (HelperLibraryPath):
  // E_INVALIDARG for an empty value or one with a folder part, else as Load.
  HRESULT Load(const std::filesystem::path& folder, const std::string& fileName);
  void Free();
  bool Loaded() const { return handle_ != nullptr; }
  // The function of that name, or null.
  void* Find(const char* name) const;
  template <typename F>
  F* Function(const char* name) const {
    return reinterpret_cast<F*>(Find(name));
  }

 private:
  void* handle_ = nullptr;
};

// The file of a HelperDll value in folder: only a plain file name names one; an empty
// value, ".", ".." or one with a folder part ('/' or '\\') gives an empty path.
std::filesystem::path HelperLibraryPath(const std::string& fileName,
                                        const std::filesystem::path& folder);
// ... in the install folder.
std::filesystem::path HelperLibraryPath(const std::string& fileName);

}  // namespace pel::hw
