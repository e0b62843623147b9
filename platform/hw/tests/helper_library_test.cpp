// The 1500TV family's helper library as a plug-in: loaded only from the install folder
// by absolute path, its AVER_ functions tune the simulated card, keep the encoder values
// on it and record the calls.
#include "platform/dshow/device_enum.h"
#include "platform/hw/helper_library.h"
#include "platform/hw/sim_devices.h"
#include "platform/hw/sim_filters.h"
#include "platform/win/paths.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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
    for (const char* module :
         {PEL_AVER1000_MODULE, PEL_AVER1500_MODULE, PEL_AVER1700_MODULE, PEL_AVERM111_MODULE, PEL_AVERM775_MODULE, PEL_AVERMINI_MODULE})
      fs::copy_file(module, install / fs::path(module).filename(), fs::copy_options::overwrite_existing);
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

// A device table's HelperDll value names a plain file of the folder it is looked for in;
// whatever else it says loads nothing, and a folder other than the install folder neither.
TEST_F(HelperLibrary, LoadsAHelperDllValueOnlyAsAPlainFileName) {
  const fs::path install = pel::FolderPath(pel::Folder::Install);
  struct Case {
    const char* value;
    fs::path folder;
    HRESULT expected;
  } const cases[] = {
      {"AverHelper1500.so", install, S_OK},
      {"", install, E_INVALIDARG},
      {".", install, E_INVALIDARG},
      {"..", install, E_INVALIDARG},
      {"sub/AverHelper1500.so", install, E_INVALIDARG},
      {"sub\\AverHelper1500.so", install, E_INVALIDARG},
      {"../AverHelper1500.so", install, E_INVALIDARG},
      {"/AverHelper1500.so", install, E_INVALIDARG},
      {"missing.so", install, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
      {"AverHelper1500.so", install.parent_path(), E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " in " + c.folder.string());
    const fs::path path = HelperLibraryPath(c.value, c.folder);
    EXPECT_EQ(path.empty(), c.expected == E_INVALIDARG && c.folder == install);
    CHelperLibrary lib;
    EXPECT_EQ(lib.Load(c.folder, c.value), c.expected);
    EXPECT_EQ(lib.Loaded(), c.expected == S_OK);
    EXPECT_EQ(lib.Find("AVER_HWInit") != nullptr, c.expected == S_OK);
  }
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

TEST_F(HelperLibrary, TheM111AndMiniLibrariesTakeTheirFamiliesArguments) {
  CHelperLibrary m111;
  ASSERT_EQ(m111.Load(HelperLibraryPath("AverHelperM111.so")), S_OK);
  auto init = m111.Function<int(const int*)>("AVER_HWInit");
  auto setStream = m111.Function<int(IUnknown*, int)>("AVER_SetStreamType");
  auto getStream = m111.Function<int(IUnknown*, int*)>("AVER_GetStreamType");
  ASSERT_TRUE(init && setStream && getStream && m111.Find("AVER_HWFree") && m111.Find("AVER_SetMPEGParam"));
  const int m111Code = 4, m775Code = 9;
  EXPECT_EQ(init(&m111Code), 0);
  EXPECT_EQ(init(&m775Code), 1);
  int type = 0;
  EXPECT_EQ(getStream(capture_, &type), 0);
  EXPECT_EQ(type, 4);
  EXPECT_EQ(setStream(capture_, 6), 0);
  EXPECT_EQ(getStream(capture_, &type), 0);
  EXPECT_EQ(type, 6);

  CHelperLibrary mini;
  ASSERT_EQ(mini.Load(HelperLibraryPath("AverHelperMini.so")), S_OK);
  auto setFrequency = mini.Function<int(IUnknown*, IUnknown*, unsigned long, int*)>("AVER_SetFrequency");
  auto setFm = mini.Function<int(IUnknown*, unsigned long, int*)>("AVER_SetFMFrequency");
  auto remote = mini.Function<int(unsigned char*)>("AVER_GetRemoteData");
  auto press = mini.Function<int(int)>("PelAverPressRemote");
  ASSERT_TRUE(setFrequency && setFm && remote && press);
  int tuned = -1;
  EXPECT_EQ(setFrequency(tuner_, capture_, 103'250'000, &tuned), 0);
  EXPECT_EQ(tuned, 1);
  EXPECT_EQ(setFrequency(tuner_, nullptr, 103'250'000, &tuned), 2);
  CComPtr<IAMTVTuner> tv;
  ASSERT_EQ(tuner_->QueryInterface(IAMTVTuner::kIid, reinterpret_cast<void**>(&tv)), S_OK);
  ASSERT_EQ(tv->put_Mode(AMTUNER_MODE_FM_RADIO), S_OK);
  card_->AddFmStation(8250, "NHK FM");
  int signal = -1;
  EXPECT_EQ(setFm(tuner_, 82'500'000, &signal), 0);
  EXPECT_EQ(signal, 1);
  EXPECT_EQ(setFm(tuner_, 80'000'000, &signal), 0);
  EXPECT_EQ(signal, 0);
  EXPECT_EQ(setFm(tuner_, 50'000'000, &signal), 1);  // outside the band
  unsigned char key = 99;
  EXPECT_EQ(remote(&key), 0);
  EXPECT_EQ(key, 0);
  EXPECT_EQ(press(18), 0);
  EXPECT_EQ(remote(&key), 0);
  EXPECT_EQ(key, 18);
  EXPECT_EQ(remote(&key), 0);
  EXPECT_EQ(key, 0);
  EXPECT_EQ(card_->DriverCalls().back(), "AVER_SetFMFrequency(50000000)");
}

TEST_F(HelperLibrary, The1700TVLibraryActsOnTheFilterOfTheReferenceItWasGiven) {
  CHelperLibrary lib;
  ASSERT_EQ(lib.Load(HelperLibraryPath("AverHelper1700.so")), S_OK);
  auto init = lib.Function<int(IUnknown* const*)>("AVER_HWInit");
  auto setRate = lib.Function<int(int)>("AVER_SetVideoBitRate");
  auto setFreq = lib.Function<int(unsigned long, int*)>("AVER_SetFreq");
  auto resolution = lib.Function<int(int, int)>("AVER_SetVideoResolution");
  ASSERT_TRUE(init && setRate && setFreq && resolution);
  IUnknown* reference = nullptr;  // the device's capture-filter reference, set later
  EXPECT_EQ(init(&reference), 0);
  EXPECT_EQ(setRate(2000), 2);  // no filter yet
  reference = capture_.Get();
  EXPECT_EQ(setRate(2000), 0);
  LONG rate = 0;
  ASSERT_TRUE(card_->GetDriverValue("VideoBitRate", &rate));
  EXPECT_EQ(rate, 2000);
  EXPECT_EQ(resolution(320, 240), 0);
  EXPECT_EQ(resolution(4000, 240), 1);
  int signal = -1;
  EXPECT_NE(setFreq(103'250, &signal), 0);
  EXPECT_EQ(signal, 1);
  EXPECT_EQ(card_->Channel(), 3);

  CHelperLibrary m775;
  ASSERT_EQ(m775.Load(HelperLibraryPath("AverHelperM775.so")), S_OK);
  auto init775 = m775.Function<int(const int*)>("AVER_HWInit");
  ASSERT_TRUE(init775 && m775.Find("AVER_GetMPEGParam") && m775.Find("AVER_Free"));
  const int code = 9;
  EXPECT_EQ(init775(&code), 0);
}

TEST_F(HelperLibrary, The1000TVLibraryFindsItsCardThroughDeviceEnumeration) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ASSERT_EQ(pel::RegisterSystemDeviceEnum(), S_OK);
  CHelperLibrary lib;
  ASSERT_EQ(lib.Load(HelperLibraryPath("AverHelper1000.so")), S_OK);
  auto init = lib.Function<int()>("AVER_HWInit");
  auto free = lib.Function<int()>("AVER_Free");
  auto ghost = lib.Function<int(int)>("AVER_SetGhostReducer");
  auto setFreq = lib.Function<int(unsigned long, int*)>("AVER_SetFreq");
  ASSERT_TRUE(init && free && ghost && setFreq);
  EXPECT_EQ(init(), 1);  // no 1000TV yet
  EXPECT_EQ(ghost(1), 0);
  auto card = std::make_shared<CSimCard>(*FindCardModel("1000TV"), 0, 0);
  card->AddTvStation(1, "NHK G");
  const DWORD cookie = RegisterSimulatedCards({card_, card});
  EXPECT_EQ(init(), 0);
  EXPECT_EQ(ghost(1), 1);
  EXPECT_EQ(ghost(2), 0);
  int signal = -1;
  EXPECT_NE(setFreq(91'250, &signal), 0);
  EXPECT_EQ(signal, 1);
  EXPECT_EQ(card->DriverCalls(), (std::vector<std::string>{"AVER_SetGhostReducer(1)", "AVER_SetFreq(91250)"}));
  EXPECT_TRUE(card_->DriverCalls().empty());  // the 1500TV was not touched
  EXPECT_EQ(free(), 0);
  RemoveSimulatedCards(cookie);
}

}  // namespace
