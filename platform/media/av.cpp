/*
 * Translates FFmpeg results into HRESULTs and text, routes the library's log into the trace
 * channel, and allocates frames and packets inside owning pointers. InitAv does the process-wide
 * log setup and must run before the log level or callback can be relied on.
 */
#include "platform/media/av.h"

#include "platform/win/trace.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

PEL_TRACE_CHANNEL(media);

namespace pel::media {

HRESULT HResultFromAv(int err) {
  if (err >= 0) return S_OK;
  switch (err) {
    case AVERROR(ENOMEM): return E_OUTOFMEMORY;
    case AVERROR(EINVAL): return E_INVALIDARG;
    case AVERROR(EACCES): return E_ACCESSDENIED;
    case AVERROR(EPERM): return E_FAIL;  // the codecs' "return -1"
    case AVERROR_EOF: return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
    case AVERROR_INVALIDDATA:
    case AVERROR_BUG:
    case AVERROR_PATCHWELCOME: return VFW_E_INVALID_FILE_FORMAT;
    case AVERROR_DECODER_NOT_FOUND:
    case AVERROR_ENCODER_NOT_FOUND:
    case AVERROR_DEMUXER_NOT_FOUND:
    case AVERROR_MUXER_NOT_FOUND:
    case AVERROR_STREAM_NOT_FOUND:
    case AVERROR_PROTOCOL_NOT_FOUND:
    case AVERROR_OPTION_NOT_FOUND: return VFW_E_UNSUPPORTED_STREAM;
    case AVERROR_EXIT: return E_ABORT;
    default: break;
  }
  // FFmpeg's system errors are negated errno values.
  if (err > -4096) {
    // AVERROR(ENOENT) is -2, so 2 is looked up here. FFmpeg's own tag codes lie far below -4096
    // and skip this step. A result of 0 means no Win32 match and ends as E_FAIL.
    const DWORD w = ::Win32ErrorFromErrno(-err);
    if (w != 0) return HRESULT_FROM_WIN32(w);
  }
  return E_FAIL;
}

std::string AvErrorText(int err) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, text, sizeof text);
  return text;
}

namespace {

int LevelFromEnvironment() {
  const char* v = std::getenv("PELORIN_MEDIA_LOG");
  if (!v || !*v) return AV_LOG_WARNING;
  struct {
    const char* name;
    int level;
  } const levels[] = {{"quiet", AV_LOG_QUIET}, {"error", AV_LOG_ERROR},     {"warning", AV_LOG_WARNING},
                      {"info", AV_LOG_INFO},   {"verbose", AV_LOG_VERBOSE}, {"debug", AV_LOG_DEBUG}};
  // The match is exact and in lower case; an unknown name falls back to warnings.
  for (const auto& l : levels)
    if (std::strcmp(l.name, v) == 0) return l.level;
  return AV_LOG_WARNING;
}

int g_level = AV_LOG_WARNING;

void LogToTrace(void* object, int level, const char* format, va_list args) {
  if (level > g_level) return;
  // A longer message is cut to fit this buffer.
  char line[1024];
  int prefix = 1;
  av_log_format_line2(object, level, format, args, line, sizeof line, &prefix);
  size_t n = std::strlen(line);
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
  if (n > 0) PEL_TRACE(media, "%s", line);
}

}  // namespace

void InitAv() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The level is stored before the callback is installed, because LogToTrace reads g_level
    // without a lock.
    g_level = LevelFromEnvironment();
    av_log_set_level(g_level);
    av_log_set_callback(LogToTrace);
  });
}

FramePtr NewFrame() { return FramePtr(av_frame_alloc()); }
PacketPtr NewPacket() { return PacketPtr(av_packet_alloc()); }

}  // namespace pel::media
