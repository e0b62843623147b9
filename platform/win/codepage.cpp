/*
 * Converts text between UTF-8, CP932 and UTF-16 and measures or cuts it by its length in another
 * encoding. CP932 conversions go through a per-thread iconv descriptor, while UTF-8 and UTF-16 are
 * handled by hand with DecodeUtf8Char and AppendUtf8Char. The converting functions build their
 * result aside and swap it in at the end, so a failure leaves the caller's string as it was. The
 * measuring functions walk the text one character at a time.
 */
#include "platform/win/codepage.h"

#include <cerrno>
#include <iconv.h>

namespace pel {
namespace {

// One cached descriptor per direction and thread: iconv_open is costly, and a
// descriptor keeps shift state, so it must not be shared between threads.
class Converter {
 public:
  // A failed iconv_open is kept as -1: Run then returns false each time, and the destructor has
  // nothing to close.
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  // A copy would close the same descriptor twice.
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Strict conversion; false on any sequence iconv cannot take whole.
  bool Run(const char* data, std::size_t size, std::string& out) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return false;
    // Puts the descriptor back in its initial state, since an earlier conversion may have stopped
    // halfway.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string result;
    // A first guess that is never zero, so doubling it always helps. Twenty half-width katakana
    // bytes get 56 bytes but need 60 in UTF-8, so the buffer grows to 112.
    result.resize(size * 2 + 16);
    char* in = const_cast<char*>(data);
    std::size_t inLeft = size;
    std::size_t used = 0;
    for (;;) {
      // Worked out anew in each round, because resize may move the buffer.
      char* outPtr = result.data() + used;
      std::size_t outLeft = result.size() - used;
      // An empty text passes null here, which yields no output and ends the loop in its first
      // round.
      std::size_t rc = iconv(cd_, inLeft ? &in : nullptr, inLeft ? &inLeft : nullptr, &outPtr, &outLeft);
      used = result.size() - outLeft;
      if (rc == static_cast<std::size_t>(-1)) {
        // iconv has already moved in and inLeft past what it converted, so the next round goes on
        // from there, behind the bytes in used.
        if (errno == E2BIG) {
          result.resize(result.size() * 2);
          continue;
        }
        return false;  // EILSEQ or EINVAL: bad or cut sequence
      }
      if (rc != 0) return false;  // irreversible conversions count as loss
      if (inLeft == 0) break;
    }
    result.resize(used);
    // The input is no longer needed at this point, so out may even be the string that data points
    // into.
    out.swap(result);
    return true;
  }

 private:
  iconv_t cd_;
};

Converter& FromCp932() {
  thread_local Converter c("UTF-8", "CP932");
  return c;
}
Converter& ToCp932() {
  thread_local Converter c("CP932", "UTF-8");
  return c;
}

// glibc writes U+00A5 as 0x5C and U+203E as 0x7E, the bytes of '\\' and '~': a yen sign
// in a name would become a path separator. Those two are refused instead.
bool HasAsciiLookalike(std::string_view utf8) {
  constexpr std::string_view kYen = "\xC2\xA5";
  constexpr std::string_view kOverline = "\xE2\x80\xBE";
  return utf8.find(kYen) != std::string_view::npos || utf8.find(kOverline) != std::string_view::npos;
}

// UTF-8 to CP932, strict.
bool RunToCp932(std::string_view utf8, std::string& out) {
  if (HasAsciiLookalike(utf8)) return false;
  return ToCp932().Run(utf8.data(), utf8.size(), out);
}

}  // namespace

// Takes the payload bits of the lead byte, then six bits from each following byte: E3 81 82 gives
// 3, 0xC1, then U+3042. On a return of 0, cp may hold a partial value and must not be used.
std::size_t DecodeUtf8Char(std::string_view s, std::size_t i, char32_t& cp) {
  if (i >= s.size()) return 0;
  const unsigned char b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  // The smallest code point that needs this length. C0 AF decodes to 0x2F, below 0x80, and is
  // refused as overlong.
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  // Checked before the loop, which would otherwise read past the end of a cut character.
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// The reverse of DecodeUtf8Char: U+3042 becomes E3 81 82. Surrogates are not checked here, so
// callers must join pairs first.
void AppendUtf8Char(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {

// CP932 length of one character, or 0 when CP932 cannot hold it.
std::size_t Cp932CharLength(std::string_view utf8Char) {
  // One byte means ASCII, which is one byte in CP932 too, so iconv is spared.
  if (utf8Char.size() == 1) return 1;
  std::string tmp;
  if (!RunToCp932(utf8Char, tmp)) return 0;
  return tmp.size();
}

}  // namespace

bool Cp932ToUtf8(std::string_view cp932, std::string& utf8) {
  return FromCp932().Run(cp932.data(), cp932.size(), utf8);
}

bool Utf8ToCp932(std::string_view utf8, std::string& cp932) {
  return RunToCp932(utf8, cp932);
}

bool Utf16ToUtf8(std::u16string_view utf16, std::string& utf8) {
  std::string out;
  // Enough for any input: one unit gives at most three bytes, and a surrogate pair gives four for
  // two units.
  out.reserve(utf16.size() * 3);
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = utf16[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= utf16.size()) return false;
      const char32_t lo = utf16[i + 1];
      if (lo < 0xDC00 || lo > 0xDFFF) return false;
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    AppendUtf8Char(c, out);
  }
  utf8.swap(out);
  return true;
}

bool Utf8ToUtf16(std::string_view utf8, std::u16string& utf16) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp;
    const std::size_t n = DecodeUtf8Char(utf8, i, cp);
    if (n == 0) return false;
    if (cp >= 0x10000) {
      // Leaves twenty bits to split: U+1F600 becomes 0xF600, whose halves 0x3D and 0x200 make D83D
      // DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  utf16.swap(out);
  return true;
}

std::size_t Cp932Length(std::string_view utf8) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp;
    const std::size_t n = DecodeUtf8Char(utf8, i, cp);
    if (n == 0) return kNoLength;
    const std::size_t len = Cp932CharLength(utf8.substr(i, n));
    if (len == 0) return kNoLength;
    total += len;
    i += n;
  }
  return total;
}

std::string_view CutToCp932Bytes(std::string_view utf8, std::size_t maxBytes) {
  std::size_t total = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    char32_t cp;
    std::size_t n = DecodeUtf8Char(utf8, i, cp);
    std::size_t len;
    if (n == 0) {
      n = 1;  // a stray byte stays one byte wide and is never split further
      len = 1;
    } else {
      len = Cp932CharLength(utf8.substr(i, n));
      if (len == 0) len = 1;
    }
    // Tested before adding, so a character that does not fit is left out whole: two kana with a
    // limit of 3 give only the first.
    if (total + len > maxBytes) break;
    total += len;
    i += n;
  }
  // A view into the caller's text, valid only as long as that text is.
  return utf8.substr(0, i);
}

std::size_t Cp932CutLength(std::string_view cp932, std::size_t maxBytes) {
  // The scan has to start at the front, because a second byte can have the value of a lead byte.
  // 82 A0 82 A2 with a limit of 3 gives 2.
  std::size_t i = 0;
  while (i < cp932.size()) {
    const std::size_t n = IsCp932LeadByte(static_cast<unsigned char>(cp932[i])) ? 2 : 1;
    if (i + n > maxBytes || i + n > cp932.size()) break;
    i += n;
  }
  return i;
}

std::size_t Utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp;
    const std::size_t n = DecodeUtf8Char(utf8, i, cp);
    if (n == 0) return kNoLength;
    units += cp >= 0x10000 ? 2 : 1;
    i += n;
  }
  return units;
}

}  // namespace pel
