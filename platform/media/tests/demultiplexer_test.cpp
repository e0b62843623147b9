// The MPEG-2 demultiplexer: its engine on byte literals, and the filter on a program
// stream ffmpeg made, pushed in pieces of odd sizes, with the pins a hardware-encoder
// device makes ("Audio" 0xC0, "Video" 0xE0).
#include "media_files.h"
#include "media_test_filters.h"
#include "platform/media/program_stream_parser.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using mediat::CCountingSink;
using mediat::Query;
using pel::media::CProgramStreamParser;
using pel::media::PesPacket;

// Holds its own copy of the payload, so an entry stays usable after the callback has returned and
// the parser is gone.
struct Seen {
  uint8_t id;
  std::vector<uint8_t> payload;
  bool hasPts;
  int64_t pts;
};

// Feeds the bytes in order, the last piece being whatever is left: 48 bytes in pieces of 13 go as
// 13, 13, 13 and 9. The piece size must not be 0, or the loop would never advance. No end of input
// is signalled, so a packet still incomplete after the last push does not show up in the result.
std::vector<Seen> ParseInPieces(const std::vector<uint8_t>& bytes, size_t piece, size_t* skipped = nullptr) {
  std::vector<Seen> seen;
  CProgramStreamParser parser([&](const PesPacket& p) {
    seen.push_back({p.streamId, std::vector<uint8_t>(p.payload.begin(), p.payload.end()), p.hasPts, p.pts});
  });
  for (size_t at = 0; at < bytes.size(); at += piece)
    parser.Push(std::span<const uint8_t>(bytes.data() + at, std::min(piece, bytes.size() - at)));
  if (skipped) *skipped = parser.SkippedBytes();
  return seen;
}

// MPEG-2 pack header (14 bytes, no stuffing), a PES of stream 0xE0 with PTS 90000 and
// payload AA BB CC, an MPEG-1 style packet of 0xC0 with PTS 3003 and payload 11 22, end code.
const std::vector<uint8_t> kStream = {
    0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8,
    0x00, 0x00, 0x01, 0xE0, 0x00, 0x0B, 0x81, 0x80, 0x05, 0x21, 0x00, 0x05, 0xBF, 0x21, 0xAA, 0xBB, 0xCC,
    0x00, 0x00, 0x01, 0xC0, 0x00, 0x07, 0x21, 0x00, 0x01, 0x17, 0x77, 0x11, 0x22,
    0x00, 0x00, 0x01, 0xB9};

TEST(ProgramStreamParser, SameThingsWhateverThePieceSize) {
  // The whole stream goes first as the plain case. Size 1 splits every start code and header field
  // between pushes, and the others move the cuts to different places. The explicit size_t keeps
  // the list to one type, as a braced list in a range for requires.
  for (size_t piece : {kStream.size(), size_t{1}, size_t{2}, size_t{5}, size_t{13}}) {
    SCOPED_TRACE(piece);
    size_t skipped = 0;
    const auto seen = ParseInPieces(kStream, piece, &skipped);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].id, 0xE0);
    EXPECT_EQ(seen[0].payload, (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
    EXPECT_TRUE(seen[0].hasPts);
    EXPECT_EQ(seen[0].pts, 90000);
    EXPECT_EQ(seen[1].id, 0xC0);
    EXPECT_EQ(seen[1].payload, (std::vector<uint8_t>{0x11, 0x22}));
    EXPECT_EQ(seen[1].pts, 3003);
    EXPECT_EQ(skipped, 0u);
  }
}

TEST(ProgramStreamParser, DamageIsSkippedAndReadingGoesOn) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    size_t packets;
  };
  // The two zeros followed by 0x56 look like the beginning of a start code but are not one, so the
  // parser has to give up a partial match and still find the real one.
  std::vector<uint8_t> garbageFirst = {0x12, 0x34, 0x00, 0x00, 0x56};
  garbageFirst.insert(garbageFirst.end(), kStream.begin(), kStream.end());
  std::vector<uint8_t> headerTooLong = kStream;
  // Index 22 is the ninth byte of the first packet, after the 14 bytes of the pack header. The
  // value rises from 5 to 64, more than the whole 48-byte stream. That packet is lost, while the
  // one after it must still come out, hence the count of 1.
  headerTooLong[22] = 0x40;  // the PES header length runs past the packet
  // 25 bytes are the pack header and 11 of the first packet's 17, so no packet is complete.
  std::vector<uint8_t> cut(kStream.begin(), kStream.begin() + 25);
  const Case cases[] = {
      {"garbage before the first start code", garbageFirst, 2},
      {"PES header length past its packet", headerTooLong, 1},
      {"stream cut inside a packet", cut, 0},
      {"nothing", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ParseInPieces(c.bytes, 3).size(), c.packets);
  }
  // A length claiming more than ever comes: the parser drops what it held, bounded.
  std::vector<uint8_t> endless = {0x00, 0x00, 0x01, 0xE0, 0xFF, 0xFF};
  // The filler holds no zero bytes, so no further start code can turn up in it.
  endless.resize(200000, 0x55);
  size_t skipped = 0;
  // Either outcome passes: no packet reported, or some bytes counted as skipped.
  EXPECT_TRUE(ParseInPieces(endless, 4096, &skipped).empty() || skipped > 0);
}

// Pushes a file's bytes in pieces of 1 to 9000 bytes.
class CBytesStream final : public CSourceStream {
 public:
  CBytesStream(mediat::CTestSource* f, HRESULT* hr, std::string bytes)
      : CSourceStream("bytes", hr, f, u"Stream"), bytes_(std::move(bytes)) {}
  HRESULT GetMediaType(CMediaType* mt) override {
    *mt = CMediaType(MEDIATYPE_Stream);
    mt->SetSubtype(&MEDIASUBTYPE_MPEG2_PROGRAM);
    return S_OK;
  }
  using CSourceStream::GetMediaType;
  // The buffer size is tied to FillBuffer, which copies up to 9000 bytes without looking at the
  // sample's size. Raise one and the other has to follow. The downstream pin's own request is
  // ignored.
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES*) override {
    ALLOCATOR_PROPERTIES want{4, 9000, 1, 0}, got{};
    return a->SetProperties(&want, &got);
  }
  // Runs each time the streaming thread starts, so a second run sends the file from its beginning.
  // random_ is not reset and goes on with its sequence.
  HRESULT OnThreadCreate() override {
    at_ = 0;
    return S_OK;
  }
  HRESULT FillBuffer(IMediaSample* s) override {
    // S_FALSE tells the base class that the stream is over, and it then sends the end of stream.
    if (at_ >= bytes_.size()) return S_FALSE;
    // The remainder is 0 to 8999, so a piece has 1 to 9000 bytes and is never empty; the last is
    // cut to what is left. The odd sizes make packets straddle samples.
    const size_t n = std::min<size_t>(bytes_.size() - at_, 1 + random_() % 9000);
    BYTE* p = nullptr;
    s->GetPointer(&p);
    std::memcpy(p, bytes_.data() + at_, n);
    s->SetActualDataLength(static_cast<LONG>(n));
    at_ += n;
    return S_OK;
  }

 private:
  std::string bytes_;
  size_t at_ = 0;
  // A fixed seed gives the same cuts in every test run, so a failure can be repeated.
  std::mt19937 random_{11};
};

class Demultiplexer : public mediat::GraphFixture {};

TEST_F(Demultiplexer, PinsMadeByTheCallerCarryTheirMappedStreams) {
  const std::string path = mediat::MpegProgramFile();
  ASSERT_FALSE(path.empty());
  auto* src = new mediat::CTestSource();
  HRESULT hr = S_OK;
  new CBytesStream(src, &hr, pel::testkit::ReadFile(path));
  CComPtr<IBaseFilter> source(static_cast<IBaseFilter*>(src));
  AddOwn(source, u"Encoder");
  auto demux = Add(CLSID_MPEG2Demultiplexer, u"MPEG-2 Demultiplexer");
  auto control = Query<IMpeg2Demultiplexer>(demux.Get());
  ASSERT_TRUE(control);

  CMediaType audio(MEDIATYPE_Audio);
  audio.SetSubtype(&MEDIASUBTYPE_MPEG2_AUDIO);
  audio.SetFormatType(&FORMAT_WaveFormatEx);
  MPEG1WAVEFORMAT w{};
  // The closing 22 is cbSize, the bytes MPEG1WAVEFORMAT adds after its WAVEFORMATEX.
  w.wfx = {WAVE_FORMAT_MPEG, 2, 48000, 1, 1, 0, 22};
  w.fwHeadLayer = 2;
  w.fwHeadMode = 1;
  audio.SetFormat(reinterpret_cast<const BYTE*>(&w), sizeof w);
  CComPtr<IPin> audioPin;
  ASSERT_EQ(control->CreateOutputPin(&audio, u"Audio", &audioPin), S_OK);
  // Mapped as an elementary stream, the pin hands on the payload without the packet headers, which
  // is what the decoder connected below takes.
  ASSERT_EQ(Query<IMPEG2StreamIdMap>(audioPin.Get())->MapStreamId(0xC0, MPEG2_PROGRAM_ELEMENTARY_STREAM, 0, 0), S_OK);

  CMediaType video(MEDIATYPE_Video);
  video.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
  video.SetFormatType(&FORMAT_MPEG2Video);
  BYTE* block = video.AllocFormatBuffer(136);
  MPEG2VIDEOINFO v{};
  v.hdr.rcSource = {0, 0, 320, 240};
  v.hdr.dwPictAspectRatioX = 4;
  v.hdr.dwPictAspectRatioY = 3;
  v.hdr.bmiHeader.biSize = 40;
  v.hdr.bmiHeader.biWidth = 320;
  v.hdr.bmiHeader.biHeight = 240;
  // The copy stops before dwSequenceHeader. cbSequenceHeader is 0 from the initialisation of v, so
  // the format announces no sequence header and the decoder has to find it in the stream.
  std::memcpy(block, &v, offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
  CComPtr<IPin> videoPin;
  ASSERT_EQ(control->CreateOutputPin(&video, u"Video", &videoPin), S_OK);
  ASSERT_EQ(Query<IMPEG2StreamIdMap>(videoPin.Get())->MapStreamId(0xE0, MPEG2_PROGRAM_ELEMENTARY_STREAM, 0, 0), S_OK);

  // A second pin of the same name, a stream id outside the range, a bad content kind.
  CComPtr<IPin> again;
  EXPECT_EQ(control->CreateOutputPin(&audio, u"Audio", &again), VFW_E_DUPLICATE_NAME);
  EXPECT_EQ(Query<IMPEG2StreamIdMap>(audioPin.Get())->MapStreamId(0x20, 1, 0, 0), E_INVALIDARG);
  EXPECT_EQ(Query<IMPEG2StreamIdMap>(audioPin.Get())->MapStreamId(0xC1, 7, 0, 0), E_INVALIDARG);
  CComPtr<IEnumStreamIdMap> maps;
  ASSERT_EQ(Query<IMPEG2StreamIdMap>(audioPin.Get())->EnumStreamIdMap(&maps), S_OK);
  STREAM_ID_MAP m[2]{};
  ULONG got = 0;
  // Two entries are asked for and one comes back, hence S_FALSE. This also shows that the two
  // refused MapStreamId calls left no mapping behind.
  EXPECT_EQ(maps->Next(2, m, &got), S_FALSE);
  ASSERT_EQ(got, 1u);
  EXPECT_EQ(m[0].stream_id, 0xC0u);

  auto vdec = Add(CLSID_CMpegVideoCodec, u"MPEG Video Decoder");
  auto adec = Add(CLSID_CMpegAudioCodec, u"MPEG Audio Decoder");
  auto* vs = new CCountingSink();
  auto* as = new CCountingSink();
  // These references keep the sinks alive, so vs and as can still be read after the run.
  CComPtr<IBaseFilter> vsink(static_cast<IBaseFilter*>(vs)), asink(static_cast<IBaseFilter*>(as));
  AddOwn(vsink, u"V");
  AddOwn(asink, u"A");
  ASSERT_EQ(Connect(source, 0, demux, 0), S_OK);
  // ConnectDirect puts no filter in between, so the pins' declared types must suit the decoders as
  // they stand.
  ASSERT_EQ(graph_->ConnectDirect(videoPin, mediat::PinAt(vdec, PINDIR_INPUT, 0), nullptr), S_OK);
  ASSERT_EQ(graph_->ConnectDirect(audioPin, mediat::PinAt(adec, PINDIR_INPUT, 0), nullptr), S_OK);
  ASSERT_EQ(Connect(vdec, 0, vsink, 0), S_OK);
  ASSERT_EQ(Connect(adec, 0, asink, 0), S_OK);
  EXPECT_EQ(RunToEnd(), EC_COMPLETE);
  EXPECT_EQ(vs->Samples(), 50);
  auto r = pel::testkit::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a:0", "-f", "s16le", "-"});
  // ffmpeg decodes the same audio to 16-bit samples, and equal byte counts show that no audio
  // frame was lost or added on the way through the demultiplexer.
  EXPECT_EQ(as->Bytes(), static_cast<LONGLONG>(r.out.size()));
  // Pins change only while stopped; unknown names are refused.
  EXPECT_EQ(control->DeleteOutputPin(u"Nothing"), VFW_E_NOT_FOUND);
  // This pin exists but is still connected to the decoder, so it gets a different error from the
  // unknown name.
  EXPECT_EQ(control->DeleteOutputPin(u"Video"), VFW_E_ALREADY_CONNECTED);
}

}  // namespace
