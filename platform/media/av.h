// The one thin layer over FFmpeg's libraries: owners for every FFmpeg object (each frees
// its object the way that library wants), FFmpeg error codes as HRESULTs, and the
// libraries' log routed into the "media" trace channel (never to standard output).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/avutil.h>
#include <libavutil/imgutils.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/win/hresult.h"

#include <memory>
#include <string>

namespace pel::media {

struct AvFree {
  void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
  void operator()(AVFrame* p) const { av_frame_free(&p); }
  void operator()(AVPacket* p) const { av_packet_free(&p); }
  void operator()(SwsContext* p) const { sws_freeContext(p); }
  void operator()(SwrContext* p) const { swr_free(&p); }
  // A custom I/O context: its buffer belongs to it (FFmpeg may have replaced it).
  void operator()(AVIOContext* p) const {
    if (p) av_freep(&p->buffer);
    avio_context_free(&p);
  }
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, AvFree>;
using FramePtr = std::unique_ptr<AVFrame, AvFree>;
using PacketPtr = std::unique_ptr<AVPacket, AvFree>;
using ScalerPtr = std::unique_ptr<SwsContext, AvFree>;
using ResamplerPtr = std::unique_ptr<SwrContext, AvFree>;
using IoContextPtr = std::unique_ptr<AVIOContext, AvFree>;

// A demuxing context opened with avformat_open_input: closed with avformat_close_input.
struct AvCloseInput {
  void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
};
using InputFormatPtr = std::unique_ptr<AVFormatContext, AvCloseInput>;
// A muxing context: freed with avformat_free_context (its I/O context is owned apart).
struct AvFreeFormat {
  void operator()(AVFormatContext* p) const { avformat_free_context(p); }
};
using OutputFormatPtr = std::unique_ptr<AVFormatContext, AvFreeFormat>;

// An FFmpeg result (negative: an error) as an HRESULT: S_OK for 0 and above,
// E_OUTOFMEMORY, E_INVALIDARG, E_ACCESSDENIED, the Win32 code of a system error, 
// VFW_E_INVALID_FILE_FORMAT for damaged data, VFW_E_UNSUPPORTED_STREAM for a codec or
// format the libraries lack, HRESULT_FROM_WIN32(ERROR_HANDLE_EOF) at the end, E_FAIL else.
HRESULT HResultFromAv(int err);
// FFmpeg's text for an error code.
std::string AvErrorText(int err);

// Sets the libraries up once per process: their log goes to the "media" trace channel
// (PELORIN_DEBUG=+media), at most at the level PELORIN_MEDIA_LOG names (FFmpeg's level
// names: "error", "warning", "info", "verbose", "debug"; "warning" when unset).
void InitAv();

// A frame and a packet, or null when out of memory.
FramePtr NewFrame();
PacketPtr NewPacket();

}  // namespace pel::media
