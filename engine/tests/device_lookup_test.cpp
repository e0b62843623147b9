// Device and filter lookup through the platform's system device enumerator (with a device
// provider of our own for devices that share a name or cannot be bound) and its graph.
#include "engine/graph/device_lookup.h"
#include "engine/graph/graph_helpers.h"
#include "engine/tests/graph_fakes.h"

#include "platform/dshow/device_enum.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/tests/test_filters.h"
#include "platform/hw/sim_devices.h"
#include "platform/hw/sim_filters.h"

#include <gtest/gtest.h>

namespace {

constexpr GUID kCategory = pel::MakeGuid("{7C2D0A10-1B2C-4D3E-8F40-5A6B7C8D9E01}");
constexpr GUID kEmptyCategory = pel::MakeGuid("{7C2D0A11-1B2C-4D3E-8F40-5A6B7C8D9E01}");

class DeviceLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_EQ(pel::RegisterSystemDeviceEnum(), S_OK);
    ASSERT_EQ(devices_.CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    // Three devices named alike: the first cannot be bound, the second and third can.
    cookie_ = pel::AddDeviceProvider([this](const GUID& category) {
      std::vector<pel::DeviceEntry> v;
      if (category != kCategory) return v;
      auto make = [this](int n, HRESULT result) {
        pel::DeviceEntry e;
        e.friendlyName = u"Sample Compressor";
        e.create = [this, n, result](REFIID iid, void** object) {
          if (FAILED(result)) return result;
          made_ = n;
          auto* f = fakes::CPassThrough::Create();
          const HRESULT hr = f->NonDelegatingQueryInterface(iid, object);
          f->NonDelegatingRelease();
          return hr;
        };
        return e;
      };
      v.push_back(make(1, E_FAIL));
      v.push_back(make(2, S_OK));
      v.push_back(make(3, S_OK));
      pel::DeviceEntry other;
      other.friendlyName = u"Other Compressor";
      other.create = [](REFIID, void**) { return E_UNEXPECTED; };
      v.push_back(other);
      return v;
    });
  }
  void TearDown() override { pel::RemoveDeviceProvider(cookie_); }

  CComPtr<ICreateDevEnum> devices_;
  DWORD cookie_ = 0;
  int made_ = 0;
};

TEST_F(DeviceLookup, FriendlyNamesIgnoreCaseAndSkipUnboundDevices) {
  struct Case {
    const char* what;
    const GUID* category;
    const char* name;
    bool found;
    int made;
    bool touched;
  } cases[] = {
      {"exact name, first device unbindable", &kCategory, "Sample Compressor", true, 2, true},
      {"other letter case", &kCategory, "SAMPLE compressor", true, 2, true},
      {"no device binds", &kCategory, "Other Compressor", false, 0, true},
      {"no such name", &kCategory, "Sample", false, 0, true},
      {"category without devices", &kEmptyCategory, "Sample Compressor", false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    made_ = 0;
    IBaseFilter* filter = reinterpret_cast<IBaseFilter*>(1);
    EXPECT_EQ(FindDeviceFilterByFriendlyName(devices_, *c.category, &filter, c.name), c.found);
    EXPECT_EQ(made_, c.made);
    if (c.found) {
      ASSERT_NE(filter, nullptr);
      filter->Release();
    } else {
      EXPECT_EQ(filter, c.touched ? nullptr : reinterpret_cast<IBaseFilter*>(1));
    }
  }
  IBaseFilter* filter = reinterpret_cast<IBaseFilter*>(1);
  EXPECT_FALSE(FindDeviceFilterByFriendlyName(nullptr, kCategory, &filter, "Sample Compressor"));
  EXPECT_EQ(filter, reinterpret_cast<IBaseFilter*>(1));

  CreateClassEnum empty(devices_, kEmptyCategory);
  EXPECT_EQ(empty.result, E_FAIL) << "a category without devices";
  CreateClassEnum none(nullptr, kCategory);
  EXPECT_EQ(none.result, E_FAIL);
  EXPECT_EQ(none.enumerator, nullptr);
}

TEST_F(DeviceLookup, FindsASimulatedCardByItsFriendlyName) {
  auto card = std::make_shared<pel::hw::CSimCard>(*pel::hw::FindCardModel("1500TV"), 0, 0);
  const DWORD cookie = pel::hw::RegisterSimulatedCards({card});
  CComPtr<IBaseFilter> capture;
  EXPECT_TRUE(FindDeviceFilterByFriendlyName(devices_, CLSID_VideoInputDeviceCategory, &capture,
                                             "elsa ex-vision 1500tv video capture"));
  ASSERT_TRUE(capture);
  EXPECT_TRUE(FindPinByName(capture, u"MPEG Stream"));
  pel::hw::RemoveSimulatedCards(cookie);
}

class GraphLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph_)), S_OK);
    source_.Attach(testf::CNumberSource::Create(10));
    mux_.Attach(fakes::CPassThrough::Create());
    spare_.Attach(testf::CNumberSource::Create(10));
    ASSERT_EQ(graph_->AddFilter(source_, u"Numbers"), S_OK);
    ASSERT_EQ(graph_->AddFilter(mux_, u"MPEG Mux"), S_OK);
    ASSERT_EQ(graph_->AddFilter(spare_, u"Spare"), S_OK);
    ASSERT_EQ(graph_->ConnectDirect(GetOutPin(source_, 0), GetInPin(mux_, 0), nullptr), S_OK);
  }
  int Count() {
    CComPtr<IEnumFilters> e;
    graph_->EnumFilters(&e);
    int n = 0;
    for (CComPtr<IBaseFilter> f; e->Next(1, &f, nullptr) == S_OK; f.Release()) ++n;
    return n;
  }
  CComPtr<IGraphBuilder> graph_;
  CComPtr<IBaseFilter> source_, mux_, spare_;
};

TEST_F(GraphLookup, NamesAreCaseSensitiveAndRemovalDisconnects) {
  EXPECT_EQ(FindFilterByName(graph_, u"MPEG Mux"), mux_.Get());
  EXPECT_EQ(FindFilterByName(graph_, u"mpeg mux"), nullptr);
  EXPECT_EQ(FindFilterByName(nullptr, u"MPEG Mux"), nullptr);

  RemoveFilterByName(graph_, u"mpeg mux");
  EXPECT_EQ(Count(), 3);
  RemoveFilterByName(graph_, u"MPEG Mux");
  EXPECT_EQ(Count(), 2);
  CComPtr<IPin> peer;
  EXPECT_EQ(GetInPin(mux_, 0)->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
}

TEST_F(GraphLookup, SourceFilterByTheTypeOfItsOnlyConnectedOutput) {
  CComPtr<IBaseFilter> found;
  EXPECT_EQ(FindSourceFilterByMajorType(graph_, &MEDIATYPE_Video, &found), S_OK);
  EXPECT_EQ(found.Get(), source_.Get()) << "never the unconnected spare source, never the converter";
  found.Release();
  EXPECT_TRUE(SUCCEEDED(FindStreamSourceFilter(graph_, &found)));
  EXPECT_FALSE(found);
  EXPECT_EQ(FindSourceFilterByMajorType(nullptr, &MEDIATYPE_Video, &found), E_NOINTERFACE);
  EXPECT_EQ(FindSourceFilterByMajorType(graph_, nullptr, &found), E_POINTER);
}

}  // namespace
