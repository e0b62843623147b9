// The 1500TV with a helper library that is busy at first and lacks AVER_SetVolume: the
// device initialises it through its retries (busy, busy, ready), the preview still runs,
// and the missing function answers 1 with a log line.
#include "engine/devices/device_1500tv.h"
#include "engine/tests/device_env.h"
#include "foundation/log/log.h"
#include "foundation/record_request.h"
#include "interface/settings.h"

#include <QApplication>

#include <dlfcn.h>

namespace {

using devtest::DeviceTest;

class HelperInit : public DeviceTest {
 protected:
  void SetUp() override {
    // Every entry of the trace category, each line written at once.
    ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, std::string(kProductKey) + "\\Setting", "Logging",
                                        0x20000201),
              0);
    DeviceTest::SetUp();
    const std::string install = pel::testkit::RootPath("install");
    std::filesystem::copy_file(std::string(PEL_ENGINE_MODULE_DIR) + "/AverHelperFlaky.so", install + "/AverHelperFlaky.so",
                               std::filesystem::copy_options::overwrite_existing);
    std::string table = pel::testkit::ReadFile(install + "/HWSET.INI");
    for (size_t at; (at = table.find("HelperDll=AverHelper1500.so")) != std::string::npos;)
      table.replace(at, std::strlen("HelperDll=AverHelper1500.so"), "HelperDll=AverHelperFlaky.so");
    ASSERT_TRUE(pel::testkit::WriteFile(install + "/HWSET.INI", table));
  }
};

TEST_F(HelperInit, RetriesUntilReadyAndAMissingFunctionAnswersOne) {
  auto card = AddCard("1500TV");
  int result = -1;
  std::unique_ptr<ICaptureDevice> device(CreateCaptureDevice(devtest::VideoPath(*card), result, 0, false));
  ASSERT_EQ(result, 0);
  void* h = dlopen(pel::testkit::RootPath("install/AverHelperFlaky.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr);
  auto calls = reinterpret_cast<const char* (*)()>(dlsym(h, "FlakyCalls"));
  ASSERT_NE(calls, nullptr);
  EXPECT_STREQ(calls(),
               "AVER_SetCardBusBridgeReg()\n"
               "AVER_HWInit() = 1\n"
               "AVER_HWInit() = 1\n"
               "AVER_HWInit() = 6\n");
  auto* d = dynamic_cast<CDevice1500TV*>(device.get());
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->Binding().IsLoaded());

  ASSERT_EQ(capdev::StartPreview(device.get(), 1, Input_Antenna, 1), S_OK);
  EXPECT_STREQ(calls(),
               "AVER_SetCardBusBridgeReg()\n"
               "AVER_HWInit() = 1\n"
               "AVER_HWInit() = 1\n"
               "AVER_HWInit() = 6\n"
               "AVER_SetAudioCaptureBitPerSample(16)\n"
               "AVER_SetAudioCaptureSampleRate(48000)\n");
  capdev::StopPreview(device.get(), 1);
  device.reset();
  EXPECT_TRUE(std::string(calls()).ends_with("AVER_ReSetCardBusBridgeReg()\n"));
  dlclose(h);

  std::string logPath;
  Utlo::Log::MakeLogFileName(logPath, false);
  const std::string log = pel::testkit::ReadFile(logPath);
  const size_t call = log.find("AVER_SetVolume");
  ASSERT_NE(call, std::string::npos) << log;
  EXPECT_NE(log.find("return 1", call), std::string::npos) << log;
  EXPECT_NE(log.find("AVER_SetVolume 1"), std::string::npos) << log;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
