// Decoders on libavcodec: one transform filter for every compressed type the splitters
// (ours and the suite's) deliver, PCM or uncompressed pictures out. Input that arrives in
// arbitrary pieces (PES payloads) goes through the codec's parser first. A damaged packet
// is skipped with a trace line; a run of them ends the stream with EC_ERRORABORT.
#pragma once

#include "platform/dshow/transform.h"
#include "platform/media/av.h"
#include "platform/media/media_format.h"

#include <vector>

namespace pel::media {

struct DecoderKind {
  const CLSID* clsid;
  const char16_t* name;
  bool video;
  std::vector<AVCodecID> codecs;
};

class CAvDecoderFilter final : public CTransformFilter {
 public:
  CAvDecoderFilter(const DecoderKind& kind, IUnknown* outer, HRESULT* hr);
  ~CAvDecoderFilter() override;

  HRESULT CheckInputType(const CMediaType* mt) override;
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT StartStreaming() override;
  HRESULT StopStreaming() override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT EndFlush() override;

  // A run of damaged packets this long ends the stream.
  static constexpr int kMaxBadPackets = 16;

 private:
  struct InputInfo {
    AVCodecID codec = AV_CODEC_ID_NONE;
    int width = 0, height = 0;
    REFERENCE_TIME frameTime = 0;
    int channels = 0, rate = 0, blockAlign = 0;
    int64_t bitRate = 0;
    std::vector<uint8_t> extra;
  };
  bool ReadInput(const CMediaType& mt, InputInfo* info) const;
  HRESULT Open();
  void Close();
  HRESULT Decode(const uint8_t* data, int size, int64_t pts);
  HRESULT SendPacket(AVPacket* packet);
  HRESULT DeliverFrame();
  HRESULT DeliverPicture();
  HRESULT DeliverAudio();

  const DecoderKind& kind_;
  InputInfo in_;
  CodecContextPtr codec_;
  struct ParserFree {
    void operator()(AVCodecParserContext* p) const { av_parser_close(p); }
  };
  std::unique_ptr<AVCodecParserContext, ParserFree> parser_;
  PacketPtr packet_;
  FramePtr frame_;
  ScalerPtr scaler_;
  ResamplerPtr resampler_;
  AVPixelFormat outPixel_ = AV_PIX_FMT_NONE;
  bool outBottomUp_ = false;
  int outWidth_ = 0, outHeight_ = 0, outStride_ = 0;
  long outImage_ = 0;
  int outChannels_ = 0, outRate_ = 0;
  int64_t samplesOut_ = 0;
  REFERENCE_TIME audioBase_ = -1;
  REFERENCE_TIME lastPicture_ = -1;
  int badRun_ = 0;
  bool failed_ = false;
};

}  // namespace pel::media
