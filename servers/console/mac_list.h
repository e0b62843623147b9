// The console's side of the access list "mrl_data" (19-byte records "aa-bb-cc-dd-ee-ff"
// CR LF): reading, adding under the access-check mutex, removing, and the check of an
// address the user typed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mrlconsole {

enum class MacInput { Ok, BadLength, BadForm };

// The typed address as the list keeps it (lower case, '-' between the bytes, no CR LF):
// BadLength for 18 characters or more, BadForm for anything but six two-digit bytes.
MacInput NormaliseMac(const std::string& typed, std::string& record);

// The whole list, or its size (0 when missing); a list of 1 MiB or more is not read.
std::string ReadMacList();
std::uintmax_t MacListSize();
// The records of the list, without CR LF.
std::vector<std::string> MacListLines();

// Adds the record (with its CR LF) unless it is there already. False when the list cannot
// be written.
bool AddMacEntry(const std::string& line);
// Rewrites the list without the record (with its CR LF); a missing, empty or 1 MiB-or-larger
// list stays as it is.
bool RemoveMacEntry(const std::string& line);

}  // namespace mrlconsole
