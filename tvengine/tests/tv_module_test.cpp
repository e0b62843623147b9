// Live TV through the built module as the configuration program reaches it: the factory's
// application engine, initialised with a module beside the device table, previews the
// simulated card of the instance's hwsim.ini in an offscreen owner window, stops,
// previews again and is taken down.
#include "tvengine/tests/tvengine_client.h"

#include "engine/tests/card_test_setup.h"
#include "platform/win/paths.h"

#include <QApplication>
#include <QWidget>

#include <dlfcn.h>

#include <chrono>
#include <thread>

namespace {

using namespace tvtest;

class TVModule : public ModuleTest {
 protected:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "tv_module_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
    ASSERT_TRUE(cardtest::InstallHelperLibraries());
    ASSERT_EQ(pel::RegisterModule(PEL_VELVIEW_MODULE), S_OK);
    ASSERT_EQ(pel::RegisterModule(PEL_MPEGCODEC_MODULE), S_OK);
    const std::string root = pel::testkit::RootPath();
    ASSERT_TRUE(pel::testkit::WriteFile(root + "/hwsim.ini", "[Card0]\nModel=1500TV\nChannel1=Station One\n"));
    const auto install = pel::FolderPath(pel::Folder::Install);
    ASSERT_TRUE(pel::testkit::WriteFile((install / "HWSET.INI").string(),
                                        "[ELSA EX-VISION 1500TV]\nVPAWait=0\nCATVMin=20\n"));
    // A module in the install folder: the engine finds the device table beside it.
    beside_ = dlopen((install / "AverHelper1500.so").c_str(), RTLD_NOW);
    ASSERT_TRUE(beside_) << dlerror();
  }
  void TearDown() override {
    if (beside_) dlclose(beside_);
  }
  void* beside_ = nullptr;
};

TEST_F(TVModule, TheFactorysEnginePreviewsTheCardOfTheInstance) {
  QWidget window;
  window.resize(320, 240);
  window.show();
  CComPtr<IAppEngine2> app;
  ASSERT_EQ(Factory()->CreateAppEngine(&app), S_OK);
  CComPtr<ITVGraph2> tv;
  ASSERT_EQ(app->get_TVGraph(&tv), S_OK);
  ASSERT_TRUE(tv);
  ASSERT_EQ(app->SetVideoOwnerWindow2(static_cast<LONG>(window.winId())), S_OK);
  ASSERT_EQ(app->Initialize2(reinterpret_cast<ULONG_PTR>(beside_)), S_OK);

  BSTR device = nullptr;
  ASSERT_EQ(tv->get_VideoCaptureDevice(&device), S_OK);
  EXPECT_EQ(pel::BstrView(device), "ELSA EX-VISION 1500TV Video Capture") << "chosen at the initialisation";
  SysFreeString(device);

  ASSERT_EQ(tv->Start2(), S_OK);
  const DWORD preview = 1u << EFT_RecModeSelect | 1u << EFT_RecStart | 1u << EFT_Channel;
  ENABLE_FLAGS_TV flags{};
  ASSERT_EQ(tv->get_EnableFlags(&flags), S_OK);
  EXPECT_EQ(static_cast<DWORD>(flags) & ~(1u << EFT_QuickClipShelf), preview);
  ENABLE_FLAGS appFlags{};
  ASSERT_EQ(app->get_EnableFlags(&appFlags), S_OK);
  EXPECT_NE(static_cast<DWORD>(appFlags) & (1u << EF_CaptureStill), 0u) << "live TV is the source";

  ASSERT_EQ(tv->Stop2(), S_OK);
  ASSERT_EQ(tv->get_EnableFlags(&flags), S_OK);
  EXPECT_EQ(static_cast<DWORD>(flags) & ~(1u << EFT_QuickClipShelf), 1u << EFT_RecModeSelect);
  ASSERT_EQ(tv->Start2(), S_OK);
  ASSERT_EQ(tv->get_EnableFlags(&flags), S_OK);
  EXPECT_EQ(static_cast<DWORD>(flags) & ~(1u << EFT_QuickClipShelf), preview);

  CComPtr<ITVAutoTune2> scan;
  ASSERT_EQ(tv->get_TVAutoTune(&scan), S_OK);
  LONG aMin = 0, aMax = 0, cMin = 0, cMax = 0, total = 0;
  ASSERT_EQ(scan->Initialize2(&aMin, &aMax, &cMin, &cMax, &total), S_OK);
  EXPECT_EQ(cMin, 20) << "the device table's section reached the scan";
  EXPECT_EQ(aMax, 62);

  EXPECT_EQ(app->Finalize2(), S_OK);
  EXPECT_EQ(tv->Stop2(), 2) << "no graph after the engine's finalisation";
  scan.Release();
  tv.Release();
  app.Release();
}

}  // namespace
