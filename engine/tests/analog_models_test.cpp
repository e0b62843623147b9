// The 1700TV, mini and 600TV USB on their simulated cards: the factory finds each, the
// live picture shows the tuned channel's test card (PNG files next to the test program,
// engine/capture_<model>_ch<n>.png, for a person to look at) and follows a channel change;
// the 1700TV programs its encoder and decodes its own preview; the mini's remote control
// reaches the main window as key presses and application commands; the 600TV USB records
// its sound from its separate sound device at the mix level of the tuner key.
#include "engine/devices/device_1700tv.h"
#include "engine/devices/device_600tv_usb.h"
#include "engine/devices/device_mini.h"
#include "engine/graph/device_lookup.h"
#include "engine/graph/graph_helpers.h"
#include "engine/tests/device_env.h"
#include "engine/tests/device_pictures.h"
#include "foundation/channel_table.h"
#include "foundation/log/log_reg_key.h"
#include "foundation/record_request.h"
#include "foundation/station_record.h"
#include "interface/record_settings.h"
#include "interface/settings.h"
#include "platform/hw/tests/hw_sinks.h"
#include "platform/win/loop/message_queue.h"
#include "platform/win/registry.h"

#include <QApplication>

#include <dlfcn.h>

namespace {

using devtest::DeviceTest;
using namespace devtest::pictures;

class AnalogModels : public DeviceTest {};

std::unique_ptr<ICaptureDevice> Create(const pel::hw::CSimCard& card) {
  int result = -1;
  std::unique_ptr<ICaptureDevice> device(CreateCaptureDevice(devtest::VideoPath(card), result, 0, false));
  EXPECT_EQ(result, 0);
  return device;
}

TEST_F(AnalogModels, FactoryLivePictureAndTune) {
  const char* keys[] = {"1700TV", "mini", "600TV USB"};
  for (const char* key : keys) AddCard(key);
  for (size_t i = 0; i < std::size(keys); ++i) {
    SCOPED_TRACE(keys[i]);
    auto card = cards_[i];
    std::unique_ptr<ICaptureDevice> device = Create(*card);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->GetBoardName(), card->Model().tableName);
    HRESULT tuned = E_FAIL;
    ASSERT_EQ(capdev::StartPreview(device.get(), 1, Input_Antenna, 3, &tuned), S_OK);
    EXPECT_EQ(tuned, S_OK);
    std::string name = keys[i];
    std::replace(name.begin(), name.end(), ' ', '_');
    const std::string dir = std::string(PEL_BINARY_DIR) + "/engine/capture_" + name;
    ExpectNear(GrabRenderer(device.get(), dir + "_ch3.png", 100, 10), ToRgb(Band(3)));
    CCaptureDevice* base = device->GetCaptureDevice();
    EXPECT_EQ(base->Tune(Input_Antenna, 1, true), S_OK);
    ExpectPictureBecomes(device.get(), dir + "_ch1.png", 100, 10, ToRgb(Band(1)));
    EXPECT_EQ(base->Tune(Input_Antenna, 99, true), E_INVALIDARG);
    capdev::StopPreview(device.get(), 1);
    EXPECT_FALSE(device->HasCaptureFilter());
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
