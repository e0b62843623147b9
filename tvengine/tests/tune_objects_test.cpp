// The COM faces of the tuning engines, called through their interfaces and IDispatch:
// the channel manager attached to a real application engine, the frequency object over
// a simulated card, and the scan object raising its event to connected sinks on this
// thread's timer, one failing sink ending the walk of its step.
#include "tvengine/tune_objects.h"

#include "platform/win/product_registry.h"
#include "platform/win/registry.h"
#include "testkit/testkit.h"
#include "tvengine/reg_key.h"
#include "tvengine/tests/scan_pump.h"
#include "tvengine/tests/tune_card.h"
#include "tvengine/tests/tvengine_client.h"

#include <gtest/gtest.h>

#include <tuple>

namespace {

using namespace pelsetup2;
using Event = std::tuple<LONG, LONG, LONG>;


template <typename I, typename T>
CComPtr<I> Hold(T* object) {  // the new object's one reference passes to the pointer
  CComPtr<I> p;
  p.Attach(object);
  return p;
}

class TuneObjects : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tvtest::EnsureApplication(); }
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, pel::reg::kPresetTableKey);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\TV System Services");
  }
};

TEST_F(TuneObjects, ChannelManagerStepsByTheLowByteAndIsTheEnginesOwn) {
  for (int i = 0; i < 3; ++i) {
    const std::string n = "000" + std::to_string(i);
    pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, pel::reg::kPresetTableKey, n + "_PresetNumber", i + 1);
    pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, pel::reg::kPresetTableKey, n + "_InputType", Input_Antenna);
    pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, pel::reg::kPresetTableKey, n + "_InputNumber", 10 + i);
  }
  pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, kProductKey, "ChannelTableIndex", 1);
  tvtest::CFakeLiveTV tv;
  CAppEngine engine;
  engine.Links().tv = &tv;
  auto* object = new CChManagerObj;
  CComPtr<IChannelManager2> cm = Hold<IChannelManager2>(object);
  object->Attach(&engine);
  EXPECT_EQ(engine.Links().channels, &object->Engine());
  ASSERT_EQ(engine.Initialize2(0), S_OK);  // loads the presets and the stored index
  LONG index = -1;
  EXPECT_EQ(cm->get_PresetIndex(&index), S_OK);
  EXPECT_EQ(index, 1);

  const struct {
    LONG direction, index;
  } steps[] = {{256, 0}, {-1, 1}, {1, 2}, {0x201, 0}, {0, 2}, {0x7FFFFF00, 1}};
  for (const auto& s : steps) {
    EXPECT_EQ(cm->Next2(s.direction), 0);
    cm->get_PresetIndex(&index);
    EXPECT_EQ(index, s.index) << s.direction;
  }
  EXPECT_EQ(cm->put_PresetIndex(3), 3);  // the engine's result unchanged
  EXPECT_EQ(cm->get_PresetIndex(nullptr), E_POINTER);

  // Through IDispatch: Set2 of a preset's pair, then the index as a property.
  CComPtr<IDispatch> disp;
  ASSERT_EQ(cm->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp)), S_OK);
  CComVariant type(static_cast<LONG>(Input_Antenna)), number(static_cast<LONG>(10)), result;
  EXPECT_EQ(pel::InvokeByName(disp, "Set2", DISPATCH_METHOD, {&type, &number}, nullptr), 0);
  EXPECT_EQ(tv.calls.back(), "line mute 1");
  EXPECT_EQ(pel::InvokeByName(disp, "PresetIndex", DISPATCH_PROPERTYGET, {}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 0);
  EXPECT_EQ(engine.Finalize2(), S_OK);  // saves the index
  EXPECT_EQ(tvtest::RegDword(HKEY_LOCAL_MACHINE, kProductKey, "ChannelTableIndex"), 0u);
}

TEST_F(TuneObjects, FrequencyObjectPassesTheCableFlagAsTrueOrFalse) {
  tvtest::SimCardGraph g("M775");
  auto* object = new CTVFrequencyObj(&g.tv);
  CComPtr<ITVFrequency2> f = Hold<ITVFrequency2>(object);
  ASSERT_TRUE(object->Engine().Initialize((tvtest::InstallFolder() / "HWSET.INI").string()));

  EXPECT_EQ(f->Apply2(0), S_OK);  // no override keys to put back: still S_OK
  // Off the carrier: the card retunes by channel on the cable input.
  const LONG hz = pel::hw::TvVideoFrequency(3) + 1;
  EXPECT_EQ(f->SetFrequency2(3, 7, hz), 0);
  EXPECT_EQ(tvtest::RegDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\TV System Services\\TVAutoTune\\TS0-1", "3"),
            static_cast<DWORD>(hz));
  LONG factory = -1, current = -1;
  EXPECT_EQ(f->QueryFrequency2(3, -2, &factory, &current), S_OK);
  EXPECT_EQ(std::make_pair(factory, current), std::make_pair(LONG{0}, hz));
  LONG channel = 0, catv = 0, tuned = 0;
  EXPECT_EQ(f->GetFrequency2(&channel, &catv, &tuned), 0);
  EXPECT_EQ(std::make_tuple(channel, catv, tuned), std::make_tuple(LONG{3}, LONG{1}, hz - 1));
  EXPECT_EQ(f->GetRange2(nullptr, &tuned), E_POINTER);
  EXPECT_EQ(f->QueryFrequency2(3, 0, &factory, nullptr), E_POINTER);

  // Out arguments through IDispatch.
  CComPtr<IDispatch> disp;
  ASSERT_EQ(f->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp)), S_OK);
  LONG range = 0, step = 0;
  VARIANT r = pel::MakeByRef(VT_I4, &range), s = pel::MakeByRef(VT_I4, &step);
  EXPECT_EQ(pel::InvokeByName(disp, "GetRange2", DISPATCH_METHOD, {&r, &s}, nullptr), S_OK);
  EXPECT_EQ(std::make_pair(range, step), std::make_pair(LONG{30000}, LONG{100}));
  CComVariant ch(LONG{3}), cable(LONG{1});
  VARIANT d = pel::MakeByRef(VT_I4, &factory), u = pel::MakeByRef(VT_I4, &current);
  current = 0;
  EXPECT_EQ(pel::InvokeByName(disp, "QueryFrequency2", DISPATCH_METHOD, {&ch, &cable, &d, &u}, nullptr), S_OK);
  EXPECT_EQ(current, hz);
}

// A client's event sink: records Result's arguments in their natural order and answers
// the result chosen.
class CEventSink final : public pel::CDispatchObject<CEventSink, IAutoTuneEvents> {
 public:
  explicit CEventSink(HRESULT answer) : answer_(answer) {}
  HRESULT Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* p, VARIANT*, EXCEPINFO* info,
                 UINT*) override {
    EXPECT_EQ(id, 1);
    EXPECT_EQ(iid, IID_NULL);
    EXPECT_EQ(flags, DISPATCH_METHOD);
    EXPECT_EQ(p->cArgs, 3u);
    for (UINT i = 0; i < p->cArgs; ++i) EXPECT_EQ(p->rgvarg[i].vt, VT_I4);
    events.emplace_back(p->rgvarg[2].lVal, p->rgvarg[1].lVal, p->rgvarg[0].lVal);
    if (FAILED(answer_) && info) info->bstrDescription = SysAllocString("the sink refuses");
    return answer_;
  }
  std::vector<Event> events;

 private:
  HRESULT answer_;
};

// An object that offers only the property-change interface.
class CPropertySink final : public pel::CComObjectBase<CPropertySink, IPropertyNotifySink> {
 public:
  HRESULT OnChanged(DISPID) override { return S_OK; }
  HRESULT OnRequestEdit(DISPID) override { return S_OK; }
};

TEST_F(TuneObjects, ScanEventsReachTheSinksInOrderUntilOneFails) {
  tvtest::SimCardGraph g("1500TV");
  g.tv.ranges = {1, 3, 13, 12, 0, 0};
  auto* object = new CTVAutoTuneObj(&g.tv);
  CComPtr<ITVAutoTune2> scan = Hold<ITVAutoTune2>(object);
  LONG aMin = 0, aMax = 0, cMin = 0, cMax = 0, total = 0;
  EXPECT_EQ(scan->Initialize2(&aMin, &aMax, &cMin, &cMax, &total), S_OK);
  EXPECT_EQ(total, 3);
  EXPECT_EQ(scan->Initialize2(&aMin, nullptr, &cMin, &cMax, &total), E_POINTER);

  CComPtr<IConnectionPointContainer> cpc;
  ASSERT_EQ(scan->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc)), S_OK);
  CComPtr<IConnectionPoint> events, props, none;
  ASSERT_EQ(cpc->FindConnectionPoint(IAutoTuneEvents::kIid, &events), S_OK);
  ASSERT_EQ(cpc->FindConnectionPoint(IID_IPropertyNotifySink, &props), S_OK);
  EXPECT_EQ(cpc->FindConnectionPoint(IID_IDispatch, &none), CONNECT_E_NOCONNECTION);
  IID iid{};
  EXPECT_EQ(events->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, IAutoTuneEvents::kIid);

  auto* first = new CEventSink(S_OK);
  auto* failing = new CEventSink(DISP_E_EXCEPTION);
  auto* last = new CEventSink(S_OK);
  CComPtr<IAutoTuneEvents> keep[] = {Hold<IAutoTuneEvents>(first), Hold<IAutoTuneEvents>(failing),
                                     Hold<IAutoTuneEvents>(last)};
  CComPtr<IPropertyNotifySink> propertySink = Hold<IPropertyNotifySink>(new CPropertySink);
  DWORD cookies[3] = {}, cookie = 0;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(events->Advise(keep[i], &cookies[i]), S_OK);
  EXPECT_EQ(events->Advise(propertySink, &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(props->Advise(propertySink, &cookie), S_OK);

  const std::vector<Event> all = {{1, 0, 1}, {2, 0, 0}, {3, 0, 1}, {-1, 0, 0}};
  ASSERT_EQ(scan->Start2(1), 0);
  ASSERT_TRUE(tvtest::PumpUntil([&] { return first->events.size() == all.size(); }));
  EXPECT_EQ(first->events, all);
  EXPECT_EQ(failing->events, all);
  EXPECT_TRUE(last->events.empty());

  // Without the failing sink the next scan reaches the last one too.
  ASSERT_EQ(events->Unadvise(cookies[1]), S_OK);
  ASSERT_EQ(scan->Start2(1), 0);
  ASSERT_TRUE(tvtest::PumpUntil([&] { return last->events.size() == all.size(); }));
  EXPECT_EQ(last->events, all);
  EXPECT_EQ(first->events.size(), 2 * all.size());
  EXPECT_EQ(scan->Stop2(), S_OK);  // reported as the end once more
  EXPECT_EQ(last->events.back(), Event(-1, 0, 0));
  EXPECT_EQ(last->events.size(), all.size() + 1);
}

TEST_F(TuneObjects, TheScanEnumeratesItsTwoConnectionPoints) {
  CComPtr<ITVAutoTune2> scan = Hold<ITVAutoTune2>(new CTVAutoTuneObj);
  CComPtr<IConnectionPointContainer> cpc;
  ASSERT_EQ(scan->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc)), S_OK);
  EXPECT_EQ(cpc->EnumConnectionPoints(nullptr), E_POINTER);
  CComPtr<IEnumConnectionPoints> e;
  ASSERT_EQ(cpc->EnumConnectionPoints(&e), S_OK);
  ASSERT_TRUE(e);
  IConnectionPoint* points[3] = {};
  ULONG fetched = 0;
  EXPECT_EQ(e->Next(3, points, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  std::vector<IID> iids;
  for (ULONG i = 0; i < fetched; ++i) {
    IID iid{};
    EXPECT_EQ(points[i]->GetConnectionInterface(&iid), S_OK);
    iids.push_back(iid);
    CComPtr<IConnectionPoint> found;
    ASSERT_EQ(cpc->FindConnectionPoint(iid, &found), S_OK);
    EXPECT_EQ(found.Get(), points[i]) << "the same point FindConnectionPoint gives";
    points[i]->Release();
  }
  EXPECT_EQ(iids, (std::vector<IID>{IAutoTuneEvents::kIid, IID_IPropertyNotifySink}));
  EXPECT_EQ(e->Next(1, points, nullptr), S_FALSE) << "at the end";
  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Skip(1), S_OK);
  CComPtr<IEnumConnectionPoints> copy;
  ASSERT_EQ(e->Clone(&copy), S_OK);
  EXPECT_EQ(copy->Next(1, points, nullptr), S_OK) << "the copy goes on where the original was";
  IID iid{};
  EXPECT_EQ(points[0]->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, IID_IPropertyNotifySink);
  points[0]->Release();
  EXPECT_EQ(e->Skip(2), S_FALSE);
}

TEST_F(TuneObjects, ScanThroughDispatchAndWithoutATVGraph) {
  CComPtr<ITVAutoTune2> scan = Hold<ITVAutoTune2>(new CTVAutoTuneObj);
  CComPtr<IDispatch> disp;
  ASSERT_EQ(scan->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp)), S_OK);
  LONG v[5] = {-1, -1, -1, -1, -1};
  VARIANT a[5];
  for (int i = 0; i < 5; ++i) a[i] = pel::MakeByRef(VT_I4, &v[i]);
  EXPECT_EQ(pel::InvokeByName(disp, "Initialize2", DISPATCH_METHOD, {&a[0], &a[1], &a[2], &a[3], &a[4]}, nullptr),
            S_OK);
  EXPECT_EQ(pel::InvokeByName(disp, "Finalize2", DISPATCH_METHOD, {}, nullptr), S_OK);
  EXPECT_EQ(pel::InvokeByName(disp, "Stop2", DISPATCH_METHOD, {}, nullptr), S_OK);
}

}  // namespace
