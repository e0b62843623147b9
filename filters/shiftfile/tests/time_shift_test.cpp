// Time shift across processes: this process records an ffmpeg-made program stream through
// the File Writer (both made by class identifier from the module), pack by pack at a
// steady pace; a second process (helpers/shift_player) starts playing the same file
// while it is being written, through the File Source and the muxlab splitter into dump
// sinks, and keeps behind the recording. At the end the recorded file is the input byte
// for byte, the player has seen the length grow, and every stream it dumped holds the
// payload bytes of that stream in the input.
#include "filters/shiftfile/file_writer_filter.h"
#include "testkit/testkit.h"

#include "platform/com/class_table.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/source.h"
#include "platform/win/codepage.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Builds an MPEG program stream, records it through a filter graph at a fixed pace and compares
// what a second process played with what Payloads extracts from the same bytes in memory.
// CPacedSource owns the single output pin, a CPacedStream, whose worker thread feeds the writer.
// The player is started before the graph runs and its report is read only after the recording has
// stopped. The module must be registered before the writer is created, and the graph's pointers
// are released before it is unregistered.
template <class I>
CComPtr<I> Query(IUnknown* u) {
  CComPtr<I> p;
  // A failed query leaves p null, and callers here use the result at once, so ask only for
  // interfaces the object has.
  u->QueryInterface(I::kIid, reinterpret_cast<void**>(&p));
  return p;
}

// The PES payload bytes of every stream of an MPEG-2 program stream, by stream id
// (13818-1 2.5.3.3 pack, 2.5.3.5 system header, 2.4.3.6 PES packet). Padding and private
// stream 2 (navigation) carry no payload of a stream.
std::map<unsigned, std::string> Payloads(const std::string& ps) {
  std::map<unsigned, std::string> out;
  size_t i = 0;
  auto u8 = [&](size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(ps[at])); };
  while (i + 4 <= ps.size()) {
    // Anything that is not a 00 00 01 prefix is stepped over one byte at a time, until the next
    // start code.
    if (u8(i) != 0 || u8(i + 1) != 0 || u8(i + 2) != 1) {
      ++i;
      continue;
    }
    const unsigned code = u8(i + 3);
    if (code == 0xB9) break;
    if (code == 0xBA) {
      if (i + 14 > ps.size()) break;
      // An MPEG-2 pack header has 14 fixed bytes, and the low three bits of the last one count the
      // stuffing bytes after it: a value of 3 there gives a step of 17.
      i += 14 + (u8(i + 13) & 7);
      continue;
    }
    if (i + 6 > ps.size()) break;
    // The big-endian length counts the bytes after itself, hence the 6 added for start code and
    // length field: 07 EC is 2028, so the packet spans 2034 bytes.
    const size_t len = (u8(i + 4) << 8) | u8(i + 5);
    const size_t end = i + 6 + len;
    if (end > ps.size()) break;
    if ((code >= 0xC0 && code <= 0xEF) || code == 0xBD) {
      // Byte 8 holds the length of the optional header fields after the 9 fixed bytes. With 10
      // there and len 2028, the payload starts at 19 and has 2015 bytes. A header longer than its
      // packet adds nothing, which keeps the subtraction below from wrapping.
      const size_t header = 9 + u8(i + 8);
      if (header <= 6 + len) out[code].append(ps, i + header, end - (i + header));
    }
    // Other codes, such as the system header or padding, are skipped whole by their length, so
    // start code patterns inside them are not misread.
    i = end;
  }
  return out;
}

// Pushes the bytes of a file in 2048-byte samples at a steady rate (bytes per second).
class CPacedStream final : public CSourceStream {
 public:
  CPacedStream(CSource* filter, HRESULT* hr, std::string bytes, double rate)
      : CSourceStream("paced stream", hr, filter, u"Output"),
        bytes_(std::move(bytes)),
        rate_(rate) {}
  // On its own this override would hide the base class's other GetMediaType overloads, hence the
  // using declaration after it.
  HRESULT GetMediaType(CMediaType* mt) override {
    *mt = CMediaType(MEDIATYPE_Stream);
    mt->SetSubtype(&MEDIASUBTYPE_MPEG2_PROGRAM);
    return S_OK;
  }
  using CSourceStream::GetMediaType;
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES*) override {
    // Eight buffers of 2048 bytes, alignment 1, no prefix. The size has to match the largest copy
    // FillBuffer makes.
    ALLOCATOR_PROPERTIES want{8, 2048, 1, 0}, got{};
    return a->SetProperties(&want, &got);
  }
  HRESULT OnThreadCreate() override {
    // Runs when the worker thread starts, so each run begins at the first byte and is timed from
    // then, not from construction.
    at_ = 0;
    start_ = std::chrono::steady_clock::now();
    return S_OK;
  }
  HRESULT FillBuffer(IMediaSample* s) override {
    // S_FALSE makes the base class end the stream, which leads to the completion event the test
    // waits for.
    if (at_ >= bytes_.size()) return S_FALSE;
    const size_t n = std::min<size_t>(2048, bytes_.size() - at_);
    BYTE* p = nullptr;
    s->GetPointer(&p);
    std::memcpy(p, bytes_.data() + at_, n);
    s->SetActualDataLength(static_cast<LONG>(n));
    at_ += n;
    // The deadline is measured from the start rather than from the last sample, so delays do not
    // add up and a late sample goes out at once. At 2,000,000 bytes per second, byte 1,500,000 is
    // due after 0.75 s.
    std::this_thread::sleep_until(
        start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                     std::chrono::duration<double>(static_cast<double>(at_) / rate_)));
    return S_OK;
  }

 private:
  std::string bytes_;
  double rate_;
  size_t at_ = 0;
  std::chrono::steady_clock::time_point start_;
};

class CPacedSource final : public CSource {
 public:
  CPacedSource(std::string bytes, double rate) : CSource("paced source", nullptr, GUID_NULL) {
    HRESULT hr = S_OK;
    // The base CSource takes charge of streams built on it, so the pointer is kept only for Out()
    // and must not be deleted here.
    stream_ = new CPacedStream(this, &hr, std::move(bytes), rate);
  }
  IPin* Out() { return stream_; }

 private:
  CPacedStream* stream_;
};

TEST(TimeShift, ASecondProcessPlaysTheGrowingRecording) {
  const fs::path dir =
      fs::temp_directory_path() / ("shiftfile_shift_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string input = (dir / "input.vob").string();
  // Four seconds of video held at 6 Mbit/s come to about 3 MB, which takes around 1.5 s to record
  // at the pace used below.
  const auto made = pel::testkit::RunProgram({"ffmpeg",
                                              "-nostdin",
                                              "-loglevel",
                                              "error",
                                              "-y",
                                              "-f",
                                              "lavfi",
                                              "-i",
                                              "testsrc=size=352x288:rate=25:duration=4",
                                              "-f",
                                              "lavfi",
                                              "-i",
                                              "sine=frequency=440:duration=4:sample_rate=48000",
                                              "-map",
                                              "0:v",
                                              "-map",
                                              "1:a",
                                              "-c:v",
                                              "mpeg2video",
                                              "-b:v",
                                              "6M",
                                              "-minrate",
                                              "6M",
                                              "-maxrate",
                                              "6M",
                                              "-bufsize",
                                              "2M",
                                              "-c:a",
                                              "mp2",
                                              "-b:a",
                                              "128k",
                                              "-f",
                                              "vob",
                                              input});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const std::string bytes = pel::testkit::ReadFile(input);
  // The input has to be clearly longer than the 1,500,000 bytes at which the player starts, or the
  // length could not grow during playback.
  ASSERT_GT(bytes.size(), 2u << 20);
  const auto want = Payloads(bytes);
  ASSERT_TRUE(want.count(0xE0) && want.count(0xC0));

  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  ASSERT_EQ(pel::RegisterModule(PEL_SHIFTFILE_MODULE), S_OK);
  {
    // The block ends the life of the smart pointers declared in it before the module is
    // unregistered and COM is shut down.
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph)), S_OK);
    // Without a reference clock the graph does no timing of its own, so the pace comes from
    // CPacedStream alone.
    Query<IMediaFilter>(graph)->SetSyncSource(nullptr);
    // Recording at 2 MB/s; the player starts at 1.5 MB and takes at most 1 MB/s.
    auto* source = new CPacedSource(bytes, 2e6);
    // The test's own reference keeps the source alive beyond the graph's release and is given back
    // at the end of the block.
    source->NonDelegatingAddRef();
    ASSERT_EQ(graph->AddFilter(source, u"encoder"), S_OK);
    CComPtr<IBaseFilter> writer;
    ASSERT_EQ(writer.CoCreateInstance(CLSID_ShiftFileWriter, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    ASSERT_EQ(graph->AddFilter(writer, u"VELMORA File Writer"), S_OK);
    const std::string recording = (dir / "recording.mpg").string();
    std::u16string wide;
    pel::Utf8ToUtf16(recording, wide);
    ASSERT_EQ(Query<IFileSinkFilter>(writer.Get())->SetFileName(wide.c_str(), nullptr), S_OK);
    CComPtr<IEnumPins> e;
    writer->EnumPins(&e);
    IPin* in = nullptr;
    ULONG n = 0;
    ASSERT_EQ(e->Next(1, &in, &n), S_OK);
    ASSERT_EQ(graph->ConnectDirect(source->Out(), in, nullptr), S_OK);
    in->Release();

    const fs::path dumps = dir / "dumps";
    fs::create_directories(dumps);
    // Starting the player first is harmless, as it polls until 1,500,000 bytes are published.
    // Taking half the recording rate, it still has most of the file to play when the last byte is
    // written.
    pel::testkit::CChildProcess player({std::string(PEL_HELPER_DIR) + "/shift_player", recording,
                                        dumps.string(), "1500000", "1000000"});
    ASSERT_TRUE(player.Started());
    CComPtr<IMediaControl> control = Query<IMediaControl>(graph);
    CComPtr<IMediaEvent> events = Query<IMediaEvent>(graph);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    LONG code = 0;
    ASSERT_EQ(events->WaitForCompletion(30000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    ASSERT_EQ(control->Stop(), S_OK);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of binary data.
    EXPECT_TRUE(pel::testkit::ReadFile(recording) == bytes);

    std::map<std::string, std::string> lines;
    std::map<unsigned, size_t> dumped;
    for (;;) {
      const std::string line = player.ReadLine(std::chrono::seconds(30));
      // An empty line also ends the loop, and the check for "done" below then fails the test.
      if (line.empty()) break;
      std::istringstream words(line);
      std::string word;
      words >> word;
      if (word == "stream") {
        std::string id;
        size_t size = 0;
        words >> id >> size;
        // The player prints ids in hexadecimal, so "E0" becomes 224, the key Payloads uses.
        dumped[std::stoul(id, nullptr, 16)] = size;
      } else {
        std::string rest;
        std::getline(words, rest);
        lines[word] = rest;
      }
      if (word == "done") break;
    }
    EXPECT_EQ(player.Finish(), 0);
    ASSERT_TRUE(lines.count("done")) << "the player did not finish";
    EXPECT_EQ(std::stol(lines["done"]), EC_COMPLETE);
    // The player saw the recording grow and ended with its whole length.
    std::printf("player: distinct, first and last length:%s\n", lines["lengths"].c_str());
    long long distinct = 0, first = 0, last = 0;
    std::istringstream(lines["lengths"]) >> distinct >> first >> last;
    // Three distinct totals need at least one value between the first and the last. A first total
    // below the input size shows that playback began before the recording was complete.
    EXPECT_GE(distinct, 3);
    EXPECT_GE(first, 1500000);
    EXPECT_LT(first, static_cast<long long>(bytes.size()));
    EXPECT_EQ(last, static_cast<long long>(bytes.size()));
    // Every stream's dump is that stream's payload in the input.
    EXPECT_EQ(dumped.size(), want.size());
    // This loop visits only expected streams; the count compared before it catches extra ones.
    for (const auto& [id, payload] : want) {
      SCOPED_TRACE(id);
      ASSERT_TRUE(dumped.count(id));
      char name[16];
      std::snprintf(name, sizeof name, "%02X.bin", id);
      const std::string got = pel::testkit::ReadFile((dumps / name).string());
      EXPECT_EQ(got.size(), payload.size());
      EXPECT_TRUE(got == payload);
    }
    control.Release();
    events.Release();
    writer.Release();
    graph->Release();
    source->NonDelegatingRelease();
  }
  pel::UnregisterModule(PEL_SHIFTFILE_MODULE);
  CoUninitialize();
  // With an error code passed, a failed cleanup does not throw and leaves the test result alone.
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
