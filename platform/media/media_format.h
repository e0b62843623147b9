// Reading and making the media types the FFmpeg-backed filters exchange: uncompressed
// pictures and PCM in, MPEG video and audio, H.264, AAC and MPEG-4 out, with the codec's
// setup bytes (sequence header, AudioSpecificConfig) carried in the format block.
#pragma once

#include "platform/dshow/media_types.h"
#include "platform/media/av.h"

#include <vector>

namespace pel::media {

// An uncompressed picture type: VIDEOINFOHEADER or VIDEOINFOHEADER2 with YUY2, UYVY,
// I420/IYUV, YV12, RGB24 or RGB32.
struct PictureFormat {
  int width = 0;
  int height = 0;      // always positive
  bool bottomUp = false;  // RGB with a positive biHeight
  AVPixelFormat pixel = AV_PIX_FMT_NONE;
  REFERENCE_TIME frameTime = 0;  // 0 when the type does not say
  int stride = 0;      // bytes of a row of the first plane
  long imageSize = 0;  // bytes of one picture
};
// False for any other type, a size of 0 or above 8192, or a format block too short.
bool ReadPictureFormat(const AM_MEDIA_TYPE& mt, PictureFormat* out);

// 8-, 16-bit PCM (WAVE_FORMAT_PCM, or WAVE_FORMAT_EXTENSIBLE PCM) of 1 to 8 channels.
struct PcmFormat {
  int channels = 0;
  int rate = 0;
  int bits = 0;
  int blockAlign = 0;
};
bool ReadPcmFormat(const AM_MEDIA_TYPE& mt, PcmFormat* out);
CMediaType MakePcmType(int channels, int rate);

// The bytes after the fixed part of a format block: the sequence header of the MPEG video
// blocks, the extra bytes of WAVEFORMATEX (cbSize, bounded by the block), the bytes after
// VIDEOINFOHEADER / VIDEOINFOHEADER2.
std::vector<uint8_t> FormatExtraData(const AM_MEDIA_TYPE& mt);

// The nearest frame rate MPEG-1/2 video can code for a frame time (100 ns units).
AVRational MpegFrameRate(REFERENCE_TIME frameTime);

// 100 ns units to and from a time base.
inline int64_t ToTimeBase(REFERENCE_TIME t, AVRational tb) { return av_rescale_q(t, AVRational{1, 10000000}, tb); }
inline REFERENCE_TIME FromTimeBase(int64_t v, AVRational tb) { return av_rescale_q(v, tb, AVRational{1, 10000000}); }

// The FFmpeg codec of a compressed stream's media type (subtype and, for FOURCC
// subtypes, the format tag), or AV_CODEC_ID_NONE.
AVCodecID CodecOfType(const AM_MEDIA_TYPE& mt);

// The media type a splitter's output pin offers for a demuxed stream: MPEG-1/2 video in
// MPEG1VIDEOINFO / MPEG2VIDEOINFO, other video in VIDEOINFOHEADER with the FourCC and the
// codec's setup bytes after it, MPEG audio in MPEG1WAVEFORMAT, other audio in WAVEFORMATEX
// with the setup bytes. False for a codec no filter here handles.
bool MakeStreamType(const AVCodecParameters& p, AVRational frameRate, CMediaType* mt);

}  // namespace pel::media
