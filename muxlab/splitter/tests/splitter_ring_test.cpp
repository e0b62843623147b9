// The splitter's input ring and its stream parser without a graph: buffers handed out in
// address order, pending bytes kept contiguous across buffers, the ring's end and short
// buffers; the parser's walk over data cut anywhere, damaged data and the end code.
#include "muxlab/splitter/sequential_allocator.h"
#include "muxlab/splitter/stream_parser.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace MPEG;

namespace {

constexpr LONG kSize = 16;
constexpr LONG kCount = 4;

class Ring : public ::testing::Test {
 protected:
  void SetUp() override {
    HRESULT hr = S_OK;
    ring_ = CSequentialAllocator::Create(&hr);
    ASSERT_EQ(hr, S_OK);
    ALLOCATOR_PROPERTIES want{kCount, kSize, 0, 8}, got{};
    ASSERT_EQ(ring_->SetProperties(&want, &got), S_OK);
    EXPECT_EQ(got.cbPrefix, 0);  // the buffers lie back to back
    ASSERT_EQ(ring_->Commit(), S_OK);
  }
  void TearDown() override {
    ring_->ConsumeAll();
    ring_->Decommit();
    ring_->Release();
  }
  // The next buffer, filled with `n` bytes counting up from `first`.
  IMediaSample* Fill(LONG n, BYTE first) {
    IMediaSample* s = nullptr;
    EXPECT_EQ(ring_->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    BYTE* p = nullptr;
    s->GetPointer(&p);
    for (LONG i = 0; i < n; ++i) p[i] = static_cast<BYTE>(first + i);
    s->SetActualDataLength(n);
    return s;
  }
  // Appends as the pull thread does: the parse that follows consumes nothing here (the
  // test consumes afterwards), and the filler's reference goes last.
  void Feed(LONG n, BYTE first) {
    IMediaSample* s = Fill(n, first);
    ring_->Append(s);
    EXPECT_EQ(ring_->Consume(0), S_OK);
    s->Release();
  }
  std::vector<BYTE> Pending() {
    LONG n = 0;
    BYTE* p = ring_->GetData(&n);
    return std::vector<BYTE>(p, p + n);
  }
  static std::vector<BYTE> Count(BYTE first, BYTE last) {
    std::vector<BYTE> v;
    for (int b = first; b <= last; ++b) v.push_back(static_cast<BYTE>(b));
    return v;
  }
  CSequentialAllocator* ring_ = nullptr;
};

TEST_F(Ring, BuffersComeInAddressOrderAndAWaitEndsAtDecommit) {
  std::vector<IMediaSample*> out;
  BYTE* previous = nullptr;
  for (LONG i = 0; i < kCount; ++i) {
    out.push_back(Fill(0, 0));
    BYTE* p = nullptr;
    out.back()->GetPointer(&p);
    if (previous) {
      EXPECT_EQ(p, previous + kSize);
    }
    previous = p;
  }
  // The first buffer of the ring is next: a free later buffer does not serve.
  out[2]->Release();
  std::atomic<HRESULT> waited{S_FALSE};
  std::thread t([&] {
    IMediaSample* s = nullptr;
    waited = ring_->GetBuffer(&s, nullptr, nullptr, 0);
    if (s) s->Release();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(waited.load(), S_FALSE);  // still waiting for buffer 0
  ring_->Decommit();
  t.join();
  EXPECT_EQ(waited.load(), VFW_E_NOT_COMMITTED);
  for (IMediaSample* s : {out[0], out[1], out[3]}) s->Release();
  ASSERT_EQ(ring_->Commit(), S_OK);
}

TEST_F(Ring, PendingBytesStayContiguousAcrossBuffersAndTheRingsEnd) {
  Feed(kSize, 0);
  ASSERT_EQ(ring_->Consume(10), S_OK);
  Feed(kSize, 16);
  EXPECT_EQ(Pending(), Count(10, 31));  // a packet across two buffers lies in one piece
  EXPECT_EQ(ring_->Outstanding(), 2);
  ASSERT_EQ(ring_->Consume(20), S_OK);
  EXPECT_EQ(ring_->Outstanding(), 1);  // only the buffer that still has a pending byte
  Feed(kSize, 32);
  ASSERT_EQ(ring_->Consume(12), S_OK);
  Feed(kSize, 48);
  // The bytes pending at the ring's end move to its start, so that they end where the
  // next buffer begins.
  EXPECT_EQ(Pending(), Count(42, 63));
  LONG n = 0;
  BYTE* p = ring_->GetData(&n);
  Feed(kSize, 64);
  EXPECT_EQ(ring_->GetData(&n), p);
  EXPECT_EQ(Pending(), Count(42, 79));
  IMediaSample* b1 = ring_->SampleAt(p + n - 1);
  ASSERT_NE(b1, nullptr);
  BYTE* b1start = nullptr;
  b1->GetPointer(&b1start);
  EXPECT_EQ(p + n, b1start + kSize);
  ASSERT_EQ(ring_->ConsumeAll(), S_OK);
  EXPECT_EQ(ring_->Outstanding(), 0);
}

TEST_F(Ring, ShortBuffersAreContinuedWithoutAGap) {
  // A source still being written gives a short buffer, and then more.
  Feed(10, 0);
  ASSERT_EQ(ring_->Consume(4), S_OK);
  Feed(7, 10);
  Feed(0, 0);  // nothing at all this time
  Feed(kSize, 17);
  EXPECT_EQ(Pending(), Count(4, 32));
  ASSERT_EQ(ring_->Consume(29), S_OK);
  EXPECT_EQ(ring_->Outstanding(), 0);
  // Short at the ring's last buffer: continued from the ring's start.
  Feed(kSize, 100);
  Feed(3, 116);
  ASSERT_EQ(ring_->Consume(kSize + 1), S_OK);
  Feed(kSize, 119);
  EXPECT_EQ(Pending(), Count(117, 134));
}

TEST_F(Ring, AnOutputSampleHoldsItsBufferAndTheOnesAfterIt) {
  Feed(kSize, 0);
  LONG n = 0;
  BYTE* p = ring_->GetData(&n);
  IMediaSample* holder = ring_->SampleAt(p + 3);
  ASSERT_NE(holder, nullptr);
  holder->AddRef();  // as an output sample over bytes 3.. does
  ASSERT_EQ(ring_->ConsumeAll(), S_OK);
  EXPECT_EQ(ring_->Outstanding(), 1);
  for (int i = 1; i < kCount; ++i) {
    IMediaSample* s = Fill(kSize, 0);
    ring_->Append(s);
    ring_->ConsumeAll();  // parsed whole
    s->Release();
  }
  // The ring is round: the held first buffer keeps the next GetBuffer waiting, so the
  // held bytes are never overwritten.
  std::atomic<bool> got{false};
  std::thread t([&] {
    IMediaSample* s = nullptr;
    if (ring_->GetBuffer(&s, nullptr, nullptr, 0) == S_OK) {
      got = true;
      s->Release();
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got.load());
  EXPECT_EQ(p[3], 3);
  holder->Release();
  t.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(ring_->SampleAt(p - 1), nullptr);
}

// ---- the stream parser ----

fs::path WorkDir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("splitter_ring_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

fs::path Make(const std::string& format, const std::string& codecs) {
  const fs::path out = WorkDir() / (format + ".mpg");
  if (fs::exists(out)) return out;
  const std::string cmd =
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=352x288:rate=25:duration=4 "
      "-f lavfi -i sine=frequency=440:duration=4:sample_rate=48000 "
      "-f lavfi -i sine=frequency=660:duration=4:sample_rate=48000 -map 0:v -map 1:a -map 2:a " +
      codecs + " -f " + format + " " + out.string();
  return std::system(cmd.c_str()) == 0 ? out : fs::path();
}

std::string Extract(const fs::path& in, const std::string& map, const std::string& format) {
  const fs::path ref = WorkDir() / (in.stem().string() + "_" + format + "_" + map.substr(2, 1) + map.substr(4) + ".ref");
  const std::string cmd = "ffmpeg -nostdin -loglevel error -y -i " + in.string() + " -map " + map + " -c copy -f " +
                          format + " " + ref.string();
  return std::system(cmd.c_str()) == 0 ? ReadAll(ref) : std::string();
}

class CRecordingPin final : public ISplitterPinStream {
 public:
  HRESULT DeliverData(const BYTE* payload, ULONG length, REFERENCE_TIME, bool timePresent) override {
    bytes.append(reinterpret_cast<const char*>(payload), length);
    ++(timePresent ? timed : untimed);
    return fail;
  }
  std::string bytes;
  int timed = 0, untimed = 0;
  HRESULT fail = S_OK;
};

struct Factory : IOutputPinFactory {
  std::map<DWORD, CRecordingPin> pins;
  HRESULT CreateOutputPin(const std::wstring&, CSplitterStream* record) override {
    record->pinStream = &pins[record->GetStreamId()];
    return S_OK;
  }
};

class CStringSource final : public IByteSource {
 public:
  explicit CStringSource(const std::string& d) : data_(d) {}
  HRESULT Length(LONGLONG* total) override {
    *total = static_cast<LONGLONG>(data_.size());
    return S_OK;
  }
  HRESULT SyncRead(LONGLONG pos, LONG n, BYTE* buffer) override {
    const LONGLONG have = std::max<LONGLONG>(0, std::min<LONGLONG>(n, static_cast<LONGLONG>(data_.size()) - pos));
    if (have > 0) std::memcpy(buffer, data_.data() + pos, static_cast<size_t>(have));
    std::memset(buffer + have, 0, static_cast<size_t>(n - have));
    return have == n ? S_OK : S_FALSE;
  }

 private:
  const std::string& data_;
};

// Feeds the file to the parser in pieces of the given sizes (round robin), keeping the
// unconsumed bytes in front of the next piece as the ring does. Returns the last result
// that was not S_OK/S_FALSE, or S_OK.
HRESULT Walk(IMpegStreamParser& parser, const std::string& file, const std::vector<size_t>& pieces, int* syntax) {
  std::string pending;
  size_t at = 0, k = 0;
  HRESULT last = S_OK;
  while (at < file.size()) {
    const size_t n = std::min(pieces[k++ % pieces.size()], file.size() - at);
    pending.append(file, at, n);
    at += n;
    ULONG consumed = 0;
    const HRESULT hr =
        parser.ProcessBuffer(reinterpret_cast<const BYTE*>(pending.data()), static_cast<ULONG>(pending.size()), &consumed);
    if (hr == E_MPEG_SYNTAX && syntax) ++*syntax;
    if (hr != S_OK && hr != S_FALSE && hr != E_MPEG_SYNTAX) last = hr;
    if (FAILED(hr) && hr != E_MPEG_SYNTAX) break;
    pending.erase(0, consumed);
  }
  return last;
}

TEST(SplitterParser, PayloadsEqualFfmpegStreamCopyWhereverTheDataIsCut) {
  struct Case {
    std::string format, codecs, video;
    int version;
  };
  const Case cases[] = {
      {"vob", "-c:v mpeg2video -b:v 2M -c:a mp2 -b:a 192k", "mpeg2video", 2},
      {"mpeg", "-c:v mpeg1video -b:v 1M -c:a mp2 -b:a 128k", "mpeg1video", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const fs::path in = Make(c.format, c.codecs);
    ASSERT_FALSE(in.empty());
    const std::string file = ReadAll(in);
    const std::map<DWORD, std::string> want = {{0xE0, Extract(in, "0:v:0", c.video)},
                                               {0xC0, Extract(in, "0:a:0", "mp2")},
                                               {0xC1, Extract(in, "0:a:1", "mp2")}};
    for (const std::vector<size_t>& pieces :
         std::vector<std::vector<size_t>>{{65536}, {4099, 65536, 7}, {100003}, {file.size()}}) {
      SCOPED_TRACE(pieces.front());
      std::unique_ptr<IMpegStreamParser> parser = c.version == 1
                                                      ? std::unique_ptr<IMpegStreamParser>(new CMpeg1StreamParser)
                                                      : std::unique_ptr<IMpegStreamParser>(new CMpeg2StreamParser);
      Factory pins;
      CStringSource source(file);
      ASSERT_EQ(parser->CreatePins(source, &pins), S_OK);
      int syntax = 0;
      EXPECT_EQ(Walk(*parser, file, pieces, &syntax), S_OK);
      EXPECT_EQ(syntax, 0);
      for (const auto& [id, bytes] : want) {
        SCOPED_TRACE(id);
        ASSERT_FALSE(bytes.empty());
        ASSERT_TRUE(pins.pins.count(id));
        EXPECT_EQ(pins.pins[id].bytes.size(), bytes.size());
        EXPECT_TRUE(pins.pins[id].bytes == bytes);
      }
      EXPECT_GT(pins.pins[0xE0].timed, 0);
      EXPECT_GT(pins.pins[0xE0].untimed, 0);  // ffmpeg stamps only packets that begin a picture
      EXPECT_EQ(parser->GetBasePosition(), file.size());
    }
  }
}

TEST(SplitterParser, DamageEndCodeAndDeliveryFailure) {
  const fs::path in = Make("vob", "-c:v mpeg2video -b:v 2M -c:a mp2 -b:a 192k");
  const std::string file = ReadAll(in);
  Factory pins;
  CMpeg2StreamParser parser;
  CStringSource source(file);
  ASSERT_EQ(parser.CreatePins(source, &pins), S_OK);
  ULONG consumed = 0;
  // A buffer whose first start code is neither a pack nor a packet: the bytes before the
  // next pack start go, and the walk resumes there (the resync position).
  const std::string junk = std::string("xx\0\0\1\xB3", 6) + file.substr(0, 4096);
  parser.SetBasePosition(1000);
  EXPECT_EQ(parser.ProcessBuffer(reinterpret_cast<const BYTE*>(junk.data()), static_cast<ULONG>(junk.size()), &consumed),
            E_MPEG_SYNTAX);
  EXPECT_EQ(consumed, 6u);
  EXPECT_EQ(parser.GetResyncPosition(), 1006u);
  // Without a pack start all but the last four bytes go (a pack start cut there is kept).
  const std::string none = std::string("xx\0\0\1\xB3", 6) + std::string(100, '\x55') + std::string("\0\0\1", 3);
  parser.Reset(0);
  EXPECT_EQ(parser.ProcessBuffer(reinterpret_cast<const BYTE*>(none.data()), static_cast<ULONG>(none.size()), &consumed),
            E_MPEG_SYNTAX);
  EXPECT_EQ(consumed, none.size() - 4);
  // A pack header with wrong marker bits: what was whole before it is delivered, and the
  // walk resumes at the next pack.
  const size_t second = file.find(std::string("\0\0\1\xBA", 4), 4);
  ASSERT_NE(second, std::string::npos);
  const size_t third = file.find(std::string("\0\0\1\xBA", 4), second + 4);
  ASSERT_NE(third, std::string::npos);
  std::string broken = file.substr(0, second + 8192);
  broken[second + 4] = 0;
  parser.Reset(0);
  EXPECT_EQ(
      parser.ProcessBuffer(reinterpret_cast<const BYTE*>(broken.data()), static_cast<ULONG>(broken.size()), &consumed),
      E_MPEG_SYNTAX);
  EXPECT_EQ(consumed, third);
  EXPECT_EQ(parser.GetResyncPosition(), third);
  EXPECT_EQ(parser.ProcessBuffer(reinterpret_cast<const BYTE*>(broken.data()) + third,
                                 static_cast<ULONG>(broken.size() - third), &consumed),
            S_FALSE);
  EXPECT_GT(consumed, 4096u);
  // After the end code everything is dropped until a reset.
  const std::string ended = file.substr(0, second) + std::string("\0\0\1\xB9", 4) + file.substr(second, 8192);
  parser.Reset(0);
  const size_t before = pins.pins[0xE0].bytes.size() + pins.pins[0xC0].bytes.size();
  EXPECT_EQ(parser.ProcessBuffer(reinterpret_cast<const BYTE*>(ended.data()), static_cast<ULONG>(ended.size()), &consumed),
            S_OK);
  EXPECT_EQ(consumed, ended.size());
  const size_t after = pins.pins[0xE0].bytes.size() + pins.pins[0xC0].bytes.size();
  EXPECT_EQ(parser.ProcessBuffer(reinterpret_cast<const BYTE*>(file.data()), 8192, &consumed), S_OK);
  EXPECT_EQ(consumed, 8192u);
  EXPECT_EQ(pins.pins[0xE0].bytes.size() + pins.pins[0xC0].bytes.size(), after);
  EXPECT_GT(after, before);
  // A pin that fails ends the walk with its code; one in the wrong state does not.
  parser.Reset(0);
  pins.pins[0xE0].fail = VFW_E_WRONG_STATE;
  EXPECT_EQ(parser.ProcessBuffer(reinterpret_cast<const BYTE*>(file.data()), 65536, &consumed), S_FALSE);
  pins.pins[0xE0].fail = E_ABORT;
  parser.Reset(0);
  EXPECT_EQ(parser.ProcessBuffer(reinterpret_cast<const BYTE*>(file.data()), 65536, &consumed), E_ABORT);
  // A PES packet length of 0 in a program stream is a library exception: E_FAIL.
  pins.pins[0xE0].fail = S_OK;
  const size_t pes = file.find(std::string("\0\0\1\xE0", 4));
  ASSERT_NE(pes, std::string::npos);
  std::string zero = file.substr(0, pes + 8192);
  zero[pes + 4] = 0;
  zero[pes + 5] = 0;
  parser.Reset(0);
  EXPECT_EQ(parser.ProcessBuffer(reinterpret_cast<const BYTE*>(zero.data()), static_cast<ULONG>(zero.size()), &consumed),
            E_FAIL);
}

TEST(SplitterParser, ConnectionTypesChooseTheParser) {
  CMediaType program(MEDIATYPE_Stream), system(MEDIATYPE_Stream), other(MEDIATYPE_Stream);
  program.SetSubtype(&MEDIASUBTYPE_MPEG2_PROGRAM);
  system.SetSubtype(&MEDIASUBTYPE_MPEG1System);
  other.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
  EXPECT_EQ(CreateStreamParser(program)->Version(), 2);
  EXPECT_EQ(CreateStreamParser(system)->Version(), 1);
  EXPECT_EQ(CreateStreamParser(other), nullptr);
  // A program stream type over MPEG-1 data is refused at discovery.
  const std::string file = ReadAll(Make("mpeg", "-c:v mpeg1video -b:v 1M -c:a mp2 -b:a 128k"));
  CStringSource source(file);
  EXPECT_TRUE(FAILED(CreateStreamParser(program)->CreatePins(source, nullptr)));
  LONG size = 0, count = 0;
  ASSERT_EQ(CreateStreamParser(system)->GetAllocatorProperties(&size, &count), S_OK);
  EXPECT_EQ(size, 65536);
  EXPECT_EQ(count, 8);
}

class CleanUp : public ::testing::Environment {
 public:
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(WorkDir(), ec);
  }
};
const auto* const kCleanUp = ::testing::AddGlobalTestEnvironment(new CleanUp);

}  // namespace
