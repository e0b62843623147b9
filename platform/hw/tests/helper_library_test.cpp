// The 1500TV family's helper library as a plug-in: loaded only from the install folder
// by absolute path, its AVER_ functions tune the simulated card, keep the encoder values
// on it and record the calls.
#include "platform/hw/helper_library.h"
#include "platform/hw/sim_filters.h"
#include "platform/win/paths.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace pel::hw;
namespace fs = std::filesystem;

struct MpegParam {
  int value[13];
};

class HelperLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path install = pel::EnsureFolderPath(pel::Folder::Install);
    ASSERT_FALSE(install.empty());
    fs::copy_file(PEL_AVER1500_MODULE, install / "AverHelper1500.so", fs::copy_options::overwrite_existing);
    card_ = std::make_shared<CSimCard>(*FindCardModel("1500TV"), 0, 0);
    card_->AddTvStation(3, "NHK E");
    ASSERT_EQ(CreateCaptureFilter(card_, IBaseFilter::kIid, reinterpret_cast<void**>(&capture_)), S_OK);
    ASSERT_EQ(CreateTunerFilter(card_, IBaseFilter::kIid, reinterpret_cast<void**>(&tuner_)), S_OK);
  }
  std::shared_ptr<CSimCard> card_;
  CComPtr<IBaseFilter> capture_, tuner_;
};

TEST_F(HelperLibrary, LoadsOnlyFromTheInstallFolder) {
  CHelperLibrary lib;
  EXPECT_EQ(lib.Load("AverHelper1500.so"), E_INVALIDARG);
  EXPECT_EQ(lib.Load(PEL_AVER1500_MODULE), E_INVALIDARG);  // the build tree is not the install folder
  EXPECT_EQ(lib.Load(HelperLibraryPath("AverHelper1500.so") / ".." / ".." / "AverHelper1500.so"), E_INVALIDARG);
  EXPECT_TRUE(HelperLibraryPath("../AverHelper1500.so").empty());
  EXPECT_EQ(lib.Load(HelperLibraryPath("missing.so")), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  EXPECT_FALSE(lib.Loaded());
  ASSERT_EQ(lib.Load(HelperLibraryPath("AverHelper1500.so")), S_OK);
  EXPECT_TRUE(lib.Find("AVER_HWInit"));
  EXPECT_FALSE(lib.Find("AVER_NoSuchFunction"));
}

TEST_F(HelperLibrary, DrivesTheCardAndRecordsTheCalls) {
  CHelperLibrary lib;
  ASSERT_EQ(lib.Load(HelperLibraryPath("AverHelper1500.so")), S_OK);
  auto init = lib.Function<int()>("AVER_HWInit");
  auto bridge = lib.Function<int()>("AVER_SetCardBusBridgeReg");
  auto count = lib.Function<int(const char*)>("PelAverCallCount");
  auto setFrequency = lib.Function<int(IUnknown*, unsigned long, int*)>("AVER_SetFrequency");
  auto setVolume = lib.Function<int(IUnknown*, int)>("AVER_SetVolume");
  auto getVolume = lib.Function<int(IUnknown*, int*)>("AVER_GetVolume");
  auto firmware = lib.Function<int(IUnknown*, int*)>("AVER_IsFWComplete");
  auto getMpeg = lib.Function<int(IUnknown*, MpegParam*)>("AVER_GetMPEGParam");
  auto setMpeg = lib.Function<int(IUnknown*, MpegParam)>("AVER_SetMPEGParam");
  ASSERT_TRUE(init && bridge && count && setFrequency && setVolume && getVolume && firmware && getMpeg && setMpeg);

  EXPECT_EQ(bridge(), 0);
  EXPECT_EQ(init(), 0);
  EXPECT_EQ(count("AVER_HWInit"), 1);
  int tuned = -1;
  EXPECT_EQ(setFrequency(tuner_, 103'250'000, &tuned), 0);  // channel 3
  EXPECT_EQ(tuned, 1);
  EXPECT_EQ(card_->Channel(), 3);
  EXPECT_EQ(setFrequency(tuner_, 171'250'000, &tuned), 0);  // channel 4: no station
  EXPECT_EQ(tuned, 0);
  EXPECT_EQ(setFrequency(tuner_, 100'000'000, &tuned), 1);  // no channel there
  EXPECT_EQ(card_->Channel(), 3 + 1);
  int volume = 1;
  EXPECT_EQ(getVolume(capture_, &volume), 0);
  EXPECT_EQ(volume, 0);
  EXPECT_EQ(setVolume(capture_, -500), 0);
  EXPECT_EQ(getVolume(capture_, &volume), 0);
  EXPECT_EQ(volume, -500);
  int done = 0;
  EXPECT_EQ(firmware(capture_, &done), 0);
  EXPECT_EQ(done, 1);
  MpegParam p{};
  EXPECT_EQ(getMpeg(capture_, &p), 0);
  p.value[4] = 4000;
  EXPECT_EQ(setMpeg(capture_, p), 0);
  MpegParam q{};
  EXPECT_EQ(getMpeg(capture_, &q), 0);
  EXPECT_EQ(q.value[4], 4000);
  // Bad arguments: no filter, a filter of no simulated card, a null out-pointer.
  EXPECT_EQ(setVolume(nullptr, 0), 2);
  CComPtr<IUnknown> other;
  ASSERT_EQ(CreateCrossbarFilter(card_, IUnknown::kIid, reinterpret_cast<void**>(&other)), S_OK);
  EXPECT_EQ(setVolume(other, 0), 3);
  EXPECT_EQ(getVolume(capture_, nullptr), 5);

  const auto calls = card_->DriverCalls();
  ASSERT_GE(calls.size(), 6u);
  EXPECT_EQ(calls[0], "AVER_SetFrequency(103250000)");
  EXPECT_EQ(calls[4], "AVER_SetVolume(-500)");
  EXPECT_EQ(calls.back(), "AVER_GetMPEGParam()");
}

}  // namespace
