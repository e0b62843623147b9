#include "platform/hw/helper_library.h"

#include "platform/win/paths.h"
#include "platform/win/trace.h"

#include <dlfcn.h>

PEL_TRACE_CHANNEL(hw);

namespace pel::hw {

std::filesystem::path HelperLibraryPath(const std::string& fileName,
                                        const std::filesystem::path& folder) {
  if (fileName.empty() || fileName.find_first_of("/\\") != std::string::npos || fileName == "." || fileName == "..")
    return {};
  return folder / fileName;
}

std::filesystem::path HelperLibraryPath(const std::string& fileName) {
  return HelperLibraryPath(fileName, FolderPath(Folder::Install));
}

HRESULT CHelperLibrary::Load(const std::filesystem::path& folder, const std::string& fileName) {
  const std::filesystem::path path = HelperLibraryPath(fileName, folder);
  if (path.empty()) {
    Free();
    PEL_TRACE(hw, "helper library name refused: \"%s\"", fileName.c_str());
    return E_INVALIDARG;
  }
  return Load(path);
}

HRESULT CHelperLibrary::Load(const std::filesystem::path& path) {
  Free();
  if (!path.is_absolute()) return E_INVALIDARG;
  std::error_code ec;
  const auto file = std::filesystem::weakly_canonical(path, ec);
  const auto folder = std::filesystem::weakly_canonical(FolderPath(Folder::Install), ec);
  if (ec || folder.empty()) return E_INVALIDARG;
  auto rel = file.lexically_relative(folder);
  if (rel.empty() || rel.native().rfind("..", 0) == 0) {
    PEL_TRACE(hw, "helper library outside the install folder refused: %s", path.string().c_str());
    return E_INVALIDARG;
  }
  handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    PEL_TRACE(hw, "helper library not loaded: %s", dlerror());
    return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  }
  return S_OK;
}

void CHelperLibrary::Free() {
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
}

void* CHelperLibrary::Find(const char* name) const { return handle_ && name ? dlsym(handle_, name) : nullptr; }

}  // namespace pel::hw
