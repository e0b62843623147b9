#include "engine/devices/px_vendor_records.h"

#include "engine/devices/device_common.h"
#include "foundation/log/log.h"
#include "interface/record_settings.h"
#include "platform/win/ascii.h"
#include "platform/win/trace.h"

#include <cstring>
#include <limits>

PEL_TRACE_CHANNEL(capdev);

using Utlo::Log::LogPrintf;

namespace pxrec {
namespace {

constexpr DWORD kCat = 0x20000000;

std::uint32_t Read32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
void Write32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The first entry of a table for which match answers true; -1 for none or a table past the block.
template <typename Match>
int FindEntry(const std::vector<std::uint8_t>& block, size_t countAt, size_t entriesAt, size_t entrySize, Match match,
              const char* what) {
  std::uint32_t count = 0;
  if (!EntryTable(block, countAt, entriesAt, entrySize, count)) {
    const unsigned n = countAt + 4 <= block.size() ? Read32(block.data() + countAt) : 0u;
    LogPrintf(kCat, 10000850, "vendor %s table past its block (%u entries)", what, n);
    PEL_TRACE(capdev, "vendor %s table refused: %u entries run past the block", what, n);
    return -1;
  }
  for (std::uint32_t i = 0; i < count; ++i)
    if (match(block.data() + entriesAt + static_cast<size_t>(i) * entrySize)) return static_cast<int>(i);
  LogPrintf(kCat, 10000851, "no vendor %s entry", what);
  PEL_TRACE(capdev, "no vendor %s entry of %u fits", what, count);
  return -1;
}

}  // namespace

bool EntryTable(const std::vector<std::uint8_t>& block, size_t countAt, size_t entriesAt, size_t entrySize,
                std::uint32_t& count) {
  count = 0;
  if (countAt > block.size() || block.size() - countAt < 4) return false;
  const std::uint32_t n = Read32(block.data() + countAt);
  if (entriesAt > block.size()) return false;
  const size_t room = (block.size() - entriesAt) / entrySize;
  if (n > room) return false;
  count = n;
  return true;
}

std::uint32_t VendorFrameRate(const CRecordSettings& settings) {
  DWORD scale = 1000, rate = 0;
  ParseFrameRate(settings, scale, rate);
  if (scale != 1000) return rate;
  // MulDiv(rate, 1001, 1000), rounded half away from zero.
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(rate) * 1001 + 500) / 1000);
}

std::string CodecKeyword(const std::string& formatName) {
  switch (HardwareFormat(formatName)) {
    case HwFormat::DivX: return "DIVX";
    case HwFormat::Mpeg2: return "MPEG2";
    case HwFormat::Mpeg4: return "Microsoft";
    case HwFormat::Mpeg1: return "MPEG1";
    default: return {};
  }
}

HRESULT BuildConfiguration(const std::vector<std::uint8_t>& block, const CRecordSettings& settings, Model model,
                           std::vector<std::uint8_t>& record) {
  record.assign(kConfigBytes, 0);
  const std::string keyword = pel::AsciiUpper(CodecKeyword(settings.formatType));
  if (keyword.empty()) return E_INVALIDARG;
  const int codec = FindEntry(block, kCodecCount, kCodecs, kCodecEntry, [&](const std::uint8_t* e) {
    const std::string name(reinterpret_cast<const char*>(e), strnlen(reinterpret_cast<const char*>(e), 320));
    return pel::AsciiUpper(name).find(keyword) != std::string::npos;
  }, "codec");
  if (codec < 0) return E_INVALIDARG;
  std::uint8_t* c = record.data();
  std::memcpy(c, block.data() + kCodecs + static_cast<size_t>(codec) * kCodecEntry, kCodecEntry);
  const HwFormat format = HardwareFormat(settings.formatType);
  std::uint32_t flags = Read32(c + 320);
  const bool compliant = settings.compliant != 0;
  if (model == Model::PX402U || compliant) flags |= 0x400;
  if (format == HwFormat::DivX) flags |= 0x2, Write32(c + 332, 2);
  if (format == HwFormat::Mpeg1) flags |= 0x8, Write32(c + 340, 15);
  if (model == Model::PX402U && format == HwFormat::Mpeg2) flags |= 0x200, c[350] = 2;
  Write32(c + 320, flags);
  if (model == Model::PX402U) c[345] = compliant ? 1 : 0;
  else if (compliant) c[345] = 1;

  const int size = FindEntry(block, kSizeCount, kSizes, kSizeEntry, [&](const std::uint8_t* e) {
    return Read32(e + 328) == kTagNtsc && Read32(e + 332) == static_cast<std::uint32_t>(settings.width) &&
           Read32(e + 336) == static_cast<std::uint32_t>(settings.height);
  }, "frame size");
  if (size < 0) return E_INVALIDARG;
  const std::uint8_t* sizeEntry = block.data() + kSizes + static_cast<size_t>(size) * kSizeEntry;
  std::memcpy(c + kConfigSize, sizeEntry, kSizeEntry);

  const std::uint32_t rateValue = VendorFrameRate(settings);
  const int rate = FindEntry(block, kRateCount, kRates, kRateEntry, [&](const std::uint8_t* e) {
    return Read32(e + 328) == kTagNtsc && Read32(e + 332) == rateValue;
  }, "frame rate");
  if (rate < 0) return E_INVALIDARG;
  std::memcpy(c + kConfigRate, block.data() + kRates + static_cast<size_t>(rate) * kRateEntry, kRateEntry);

  const double bps = static_cast<double>(settings.bitrate) * 1000.0;
  const auto target = static_cast<std::uint32_t>(bps * (settings.bitrate == settings.peakBps ? 0.9 : 1.0));
  const std::uint32_t peak = settings.peakBps * 1000u;
  const std::uint32_t high = Read32(sizeEntry + 356), low = Read32(sizeEntry + 360);
  if (bps > high || bps < low) {
    LogPrintf(kCat, 10000852, "video bit rate %u outside %u..%u", static_cast<unsigned>(bps), low, high);
    PEL_TRACE(capdev, "video bit rate %u outside the frame size's %u..%u", static_cast<unsigned>(bps), low, high);
    return E_INVALIDARG;
  }
  std::uint8_t* r = c + kRateBlock;
  Write32(r + 0, 156);
  Write32(r + 4, 356);
  Write32(r + 8, target);
  Write32(r + 12, peak);
  Write32(r + 16, std::min(peak, kMaxBuffer));
  Write32(r + 24, 0x40);
  return S_OK;
}

}  // namespace pxrec
