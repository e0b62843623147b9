// The library's device and pin lookups and its card helper libraries: devices of the
// simulated cards found by friendly name (a device that does not bind is skipped), pins by
// name and by category, and the helper libraries loaded beside the device table.
#include "tvengine/card_helper.h"
#include "tvengine/device_lookup_fns.h"

#include "engine/tests/card_test_setup.h"
#include "platform/com/automation.h"
#include "platform/dshow/device_enum.h"
#include "platform/hw/sim_devices.h"
#include "platform/hw/sim_driver.h"
#include "platform/hw/sim_filters.h"
#include "platform/win/paths.h"

#include <gtest/gtest.h>

namespace {

using namespace pelsetup2;
using pel::hw::CSimCard;
using pel::hw::FindCardModel;

// A device list of our own: each entry a friendly name (empty: none readable) and whether
// binding it fails; a bound device is a simulated card's capture filter.
struct FakeDevice {
  std::string name;
  bool bindFails = false;
  std::shared_ptr<CSimCard> card;
};

class CFakeBag final : public pel::CComObjectBase<CFakeBag, IPropertyBag> {
 public:
  explicit CFakeBag(std::string name) : name_(std::move(name)) {}
  HRESULT Read(const WCHAR* name, VARIANT* var, IErrorLog*) override {
    if (std::u16string_view(name) != u"FriendlyName" || name_.empty()) return E_FAIL;
    var->vt = VT_BSTR;
    var->bstrVal = pel::SysAllocString(name_);
    return S_OK;
  }
  HRESULT Write(const WCHAR*, VARIANT*) override { return E_NOTIMPL; }
  std::string name_;
};

class CFakeMoniker final : public pel::CComObjectBase<CFakeMoniker, IMoniker> {
 public:
  explicit CFakeMoniker(FakeDevice d) : d_(std::move(d)) {}
  HRESULT BindToObject(IBindCtx*, IMoniker*, REFIID iid, void** object) override {
    if (d_.bindFails || !d_.card) return E_FAIL;
    return pel::hw::CreateCaptureFilter(d_.card, iid, object);
  }
  HRESULT BindToStorage(IBindCtx*, IMoniker*, REFIID iid, void** object) override {
    CComPtr<IPropertyBag> bag;
    bag.Attach(pel::MakeObject<CFakeBag>(d_.name));
    return bag->QueryInterface(iid, object);
  }
  HRESULT GetDisplayName(IBindCtx*, IMoniker*, WCHAR**) override { return E_NOTIMPL; }
  FakeDevice d_;
};

class CFakeEnum final : public pel::CComObjectBase<CFakeEnum, IEnumMoniker> {
 public:
  explicit CFakeEnum(std::vector<FakeDevice> d) : d_(std::move(d)) {}
  HRESULT Next(ULONG count, IMoniker** out, ULONG* fetched) override {
    if (count != 1 || !out) return E_INVALIDARG;
    if (at_ >= d_.size()) {
      if (fetched) *fetched = 0;
      return S_FALSE;
    }
    *out = pel::MakeObject<CFakeMoniker>(d_[at_++]);
    if (fetched) *fetched = 1;
    return S_OK;
  }
  HRESULT Skip(ULONG n) override {
    at_ += n;
    return S_OK;
  }
  HRESULT Reset() override {
    at_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumMoniker**) override { return E_NOTIMPL; }
  std::vector<FakeDevice> d_;
  std::size_t at_ = 0;
};

class CFakeDevEnum final : public pel::CComObjectBase<CFakeDevEnum, ICreateDevEnum> {
 public:
  explicit CFakeDevEnum(std::vector<FakeDevice> d) : d_(std::move(d)) {}
  HRESULT CreateClassEnumerator(REFCLSID, IEnumMoniker** e, DWORD) override {
    *e = nullptr;
    if (d_.empty()) return S_FALSE;
    *e = pel::MakeObject<CFakeEnum>(d_);
    return S_OK;
  }
  std::vector<FakeDevice> d_;
};

// Which card a bound capture filter belongs to: a call recorded through it shows in that
// card's log.
bool BelongsTo(IBaseFilter* filter, const std::shared_ptr<CSimCard>& card) {
  CComPtr<pel::hw::ISimCardDriver> driver;
  if (!filter || FAILED(filter->QueryInterface(pel::hw::ISimCardDriver::kIid, reinterpret_cast<void**>(&driver))))
    return false;
  driver->RecordCall("probe");
  const auto calls = card->DriverCalls();
  return !calls.empty() && calls.back() == "probe";
}

std::shared_ptr<CSimCard> Card(const char* model, int index, int number) {
  return std::make_shared<CSimCard>(*FindCardModel(model), index, number);
}

TEST(DeviceLookup, FriendlyNameLookupTakesTheFirstThatBinds) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  auto a = Card("1500TV", 0, 0), b = Card("1500TV", 1, 1), c = Card("mini", 0, 2);
  struct Case {
    const char* what;
    std::vector<FakeDevice> devices;
    std::string name;
    std::shared_ptr<CSimCard> bound;  // null: none
  } cases[] = {
      {"empty name: the first readable device", {{"", false, a}, {"B", false, b}, {"C", false, c}}, "", b},
      {"two of one name: the first", {{"Twin", false, a}, {"Twin", false, b}}, "Twin", a},
      {"a device that does not bind is skipped", {{"Twin", true, a}, {"Twin", false, b}}, "Twin", b},
      {"names compare case-sensitively", {{"twin", false, a}, {"Twin", false, b}}, "Twin", b},
      {"no match", {{"A", false, a}}, "Z", nullptr},
      {"nothing binds", {{"A", true, a}}, "A", nullptr},
      {"an empty category", {}, "A", nullptr},
  };
  for (const auto& k : cases) {
    CComPtr<ICreateDevEnum> devices;
    devices.Attach(pel::MakeObject<CFakeDevEnum>(k.devices));
    CComPtr<IBaseFilter> filter;
    const bool found = FindFilterByFriendlyName(devices, CLSID_VideoInputDeviceCategory, &filter, k.name);
    EXPECT_EQ(found, k.bound != nullptr) << k.what;
    EXPECT_EQ(filter != nullptr, found) << k.what;
    if (k.bound) {
      EXPECT_TRUE(BelongsTo(filter, k.bound)) << k.what;
    }
  }
}

TEST(DeviceLookup, NamesOfACategoryInOrder) {
  CComPtr<ICreateDevEnum> devices;
  devices.Attach(pel::MakeObject<CFakeDevEnum>(std::vector<FakeDevice>{
                                                        {"One", false, nullptr},
                                                        {"", false, nullptr},
                                                        {"Two", false, nullptr},
                                                        {"One", false, nullptr}}));
  std::vector<std::string> names{"left over"};
  EXPECT_TRUE(ListDeviceNames(devices, CLSID_VideoInputDeviceCategory, names));
  EXPECT_EQ(names, (std::vector<std::string>{"One", "Two", "One"}));

  CComPtr<ICreateDevEnum> none;
  none.Attach(pel::MakeObject<CFakeDevEnum>(std::vector<FakeDevice>{}));
  EXPECT_FALSE(ListDeviceNames(none, CLSID_VideoInputDeviceCategory, names));
  EXPECT_TRUE(names.empty());
}

TEST(DeviceLookup, TheSimulatedCardsThroughTheSystemEnumerator) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ASSERT_EQ(pel::RegisterSystemDeviceEnum(), S_OK);
  auto first = Card("mini", 0, 0), second = Card("mini", 1, 1);
  const DWORD cookie = pel::hw::RegisterSimulatedCards({first, second});
  CComPtr<ICreateDevEnum> devices;
  ASSERT_EQ(devices.CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  std::vector<std::string> names;
  ASSERT_TRUE(ListDeviceNames(devices, CLSID_VideoInputDeviceCategory, names));
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "ELSA EX-VISION mini Video Capture");
  CComPtr<IBaseFilter> capture;
  ASSERT_TRUE(FindFilterByFriendlyName(devices, CLSID_VideoInputDeviceCategory, &capture, names[0]));
  EXPECT_TRUE(BelongsTo(capture, first)) << "of two cards of one name, the first";

  // Pins: by exact name, and by direction and category.
  CComPtr<IPin> pin;
  pin.Attach(FindPinByName(capture, "Video Preview"));
  ASSERT_TRUE(pin);
  EXPECT_EQ(FindPinByName(capture, "video preview"), nullptr) << "names compare exactly";
  EXPECT_EQ(FindPinByName(capture, "No Such Pin"), nullptr);
  CComPtr<IPin> preview;
  FindPinByDirectionAndCategory(capture, PINDIR_OUTPUT, PIN_CATEGORY_PREVIEW, &preview);
  EXPECT_EQ(preview.Get(), pin.Get());
  CComPtr<IPin> input;
  FindPinByDirectionAndCategory(capture, PINDIR_INPUT, PIN_CATEGORY_PREVIEW, &input);
  EXPECT_EQ(input, nullptr) << "the direction counts";
  CComPtr<IPin> vbi;
  FindPinByDirectionAndCategory(capture, PINDIR_OUTPUT, PIN_CATEGORY_VBI, &vbi);
  EXPECT_EQ(vbi, nullptr);
  FindPinByDirectionAndCategory(nullptr, PINDIR_OUTPUT, PIN_CATEGORY_PREVIEW, nullptr);  // searches nothing
  pel::hw::RemoveSimulatedCards(cookie);
}

// ---- the card helper libraries ----

class CardHelper : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(cardtest::InstallHelperLibraries()); }
  static std::string Table() { return (pel::FolderPath(pel::Folder::Install) / "HWSET.INI").string(); }
};

TEST_F(CardHelper, PathsBesideTheDeviceTable) {
  EXPECT_EQ(HelperDllPath("/x/y/HWSET.INI", "AverHelperMini.so"), std::filesystem::path("/x/y/AverHelperMini.so"));
  for (const char* bad : {"", "../AverHelperMini.so", "sub/AverHelperMini.so", "a\\b.so", "..", "."})
    EXPECT_TRUE(HelperDllPath("/x/y/HWSET.INI", bad).empty()) << bad;
}

TEST_F(CardHelper, TheMiniTableInitialisesAndTunesThroughItsLibrary) {
  CCardDriverTable table;
  ASSERT_EQ(table.Load(HelperDllPath(Table(), "AverHelperMini.so")), S_OK);
  ASSERT_TRUE(table.Loaded());
  ASSERT_TRUE(table.Calls().setFrequency);
  ASSERT_TRUE(table.Calls().setFMFrequency);
  pel::hw::CHelperLibrary same;
  ASSERT_EQ(same.Load(HelperDllPath(Table(), "AverHelperMini.so")), S_OK);
  auto count = same.Function<int(const char*)>("PelAverCallCount");
  ASSERT_TRUE(count);
  EXPECT_GE(count("AVER_HWInit"), 1);

  // The calls reach the card behind the tuner.
  auto card = Card("mini", 0, 0);
  CComPtr<IBaseFilter> capture;
  ASSERT_EQ(pel::hw::CreateCaptureFilter(card, IBaseFilter::kIid, reinterpret_cast<void**>(&capture)), S_OK);
  CComPtr<IBaseFilter> tuner;
  ASSERT_EQ(pel::hw::CreateTunerFilter(card, IBaseFilter::kIid, reinterpret_cast<void**>(&tuner)), S_OK);
  int out = -1;
  EXPECT_EQ(table.Calls().setFrequency(tuner, capture, 91'250'000, &out), 0);
  EXPECT_EQ(card->DriverCalls().back(), "AVER_SetFrequency(91250000)");
  table.Unload();
  EXPECT_FALSE(table.Loaded());
  EXPECT_EQ(table.Calls().setFrequency, nullptr);
}

TEST_F(CardHelper, ADriverThatDoesNotInitialiseFailsTheTable) {
  // This library answers AVER_HWInit with "busy" (non-zero) at first.
  CCardDriverTable table;
  EXPECT_EQ(table.Load(HelperDllPath(Table(), "AverHelperFlaky.so")), E_FAIL);
  EXPECT_FALSE(table.Loaded());
  EXPECT_EQ(table.Calls().setFrequency, nullptr);
}

TEST_F(CardHelper, LibrariesOutsideTheInstallFolderOrMissingLoadNothing) {
  struct Case {
    std::filesystem::path path;
  } cases[] = {{"/tmp/AverHelperMini.so"}, {HelperDllPath(Table(), "NoSuchHelper.so")}, {{}}};
  for (const auto& c : cases) {
    CCardDriverTable table;
    EXPECT_TRUE(FAILED(table.Load(c.path))) << c.path;
    EXPECT_FALSE(table.Loaded());
    CCardHelper helper;
    EXPECT_TRUE(FAILED(helper.Load(c.path, true))) << c.path;
    EXPECT_EQ(helper.hwInit, nullptr);
  }
}

TEST_F(CardHelper, The1700TVEntryPointsAreLookedUpOnlyForThatModel) {
  CCardHelper h1700;
  ASSERT_EQ(h1700.Load(HelperDllPath(Table(), "AverHelper1700.so"), true), S_OK);
  EXPECT_TRUE(h1700.hwInit && h1700.free && h1700.setVideoResolution && h1700.setVideoBitRate && h1700.setStreamType);
  CCardHelper other;
  ASSERT_EQ(other.Load(HelperDllPath(Table(), "AverHelper1500.so"), false), S_OK);
  EXPECT_EQ(other.hwInit, nullptr);
  EXPECT_EQ(other.setVideoResolution, nullptr);
  other.Free();  // whatever AVER_Free the library has
  EXPECT_FALSE(other.initialised);
}

}  // namespace
