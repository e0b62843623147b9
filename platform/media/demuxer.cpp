/*
 * Runs libavformat on a caller's read function and turns its packets, times and stream parameters
 * into the units used here. The ways of opening end in OpenContext, which wires ReadCallback and
 * SeekCallback to an I/O context; the two share pos_ and size_, and a failed read leaves its
 * HRESULT in readError_ for OpenContext and Read to return. Read and Seek need a successful open
 * and give E_UNEXPECTED without one. ReadMediaInfo opens a file with a demuxer of its own and
 * copies out what the probe found.
 */
#include "platform/media/demuxer.h"

#include "platform/media/media_format.h"

#include "platform/win/trace.h"

#include "platform/win/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstring>

PEL_TRACE_CHANNEL(media);

namespace pel::media {

namespace {
constexpr int kIoBuffer = 64 * 1024;
constexpr int64_t kProbeBytes = 4 * 1024 * 1024;
}  // namespace

CAvDemuxer::CAvDemuxer() { InitAv(); }
CAvDemuxer::~CAvDemuxer() {
  // The format context goes before io_ because its pb points there.
  fmt_.reset();
  io_.reset();
}

int CAvDemuxer::ReadCallback(void* opaque, uint8_t* buffer, int size) {
  auto* self = static_cast<CAvDemuxer*>(opaque);
  // A growing source is asked for its size when this read would pass the known end. The larger
  // value is kept, so size_ never shrinks.
  if (self->sizeNow_ && self->size_ >= 0 && self->pos_ + size > self->size_)
    self->size_ = std::max(self->size_, self->sizeNow_());
  if (self->size_ >= 0 && self->pos_ >= self->size_) return AVERROR_EOF;
  int n = size;
  // The last read is cut to what remains: with size_ 100000 and pos_ 65536, a request for 65536
  // bytes becomes 34464.
  if (self->size_ >= 0) n = static_cast<int>(std::min<int64_t>(n, self->size_ - self->pos_));
  int got = 0;
  const HRESULT hr = self->read_(self->pos_, n, buffer, &got);
  if (FAILED(hr)) {
    // libavformat sees just EIO, so the reader's own code is kept here.
    self->readError_ = hr;
    return AVERROR(EIO);
  }
  if (got <= 0) return AVERROR_EOF;
  self->pos_ += got;
  return got;
}

int64_t CAvDemuxer::SeekCallback(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<CAvDemuxer*>(opaque);
  // AVSEEK_FORCE is a hint added to whence; left in, it would make the comparisons below fail.
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) {
    if (self->sizeNow_ && self->size_ >= 0) self->size_ = std::max(self->size_, self->sizeNow_());
    return self->size_ >= 0 ? self->size_ : -1;
  }
  int64_t to = offset;
  if (whence == SEEK_CUR) to = self->pos_ + offset;
  else if (whence == SEEK_END) {
    if (self->size_ < 0) return -1;
    to = self->size_ + offset;
  } else if (whence != SEEK_SET) {
    return -1;
  }
  if (to < 0) return -1;
  // Moves the position without touching the source. A place past the known end is accepted, and
  // the next read there reports the end.
  self->pos_ = to;
  return to;
}

HRESULT CAvDemuxer::OpenContext() {
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBuffer));
  if (!buffer) return E_OUTOFMEMORY;
  io_.reset(avio_alloc_context(buffer, kIoBuffer, 0, this, ReadCallback, nullptr, SeekCallback));
  if (!io_) {
    // No I/O context took the buffer over, so it still has to be freed here.
    av_free(buffer);
    return E_OUTOFMEMORY;
  }
  AVFormatContext* ctx = avformat_alloc_context();
  if (!ctx) return E_OUTOFMEMORY;
  ctx->pb = io_.get();
  // Tells libavformat that pb belongs to the caller, so closing the format context leaves it
  // alone.
  ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
  ctx->probesize = kProbeBytes;
  ctx->max_analyze_duration = 5 * AV_TIME_BASE;
  // avformat_open_input frees the context on failure.
  int err = avformat_open_input(&ctx, nullptr, nullptr, nullptr);
  if (err < 0) {
    PEL_TRACE(media, "no format found: %s", AvErrorText(err).c_str());
    // The reader's failure wins over the library's error, which would read as an unknown format.
    if (FAILED(readError_)) return readError_;
    return err == AVERROR_INVALIDDATA ? VFW_E_UNSUPPORTED_STREAM : HResultFromAv(err);
  }
  fmt_.reset(ctx);
  err = avformat_find_stream_info(ctx, nullptr);
  if (err < 0) {
    PEL_TRACE(media, "stream parameters not found: %s", AvErrorText(err).c_str());
    fmt_.reset();
    if (FAILED(readError_)) return readError_;
    return VFW_E_INVALID_FILE_FORMAT;
  }
  if (ctx->nb_streams == 0) {
    fmt_.reset();
    return VFW_E_INVALID_FILE_FORMAT;
  }
  return S_OK;
}

HRESULT CAvDemuxer::Open(ReadAt read, int64_t size) {
  if (fmt_) return E_UNEXPECTED;
  read_ = std::move(read);
  size_ = size;
  pos_ = 0;
  return OpenContext();
}

HRESULT CAvDemuxer::OpenMemory(const uint8_t* data, size_t size) {
  // The bytes are copied, so the caller's buffer need not outlive this call.
  memory_.assign(data, data + size);
  return Open(
      [this](int64_t pos, int n, uint8_t* out, int* got) {
        *got = 0;
        if (pos < 0 || pos >= static_cast<int64_t>(memory_.size())) return S_OK;
        *got = static_cast<int>(std::min<int64_t>(n, static_cast<int64_t>(memory_.size()) - pos));
        std::memcpy(out, memory_.data() + pos, static_cast<size_t>(*got));
        return S_OK;
      },
      static_cast<int64_t>(size));
}

HRESULT CAvDemuxer::OpenFile(const std::string& path) {
  pel::CUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return HRESULT_FROM_WIN32(::Win32ErrorFromErrno(errno));
  struct stat st{};
  // Directories, pipes and devices are refused: the reader below needs a size and reads at given
  // positions.
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return E_INVALIDARG;
  file_ = std::move(fd);
  // The lambda holds the bare descriptor number, valid for as long as file_ keeps it open.
  const int raw = file_.Get();
  return Open(
      [raw](int64_t pos, int n, uint8_t* out, int* got) {
        *got = 0;
        for (;;) {
          const ssize_t r = ::pread(raw, out, static_cast<size_t>(n), pos);
          if (r < 0 && errno == EINTR) continue;
          if (r < 0) return HRESULT_FROM_WIN32(::Win32ErrorFromErrno(errno));
          *got = static_cast<int>(r);
          return S_OK;
        }
      },
      st.st_size);
}

HRESULT CAvDemuxer::Read(AVPacket* packet) {
  if (!fmt_) return E_UNEXPECTED;
  const int err = av_read_frame(fmt_.get(), packet);
  if (err == AVERROR_EOF) return S_FALSE;
  if (err < 0) {
    if (FAILED(readError_)) return readError_;
    // A reader that ran off its end after damage is the end of the stream too.
    if (avio_feof(fmt_->pb)) return S_FALSE;
    PEL_TRACE(media, "demuxing stopped: %s", AvErrorText(err).c_str());
    return HResultFromAv(err);
  }
  return S_OK;
}

HRESULT CAvDemuxer::Seek(REFERENCE_TIME t) {
  if (!fmt_) return E_UNEXPECTED;
  // Formats without an index (program streams) are searched by their time stamps, which
  // find a pack near t but not its key frame: start a second early, the decoders drop the
  // pictures before t.
  const REFERENCE_TIME early = (fmt_->iformat->flags & AVFMT_GENERIC_INDEX) || !fmt_->nb_streams ? 0 : 10000000;
  // From 100 ns to microseconds: t = 50000000 (5 s) less the early second gives 4000000. Within
  // the first second the result stays at 0.
  int64_t ts = av_rescale(std::max<REFERENCE_TIME>(t - early, 0), AV_TIME_BASE, 10000000);
  if (fmt_->start_time != AV_NOPTS_VALUE) ts += fmt_->start_time;
  // ts is also the upper limit, so the seek does not land after the time asked for.
  const int err = avformat_seek_file(fmt_.get(), -1, INT64_MIN, ts, ts, AVSEEK_FLAG_BACKWARD);
  return HResultFromAv(err);
}

REFERENCE_TIME CAvDemuxer::Duration() const {
  if (!fmt_ || fmt_->duration == AV_NOPTS_VALUE || fmt_->duration < 0) return 0;
  return av_rescale(fmt_->duration, 10000000, AV_TIME_BASE);
}

REFERENCE_TIME CAvDemuxer::PacketTime(const AVPacket* packet) const {
  if (!fmt_ || packet->stream_index < 0 || packet->stream_index >= static_cast<int>(fmt_->nb_streams)) return -1;
  const AVStream* s = fmt_->streams[packet->stream_index];
  // Without a presentation time the decoding time stands in.
  int64_t t = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
  if (t == AV_NOPTS_VALUE) return -1;
  int64_t start = 0;
  // Times count from the file's start: with a 1/90000 time base and a start of 500000
  // microseconds, 45000 ticks come off, and pts 135000 becomes 1 s.
  if (fmt_->start_time != AV_NOPTS_VALUE) start = av_rescale_q(fmt_->start_time, AV_TIME_BASE_Q, s->time_base);
  const REFERENCE_TIME r = FromTimeBase(t - start, s->time_base);
  // A packet from before the start gets 0, since -1 means no time.
  return r < 0 ? 0 : r;
}

const MediaStreamInfo* MediaInfo::First(MediaStreamInfo::Kind kind) const {
  for (const auto& s : streams)
    if (s.kind == kind) return &s;
  return nullptr;
}

HRESULT ReadMediaInfo(const std::string& path, MediaInfo* info) {
  if (!info) return E_POINTER;
  CAvDemuxer d;
  HRESULT hr = d.OpenFile(path);
  if (FAILED(hr)) return hr;
  const AVFormatContext* ctx = d.Context();
  // Filled apart from *info, which stays untouched when the file cannot be opened.
  MediaInfo out;
  out.container = ctx->iformat ? ctx->iformat->name : "";
  out.duration = d.Duration();
  out.bitRate = ctx->bit_rate;
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) out.fileSize = st.st_size;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVStream* s = ctx->streams[i];
    const AVCodecParameters* p = s->codecpar;
    MediaStreamInfo m;
    m.kind = p->codec_type == AVMEDIA_TYPE_VIDEO   ? MediaStreamInfo::kVideo
             : p->codec_type == AVMEDIA_TYPE_AUDIO ? MediaStreamInfo::kAudio
                                                   : MediaStreamInfo::kOther;
    m.codec = avcodec_get_name(p->codec_id);
    m.width = p->width;
    m.height = p->height;
    // The average rate is preferred, then r_frame_rate; with neither, frameRate stays 0.
    if (s->avg_frame_rate.num > 0 && s->avg_frame_rate.den > 0) m.frameRate = av_q2d(s->avg_frame_rate);
    else if (s->r_frame_rate.num > 0 && s->r_frame_rate.den > 0) m.frameRate = av_q2d(s->r_frame_rate);
    m.sampleRate = p->sample_rate;
    m.channels = p->ch_layout.nb_channels;
    m.bitRate = p->bit_rate;
    if (s->duration != AV_NOPTS_VALUE && s->duration > 0) m.duration = FromTimeBase(s->duration, s->time_base);
    out.streams.push_back(std::move(m));
  }
  *info = std::move(out);
  return S_OK;
}

}  // namespace pel::media
