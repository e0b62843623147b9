// Programme-text markup cleaning: comment spans, wrapper tags with a visible and a hidden
// part, and the TAB-letter marks. The keyword search of the reservation manager and the
// guide grid's cells use it. Texts are CP932 bytes as the EPG files carry them.
#pragma once

#include <string>

namespace quillon {

// Removes the comment spans ("<!-" ';' ... ';' "-!>" or with '-' in place of ';'), then
// replaces every wrapper tag ("<CC visible;hidden CC>", letters C Y D F S E V P in
// either case) by its visible part. The unwrapping stops at the first '<' that does not
// open a tag; the rest of the text stays as it is.
void StripProgrammeMarkup(std::string& text);

// Replaces every TAB + mark letter by its bracketed mark ("\tW" -> "[天]").
void ReplaceProgrammeMarks(std::string& text);

}  // namespace quillon
