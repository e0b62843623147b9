// Small readers of the text attributes that /proc and /sys publish.
#pragma once

#include <string>
#include <vector>

namespace Utlo::Diag {

// The file's text without its trailing line ends (and NULs), at most maxBytes of it.
bool ReadSysText(const std::string& path, std::string& text, size_t maxBytes = 1u << 20);
// The text of path, or of dir/name; empty when it cannot be read.
std::string SysAttr(const std::string& path);
std::string SysAttr(const std::string& dir, const char* name);
// The last element of a link's target; empty for what is not a link.
std::string SysLinkName(const std::string& path);
// The names in a folder, sorted, without "." and "..".
std::vector<std::string> SysList(const std::string& dir);

}  // namespace Utlo::Diag
