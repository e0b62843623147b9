/*
 * Builds the exceptions raised inside the library and turns them back into results at its border.
 * The Throw functions fill in unit, line and text; ResultFromCurrentException maps what was caught
 * to an HRESULT.
 */
#include "muxlab/mpeg_errors.h"

#include "platform/win/codepage.h"

#include <cstdio>
#include <new>

HRESULT HResultFromLastError() {
  const DWORD e = GetLastError();
  return HRESULT_FROM_WIN32(e);
}

namespace bank {
namespace {

// Bytes the text takes in the ANSI code page; a text the code page cannot hold is
// measured in its own bytes.
std::size_t AnsiLength(std::string_view text) {
  // Lengths count in code page 932: a kanji of 3 bytes in UTF-8 counts as 2.
  const std::size_t n = pel::Cp932Length(text);
  return n == pel::kNoLength ? text.size() : n;
}

void StoreBounded(std::string& field, std::string_view text, std::size_t size) {
  // One byte is set aside for the terminating zero. A file name of 259 bytes fits kFileSize; one
  // of 260 is replaced whole, not cut.
  if (AnsiLength(text) + 1 > size)
    field.assign(Exception::kTooLong);
  else
    field.assign(text);
}

}  // namespace

Exception::Exception() : name_(kUndefined) {}

void Exception::SetName(std::string_view name) { StoreBounded(name_, name, kNameSize); }
void Exception::SetFile(std::string_view file) { StoreBounded(file_, file, kFileSize); }
void Exception::SetMessage(std::string_view message) { StoreBounded(message_, message, kMessageSize); }

std::string Exception::TraceText() const {
  return file_ + "(" + std::to_string(line_) + "): [" + name_ + "] " + message_ + "\n";
}

void Exception::Trace() const {
  const std::string text = TraceText();
  std::fwrite(text.data(), 1, text.size(), stderr);
}

BitStreamException::BitStreamException(HRESULT hr) : hr_(hr) {
  SetName("CMpegMultiplexerException");
  if (hr == E_BITSTREAM_BOUNDARY) {
    SetMessage(kBoundaryMessage);
  } else {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(hr));
    SetMessage(text);
  }
}

void ThrowBitStream(HRESULT hr, const char* unit, int line) {
  BitStreamException e(hr);
  e.SetFile(unit);
  e.SetLine(line);
  throw e;
}

}  // namespace bank

namespace MPEG {

MpegException::MpegException(HRESULT) { SetName("MpegException"); }

void ThrowMpeg(std::string_view message, const char* unit, int line) {
  MpegException e(E_MPEG_SYNTAX);
  e.SetFile(unit);
  e.SetLine(line);
  e.SetMessage(message);
  throw e;
}

// Call it only from within a catch block: the bare throw ends the program when no exception is
// being handled.
HRESULT ResultFromCurrentException() noexcept {
  try {
    throw;
  } catch (const bank::BitStreamException& e) {
    // A success code carried by an exception must not turn the failure into a success.
    return FAILED(e.hr()) ? e.hr() : E_MPEG_SYNTAX;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_MPEG_SYNTAX;
  }
}

}  // namespace MPEG
