// Joins a folder and a file name with the separator the folder already uses ('/' when it
// has one, '\\' otherwise); a folder that ends in a separator takes the name as it is.
#pragma once

#include <string>

namespace pelsetup2 {

inline std::string JoinFolder(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  const char last = folder.back();
  if (last == '\\' || last == '/') return folder + name;
  return folder + (folder.find('/') != std::string::npos ? "/" : "\\") + name;
}

}  // namespace pelsetup2
