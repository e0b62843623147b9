// The live graphs of the three cards with a hardware MPEG encoder:
//
//   CTVCore1500TV  the capture filter's own program stream
//   CTVCoreM111    the encoder's MPEG-2 video with software Layer-2 sound
//   CTVCoreM775    the encoder device's program stream
//
// A tuner's card is known by its hardware name when that is the driver's name of the card
// ("ELSA EX-VISION 1500TV MPEG Card", ...); otherwise, and that is what the configuration
// program leaves (the capture device's friendly name, "ELSA EX-VISION 1500TV Video
// Capture"), by the model that the device table (HWSET.INI) lists the tuner's device path
// under: sections "ELSA EX-VISION 1500TV", "M111" and "M775". Every other model streams
// nothing live.
//
// Each programs its encoder with the live quality record through the card maker's helper
// library (the HelperDll of its HWSET.INI section): a 52-byte MPEG parameter block read
// from the card, some words replaced, written back.
#pragma once

#include "platform/hw/helper_library.h"
#include "servers/mrllive/codec_mpeg_audio.h"
#include "servers/mrllive/tv_core.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

inline constexpr const char* kDeviceName1500TV = "ELSA EX-VISION 1500TV MPEG Card";
inline constexpr const char* kDeviceNameM111 = "ELSA EX-VISION 1700TV PCI BDA Analog Capture";
inline constexpr const char* kDeviceNameM775 = "AVerMedia Hardware MPEG Capture (61153)";

// The models' sections of the device table; also the sections of their helper libraries.
inline constexpr const char* kModel1500TV = "ELSA EX-VISION 1500TV";
inline constexpr const char* kModelM111 = "M111";
inline constexpr const char* kModelM775 = "M775";

enum class LiveCardModel { None, Card1500TV, M111, M775 };

// The 13 words of the encoder's MPEG parameters, passed by value to AVER_SetMPEGParam.
struct LiveMpegBlock {
  std::int32_t word[13];
};
static_assert(sizeof(LiveMpegBlock) == 52);

// The device table: "HWSET.INI" in the folder named by the machine's "InstallPath" (the
// install folder when the value is missing).
std::string LiveDeviceTablePath();

// The card of a tuner from its hardware name and device path (as PelArbiter reports them):
// by the name first, else by the device table's model of the path; None for a card that
// cannot stream live.
LiveCardModel FindLiveCardModel(const std::string& deviceName, const std::string& devicePath);

// The section's HelperDll and the install folder it lies in: the folder named by the
// machine's "InstallPath" (the install folder when the value is missing), its file
// "HWSET.INI".
class CHwsetSection {
 public:
  explicit CHwsetSection(const std::string& section);
  // The helper library's full path; empty when the section names none or names a path
  // rather than a plain file name.
  const std::string& HelperPath() const { return helperPath_; }

 private:
  std::string helperPath_;
};

// The helper library of one SetupFilters call, loaded on the first lookup; every name is
// looked up once (a missing one is remembered as missing). Unloaded when it goes away.
class CCardHelperLibrary {
 public:
  explicit CCardHelperLibrary(const std::string& section)
      : path_(CHwsetSection(section).HelperPath()) {}
  ~CCardHelperLibrary() { Unload(); }
  CCardHelperLibrary(const CCardHelperLibrary&) = delete;
  CCardHelperLibrary& operator=(const CCardHelperLibrary&) = delete;

  void* GetProc(const char* name);
  template <typename F>
  F* Function(const char* name) {
    return reinterpret_cast<F*>(GetProc(name));
  }
  void Unload();

 private:
  std::string path_;
  pel::hw::CHelperLibrary library_;
  bool tried_ = false;
  std::map<std::string, void*> cache_;
};

// The core for a tuner's card (FindLiveCardModel): E_NOTIMPL for a card that cannot stream
// live.
HRESULT CreateLiveCore(const std::string& deviceName, const std::string& devicePath,
                       std::unique_ptr<CTVCore>* core);

class CTVCore1500TV final : public CTVCore {
 public:
  ~CTVCore1500TV() override { CTVCore::Destroy(); }
  // The tuner of this card is a stream device of its own: found through the capture
  // device's "ParentIdPrefix" (E_FAIL when the entry or the value is missing).
  HRESULT AddCaptureDevice(const std::string& devicePath, REFCLSID category,
                           IBaseFilter** filter) override;
  HRESULT SetupFilters(const CLivePreset& preset) override;
  IPin* GetStreamOutPin() override;
  IPin* GetDiscardPin() override { return GetPinByIndex(capture_, 1, 4); }
  int GetClockMode() override { return kClockNone; }

 private:
  std::string capturePath_;
};

class CTVCoreM111 final : public CTVCore {
 public:
  CTVCoreM111() : codec_(this) {}
  ~CTVCoreM111() override { Destroy(); }
  HRESULT AddFilters(const std::string& devicePath) override;
  HRESULT SetupFilters(const CLivePreset& preset) override;
  HRESULT PreConnectFilters() override;
  IPin* GetEncoderVideoPin() override { return GetPinByIndex(encoder_, 1, 0); }
  IPin* GetAudioPin() override;
  IPin* GetStreamOutPin() override { return codec_.GetMuxOutPin(); }
  IPin* GetDiscardPin() override { return codec_.GetTeeSparePin(); }
  HRESULT Destroy() override;

 private:
  CComPtr<IBaseFilter> encoder_;
  CCodecMPEGAudio codec_;
  CLineMuteMixer mixer_;
};

class CTVCoreM775 final : public CTVCore {
 public:
  ~CTVCoreM775() override { Destroy(); }
  HRESULT AddFilters(const std::string& devicePath) override;
  HRESULT SetupFilters(const CLivePreset& preset) override;
  HRESULT PreConnectFilters() override;
  IPin* GetStreamOutPin() override { return GetPinByIndex(encoder_, 1, 0); }
  IPin* GetDiscardPin() override { return GetPinByIndex(capture_, 1, 3); }
  HRESULT Destroy() override;

 private:
  CComPtr<IBaseFilter> encoder_;
};

// Offsets of the words the models replace, as byte offsets / 4.
namespace live_mpeg {
inline constexpr int kAudioBitrate = 8 / 4, kVideoBitrate = 16 / 4, kPeakBitrate = 20 / 4,
                     kWord24 = 24 / 4, kWord32 = 32 / 4, kWidth = 36 / 4, kHeight = 40 / 4,
                     kStreamType = 44 / 4;
}
