// The encoded output pins of the hardware-encoder cards: an MPEG program stream (the
// "MPEG Stream" pin of the capture filters, the output of the M775's encoder) or a video
// elementary stream (the outputs of the separate VES encoders). They encode the test card
// and the tone with the settings the card was programmed with (encoder_program.h), which
// are read when the stream starts.
//
// IAMStreamConfig offers one 128-byte capability record per picture size (per video
// format and size on an elementary stream: DivX, MPEG-2, MPEG-1, MPEG-4). Its media types carry no frame time and no bit
// rate (0: as programmed); SetFormat takes the size and video format of such a type, and
// a frame time or bit rate when the type carries one.
#pragma once

#include "platform/hw/hw_encoder.h"
#include "platform/hw/live_stream.h"
#include "platform/hw/sim_filters.h"
#include "platform/hw/test_card.h"

#include <vector>

namespace pel::hw {

inline constexpr GUID MEDIASUBTYPE_MP4S = FourccSubtype(MakeFourcc('M', 'P', '4', 'S'));
inline constexpr GUID MEDIASUBTYPE_DIVX_VES = FourccSubtype(MakeFourcc('D', 'I', 'V', 'X'));

// The media type of an encoded stream with these settings; with `programmed` false the
// frame time and the bit rate are left 0 (the capability records' types).
CMediaType EncodedType(const EncoderSettings& settings, EncodedOutput output, bool programmed = true);

class CEncodedStream final : public CLiveStream {
 public:
  static constexpr LONG kBufferBytes = 512 * 1024;
  // The picture sizes the encoder makes, largest first.
  static constexpr CapsSize kSizes[] = {{720, 480}, {704, 480}, {640, 480}, {480, 480}, {352, 480}, {352, 240}, {320, 240}};

  CEncodedStream(HRESULT* hr, CSource* f, const WCHAR* name, std::shared_ptr<CSimCard> card, EncodedOutput output);

  HRESULT GetNumberOfCapabilities(int* count, int* size) override;
  HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** mt, BYTE* caps) override;
  HRESULT SetFormat(AM_MEDIA_TYPE* mt) override;
  HRESULT GetFormat(AM_MEDIA_TYPE** mt) override;
  HRESULT GetMediaType(CMediaType* mt) override;
  using CLiveStream::GetMediaType;
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* req) override;

 protected:
  HRESULT OnThreadCreate() override;
  HRESULT OnThreadDestroy() override;
  HRESULT AcceptFormat(CMediaType& mt) override;
  REFERENCE_TIME BufferStart(std::int64_t n) override { return running_.FrameStart(n); }
  HRESULT Fill(IMediaSample* sample, const CSimCard::Signal& signal, std::int64_t n) override;
  // A program stream's sample is a sync point when it begins a group of pictures (the
  // bytes of a group larger than a buffer go out in several samples; a sample never holds
  // the end of one group and the start of the next). An elementary stream's sample holds
  // one coded picture, stamped with the time the picture is shown (the pictures go out in
  // coding order, so the times do not always rise from one sample to the next).
  HRESULT FillBuffer(IMediaSample* sample) override;
  // The encoder's last pictures (a program stream's last group, whole), then the end.
  HRESULT EndTail() override;

 private:
  // The card's programming as this output makes it (a program stream is never MPEG-4).
  EncoderSettings Programmed() const;
  // Moves the next bytes of out_ into the sample (S_FALSE: none are ready).
  HRESULT TakeOut(IMediaSample* sample);
  // An elementary stream's sample: the time its picture is shown (none for the rest of a
  // picture larger than a buffer).
  void StampPicture(IMediaSample* sample);
  int VideoKinds() const { return output_ == EncodedOutput::ProgramStream ? 1 : 4; }
  const EncodedOutput output_;
  EncoderSettings running_;
  std::unique_ptr<CTestCard> picture_card_;
  CHwMpegEncoder encoder_;
  std::vector<std::uint8_t> picture_, out_;
  std::vector<size_t> groupStarts_;  // offsets in out_ where a group of pictures begins
  std::vector<EncodedPicture> pictures_;  // an elementary stream's pictures in out_
  bool syncPoint_ = true;
  std::int64_t shows_ = -1;  // the picture the sample being filled begins (-1: none)
  std::vector<std::int16_t> pcm_;
};

}  // namespace pel::hw
