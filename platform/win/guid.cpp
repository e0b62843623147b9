/*
 * Turns GUIDs into text and back and makes random ones. Parsing is left to pel::ParseGuid behind a
 * length-limited view, and all the writing goes through one template that serves narrow and wide
 * characters alike.
 */
#include "platform/win/guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace {

// Reads a null-terminated wide text, giving up beyond the longest form worth reading.
std::u16string_view BoundedView(LPCOLESTR text) {
  // Stops one character beyond the full length, so an overlong text stays overlong in the view and
  // is not shortened to something that looks valid.
  std::size_t n = 0;
  while (n <= static_cast<std::size_t>(kGuidTextLength) && text[n] != 0) ++n;
  return {text, n};
}

// Writes 38 characters with braces or 36 without, and no terminator; the caller provides the room.
template <typename Ch>
void WriteText(REFGUID g, Ch* out, bool braces, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::size_t pos = 0;
  auto hex = [&](std::uint32_t v, int count) {
    // Highest digit first: for four digits the shifts are 12, 8, 4 and 0.
    for (int shift = (count - 1) * 4; shift >= 0; shift -= 4) out[pos++] = static_cast<Ch>(digits[(v >> shift) & 0xF]);
  };
  if (braces) out[pos++] = Ch('{');
  hex(g.Data1, 8);
  out[pos++] = Ch('-');
  hex(g.Data2, 4);
  out[pos++] = Ch('-');
  hex(g.Data3, 4);
  out[pos++] = Ch('-');
  // The first two bytes of Data4 form the fourth group, the other six the last.
  hex(g.Data4[0], 2);
  hex(g.Data4[1], 2);
  out[pos++] = Ch('-');
  for (int i = 2; i < 8; ++i) hex(g.Data4[i], 2);
  if (braces) out[pos++] = Ch('}');
}

}  // namespace

namespace {

// The braced form into *out; `failure` is the result for a text that is not one.
HRESULT GuidFromBracedText(LPCOLESTR text, GUID* out, HRESULT failure) {
  // Once out is known to be usable it is cleared, so every later failure leaves GUID_NULL there.
  if (out == nullptr) return E_INVALIDARG;
  *out = GUID_NULL;
  if (text == nullptr) return failure;
  const auto g = pel::ParseGuid(BoundedView(text), pel::GuidBraces::Required);
  if (!g) return failure;
  *out = *g;
  return S_OK;
}

}  // namespace

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid) { return GuidFromBracedText(text, clsid, CO_E_CLASSSTRING); }

HRESULT IIDFromString(LPCOLESTR text, LPIID iid) { return GuidFromBracedText(text, iid, E_INVALIDARG); }

int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cchMax) {
  if (buffer == nullptr || cchMax < kGuidBufferLength) return 0;
  WriteText(guid, buffer, true, true);
  buffer[kGuidTextLength] = 0;
  // The count includes the terminator.
  return kGuidBufferLength;
}

HRESULT CoCreateGuid(GUID* guid) {
  if (guid == nullptr) return E_INVALIDARG;
  BYTE bytes[16];
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on until all 16 are there.
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return HRESULT_FROM_WIN32(Win32ErrorFromErrno(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  GUID g{};
  g.Data1 = (static_cast<DWORD>(bytes[0]) << 24) | (static_cast<DWORD>(bytes[1]) << 16) |
            (static_cast<DWORD>(bytes[2]) << 8) | bytes[3];
  g.Data2 = static_cast<WORD>((bytes[4] << 8) | bytes[5]);
  // Version 4 (random) in the top four bits of Data3, variant 10 in the top bits of Data4[0].
  g.Data3 = static_cast<WORD>((((bytes[6] << 8) | bytes[7]) & 0x0FFF) | 0x4000);
  std::memcpy(g.Data4, bytes + 8, 8);
  // Keeps the low six bits: 0xFF becomes 0xBF, so the fourth group always starts with 8, 9, A or
  // B.
  g.Data4[0] = static_cast<BYTE>((g.Data4[0] & 0x3F) | 0x80);
  *guid = g;
  return S_OK;
}

namespace pel {

std::string GuidToString(REFGUID guid, GuidBraces braces, GuidCase letters) {
  const bool braced = braces != GuidBraces::None;
  // 32 digits and 4 hyphens, plus 2 braces; WriteText fills exactly this many.
  std::string text(braced ? 38 : 36, '\0');
  WriteText(guid, text.data(), braced, letters == GuidCase::Upper);
  return text;
}

std::u16string GuidToU16String(REFGUID guid) {
  std::u16string text(38, u'\0');
  WriteText(guid, text.data(), true, true);
  return text;
}

}  // namespace pel
