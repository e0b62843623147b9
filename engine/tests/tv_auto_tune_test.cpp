// The channel auto-scan on a simulated card's tuner: antenna channels, then cable
// channels, each reported with whether a station was found, then the end.
#include "engine/devices/hardware_encoder_device.h"
#include "engine/devices/tv_auto_tune.h"
#include "engine/tests/device_env.h"
#include "platform/win/loop/message_queue.h"

#include <QApplication>

#include <tuple>

namespace {

using devtest::DeviceTest;

class CScanOwner : public ITunerAccess {
 public:
  explicit CScanOwner(CCaptureDevice* device) : device_(device) {}
  HRESULT GetTVTuner(IAMTVTuner** tuner) override {
    return device_->FindInterface(IAMTVTuner::kIid, reinterpret_cast<void**>(tuner));
  }
  void GetChannelRange(long& a0, long& a1, long& c0, long& c1) override { a0 = 1, a1 = 3, c0 = 13, c1 = 14; }
  HRESULT SetChannel(DWORD, DWORD) override { return S_OK; }

 private:
  CCaptureDevice* device_;
};

class CRecorded : public IAutoTuneCallback {
 public:
  void OnChannel(long channel, long range, bool found) override { seen.emplace_back(channel, range, found); }
  std::vector<std::tuple<long, long, bool>> seen;
};

class AutoTune : public DeviceTest {};

TEST_F(AutoTune, AntennaThenCableThenTheEnd) {
  auto card = AddCard("1500TV");
  card->AddTvStation(13, "ケーブル");
  CHardwareEncoderDevice d;
  ASSERT_EQ(d.Initialize(pel::testkit::RootPath("install/HWSET.INI"), devtest::VideoPath(*card),
                         "ELSA EX-VISION 1500TV", "PCI\\VEN_1461&DEV_0150&SUBSYS_15001048", 0),
            S_OK);
  ASSERT_EQ(d.AddCaptureFilter(), S_OK);
  CScanOwner owner(&d);
  CTVAutoTune scan(&owner);
  CRecorded recorded;
  long a0 = 0, a1 = 0, c0 = 0, c1 = 0;
  scan.GetRange(&recorded, a0, a1, c0, c1);
  EXPECT_EQ(std::make_tuple(a0, a1, c0, c1), std::make_tuple(1L, 3L, 13L, 14L));
  ASSERT_FALSE(scan.Start(1));
  MSG m{};
  while (scan.Running() && GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
  const std::vector<std::tuple<long, long, bool>> want = {
      {1, 0, true}, {2, 0, false}, {3, 0, true}, {13, 1, true}, {14, 1, false}, {-1, 0, false}};
  EXPECT_EQ(recorded.seen, want);
  EXPECT_EQ(card->InputType(), TunerInputCable);
  d.ReleaseCaptureFilter();
}

TEST_F(AutoTune, WithoutATunerTheScanEndsAtOnce) {
  struct CNoTuner : ITunerAccess {
    HRESULT SetChannel(DWORD, DWORD) override { return S_OK; }
  } owner;
  CTVAutoTune scan(&owner);
  CRecorded recorded;
  long a0 = 9, a1 = 9, c0 = 9, c1 = 9;
  scan.GetRange(&recorded, a0, a1, c0, c1);
  EXPECT_EQ(std::make_tuple(a0, a1, c0, c1), std::make_tuple(0L, 0L, 0L, 0L));
  scan.Tick();
  EXPECT_EQ(recorded.seen, (std::vector<std::tuple<long, long, bool>>{{-1, 0, false}}));
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
