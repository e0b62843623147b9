// The picture cutter on a small synthetic video stream: one unit per picture with the
// headers in front of it, whatever the cut points of the bytes that bring it, and each
// picture's place from its group and temporal reference. In a graph, a stop of the card
// ends the cutter's wait for a buffer that the multiplexer behind it holds.
#include "engine/simcard/picture_cutter.h"

#include "filters/testing/frame_source.h"
#include "platform/dshow/media_types.h"
#include "platform/dshow/tests/test_filters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void Code(Bytes& b, std::uint8_t code, std::initializer_list<std::uint8_t> rest = {}) {
  b.insert(b.end(), {0, 0, 1, code});
  b.insert(b.end(), rest);
}
// A picture header with its temporal reference, then one slice of filler.
void Picture(Bytes& b, int temporalReference) {
  Code(b, 0x00, {static_cast<std::uint8_t>(temporalReference >> 2), static_cast<std::uint8_t>((temporalReference & 3) << 6), 0x08});
  Code(b, 0x01, {0x11, 0x22, 0x33});
}

TEST(PictureCutter, OnePictureAUnitTimedByGroupAndTemporalReference) {
  Bytes s;
  Code(s, 0x01, {9, 9});  // a slice of a picture before the first group: dropped
  // Group 1 (closed): I0 P3 B1 B2; group 2 (open): I2 B0 B1.
  Code(s, 0xB3, {1, 2, 3, 4});
  Code(s, 0xB5, {5});
  Code(s, 0xB8, {6, 7, 8, 9});
  for (int tr : {0, 3, 1, 2}) Picture(s, tr);
  Code(s, 0xB3, {1, 2, 3, 4});
  Code(s, 0xB8, {6, 7, 8, 9});
  for (int tr : {2, 0, 1}) Picture(s, tr);
  Code(s, 0xB7);  // sequence end: the last picture is whole
  const std::vector<std::int64_t> frames = {0, 3, 1, 2, 6, 4, 5};

  for (size_t chunk : {size_t{1}, size_t{3}, size_t{7}, s.size()}) {
    SCOPED_TRACE("chunks of " + std::to_string(chunk));
    CPictureCutter cutter;
    std::vector<CPictureCutter::Picture> out;
    for (size_t at = 0; at < s.size(); at += chunk) cutter.Push(s.data() + at, std::min(chunk, s.size() - at), out);
    cutter.Finish(out);
    ASSERT_EQ(out.size(), frames.size());
    Bytes joined;
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].frame, frames[i]) << i;
      joined.insert(joined.end(), out[i].bytes.begin(), out[i].bytes.end());
    }
    EXPECT_EQ(out[0].bytes[3], 0xB3) << "the first picture carries its sequence and group headers";
    EXPECT_EQ(out[1].bytes[3], 0x00);
    EXPECT_EQ(out[4].bytes[3], 0xB3);
    EXPECT_EQ(joined, Bytes(s.begin() + 6, s.end())) << "every byte from the first sequence header on, once";
  }
}

// A card that stops ends its stream wherever its last sample ends: a last picture that
// no sequence end code closes is dropped whole (it would decode damaged), the ones
// before it all come out.
TEST(PictureCutter, AStreamEndingInsideAPictureDropsThatPicture) {
  Bytes s;
  Code(s, 0xB3, {1, 2, 3, 4});
  Code(s, 0xB8, {6, 7, 8, 9});
  for (int tr : {0, 1, 2}) Picture(s, tr);
  const size_t whole = s.size();
  Picture(s, 3);
  s.resize(s.size() - 2);  // the last slice cut short
  for (size_t chunk : {size_t{1}, size_t{5}, s.size()}) {
    SCOPED_TRACE("chunks of " + std::to_string(chunk));
    CPictureCutter cutter;
    std::vector<CPictureCutter::Picture> out;
    for (size_t at = 0; at < s.size(); at += chunk) cutter.Push(s.data() + at, std::min(chunk, s.size() - at), out);
    EXPECT_EQ(cutter.Finish(out), s.size() - whole);
    ASSERT_EQ(out.size(), 3u);
    Bytes joined;
    for (const auto& p : out) joined.insert(joined.end(), p.bytes.begin(), p.bytes.end());
    EXPECT_EQ(joined, Bytes(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(whole)));
  }
}

TEST(PictureCutterFilter, AStopOfTheCardEndsTheWaitForAHeldBuffer) {
  std::vector<ftest::Frame> frames;
  for (int g = 0; g < 200; ++g) {
    Bytes b;
    Code(b, 0xB3, {1, 2, 3, 4});
    Code(b, 0xB8, {6, 7, 8, 9});
    Picture(b, 0);
    frames.push_back(ftest::Frame{b, std::nullopt, 0, true});
  }
  CMediaType mt(MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
  CComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph)), S_OK);
  CComPtr<ftest::CFrameSource> source;
  source.Attach(ftest::CFrameSource::Create());
  IPin* out = source->AddStream(u"Video", mt, frames);
  CComPtr<CPictureCutterFilter> cutter;
  cutter.Attach(CPictureCutterFilter::Create());
  // A multiplexer waiting for its other stream: it keeps every sample it takes.
  CComPtr<testf::CHoldingSink> sink;
  sink.Attach(testf::CHoldingSink::Create(8));
  ASSERT_EQ(graph->AddFilter(source.Get(), u"card"), S_OK);
  ASSERT_EQ(graph->AddFilter(cutter.Get(), u"cutter"), S_OK);
  ASSERT_EQ(graph->AddFilter(sink.Get(), u"multiplexer"), S_OK);
  ASSERT_EQ(graph->ConnectDirect(out, cutter->GetPin(0), nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(cutter->GetPin(1), sink->In(), nullptr), S_OK);
  ASSERT_EQ(cutter->Pause(), S_OK);
  ASSERT_EQ(sink->Pause(), S_OK);
  ASSERT_EQ(source->Pause(), S_OK);
  // The sink holds every buffer of the cutter; the card's thread waits in the cutter.
  ASSERT_TRUE(sink->WaitHeld(8));
  auto stopped = std::async(std::launch::async, [&] { return source->Stop(); });
  const bool inTime = stopped.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(inTime) << "the card's stop waited for the multiplexer";
  cutter->Stop();  // ends the wait if the card's stop could not
  EXPECT_EQ(stopped.get(), S_OK);
  sink->ReleaseAll();
}

}  // namespace
