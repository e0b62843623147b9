// The simulated cards in device enumeration: hwsim.ini in the instance root decides
// which cards exist; each lists under its categories with the friendly name and a device
// path that the device table's identifier of its model matches.
#include "platform/com/automation.h"
#include "platform/com/class_table.h"
#include "platform/dshow/device_enum.h"
#include "platform/hw/card_config.h"
#include "platform/hw/sim_devices.h"
#include "platform/hw/sim_filters.h"
#include "platform/win/ascii.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

namespace {

using namespace pel::hw;

// These tests write card configurations into the instance root and check what the loader and
// device enumeration make of them. The SimDevices fixture registers the cards of a freshly written
// hwsim.ini before each test and takes them away by cookie afterwards. One test then reads the
// device lists directly, the other goes through the COM enumerator, a moniker and its property
// bag. SimConfig registers nothing and calls LoadCardConfig on files of its own. Text is compared
// after cutting each UTF-16 unit to a char, which suits ASCII names and paths only.
std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// The device table's rule: '#' read as '\', both upper case, the identifier a substring.
bool TableMatches(const std::string& identifier, std::string path) {
  // A path such as pci#ven_1461&dev_0150 becomes PCI\VEN_1461&DEV_0150, the form the identifiers
  // are written in. The path came by value, so the caller's string keeps its case and its '#'.
  for (char& c : path) c = c == '#' ? '\\' : pel::AsciiUpper(c);
  return path.find(pel::AsciiUpper(identifier)) != std::string::npos;
}

// Gives an empty string when the property cannot be read or is no BSTR, so a missing property
// shows up as a failed comparison in the test.
std::string ReadText(IPropertyBag* bag, const char16_t* name) {
  VARIANT v;
  VariantInit(&v);
  std::string s;
  // The text is copied into s here because VariantClear below frees the BSTR.
  if (SUCCEEDED(bag->Read(name, &v, nullptr)) && v.vt == VT_BSTR) s = std::string(pel::BstrView(v.bstrVal));
  VariantClear(&v);
  return s;
}

class SimDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_EQ(pel::RegisterSystemDeviceEnum(), S_OK);
    // The file has to exist before the registration below reads it. Card0 and Card2 are the same
    // model, named once by its key and once by its table name, which gives the path tests two
    // cards that must be told apart.
    ASSERT_TRUE(pel::testkit::WriteFile(pel::testkit::RootPath("hwsim.ini"),
                                   "[Card0]\nModel=1500TV\nChannel1=NHK G\nChannel3=NHK E\n"
                                   "[Card1]\nModel=M111\nChannel4=NTV\n"
                                   "[Card2]\nModel=ELSA EX-VISION 1500TV\n"
                                   "[Card3]\nModel=600TV USB\n"));
    ASSERT_EQ(RegisterConfiguredCards(&cookie_), S_OK);
  }
  // Registration outlives the fixture object, so cards left in place would be listed again in the
  // next test beside its own.
  void TearDown() override { RemoveSimulatedCards(cookie_); }
  // Stays 0 when SetUp stops at a failed assertion before registering; gtest runs TearDown even
  // then.
  DWORD cookie_ = 0;
};

TEST_F(SimDevices, ConfiguredCardsListUnderTheirCategoriesWithMatchingPaths) {
  const auto video = pel::DevicesInCategory(CLSID_VideoInputDeviceCategory);
  ASSERT_EQ(video.size(), 4u);
  // Devices are expected in the order of the [CardN] sections, so index i names the same card in
  // each category list below.
  const char* models[] = {"1500TV", "M111", "1500TV", "600TV USB"};
  for (size_t i = 0; i < video.size(); ++i) {
    const CardModel& m = *FindCardModel(models[i]);
    SCOPED_TRACE(m.tableName);
    EXPECT_EQ(Narrow(video[i].friendlyName), std::string(m.tableName) + " Video Capture");
    EXPECT_TRUE(TableMatches(ModelIdentifier(m), Narrow(video[i].devicePath))) << Narrow(video[i].devicePath);
    // No other model's identifier matches the path.
    for (const CardModel& other : CardModels()) {
      // Compares addresses, which relies on FindCardModel pointing into the table that
      // CardModels() walks. A copy would count as another model and fail on its own identifier.
      if (&other != &m) {
        EXPECT_FALSE(TableMatches(ModelIdentifier(other), Narrow(video[i].devicePath))) << other.key;
      }
    }
  }
  EXPECT_EQ(Narrow(video[0].devicePath),
            "\\\\?\\pci#ven_1461&dev_0150&subsys_15001048&rev_01#4&2d4e8f30&0&0020#"
            "{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global");
  // Two cards of one model differ in their paths.
  EXPECT_NE(video[0].devicePath, video[2].devicePath);
  // rfind with position 0 can match only at the start, which makes this a "begins with" test.
  EXPECT_EQ(Narrow(video[3].devicePath).rfind("\\\\?\\usb#vid_1048&pid_0600#", 0), 0u);

  // The tuner, crossbar and TV audio of a card share its path up to the last '#'.
  for (const GUID* category : {&AM_KSCATEGORY_TVTUNER, &AM_KSCATEGORY_CROSSBAR, &AM_KSCATEGORY_TVAUDIO}) {
    const auto devices = pel::DevicesInCategory(*category);
    ASSERT_EQ(devices.size(), 4u);
    for (size_t i = 0; i < devices.size(); ++i) {
      const std::string capture = Narrow(video[i].devicePath), path = Narrow(devices[i].devicePath);
      // Keeps the '#' itself: for the first card the prefix ends in "&0020#", and only the
      // category part after it may differ.
      const std::string prefix = capture.substr(0, capture.rfind('#') + 1);
      EXPECT_EQ(path.rfind(prefix, 0), 0u) << path;
      EXPECT_NE(path, capture);
    }
  }
  EXPECT_EQ(Narrow(pel::DevicesInCategory(AM_KSCATEGORY_TVTUNER)[1].friendlyName), "M111 TV Tuner");
  EXPECT_EQ(pel::DevicesInCategory(AM_KSCATEGORY_CAPTURE).size(), 4u);
  // Only the USB card has a sound device of its own.
  const auto sound = pel::DevicesInCategory(CLSID_AudioInputDeviceCategory);
  ASSERT_EQ(sound.size(), 1u);
  EXPECT_EQ(Narrow(sound[0].friendlyName), "ELSA EX-VISION 600TV USB Audio Capture");
  CComPtr<IBaseFilter> filter;
  ASSERT_EQ(sound[0].create(IBaseFilter::kIid, reinterpret_cast<void**>(&filter)), S_OK);
  IPin* pin = nullptr;
  ASSERT_EQ(filter->FindPin(u"Capture", &pin), S_OK);
  // FindPin hands out a counted reference, and a raw pointer has to give it back by hand.
  pin->Release();
}

TEST_F(SimDevices, TheSystemEnumeratorBindsTheCaptureFilterAndItsPropertyBag) {
  CComPtr<ICreateDevEnum> devices;
  ASSERT_EQ(devices.CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  CComPtr<IEnumMoniker> e;
  // An empty category answers S_FALSE and gives no enumerator, so S_OK must be certain before Next
  // is called on it.
  ASSERT_EQ(devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &e, 0), S_OK);
  IMoniker* m = nullptr;
  ULONG got = 0;
  ASSERT_EQ(e->Next(1, &m, &got), S_OK);
  CComPtr<IMoniker> moniker;
  // Attach takes over the reference that Next returned without adding another.
  moniker.Attach(m);
  CComPtr<IPropertyBag> bag;
  ASSERT_EQ(moniker->BindToStorage(nullptr, nullptr, IPropertyBag::kIid, reinterpret_cast<void**>(&bag)), S_OK);
  EXPECT_EQ(ReadText(bag, u"FriendlyName"), "ELSA EX-VISION 1500TV Video Capture");
  EXPECT_TRUE(TableMatches("PCI\\VEN_1461&DEV_0150&SUBSYS_15001048", ReadText(bag, u"DevicePath")));
  CComPtr<IBaseFilter> filter;
  ASSERT_EQ(moniker->BindToObject(nullptr, nullptr, IBaseFilter::kIid, reinterpret_cast<void**>(&filter)), S_OK);
  CLSID clsid{};
  EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_SimCaptureFilter);
}

TEST(SimConfig, BadCardsAreRefusedWithTheSection) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"[Card0]\nModel=2000TV\n", "[Card0] unknown model \"2000TV\""},
      {"[Card0]\nModel=M775\n[Card7]\nModel=M111\nChannel63=X\n", "[Card7] channel outside the plan: Channel63"},
      {"[Card0]\nModel=mini\nFM7000=X\n", "[Card0] channel outside the plan: FM7000"},
      {"[Card0]\nModel=mini\nChannelx=X\n", "[Card0] bad key Channelx"},
      // Bytes that are no configuration are not a machine without cards.
      {"\x89PNG\r\n\x1a\n\x01\x02garbage", "line 1 is neither a [section] nor a key=value"},
      {"[Card0]\nModel=mini\n\nChannel1 総合テレビ\n", "line 4 is neither a [section] nor a key=value"},
      {"[Card0\nModel=mini\n", "line 1 is neither a [section] nor a key=value"},
      {"=X\n[Card0]\nModel=mini\n", "line 1 is neither a [section] nor a key=value"},
  };
  const std::string path = pel::testkit::RootPath("bad.ini");
  for (const Case& c : cases) {
    ASSERT_TRUE(pel::testkit::WriteFile(path, c.text));
    std::vector<std::shared_ptr<CSimCard>> cards;
    std::string error;
    EXPECT_EQ(LoadCardConfig(path, cards, &error), E_INVALIDARG) << c.text;
    EXPECT_EQ(error, c.error);
    // Loading is all or nothing: in the second case [Card0] is valid, yet the bad [Card7] leaves
    // no card at all.
    EXPECT_TRUE(cards.empty());
  }
  std::vector<std::shared_ptr<CSimCard>> cards;
  // A file that does not exist is told apart from a bad one: S_FALSE instead of E_INVALIDARG.
  EXPECT_EQ(LoadCardConfig(pel::testkit::RootPath("none.ini"), cards), S_FALSE);
  // "mini" and "miniHW" are different models.
  // Comments, blank lines, CR LF and a byte order mark are a configuration as it stands.
  ASSERT_TRUE(pel::testkit::WriteFile(path, "\xEF\xBB\xBF; cards\r\n[Card0]\r\nModel=mini\r\n\r\n# two\r\n[Card1]\r\n"
                                            "Model=miniHW\r\nFM8250=FM\r\n[Other]\r\nModel=x"));
  ASSERT_EQ(LoadCardConfig(path, cards), S_OK);
  // [Other] adds no card, and its Model=x is not refused as an unknown model either.
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_STREQ(cards[0]->Model().tableName, "ELSA EX-VISION mini");
  EXPECT_STREQ(cards[1]->Model().tableName, "ELSA EX-VISION miniHW");
  // The number in an FM key counts steps of 10 kHz: 8250 is 82.50 MHz.
  EXPECT_EQ(cards[1]->FmStations().at(8250), "FM");
}

}  // namespace
