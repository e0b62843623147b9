// What the card tests share: the simulated cards' helper libraries copied into the
// instance's install folder, where the bindings look for them.
#pragma once

#include "platform/win/paths.h"

#include <filesystem>
#include <sstream>
#include <string>

namespace cardtest {

inline bool InstallHelperLibraries() {
  const std::filesystem::path install = pel::EnsureFolderPath(pel::Folder::Install);
  if (install.empty()) return false;
  std::stringstream modules(PEL_AVER_MODULES);
  std::string module;
  std::error_code ec;
  while (std::getline(modules, module, ':'))
    if (!std::filesystem::copy_file(module, install / std::filesystem::path(module).filename(),
                                    std::filesystem::copy_options::overwrite_existing, ec))
      return false;
  return true;
}

}  // namespace cardtest
