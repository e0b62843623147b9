// One transform filter for every FFmpeg encoder the suite uses: uncompressed pictures or
// PCM in, one compressed sample per coded packet out. What differs between the encoders
// (codec, output type, settings interface, defaults) is one row of a table.
#pragma once

#include "platform/dshow/transform.h"
#include "platform/media/av.h"
#include "platform/media/media_filters.h"
#include "platform/media/media_format.h"

#include <mutex>
#include <vector>

namespace pel::media {

enum class EncoderCodec { MpegVideo, H264, Mpeg4, MsMpeg4V3, MsMpeg4V2, Wmv1, Wmv2, MpegAudioLayer2, Mp3, Aac, Wma2 };

struct EncoderKind {
  const CLSID* clsid;
  const char16_t* name;
  EncoderCodec codec;
  bool video;
  bool mpegConfig;     // answers IMpegEncoderConfig
  bool compressState;  // answers IAMVfwCompressDialogs (opaque state)
  DWORD fourcc;        // the output's FourCC (compressors of the category), else 0
  DWORD defaultKbps;
  DWORD defaultVersion;
};

// The table's row for a class, or null.
const EncoderKind* FindEncoderKind(REFCLSID clsid);
std::span<const EncoderKind> EncoderKinds();

class CAvEncoderFilter final : public CTransformFilter, public IMpegEncoderConfig, public IAMVfwCompressDialogs,
                               public IMpegEncoderGroups {
 public:
  CAvEncoderFilter(const EncoderKind& kind, IUnknown* outer, HRESULT* hr);
  ~CAvEncoderFilter() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  HRESULT CheckInputType(const CMediaType* mt) override;
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT StartStreaming() override;
  HRESULT StopStreaming() override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT EndFlush() override;

  // IMpegEncoderConfig
  HRESULT SetSettings(const DWORD* values) override;
  HRESULT GetSettings(DWORD* values) override;
  // IMpegEncoderGroups (the MPEG video encoder only)
  HRESULT SetClosedGroups(BOOL closed) override;
  HRESULT GetClosedGroups(BOOL* closed) override;
  // IAMVfwCompressDialogs: no dialogs; the state is 16 bytes ("PMC1", FourCC, kbit/s,
  // key frame interval in frames).
  HRESULT ShowDialog(int dialog, HWND) override;
  HRESULT GetState(void* state, int* size) override;
  HRESULT SetState(void* state, int size) override;
  HRESULT SendDriverMessage(int, long, long) override { return E_NOTIMPL; }

  // The bit rate and the key frame interval (in frames) of the next run, for filters that
  // hold an encoder inside.
  HRESULT SetRate(DWORD kbps, DWORD keyInterval);
  CTransformInputPin* Input() { return InputPin(); }
  CTransformOutputPin* Output() { return OutputPin(); }

  // Pictures or sample frames handed to the encoder, and packets delivered (tests).
  LONG FramesIn() const { return framesIn_; }
  LONG PacketsOut() const { return packetsOut_; }

 private:
  HRESULT OpenEncoder();
  void SetUpPictures(AVCodecContext* c, const PictureFormat& picture, bool mpeg2, const MpegEncoderSettings& s) const;
  std::vector<uint8_t> ProbeSetupBytes(const PictureFormat& picture) const;
  void CloseEncoder();
  HRESULT EncodePicture(IMediaSample* sample);
  HRESULT EncodeAudio(IMediaSample* sample);
  HRESULT SendAudioFrames(bool last);
  HRESULT Drain();
  HRESULT Fail(HRESULT hr, const char* what);
  MpegEncoderSettings Current() const;
  bool OutputIsMpeg2() const;

  const EncoderKind& kind_;
  mutable std::mutex settingsLock_;
  MpegEncoderSettings settings_;
  DWORD keyInterval_ = 15;
  std::atomic<bool> closedGroups_{false};

  CodecContextPtr codec_;
  FramePtr frame_;
  PacketPtr packet_;
  ScalerPtr scaler_;
  ResamplerPtr resampler_;
  struct FifoFree {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
  };
  std::unique_ptr<AVAudioFifo, FifoFree> fifo_;
  PictureFormat picture_{};
  PcmFormat pcm_{};
  int64_t nextPts_ = 0;
  int64_t lastPts_ = AV_NOPTS_VALUE;
  bool timeBaseSet_ = false;
  REFERENCE_TIME firstStart_ = 0;
  int64_t samplesSent_ = 0;
  bool flushed_ = false;
  std::atomic<LONG> framesIn_{0};
  std::atomic<LONG> packetsOut_{0};
};

}  // namespace pel::media
