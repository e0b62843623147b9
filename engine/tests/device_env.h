// What the capture-device tests share: an instance root with the shipped tables and the
// cards' helper libraries in its install folder, simulated cards registered with the
// device enumerator (the tests keep the cards to read what the helper library did), and
// a small application controller standing in for the viewer's.
#pragma once

#include "engine/devices/device_factory.h"
#include "engine/runtime/capture_runtime.h"
#include "interface/null_app_controller.h"
#include "platform/com/class_table.h"
#include "platform/hw/card_models.h"
#include "platform/hw/sim_card.h"
#include "platform/hw/sim_devices.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace devtest {

class CFakeAppController final : public CNullAppController {
 public:
  CChannelTable* GetChannelTable() override { return channels; }
  int GetDisplayMode() override { return 0x10; }
  int GetVolume() override { return 10000; }
  DWORD* GetEnableFlags() override { return &flags; }
  int GetSharedStateSlot() override { return viewMode == 1 ? -1 : deviceNumber; }
  int GetViewMode() override { return viewMode; }
  void SetViewMode(int mode) override { viewMode = mode; }
  int GetDeviceNumber() override { return deviceNumber; }
  std::u16string GetDevicePath() override { return devicePath; }
  void SetDevicePath(const std::u16string& path) override {
    devicePath = path;
    ++pathChanges;
  }
  std::string GetDeviceKey() override { return deviceKey; }

  CChannelTable* channels = nullptr;
  int viewMode = 1;
  int deviceNumber = 0;
  std::u16string devicePath;
  std::string deviceKey = "test-device";
  int pathChanges = 0;
  DWORD flags = 0;
};

// The instance's install folder gets the shipped tables and the helper libraries.
inline void InstallDeviceFiles() {
  const std::filesystem::path install = pel::testkit::RootPath("install");
  std::filesystem::create_directories(install);
  const auto over = std::filesystem::copy_options::overwrite_existing;
  for (const char* f : {"HWSET.INI", "FREQUENCY.INI", "PELORIN.ini"})
    std::filesystem::copy_file(std::filesystem::path(PEL_DATA_DIR) / f, install / f, over);
  for (const char* f : {"AverHelper1000.so", "AverHelper1500.so", "AverHelper1700.so", "AverHelperMini.so",
                        "AverHelperM111.so", "AverHelperM775.so"})
    std::filesystem::copy_file(std::filesystem::path(PEL_HW_MODULE_DIR) / f, install / f, over);
}

// The video input device path of a card.
inline std::u16string VideoPath(const pel::hw::CSimCard& card) {
  return pel::hw::DevicePath(card.Model(), card.Index(), "{65E8773D-8F56-11D0-A3B9-00A0C9223196}", "global");
}

// A test with the runtime registered, the files installed and the fake controller set;
// AddCard makes a simulated card (TV channels 1 and 3 carry stations).
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    InstallDeviceFiles();
    ASSERT_TRUE(SUCCEEDED(capdev::RegisterCaptureRuntime()));
    SetAppController(&app_);
  }
  void TearDown() override {
    SetAppController(nullptr);
    if (cookie_) pel::hw::RemoveSimulatedCards(cookie_);
  }
  std::shared_ptr<pel::hw::CSimCard> AddCard(const char* model) {
    const pel::hw::CardModel* m = pel::hw::FindCardModel(model);
    EXPECT_NE(m, nullptr);
    int index = 0;
    for (auto& c : cards_)
      if (&c->Model() == m) ++index;
    auto card = std::make_shared<pel::hw::CSimCard>(*m, index, static_cast<int>(cards_.size()));
    card->AddTvStation(1, "総合テレビ");
    card->AddTvStation(3, "教育テレビ");
    card->AddFmStation(8250, "ＦＭ放送");
    cards_.push_back(card);
    if (cookie_) pel::hw::RemoveSimulatedCards(cookie_);
    cookie_ = pel::hw::RegisterSimulatedCards(cards_);
    return card;
  }

  CFakeAppController app_;
  std::vector<std::shared_ptr<pel::hw::CSimCard>> cards_;
  DWORD cookie_ = 0;
};

}  // namespace devtest
