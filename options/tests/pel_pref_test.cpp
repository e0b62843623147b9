// The settings object made by COM from the module, over a real machine and user registry
// of the test's instance root: its interface by name and number, loading, saving and
// cancelling, the host forwarding, and the services to the pages.
#include "fake_pref_host.h"
#include "interface/pelpref.h"
#include "interface/pelsetup2_lib.h"
#include "options/pref/pel_pref.h"
#include "options/regtree/reg_tree.h"
#include "platform/com/class_table.h"
#include "platform/win/product_registry.h"
#include "testkit/testkit.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace peloptions;
using pel::testkit::SetRegDword;
using pel::testkit::SetRegString;

const std::string kTuner0 = "\\\\?\\pci#ven_1131&dev_7133#4&1\\{65e8773d}";
const std::string kTuner1 = "\\\\?\\pci#ven_1131&dev_7134#4&2\\{65e8773d}";

std::string VideoKey(const std::string& devicePath) {
  std::string key = devicePath;
  for (char& c : key)
    if (c == '\\') c = '/';
  return pel::reg::Subkey(pel::reg::kTunerKey, key + "\\Video");
}

bool ReadDword(HKEY root, const std::string& path, const char* name, DWORD& value) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  DWORD type = 0, size = sizeof value;
  const LSTATUS rc = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS && type == REG_DWORD;
}

void AddPresets(const std::string& type, int count) {
  for (int i = 0; i < count; ++i) {
    char n[8];
    std::snprintf(n, sizeof n, "%02d", i);
    SetRegString(HKEY_LOCAL_MACHINE, pel::reg::Subkey(pel::reg::kSettingKey, type + "\\Capture\\" + n), "Title", "preset " + std::string(n));
  }
}

// Two tuners in the device order, the first with all five picture values, the second
// without Hue; device types with eight, five and eight presets, and the "common" key.
void MakeRegistry() {
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Velmora");
  RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Velmora");
  SetRegDword(HKEY_LOCAL_MACHINE, pel::reg::kDeviceOrderKey, "num", 2);
  SetRegString(HKEY_LOCAL_MACHINE, pel::reg::kDeviceOrderKey, "0", kTuner0);
  SetRegString(HKEY_LOCAL_MACHINE, pel::reg::kDeviceOrderKey, "1", kTuner1);
  const DWORD values0[5] = {750, 10000, 0, 10000, 5};
  const char* names[5] = {"Brightness", "Contrast", "Hue", "Saturation", "Sharpness"};
  for (int i = 0; i < 5; ++i) SetRegDword(HKEY_LOCAL_MACHINE, VideoKey(kTuner0), names[i], values0[i]);
  for (int i = 0; i < 5; ++i)
    if (i != 2) SetRegDword(HKEY_LOCAL_MACHINE, VideoKey(kTuner1), names[i], 100 + i);
  AddPresets("Analog A", 8);
  AddPresets("Analog B", 5);
  AddPresets("Analog C", 8);
  SetRegDword(HKEY_LOCAL_MACHINE, pel::reg::Subkey(pel::reg::kSettingKey, "common\\Capture\\00"), "Bitrate", 1);
  SetRegDword(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey, "ViewMode", 0);
}

CComPtr<IPELPref> NewPref() {
  // As the viewer makes it: all server kinds, IUnknown, OleRun, then the interface.
  CComPtr<IUnknown> unknown;
  EXPECT_EQ(CoCreateInstance(CLSID_CPELPref, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unknown)),
            S_OK);
  CComPtr<IPELPref> pref;
  if (!unknown) return pref;
  EXPECT_EQ(OleRun(unknown), S_OK);
  EXPECT_EQ(unknown->QueryInterface(IID_IPELPref, reinterpret_cast<void**>(&pref)), S_OK);
  return pref;
}

class PelPref : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(pel::RegisterModule(PEL_OPTIONS_MODULE), S_OK);
    ASSERT_EQ(pel::RegisterModule(PEL_TVENGINE_MODULE), S_OK);
  }
  void SetUp() override { MakeRegistry(); }
};

CComPtr<IRegKeys> Node(IPELPref* pref, bool machine, const char* name) {
  CComPtr<IRegKeys> tree, node;
  EXPECT_EQ(machine ? pref->get_regHKLM(&tree) : pref->get_regHKCU(&tree), S_OK);
  if (tree) EXPECT_EQ(tree->SubKey(CComBSTR(name), &node), S_OK);
  return node;
}

DISPID IdOf(IDispatch* d, const char* name) {
  LPCSTR names[1] = {name};
  DISPID id = DISPID_UNKNOWN;
  d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  return id;
}

TEST_F(PelPref, MembersByNameCarryTheirNumbers) {
  CComPtr<IPELPref> pref = NewPref();
  ASSERT_TRUE(pref);
  const struct {
    const char* name;
    DISPID id;
  } rows[] = {{"longProp", 1},        {"dispProp", 4},        {"Load", 6},
              {"save", 7},            {"DoModal", 9},         {"DoSubclass", 10},
              {"CloseDialog", 22},    {"Callback", 25},       {"LastRecPref", 27},
              {"SetInterface", 0x60020023}, {"UpdateEPGParam", 0x60020024},
              {"regHKLM", 0x60020023 + 13}, {"cancel", 0x60020023 + 24},
              {"GetDiskSpace", 0x60020023 + 27}};
  for (const auto& r : rows) EXPECT_EQ(IdOf(pref, r.name), r.id) << r.name;
}

TEST_F(PelPref, StubsAnswerNotImplemented) {
  CComPtr<IPELPref> pref = NewPref();
  LONG v = 5;
  EXPECT_EQ(pref->get_dispProp(CComBSTR("aspect ratio"), &v), E_NOTIMPL);
  EXPECT_EQ(pref->put_dispProp(CComBSTR("aspect ratio"), 4105), E_NOTIMPL);
  EXPECT_EQ(v, 5);
  CComVariant name("aspect ratio"), result;
  EXPECT_EQ(pel::InvokeByName(pref, "dispProp", DISPATCH_PROPERTYGET, {&name}, &result), E_NOTIMPL);
  // Members that take window handles or code pointers are not for scripts.
  CComVariant pointer(LONG{1234});
  EXPECT_EQ(pel::InvokeByName(pref, "SetCallback", DISPATCH_METHOD, {&pointer}, nullptr), E_ACCESSDENIED);
  EXPECT_EQ(pel::InvokeByName(pref, "SetInterface", DISPATCH_METHOD, {&pointer}, nullptr), E_ACCESSDENIED);
  EXPECT_FALSE(PageMayCall("SetCallback"));
  EXPECT_FALSE(PageMayCall("DoModal"));
  EXPECT_TRUE(PageMayCall("save"));
}

TEST_F(PelPref, WithoutHostForwardingFailsAndSaveWritesTheTrees) {
  CComPtr<IPELPref> pref = NewPref();
  LONG v = 0;
  CComBSTR text;
  EXPECT_EQ(pref->UpdateEPGParam(), E_POINTER);
  EXPECT_EQ(pref->GetDefaultString(CComBSTR("DevicePath"), &text), E_POINTER);
  EXPECT_EQ(pref->GetDefaultSettingDWORD(CComBSTR("use OSD"), &v), E_POINTER);
  EXPECT_EQ(pref->SetVRMangerPrcAmp(0, 1, 2, 3), E_POINTER);
  EXPECT_EQ(pref->GetGhostReduction(&v), E_POINTER);
  EXPECT_EQ(pref->GetCurrentSkin(&text), E_POINTER);
  EXPECT_EQ(pref->get_CurrentTunerId(&text), E_POINTER);

  Node(pref, false, "Setting")->put_longProp(CComBSTR("last page"), 4);
  Node(pref, true, "Setting")->put_strProp(CComBSTR("StillFilePath"), CComBSTR("/srv/pictures"));
  EXPECT_EQ(pref->Save(), S_OK);
  DWORD page = 0;
  EXPECT_TRUE(ReadDword(HKEY_CURRENT_USER, pel::reg::kSettingKey, "last page", page));
  EXPECT_EQ(page, 4u);
}

TEST_F(PelPref, ForwardingReachesTheHostAndSaveTellsIt) {
  CComPtr<IPELPref> pref = NewPref();
  auto* host = new CFakeHost(kTuner1);
  ASSERT_EQ(pref->SetInterface(static_cast<IPrefHost*>(host)), S_OK);
  LONG v = 0;
  CComBSTR text;
  EXPECT_EQ(pref->SetVRMangerPrcAmp(1, 2, 3, 4), S_OK);
  EXPECT_EQ(pref->GetDefaultRenderString(CComBSTR("DisplaySetting"), &text), S_OK);
  EXPECT_EQ(text.Str(), "Display01");
  EXPECT_EQ(pref->GetDefaultRenderDWORD(nullptr, &v), S_OK);
  EXPECT_EQ(v, 1027);
  EXPECT_EQ(pref->GetDefaultString(CComBSTR("DevicePath"), &text), S_OK);
  EXPECT_EQ(text.Str(), kTuner1);
  const std::vector<std::string> expected = {"SetProcAmp 1 2 3 4", "GetDefaultRenderString DisplaySetting 260",
                                             "GetDefaultRenderDWORD (null)", "GetDefaultString DevicePath 520"};
  EXPECT_EQ(host->calls, expected);

  // A failing host call is the member's answer; Save passes it over.
  host->calls.clear();
  host->result = E_INVALIDARG;
  EXPECT_EQ(pref->GetDefaultSettingDWORD(CComBSTR("no such"), &v), E_INVALIDARG);
  // Save tells the host of the guide settings only when a guide key changed.
  EXPECT_EQ(pref->Save(), S_OK);
  EXPECT_EQ(host->calls, (std::vector<std::string>{"GetDefaultSettingDWORD no such", "ApplySettings"}));
  CComPtr<IRegKeys> epg = Node(pref, false, "EPG"), font;
  ASSERT_EQ(epg->SubKey(CComBSTR("GenreColor"), &font), S_OK);
  font->put_longProp(CComBSTR("1"), 0xFF);
  host->calls.clear();
  EXPECT_EQ(pref->Save(), S_OK);
  EXPECT_EQ(host->calls, (std::vector<std::string>{"UpdateEPGParam", "ApplySettings"}));

  // CloseDialog drops the host.
  EXPECT_EQ(pref->CloseDialog(nullptr), S_OK);
  EXPECT_EQ(pref->UpdateEPGParam(), E_POINTER);
}

TEST_F(PelPref, CancelPutsThePictureValuesBack) {
  CComPtr<IPELPref> pref = NewPref();
  // While the dialog is open the input page writes picture values into the registry.
  SetRegDword(HKEY_LOCAL_MACHINE, VideoKey(kTuner0), "Brightness", 1);
  SetRegDword(HKEY_LOCAL_MACHINE, VideoKey(kTuner0), "Sharpness", 9);
  SetRegDword(HKEY_LOCAL_MACHINE, VideoKey(kTuner1), "Hue", 77);
  EXPECT_EQ(pref->Cancel(), S_OK);
  DWORD v = 0;
  EXPECT_TRUE(ReadDword(HKEY_LOCAL_MACHINE, VideoKey(kTuner0), "Brightness", v));
  EXPECT_EQ(v, 750u);
  EXPECT_TRUE(ReadDword(HKEY_LOCAL_MACHINE, VideoKey(kTuner0), "Sharpness", v));
  EXPECT_EQ(v, 5u);
  // A value that was missing when the object loaded is left as it is.
  EXPECT_TRUE(ReadDword(HKEY_LOCAL_MACHINE, VideoKey(kTuner1), "Hue", v));
  EXPECT_EQ(v, 77u);
  EXPECT_TRUE(ReadDword(HKEY_LOCAL_MACHINE, VideoKey(kTuner1), "Contrast", v));
  EXPECT_EQ(v, 101u);
}

TEST_F(PelPref, LoadAnswersTheDeviceOrderFailures) {
  CComPtr<IPELPref> pref = NewPref();
  struct Row {
    const char* name;
    void (*prepare)();
    HRESULT expected;
  } rows[] = {
      {"no device order", [] { RegDeleteTreeA(HKEY_LOCAL_MACHINE, pel::reg::kDeviceOrderKey); },
       HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {"num is text", [] { SetRegString(HKEY_LOCAL_MACHINE, pel::reg::kDeviceOrderKey, "num", "2"); },
       HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
      {"a tuner entry missing", [] { SetRegDword(HKEY_LOCAL_MACHINE, pel::reg::kDeviceOrderKey, "num", 3); },
       HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {"no tuners", [] { SetRegDword(HKEY_LOCAL_MACHINE, pel::reg::kDeviceOrderKey, "num", 0); }, S_OK},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    MakeRegistry();
    r.prepare();
    EXPECT_EQ(pref->Load(), r.expected);
  }
  // With no tuners there is nothing to put back.
  SetRegDword(HKEY_LOCAL_MACHINE, VideoKey(kTuner0), "Brightness", 1);
  EXPECT_EQ(pref->Cancel(), S_OK);
  DWORD v = 0;
  EXPECT_TRUE(ReadDword(HKEY_LOCAL_MACHINE, VideoKey(kTuner0), "Brightness", v));
  EXPECT_EQ(v, 1u);
}

TEST_F(PelPref, ASecondLoadReplacesTheTrees) {
  CComPtr<IPELPref> pref = NewPref();
  CComPtr<IRegKeys> before = Node(pref, false, "Setting");
  before->put_longProp(CComBSTR("last page"), 3);
  ASSERT_EQ(pref->Load(), S_OK);
  LONG page = -1;
  EXPECT_EQ(Node(pref, false, "Setting")->get_longProp2(CComBSTR("last page"), 0, &page), S_OK);
  EXPECT_EQ(page, 0);
  EXPECT_EQ(pref->Save(), S_OK);
  DWORD stored = 0;
  EXPECT_FALSE(ReadDword(HKEY_CURRENT_USER, pel::reg::kSettingKey, "last page", stored));
}

TEST_F(PelPref, PresetsAndDeviceTypes) {
  CComPtr<IPELPref> pref = NewPref();
  std::vector<std::string> types;
  for (LONG i = 0;; ++i) {
    CComBSTR t;
    ASSERT_EQ(pref->get_DeviceTypes(i, &t), S_OK);
    if (t.Length() == 0) break;
    types.push_back(t.Str());
  }
  EXPECT_EQ(types, (std::vector<std::string>{"Analog A", "Analog B", "Analog C"}));
  struct Row {
    const char* type;
    LONG setting;
    bool found;
  } rows[] = {{"Analog A", 0, true},  {"Analog A", 7, true},  {"Analog A", 8, false}, {"Analog A", -1, false},
              {"analog a", 0, false}, {"Analog B", 0, false}, {"Analog C", 0, false}};
  for (const Row& r : rows) {
    CComPtr<IDispatch> preset;
    EXPECT_EQ(pref->GetRecPref2(CComBSTR(r.type), r.setting, &preset), S_OK);
    EXPECT_EQ(preset != nullptr, r.found) << r.type << " " << r.setting;
    if (preset) {
      CComVariant name("Title"), title;
      ASSERT_EQ(pel::InvokeByName(preset, "strProp", DISPATCH_PROPERTYGET, {&name}, &title), S_OK);
      char want[16];
      std::snprintf(want, sizeof want, "preset %02d", static_cast<int>(r.setting));
      EXPECT_EQ(pel::BstrView(title.bstrVal), want);
    }
  }
}

TEST_F(PelPref, CallbackOnlyOnceSet) {
  CComPtr<IPELPref> pref = NewPref();
  EXPECT_EQ(pref->Callback(0, 1, 2, 3, 4, 5, 6), S_OK);
  static std::vector<LONG> seen;
  seen.clear();
  PELOPTIONS_CALLBACK cb = [](LONG a, LONG b, LONG c, LONG d, LONG e, LONG f, LONG g) { seen = {a, b, c, d, e, f, g}; };
  EXPECT_EQ(pref->SetCallback(reinterpret_cast<void*>(cb)), S_OK);
  // The pages reach it by name with seven numbers.
  std::vector<CComVariant> args;
  for (LONG i = 0; i < 7; ++i) args.emplace_back(LONG{i * 10});
  std::vector<VARIANT*> ptrs;
  for (auto& a : args) ptrs.push_back(&a);
  EXPECT_EQ(pel::InvokeByName(pref, "Callback", DISPATCH_METHOD, ptrs, nullptr), S_OK);
  EXPECT_EQ(seen, (std::vector<LONG>{0, 10, 20, 30, 40, 50, 60}));
}

TEST_F(PelPref, CurrentTunerAndTheLastRecordingQuality) {
  CComPtr<IPELPref> pref = NewPref();
  LONG q = 0;
  EXPECT_EQ(pref->put_LastRecPref(3), S_OK);  // single view: General
  DWORD stored = 0;
  EXPECT_TRUE(ReadDword(HKEY_CURRENT_USER, pel::reg::kGeneralKey, "LastRecQuality", stored));
  EXPECT_EQ(stored, 3u);
  EXPECT_EQ(pref->get_LastRecPref(&q), S_OK);
  EXPECT_EQ(q, 3);

  // Multi view: the key of the viewer's tuner; without a host there is no tuner.
  Node(pref, true, "Setting")->put_longProp(CComBSTR("ViewMode"), 1);
  EXPECT_EQ(pref->get_LastRecPref(&q), E_POINTER);
  auto* host = new CFakeHost(kTuner1);
  pref->SetInterface(static_cast<IPrefHost*>(host));
  ULONG index = 0;
  EXPECT_EQ(pref->get_CurrentTunerIndex(&index), S_OK);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(pref->put_LastRecPref(5), S_OK);
  EXPECT_TRUE(ReadDword(HKEY_CURRENT_USER, std::string(pel::reg::kGeneralKey) + "1", "LastRecQuality", stored));
  EXPECT_EQ(stored, 5u);

  // A viewer tuner that is not in the device order: no number, asked again each time.
  CComPtr<IPELPref> other = NewPref();
  auto* stranger = new CFakeHost(kTuner1);
  stranger->devicePath = "\\\\?\\usb#not-in-order";
  other->SetInterface(static_cast<IPrefHost*>(stranger));
  Node(other, true, "Setting")->put_longProp(CComBSTR("ViewMode"), 1);
  EXPECT_EQ(other->get_CurrentTunerIndex(&index), S_OK);
  EXPECT_EQ(index, 0xFFFFFFFFu);
  EXPECT_EQ(other->put_LastRecPref(2), S_OK);
  EXPECT_TRUE(ReadDword(HKEY_CURRENT_USER, std::string(pel::reg::kGeneralKey) + "-1", "LastRecQuality", stored));
  EXPECT_EQ(stored, 2u);
  CComBSTR key;
  EXPECT_EQ(other->ConvTunerIDToTunerRegKeyFormat(CComBSTR("a\\b\\c"), &key), S_OK);
  EXPECT_EQ(key.Str(), "a/b/c");
}

TEST_F(PelPref, CodecsAndCaptureSizes) {
  SetRegString(HKEY_LOCAL_MACHINE, pel::reg::kCaptureSizeKey, "03", "720x480");
  CComPtr<IPELPref> pref = NewPref();
  CComBSTR text;
  EXPECT_EQ(pref->get_CapSize(3, &text), S_OK);
  EXPECT_EQ(text.Str(), "720x480");
  EXPECT_EQ(pref->get_CapSize(4, &text), S_OK);
  EXPECT_EQ(text.Str(), "");
  EXPECT_EQ(pref->get_AVICodecs(0, &text), S_OK);
  EXPECT_EQ(text.Str(), "非圧縮");
  for (LONG past : {-1, 100000}) {
    EXPECT_EQ(pref->get_AVICodecs(past, &text), S_OK);
    EXPECT_EQ(text.Str(), "");
    EXPECT_EQ(pref->get_AudioCodecs(past, &text), S_OK);
    EXPECT_EQ(text.Str(), "");
  }
  BSTR none = pel::SysAllocString("x");
  EXPECT_EQ(pref->get_WMAFormat(&none), S_OK);
  EXPECT_EQ(none, nullptr);
}

TEST_F(PelPref, SkinsBesideTheCurrentOne) {
  const std::string folder = pel::testkit::RootPath("install/skins");
  std::filesystem::create_directories(folder + "/Blue");
  for (const char* f : {"default.dll", "Night.DLL", "notes.txt", ".hidden.dll"})
    pel::testkit::WriteFile(folder + "/" + f, "x");
  CComPtr<IPELPref> pref = NewPref();
  auto* host = new CFakeHost(kTuner1);
  host->skinPath = folder + "/default.dll";
  pref->SetInterface(static_cast<IPrefHost*>(host));
  CComBSTR name;
  EXPECT_EQ(pref->GetCurrentSkin(&name), S_OK);
  EXPECT_EQ(name.Str(), "default");
  std::vector<std::string> skins;
  for (LONG i = 0;; ++i) {
    ASSERT_EQ(pref->GetSkin(i, &name), S_OK);
    if (name.Length() == 0) break;
    skins.push_back(name.Str());
  }
  EXPECT_EQ(skins, (std::vector<std::string>{"Blue", "default", "Night"}));
  EXPECT_EQ(pref->SetSkin(CComBSTR("Night")), S_OK);
  CComPtr<IRegKeys> user;
  pref->get_regHKCU(&user);
  CComBSTR path;
  user->get_strProp(CComBSTR("UIResourcePath"), &path);
  EXPECT_EQ(path.Str(), folder + "/Night.DLL");
  EXPECT_EQ(pref->GetCurrentSkin(&name), S_OK);
  EXPECT_EQ(name.Str(), "Night");
  // A name that leaves the folder, or that matches nothing, changes nothing.
  for (const char* bad : {"../skins/Blue", "Missing"}) {
    EXPECT_EQ(pref->SetSkin(CComBSTR(bad)), S_OK);
    user->get_strProp(CComBSTR("UIResourcePath"), &path);
    EXPECT_EQ(path.Str(), folder + "/Night.DLL");
  }
}

TEST_F(PelPref, RecordingLevelOfTheSimulatedMixer) {
  CComPtr<IPELPref> pref = NewPref();
  const CComBSTR mixer("PELORIN Simulated Mixer"), line("Line In");
  struct Row {
    LONG put;
    LONG stored;
    LONG got;
  } rows[] = {{50, 5000, 50}, {0, 0, 0}, {150, 15000, 100}, {100, 10000, 100}};
  CComPtr<IRegKeys> setting = Node(pref, true, "Setting");
  for (const Row& r : rows) {
    EXPECT_EQ(pref->put_recLevel(mixer, line, r.put), S_OK);
    LONG stored = -1, got = -1;
    setting->get_longProp(CComBSTR("AudioSelectRecordLevel"), &stored);
    EXPECT_EQ(stored, r.stored) << r.put;
    EXPECT_EQ(pref->get_recLevel(mixer, line, &got), S_OK);
    EXPECT_EQ(got, r.got) << r.put;
  }
  // A line the recording destination does not have: 0, nothing stored.
  setting->put_longProp(CComBSTR("AudioSelectRecordLevel"), 1);
  LONG got = -1, stored = -1;
  EXPECT_EQ(pref->put_recLevel(mixer, CComBSTR("line in"), 30), S_OK);
  EXPECT_EQ(pref->get_recLevel(mixer, CComBSTR("line in"), &got), S_OK);
  EXPECT_EQ(got, 0);
  setting->get_longProp(CComBSTR("AudioSelectRecordLevel"), &stored);
  EXPECT_EQ(stored, 1);
}

TEST_F(PelPref, DiskSizeAgreesWithDf) {
  CComPtr<IPELPref> pref = NewPref();
  const std::string here = pel::testkit::RootPath();
  LONG gib = -1;
  EXPECT_EQ(pref->GetDiskSpace(CComBSTR(here), &gib), S_OK);
  const auto df = pel::testkit::RunProgram({"df", "-B1", "--output=size", here});
  ASSERT_EQ(df.exitCode, 0) << df.err;
  const std::string bytes = df.out.substr(df.out.find('\n') + 1);
  EXPECT_EQ(gib, static_cast<LONG>(std::stoull(bytes) >> 30));
  EXPECT_EQ(pref->GetDiskSpace(CComBSTR("/no/such/folder"), &gib), S_OK);
  EXPECT_EQ(gib, 0);
  EXPECT_EQ(pref->GetDiskSpace(nullptr, &gib), S_OK);
  EXPECT_EQ(gib, 0);
  // The storage places are an array of texts, each a folder that exists.
  CComVariant drives;
  EXPECT_EQ(pref->GetDrives(&drives), S_OK);
  ASSERT_EQ(drives.vt, VT_ARRAY | VT_VARIANT);
}

// Without the TV engine library there is no device order: nothing is loaded, and the
// members that need the trees or the presets say so instead of working on nothing.
TEST_F(PelPref, WithoutTheDeviceOrderObjectNothingIsLoaded) {
  ASSERT_EQ(pel::UnregisterClass(CLSID_CPELORINRegObj), S_OK);
  CComPtr<IPELPref> pref = NewPref();
  ASSERT_EQ(pel::RegisterModule(PEL_TVENGINE_MODULE), S_OK);
  ASSERT_TRUE(pref);
  CComPtr<IRegKeys> tree;
  EXPECT_EQ(pref->get_regHKLM(&tree), E_UNEXPECTED);
  EXPECT_EQ(tree, nullptr);
  EXPECT_EQ(pref->Save(), E_UNEXPECTED);
  LONG mode = 0;
  EXPECT_EQ(pref->get_ViewMode(&mode), E_UNEXPECTED);
  CComPtr<IDispatch> preset;
  EXPECT_EQ(pref->GetRecPref2(CComBSTR("Analog A"), 0, &preset), S_OK);
  EXPECT_EQ(preset, nullptr);
  CComBSTR key;
  EXPECT_EQ(pref->ConvTunerIDToTunerRegKeyFormat(CComBSTR("a\\b"), &key), E_POINTER);
  // A later Load reads the trees; the tuners cannot be named without the device order.
  EXPECT_EQ(pref->Load(), E_POINTER);
  EXPECT_EQ(pref->get_regHKLM(&tree), S_OK);
  EXPECT_EQ(pref->Cancel(), S_OK);
}

TEST(StorageRoots, FromTheMountTable) {
  const std::string table =
      "sysfs /sys sysfs rw 0 0\n"
      "/dev/vda1 / ext4 rw 0 0\n"
      "tmpfs /run tmpfs rw 0 0\n"
      "/dev/sdb1 /media/My\\040Disk vfat rw 0 0\n"
      "/dev/loop3 /snap/core squashfs ro 0 0\n"
      "/dev/sr0 /media/cdrom iso9660 ro 0 0\n"
      "server:/export /mnt/nas nfs4 rw 0 0\n"
      "tank/tv /tank/tv zfs rw 0 0\n"
      "/dev/vda1 / ext4 rw 0 0\n";
  const std::vector<StorageRoot> roots = StorageRootsOf(table);
  ASSERT_EQ(roots.size(), 4u);
  EXPECT_EQ(roots[0].path, "/");
  EXPECT_EQ(roots[1].path, "/media/My Disk");
  EXPECT_EQ(roots[2].path, "/mnt/nas");
  EXPECT_TRUE(roots[2].network);
  EXPECT_EQ(roots[3].path, "/tank/tv");
  EXPECT_FALSE(roots[3].network);

  const struct {
    const char* path;
    bool allowed;
  } rows[] = {{"/", false},           {"/srv/rec", true},        {"/srv/rec/", true},
              {"/home/u/Desktop", false}, {"/media/My Disk", false}, {"/media/My Disk/tv", true},
              {"/mnt/nas/tv", true},   {"relative/tv", false}};
  for (const auto& r : rows) EXPECT_EQ(FolderChoiceAllowed(r.path, "/home/u/Desktop", roots), r.allowed) << r.path;
  // Without a root at "/", folders outside every storage place are refused.
  EXPECT_FALSE(FolderChoiceAllowed("/srv/rec", "", {{"/mnt/nas", true}}));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
