// Parses arbitrary bytes as a capture-parameter file. Nothing may crash; a file that
// parses names only plain preset keys, and parses again to the same groups.
#include "setup/capture_params.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool SameGroups(const std::vector<pelsetup::CapSetGroup>& a, const std::vector<pelsetup::CapSetGroup>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].keyName != b[i].keyName || a[i].params.size() != b[i].params.size()) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  pelsetup::CapSetDocument doc;
  if (pelsetup::ParseCapSetText(bytes, doc) != S_OK) return 0;
  auto plain = [](const std::vector<pelsetup::CapSetGroup>& groups) {
    for (const auto& g : groups)
      if (g.keyName.empty() || g.keyName.find('\\') != std::string::npos || g.keyName.find('/') != std::string::npos)
        std::abort();
  };
  plain(doc.initial);
  plain(doc.live);
  for (const auto& s : doc.sections) plain(s.groups);
  pelsetup::CapSetDocument again;
  if (pelsetup::ParseCapSetText(bytes, again) != S_OK || !SameGroups(doc.initial, again.initial) ||
      !SameGroups(doc.live, again.live) || doc.sections.size() != again.sections.size())
    std::abort();
  return 0;
}
