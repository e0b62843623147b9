// Stream discovery over small hand-built program streams: pin numbering, refusals.
#include "muxlab/splitter/stream_discovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace MPEG;

namespace {

class CMemorySource : public IByteSource {
 public:
  std::vector<BYTE> data;
  HRESULT Length(LONGLONG* total) override {
    *total = static_cast<LONGLONG>(data.size());
    return S_OK;
  }
  HRESULT SyncRead(LONGLONG pos, LONG n, BYTE* buffer) override {
    // Bytes past the end read as zero and the result becomes S_FALSE, so a short read still fills
    // the whole buffer.
    for (LONG i = 0; i < n; ++i) buffer[i] = pos + i < static_cast<LONGLONG>(data.size()) ? data[pos + i] : 0;
    return pos + n <= static_cast<LONGLONG>(data.size()) ? S_OK : S_FALSE;
  }
};

struct Names : IOutputPinFactory {
  std::vector<std::wstring> names;
  HRESULT CreateOutputPin(const std::wstring& name, CSplitterStream* r) override {
    // A pin may be created only after the stream's media type is known.
    EXPECT_TRUE(r->HasMediaType());
    names.push_back(name);
    return S_OK;
  }
};

void Put(std::vector<BYTE>& v, std::initializer_list<int> bytes) {
  for (int b : bytes) v.push_back(static_cast<BYTE>(b));
}

// One MPEG-2 pack header with SCR 0 and a mux rate of 25200 x 50 bytes/s.
void Pack(std::vector<BYTE>& v) { Put(v, {0, 0, 1, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8}); }

// The length 0x0C covers six fixed bytes and two entries of three bytes. The audio bound sits
// above two flag bits: a bound of 1 with csps set gives 0x05. The entries' second bytes differ in
// the scale bit: 0xC0 counts in 128 bytes, 0xE0 in 1024.
void SystemHeader(std::vector<BYTE>& v, int audioBound, int videoBound, bool csps) {
  Put(v, {0, 0, 1, 0xBB, 0x00, 0x0C});
  Put(v, {0x80, 0xC4, 0xE1, (audioBound << 2) | (csps ? 1 : 0), 0xE0 | videoBound, 0x7F});
  Put(v, {0xC0, 0xC0, 0x20});  // audio buffer 32 x 128
  Put(v, {0xE0, 0xE0, 0xE8});  // video buffer 232 x 1024
}

void Pes(std::vector<BYTE>& v, int id, const std::vector<BYTE>& payload) {
  // The length field counts the three header bytes after it: eight payload bytes give 11. The
  // flags byte is 0, so these packets carry no time stamp.
  const size_t len = payload.size() + 3;
  Put(v, {0, 0, 1, id, static_cast<int>(len >> 8), static_cast<int>(len & 0xFF), 0x81, 0x00, 0x00});
  v.insert(v.end(), payload.begin(), payload.end());
}

const std::vector<BYTE> kAudio = {0xFF, 0xFD, 0xA4, 0x04, 0, 0, 0, 0};
// A sequence header of 12 bytes for 720x576 (0x2D0 by 0x240), its extension of 10 bytes, then a
// group start code.
const std::vector<BYTE> kVideo = {0, 0, 1, 0xB3, 0x2D, 0x02, 0x40, 0x33, 0x00, 0x4E, 0x23, 0x80,
                                  0, 0, 1, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00, 0, 0, 1, 0xB8};

}  // namespace

// Records are numbered in stream-id order and those without a pin take a number too: 0xBD is 0 and
// 0xBE is 1, so audio becomes Audio2 and video Video3. A refusal must leave no pin behind, even
// for streams that were found.
TEST(SplitterDiscoveryBuilt, NumberingCountsEveryRecordAndRefusals) {
  struct Case {
    const char* name;
    std::vector<int> ids;  // packets in order
    int audioBound, videoBound;
    bool csps;
    HRESULT hr;
    std::vector<std::wstring> pins;
  };
  const Case cases[] = {
      {"plain", {0xC0, 0xE0}, 1, 1, false, S_OK, {L"Audio0", L"Video1"}},
      {"private and padding first", {0xBD, 0xBE, 0xC0, 0xE0}, 1, 1, false, S_OK, {L"Audio2", L"Video3"}},
      {"constrained parameters", {0xC0, 0xE0}, 1, 1, true, E_FAIL, {}},
      {"more than announced", {0xC0, 0xC1, 0xE0, 0xE1}, 1, 1, false, E_FAIL, {}},
      {"announced stream missing", {0xC0}, 1, 1, false, E_FAIL, {}},
      {"no bounds", {0xC0, 0xE0}, 0, 0, false, E_FAIL, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMemorySource src;
    Pack(src.data);
    SystemHeader(src.data, c.audioBound, c.videoBound, c.csps);
    for (int id : c.ids) {
      // A padding packet has no flag bytes, only its length and filler, so Pes cannot build it.
      if (id == 0xBE) {
        Put(src.data, {0, 0, 1, 0xBE, 0, 6, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
      } else {
        Pes(src.data, id, id >= 0xE0 ? kVideo : id >= 0xC0 ? kAudio : std::vector<BYTE>{1, 2, 3});
      }
    }
    Put(src.data, {0, 0, 1, 0xB9});
    CStreamParserCore core;
    Names pins;
    EXPECT_EQ(core.CreatePins(src, &pins), c.hr);
    EXPECT_EQ(pins.names, c.pins);
    if (c.hr == S_OK) {
      EXPECT_EQ(core.Version(), 2);
      ASSERT_NE(core.Find(0xC0), nullptr);
      EXPECT_EQ(core.Find(0xC0)->GetBufferBytes(), 32u * 128);
      EXPECT_EQ(core.Find(0xE0)->GetBufferBytes(), 232u * 1024);
      EXPECT_FALSE(core.IsFixedRate());
    }
  }
}

TEST(SplitterDiscoveryBuilt, FirstPayloadMustBeginWithItsHeader) {
  for (int id : {0xC0, 0xE0}) {
    SCOPED_TRACE(id);
    CMemorySource src;
    Pack(src.data);
    SystemHeader(src.data, 1, 1, false);
    // The other stream is fine, this one starts in the middle of its data.
    Pes(src.data, id == 0xC0 ? 0xE0 : 0xC0, id == 0xC0 ? kVideo : kAudio);
    // Holds neither an audio sync word nor a sequence header.
    Pes(src.data, id, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0});
    Put(src.data, {0, 0, 1, 0xB9});
    CStreamParserCore core;
    Names pins;
    EXPECT_EQ(core.CreatePins(src, &pins), E_FAIL);
    // The intact stream gets no pin either: discovery succeeds or fails as a whole.
    EXPECT_TRUE(pins.names.empty());
  }
}
