// A machine with one simulated 1500TV as the installer leaves it, for tests that record
// through the viewer program: the install folder, the card's helper library, the filter
// modules, the device order, a recording preset and a storage folder. The test target
// defines PEL_DATA_DIR, PEL_HW_MODULE_DIR and PEL_FILTER_MODULES.
#pragma once

#include "foundation/content/content_record.h"
#include "interface/record_settings.h"
#include "interface/settings.h"
#include "platform/com/class_table.h"
#include "platform/hw/card_models.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

namespace viewer_test {

inline constexpr const char* kDeviceName = "ELSA EX-VISION 1500TV Video Capture";

// The install folder as the installer leaves it: the shipped tables and the cards' helper
// libraries; hwsim.ini puts one 1500TV in the machine.
inline void InstallOneCard() {
  const std::filesystem::path install = pel::testkit::RootPath("install");
  std::filesystem::create_directories(install);
  const auto over = std::filesystem::copy_options::overwrite_existing;
  for (const char* f : {"HWSET.INI", "FREQUENCY.INI", "PELORIN.ini"})
    std::filesystem::copy_file(std::filesystem::path(PEL_DATA_DIR) / f, install / f, over);
  std::filesystem::copy_file(std::filesystem::path(PEL_HW_MODULE_DIR) / "AverHelper1500.so", install / "AverHelper1500.so", over);
  ASSERT_TRUE(pel::testkit::WriteFile(pel::testkit::RootPath("hwsim.ini"), "[Card0]\nModel=1500TV\nChannel1=総合テレビ\n"));
  // The recording formats' filter modules (File Writer, multiplexers), registered in the
  // instance as the installer does.
  std::stringstream modules(PEL_FILTER_MODULES);
  for (std::string m; std::getline(modules, m, ':');) ASSERT_EQ(pel::RegisterModule(m), S_OK) << m;
  // The filters the viewer shows and plays through (the suite's renderer, the cards'
  // pass-through filters, the decoders), which the program finds only as registered modules.
  for (const char* m : {"filters/VELVIEW/VELVIEW.so", "filters/FrameTally/FrameTally.so",
                        "filters/meterframe/meterframe.so", "mpegcodec/filter/mpegcodec.so",
                        "platform/media/pelmedia.so"})
    ASSERT_EQ(pel::RegisterModule(std::string(PEL_BINARY_DIR) + "/" + m), S_OK) << m;
  // Viewer 0 is the card's video capture device.
  const pel::hw::CardModel* model = pel::hw::FindCardModel("1500TV");
  ASSERT_NE(model, nullptr);
  const std::u16string path = pel::hw::DevicePath(*model, 0, "{65E8773D-8F56-11D0-A3B9-00A0C9223196}", "global");
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, kDeviceOrderKey, "num", 1), 0);
  ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, kDeviceOrderKey, "0",
                                       "@device:pnp:" + std::string(path.begin(), path.end())),
            0);
}

// Preset n of the card: hardware MPEG-2 program stream, 720x480, no file-size limit.
inline void SetPreset(int n) {
  char sub[8];
  std::snprintf(sub, sizeof sub, "\\%02d", n);
  const std::string key = PresetKeyPath(kDeviceName) + sub;
  for (auto [name, value] : std::initializer_list<std::pair<const char*, const char*>>{
           {"FormatType", "HWMPEG2 Video"}, {"CaptureSize", "720x480"}, {"FrameRate", "29.97"},
           {"AudioFormat", "48KHz, 16bit Stereo"}, {"MPEGStreamType", "MPEG2"}, {"AudioBitrate", "384kbps"}})
    ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, key, name, value), 0);
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, key, "Bitrate", 6000), 0);
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, key, "MaxRecFileSize", 0), 0);
}

inline std::string StorageFolder() {
  const std::string folder = pel::testkit::RootPath("rec/videos");
  std::filesystem::remove_all(pel::testkit::RootPath("rec"));
  std::filesystem::create_directories(folder);
  EXPECT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, kVideoStorageKey, "00Path", folder), 0);
  EXPECT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, kVideoStorageKey, "00Capacity", 100), 0);
  EXPECT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, kVideoStorageKey, "00Enable", 1), 0);
  return folder;
}

}  // namespace viewer_test
