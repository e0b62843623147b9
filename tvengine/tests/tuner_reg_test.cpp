// The tuner registry object: the DeviceOrder lookups, the key-name form of a device path,
// and a tuner's picture key filled from a simulated card (through the module) and from
// capture filters of our own that lack parts of the picture controls.
#include "tvengine/tuner_reg.h"
#include "platform/dshow/device_enum.h"
#include "platform/dshow/filter.h"
#include "platform/win/product_registry.h"
#include "tvengine/reg_key.h"
#include "tvengine/tests/tvengine_client.h"

#include <gtest/gtest.h>

namespace {

using namespace pelsetup2;

const std::string kOrder = kDeviceOrderKey;

class TunerReg : public tvtest::ModuleTest {
 protected:
  void SetUp() override {
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kOrder.c_str());
    reg_ = Create<IDeviceOrderReg>(CLSID_CPELORINRegObj);
    ASSERT_TRUE(reg_);
  }
  HRESULT No(const char* id, ULONG& n) {
    CComBSTR b(id);
    n = 12345;
    return reg_->QueryTunerNo(b, &n);
  }
  CComPtr<IDeviceOrderReg> reg_;
};

TEST_F(TunerReg, QueryTunerNoAndIdOverTheDeviceOrder) {
  ULONG n = 0;
  EXPECT_EQ(No("A", n), E_FAIL);  // no DeviceOrder key
  BSTR id = nullptr;
  EXPECT_EQ(reg_->QueryTunerID(0, &id), E_FAIL);
  pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, kOrder, "num", 2);
  pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, kOrder, "0", "A");
  pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, kOrder, "1", "B\\x");
  struct Case {
    const char* id;
    HRESULT hr;
    ULONG number;
  } cases[] = {
      {"B\\x", S_OK, 1}, {"A", S_OK, 0}, {"C", S_FALSE, 0xFFFFFFFF}, {"b\\x", S_FALSE, 0xFFFFFFFF}};
  for (const Case& c : cases) {
    EXPECT_EQ(No(c.id, n), c.hr) << c.id;
    EXPECT_EQ(n, c.number) << c.id;
  }
  ASSERT_EQ(reg_->QueryTunerID(1, &id), S_OK);
  EXPECT_EQ(pel::BstrView(id), "B\\x");
  SysFreeString(id);
  EXPECT_EQ(reg_->QueryTunerID(2, &id), E_FAIL);
  EXPECT_EQ(reg_->QueryTunerID(0, nullptr), E_POINTER);
  CComBSTR a("A");
  EXPECT_EQ(reg_->QueryTunerNo(a, nullptr), E_POINTER);

  pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, kOrder, "num", 0);
  EXPECT_EQ(No("A", n), S_FALSE);
  EXPECT_EQ(n, 0xFFFFFFFFu);
}

TEST_F(TunerReg, ABrokenListIsToldFromAnUnknownPath) {
  // "num" missing: the search runs until a value is missing.
  pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, kOrder, "0", "A");
  ULONG n = 0;
  EXPECT_EQ(No("Z", n), E_UNEXPECTED);
  EXPECT_EQ(No("A", n), S_OK);
  EXPECT_EQ(n, 0u);
  // "num" as a string counts as missing.
  pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, kOrder, "num", "5");
  EXPECT_EQ(No("Z", n), E_UNEXPECTED);
  // An empty value before the match.
  pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, kOrder, "num", 3);
  pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, kOrder, "1", "");
  pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, kOrder, "2", "C");
  EXPECT_EQ(No("C", n), E_UNEXPECTED);
}

TEST_F(TunerReg, KeyNameForm) {
  struct Case {
    const char* id;
    const char* key;
  } cases[] = {{"PCI\\VEN_1131&DEV_7134", "PCI/VEN_1131&DEV_7134"},
               {"\\\\?\\usb#vid", "//?/usb#vid"},
               {"plain", "plain"},
               {"", ""}};
  for (const Case& c : cases) {
    CComBSTR id(c.id), key(c.key);
    BSTR out = nullptr;
    ASSERT_EQ(reg_->ConvTunerIDToTunerRegKeyFormat(id, &out), S_OK);
    EXPECT_EQ(pel::BstrView(out), c.key);
    SysFreeString(out);
    ASSERT_EQ(reg_->ConvTunerRegKeyFormatToTunerID(key, &out), S_OK);
    EXPECT_EQ(pel::BstrView(out), c.id);
    SysFreeString(out);
  }
  BSTR out = nullptr;
  EXPECT_EQ(reg_->ConvTunerIDToTunerRegKeyFormat(nullptr, &out), S_OK);  // null reads as empty
  EXPECT_EQ(pel::BstrView(out), "");
  SysFreeString(out);
  EXPECT_EQ(reg_->ConvTunerIDToTunerRegKeyFormat(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(reg_->ConvTunerRegKeyFormatToTunerID(nullptr, nullptr), E_POINTER);
}

TEST_F(TunerReg, PictureKeyFromASimulatedCard) {
  ASSERT_TRUE(
      pel::testkit::WriteFile(pel::testkit::RootPath("hwsim.ini"), "[Card0]\nModel=1500TV\n"));
  CComPtr<IVideoReg> video = CComPtr<IVideoReg>::From(reg_.Get());
  ASSERT_TRUE(video);
  const std::string key = pel::reg::Subkey(pel::reg::kTunerKey, "x\\Video");
  CComBSTR sub(key), hw("pci#ven_1461&dev_0150"), missing("pci#ven_9999");
  EXPECT_EQ(video->CreateVideoReg(HKEY_LOCAL_MACHINE, sub, missing), E_NOINTERFACE);
  EXPECT_FALSE(tvtest::KeyExists(HKEY_LOCAL_MACHINE, key));
  ASSERT_EQ(video->CreateVideoReg(HKEY_LOCAL_MACHINE, sub, hw), S_OK);
  struct Value {
    const char* name;
    DWORD value;
    const char* ranges;
  } values[] = {{"Brightness", 128, "0,255,128"},
                {"Contrast", 128, "0,255,128"},
                {"Hue", 0, "-128,127,0"},
                {"Saturation", 128, "0,255,128"},
                {"Sharpness", 8, "0,15,8"}};
  for (const Value& v : values) {
    EXPECT_EQ(tvtest::RegDword(HKEY_LOCAL_MACHINE, key, v.name), v.value) << v.name;
    EXPECT_EQ(tvtest::RegString(HKEY_LOCAL_MACHINE, key, (std::string(v.name) + " Ranges").c_str()),
              v.ranges)
        << v.name;
  }
}

// A capture filter without pins whose picture controls fail where told.
struct LockHolder {
  CCritSec lock_;
};
class CPictureFilter final : private LockHolder, public CBaseFilter, public IAMVideoProcAmp {
 public:
  CPictureFilter(bool procAmp, bool getFails, LONG failing)
      : CBaseFilter("picture", nullptr, &lock_, GUID_NULL),
        procAmp_(procAmp),
        getFails_(getFails),
        failing_(failing) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IAMVideoProcAmp::kIid && procAmp_)
      return GetInterface(static_cast<IAMVideoProcAmp*>(this), object);
    return CBaseFilter::NonDelegatingQueryInterface(iid, object);
  }
  int GetPinCount() override { return 0; }
  CBasePin* GetPin(int) override { return nullptr; }
  HRESULT GetRange(LONG p, LONG* min, LONG* max, LONG* step, LONG* def, LONG* caps) override {
    if (!getFails_ && p == failing_) return E_FAIL;
    *min = -p, *max = 100 + p, *step = 1, *def = 50 + p, *caps = 2;
    return S_OK;
  }
  HRESULT Set(LONG, LONG, LONG) override { return S_OK; }
  HRESULT Get(LONG p, LONG* v, LONG* flags) override {
    if (getFails_ && p == failing_) return E_FAIL;
    *v = 10 + p, *flags = 2;
    return S_OK;
  }

 private:
  bool procAmp_;
  bool getFails_;
  LONG failing_;
};

HRESULT Make(bool procAmp, bool getFails, LONG failing, REFIID iid, void** o) {
  auto* f = new CPictureFilter(procAmp, getFails, failing);
  f->NonDelegatingAddRef();
  const HRESULT hr = f->NonDelegatingQueryInterface(iid, o);
  f->NonDelegatingRelease();
  return hr;
}

TEST(TunerRegPicture, DevicesWithMissingPictureControls) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const DWORD cookie = pel::AddDeviceProvider([](const GUID& category) {
    std::vector<pel::DeviceEntry> v;
    if (category != CLSID_VideoInputDeviceCategory) return v;
    auto entry = [](const char16_t* path, std::function<HRESULT(REFIID, void**)> create) {
      pel::DeviceEntry e;
      e.friendlyName = path;
      e.devicePath = path;
      e.create = std::move(create);
      return e;
    };
    v.push_back(
        entry(u"\\\\?\\plain", [](REFIID iid, void** o) { return Make(false, false, 0, iid, o); }));
    v.push_back(
        entry(u"\\\\?\\nohue", [](REFIID iid, void** o) { return Make(true, true, 2, iid, o); }));
    v.push_back(entry(u"\\\\?\\norange",
                      [](REFIID iid, void** o) { return Make(true, false, 4, iid, o); }));
    v.push_back(entry(u"\\\\?\\unbound", [](REFIID, void**) { return E_UNEXPECTED; }));
    return v;
  });
  CComPtr<IVideoReg> video;
  video.Attach(new CPELORINRegObj);
  const std::string key = "Software\\Test\\Picture";
  CComBSTR sub(key);

  // IBaseFilter is there, IAMVideoProcAmp is not: nothing written.
  CComBSTR plain("plain"), unbound("unbound");
  EXPECT_EQ(video->CreateVideoReg(HKEY_LOCAL_MACHINE, sub, plain), E_NOINTERFACE);
  EXPECT_FALSE(tvtest::KeyExists(HKEY_LOCAL_MACHINE, key));
  EXPECT_EQ(video->CreateVideoReg(HKEY_LOCAL_MACHINE, sub, unbound), E_FAIL);

  // Get fails for Hue: its default stays, its range is the device's.
  CComBSTR nohue("nohue");
  ASSERT_EQ(video->CreateVideoReg(HKEY_LOCAL_MACHINE, sub, nohue), S_OK);
  EXPECT_EQ(tvtest::RegDword(HKEY_LOCAL_MACHINE, key, "Hue"), 0u);
  EXPECT_EQ(tvtest::RegString(HKEY_LOCAL_MACHINE, key, "Hue Ranges"), "-2,102,52");
  EXPECT_EQ(tvtest::RegDword(HKEY_LOCAL_MACHINE, key, "Contrast"), 11u);

  // GetRange fails for Sharpness: the default range text stays.
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, key.c_str());
  CComBSTR norange("norange");
  ASSERT_EQ(video->CreateVideoReg(HKEY_LOCAL_MACHINE, sub, norange), S_OK);
  EXPECT_EQ(tvtest::RegString(HKEY_LOCAL_MACHINE, key, "Sharpness Ranges"), "-8,7,0");
  EXPECT_EQ(tvtest::RegDword(HKEY_LOCAL_MACHINE, key, "Sharpness"), 14u);
  EXPECT_EQ(tvtest::RegString(HKEY_LOCAL_MACHINE, key, "Brightness Ranges"), "0,100,50");

  // A null subkey fills the key given itself.
  HKEY own = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Test\\Own", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &own, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(video->CreateVideoReg(own, nullptr, nohue), S_OK);
  RegCloseKey(own);
  EXPECT_EQ(tvtest::RegDword(HKEY_LOCAL_MACHINE, "Software\\Test\\Own", "Brightness"), 10u);
  pel::RemoveDeviceProvider(cookie);
}

}  // namespace
