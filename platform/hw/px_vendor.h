// The private encoder interfaces of the PLEXTOR cards and their records.
//
// The PX-TV402U's capture filter answers IPxEncoderConfig, which answers IPxEncoderCaps,
// and IPxEncoderStatus; the PX-TV432P's separate encoder answers IPxVesEncoder and its
// capture filter IPxVideoProcessing. A caller reads the capability block (the codecs,
// frame sizes and frame rates the encoder makes), copies one entry of each into a
// configuration record, fills the rate block and hands the record back; the encoder
// checks every field against its own block before it takes the record.
#pragma once

#include "platform/com/unknown.h"
#include "platform/hw/sim_card.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pel::hw {

namespace px {
// Capability block (byte offsets; values are 32-bit little-endian).
inline constexpr size_t kCodecCount = 5764, kCodecs = 5768, kCodecEntry = 356;
inline constexpr size_t kSizeCount = 16448, kSizes = 16452, kSizeEntry = 368;
inline constexpr size_t kRateCount = 27492, kRates = 27496, kRateEntry = 348;
inline constexpr size_t kMaxEntries = 30;
inline constexpr size_t kCapabilityBytes = kRates + kMaxEntries * kRateEntry;
// Codec entry: a NUL-ended name in the first 320 bytes, the flag word, two values, two bytes.
inline constexpr size_t kCodecName = 0, kCodecNameBytes = 320, kCodecFlags = 320, kCodecValueA = 332,
                        kCodecValueB = 340, kCodecCompliant = 345, kCodecByte350 = 350;
// Frame-size and frame-rate entries: the tag of the television system at 328.
inline constexpr size_t kEntryTag = 328;
inline constexpr size_t kSizeWidth = 332, kSizeHeight = 336, kSizeMaxBps = 356, kSizeMinBps = 360;
inline constexpr size_t kRateValue = 332;  // frames a second in 1/1001 units (30000: 29.97)
inline constexpr std::uint32_t kTagNtsc = 0x807, kTagPal = 0x806;
// Configuration record: the three copied entries and the rate block (bits per second).
inline constexpr size_t kConfigCodec = 0, kConfigRate = 356, kConfigSize = 704, kConfigRateBlock = 1392;
inline constexpr size_t kRateBlockTarget = 8, kRateBlockPeak = 12, kRateBlockBuffer = 16;
inline constexpr std::uint32_t kRateBlockMagic0 = 156, kRateBlockMagic1 = 356, kRateBlockUnits = 0x40;
inline constexpr size_t kConfigBytes = kConfigRateBlock + 28;
inline constexpr std::uint32_t kMaxBufferBits = 1835008;

// The block the card's encoder offers.
void BuildCapabilities(std::uint8_t* block);
// Checks a configuration record against the block and programs the card's encoder with
// it. E_INVALIDARG (nothing changed) for a record the encoder does not make.
HRESULT Configure(CSimCard& card, const std::uint8_t* record, size_t size);

inline std::uint32_t Read32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline void Write32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
}  // namespace px

// PX-TV402U, on the capture filter: the configuration (fourth method).
struct IPxEncoderConfig : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{E4557E5C-BB64-4186-905E-8FC119DBA5E2}");
  using Base = IUnknown;
  virtual HRESULT GetVersion(DWORD* version) = 0;
  virtual HRESULT GetConfigurationSize(ULONG* bytes) = 0;
  virtual HRESULT Reset() = 0;  // back to the encoder's defaults
  virtual HRESULT SetConfiguration(const BYTE* record, ULONG size) = 0;
  // The record last taken; S_FALSE (record untouched) when none was.
  virtual HRESULT GetConfiguration(BYTE* record, ULONG size) = 0;
};

// PX-TV402U, from IPxEncoderConfig: the capabilities (seventh method is the whole block).
struct IPxEncoderCaps : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{55F1E004-76CD-412E-9413-68AF75304D73}");
  using Base = IUnknown;
  virtual HRESULT GetCodecCount(ULONG* count) = 0;
  virtual HRESULT GetCodecName(ULONG index, char* name, ULONG size) = 0;
  virtual HRESULT GetFrameSizeCount(ULONG* count) = 0;
  virtual HRESULT GetFrameSize(ULONG index, LONG* width, LONG* height) = 0;
  virtual HRESULT GetFrameRateCount(ULONG* count) = 0;
  virtual HRESULT GetFrameRate(ULONG index, LONG* value) = 0;
  // E_INVALIDARG when size is below px::kCapabilityBytes.
  virtual HRESULT GetCapabilities(BYTE* block, ULONG size) = 0;
};

// PX-TV402U, on the capture filter: what the encoder is making.
struct IPxEncoderStatus : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{9C8A86C2-5A82-4469-84EA-151342735372}");
  using Base = IUnknown;
  // The name of the configured codec ("" before a configuration).
  virtual HRESULT GetConfiguredCodec(char* name, ULONG size) = 0;
  virtual HRESULT GetBitRates(LONG* target, LONG* peak) = 0;
};

// PX-TV432P, on the encoder: configuration (fourth method) and capabilities (sixth).
struct IPxVesEncoder : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{2C8FA662-53F2-4A4F-AB33-76C99B95FE51}");
  using Base = IUnknown;
  virtual HRESULT GetVersion(DWORD* version) = 0;
  virtual HRESULT GetConfigurationSize(ULONG* bytes) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT SetConfiguration(const BYTE* record, ULONG size) = 0;
  virtual HRESULT GetConfiguration(BYTE* record, ULONG size) = 0;
  virtual HRESULT GetCapabilities(BYTE* block, ULONG size) = 0;
};

// PX-TV432P, on the capture filter: ghost reducer (0..2), Y/C mode (0..2) and Y/C level
// (0..3). The level counts only in Y/C mode 1.
struct IPxVideoProcessing : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{3215680E-1146-45DB-B34D-5C9DB8839D25}");
  using Base = IUnknown;
  virtual HRESULT GetVersion(DWORD* version) = 0;
  virtual HRESULT SetNoiseReduction(LONG level) = 0;  // 0..15
  virtual HRESULT GetNoiseReduction(LONG* level) = 0;
  virtual HRESULT SetGhostReducer(LONG mode) = 0;
  virtual HRESULT SetYCMode(LONG mode) = 0;
  virtual HRESULT SetYCLevel(LONG level) = 0;
  virtual HRESULT GetGhostReducer(LONG* mode) = 0;
  virtual HRESULT GetYCMode(LONG* mode) = 0;
  virtual HRESULT GetYCLevel(LONG* level) = 0;
};

// The implementations, for the filters that carry them; each reaches its card through PxCard().
class CPxEncoderCore {
 protected:
  virtual ~CPxEncoderCore() = default;
  virtual CSimCard& PxCard() = 0;
  HRESULT CoreSetConfiguration(const BYTE* record, ULONG size);
  HRESULT CoreGetConfiguration(BYTE* record, ULONG size);
  HRESULT CoreGetCapabilities(BYTE* block, ULONG size);
  HRESULT CoreReset();
  std::vector<std::uint8_t> config_;  // the record last taken
};

class CPx402uEncoder : public IPxEncoderConfig, public IPxEncoderCaps, public IPxEncoderStatus, public CPxEncoderCore {
 public:
  HRESULT GetVersion(DWORD* version) override;
  HRESULT GetConfigurationSize(ULONG* bytes) override;
  HRESULT Reset() override { return CoreReset(); }
  HRESULT SetConfiguration(const BYTE* record, ULONG size) override { return CoreSetConfiguration(record, size); }
  HRESULT GetConfiguration(BYTE* record, ULONG size) override { return CoreGetConfiguration(record, size); }
  HRESULT GetCodecCount(ULONG* count) override;
  HRESULT GetCodecName(ULONG index, char* name, ULONG size) override;
  HRESULT GetFrameSizeCount(ULONG* count) override;
  HRESULT GetFrameSize(ULONG index, LONG* width, LONG* height) override;
  HRESULT GetFrameRateCount(ULONG* count) override;
  HRESULT GetFrameRate(ULONG index, LONG* value) override;
  HRESULT GetCapabilities(BYTE* block, ULONG size) override { return CoreGetCapabilities(block, size); }
  HRESULT GetConfiguredCodec(char* name, ULONG size) override;
  HRESULT GetBitRates(LONG* target, LONG* peak) override;
};

class CPx432pEncoder : public IPxVesEncoder, public CPxEncoderCore {
 public:
  HRESULT GetVersion(DWORD* version) override;
  HRESULT GetConfigurationSize(ULONG* bytes) override;
  HRESULT Reset() override { return CoreReset(); }
  HRESULT SetConfiguration(const BYTE* record, ULONG size) override { return CoreSetConfiguration(record, size); }
  HRESULT GetConfiguration(BYTE* record, ULONG size) override { return CoreGetConfiguration(record, size); }
  HRESULT GetCapabilities(BYTE* block, ULONG size) override { return CoreGetCapabilities(block, size); }
};

class CPxVideoProcessing : public IPxVideoProcessing {
 public:
  HRESULT GetVersion(DWORD* version) override;
  HRESULT SetNoiseReduction(LONG level) override;
  HRESULT GetNoiseReduction(LONG* level) override;
  HRESULT SetGhostReducer(LONG mode) override;
  HRESULT SetYCMode(LONG mode) override;
  HRESULT SetYCLevel(LONG level) override;
  HRESULT GetGhostReducer(LONG* mode) override;
  HRESULT GetYCMode(LONG* mode) override;
  HRESULT GetYCLevel(LONG* level) override;

 protected:
  virtual ~CPxVideoProcessing() = default;
  virtual CSimCard& PxCard() = 0;
};

}  // namespace pel::hw
