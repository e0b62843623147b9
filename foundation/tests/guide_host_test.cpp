// The guide host object over a real EPG store folder, and the host window with a small
// guide control registered in this process.
#include "foundation/guide_host.h"

#include "common/epg_store.h"
#include "common/tests/epg_test_util.h"
#include "foundation/channel_table.h"
#include "platform/com/class_table.h"
#include "platform/win/product_registry.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstring>
#include <string>
#include <vector>

using namespace ruvur;
using namespace ruvur::test;

namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "guide_host_test";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  return app;
}

// ---- the host object ----

TEST(GuideHost, CountStartsAtZeroAndTheLastReleaseFreesIt) {
  EXPECT_EQ(CGuideHost::CreateInstance(nullptr), E_POINTER);
  const LONG objects = pel::ObjectCount();
  CGuideHost* host = nullptr;
  ASSERT_EQ(CGuideHost::CreateInstance(&host), S_OK);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(CGuideHost::LiveCount(), 1);
  EXPECT_EQ(pel::ObjectCount(), objects + 1);  // the module lock
  EXPECT_EQ(host->AddRef(), 1u);
  EXPECT_EQ(host->Release(), 0u);
  EXPECT_EQ(CGuideHost::LiveCount(), 0);
  EXPECT_EQ(pel::ObjectCount(), objects);
}

TEST(GuideHost, AnswersOnlyIUnknownAndItsOwnInterface) {
  CGuideHost* host = nullptr;
  ASSERT_EQ(CGuideHost::CreateInstance(&host), S_OK);
  host->AddRef();
  struct Case {
    const char* what;
    IID iid;
    HRESULT hr;
  };
  const Case cases[] = {
      {"IUnknown", IID_IUnknown, S_OK},
      {"IGuideHost", pel::MakeGuid("{A8365B88-242B-423E-BC4A-5FC925C03232}"), S_OK},
      {"IDispatch", IID_IDispatch, E_NOINTERFACE},
      {"IClassFactory", IID_IClassFactory, E_NOINTERFACE},
      {"the control's interface", IID__DGuideGrid, E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    void* p = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(host->QueryInterface(c.iid, &p), c.hr);
    if (c.hr == S_OK) {
      EXPECT_EQ(p, static_cast<IGuideHost*>(host));
      EXPECT_EQ(host->Release(), 1u);  // the query added one
    } else {
      EXPECT_EQ(p, nullptr);
    }
  }
  EXPECT_EQ(host->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(host->Release(), 0u);
}

class GuideHostStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = FreshFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    GetEPGStore()->Store().SetFolder(dir.string());
    GetEPGStore()->ReloadEPG();
    ASSERT_EQ(CGuideHost::CreateInstance(&host), S_OK);
    host->AddRef();
  }
  void TearDown() override { host->Release(); }
  std::filesystem::path dir;
  CGuideHost* host = nullptr;
};

TEST_F(GuideHostStoreTest, ProgramFilesOfEachKindAndTheirInfo) {
  const EpgBodyHeader h = MakeHeader(321, 2026, 12, 20, "STATION");
  WriteFile(dir / MakeEpgFileName(321, 1220, kEpgKindProgram),
            BuildEpgFile(MakeInfo(h, kEpgKindProgram), ProgramBody(h, {{20, 0, 0, 21, 0, 0, 1, "A"}}), 1));
  WriteFile(dir / MakeEpgFileName(321, 1220, kEpgKindExtText),
            BuildEpgFile(MakeInfo(h, kEpgKindExtText), ExtBody(h, {{1, "long"}}), 0));

  using Get = HRESULT (IGuideHost::*)(USHORT, int, const BYTE**, int*, DWORD*);
  struct Case {
    const char* what;
    Get get;
    int date;
    HRESULT hr;
    BYTE kind;
  };
  const Case cases[] = {
      {"programmes", &IGuideHost::GetProgramFile0, 1220, S_OK, kEpgKindProgram},
      {"programmes, first file", &IGuideHost::GetProgramFile0, 0, S_OK, kEpgKindProgram},
      {"long texts", &IGuideHost::GetProgramFile7, 1220, S_OK, kEpgKindExtText},
      {"third kind missing", &IGuideHost::GetProgramFile8, 1220, E_FAIL, 0},
      {"day without a file", &IGuideHost::GetProgramFile0, 1221, E_FAIL, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const BYTE marker = 0;
    const BYTE* data = &marker;
    int size = -7;
    DWORD info[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ((host->*c.get)(321, c.date, &data, &size, info), c.hr);
    if (c.hr != S_OK) {  // the out-parameters are left as they were
      EXPECT_EQ(data, &marker);
      EXPECT_EQ(size, -7);
      EXPECT_EQ(info[5], 6u);
      continue;
    }
    EXPECT_GE(size, 46);
    EpgFileInfo got{};
    std::memcpy(&got, info, sizeof got);
    EXPECT_EQ(got.stationCode, 321);
    EXPECT_EQ(got.month, 12);
    EXPECT_EQ(got.day, 20);
    EXPECT_EQ(got.kind, c.kind);
  }

  const USHORT* codes = nullptr;
  int count = 0;
  EXPECT_EQ(host->GetStationCodes(&codes, &count), S_OK);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(codes[0], 321);
  char name[8];
  EXPECT_EQ(host->GetStationName(321, name, sizeof name), S_OK);
  EXPECT_STREQ(name, "STATION");
  EXPECT_EQ(host->GetStationName(321, name, 4), HRESULT(0x8007007A));
  EXPECT_STREQ(name, "STA");
  EXPECT_EQ(host->GetStationName(999, name, sizeof name), E_FAIL);
  const char* key = nullptr;
  EXPECT_EQ(host->GetRegistryKey(&key), S_OK);
  EXPECT_STREQ(key, pel::reg::kProductKey);
  const BYTE* table = reinterpret_cast<const BYTE*>(0x1);
  int tableSize = -1;
  EXPECT_EQ(host->GetKCTData(&table, &tableSize), S_OK);  // no table file here
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(tableSize, 0);
}

// ---- the controller side ----

class CFakeChannelTable : public CChannelTable {
 public:
  CFakeChannelTable() : CChannelTable(nullptr, nullptr) {
    stations_.emplace_back(kInputKindPreset, 3, 27, "Three", "", 0x0401);
    stations_.emplace_back(2, 8, 33, "Eight", "", 0x0402);
  }
  const std::vector<CStationRecord>* GetStations() const override { return &stations_; }
  DWORD SetChannel(DWORD inputKind, DWORD channel) override {
    tuned.push_back({inputKind, channel});
    return 0;
  }
  std::vector<std::pair<DWORD, DWORD>> tuned;

 private:
  std::vector<CStationRecord> stations_;
};

class CFakeController : public IGuideHostController {
 public:
  CChannelTable* GetChannelTable() override { return &table; }
  bool IsRecording() override { return recording; }
  void MoveGuideWindow(long l, long t, long r, long b) override { moves.push_back({l, t, r, b}); }
  CFakeChannelTable table;
  bool recording = false;
  std::vector<std::vector<long>> moves;
};

TEST(GuideHost, StationsTuningAndVideoGoThroughTheController) {
  CGuideHost* host = nullptr;
  ASSERT_EQ(CGuideHost::CreateInstance(&host), S_OK);
  host->AddRef();
  ULONG count = 99;
  ULONG info[4] = {9, 9, 9, 9};
  // Without a controller: no stations, nothing tuned.
  SetGuideHostController(nullptr);
  EXPECT_EQ(host->GetStationCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(host->SetChannel(1, 3), S_OK);

  CFakeController controller;
  SetGuideHostController(&controller);
  EXPECT_EQ(host->GetStationCount(&count), S_OK);
  EXPECT_EQ(count, 2u);
  struct Case {
    ULONG index;
    std::vector<ULONG> info;
  };
  const Case cases[] = {
      {0, {3, kInputKindPreset, 27, 0x0401}},
      {1, {8, 2, 33, 0x0402}},
      {2, {0, 0, 0, 0}},  // index equal to the count
      {0xFFFFFFFF, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    std::fill(std::begin(info), std::end(info), 9);
    EXPECT_EQ(host->GetStationAt(c.index, info), S_OK);
    EXPECT_EQ(std::vector<ULONG>(info, info + 4), c.info);
  }

  controller.recording = true;
  EXPECT_EQ(host->SetChannel(1, 8), S_OK);
  EXPECT_TRUE(controller.table.tuned.empty());
  controller.recording = false;
  EXPECT_EQ(host->SetChannel(1, 8), S_OK);
  ASSERT_EQ(controller.table.tuned.size(), 1u);
  EXPECT_EQ(controller.table.tuned[0], (std::pair<DWORD, DWORD>{1, 8}));

  EXPECT_EQ(host->MoveVideoWindow(10, 20, 330, 260), S_OK);
  EXPECT_EQ(host->MoveVideoWindow(-1, -1, -1, -1), S_OK);
  ASSERT_EQ(controller.moves.size(), 2u);
  EXPECT_EQ(controller.moves[0], (std::vector<long>{10, 20, 330, 260}));
  EXPECT_EQ(controller.moves[1], (std::vector<long>{-1, -1, -1, -1}));
  SetGuideHostController(nullptr);
  host->Release();
}

// ---- the host window with a guide control of this test ----

struct ControlLog {
  std::vector<DISPID> calls;
  bool keepHostAfterUnset = false;  // a control that does not let go of its references
  bool offerDispatch = true;
  CComPtr<IUnknown> kept;           // what such a control still holds afterwards
  HRESULT hostCheck = E_FAIL;       // the host answered through the interface it was given
};
ControlLog g_log;

class CFakeGuideGrid : public pel::CDispatchObject<CFakeGuideGrid, DGuideGrid> {
 public:
  CFakeGuideGrid() {
    auto record = [](DISPID id) {
      return [id](const pel::DispArgs&, VARIANT*) {
        g_log.calls.push_back(id);
        return S_OK;
      };
    };
    table_.Add({"SetAEPGIF", kDispidSetAEPGIF, DISPATCH_METHOD, [this](const pel::DispArgs& args, VARIANT*) {
                  g_log.calls.push_back(kDispidSetAEPGIF);
                  VARIANT* v = args.Raw(0);
                  if (args.Count() != 1 || v == nullptr || v->vt != VT_UNKNOWN || v->punkVal == nullptr)
                    return E_INVALIDARG;
                  if (host_) host_->Release();  // a second SetAEPGIF replaces the first
                  host_.Release();
                  v->punkVal->QueryInterface(IID_IGuideHost, reinterpret_cast<void**>(&host_));
                  if (!host_) return E_NOINTERFACE;
                  const char* key = nullptr;
                  g_log.hostCheck = host_->GetRegistryKey(&key);
                  host_->AddRef();  // a second reference, as a control may take
                  return S_OK;
                }});
    table_.Add({"UnsetAEPGIF", kDispidUnsetAEPGIF, DISPATCH_METHOD, [this](const pel::DispArgs&, VARIANT*) {
                  g_log.calls.push_back(kDispidUnsetAEPGIF);
                  if (host_ && !g_log.keepHostAfterUnset) host_->Release();  // the second reference
                  if (g_log.keepHostAfterUnset) {
                    g_log.kept = host_.Get();  // keeps one for the test, leaks none
                    host_->Release();
                  }
                  host_.Release();
                  return S_OK;
                }});
    table_.Add({"ChangeResource", kDispidChangeResource, DISPATCH_METHOD, record(kDispidChangeResource)});
    // UpdateEPGParam fails: the window ignores it.
    table_.Add({"UpdateEPGParam", kDispidUpdateEPGParam, DISPATCH_METHOD, [](const pel::DispArgs&, VARIANT*) {
                  g_log.calls.push_back(kDispidUpdateEPGParam);
                  return E_UNEXPECTED;
                }});
  }
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!g_log.offerDispatch && (iid == IID__DGuideGrid || iid == IID_IDispatch)) {
      if (object) *object = nullptr;
      return E_NOINTERFACE;
    }
    return CDispatchObject::QueryInterface(iid, object);
  }

 private:
  CComPtr<IGuideHost> host_;
};

class CFakeGuideGridFactory : public pel::CComObjectBase<CFakeGuideGridFactory, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    CFakeGuideGrid* grid = pel::MakeObject<CFakeGuideGrid>();
    const HRESULT hr = grid->QueryInterface(iid, object);
    grid->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

class GuideHostWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    g_log = ControlLog{};
    CFakeGuideGridFactory* factory = pel::MakeObject<CFakeGuideGridFactory>();
    ASSERT_EQ(CoRegisterClassObject(CLSID_GuideGrid, factory->GetUnknown(), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    factory->Release();
  }
  void TearDown() override {
    CoRevokeClassObject(cookie);
    g_log.kept.Release();
  }
  DWORD cookie = 0;
};

TEST_F(GuideHostWindowTest, ConnectsTheControlAndDisconnectsIt) {
  {
    CGuideHostWindow window;
    ASSERT_NE(window.Control(), nullptr);
    ASSERT_NE(window.Host(), nullptr);
    EXPECT_EQ(g_log.calls, (std::vector<DISPID>{kDispidChangeResource, kDispidSetAEPGIF}));
    EXPECT_EQ(g_log.hostCheck, S_OK);
    window.UpdateEPGParam();  // its failure is swallowed
    window.ChangeResource();
    window.CreateGuideControl();  // a second creation reuses the control and the host object
    EXPECT_EQ(CGuideHost::LiveCount(), 1);
    window.show();
    window.DestroyGuideControl();
    EXPECT_EQ(window.Control(), nullptr);
    EXPECT_EQ(window.Host(), nullptr);
    EXPECT_EQ(CGuideHost::LiveCount(), 0);
    window.DestroyGuideControl();  // again: nothing held, nothing called
  }
  EXPECT_EQ(g_log.calls, (std::vector<DISPID>{kDispidChangeResource, kDispidSetAEPGIF, kDispidUpdateEPGParam,
                                              kDispidChangeResource, kDispidChangeResource, kDispidSetAEPGIF,
                                              kDispidUnsetAEPGIF}));
}

// The window gives up only its own reference: a control that still holds the host
// object can go on using it, and its last release frees it.
TEST_F(GuideHostWindowTest, ReferencesTheControlHoldsSurviveTheWindow) {
  g_log.keepHostAfterUnset = true;
  {
    CGuideHostWindow window;
    ASSERT_NE(window.Host(), nullptr);
    window.DestroyGuideControl();
    EXPECT_EQ(window.Control(), nullptr);
    EXPECT_EQ(window.Host(), nullptr);
  }
  ASSERT_TRUE(g_log.kept);
  EXPECT_EQ(CGuideHost::LiveCount(), 1);
  CComPtr<IGuideHost> host;
  ASSERT_EQ(g_log.kept.QueryInterface(&host), S_OK);
  const char* key = nullptr;
  EXPECT_EQ(host->GetRegistryKey(&key), S_OK);
  host.Release();
  g_log.kept.Release();
  EXPECT_EQ(CGuideHost::LiveCount(), 0);
}

TEST_F(GuideHostWindowTest, AControlWithoutItsInterfaceOrNoControlLeavesTheWindowEmpty) {
  g_log.offerDispatch = false;
  {
    CGuideHostWindow window;
    EXPECT_EQ(window.Control(), nullptr);
    window.UpdateEPGParam();
  }
  CoRevokeClassObject(cookie);
  cookie = 0;
  {
    CGuideHostWindow window;  // the class is not registered at all
    EXPECT_EQ(window.Control(), nullptr);
    window.ChangeResource();
  }
  EXPECT_TRUE(g_log.calls.empty());
  EXPECT_EQ(CGuideHost::LiveCount(), 0);
}

TEST(GuideHost, GuidTextForm) {
  std::u16string text;
  GuidToStringW(text, CLSID_GuideGrid);
  EXPECT_EQ(text, u"{65194C32-EF39-4B9F-AD74-EC74F277EEDE}");
}

}  // namespace
