// Demuxing on libavformat over any byte reader (a pulled source pin, a file, a buffer),
// and the media-information reader built on it: durations, codecs, picture sizes and
// rates of AVI, MP4, MPEG and Windows Media files.
#pragma once

#include "platform/dshow/media_types.h"
#include "platform/media/av.h"
#include "platform/win/unique_fd.h"

#include <functional>
#include <string>
#include <vector>

namespace pel::media {

class CAvDemuxer {
 public:
  // Reads up to n bytes at pos into out; *got gets how many (0 at the end).
  using ReadAt = std::function<HRESULT(int64_t pos, int n, uint8_t* out, int* got)>;

  CAvDemuxer();
  ~CAvDemuxer();
  CAvDemuxer(const CAvDemuxer&) = delete;
  CAvDemuxer& operator=(const CAvDemuxer&) = delete;

  // Probes the format of size bytes (size < 0: unknown) and the streams' parameters.
  // VFW_E_UNSUPPORTED_STREAM when no format matches, VFW_E_INVALID_FILE_FORMAT for data
  // that cannot be read as the format found; a read failure as its HRESULT.
  HRESULT Open(ReadAt read, int64_t size);
  HRESULT OpenFile(const std::string& path);
  HRESULT OpenMemory(const uint8_t* data, size_t size);
  // For a source that grows while it is read (a recording still being written): the
  // size is asked again whenever a read reaches the size known.
  void FollowSize(std::function<int64_t()> sizeNow) { sizeNow_ = std::move(sizeNow); }

  AVFormatContext* Context() const { return fmt_.get(); }
  // The next packet: S_OK, S_FALSE at the end, an error when the data cannot go on.
  HRESULT Read(AVPacket* packet);
  // Seeks every stream to the key frame at or before t (100 ns from the start).
  HRESULT Seek(REFERENCE_TIME t);
  // The whole length, 0 when unknown.
  REFERENCE_TIME Duration() const;
  // A packet's presentation time in 100 ns from the file's start, or -1 without one.
  REFERENCE_TIME PacketTime(const AVPacket* packet) const;

 private:
  static int ReadCallback(void* self, uint8_t* buffer, int size);
  static int64_t SeekCallback(void* self, int64_t offset, int whence);
  HRESULT OpenContext();

  ReadAt read_;
  std::function<int64_t()> sizeNow_;
  int64_t size_ = -1;
  int64_t pos_ = 0;
  HRESULT readError_ = S_OK;
  std::vector<uint8_t> memory_;
  pel::CUniqueFd file_;
  IoContextPtr io_;       // outlives the format context below
  InputFormatPtr fmt_;
};

struct MediaStreamInfo {
  enum Kind { kVideo, kAudio, kOther };
  Kind kind = kOther;
  std::string codec;  // FFmpeg's codec name ("mpeg2video", "h264", "wmav2", ...)
  int width = 0;
  int height = 0;
  double frameRate = 0;
  int sampleRate = 0;
  int channels = 0;
  int64_t bitRate = 0;
  REFERENCE_TIME duration = 0;
};

struct MediaInfo {
  std::string container;  // FFmpeg's format name ("avi", "mov,mp4,m4a,3gp,3g2,mj2", "asf", "mpeg")
  REFERENCE_TIME duration = 0;  // 100 ns units, 0 when unknown
  int64_t fileSize = 0;
  int64_t bitRate = 0;
  std::vector<MediaStreamInfo> streams;
  const MediaStreamInfo* First(MediaStreamInfo::Kind kind) const;
};

// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for a missing file, the demuxer's errors for
// one it cannot read; info is only written on success.
HRESULT ReadMediaInfo(const std::string& path, MediaInfo* info);

}  // namespace pel::media
