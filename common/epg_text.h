// Programme text of RUVUR-EPG records: display marks, comment blocks, alternatives
// markup, the short title and person names. Every function here works on CP932 bytes as
// the files carry them; EpgTextToUtf8 turns a result into the UTF-8 the rest of the
// program uses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ruvur {

// Replaces every TAB + letter mark code by its bracketed mark (CP932); returns text.
std::string& ExpandEpgMarks(std::string& text);
// The text without "<!-" ... "-!>" blocks.
std::string StripEpgComments(std::string_view text);
// Every complete "<xx first;second xx>" markup replaced by its first alternative.
std::string ResolveEpgAlternatives(std::string_view text);
// ResolveEpgAlternatives of StripEpgComments.
std::string CleanEpgText(std::string_view text);
// A short title from the start of the text: the first quoted title, else the first word
// outside brackets.
void ExtractShortTitle(std::string_view text, std::string& title);
// Adds the names of the "<PP name;" or "<PP name PP>" markups whose doubled letters are in
// pairs (each once, byte-wise). False only when pairs is null. An opening marker without a
// closing one after it names nothing.
bool ExtractMarkedNames(std::string_view text, std::vector<std::string>& names, const char* const pairs[],
                        int pairCount);
// ExtractMarkedNames with "vv", "VV", "pp", "PP".
bool ExtractPersonNames(std::string_view text, std::vector<std::string>& names);

// CP932 bytes to UTF-8. A byte sequence CP932 does not hold becomes U+FFFD, so a damaged
// text still shows what it can and never passes raw bytes on.
std::string EpgTextToUtf8(std::string_view cp932);

}  // namespace ruvur
