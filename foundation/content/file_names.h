// Recording file names made from programme titles.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The title with the nine characters a file name cannot hold (\ / : * ? " < > |)
// replaced by their full-width or typographic forms, control characters and NUL
// removed. UTF-8 in and out.
std::string MakeFileSafeTitle(std::string_view title);

// Whether a base name can be used below the folder: not empty, not "." or "..", the name
// with the longest suffix and extension still within NAME_MAX bytes, and the whole path
// within the bytes the file_uri column keeps (259 CP932 bytes).
bool FitsFileSystem(std::string_view folder, std::string_view baseName, std::size_t reserve);

// The longest prefix of the name that leaves room for reserve more bytes in a file name
// and in the file_uri column, cut at a character boundary (never empty unless the folder
// itself leaves no room).
std::string CutToFit(std::string_view folder, std::string_view baseName, std::size_t reserve);
