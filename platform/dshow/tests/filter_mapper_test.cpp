// Filters registered through IFilterMapper2 live in the machine hive: another process
// finds them, sees them go, and passes over entries that are garbled.
#include "platform/dshow/device_interfaces.h"
#include "testkit/testkit.h"
#include "platform/dshow/filter_mapper.h"
#include "platform/dshow/media_types.h"
#include "platform/win/registry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

const CLSID kSplitter = pel::MakeGuid("{5E0A7C21-44B3-4F6E-9A1D-0C2B3A4D5E61}");
const CLSID kDecoder = pel::MakeGuid("{5E0A7C22-44B3-4F6E-9A1D-0C2B3A4D5E61}");
const GUID kCategory = pel::MakeGuid("{5E0A7C2F-44B3-4F6E-9A1D-0C2B3A4D5E61}");

struct HelperRun {
  int status = -1;
  std::string out;
};

// The helper program with args, its exit status and standard output.
HelperRun Helper(const std::vector<std::string>& args) {
  std::vector<std::string> all{std::string(PEL_HELPER_DIR) + "/filter_lookup"};
  all.insert(all.end(), args.begin(), args.end());
  const auto run = pel::testkit::RunProgram(all);
  HelperRun r;
  r.status = run.exitCode;
  r.out = run.out;
  return r;
}

std::string G(const GUID& g) { return pel::GuidToString(g); }
std::string InstanceKey(const GUID& category, const CLSID& clsid) {
  return "SOFTWARE\\Classes\\CLSID\\" + G(category) + "\\Instance\\" + G(clsid);
}

CComPtr<IFilterMapper2> Mapper() {
  CComPtr<IFilterMapper2> m;
  EXPECT_EQ(pel::CreateFilterMapper2(IFilterMapper2::kIid, reinterpret_cast<void**>(&m)), S_OK);
  return m;
}

// A splitter in the ordinary category (pins of version 1, with names) and a decoder in
// a category of its own (pins of version 2).
void RegisterBoth(IFilterMapper2* mapper) {
  static const REGPINTYPES in[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_PROGRAM},
                                   {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1System}};
  static const REGPINTYPES video[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO}};
  static const REGFILTERPINS pins[] = {{u"In", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 2, in},
                                       {u"", FALSE, TRUE, TRUE, TRUE, nullptr, nullptr, 1, video}};
  REGFILTER2 reg{};
  reg.dwVersion = 1;
  reg.dwMerit = 0x600001;
  reg.cPins = 2;
  reg.rgPins = pins;
  ASSERT_EQ(mapper->RegisterFilter(kSplitter, u"Test Splitter", nullptr, &CLSID_LegacyAmFilterCategory, nullptr, &reg),
            S_OK);

  static const REGFILTERPINS2 pins2[] = {{REG_PINFLAG_B_RENDERER, 1, 1, video, 0, nullptr, nullptr}};
  REGFILTER2 reg2{};
  reg2.dwVersion = 2;
  reg2.dwMerit = MERIT_PREFERRED;
  reg2.cPins2 = 1;
  reg2.rgPins2 = pins2;
  ASSERT_EQ(mapper->RegisterFilter(kDecoder, u"Test Décodeur", nullptr, &kCategory, nullptr, &reg2), S_OK);
}

TEST(FilterMapperHive, RegistrationReachesAnotherProcessUntilUnregistered) {
  auto mapper = Mapper();
  RegisterBoth(mapper);

  HelperRun r = Helper({"lookup", G(kSplitter)});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, G(kSplitter) + " 00600001 Test Splitter\n"
                   "category " + G(CLSID_LegacyAmFilterCategory) + "\n"
                   "pin \"In\" in\n"
                   "  " + G(MEDIATYPE_Stream) + " " + G(MEDIASUBTYPE_MPEG2_PROGRAM) + "\n"
                   "  " + G(MEDIATYPE_Stream) + " " + G(MEDIASUBTYPE_MPEG1System) + "\n"
                   "pin \"\" out zero many\n"
                   "  " + G(MEDIATYPE_Video) + " " + G(MEDIASUBTYPE_MPEG2_VIDEO) + "\n");
  r = Helper({"lookup", G(kDecoder)});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, G(kDecoder) + " 00800000 Test Décodeur\n"
                   "category " + G(kCategory) + "\n"
                   "pin \"\" in rendered\n"
                   "  " + G(MEDIATYPE_Video) + " " + G(MEDIASUBTYPE_MPEG2_VIDEO) + "\n");

  struct Case {
    GUID major, minor;
    std::string found;
  } cases[] = {
      {MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1System, G(kSplitter) + " 00600001 Test Splitter\n"},
      {MEDIATYPE_Stream, GUID_NULL, G(kSplitter) + " 00600001 Test Splitter\n"},
      {MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO, G(kDecoder) + " 00800000 Test Décodeur\n"},  // an input pin
      {MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_TRANSPORT, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(G(c.minor));
    r = Helper({"match", G(c.major), G(c.minor)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.found);
  }
  EXPECT_EQ(Helper({"category", G(kCategory)}).out, G(kDecoder) + " 00800000 Test Décodeur\n");

  // Unregistering in the wrong category finds nothing; in its own it removes the entry.
  EXPECT_EQ(mapper->UnregisterFilter(&kCategory, nullptr, kSplitter), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  ASSERT_EQ(mapper->UnregisterFilter(nullptr, nullptr, kSplitter), S_OK);
  EXPECT_EQ(Helper({"lookup", G(kSplitter)}).status, 1);
  EXPECT_EQ(Helper({"match", G(MEDIATYPE_Stream), G(MEDIASUBTYPE_MPEG1System)}).out, "");
  EXPECT_FALSE(pel::LookupFilter(kSplitter));
  EXPECT_EQ(mapper->UnregisterFilter(nullptr, nullptr, kSplitter), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  ASSERT_EQ(mapper->UnregisterFilter(&kCategory, nullptr, kDecoder), S_OK);
  EXPECT_EQ(Helper({"category", G(kCategory)}).out, "");
}

TEST(FilterMapperHive, ChangesOfAnotherProcessShowAtTheNextLookup) {
  const CLSID other = pel::MakeGuid("{5E0A7C23-44B3-4F6E-9A1D-0C2B3A4D5E61}");
  EXPECT_FALSE(pel::LookupFilter(other));  // this process has read the hive now
  ASSERT_EQ(Helper({"register", G(other), "Other", "0x600000", G(MEDIATYPE_Audio), G(MEDIASUBTYPE_PCM)}).status, 0);
  auto f = pel::LookupFilter(other);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->name, u"Other");
  ASSERT_EQ(f->pins.size(), 1u);
  pel::FilterQuery q;
  q.inputNeeded = true;
  q.inputTypes = {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}};
  ASSERT_EQ(pel::MatchFilters(q).size(), 1u);
  ASSERT_EQ(Helper({"unregister", G(other)}).status, 0);
  EXPECT_FALSE(pel::LookupFilter(other));
  EXPECT_TRUE(pel::MatchFilters(q).empty());
}

TEST(FilterMapperHive, RegisteringTwiceLeavesOneEntryAndTheProcessEntryWins) {
  auto mapper = Mapper();
  RegisterBoth(mapper);
  RegisterBoth(mapper);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, ("SOFTWARE\\Classes\\CLSID\\" + G(kCategory) + "\\Instance").c_str(), 0,
                          KEY_READ, &key),
            ERROR_SUCCESS);
  DWORD subKeys = 0;
  RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr);
  RegCloseKey(key);
  EXPECT_EQ(subKeys, 1u);
  EXPECT_EQ(Helper({"category", G(kCategory)}).out, G(kDecoder) + " 00800000 Test Décodeur\n");

  // The same filter entered in this process's own table, in the same category.
  pel::RegFilter own;
  own.clsid = kDecoder;
  own.name = u"Own Decoder";
  own.merit = MERIT_NORMAL;
  own.categories = {kCategory};
  ASSERT_EQ(pel::RegisterFilter(own), S_OK);
  const auto listed = pel::FiltersInCategory(kCategory);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, u"Own Decoder");
  EXPECT_EQ(pel::LookupFilter(kDecoder)->name, u"Own Decoder");
  // Another process has only the hive's entry.
  EXPECT_EQ(Helper({"category", G(kCategory)}).out, G(kDecoder) + " 00800000 Test Décodeur\n");
  EXPECT_EQ(pel::UnregisterFilter(kDecoder), S_OK);
  EXPECT_EQ(pel::LookupFilter(kDecoder)->name, u"Test Décodeur");
  mapper->UnregisterFilter(nullptr, nullptr, kSplitter);
  mapper->UnregisterFilter(&kCategory, nullptr, kDecoder);
}

TEST(FilterMapperHive, GarbledEntriesAreLeftOut) {
  auto mapper = Mapper();
  RegisterBoth(mapper);
  const std::string key = InstanceKey(CLSID_LegacyAmFilterCategory, kSplitter);
  std::vector<BYTE> data(4096);
  {
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
    DWORD type = 0, size = static_cast<DWORD>(data.size());
    ASSERT_EQ(RegQueryValueExA(k, "FilterData", nullptr, &type, data.data(), &size), ERROR_SUCCESS);
    RegCloseKey(k);
    ASSERT_EQ(type, REG_BINARY);
    data.resize(size);
  }
  auto changed = [&](size_t at, std::vector<BYTE> bytes) {
    std::vector<BYTE> v = data;
    std::copy(bytes.begin(), bytes.end(), v.begin() + static_cast<std::ptrdiff_t>(at));
    return v;
  };
  auto cut = [&](size_t n) { return std::vector<BYTE>(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n)); };
  std::vector<BYTE> longer = data;
  longer.push_back(0);
  const std::string text = "{not a guid}";
  struct Case {
    const char* what;
    const char* value;
    DWORD type;
    std::vector<BYTE> bytes;
  } cases[] = {
      {"cut short", "FilterData", REG_BINARY, cut(data.size() - 1)},
      {"only the mark", "FilterData", REG_BINARY, cut(3)},
      {"a byte too many", "FilterData", REG_BINARY, longer},
      {"another mark", "FilterData", REG_BINARY, changed(0, {'X'})},
      {"pin count past the bound", "FilterData", REG_BINARY, changed(4, {0x41, 0, 0, 0})},
      {"pin name past the bound", "FilterData", REG_BINARY, changed(12, {0xFF, 0xFF, 0xFF, 0xFF})},
      {"types past the end", "FilterData", REG_BINARY, changed(16, {0x00, 0x01, 0, 0})},
      {"pins as text", "FilterData", REG_SZ, {'a', 0}},
      {"merit as text", "Merit", REG_SZ, {'1', 0}},
      {"merit as bytes", "Merit", REG_BINARY, {1, 0, 0, 0}},
      {"class not a GUID", "CLSID", REG_SZ, std::vector<BYTE>(text.begin(), text.end() + 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegisterBoth(mapper);
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_SET_VALUE, &k), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(k, c.value, 0, c.type, c.bytes.data(), static_cast<DWORD>(c.bytes.size())),
              ERROR_SUCCESS);
    RegCloseKey(k);
    // A fresh process reads the hive: the garbled entry is left out, the sound one is there.
    EXPECT_EQ(Helper({"lookup", G(kSplitter)}).status, 1);
    EXPECT_EQ(Helper({"category", G(kCategory)}).out, G(kDecoder) + " 00800000 Test Décodeur\n");
  }
  // An entry without pins is listed in its category and matches no type.
  RegisterBoth(mapper);
  ASSERT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, key.c_str()), ERROR_SUCCESS);
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  const std::string clsid = G(kSplitter);
  const DWORD merit = MERIT_NORMAL;
  RegSetValueExA(k, "CLSID", 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid.c_str()), static_cast<DWORD>(clsid.size() + 1));
  RegSetValueExA(k, "Merit", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&merit), sizeof merit);
  RegCloseKey(k);
  EXPECT_EQ(Helper({"category", G(CLSID_LegacyAmFilterCategory)}).out, G(kSplitter) + " 00600000 \n");
  EXPECT_EQ(Helper({"match", G(MEDIATYPE_Stream), G(MEDIASUBTYPE_MPEG1System)}).out, "");
}

TEST(FilterMapperHive, ARegistrationTheHiveRefusesFails) {
  auto mapper = Mapper();
  RegisterBoth(mapper);  // the hive file exists now
  const std::string hive = pel::RegistryHivePath(HKEY_LOCAL_MACHINE).string();
  ASSERT_EQ(::chmod(hive.c_str(), 0444), 0);
  REGFILTER2 none{};
  none.dwVersion = 2;
  none.dwMerit = MERIT_NORMAL;
  const CLSID other = pel::MakeGuid("{5E0A7C24-44B3-4F6E-9A1D-0C2B3A4D5E61}");
  EXPECT_EQ(mapper->RegisterFilter(other, u"X", nullptr, nullptr, nullptr, &none), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  EXPECT_EQ(mapper->UnregisterFilter(nullptr, nullptr, kSplitter), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  ASSERT_EQ(::chmod(hive.c_str(), 0644), 0);
  EXPECT_FALSE(pel::LookupFilter(other));
  EXPECT_TRUE(pel::LookupFilter(kSplitter));
  // An instance name that is not a plain key name is refused.
  EXPECT_EQ(mapper->RegisterFilter(other, u"X", nullptr, nullptr, u"a\\b", &none), E_INVALIDARG);
}

}  // namespace
