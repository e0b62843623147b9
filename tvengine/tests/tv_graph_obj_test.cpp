// The COM face of the live TV graph: null out-pointers, the text properties, the small
// results passed on, the scan and frequency objects handed out (the same ones, a
// reference each time), and the members reached through IDispatch.
#include "tvengine/tv_graph_obj.h"

#include "platform/com/connection_point.h"
#include "tvengine/tests/tv_fixture.h"

namespace {

using namespace tvgraphtest;

// Stand-ins for the scan and frequency objects that the factory makes with a TV graph.
class CFakeAutoTune final : public pel::CDispatchObject<CFakeAutoTune, ITVAutoTune2> {
 public:
  HRESULT Initialize2(LONG*, LONG*, LONG*, LONG*, LONG*) override { return S_OK; }
  HRESULT Start2(LONG) override { return S_OK; }
  HRESULT Stop2() override { return S_OK; }
  HRESULT Finalize2() override { return S_OK; }
};
class CFakeFrequency final : public pel::CDispatchObject<CFakeFrequency, ITVFrequency2> {
 public:
  HRESULT GetRange2(LONG*, LONG*) override { return S_OK; }
  HRESULT GetFMRange2(LONG*, LONG*, LONG*) override { return S_OK; }
  HRESULT GetFrequency2(LONG*, LONG*, LONG*) override { return S_OK; }
  HRESULT SetFrequency2(LONG, LONG, LONG) override { return S_OK; }
  HRESULT QueryFrequency2(LONG, LONG, LONG*, LONG*) override { return S_OK; }
  HRESULT Apply2(LONG) override { return S_OK; }
};

ULONG Refs(IUnknown* p) {
  p->AddRef();
  return p->Release();
}

class TVGraphObj : public TVGraphTest {
 protected:
  void TearDown() override {
    obj_.Release();
    TVGraphTest::TearDown();
  }
  CComPtr<ITVGraph2> obj_;
};

TEST_F(TVGraphObj, NullOutPointersAndTheTextProperties) {
  ASSERT_EQ(CreateObject<CTVGraphObj>(ITVGraph2::kIid, reinterpret_cast<void**>(&obj_)), S_OK);
  EXPECT_EQ(obj_->get_TVLang(nullptr), E_POINTER);
  EXPECT_EQ(obj_->GetCurrentTVLangMode(nullptr), E_POINTER);
  EXPECT_EQ(obj_->get_EnableFlags(nullptr), E_POINTER);
  EXPECT_EQ(obj_->get_TVAutoTune(nullptr), E_POINTER);
  EXPECT_EQ(obj_->get_TVFrequency(nullptr), E_POINTER);
  EXPECT_EQ(obj_->get_AudioRenderer(nullptr), E_POINTER);
  EXPECT_EQ(obj_->get_VideoCaptureDevice(nullptr), E_POINTER);
  EXPECT_EQ(obj_->get_VideoCaptureDeviceID(nullptr), E_POINTER);
  EXPECT_EQ(obj_->get_DirectSound(nullptr), E_POINTER);

  using Put = HRESULT (ITVGraph2::*)(BSTR);
  using Get = HRESULT (ITVGraph2::*)(BSTR*);
  struct Case {
    Put put;
    Get get;
  } cases[] = {{&ITVGraph2::put_AudioRenderer, &ITVGraph2::get_AudioRenderer},
               {&ITVGraph2::put_VideoCaptureDevice, &ITVGraph2::get_VideoCaptureDevice},
               {&ITVGraph2::put_VideoCaptureDeviceID, &ITVGraph2::get_VideoCaptureDeviceID}};
  for (const auto& c : cases) {
    CComBSTR name("ＴＶ デバイス\\pci&ven_1131");
    EXPECT_EQ(((*obj_).*c.put)(name), S_OK);
    BSTR got = nullptr;
    EXPECT_EQ(((*obj_).*c.get)(&got), S_OK);
    EXPECT_EQ(pel::BstrView(got), name.View());
    SysFreeString(got);
    EXPECT_EQ(((*obj_).*c.put)(nullptr), S_OK) << "null stores an empty name";
    got = nullptr;
    EXPECT_EQ(((*obj_).*c.get)(&got), S_OK);
    EXPECT_TRUE(pel::BstrView(got).empty());
    SysFreeString(got);
  }
  LONG use = 7;
  EXPECT_EQ(obj_->get_DirectSound(&use), S_OK);
  EXPECT_EQ(use, 1);
  LONG second = 7;
  EXPECT_EQ(obj_->GetCurrentTVLangMode(&second), S_OK);
  EXPECT_EQ(second, 0);
  ENABLE_FLAGS_TV flags = EFT_DummyEnd;
  EXPECT_EQ(obj_->get_EnableFlags(&flags), S_OK);
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(obj_->Stop2(), 2) << "no graph: the engine's answer";
}

TEST_F(TVGraphObj, AFactoryMakesTheSubObjectsTheTVGraphOwns) {
  std::vector<std::string> calls;
  CComPtr<IUnknown> scan, frequency;
  scan.Attach(static_cast<ITVAutoTune2*>(pel::MakeObject<CFakeAutoTune>()));
  frequency.Attach(static_cast<ITVFrequency2*>(pel::MakeObject<CFakeFrequency>()));
  const ULONG before = Refs(scan);
  {
    CAppEngine engine;
    CLiveTVGraph tv(engine, [&](CLiveTVGraph&) {
      TVSubEngines s;
      s.scan = scan;
      s.frequency = frequency;
      s.startFrequency = [&](const std::string& path) { calls.push_back("start " + path); };
      s.detach = [&] { calls.push_back("detach"); };
      return s;
    });
    EXPECT_EQ(tv.ScanObject(), scan.Get());
    EXPECT_EQ(tv.FrequencyObject(), frequency.Get());
    EXPECT_EQ(Refs(scan), before + 1);
    WriteTable(kTable);
    tv.Initialize(TablePath());
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"start " + TablePath(), "detach"}));
  EXPECT_EQ(Refs(scan), before) << "the TV graph's reference goes with it";
}

TEST_F(TVGraphObj, TheLibrarysScanAndFrequencyObjectsOutliveTheirGraph) {
  ASSERT_EQ(CreateObject<CTVGraphObj>(ITVGraph2::kIid, reinterpret_cast<void**>(&obj_)), S_OK);
  CComPtr<ITVAutoTune2> a, b;
  ASSERT_EQ(obj_->get_TVAutoTune(&a), S_OK);
  ASSERT_TRUE(a);
  const ULONG held = Refs(a);
  ASSERT_EQ(obj_->get_TVAutoTune(&b), S_OK);
  EXPECT_EQ(a.Get(), b.Get());
  EXPECT_EQ(Refs(a), held + 1) << "a reference per call";
  CComPtr<IConnectionPointContainer> points;
  EXPECT_EQ(a->QueryInterface(IConnectionPointContainer::kIid, reinterpret_cast<void**>(&points)), S_OK);
  CComPtr<ITVFrequency2> f;
  ASSERT_EQ(obj_->get_TVFrequency(&f), S_OK);
  ASSERT_TRUE(f);

  // The client keeps them after the TV graph has gone: they answer without reaching it.
  obj_.Release();
  LONG aMin = 0, aMax = 0, cMin = 0, cMax = 0, total = 0;
  EXPECT_EQ(a->Initialize2(&aMin, &aMax, &cMin, &cMax, &total), S_OK);
  LONG channel = 0, cable = 0, hz = 0;
  f->GetFrequency2(&channel, &cable, &hz);
}

TEST_F(TVGraphObj, MembersThroughIDispatch) {
  ASSERT_EQ(CreateObject<CTVGraphObj>(ITVGraph2::kIid, reinterpret_cast<void**>(&obj_)), S_OK);
  CComVariant name("ELSA EX-VISION mini Video Capture");
  EXPECT_EQ(pel::InvokeByName(obj_, "VideoCaptureDevice", DISPATCH_PROPERTYPUT, {&name}, nullptr), S_OK);
  CComVariant got;
  EXPECT_EQ(pel::InvokeByName(obj_, "VideoCaptureDevice", DISPATCH_PROPERTYGET, {}, &got), S_OK);
  ASSERT_EQ(got.vt, VT_BSTR);
  EXPECT_EQ(pel::BstrView(got.bstrVal), "ELSA EX-VISION mini Video Capture");
  struct Case {
    const char* name;
    DISPID id;
  } cases[] = {{"Start2", 0x60020000}, {"TVLang", 0x60020003}, {"EnableFlags", 0x60020007},
               {"TVFrequency", 0x60020009}, {"DirectSound", 0x6002000D}};
  for (const auto& c : cases) {
    LPCSTR names[] = {c.name};
    DISPID id = 0;
    EXPECT_EQ(obj_->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << c.name;
    EXPECT_EQ(id, c.id) << c.name;
  }
  CComVariant use;
  EXPECT_EQ(pel::InvokeDispatch(obj_, 0x6002000D, DISPATCH_PROPERTYGET, {}, &use), S_OK);
  EXPECT_EQ(use.vt, VT_I4);
  EXPECT_EQ(use.lVal, 1);
}

}  // namespace
