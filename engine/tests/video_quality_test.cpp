// The ten picture settings on a simulated card's capture filter, which offers the first
// five: loading the stored values (the filter's default where none is stored), applying
// them, saving what the filter holds, and the settings the filter lacks.
#include "engine/devices/capture_device_base.h"
#include "engine/recorder/video_quality.h"
#include "engine/tests/device_env.h"
#include "foundation/record_request.h"
#include "interface/settings.h"
#include "platform/hw/sim_card.h"

#include <QApplication>


namespace {

std::string VideoKey() { return TunerKeyPath("\\Video"); }

std::string RegText(const std::string& name) {
  pel::CUniqueHKey key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, VideoKey().c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return "-";
  char buffer[64] = {};
  DWORD type = 0, size = sizeof buffer - 1;
  if (RegQueryValueExA(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size) != ERROR_SUCCESS)
    return "-";
  if (type == REG_DWORD) return std::to_string(*reinterpret_cast<const LONG*>(buffer));
  return buffer;
}

class VideoQuality : public devtest::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    card_ = AddCard("1500TV");
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, VideoKey().c_str());
    int result = -1;
    device_.reset(CreateCaptureDevice(devtest::VideoPath(*card_), result, 0, false));
    ASSERT_EQ(result, 0);
    ASSERT_EQ(capdev::StartPreview(device_.get(), 0, Input_Antenna, 1), S_OK);
    filter_ = device_->GetCaptureDevice()->CaptureFilter();
    ASSERT_NE(filter_, nullptr);
  }
  void TearDown() override {
    capdev::StopPreview(device_.get(), 0);
    device_.reset();
    DeviceTest::TearDown();
  }
  std::shared_ptr<pel::hw::CSimCard> card_;
  std::unique_ptr<ICaptureDevice> device_;
  IBaseFilter* filter_ = nullptr;
};

TEST_F(VideoQuality, LoadApplyAndSave) {
  // Stored: brightness 40 and, for a setting the filter lacks, gamma 3.
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, VideoKey(), "Brightness", 40), 0);
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, VideoKey(), "Gamma", 3), 0);
  ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, VideoKey(), "Gamma Ranges", "0,9,1"), 0);
  CVideoQuality q(0);
  q.Load(filter_);
  const CVideoQuality::Entry* e = q.GetEntries();
  for (int i = 0; i < CVideoQuality::kCount; ++i) {
    SCOPED_TRACE(CVideoQuality::PropertyName(i));
    EXPECT_EQ(e[i].valid, i < 5);
  }
  EXPECT_EQ(e[0].value, 40);
  EXPECT_EQ(e[1].value, 128) << "no value stored: the filter's default";
  EXPECT_EQ(e[2].minimum, -128);

  q.Apply(false);
  LONG v = 0;
  ASSERT_TRUE(q.Get(0, &v));
  EXPECT_EQ(v, 40);
  EXPECT_FALSE(q.Get(5, &v)) << "gamma is not offered";

  ASSERT_TRUE(q.Set(1, 200));
  q.Apply(true);
  EXPECT_EQ(RegText("Brightness"), "40");
  EXPECT_EQ(RegText("Contrast"), "200");
  EXPECT_EQ(RegText("Hue Ranges"), "-128,127,1");
  EXPECT_EQ(RegText("Gamma"), "-") << "a setting the filter lacks loses its values";
  EXPECT_EQ(RegText("Gamma Ranges"), "-");
}

TEST_F(VideoQuality, WithoutAFilterNothingHappens) {
  CVideoQuality q(0);
  q.Load(nullptr);
  LONG v = 0;
  EXPECT_FALSE(q.Get(0, &v));
  EXPECT_FALSE(q.Set(0, 1));
  q.Apply(true);
  EXPECT_EQ(RegText("Brightness"), "-");
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
