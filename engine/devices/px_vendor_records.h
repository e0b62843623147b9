// The PLEXTOR cards' private encoder interfaces as the device classes call them, and the
// vendor records they exchange: the capability block that lists the codecs, frame sizes
// and frame rates the encoder makes, and the configuration record built from one entry
// of each and a rate block (offsets in bytes, values 32-bit little-endian).
//
// Every count and entry the driver hands back is checked against the block before it is
// read: a table whose entries (offset + count x size) run past the block is refused.
#pragma once

#include "platform/com/unknown.h"
#include "platform/win/types.h"

#include <cstdint>
#include <string>
#include <vector>

class CRecordSettings;

// PX-TV402U, on the capture filter: the configuration call is the fourth method.
struct IPxTvEncoderConfig : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{E4557E5C-BB64-4186-905E-8FC119DBA5E2}");
  using Base = IUnknown;
  virtual HRESULT Method1(DWORD*) = 0;
  virtual HRESULT Method2(ULONG*) = 0;
  virtual HRESULT Method3() = 0;
  virtual HRESULT Configure(const BYTE* record, ULONG size) = 0;
  virtual HRESULT Method5(BYTE*, ULONG) = 0;
};
// PX-TV402U, from the configuration interface: the capability call is the seventh method.
struct IPxTvEncoderCaps : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{55F1E004-76CD-412E-9413-68AF75304D73}");
  using Base = IUnknown;
  virtual HRESULT Method1(ULONG*) = 0;
  virtual HRESULT Method2(ULONG, char*, ULONG) = 0;
  virtual HRESULT Method3(ULONG*) = 0;
  virtual HRESULT Method4(ULONG, LONG*, LONG*) = 0;
  virtual HRESULT Method5(ULONG*) = 0;
  virtual HRESULT Method6(ULONG, LONG*) = 0;
  virtual HRESULT Capabilities(BYTE* block, ULONG size) = 0;
};
// PX-TV402U, on the capture filter: held while the encoder is configured.
inline constexpr IID IID_PxTvEncoderStatus = pel::MakeGuid("{9C8A86C2-5A82-4469-84EA-151342735372}");
// PX-TV432P, on its encoder: configuration fourth, capabilities sixth.
struct IPxTvVesEncoder : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{2C8FA662-53F2-4A4F-AB33-76C99B95FE51}");
  using Base = IUnknown;
  virtual HRESULT Method1(DWORD*) = 0;
  virtual HRESULT Method2(ULONG*) = 0;
  virtual HRESULT Method3() = 0;
  virtual HRESULT Configure(const BYTE* record, ULONG size) = 0;
  virtual HRESULT Method5(BYTE*, ULONG) = 0;
  virtual HRESULT Capabilities(BYTE* block, ULONG size) = 0;
};
// PX-TV432P, on the capture filter: ghost reducer (4th), Y/C mode (5th) and level (6th);
// their readers 7th, 8th, 9th.
struct IPxTvVideoProcessing : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{3215680E-1146-45DB-B34D-5C9DB8839D25}");
  using Base = IUnknown;
  virtual HRESULT Method1(DWORD*) = 0;
  virtual HRESULT Method2(LONG) = 0;
  virtual HRESULT Method3(LONG*) = 0;
  virtual HRESULT SetGhostReducer(LONG mode) = 0;
  virtual HRESULT SetYCMode(LONG mode) = 0;
  virtual HRESULT SetYCLevel(LONG level) = 0;
  virtual HRESULT GetGhostReducer(LONG* mode) = 0;
  virtual HRESULT GetYCMode(LONG* mode) = 0;
  virtual HRESULT GetYCLevel(LONG* level) = 0;
};

namespace pxrec {
inline constexpr size_t kCodecCount = 5764, kCodecs = 5768, kCodecEntry = 356;
inline constexpr size_t kSizeCount = 16448, kSizes = 16452, kSizeEntry = 368;
inline constexpr size_t kRateCount = 27492, kRates = 27496, kRateEntry = 348;
// The block the device hands the capability call: room for 30 frame-rate entries.
inline constexpr size_t kCapabilityBytes = kRates + 30 * kRateEntry;
inline constexpr size_t kConfigRate = 356, kConfigSize = 704, kRateBlock = 1392;
inline constexpr size_t kConfigBytes = kRateBlock + 28;
inline constexpr std::uint32_t kTagNtsc = 0x807;
inline constexpr std::uint32_t kMaxBuffer = 1835008;

enum class Model { PX402U, PX432P };

// Where the entries of one table lie; false (nothing read past the count) when the count
// cannot be read or its entries run past the block.
bool EntryTable(const std::vector<std::uint8_t>& block, size_t countAt, size_t entriesAt, size_t entrySize,
                std::uint32_t& count);

// The preset's frame rate in the vendor's units of 1/1001 frame a second: a rate with
// scale 1000 is multiplied by 1001/1000 (rounded), one with scale 1001 used as it is.
std::uint32_t VendorFrameRate(const CRecordSettings& settings);
// The codec keyword of a hardware format ("DIVX", "MPEG2", "Microsoft", "MPEG1"); empty for others.
std::string CodecKeyword(const std::string& formatName);

// The configuration record for a preset from the capability block: S_OK with the record,
// E_INVALIDARG when no codec, frame size or frame rate matches, a table runs past the
// block, or the video bit rate lies outside the frame size's range.
HRESULT BuildConfiguration(const std::vector<std::uint8_t>& block, const CRecordSettings& settings, Model model,
                           std::vector<std::uint8_t>& record);
}  // namespace pxrec
