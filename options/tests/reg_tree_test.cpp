// The settings dialog's in-memory registry trees, made through PELOPTIONS.so by class id
// as the settings object and the page scripts make them, over the instance's real hives.
#include "options/regtree/reg_tree.h"
#include "options/presets/rec_setting.h"
#include "platform/com/class_table.h"
#include "platform/win/product_registry.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace peloptions;
using pel::testkit::SetRegDword;
using pel::testkit::SetRegString;


class RegTree : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(pel::RegisterModule(PEL_OPTIONS_MODULE), S_OK); }

  template <typename T>
  CComPtr<T> Make(const CLSID& clsid) {
    CComPtr<T> p;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, T::kIid,
                               reinterpret_cast<void**>(&p)),
              S_OK);
    return p;
  }

  CComPtr<IRegKeys> LoadTree(const std::string& path,
                             std::initializer_list<const char*> ignore = {},
                             LONG createIfMissing = 1) {
    CComPtr<IRegKeys> keys = Make<IRegKeys>(CLSID_RegKeys);
    keys->SetCreateSubKeyIfNothing(createIfMissing);
    SAFEARRAY* list = nullptr;
    if (ignore.size()) {
      list = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(ignore.size()));
      LONG i = 0;
      for (const char* n : ignore) {
        CComBSTR b(n);
        SafeArrayPutElement(list, &i, static_cast<BSTR>(b));
        ++i;
      }
    }
    EXPECT_EQ(keys->Load(CComBSTR(path),
                         static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(HKEY_CURRENT_USER)), list),
              S_OK);
    if (list) SafeArrayDestroy(list);
    return keys;
  }

  static std::set<std::string> ValueNames(const std::string& path) {
    std::set<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      return names;
    for (DWORD i = 0;; ++i) {
      char name[512];
      DWORD size = sizeof name;
      if (RegEnumValueA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        break;
      names.insert(std::string(name, size));
    }
    RegCloseKey(key);
    return names;
  }

  static bool KeyExists(const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      return false;
    RegCloseKey(key);
    return true;
  }
};

std::string Str(BSTR b) {
  std::string s(pel::BstrView(b));
  SysFreeString(b);
  return s;
}

TEST_F(RegTree, ClassesAreRegisteredWithTheirProgIds) {
  struct Row {
    CLSID clsid;
    const char* progId;
    const char* description;
  } rows[] = {{CLSID_RegKeys, "CRegKeys.CRegKeys.1", "CRegKeys Object"},
              {CLSID_RegValue, "CRegValue.CRegValue.1", "CRegValue Object"},
              {CLSID_PELPREFKEY, "PELOPTIONS.PELPREFKEY.1", "CPELPREFKEY Object"},
              {CLSID_PELRecSetting, "PELOPTIONS.PELRecSetting.1", "CPELRecSetting Object"}};
  for (const Row& r : rows) {
    const auto reg = pel::LookupClass(r.clsid);
    ASSERT_TRUE(reg.has_value()) << r.progId;
    EXPECT_EQ(reg->progId, r.progId);
    EXPECT_EQ(reg->description, r.description);
    EXPECT_EQ(reg->threadingModel, "Apartment");
    CLSID byProgId{};
    EXPECT_EQ(CLSIDFromProgID(r.progId, &byProgId), S_OK);
    EXPECT_EQ(byProgId, r.clsid);
    CComPtr<IDispatch> d;
    EXPECT_EQ(CoCreateInstance(r.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&d)),
              S_OK);
  }
}

TEST_F(RegTree, LoadsTheTreeSkippingIgnoredNamesAtEveryDepth) {
  SetRegDword(HKEY_CURRENT_USER, pel::reg::kSettingKey, "Hue", 7);
  SetRegString(HKEY_CURRENT_USER, pel::reg::kSettingKey, "Skin", "既定");
  SetRegDword(HKEY_CURRENT_USER, pel::reg::kRendererKey, "Deinterlace", 2);
  SetRegDword(HKEY_CURRENT_USER, pel::reg::Subkey(pel::reg::kSettingKey, "General"), "X", 1);
  SetRegDword(HKEY_CURRENT_USER, pel::reg::Subkey(pel::reg::kSettingKey, "Renderer\\General"), "Y", 1);
  SetRegDword(HKEY_CURRENT_USER, pel::reg::Subkey(pel::reg::kSettingKey, "Renderer\\Display"), "Z", 3);

  CComPtr<IRegKeys> root = LoadTree(pel::reg::kSettingKey, {"general"});
  LONG count = 0;
  ASSERT_EQ(root->get_SubKeyCount(&count), S_OK);
  EXPECT_EQ(count, 1);  // Renderer only
  EXPECT_EQ(root->get_Count(&count), S_OK);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(Str([&] {
              BSTR b = nullptr;
              root->get_KeyName(&b);
              return b;
            }()),
            "Setting");

  // Values are found by their exact case, child keys without regard to it.
  LONG v = -1;
  root->get_longProp(CComBSTR("Hue"), &v);
  EXPECT_EQ(v, 7);
  root->get_longProp2(CComBSTR("hue"), 42, &v);
  EXPECT_EQ(v, 42);
  BSTR s = nullptr;
  root->get_strProp(CComBSTR("Skin"), &s);
  EXPECT_EQ(Str(s), "既定");

  CComPtr<IRegKeys> renderer;
  ASSERT_EQ(root->FindSubKey(CComBSTR("renderer"), &renderer), S_OK);
  ASSERT_TRUE(renderer);
  renderer->get_longProp(CComBSTR("Deinterlace"), &v);
  EXPECT_EQ(v, 2);
  renderer->get_SubKeyCount(&count);
  EXPECT_EQ(count, 1);  // Display; its General was ignored too
  EXPECT_EQ(Str([&] {
              BSTR b = nullptr;
              renderer->get_SubKeysAt(0, &b);
              return b;
            }()),
            "Display");
  BSTR none = nullptr;
  EXPECT_EQ(renderer->get_SubKeysAt(1, &none), E_INVALIDARG);
  EXPECT_EQ(renderer->get_SubKeysAt(-1, &none), E_INVALIDARG);

  CComPtr<IRegKeys> missing;
  EXPECT_EQ(root->FindSubKey(CComBSTR("General"), &missing), S_OK);
  EXPECT_FALSE(missing);
}

TEST_F(RegTree, PropertiesReadAndWriteTheCopy) {
  CComPtr<IRegKeys> k = LoadTree(pel::reg::Subkey(pel::reg::kSettingKey, "Props"));
  LONG v = -1, dirty = -1;
  k->get_Dirty(&dirty);
  EXPECT_EQ(dirty, 0);
  k->get_longProp2(CComBSTR("Level"), 0, &v);
  EXPECT_EQ(v, 0);
  k->put_longProp(CComBSTR("Level"), 3);
  k->get_longProp2(CComBSTR("Level"), 0, &v);
  EXPECT_EQ(v, 3);
  k->get_Dirty(&dirty);
  EXPECT_EQ(dirty, 1);

  CComPtr<IRegKeys> fresh = LoadTree(pel::reg::Subkey(pel::reg::kSettingKey, "Props2"));
  fresh->put_strProp(nullptr, CComBSTR("x"));
  fresh->put_strProp(CComBSTR("Name"), nullptr);
  VARIANT_BOOL exists = -1;
  fresh->get_ExistProp(CComBSTR("Name"), &exists);
  EXPECT_EQ(exists, 0);
  fresh->get_Dirty(&dirty);
  EXPECT_EQ(dirty, 1);
  BSTR s = nullptr;
  fresh->get_strProp2(CComBSTR("Name"), CComBSTR("fallback"), &s);
  EXPECT_EQ(Str(s), "fallback");

  // 1, not VARIANT_TRUE, for a name held either way.
  k->put_strProp(CComBSTR("Title"), CComBSTR("t"));
  k->get_ExistProp(CComBSTR("Title"), &exists);
  EXPECT_EQ(exists, 1);
  k->get_ExistProp(CComBSTR("Level"), &exists);
  EXPECT_EQ(exists, 1);
}

TEST_F(RegTree, EnumeratesValuesInNameOrder) {
  SetRegDword(HKEY_CURRENT_USER, pel::reg::Subkey(pel::reg::kSettingKey, "Order"), "b", 2);
  SetRegDword(HKEY_CURRENT_USER, pel::reg::Subkey(pel::reg::kSettingKey, "Order"), "a", 1);
  SetRegString(HKEY_CURRENT_USER, pel::reg::Subkey(pel::reg::kSettingKey, "Order"), "s", "text");
  CComPtr<IRegKeys> k = LoadTree(pel::reg::Subkey(pel::reg::kSettingKey, "Order"));
  CComPtr<IRegValue> v;
  ASSERT_EQ(k->get_Value_DWORD(0, &v), S_OK);
  BSTR name = nullptr;
  v->get_Name(&name);
  EXPECT_EQ(Str(name), "a");
  LONG d = 0;
  v->get_ValueDWORD(&d);
  EXPECT_EQ(d, 1);
  CComPtr<IRegValue> past;
  EXPECT_EQ(k->get_Value_DWORD(2, &past), S_FALSE);
  EXPECT_FALSE(past);
  CComPtr<IRegValue> sz;
  ASSERT_EQ(k->get_Value_SZ(0, &sz), S_OK);
  BSTR text = nullptr;
  sz->get_ValueSZ(&text);
  EXPECT_EQ(Str(text), "text");
  EXPECT_EQ(k->get_Value_SZ(1, &past), S_FALSE);
}

TEST_F(RegTree, SaveDeletesQueuedNamesBeforeWriting) {
  const std::string path = pel::reg::Subkey(pel::reg::kSettingKey, "Rewrite");
  SetRegDword(HKEY_CURRENT_USER, path, "Old1", 1);
  SetRegString(HKEY_CURRENT_USER, path, "Old2", "x");
  SetRegDword(HKEY_CURRENT_USER, path, "Kept", 5);
  CComPtr<IRegKeys> k = LoadTree(path);
  EXPECT_EQ(k->DeleteValue(CComBSTR("Nothing")), S_FALSE);
  EXPECT_EQ(k->DeleteAllValues(), S_OK);
  k->put_longProp(CComBSTR("New"), 9);
  k->put_longProp(CComBSTR("Kept"), 6);  // queued for deletion, then set again: written
  ASSERT_EQ(k->Save(), S_OK);
  EXPECT_EQ(ValueNames(path), (std::set<std::string>{"Kept", "New"}));

  CComPtr<IRegKeys> unloaded = Make<IRegKeys>(CLSID_RegKeys);
  EXPECT_EQ(unloaded->Save(), E_FAIL);  // no root and no path
}

TEST_F(RegTree, MissingChildIsMadeOnlyWithCreateIfMissing) {
  CComPtr<IRegKeys> strict = LoadTree(pel::reg::kSettingKey, {}, 0);
  CComPtr<IRegKeys> child;
  EXPECT_EQ(strict->SubKey(CComBSTR("Fresh"), &child), E_FAIL);
  EXPECT_EQ(strict->SubKey(CComBSTR("Fresh"), nullptr), E_POINTER);

  CComPtr<IRegKeys> lenient = LoadTree(pel::reg::kSettingKey, {}, 1);
  ASSERT_EQ(lenient->SubKey(CComBSTR("Fresh"), &child), S_OK);
  ASSERT_TRUE(child);
  CComPtr<IRegKeys> grandChild;
  ASSERT_EQ(child->SubKey(CComBSTR("Deeper"), &grandChild), S_OK);  // the flag is passed on
  EXPECT_EQ(lenient->CreateSubKey(CComBSTR("fresh")), S_FALSE);
  EXPECT_FALSE(KeyExists(pel::reg::Subkey(pel::reg::kSettingKey, "Fresh")));
  ASSERT_EQ(lenient->Save(), S_OK);
  EXPECT_TRUE(KeyExists(pel::reg::Subkey(pel::reg::kSettingKey, "Fresh\\Deeper")));
  EXPECT_TRUE(ValueNames(pel::reg::Subkey(pel::reg::kSettingKey, "Fresh")).empty());
}

// A value too long for the load's buffers is counted and left out, and the values after
// it are still read; a save leaves it as it was.
TEST_F(RegTree, OversizedValueIsLeftOutAndTheRestLoads) {
  const std::string path = pel::reg::Subkey(pel::reg::kSettingKey, "Long");
  SetRegString(HKEY_CURRENT_USER, path, "A", "first");
  SetRegString(HKEY_CURRENT_USER, path, "B", std::string(900, 'x'));
  SetRegDword(HKEY_CURRENT_USER, path, "C", 3);
  SetRegString(HKEY_CURRENT_USER, path, std::string(130, 'n'), "long name");
  CComPtr<IRegKeys> k = LoadTree(path);
  LONG count = 0, v = 0;
  k->get_Count(&count);
  EXPECT_EQ(count, 4);
  VARIANT_BOOL exists = 0;
  k->get_ExistProp(CComBSTR("B"), &exists);
  EXPECT_EQ(exists, 0);
  k->get_longProp(CComBSTR("C"), &v);
  EXPECT_EQ(v, 3);
  k->put_strProp(CComBSTR("A"), CComBSTR("changed"));
  ASSERT_EQ(k->Save(), S_OK);
  char data[1024];
  DWORD size = sizeof data;
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  ASSERT_EQ(RegQueryValueExA(key, "B", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(std::string(data), std::string(900, 'x'));
}

TEST_F(RegTree, LoadPropAwayRereadsOneValue) {
  const std::string path = pel::reg::Subkey(pel::reg::kSettingKey, "Away");
  SetRegDword(HKEY_CURRENT_USER, path, "Volume", 1);
  CComPtr<IRegKeys> k = LoadTree(path);
  SetRegDword(HKEY_CURRENT_USER, path, "Volume", 8);
  SetRegString(HKEY_CURRENT_USER, path, "Later", "new");
  HKEY key = nullptr;
  RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_WRITE, &key);
  const BYTE blob[3] = {1, 2, 3};
  RegSetValueExA(key, "Blob", 0, REG_BINARY, blob, sizeof blob);
  RegCloseKey(key);

  LONG v = 0;
  EXPECT_EQ(k->LoadPropAway(CComBSTR("Volume")), S_OK);
  k->get_longProp(CComBSTR("Volume"), &v);
  EXPECT_EQ(v, 8);
  EXPECT_EQ(k->LoadPropAway(CComBSTR("Later")), S_OK);
  BSTR s = nullptr;
  k->get_strProp(CComBSTR("Later"), &s);
  EXPECT_EQ(Str(s), "new");
  EXPECT_EQ(k->LoadPropAway(CComBSTR("Blob")), E_FAIL);
  EXPECT_EQ(k->LoadPropAway(CComBSTR("Absent")), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(k->SavePropAway(CComBSTR("Volume")), E_NOTIMPL);
}

TEST_F(RegTree, ScriptsReachTheTreeByMemberName) {
  SetRegDword(HKEY_CURRENT_USER, pel::reg::Subkey(pel::reg::kSettingKey, "Script\\Child"), "N", 4);
  CComPtr<IRegKeys> k = LoadTree(pel::reg::Subkey(pel::reg::kSettingKey, "Script"));
  CComPtr<IDispatch> d;
  ASSERT_EQ(k->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d)), S_OK);
  CComVariant name("Speed"), value(static_cast<LONG>(12)), result;
  ASSERT_EQ(pel::InvokeByName(d, "LONGPROP", DISPATCH_PROPERTYPUT, {&name, &value}, nullptr), S_OK);
  ASSERT_EQ(pel::InvokeByName(d, "longProp", DISPATCH_PROPERTYGET, {&name}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 12);
  CComVariant child("child"), sub;
  ASSERT_EQ(pel::InvokeByName(d, "SubKey", DISPATCH_METHOD, {&child}, &sub), S_OK);
  ASSERT_EQ(sub.vt, VT_DISPATCH);
  CComVariant n("N"), got;
  ASSERT_EQ(pel::InvokeByName(sub.pdispVal, "longProp", DISPATCH_PROPERTYGET, {&n}, &got), S_OK);
  EXPECT_EQ(got.lVal, 4);
  CComVariant exists;
  ASSERT_EQ(pel::InvokeByName(d, "ExistProp", DISPATCH_PROPERTYGET, {&name}, &exists), S_OK);
  EXPECT_EQ(exists.vt, VT_BOOL);
  EXPECT_EQ(exists.boolVal, 1);
}

// The single-key object: load, change and save by name below its base path, through its
// own dispatch with its fixed member identifiers and argument checks.
TEST_F(RegTree, PrefKeyDispatch) {
  SetRegDword(HKEY_CURRENT_USER, pel::reg::Subkey(pel::reg::kSettingKey, "Display"), "Aspect", 1027);
  CComPtr<IPELPREFKEY> pref = Make<IPELPREFKEY>(CLSID_PELPREFKEY);
  CComPtr<IDispatch> d;
  ASSERT_EQ(pref->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d)), S_OK);

  struct NameRow {
    const char* name;
    DISPID id;
  } names[] = {{"longprop", 1}, {"PUT_LONGPROP", 1}, {"get_strProp", 2}, {"load", 3},
               {"Save", 4},     {"key", 5},          {"put_SubKey", 6}};
  for (const NameRow& r : names) {
    LPCSTR n[1] = {r.name};
    DISPID id = 0;
    EXPECT_EQ(d->GetIDsOfNames(IID_NULL, n, 1, 0, &id), S_OK) << r.name;
    EXPECT_EQ(id, r.id) << r.name;
  }
  LPCSTR unknown[2] = {"Load", "Nope"};
  DISPID ids[2] = {};
  EXPECT_EQ(d->GetIDsOfNames(IID_NULL, unknown, 2, 0, ids), DISP_E_UNKNOWNNAME);

  CComVariant root(
      static_cast<LONG>(static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(HKEY_CURRENT_USER))));
  ASSERT_EQ(pel::InvokeDispatch(d, 5, DISPATCH_PROPERTYPUT, {&root}, nullptr), S_OK);
  CComVariant key("Display");
  ASSERT_EQ(pel::InvokeDispatch(d, 3, DISPATCH_METHOD, {&key}, nullptr), S_OK);
  CComVariant valueName("Aspect"), got;
  ASSERT_EQ(pel::InvokeDispatch(d, 1, DISPATCH_PROPERTYGET, {&valueName}, &got), S_OK);
  EXPECT_EQ(got.vt, VT_I4);
  EXPECT_EQ(got.lVal, 1027);
  CComVariant wide("4105");  // text coerced to a number
  ASSERT_EQ(pel::InvokeDispatch(d, 1, DISPATCH_PROPERTYPUT, {&valueName, &wide}, nullptr), S_OK);
  ASSERT_EQ(pel::InvokeDispatch(d, 4, DISPATCH_METHOD, {&key}, nullptr), S_OK);
  DWORD stored = 0, size = sizeof stored;
  HKEY h = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, (pel::reg::Subkey(pel::reg::kSettingKey, "Display")).c_str(), 0, KEY_READ, &h),
            ERROR_SUCCESS);
  RegQueryValueExA(h, "Aspect", nullptr, nullptr, reinterpret_cast<BYTE*>(&stored), &size);
  RegCloseKey(h);
  EXPECT_EQ(stored, 4105u);
  CComVariant base;
  ASSERT_EQ(pel::InvokeDispatch(d, 6, DISPATCH_PROPERTYGET, {}, &base), S_OK);
  EXPECT_EQ(std::string(pel::BstrView(base.bstrVal)), pel::reg::kSettingKey);

  // Argument checks.
  EXPECT_EQ(d->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, nullptr, nullptr, nullptr),
            DISP_E_PARAMNOTOPTIONAL);
  CComVariant a, b, c;
  EXPECT_EQ(pel::InvokeDispatch(d, 1, DISPATCH_PROPERTYGET, {&a, &b, &c}, nullptr),
            DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(pel::InvokeDispatch(d, 5, DISPATCH_PROPERTYGET, {&a}, nullptr), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(pel::InvokeDispatch(d, 9, DISPATCH_METHOD, {}, nullptr), DISP_E_MEMBERNOTFOUND);
  CComVariant notNumber("abc");
  VARIANT args[2];
  args[0] = notNumber;  // the value, last argument first
  args[1] = valueName;
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{args, &put, 2, 1};
  UINT argErr = 99;
  EXPECT_EQ(d->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, &argErr),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 0u);
  DISPID named[2] = {DISPID_PROPERTYPUT, 7};
  DISPPARAMS twoNamed{args, named, 2, 2};
  EXPECT_EQ(d->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYPUT, &twoNamed, nullptr, nullptr, nullptr),
            DISP_E_NONAMEDARGS);

  UINT count = 9;
  EXPECT_EQ(d->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(d->GetTypeInfo(1, 0, nullptr), DISP_E_BADINDEX);

  // A joined path past the limit reads and writes nothing.
  EXPECT_EQ(pref->Load(CComBSTR(std::string(300, 'k'))), E_INVALIDARG);
  EXPECT_EQ(pref->Save(CComBSTR(std::string(300, 'k'))), E_INVALIDARG);
}

}  // namespace
