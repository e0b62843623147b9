#include "guidegrid/keyword_fold.h"

#include "platform/win/text_map.h"

namespace guidegrid {

bool FoldJapanese(std::string_view utf8, std::string& out) {
  return pel::MapJapaneseText(utf8, LCMAP_FULLWIDTH | LCMAP_UPPERCASE, out);
}

std::string TrimKeyword(std::string_view utf8) { return std::string(pel::TrimBlanks(utf8)); }

}  // namespace guidegrid
