#include "platform/hw/hw_encoder.h"

#include "platform/media/av.h"
#include "platform/win/trace.h"

#include <algorithm>
#include <cstring>

PEL_TRACE_CHANNEL(hw);

namespace pel::hw {

using namespace pel::media;

namespace {
constexpr int kIoBuffer = 64 * 1024;
// Above the multiplexer's half-second preload: with a first decoding time below it the
// multiplexer would move the whole group, and the groups would no longer join.
constexpr int64_t kTimeShiftMs = 1000;
}  // namespace

struct CHwMpegEncoder::Impl {
  CodecContextPtr video, audio;
  OutputFormatPtr mux;
  IoContextPtr io;
  ScalerPtr scaler;
  FramePtr picture, sound;
  PacketPtr packet;
  std::vector<std::int16_t> pending;  // PCM not yet a whole Layer-2 frame
  std::int64_t audioPts = 0;
  std::vector<std::uint8_t> staging;  // the group of pictures being written
  std::vector<std::uint8_t> ready;    // whole groups of pictures, not yet handed out
  std::vector<EncodedPicture> readyPictures;  // an elementary stream's pictures in `ready`
  int width = 0, height = 0;
  bool segmentOpen = false;
  std::int64_t segmentPictures = 0;  // pictures of the group being written
  EncoderSettings settings;
  EncodedOutput output = EncodedOutput::ProgramStream;
  EncodedVideo codec = EncodedVideo::Mpeg2;

  static int Write(void* opaque, uint8_t* buf, int size) {
    auto* self = static_cast<Impl*>(opaque);
    self->staging.insert(self->staging.end(), buf, buf + size);
    return size;
  }

  // Each group of pictures is a complete program stream of its own (pack and system
  // headers first, the end code last), so that wherever a recording stops, what was
  // handed out ends on a whole picture. The time stamps run on across groups.
  HRESULT StartSegment() {
    // MPEG-2 video goes into an MPEG-2 program stream, MPEG-1 video into an MPEG-1 system stream.
    const AVOutputFormat* of = av_guess_format(codec == EncodedVideo::Mpeg1 ? "mpeg" : "vob", nullptr, nullptr);
    if (!of) return VFW_E_UNSUPPORTED_STREAM;
    AVFormatContext* fc = nullptr;
    int r = avformat_alloc_output_context2(&fc, of, nullptr, nullptr);
    if (r < 0 || !fc) return HResultFromAv(r < 0 ? r : AVERROR(ENOMEM));
    mux.reset(fc);
    fc->pb = io.get();
    fc->flags |= AVFMT_FLAG_CUSTOM_IO;
    for (AVCodecContext* c : {video.get(), audio.get()}) {
      AVStream* st = avformat_new_stream(fc, nullptr);
      if (!st) return E_OUTOFMEMORY;
      r = avcodec_parameters_from_context(st->codecpar, c);
      if (r < 0) return HResultFromAv(r);
      st->time_base = c->time_base;
    }
    r = avformat_write_header(fc, nullptr);
    if (r < 0) return HResultFromAv(r);
    segmentOpen = true;
    segmentPictures = 0;
    return S_OK;
  }
  HRESULT EndSegment() {
    if (!segmentOpen) return S_OK;
    segmentOpen = false;
    const int r = av_write_trailer(mux.get());
    avio_flush(io.get());
    mux.reset();
    if (r < 0) return HResultFromAv(r);
    if (settings.padToBitrate) Pad();
    ready.insert(ready.end(), staging.begin(), staging.end());
    staging.clear();
    return S_OK;
  }

  // Fills the finished group with padding packets (stream 0xBE, ignored by every reader) up
  // to the bytes its pictures take at the video and sound bit rates; before the end code
  // when the group has one.
  void Pad() {
    const std::int64_t bitsPerSecond = static_cast<std::int64_t>(settings.videoKbps + settings.audioKbps) * 1000;
    const std::int64_t target = bitsPerSecond / 8 * segmentPictures * settings.rateDen / settings.rateNum;
    std::int64_t missing = target - static_cast<std::int64_t>(staging.size());
    if (missing < 6) return;
    static constexpr std::uint8_t kEndCode[4] = {0, 0, 1, 0xB9};
    const bool ends = staging.size() >= 4 && std::equal(kEndCode, kEndCode + 4, staging.end() - 4);
    std::vector<std::uint8_t> padding;
    padding.reserve(static_cast<size_t>(missing));
    while (missing >= 6) {
      const std::int64_t body = std::min<std::int64_t>(missing - 6, 0xFFFF);
      padding.insert(padding.end(), {0, 0, 1, 0xBE, static_cast<std::uint8_t>(body >> 8), static_cast<std::uint8_t>(body)});
      padding.insert(padding.end(), static_cast<size_t>(body), 0xFF);
      missing -= body + 6;
    }
    staging.insert(ends ? staging.end() - 4 : staging.end(), padding.begin(), padding.end());
  }

  // Appends the finished bytes (and an elementary stream's pictures) to the caller's.
  void HandOut(std::vector<std::uint8_t>* out, std::vector<EncodedPicture>* pictures) {
    if (pictures)
      for (EncodedPicture p : readyPictures) {
        p.offset += out->size();
        pictures->push_back(p);
      }
    readyPictures.clear();
    out->insert(out->end(), ready.begin(), ready.end());
    ready.clear();
  }

  HRESULT Drain(AVCodecContext* c) {
    for (;;) {
      int r = avcodec_receive_packet(c, packet.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return S_OK;
      if (r < 0) return HResultFromAv(r);
      const int index = c == video.get() ? 0 : 1;
      if (output == EncodedOutput::VideoElementary) {  // the coded pictures as they come
        EncodedPicture picture;
        picture.offset = ready.size();
        picture.shows = packet->pts;
        // With B pictures, every other picture is decoded before it is shown.
        picture.decodesEarly = c->max_b_frames > 0 && packet->pts != packet->dts;
        readyPictures.push_back(picture);
        ready.insert(ready.end(), packet->data, packet->data + packet->size);
        av_packet_unref(packet.get());
        continue;
      }
      if (index == 0 && (packet->flags & AV_PKT_FLAG_KEY)) {
        HRESULT hr = EndSegment();
        if (SUCCEEDED(hr)) hr = StartSegment();
        if (FAILED(hr)) return hr;
      }
      if (!segmentOpen) {  // sound before the first picture: it waits for the next run
        av_packet_unref(packet.get());
        continue;
      }
      AVStream* s = mux->streams[index];
      av_packet_rescale_ts(packet.get(), c->time_base, s->time_base);
      // The pictures' decoding times start before 0 (they are reordered): every time
      // stamp moves up by one second, the same in every group, so that none is negative
      // and the groups join without a step.
      const int64_t shift = av_rescale_q(kTimeShiftMs, AVRational{1, 1000}, s->time_base);
      if (packet->pts != AV_NOPTS_VALUE) packet->pts += shift;
      if (packet->dts != AV_NOPTS_VALUE) packet->dts += shift;
      packet->stream_index = s->index;
      if (index == 0) ++segmentPictures;
      r = av_interleaved_write_frame(mux.get(), packet.get());
      if (r < 0) {
        PEL_TRACE(hw, "encoder: mux write failed: %s", AvErrorText(r).c_str());
        return HResultFromAv(r);
      }
    }
  }
};

HRESULT CheckEncoderSettings(const EncoderSettings& in, EncodedOutput output, EncoderSettings* fixed,
                             std::string* why) {
  auto refuse = [&](const char* text) {
    if (why) *why = text;
    return E_INVALIDARG;
  };
  EncoderSettings s = in;
  if (s.width < 64 || s.width > 720 || s.width % 2 || s.height < 64 || s.height > 576 || s.height % 2)
    return refuse("picture size outside 64..720 by 64..576 (even sizes)");
  // The frame rates of the MPEG video headers the chip writes.
  static constexpr int kRates[][2] = {{24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}};
  bool rate = false;
  for (const auto& r : kRates)
    if (static_cast<std::int64_t>(s.rateNum) * r[1] == static_cast<std::int64_t>(r[0]) * s.rateDen && s.rateDen > 0) {
      s.rateNum = r[0], s.rateDen = r[1];
      rate = true;
    }
  if (!rate) return refuse("frame rate other than 23.976, 24, 25, 29.97 or 30");
  if (s.videoKbps < 300 || s.videoKbps > 15000) return refuse("video bit rate outside 300..15000 kbit/s");
  if (s.peakKbps == 0) s.peakKbps = std::min(s.videoKbps * 3 / 2, 15000);
  if (s.peakKbps < s.videoKbps || s.peakKbps > 15000) return refuse("peak bit rate below the video bit rate or above 15000 kbit/s");
  if (s.audioRate != 32000 && s.audioRate != 44100 && s.audioRate != 48000)
    return refuse("sound rate other than 32000, 44100 or 48000 Hz");
  bool kbps = false;
  for (int k : kLayer2Kbps)
    if (!kbps && s.audioKbps > 0 && s.audioKbps <= k) {
      s.audioKbps = k;
      kbps = true;
    }
  if (!kbps) return refuse("sound bit rate outside 1..384 kbit/s");
  if (s.gop < 1 || s.gop > 60) return refuse("group of pictures outside 1..60");
  if (output == EncodedOutput::ProgramStream && IsMpeg4(s.video))
    return refuse("MPEG-4 video in a program stream");
  if (fixed) *fixed = s;
  return S_OK;
}

CHwMpegEncoder::CHwMpegEncoder() { InitAv(); }
CHwMpegEncoder::~CHwMpegEncoder() { Close(); }

void CHwMpegEncoder::Close() { impl_.reset(); }

HRESULT CHwMpegEncoder::Open(int width, int height) {
  EncoderSettings settings;
  settings.width = width;
  settings.height = height;
  return Open(settings, EncodedOutput::ProgramStream);
}

HRESULT CHwMpegEncoder::Open(const EncoderSettings& wanted, EncodedOutput output) {
  Close();
  EncoderSettings s;
  std::string why;
  HRESULT hr = CheckEncoderSettings(wanted, output, &s, &why);
  if (FAILED(hr)) {
    PEL_TRACE(hw, "encoder: %s", why.c_str());
    return hr;
  }
  auto m = std::make_unique<Impl>();
  m->width = s.width;
  m->height = s.height;
  m->output = output;
  m->codec = s.video;
  m->settings = s;
  const AVCodecID id = s.video == EncodedVideo::Mpeg1   ? AV_CODEC_ID_MPEG1VIDEO
                       : IsMpeg4(s.video)                ? AV_CODEC_ID_MPEG4
                                                        : AV_CODEC_ID_MPEG2VIDEO;
  const AVCodec* vc = avcodec_find_encoder(id);
  const AVCodec* ac = avcodec_find_encoder(AV_CODEC_ID_MP2);
  if (!vc || !ac) return VFW_E_UNSUPPORTED_STREAM;

  m->video.reset(avcodec_alloc_context3(vc));
  m->audio.reset(avcodec_alloc_context3(ac));
  m->packet = NewPacket();
  m->picture = NewFrame();
  m->sound = NewFrame();
  if (!m->video || !m->audio || !m->packet || !m->picture || !m->sound) return E_OUTOFMEMORY;

  AVCodecContext* v = m->video.get();
  v->width = s.width;
  v->height = s.height;
  v->pix_fmt = AV_PIX_FMT_YUV420P;
  v->time_base = AVRational{s.rateDen, s.rateNum};
  v->framerate = AVRational{s.rateNum, s.rateDen};
  v->bit_rate = static_cast<int64_t>(s.videoKbps) * 1000;
  v->rc_max_rate = static_cast<int64_t>(s.peakKbps) * 1000;
  v->rc_buffer_size = 1835008;
  v->gop_size = s.gop;
  v->max_b_frames = s.gop > 2 ? 2 : 0;
  AVDictionary* options = nullptr;
  if (s.closedGop) {
    v->flags |= AV_CODEC_FLAG_CLOSED_GOP;
    // Closed groups come at the fixed interval only (no extra group at a scene change).
    av_dict_set(&options, "sc_threshold", "1000000000", 0);
  }
  // Square pixels of a 4:3 picture on the 704/720 sampled line.
  v->sample_aspect_ratio = av_div_q(AVRational{4, 3}, AVRational{s.width, s.height});
  int r = avcodec_open2(v, vc, &options);
  av_dict_free(&options);
  if (r < 0) {
    PEL_TRACE(hw, "encoder: the video encoder did not open: %s", AvErrorText(r).c_str());
    return HResultFromAv(r);
  }

  AVCodecContext* a = m->audio.get();
  a->sample_rate = s.audioRate;
  a->sample_fmt = AV_SAMPLE_FMT_S16;
  av_channel_layout_default(&a->ch_layout, kChannels);
  a->bit_rate = static_cast<int64_t>(s.audioKbps) * 1000;
  a->time_base = AVRational{1, s.audioRate};
  r = avcodec_open2(a, ac, nullptr);
  if (r < 0) return HResultFromAv(r);

  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
  if (!buffer) return E_OUTOFMEMORY;
  m->io.reset(avio_alloc_context(buffer, kIoBuffer, 1, m.get(), nullptr, &Impl::Write, nullptr));
  if (!m->io) {
    av_free(buffer);
    return E_OUTOFMEMORY;
  }

  m->scaler.reset(sws_getContext(s.width, s.height, AV_PIX_FMT_YUYV422, s.width, s.height, AV_PIX_FMT_YUV420P,
                                 SWS_BILINEAR, nullptr, nullptr, nullptr));
  m->picture->format = AV_PIX_FMT_YUV420P;
  m->picture->width = s.width;
  m->picture->height = s.height;
  if (!m->scaler || av_frame_get_buffer(m->picture.get(), 0) < 0) return E_OUTOFMEMORY;
  m->sound->format = AV_SAMPLE_FMT_S16;
  m->sound->nb_samples = a->frame_size;
  m->sound->sample_rate = s.audioRate;
  av_channel_layout_copy(&m->sound->ch_layout, &a->ch_layout);
  if (av_frame_get_buffer(m->sound.get(), 0) < 0) return E_OUTOFMEMORY;
  impl_ = std::move(m);
  impl_->pending.reserve(static_cast<size_t>(s.audioRate) * kChannels);
  return S_OK;
}

HRESULT CHwMpegEncoder::Encode(const std::uint8_t* yuy2, std::int64_t frame, const std::int16_t* pcm, size_t pcmFrames,
                               std::vector<std::uint8_t>* out, std::vector<EncodedPicture>* pictures) {
  if (!impl_) return E_UNEXPECTED;
  Impl& m = *impl_;

  int r = av_frame_make_writable(m.picture.get());
  if (r < 0) return HResultFromAv(r);
  const std::uint8_t* src[1] = {yuy2};
  const int srcStride[1] = {m.width * 2};
  sws_scale(m.scaler.get(), src, srcStride, 0, m.height, m.picture->data, m.picture->linesize);
  m.picture->pts = frame;
  r = avcodec_send_frame(m.video.get(), m.picture.get());
  if (r < 0) return HResultFromAv(r);
  HRESULT hr = m.Drain(m.video.get());
  if (FAILED(hr)) return hr;

  if (m.output == EncodedOutput::VideoElementary) pcmFrames = 0;  // the pictures only
  m.pending.insert(m.pending.end(), pcm, pcm + pcmFrames * kChannels);
  const size_t step = static_cast<size_t>(m.audio->frame_size) * kChannels;
  size_t used = 0;
  while (m.pending.size() - used >= step) {
    r = av_frame_make_writable(m.sound.get());
    if (r < 0) return HResultFromAv(r);
    std::memcpy(m.sound->data[0], m.pending.data() + used, step * sizeof(std::int16_t));
    used += step;
    m.sound->pts = m.audioPts;
    m.audioPts += m.audio->frame_size;
    r = avcodec_send_frame(m.audio.get(), m.sound.get());
    if (r < 0) return HResultFromAv(r);
    hr = m.Drain(m.audio.get());
    if (FAILED(hr)) return hr;
  }
  m.pending.erase(m.pending.begin(), m.pending.begin() + static_cast<std::ptrdiff_t>(used));
  m.HandOut(out, pictures);
  return S_OK;
}

HRESULT CHwMpegEncoder::Finish(std::vector<std::uint8_t>* out, std::vector<EncodedPicture>* pictures) {
  if (!impl_) return E_UNEXPECTED;
  Impl& m = *impl_;
  // The video encoder gives up the pictures it holds back (B pictures wait for the next
  // anchor); the sound encoder's remainder of less than a frame is left out.
  int r = avcodec_send_frame(m.video.get(), nullptr);
  if (r < 0 && r != AVERROR_EOF) return HResultFromAv(r);
  HRESULT hr = m.Drain(m.video.get());
  if (SUCCEEDED(hr) && m.output == EncodedOutput::ProgramStream) {
    r = avcodec_send_frame(m.audio.get(), nullptr);
    if (r < 0 && r != AVERROR_EOF) return HResultFromAv(r);
    hr = m.Drain(m.audio.get());
    if (SUCCEEDED(hr)) hr = m.EndSegment();
  }
  if (FAILED(hr)) return hr;
  m.HandOut(out, pictures);
  return S_OK;
}

}  // namespace pel::hw
