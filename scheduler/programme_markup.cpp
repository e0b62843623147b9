#include "scheduler/programme_markup.h"

#include "platform/win/codepage.h"

#include <array>
#include <string_view>

namespace quillon {
namespace {

// None of the markup bytes ('<', '>', ';', '!', '-', TAB) can be the second byte of a
// CP932 double-byte character, so a byte search finds only real markup characters.
constexpr std::size_t npos = std::string::npos;

bool IsCommentSpan(const std::string& text, std::size_t open, std::size_t close) {
  const std::size_t first = open + 3;
  if (first >= text.size() || close == 0) return false;
  const char a = text[first];
  const char b = text[close - 1];
  return a == b && (a == ';' || a == '-');
}

void RemoveComments(std::string& text) {
  for (;;) {
    const std::size_t open = text.find("<!-");
    const std::size_t close = text.find("-!>");
    if (open == npos || close == npos || close < open) return;
    if (!IsCommentSpan(text, open, close)) return;
    text.erase(open, close + 3 - open);
  }
}

constexpr std::string_view kTagLetters = "CcYyDdFfSsEeVvPp";

// True when position at of w begins a character: the walk from a known boundary (from)
// steps over the double-byte characters.
bool StartsCharacter(std::string_view w, std::size_t from, std::size_t at) {
  std::size_t i = from;
  while (i < at) i += pel::IsCp932LeadByte(static_cast<unsigned char>(w[i])) ? 2 : 1;
  return i == at;
}

// The letters after '<' begin characters ('<' is never the second byte of one); the two
// before '>' must be two characters of their own, not the second byte of a double-byte
// character followed by the letter.
bool IsWrapperTag(std::string_view w, std::size_t lt, std::size_t gt) {
  for (char x : kTagLetters) {
    if (w[lt + 1] == x && w[lt + 2] == x && w[gt - 1] == x && w[gt - 2] == x) return StartsCharacter(w, lt, gt - 2);
  }
  return false;
}

void UnwrapTags(std::string& text) {
  std::string_view w = text;
  std::string result;
  while (!w.empty()) {
    const std::size_t lt = w.find('<'), gt = w.find('>'), semi = w.find(';');
    if (lt == npos || gt == npos || semi == npos || !(lt + 2 < semi && semi + 2 < gt) || !IsWrapperTag(w, lt, gt)) {
      result.append(w);
      w = {};
      break;
    }
    result.append(w.substr(0, lt));
    result.append(w.substr(lt + 3, semi - (lt + 3)));
    w.remove_prefix(gt + 1);
  }
  text = std::move(result);
}

struct Mark {
  char letter;
  const char* utf8;
};
constexpr std::array<Mark, 14> kMarks{{{'N', "[Ｎ]"},
                                       {'W', "[天]"},
                                       {'B', "[多]"},
                                       {'T', "[字]"},
                                       {'R', "[再]"},
                                       {'S', "[Ｓ]"},
                                       {'2', "[二]"},
                                       {'M', "[映]"},
                                       {'F', "[新]"},
                                       {'L', "[終]"},
                                       {'A', "[Ｂ]"},
                                       {'V', "[声]"},
                                       {'C', "[司]"},
                                       {'E', "[解]"}}};

void ReplaceAll(std::string& text, std::string_view from, const std::string& to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

}  // namespace

void StripProgrammeMarkup(std::string& text) {
  RemoveComments(text);
  UnwrapTags(text);
}

void ReplaceProgrammeMarks(std::string& text) {
  static const std::array<std::string, 14> replacements = [] {
    std::array<std::string, 14> r;
    for (std::size_t i = 0; i < kMarks.size(); ++i) pel::Utf8ToCp932(kMarks[i].utf8, r[i]);
    return r;
  }();
  for (std::size_t i = 0; i < kMarks.size(); ++i) {
    const char upper = kMarks[i].letter;
    const char lower = (upper >= 'A' && upper <= 'Z') ? static_cast<char>(upper - 'A' + 'a') : upper;
    const char up[2] = {'\t', upper};
    ReplaceAll(text, std::string_view(up, 2), replacements[i]);
    if (lower != upper) {
      const char low[2] = {'\t', lower};
      ReplaceAll(text, std::string_view(low, 2), replacements[i]);
    }
  }
}

}  // namespace quillon
