/*
 * Describes what the encoder can make, checks the configuration records callers hand back, and
 * programs the card with those it accepts. The codec, size and rate tables feed both the
 * capability block and the checks in Configure, so a change to a row alters both. CPxEncoderCore
 * keeps the last accepted record in config_ for the 402U and 432P classes, while bit rates are
 * read back from the card's programmed settings. The video processing controls are separate and
 * live in the card's driver values.
 */
#include "platform/hw/px_vendor.h"

#include "platform/hw/encoder_program.h"
#include "platform/win/trace.h"

#include <cstring>
#include <string_view>

PEL_TRACE_CHANNEL(hw);

namespace pel::hw {
namespace px {
namespace {

// One codec row: the name is both what the capability block shows and the key that Configure
// compares exactly, and video is what the card is then programmed with.
struct Codec {
  const char* name;
  std::uint32_t flags;
  EncodedVideo video;
};
// The codecs of the chip, as its capability block names them.
constexpr Codec kCodecTable[] = {{"MPEG1 Video", 0x1, EncodedVideo::Mpeg1},
                                 {"MPEG2 Video", 0x1, EncodedVideo::Mpeg2},
                                 {"DIVX MPEG-4 Video", 0x1, EncodedVideo::DivX},
                                 {"Microsoft MPEG-4 Video", 0x1, EncodedVideo::Mpeg4}};
// One frame size for one television system, with the inclusive range in which the target bit rate
// must lie.
struct Size {
  std::uint32_t tag;
  int width, height;
  std::uint32_t maxBps, minBps;
};
constexpr Size kSizeTable[] = {{kTagNtsc, 720, 480, 15'000'000, 1'000'000}, {kTagNtsc, 640, 480, 12'000'000, 1'000'000},
                               {kTagNtsc, 352, 480, 8'000'000, 500'000},    {kTagNtsc, 352, 240, 6'000'000, 300'000},
                               {kTagNtsc, 320, 240, 4'000'000, 300'000},    {kTagPal, 720, 576, 15'000'000, 1'000'000},
                               {kTagPal, 352, 288, 6'000'000, 300'000}};
struct Rate {
  std::uint32_t tag, value;
};
// 29.97, 23.976, 30 and 24 frames a second for NTSC; 25 for PAL.
constexpr Rate kRateTable[] = {{kTagNtsc, 30000}, {kTagNtsc, 24000}, {kTagNtsc, 30030}, {kTagNtsc, 24024}, {kTagPal, 25025}};

// The name of an entry when it ends within its field; empty otherwise.
std::string_view EntryName(const std::uint8_t* entry) {
  // The search stops at the end of the field, so a name without a NUL is never read beyond it. The
  // empty result matches no codec and the record is refused.
  const void* end = std::memchr(entry + kCodecName, 0, kCodecNameBytes);
  if (!end) return {};
  return std::string_view(reinterpret_cast<const char*>(entry + kCodecName),
                          static_cast<const std::uint8_t*>(end) - (entry + kCodecName));
}

}  // namespace

// The block must have room for kCapabilityBytes: 27496 + 30 * 348 = 37936 bytes.
void BuildCapabilities(std::uint8_t* block) {
  // Clearing first matters: the names are copied below without their NUL, and the entries past
  // each count must read as zero.
  std::memset(block, 0, kCapabilityBytes);
  Write32(block + kCodecCount, static_cast<std::uint32_t>(std::size(kCodecTable)));
  for (size_t i = 0; i < std::size(kCodecTable); ++i) {
    // Entries lie at a fixed stride: the second codec starts at 5768 + 356 = 6124.
    std::uint8_t* e = block + kCodecs + i * kCodecEntry;
    std::memcpy(e + kCodecName, kCodecTable[i].name, std::strlen(kCodecTable[i].name));
    Write32(e + kCodecFlags, kCodecTable[i].flags);
    Write32(e + kCodecValueA, 1);
    Write32(e + kCodecValueB, 15);
    e[kCodecByte350] = 1;
  }
  Write32(block + kSizeCount, static_cast<std::uint32_t>(std::size(kSizeTable)));
  for (size_t i = 0; i < std::size(kSizeTable); ++i) {
    std::uint8_t* e = block + kSizes + i * kSizeEntry;
    Write32(e + kEntryTag, kSizeTable[i].tag);
    Write32(e + kSizeWidth, static_cast<std::uint32_t>(kSizeTable[i].width));
    Write32(e + kSizeHeight, static_cast<std::uint32_t>(kSizeTable[i].height));
    Write32(e + kSizeMaxBps, kSizeTable[i].maxBps);
    Write32(e + kSizeMinBps, kSizeTable[i].minBps);
  }
  Write32(block + kRateCount, static_cast<std::uint32_t>(std::size(kRateTable)));
  for (size_t i = 0; i < std::size(kRateTable); ++i) {
    std::uint8_t* e = block + kRates + i * kRateEntry;
    Write32(e + kEntryTag, kRateTable[i].tag);
    Write32(e + kRateValue, kRateTable[i].value);
  }
}

// Runs all checks before the single StoreProgram at the end, so a refused record leaves the card
// as it was. Refusals of content are traced with their reason; a null record returns E_POINTER
// without a trace.
HRESULT Configure(CSimCard& card, const std::uint8_t* record, size_t size) {
  auto refuse = [&](const char* why) {
    PEL_TRACE(hw, "card %d: encoder configuration refused: %s", card.Number(), why);
    return E_INVALIDARG;
  };
  if (!record) return E_POINTER;
  // A longer record is accepted; only its first 1420 bytes count.
  if (size < kConfigBytes) return refuse("record too short");
  const std::string_view name = EntryName(record + kConfigCodec);
  const Codec* codec = nullptr;
  for (const Codec& c : kCodecTable)
    if (name == c.name) codec = &c;
  if (!codec) return refuse("no such codec");

  const std::uint8_t* fs = record + kConfigSize;
  const Size* frame = nullptr;
  // Only the tag, width and height are compared, and only NTSC rows can match. The bit rate limits
  // used below come from the table row, so limits altered in the caller's copy have no effect.
  for (const Size& s : kSizeTable)
    if (Read32(fs + kEntryTag) == s.tag && s.tag == kTagNtsc && Read32(fs + kSizeWidth) == static_cast<std::uint32_t>(s.width) &&
        Read32(fs + kSizeHeight) == static_cast<std::uint32_t>(s.height))
      frame = &s;
  if (!frame) return refuse("frame size not made for this television system");

  const std::uint8_t* fr = record + kConfigRate;
  const Rate* rate = nullptr;
  // As with the sizes, the PAL row is listed in the capability block but cannot match here.
  for (const Rate& r : kRateTable)
    if (r.tag == kTagNtsc && Read32(fr + kEntryTag) == r.tag && Read32(fr + kRateValue) == r.value) rate = &r;
  if (!rate) return refuse("frame rate not made for this television system");

  const std::uint8_t* rb = record + kConfigRateBlock;
  // Two fixed words mark a filled rate block; without them the numbers behind them are not looked
  // at.
  if (Read32(rb) != kRateBlockMagic0 || Read32(rb + 4) != kRateBlockMagic1) return refuse("no rate block");
  const std::uint32_t target = Read32(rb + kRateBlockTarget), peak = Read32(rb + kRateBlockPeak),
                      buffer = Read32(rb + kRateBlockBuffer);
  // Both ends are allowed: 720x480 takes 1,000,000 to 15,000,000 bits per second.
  if (target < frame->minBps || target > frame->maxBps) return refuse("bit rate outside the frame size's range");
  // The peak has one ceiling for all frame sizes, so 320x240 with a target of at most 4 Mbit/s may
  // still peak at 15.
  if (peak < target || peak > 15'000'000) return refuse("peak bit rate below the target or above 15 Mbit/s");
  if (buffer == 0 || buffer > kMaxBufferBits) return refuse("buffer size");

  EncoderProgram p;
  p.width = frame->width;
  p.height = frame->height;
  p.rateNum = static_cast<int>(rate->value);
  // Rate values count in 1/1001 frames a second: 30000 / 1001 is 29.97 and 30030 / 1001 is exactly
  // 30.
  p.rateDen = 1001;
  // The division drops what is below a kilobit: 4,500,999 becomes 4500.
  p.videoKbps = static_cast<int>(target / 1000);
  p.peakKbps = static_cast<int>(peak / 1000);
  // An equal peak and target means a constant bit rate.
  p.vbr = peak != target ? 1 : 0;
  p.setVideo = true;
  p.video = codec->video;
  // The check needs a full set of settings, so the new values are laid over the card's current
  // ones. This copy serves the check alone; what is stored is the program p.
  EncoderSettings s = ProgrammedSettings(card);
  s.width = p.width, s.height = p.height, s.rateNum = p.rateNum, s.rateDen = p.rateDen;
  s.videoKbps = p.videoKbps, s.peakKbps = p.peakKbps, s.vbr = p.vbr != 0, s.video = p.video;
  std::string why;
  if (FAILED(CheckEncoderSettings(s, EncodedOutput::VideoElementary, nullptr, &why))) return refuse(why.c_str());
  StoreProgram(card, p);
  return S_OK;
}

}  // namespace px

HRESULT CPxEncoderCore::CoreSetConfiguration(const BYTE* record, ULONG size) {
  const HRESULT hr = px::Configure(PxCard(), record, size);
  // Copied only on success, so a refused record leaves the earlier one in place. Configure has
  // already verified the pointer and the length, which keeps this copy within the caller's buffer.
  if (SUCCEEDED(hr)) config_.assign(record, record + px::kConfigBytes);
  return hr;
}

HRESULT CPxEncoderCore::CoreGetConfiguration(BYTE* record, ULONG size) {
  if (!record) return E_POINTER;
  if (size < px::kConfigBytes) return E_INVALIDARG;
  if (config_.empty()) return S_FALSE;
  // config_ is either empty or exactly kConfigBytes long, so the size check above covers this
  // copy.
  std::memcpy(record, config_.data(), config_.size());
  return S_OK;
}

HRESULT CPxEncoderCore::CoreGetCapabilities(BYTE* block, ULONG size) {
  if (!block) return E_POINTER;
  if (size < px::kCapabilityBytes) return E_INVALIDARG;
  px::BuildCapabilities(block);
  return S_OK;
}

// Forgets the record, so CoreGetConfiguration answers S_FALSE again, and programs the card with
// the values of a default EncoderSettings at a constant bit rate.
HRESULT CPxEncoderCore::CoreReset() {
  config_.clear();
  EncoderProgram p;
  const EncoderSettings defaults;
  p.width = defaults.width, p.height = defaults.height, p.rateNum = defaults.rateNum, p.rateDen = defaults.rateDen;
  p.videoKbps = defaults.videoKbps, p.vbr = 0, p.setVideo = true, p.video = defaults.video;
  StoreProgram(PxCard(), p);
  return S_OK;
}

namespace {
constexpr DWORD kVersion = 0x00010203;
// The block is built once, on the first call, and stays for the life of the process, so pointers
// into it remain valid. It must not be written to.
const std::uint8_t* Capabilities() {
  static const std::vector<std::uint8_t> block = [] {
    std::vector<std::uint8_t> b(px::kCapabilityBytes);
    px::BuildCapabilities(b.data());
    return b;
  }();
  return block.data();
}
// The offset chooses which count word of the block is read, so codecs, sizes and rates share this
// one function.
HRESULT Count(ULONG* count, size_t at) {
  if (!count) return E_POINTER;
  *count = px::Read32(Capabilities() + at);
  return S_OK;
}
}  // namespace

HRESULT CPx402uEncoder::GetVersion(DWORD* version) {
  if (!version) return E_POINTER;
  *version = kVersion;
  return S_OK;
}
HRESULT CPx402uEncoder::GetConfigurationSize(ULONG* bytes) {
  if (!bytes) return E_POINTER;
  *bytes = px::kConfigBytes;
  return S_OK;
}
HRESULT CPx402uEncoder::GetCodecCount(ULONG* count) { return Count(count, px::kCodecCount); }
HRESULT CPx402uEncoder::GetFrameSizeCount(ULONG* count) { return Count(count, px::kSizeCount); }
HRESULT CPx402uEncoder::GetFrameRateCount(ULONG* count) { return Count(count, px::kRateCount); }
HRESULT CPx402uEncoder::GetCodecName(ULONG index, char* name, ULONG size) {
  if (!name) return E_POINTER;
  // The index is checked against the block's own count; entries past it are empty room, not
  // codecs.
  if (index >= px::Read32(Capabilities() + px::kCodecCount)) return E_INVALIDARG;
  const char* text = reinterpret_cast<const char*>(Capabilities() + px::kCodecs + index * px::kCodecEntry);
  const size_t n = std::strlen(text);
  // The buffer must also hold the NUL: "MPEG1 Video" has 11 characters and needs 12 bytes. A short
  // buffer is refused, not filled with a cut name.
  if (size <= n) return E_INVALIDARG;
  std::memcpy(name, text, n + 1);
  return S_OK;
}
HRESULT CPx402uEncoder::GetFrameSize(ULONG index, LONG* width, LONG* height) {
  if (!width || !height) return E_POINTER;
  if (index >= px::Read32(Capabilities() + px::kSizeCount)) return E_INVALIDARG;
  const std::uint8_t* e = Capabilities() + px::kSizes + index * px::kSizeEntry;
  *width = static_cast<LONG>(px::Read32(e + px::kSizeWidth));
  *height = static_cast<LONG>(px::Read32(e + px::kSizeHeight));
  return S_OK;
}
HRESULT CPx402uEncoder::GetFrameRate(ULONG index, LONG* value) {
  if (!value) return E_POINTER;
  if (index >= px::Read32(Capabilities() + px::kRateCount)) return E_INVALIDARG;
  *value = static_cast<LONG>(px::Read32(Capabilities() + px::kRates + index * px::kRateEntry + px::kRateValue));
  // The value stays in 1/1001 frames a second, so 24000 stands for 23.976.
  return S_OK;
}
HRESULT CPx402uEncoder::GetConfiguredCodec(char* name, ULONG size) {
  if (!name) return E_POINTER;
  if (size == 0) return E_INVALIDARG;
  const char* text = config_.empty() ? "" : reinterpret_cast<const char*>(config_.data() + px::kConfigCodec);
  // The length is bounded by the name field, and the NUL is added separately below.
  const size_t n = strnlen(text, px::kCodecNameBytes);
  if (size <= n) return E_INVALIDARG;
  std::memcpy(name, text, n);
  name[n] = 0;
  return S_OK;
}
HRESULT CPx402uEncoder::GetBitRates(LONG* target, LONG* peak) {
  if (!target || !peak) return E_POINTER;
  // Read from the card and not from config_, so there is an answer even before a record was taken.
  // Rates come back in whole kilobits: a target of 6,000,500 reads as 6,000,000.
  const EncoderSettings s = ProgrammedSettings(PxCard());
  *target = s.videoKbps * 1000;
  *peak = (s.peakKbps ? s.peakKbps : s.videoKbps * 3 / 2) * 1000;
  return S_OK;
}

HRESULT CPx432pEncoder::GetVersion(DWORD* version) {
  if (!version) return E_POINTER;
  *version = kVersion;
  return S_OK;
}
HRESULT CPx432pEncoder::GetConfigurationSize(ULONG* bytes) {
  if (!bytes) return E_POINTER;
  *bytes = px::kConfigBytes;
  return S_OK;
}

namespace {
// Both bounds are allowed. A value outside them is refused and the stored one stays.
HRESULT PutRanged(CSimCard& card, const char* key, LONG value, LONG min, LONG max) {
  if (value < min || value > max) return E_INVALIDARG;
  card.SetDriverValue(key, value);
  return S_OK;
}
HRESULT GetStored(const CSimCard& card, const char* key, LONG* value, LONG fallback) {
  if (!value) return E_POINTER;
  // The fallback is what a control reports when the card holds no value for its key.
  if (!card.GetDriverValue(key, value)) *value = fallback;
  return S_OK;
}
}  // namespace

HRESULT CPxVideoProcessing::GetVersion(DWORD* version) {
  if (!version) return E_POINTER;
  *version = kVersion;
  return S_OK;
}
// Each setter and its getter must use the same key text, or the getter would go on returning its
// fallback.
HRESULT CPxVideoProcessing::SetNoiseReduction(LONG level) { return PutRanged(PxCard(), "Px.NoiseReduction", level, 0, 15); }
HRESULT CPxVideoProcessing::GetNoiseReduction(LONG* level) { return GetStored(PxCard(), "Px.NoiseReduction", level, 0); }
HRESULT CPxVideoProcessing::SetGhostReducer(LONG mode) { return PutRanged(PxCard(), "Px.GhostReducer", mode, 0, 2); }
HRESULT CPxVideoProcessing::SetYCMode(LONG mode) { return PutRanged(PxCard(), "Px.YCMode", mode, 0, 2); }
// The level is stored whatever the Y/C mode is, so the two can be set in either order.
HRESULT CPxVideoProcessing::SetYCLevel(LONG level) { return PutRanged(PxCard(), "Px.YCLevel", level, 0, 3); }
// Unset controls read as ghost reducer 1, Y/C mode 2 and level 0; these fallbacks are not written
// to the card.
HRESULT CPxVideoProcessing::GetGhostReducer(LONG* mode) { return GetStored(PxCard(), "Px.GhostReducer", mode, 1); }
HRESULT CPxVideoProcessing::GetYCMode(LONG* mode) { return GetStored(PxCard(), "Px.YCMode", mode, 2); }
HRESULT CPxVideoProcessing::GetYCLevel(LONG* level) { return GetStored(PxCard(), "Px.YCLevel", level, 0); }

}  // namespace pel::hw
