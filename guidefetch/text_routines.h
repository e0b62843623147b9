// Small text and path routines of the downloader. Paths use the platform's separator
// ('/'); texts are byte strings (UTF-8 here, CP932 in the files the service sends).
#pragma once

#include "platform/win/types.h"

#include <string>
#include <string_view>

namespace gfetch {

// The path with a trailing separator; empty for an empty path.
std::string AddBackslash(std::string_view path);
// Creates every missing folder of the path: 0, or -1 when one cannot be made.
int MakeDirectories(const std::string& path);
// The first token of text up to one of the separators (leading blanks and tabs
// skipped); text becomes what follows the separator run.
std::string SplitFirst(std::string& text, std::string_view separators);
// Blanks, tabs, carriage returns and line feeds removed from both ends.
std::string TrimBlanks(std::string_view text);
// ASCII lower case.
std::string ToLowerCopy(std::string_view text);
std::string NumberToText(LONGLONG number);
// The system's text for an error number (errno or a Win32 code); empty when none.
std::string ErrorText(DWORD code);
// local@domain, both parts of letters, digits, '_', '-' and '.'.
bool IsMailAddress(std::string_view text);

// Whether a list line's file name may be stored below a cache folder: a plain name, not
// "." or "..", without separators, NUL or control characters.
bool IsSafeFileName(std::string_view name);

}  // namespace gfetch
