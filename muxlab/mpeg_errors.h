// Result codes of muxlab and the exception family its readers raise internally.
#pragma once

#include "platform/win/hresult.h"

#include <cstddef>
#include <string>
#include <string_view>

// muxlab's own results, in the interface facility.
inline constexpr HRESULT E_MPEG_SYNTAX = H(0x80040400);
inline constexpr HRESULT E_MPEG_NEED_MORE_DATA = H(0x80040401);
inline constexpr HRESULT E_MPEG_NOT_FOUND = H(0x80040402);
inline constexpr HRESULT E_MPEG_NO_SEQUENCE_EXTENSION = H(0x80040403);
inline constexpr HRESULT E_MPEG_STOP = H(0x80040404);
inline constexpr HRESULT S_MPEG_FOUND = H(0x00040405);
inline constexpr HRESULT S_MPEG_DISCOVERY_DONE = H(0x00040406);
inline constexpr HRESULT E_BITSTREAM_BOUNDARY = H(0x80040420);
inline constexpr HRESULT E_FILEREAD_END = H(0x80040450);
inline constexpr HRESULT S_FILEREAD_SHORT = H(0x00040451);

// The last Win32 error of the thread as an HRESULT (0 and negative codes unchanged).
HRESULT HResultFromLastError();

namespace bank {

// Base of the library's exceptions: kind, raising source unit and line, and a message.
// Each text field keeps at most its size minus the terminating zero in bytes of the
// ANSI code page; a longer text is replaced by a fixed notice.
class Exception {
 public:
  static constexpr std::size_t kNameSize = 2048;
  static constexpr std::size_t kFileSize = 260;
  static constexpr std::size_t kMessageSize = 4096;
  static constexpr std::string_view kTooLong = "長すぎて保持できません。";
  static constexpr std::string_view kUndefined = "未定義のエラー";

  Exception();
  virtual ~Exception() = default;
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;

  void SetName(std::string_view name);
  void SetFile(std::string_view file);
  void SetLine(int line) { line_ = line; }
  void SetMessage(std::string_view message);

  const std::string& Name() const { return name_; }
  const std::string& File() const { return file_; }
  int Line() const { return line_; }
  const std::string& Message() const { return message_; }

  // "file(line): [name] message\n", the text Trace writes.
  std::string TraceText() const;
  // Writes TraceText to the diagnostic output (standard error).
  virtual void Trace() const;

 private:
  std::string name_;
  std::string file_;
  int line_ = 0;
  std::string message_;
};

// A range or syntax failure of the bit stream; carries its HRESULT.
class BitStreamException : public Exception {
 public:
  static constexpr std::string_view kBoundaryMessage = "処理が境界を超えました。";
  explicit BitStreamException(HRESULT hr);
  HRESULT hr() const { return hr_; }

 private:
  HRESULT hr_;
};

// Raises a BitStreamException with the raising source unit and line filled in.
[[noreturn]] void ThrowBitStream(HRESULT hr, const char* unit, int line);

}  // namespace bank

namespace MPEG {

// A malformed packet length or stuffing; the code given is not kept.
class MpegException : public bank::Exception {
 public:
  explicit MpegException(HRESULT hr);
};

inline constexpr std::string_view kZeroPacketLength = "PES_packet_lengthが0";
inline constexpr std::string_view kTooMuchStuffing = "16個を超えるstuffing byte";

[[noreturn]] void ThrowMpeg(std::string_view message, const char* unit, int line);

// The result an entry point of the library returns for an exception raised inside it:
// a bit-stream failure keeps its code, everything else is a syntax error (or
// E_OUTOFMEMORY when memory ran out).
HRESULT ResultFromCurrentException() noexcept;

// Runs fn (returning HRESULT) and turns every exception it raises into a result, so
// that nothing raised inside the library leaves through an entry point.
template <class Fn>
HRESULT Guarded(Fn&& fn) noexcept {
  try {
    return fn();
  } catch (...) {
    return ResultFromCurrentException();
  }
}

}  // namespace MPEG
