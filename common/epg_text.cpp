// Programme text rules on CP932 bytes.
#include "common/epg_text.h"

#include "platform/win/codepage.h"

#include <array>
#include <cstring>

namespace ruvur {
namespace {

struct MarkRow {
  char upper;
  char lower;  // 0 when the code has only one form
  const char* utf8;
};

// In this order: the rows are applied one after the other.
constexpr std::array<MarkRow, 14> kMarkRows = {{
    {'N', 'n', "[Ｎ]"}, {'W', 'w', "[天]"}, {'B', 'b', "[多]"}, {'T', 't', "[字]"}, {'R', 'r', "[再]"},
    {'S', 's', "[Ｓ]"}, {'2', 0, "[二]"},   {'M', 'm', "[映]"}, {'F', 'f', "[新]"}, {'L', 'l', "[終]"},
    {'A', 'a', "[Ｂ]"}, {'V', 'v', "[声]"}, {'C', 'c', "[司]"}, {'E', 'e', "[解]"},
}};

const std::array<std::string, 14>& MarkBytes() {
  static const std::array<std::string, 14> marks = [] {
    std::array<std::string, 14> m;
    for (std::size_t i = 0; i < kMarkRows.size(); ++i) pel::Utf8ToCp932(kMarkRows[i].utf8, m[i]);
    return m;
  }();
  return marks;
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

constexpr std::string_view kAlternativeLetters = "CcYyDdFfSsEeVvPp";

// Two-byte tokens of the short-title scan.
constexpr unsigned char kDiamond[] = {0x81, 0x9E};
constexpr unsigned char kOpenQuote[] = {0x81, 0x75};
constexpr unsigned char kCloseQuote[] = {0x81, 0x76};
constexpr unsigned char kWideSeparators[][2] = {{0x81, 0x40}, {0x81, 0xA4}, {0x81, 0x69}, {0x81, 0x6A}};

bool IsPair(const unsigned char* p, const unsigned char (&token)[2]) { return p[0] == token[0] && p[1] == token[1]; }

}  // namespace

std::string& ExpandEpgMarks(std::string& text) {
  const auto& marks = MarkBytes();
  for (std::size_t i = 0; i < kMarkRows.size(); ++i) {
    const char upper[] = {'\t', kMarkRows[i].upper};
    ReplaceAll(text, std::string_view(upper, 2), marks[i]);
    if (kMarkRows[i].lower != 0) {
      const char lower[] = {'\t', kMarkRows[i].lower};
      ReplaceAll(text, std::string_view(lower, 2), marks[i]);
    }
  }
  return text;
}

std::string StripEpgComments(std::string_view text) {
  std::string result;
  std::size_t s = 0;
  while (s < text.size()) {
    const std::size_t open = text.find("<!-", s);
    const std::size_t close = text.find("-!>", s);
    if (open == std::string_view::npos || close == std::string_view::npos || open > close) break;
    result.append(text.substr(s, open - s));
    s = close + 3;
  }
  if (s < text.size()) result.append(text.substr(s));
  return result;
}

std::string ResolveEpgAlternatives(std::string_view text) {
  std::string result;
  std::size_t s = 0;
  while (s < text.size()) {
    const std::size_t lt = text.find('<', s);
    const std::size_t semi = text.find(';', s);
    const std::size_t gt = text.find('>', s);
    if (lt == std::string_view::npos || semi == std::string_view::npos || gt == std::string_view::npos) break;
    if (semi < lt + 3 || gt < semi + 3) break;
    const char c = text[lt + 1];
    const bool doubled = kAlternativeLetters.find(c) != std::string_view::npos && text[lt + 2] == c &&
                         text[gt - 2] == c && text[gt - 1] == c;
    if (!doubled) break;
    result.append(text.substr(s, lt - s));
    result.append(text.substr(lt + 3, semi - (lt + 3)));
    s = gt + 1;
  }
  if (s < text.size()) result.append(text.substr(s));
  return result;
}

std::string CleanEpgText(std::string_view text) { return ResolveEpgAlternatives(StripEpgComments(text)); }

void ExtractShortTitle(std::string_view text, std::string& title) {
  enum class State { Idle, InBracket, AfterDiamond, InQuote, InWord };
  enum class Token { Open, Close, Diamond, OpenQuote, CloseQuote, Separator, Digit, Other };
  title.clear();
  State state = State::Idle;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Classify the token at i and its length (two-byte characters are taken whole; a
    // lead byte cut off by the end of the text is one byte).
    std::size_t len = 1;
    Token tok = Token::Other;
    const unsigned char b = p[i];
    if (pel::IsCp932LeadByte(b) && i + 1 < n) {
      len = 2;
      const unsigned char* q = p + i;
      if (IsPair(q, kDiamond)) tok = Token::Diamond;
      else if (IsPair(q, kOpenQuote)) tok = Token::OpenQuote;
      else if (IsPair(q, kCloseQuote)) tok = Token::CloseQuote;
      else
        for (const auto& sep : kWideSeparators)
          if (IsPair(q, sep)) tok = Token::Separator;
    } else if (b == '[') {
      tok = Token::Open;
    } else if (b == ']') {
      tok = Token::Close;
    } else if (b == ' ' || b == '\t' || b == '(' || b == ')') {
      tok = Token::Separator;
    } else if (b >= '0' && b <= '9') {
      tok = Token::Digit;
    }
    const std::string_view bytes(text.data() + i, len);
    i += len;
    auto copy = [&] { title.append(bytes); };

    switch (state) {
      case State::Idle:
      case State::InBracket:
      case State::AfterDiamond:
        switch (tok) {
          case Token::Open: state = State::InBracket; break;
          case Token::Close:
            if (state == State::InBracket) {
              state = State::Idle;
            } else {
              copy();
              state = State::InWord;
            }
            break;
          case Token::Diamond: state = State::AfterDiamond; break;
          case Token::OpenQuote: state = State::InQuote; break;
          case Token::CloseQuote: state = State::InWord; break;
          case Token::Separator: state = State::Idle; break;
          case Token::Digit:
            if (state == State::Idle) {
              copy();
              state = State::InWord;
            }
            break;
          case Token::Other:
            if (state != State::InBracket) {
              copy();
              state = State::InWord;
            }
            break;
        }
        break;
      case State::InQuote:
        if (tok == Token::CloseQuote) return;
        if (tok != Token::OpenQuote) copy();
        break;
      case State::InWord:
        switch (tok) {
          case Token::Open:
          case Token::Diamond:
          case Token::OpenQuote:
          case Token::Separator: return;
          case Token::CloseQuote: break;
          default: copy(); break;
        }
        break;
    }
  }
}

bool ExtractMarkedNames(std::string_view text, std::vector<std::string>& names, const char* const pairs[],
                        int pairCount) {
  if (pairs == nullptr) return false;
  for (int k = 0; k < pairCount; ++k) {
    if (pairs[k] == nullptr || std::strlen(pairs[k]) != 2) continue;
    const std::string opening = std::string("<") + pairs[k];
    const std::string closing = std::string(pairs[k]) + ">";
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::size_t at = text.find(opening, pos);
      if (at == std::string_view::npos) break;
      const std::size_t start = at + 3;
      const std::size_t close = text.find(closing, start);
      if (close != std::string_view::npos) {
        const std::size_t semi = text.find(';', start);
        const std::size_t stop = (semi != std::string_view::npos && semi < close) ? semi : close;
        std::string name(text.substr(start, stop - start));
        bool known = false;
        for (const std::string& existing : names) known = known || existing == name;
        if (!known) names.push_back(std::move(name));
      }
      pos = start;
    }
  }
  return true;
}

bool ExtractPersonNames(std::string_view text, std::vector<std::string>& names) {
  static const char* const kPairs[] = {"vv", "VV", "pp", "PP"};
  return ExtractMarkedNames(text, names, kPairs, 4);
}

std::string EpgTextToUtf8(std::string_view cp932) {
  std::string utf8;
  if (pel::Cp932ToUtf8(cp932, utf8)) return utf8;
  // Character by character, so that one bad pair loses only itself.
  utf8.clear();
  std::size_t i = 0;
  while (i < cp932.size()) {
    const auto b = static_cast<unsigned char>(cp932[i]);
    std::size_t len = (pel::IsCp932LeadByte(b) && i + 1 < cp932.size()) ? 2 : 1;
    std::string piece;
    if (pel::Cp932ToUtf8(cp932.substr(i, len), piece)) utf8 += piece;
    else
      pel::AppendUtf8Char(0xFFFD, utf8);
    i += len;
  }
  return utf8;
}

}  // namespace ruvur
