// The AVI writer's engine driven without a graph: files read by ffprobe and ffmpeg with
// the frame and sample counts fed in, the layout ("movi" at 8192, 2048 alignment, idx1),
// interleaving with preload, splitting into parts that each begin with a key frame, the
// 2 GiB ceiling of a file without splitting, VBR MP3 framing and the first pass's stream
// chunk file read back by a second pass.
#include "avi_test_support.h"
#include "filters/AviSink/stream_input.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace avisink;
using namespace avitest;

namespace {

// Drives CAviWriter and its CStreamInput objects directly and judges them mostly by the files they
// leave behind. Small helpers build the headers and formats that Connect takes, while ffmpeg
// supplies real frames and audio. The usual order is Connect, settings and file name, Open,
// BeginRun, Receive with Flush in between, then Close, and the output is read back after that.
// Feed packs this order up, and tests with other streams or failures of their own spell it out.
// Sources and outputs share fixed names under Root(), so two runs need separate folders.
constexpr REFERENCE_TIME kFrame = 417083;  // 1001 x 10^7 / 24000

// The format goes into strf as raw bytes, so the local header may go out of scope on return. The
// image size follows from the arguments: 64 x 48 at 24 bits gives 9216 bytes, the size of the raw
// frames that some tests feed. A compression of 0 means uncompressed RGB.
StreamSetup VideoSetup(int width, int height, DWORD compression, WORD bits = 24) {
  StreamSetup s;
  s.kind = StreamKind::Video;
  s.strh.fccType = Fourcc("vids");
  s.strh.fccHandler = Fourcc("DIVX");
  s.strh.rcFrame.right = static_cast<int16_t>(width);
  s.strh.rcFrame.bottom = static_cast<int16_t>(height);
  BITMAPINFOHEADER bih{40, width, height, 1, bits, compression,
                       static_cast<DWORD>(width * height * bits / 8), 0, 0, 0, 0};
  s.strf.assign(reinterpret_cast<BYTE*>(&bih), reinterpret_cast<BYTE*>(&bih) + 40);
  s.strn = {'V', 'i', 'd', 'e', 'o', 0};
  return s;
}

// Rate comes before channels in the parameters but after them in WAVEFORMATEX, so the two orders
// must not be mixed up. A block align of 1152, the samples in one MPEG-1 layer III frame, is what
// marks the stream as VBR.
StreamSetup AudioSetup(WORD tag, DWORD rate, WORD channels, DWORD avgBytes, WORD blockAlign, WORD bits) {
  StreamSetup s;
  s.kind = StreamKind::Audio;
  s.strh.fccType = Fourcc("auds");
  WAVEFORMATEX wf{tag, channels, rate, avgBytes, blockAlign, bits, 0};
  s.strf.assign(reinterpret_cast<BYTE*>(&wf), reinterpret_cast<BYTE*>(&wf) + sizeof wf);
  s.strn = {'A', 'u', 'd', 'i', 'o', 0};
  s.vbr = blockAlign == 1152;
  return s;
}

// The numbers have to agree: 2 channels of 16 bits make a block of 4 bytes, and 48000 blocks a
// second make 192000 bytes.
StreamSetup PcmSetup() { return AudioSetup(WAVE_FORMAT_PCM, 48000, 2, 192000, 4, 16); }
// 16000 bytes a second is 128 kbit/s, the rate Mp3() encodes at. The block align of 1152 makes
// AudioSetup choose VBR framing although the bit rate is constant.
StreamSetup Mp3Setup() { return AudioSetup(WAVE_FORMAT_MPEGLAYER3, 44100, 2, 16000, 1152, 0); }

// Stereo 16-bit samples without a header, so the size follows from the length: 2.0 s give 384000
// bytes. A later call overwrites src.pcm, but the caller keeps its own copy of the bytes.
std::vector<BYTE> Pcm(double seconds) {
  return MakeRaw("-f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds) +
                     " -ac 2 -f s16le",
                 "src.pcm");
}
// The Xing frame and the ID3v2 tag are turned off so that the bytes begin directly with an audio
// frame and the packet count is that of the sound alone. src.mp3 stays on disk for tests that
// probe it afterwards.
std::vector<BYTE> Mp3(double seconds) {
  return MakeRaw("-f lavfi -i sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds) +
                     " -ac 2 -c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0 -f mp3",
                 "src.mp3");
}

// Feeds video frames with audio cut in slices per frame, flushing as the thread would.
struct Feed {
  // Declared before the inputs because they hold its address: members are destroyed in reverse
  // order, so the writer outlives both.
  CAviWriter writer;
  CStreamInput video{&writer};
  CStreamInput audio{&writer};
  std::string path = Root() + "/out.avi";

  // The test connects its inputs before calling this. Settings and file name must be in place when
  // the writer opens, and the inputs begin their run on a writer that is already open.
  void Open(const Settings& s) {
    writer.SetSettings(s);
    writer.SetFileName(path);
    ASSERT_EQ(writer.Open(false), S_OK);
    video.BeginRun();
    audio.BeginRun();
  }
  // audioPerFrame bytes of audio go with each frame (the last slice takes the rest).
  void Run(const std::vector<IndexedChunk>& frames, const std::vector<BYTE>& audioBytes, size_t audioPerFrame) {
    size_t at = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
      // Times are in 100 ns units and t1 is exactly the next frame's t0, so the video has no gaps.
      // The audio slice below is stamped with the same pair, whatever its real length.
      REFERENCE_TIME t0 = static_cast<REFERENCE_TIME>(i) * kFrame, t1 = t0 + kFrame;
      ASSERT_EQ(video.Receive(frames[i].data.data(), static_cast<LONG>(frames[i].data.size()), &t0, &t1,
                              (frames[i].flags & kAviKeyFrame) != 0),
                S_OK);
      // A test may leave the audio input unconnected, as the second pass does, and then just video
      // is fed.
      if (audio.Connected() && at < audioBytes.size()) {
        // The last frame carries whatever remains, so no byte is dropped. With 384000 bytes, 48
        // frames and 8008 a frame, 47 slices take 376376 bytes and the last one 7624.
        const size_t n = i + 1 == frames.size() ? audioBytes.size() - at : std::min(audioPerFrame, audioBytes.size() - at);
        ASSERT_EQ(audio.Receive(audioBytes.data() + at, static_cast<LONG>(n), &t0, &t1, true), S_OK);
        at += n;
      }
      ASSERT_EQ(writer.Flush(), S_OK);
    }
    ASSERT_EQ(writer.Close(true, false), S_OK);
  }
};

TEST(AviWriter, Mpeg4AndPcmAreReadBackWithEveryFrameAndSample) {
  const VideoFrames v = MakeMpeg4(48, 12);
  ASSERT_EQ(v.frames.size(), 48u);
  const std::vector<BYTE> pcm = Pcm(2.0);
  Feed f;
  ASSERT_EQ(f.video.Connect(VideoSetup(v.width, v.height, Fourcc("FMP4"))), S_OK);
  ASSERT_EQ(f.audio.Connect(PcmSetup()), S_OK);
  f.Open(Settings{});
  // 8008 bytes are 2002 samples of 4 bytes, exactly the sound of one frame at 24000/1001, so audio
  // and video advance together.
  f.Run(v.frames, pcm, 8008);

  EXPECT_EQ(DecodeErrors(f.path), "");
  EXPECT_EQ(Probe(f.path, "v:0", "nb_read_frames"), 48);
  // Every audio byte comes back, in order.
  const RunResult pcmBack = avitest::Run("ffmpeg -v error -i '" + f.path + "' -map 0:a -f s16le -", false);
  EXPECT_EQ(pcmBack.out.size(), pcm.size());
  EXPECT_TRUE(pcmBack.out == std::string(pcm.begin(), pcm.end())) << "the audio is written unchanged";

  const std::vector<BYTE> file = ReadFile(f.path);
  EXPECT_EQ(MoviListPosition(file), 8192u);
  // Stream headers: 23.976 frames per second as 23976/1000, the main header 41708 us.
  const auto strh = [&](int n) {
    AviStreamHeader h{};
    size_t found = 0;
    for (size_t p = 0; p + 8 < 8192; ++p)
      if (Le32(file, p) == Fourcc("strh") && found++ == static_cast<size_t>(n)) {
        std::memcpy(&h, file.data() + p + 8, sizeof h);
        break;
      }
    return h;
  };
  EXPECT_EQ(strh(0).dwRate, 23976u);
  EXPECT_EQ(strh(0).dwScale, 1000u);
  EXPECT_EQ(strh(0).dwLength, 48u);
  // Offset 32 is the first field of the main header: 12 bytes of RIFF header, 12 of the "hdrl"
  // list header and 8 of the "avih" chunk header come before it. 41708 is kFrame in whole
  // microseconds.
  EXPECT_EQ(Le32(file, 32), 41708u) << "dwMicroSecPerFrame";
  EXPECT_EQ(strh(1).dwLength, pcm.size()) << "constant-bit-rate audio counts bytes";
  // The first data chunks: 500 ms of preloaded audio (96000 bytes), then the key frame.
  const std::vector<IndexedChunk> chunks = IndexedChunks(file);
  ASSERT_GE(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].id, Fourcc("01wb"));
  EXPECT_EQ(chunks[0].data.size(), 96000u);
  EXPECT_EQ(chunks[1].id, Fourcc("00dc"));
  EXPECT_EQ(chunks[1].flags, kAviKeyFrame);
}

TEST(AviWriter, ConstantBitRateChunksTakeTheTenthDecimalEveryTenthChunk) {
  // 128 kbit/s at 24000/1001: 667.33 bytes a frame, 667 + 3 on every tenth chunk.
  const VideoFrames v = MakeMpeg4(30, 12);
  // Filler is enough because this test looks at chunk sizes and never decodes the audio.
  std::vector<BYTE> audio(16000 * 3, 0x55);
  Feed f;
  ASSERT_EQ(f.video.Connect(VideoSetup(v.width, v.height, Fourcc("FMP4"))), S_OK);
  // A block align of 1 lets a chunk end at any byte, so rounding to whole blocks cannot hide the
  // 667 and 670.
  ASSERT_EQ(f.audio.Connect(AudioSetup(0x2000 /* AC-3 tag, any CBR */, 48000, 2, 16000, 1, 0)), S_OK);
  Settings s;
  // Without preload the first audio chunk is an ordinary one and the sizes can be checked from
  // index 0.
  s.preloadMs = 0;
  f.Open(s);
  // 668 is just above the 667.33 bytes a frame needs. The first chunk of 670 is still more than
  // one slice, so it can be filled only once the second has arrived.
  f.Run(v.frames, audio, 668);
  std::vector<size_t> sizes;
  for (const auto& c : IndexedChunks(ReadFile(f.path)))
    if (c.id == Fourcc("01wb")) sizes.push_back(c.data.size());
  ASSERT_GE(sizes.size(), 21u);
  EXPECT_EQ(sizes[0], 670u);
  for (size_t i = 1; i < 10; ++i) EXPECT_EQ(sizes[i], 667u) << i;
  EXPECT_EQ(sizes[10], 670u);
}

TEST(AviWriter, VbrMp3IsCutIntoOneChunkPerFrame) {
  const VideoFrames v = MakeMpeg4(48, 12);
  const std::vector<BYTE> mp3 = Mp3(2.0);
  // The expected count comes from the source file, so the test does not depend on how many padding
  // frames the encoder adds. Mp3() must have run first, since it writes that file.
  const long frames = Probe(Root() + "/src.mp3", "a:0", "nb_read_packets");
  ASSERT_GT(frames, 50);
  Feed f;
  ASSERT_EQ(f.video.Connect(VideoSetup(v.width, v.height, Fourcc("FMP4"))), S_OK);
  ASSERT_EQ(f.audio.Connect(Mp3Setup()), S_OK);
  f.Open(Settings{});
  f.Run(v.frames, mp3, 997);  // slices that cut frames anywhere
  EXPECT_EQ(DecodeErrors(f.path), "");
  EXPECT_EQ(Probe(f.path, "a:0", "nb_read_packets"), frames);
  EXPECT_EQ(Probe(f.path, "v:0", "nb_read_frames"), 48);
  // Each chunk is one whole MPEG audio frame.
  for (const auto& c : IndexedChunks(ReadFile(f.path))) {
    if (c.id != Fourcc("01wb")) continue;
    const auto h = ParseMpegAudioHeader(c.data.data());
    ASSERT_TRUE(h);
    EXPECT_EQ(static_cast<size_t>(h->frameLength), c.data.size());
    // 1152 samples at 44100 Hz last 261224.49 units of 100 ns, cut to a whole number.
    EXPECT_EQ(h->duration, 261224);
  }
}

TEST(AviWriter, MpegAudioHeadersWithBitRateIndexZeroOrFifteenAreRefused) {
  const BYTE good[4] = {0xFF, 0xFB, 0x90, 0x00};      // MPEG-1 layer III 128k 44100
  const BYTE free[4] = {0xFF, 0xFB, 0x00, 0x00};      // bit-rate index 0: free format
  const BYTE bad15[4] = {0xFF, 0xFB, 0xF0, 0x00};
  // The bit-rate index is a valid 9 here. The sampling-rate bits are 11, a reserved value, so this
  // header has to fail for that reason alone.
  const BYTE badRate[4] = {0xFF, 0xFB, 0x9C, 0x00};
  const auto h = ParseMpegAudioHeader(good);
  ASSERT_TRUE(h);
  // 144 x 128000 / 44100 is 417.96, and the fraction is dropped because the padding bit is clear.
  EXPECT_EQ(h->frameLength, 417);
  EXPECT_FALSE(ParseMpegAudioHeader(free));
  EXPECT_FALSE(ParseMpegAudioHeader(bad15));
  EXPECT_FALSE(ParseMpegAudioHeader(badRate));
  // A stream of free-format headers gives no chunk and does not hang.
  CAviWriter w;
  CStreamInput in(&w);
  ASSERT_EQ(in.Connect(Mp3Setup()), S_OK);
  std::vector<BYTE> junk;
  // A sync word every four bytes tempts the parser at each step, so it has to move on past refused
  // headers to reach the end of the buffer.
  for (int i = 0; i < 1000; ++i) junk.insert(junk.end(), free, free + 4);
  REFERENCE_TIME t0 = 0, t1 = 1;
  EXPECT_EQ(in.Receive(junk.data(), static_cast<LONG>(junk.size()), &t0, &t1, true), S_OK);
}

TEST(AviWriter, SplitPartsBeginWithPreloadAndAKeyFrameAndEachPlays) {
  // The noise and the low quantiser make the frames large. With the limit set below, the streams
  // must total more than 1.5 MiB before they outgrow one part.
  const VideoFrames v = MakeMpeg4(120, 12, 640, 480, "-vf noise=alls=30:allf=t -q:v 3");
  const std::vector<BYTE> pcm = Pcm(5.1);
  size_t total = 0;
  for (auto& c : v.frames) total += c.data.size();
  Feed f;
  f.path = Root() + "/split.avi";
  ASSERT_EQ(f.video.Connect(VideoSetup(v.width, v.height, Fourcc("FMP4"))), S_OK);
  ASSERT_EQ(f.audio.Connect(PcmSetup()), S_OK);
  Settings s;
  s.splitting = true;
  s.partSize = static_cast<LONGLONG>((total + pcm.size()) / 3) + 0x100000;
  f.Open(s);
  f.Run(v.frames, pcm, 8008);
  const LONG parts = f.writer.PartCount();
  ASSERT_GE(parts, 2);
  long frames = 0;
  for (LONG n = 0; n < parts; ++n) {
    SCOPED_TRACE(n);
    const std::string part = Root() + "/split_" + std::to_string(n) + ".avi";
    ASSERT_TRUE(std::filesystem::exists(part));
    EXPECT_EQ(DecodeErrors(part), "");
    // Summed over the parts, the count shows that no frame is lost or written twice where one part
    // ends and the next begins.
    frames += Probe(part, "v:0", "nb_read_frames");
    const std::vector<BYTE> file = ReadFile(part);
    EXPECT_EQ(MoviListPosition(file) % 2048, 0u);
    const auto chunks = IndexedChunks(file);
    ASSERT_GE(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].id, Fourcc("01wb")) << "the part begins with its preloaded audio";
    EXPECT_EQ(chunks[1].id, Fourcc("00dc"));
    EXPECT_EQ(chunks[1].flags & kAviKeyFrame, kAviKeyFrame) << "and then a key frame";
  }
  EXPECT_EQ(frames, 120);
  // With splitting on, just the numbered names are created, not the plain one.
  EXPECT_FALSE(std::filesystem::exists(f.path));
}

TEST(AviWriter, HeaderListsEndingAt700GetJunkUpTo8192) {
  CAviWriter w;
  CStreamInput in(&w);
  ASSERT_EQ(in.Connect(VideoSetup(64, 48, 0)), S_OK);
  w.SetFileName(Root() + "/tiny.avi");
  ASSERT_EQ(w.Open(false), S_OK);
  ASSERT_EQ(w.Close(true, false), S_OK);
  const std::vector<BYTE> file = ReadFile(Root() + "/tiny.avi");
  EXPECT_EQ(MoviListPosition(file), 8192u);
  size_t junk = 0;
  // The last match is kept, which is the padding chunk nearest to the "movi" list. Position 0
  // holds "RIFF", so 0 can stand for not found.
  for (size_t p = 0; p + 4 < 8192; ++p)
    if (Le32(file, p) == Fourcc("JUNK")) junk = p;
  ASSERT_GT(junk, 0u);
  EXPECT_EQ(junk + 8 + Le32(file, junk + 4), 8192u);
  EXPECT_EQ(Le32(file, 4), file.size() - 8) << "the RIFF size";
}

TEST(AviWriter, AudioQueuedAtStopIsWritten) {
  // Audio runs 1 s past the last video frame: all of it reaches the file.
  const VideoFrames v = MakeMpeg4(24, 12);
  // The 24 frames last about 1 s, so the first 23 slices carry 184184 bytes and the last Receive
  // hands over the other 199816 at once, just before Close.
  const std::vector<BYTE> pcm = Pcm(2.0);
  Feed f;
  ASSERT_EQ(f.video.Connect(VideoSetup(v.width, v.height, Fourcc("FMP4"))), S_OK);
  ASSERT_EQ(f.audio.Connect(PcmSetup()), S_OK);
  f.Open(Settings{});
  f.Run(v.frames, pcm, 8008);
  size_t bytes = 0;
  for (const auto& c : IndexedChunks(ReadFile(f.path)))
    if (c.id == Fourcc("01wb")) bytes += c.data.size();
  EXPECT_EQ(bytes, pcm.size());
  EXPECT_EQ(DecodeErrors(f.path), "");
}

TEST(AviWriter, FirstPassWritesTheAudioChunkFileThatASecondPassAddsBack) {
  const VideoFrames v = MakeMpeg4(48, 12);
  const std::vector<BYTE> mp3 = Mp3(2.0);
  const std::string side = Root() + "/pass1.audio";
  {
    Feed f;
    f.path = Root() + "/pass1.avi";
    ASSERT_EQ(f.video.Connect(VideoSetup(v.width, v.height, Fourcc("FMP4"))), S_OK);
    ASSERT_EQ(f.audio.Connect(Mp3Setup()), S_OK);
    f.audio.SetSideFilePath(side);
    Settings s;
    s.firstPass = true;
    f.Open(s);
    f.Run(v.frames, mp3, 997);
    // The side file is read back once the input has let go of it, so disconnecting comes before
    // the scope ends and the file is opened again.
    f.audio.Disconnect();
    EXPECT_FALSE(std::filesystem::exists(f.path)) << "no AVI in first pass";
  }
  // The side file: strh, strf, strn, then the audio chunks.
  const std::vector<BYTE> file = ReadFile(side);
  ASSERT_GT(file.size(), 100u);
  EXPECT_EQ(Le32(file, 0), Fourcc("strh"));
  // The side file has no RIFF header in front: "strh" sits at 0, and its 8-byte chunk header and
  // 56 bytes of data put "strf" at 64.
  EXPECT_EQ(Le32(file, 64), Fourcc("strf"));
  Feed f;
  ASSERT_EQ(f.video.Connect(VideoSetup(v.width, v.height, Fourcc("FMP4"))), S_OK);
  // The stored stream stands in for a connected audio input and is added before Open, so it is
  // known when the file is begun.
  ASSERT_EQ(f.writer.AddStreamFile(side), S_OK);
  f.Open(Settings{});
  f.Run(v.frames, {}, 0);
  EXPECT_EQ(DecodeErrors(f.path), "");
  EXPECT_EQ(Probe(f.path, "a:0", "nb_read_packets"), Probe(Root() + "/src.mp3", "a:0", "nb_read_packets"));
  EXPECT_EQ(Probe(f.path, "v:0", "nb_read_frames"), 48);
}

TEST(AviWriter, StreamChunkFileWithASizePastItsEndEndsTheSupply) {
  const std::string path = Root() + "/broken.audio";
  {
    CRiffWriter w;
    ASSERT_EQ(w.Create(path), S_OK);
    AviStreamHeader strh{};
    strh.fccType = Fourcc("auds");
    WAVEFORMATEX wf{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
    ASSERT_EQ(w.WriteChunk(Fourcc("strh"), &strh, sizeof strh), S_OK);
    ASSERT_EQ(w.WriteChunk(Fourcc("strf"), &wf, sizeof wf), S_OK);
    ASSERT_EQ(w.WriteChunk(Fourcc("strn"), "Audio", 6), S_OK);
    const BYTE data[16] = {};
    ASSERT_EQ(w.WriteChunk(Fourcc("01wb"), data, sizeof data), S_OK);
    // Written with Write rather than WriteChunk, so the header claims a size that no data follows.
    const DWORD head[2] = {Fourcc("01wb"), 0x7FFFFFF0};  // a size far past the end
    ASSERT_EQ(w.Write(head, sizeof head), S_OK);
  }
  CStreamChunkReader r;
  ASSERT_EQ(r.Open(path), S_OK);
  DWORD id = 0;
  std::vector<BYTE> data;
  // The first Next already gives the 16 data bytes, so the three header chunks were consumed by
  // Open.
  EXPECT_EQ(r.Next(&id, &data), S_OK);
  EXPECT_EQ(data.size(), 16u);
  // The damage is reported once as an error. After that the reader counts as ended and answers
  // S_FALSE like one that ran out normally.
  EXPECT_EQ(r.Next(&id, &data), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
  EXPECT_TRUE(r.Ended());
  EXPECT_EQ(r.Next(&id, &data), S_FALSE);
}

TEST(AviWriter, CaptureModeFillsAGapWithOneEmptyFrame) {
  CAviWriter w;
  CStreamInput in(&w);
  ASSERT_EQ(in.Connect(VideoSetup(64, 48, 0)), S_OK);
  Settings s;
  s.captureMode = true;
  w.SetSettings(s);
  w.SetFileName(Root() + "/capture.avi");
  ASSERT_EQ(w.Open(false), S_OK);
  in.BeginRun();
  std::vector<BYTE> frame(64 * 48 * 3, 0x80);
  // Frames at 0, 1 and then 3.5 frame durations, 1.5 late: one empty frame goes before it.
  for (REFERENCE_TIME t : {REFERENCE_TIME{0}, kFrame, kFrame * 7 / 2}) {
    REFERENCE_TIME t1 = t + kFrame;
    ASSERT_EQ(in.Receive(frame.data(), static_cast<LONG>(frame.size()), &t, &t1, true), S_OK);
  }
  ASSERT_EQ(w.Close(true, false), S_OK);
  std::vector<size_t> sizes;
  for (const auto& c : IndexedChunks(ReadFile(Root() + "/capture.avi"))) sizes.push_back(c.data.size());
  EXPECT_EQ(sizes, (std::vector<size_t>{frame.size(), frame.size(), 0, frame.size()}));
}

}  // namespace

namespace {

TEST(AviWriter, AnAudioOnlyFileCarriesItsAudioAsStreamZero) {
  const std::vector<BYTE> pcm = Pcm(1.0);
  CAviWriter w;
  CStreamInput audio(&w);
  ASSERT_EQ(audio.Connect(PcmSetup()), S_OK);
  const std::string path = Root() + "/audio_only.avi";
  w.SetFileName(path);
  ASSERT_EQ(w.Open(false), S_OK);
  audio.BeginRun();
  for (size_t at = 0; at < pcm.size(); at += 9600) {
    // A slice of 9600 bytes is 2400 samples or 50 ms, hence the step of 500000. Multiplying before
    // dividing keeps the times exact.
    REFERENCE_TIME t0 = static_cast<REFERENCE_TIME>(at / 4) * 10'000'000 / 48000, t1 = t0 + 500000;
    ASSERT_EQ(audio.Receive(pcm.data() + at, static_cast<LONG>(std::min<size_t>(9600, pcm.size() - at)), &t0, &t1, true),
              S_OK);
  }
  ASSERT_EQ(w.Close(true, false), S_OK);
  const auto chunks = IndexedChunks(ReadFile(path));
  ASSERT_FALSE(chunks.empty());
  // The number in the chunk name is the stream's, so without video the audio takes 00 instead of
  // 01.
  EXPECT_EQ(chunks[0].id, Fourcc("00wb"));
  EXPECT_EQ(DecodeErrors(path), "");
  EXPECT_EQ(avitest::Run("ffmpeg -v error -i '" + path + "' -f s16le -", false).out.size(), pcm.size());
}

TEST(AviWriter, SubtitlePacketsGoBeforeTheFrameOfTheirStartAndSizeTheirStream) {
  CAviWriter w;
  CStreamInput video(&w), subs(&w);
  ASSERT_EQ(video.Connect(VideoSetup(64, 48, 0)), S_OK);
  StreamSetup s;
  s.kind = StreamKind::Extra;
  s.strh.fccType = Fourcc("vids");
  BITMAPINFOHEADER bih{40, 0, 0, 1, 4, Fourcc("DXSB"), 0, 0, 0, 0, 0};
  s.strf.assign(reinterpret_cast<BYTE*>(&bih), reinterpret_cast<BYTE*>(&bih) + 40);
  s.strn.assign("Subtitle ", "Subtitle " + 10);
  ASSERT_EQ(subs.Connect(s), S_OK);
  EXPECT_EQ(subs.Number(), 1) << "the next number after the video without audio";
  const std::string path = Root() + "/subs.avi";
  w.SetFileName(path);
  Settings st;
  st.preloadMs = 0;
  w.SetSettings(st);
  ASSERT_EQ(w.Open(false), S_OK);
  video.BeginRun();
  subs.BeginRun();
  std::string packet = "[00:00:00.900-00:00:02.000]";
  // The picture size follows the 27 characters of times as two little-endian words, 0x0140 and
  // 0x00F0. The explicit length keeps the final zero byte, which a plain literal would lose.
  packet += std::string("\x40\x01\xF0\x00", 4);  // 320 x 240
  packet += "bits";
  // These times are deliberately not those in the packet: it must be placed by the 0.900 s in its
  // text, and these would put it at the start.
  REFERENCE_TIME p0 = 0, p1 = 1;
  ASSERT_EQ(subs.Receive(reinterpret_cast<const BYTE*>(packet.data()), static_cast<LONG>(packet.size()), &p0, &p1, true),
            S_OK);
  std::vector<BYTE> frame(64 * 48 * 3, 0x10);
  for (int i = 0; i < 30; ++i) {
    REFERENCE_TIME t0 = i * 417083, t1 = t0 + 417083;
    ASSERT_EQ(video.Receive(frame.data(), static_cast<LONG>(frame.size()), &t0, &t1, true), S_OK);
    ASSERT_EQ(w.Flush(), S_OK);
  }
  ASSERT_EQ(w.Close(true, false), S_OK);
  const auto chunks = IndexedChunks(ReadFile(path));
  size_t at = 0;
  while (at < chunks.size() && chunks[at].id != Fourcc("01sb")) ++at;
  ASSERT_LT(at, chunks.size());
  // Frame 21 starts at 0.876 s, still too early, so frames 0 to 21 come first and the packet has
  // index 22.
  EXPECT_EQ(at, 22u) << "written just before the first frame at 0.9 s or later (frame 22 at 0.918 s)";
  EXPECT_EQ(chunks[at].flags, kAviNoTime);
  // The stream's header and format take the picture size.
  const std::vector<BYTE> file = ReadFile(path);
  size_t second = 0, seen = 0;
  for (size_t p = 0; p + 8 < 8192; ++p)
    if (Le32(file, p) == Fourcc("strh") && seen++ == 1) second = p + 8;
  ASSERT_GT(second, 0u);
  AviStreamHeader h{};
  std::memcpy(&h, file.data() + second, sizeof h);
  EXPECT_EQ(h.rcFrame.right, 320);
  EXPECT_EQ(h.rcFrame.bottom, 240);
  BITMAPINFOHEADER f{};
  // The format's data begins after the 56 bytes of "strh" data and the 8-byte header of "strf".
  // Connect was given a width and height of 0, so the values found here come from the packet.
  std::memcpy(&f, file.data() + second + 56 + 8, sizeof f);
  EXPECT_EQ(f.biWidth, 320);
  EXPECT_EQ(f.biSizeImage, 320u * 240 / 2);
}

TEST(AviWriter, OpeningWithoutAFileNameIsRefused) {
  CAviWriter w;
  EXPECT_EQ(w.Open(false), HRESULT_FROM_WIN32(ERROR_INVALID_NAME));
  w.SetFileName(std::string(300, 'a'));
  EXPECT_EQ(w.Open(false), HRESULT_FROM_WIN32(ERROR_INVALID_NAME));
}

}  // namespace

namespace {

TEST(AviWriter, APartThatCannotBeCreatedEndsTheRecordingAndIsReported) {
  const VideoFrames v = MakeMpeg4(60, 12, 640, 480, "-vf noise=alls=30:allf=t -q:v 3");
  size_t total = 0;
  for (auto& c : v.frames) total += c.data.size();
  // A directory of that name makes creating the second part fail while the first is written
  // normally.
  std::filesystem::create_directory(Root() + "/blocked_1.avi");  // the second part's name is taken
  // Declared before the writer, whose callback refers to it, so it is still there while the writer
  // is destroyed.
  std::vector<HRESULT> failures;
  CAviWriter w([&](HRESULT hr) { failures.push_back(hr); });
  CStreamInput video(&w);
  ASSERT_EQ(video.Connect(VideoSetup(v.width, v.height, Fourcc("FMP4"))), S_OK);
  Settings s;
  s.splitting = true;
  s.partSize = static_cast<LONGLONG>(total / 2) + 0x100000;
  s.preloadMs = 0;
  w.SetSettings(s);
  w.SetFileName(Root() + "/blocked.avi");
  ASSERT_EQ(w.Open(false), S_OK);
  video.BeginRun();
  for (size_t i = 0; i < v.frames.size(); ++i) {
    REFERENCE_TIME t0 = static_cast<REFERENCE_TIME>(i) * kFrame, t1 = t0 + kFrame;
    // Receive is expected to go on returning S_OK after the failure. The error arrives through the
    // callback and WriteFailed instead, which is why the results of Flush and Close are not
    // checked here.
    ASSERT_EQ(video.Receive(v.frames[i].data.data(), static_cast<LONG>(v.frames[i].data.size()), &t0, &t1,
                            (v.frames[i].flags & kAviKeyFrame) != 0),
              S_OK);
    w.Flush();
  }
  w.Close(true, false);
  ASSERT_EQ(failures.size(), 1u) << "reported once";
  EXPECT_TRUE(FAILED(failures[0]));
  EXPECT_TRUE(w.WriteFailed());
  EXPECT_EQ(DecodeErrors(Root() + "/blocked_0.avi"), "") << "the finished part stays whole";
}

}  // namespace
