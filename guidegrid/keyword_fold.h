// The keyword search's text folding, apart from the automation headers (the locale
// constants of both would meet otherwise).
#pragma once

#include <string>
#include <string_view>

namespace guidegrid {

// Full-width upper case with the Japanese locale; false (out unchanged) when the text
// cannot be mapped.
bool FoldJapanese(std::string_view utf8, std::string& out);
// The text without blanks at either end (ASCII white space and the full-width space).
std::string TrimKeyword(std::string_view utf8);

}  // namespace guidegrid
