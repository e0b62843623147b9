// The card families' bindings against the simulated cards' helper libraries, loaded from
// the install folder: what each family calls, with which arguments, and what a missing
// library or function does.
#include "engine/cards/card_bindings.h"
#include "engine/tests/card_test_setup.h"

#include "platform/com/class_table.h"
#include "platform/dshow/device_enum.h"
#include "platform/hw/sim_devices.h"
#include "platform/hw/sim_filters.h"

#include <gtest/gtest.h>

namespace {

using namespace pel::hw;

class CardBindings : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_EQ(pel::RegisterSystemDeviceEnum(), S_OK);
    ASSERT_TRUE(cardtest::InstallHelperLibraries());
  }
  std::shared_ptr<CSimCard> Card(const char* model) {
    auto card = std::make_shared<CSimCard>(*FindCardModel(model), 0, 0);
    CComPtr<IBaseFilter> capture;
    EXPECT_EQ(CreateCaptureFilter(card, IBaseFilter::kIid, reinterpret_cast<void**>(&capture)), S_OK);
    captures_.push_back(capture);
    return card;
  }
  std::vector<CComPtr<IBaseFilter>> captures_;
};

MpegEncoderParams Counting() {
  MpegEncoderParams p{};
  for (int i = 0; i < 13; ++i) p.value[i] = i + 1;
  return p;
}

TEST_F(CardBindings, LoadOnlyFromTheInstallFolderByPlainName) {
  struct Case {
    const char* name;
    bool loads;
  } cases[] = {{"AverHelper1500.so", true},
               {"../install/AverHelper1500.so", false},
               {"/tmp/AverHelper1500.so", false},
               {PEL_AVER_MODULES, false},
               {"", false},
               {"NoSuchHelper.so", false}};
  for (const auto& c : cases) {
    CAverBinding1500TV b;
    EXPECT_EQ(b.Load(c.name, 1, 0), c.loads) << c.name;
    EXPECT_EQ(b.IsLoaded(), c.loads) << c.name;
  }
}

TEST_F(CardBindings, The1500TVFamilyWrapsEveryCallAndChecksItsFunctions) {
  auto card = Card("1500TV");
  IBaseFilter* capture = captures_.back();
  CAverBinding1500TV b;
  ASSERT_TRUE(b.Load("AverHelper1500.so"));
  // The library counts its initialisations (the same loaded module answers).
  pel::hw::CHelperLibrary same;
  ASSERT_EQ(same.Load(pel::hw::HelperLibraryPath("AverHelper1500.so")), S_OK);
  auto count = same.Function<int(const char*)>("PelAverCallCount");
  ASSERT_TRUE(count);
  const int inits = count("AVER_HWInit");
  EXPECT_GE(inits, 1);
  EXPECT_EQ(count("AVER_SetCardBusBridgeReg"), inits) << "the bridge is set before each initialisation";
  ASSERT_TRUE(b.Load("AverHelper1500.so")) << "a loaded binding answers true at once";
  EXPECT_EQ(count("AVER_HWInit"), inits) << "without initialising again";
  EXPECT_EQ(b.SetVolume(nullptr, -500), kAverNoCard);
  EXPECT_EQ(b.SetVolume(capture, -500), 0);
  EXPECT_TRUE(SetMpegParams1500TV(b, capture, Counting()));
  const auto calls = card->DriverCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], "AVER_SetVolume(-500)");
  EXPECT_EQ(calls[1], "AVER_IsFWComplete()") << "the firmware is asked first";
  EXPECT_EQ(calls[2], "AVER_SetMPEGParam(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13)");

  // A library without AVER_SetMPEGParam: the wrapper answers 1 and nothing reaches the card.
  CAverBinding1500TV lacking;
  ASSERT_TRUE(lacking.Load("AverHelperMini.so"));
  EXPECT_EQ(lacking.SetMPEGParam(capture, Counting()), kAverNoFunction);
  EXPECT_FALSE(SetMpegParams1500TV(lacking, capture, Counting()));
  EXPECT_EQ(card->DriverCalls().size(), 3u);
}

TEST_F(CardBindings, The1000TVLibraryFindsItsCardAndTakesTheValuesByValue) {
  auto card = std::make_shared<CSimCard>(*FindCardModel("1000TV"), 0, 0);
  const DWORD cookie = RegisterSimulatedCards({card});
  {
    CAverBinding1000TV b;
    EXPECT_EQ(b.SetMPEGParam(Counting()), kAverNotCalled) << "nothing is called before the library is ready";
    ASSERT_TRUE(b.Load("AverHelper1000.so"));
    EXPECT_EQ(b.InitResult(), 0);
    EXPECT_TRUE(SetMpegParams1000TV(b, Counting()));
    EXPECT_NE(b.SetGhostReducer(1), kAverNotCalled);
    b.Unload();
    EXPECT_FALSE(b.IsLoaded());
    EXPECT_FALSE(SetMpegParams1000TV(b, Counting()));
  }
  RemoveSimulatedCards(cookie);
  const auto calls = card->DriverCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "AVER_SetMPEGParam(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13)");
  EXPECT_EQ(calls[1], "AVER_SetGhostReducer(1)");
}

TEST_F(CardBindings, The1700TVLibraryActsOnTheCaptureField) {
  auto card = Card("1700TV");
  IBaseFilter* field = captures_.back();
  CAverBinding1700TV b;
  EXPECT_EQ(b.SetVideoResolution(352, 240), kAverNoFunction);
  ASSERT_TRUE(b.Load("AverHelper1700.so", &field));
  EXPECT_EQ(b.SetVideoResolution(352, 240), 0);
  EXPECT_EQ(b.SetVideoBitRate(70000), 0) << "clamped to the 16 bits the value holds";
  EXPECT_EQ(b.SetStreamType(2), 0);
  ASSERT_TRUE(b.Load("AverHelper1700.so", &field)) << "loading again re-initialises";
  const auto calls = card->DriverCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], "AVER_SetVideoResolution(352, 240)");
  EXPECT_EQ(calls[1], "AVER_SetVideoBitRate(65535)");
  EXPECT_EQ(calls[2], "AVER_SetStreamType(2)");
}

TEST_F(CardBindings, TheM111AndM775FamiliesInitialiseWithTheirBoardCodes) {
  auto card = Card("M775");
  IBaseFilter* capture = captures_.back();
  CAverBindingM775 m775("AverHelperM775.so");
  EXPECT_TRUE(m775.Init());
  EXPECT_EQ(m775.Lookup("AVER_NoSuchFunction"), nullptr);
  EXPECT_EQ(m775.Lookup("AVER_SetMPEGParam"), m775.Lookup("AVER_SetMPEGParam"));
  MpegEncoderParams p{};
  EXPECT_EQ(m775.GetMPEGParam(capture, &p), 0);
  EXPECT_EQ(m775.SetMPEGParam(nullptr, p), kAverNoCard);

  CAverBindingM111 m111;
  EXPECT_TRUE(m111.Load("AverHelperM111.so"));
  CAverBindingM111 wrongBoard;
  EXPECT_FALSE(wrongBoard.Load("AverHelperM775.so")) << "the M775 library refuses the M111's board code";
  CAverBindingM775 missing("NoSuchHelper.so");
  EXPECT_FALSE(missing.Init());
  EXPECT_EQ(missing.SetMPEGParam(capture, p), kAverNoFunction);
}

}  // namespace
