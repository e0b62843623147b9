#include "platform/win/guid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

constexpr GUID kSource{0x9E7192EE, 0x3C47, 0x42D7, {0x8B, 0x95, 0x67, 0x40, 0x01, 0x6E, 0xF1, 0x6F}};

// Constants written as text are checked and converted while compiling.
static_assert(pel::MakeGuid("{9E7192EE-3C47-42D7-8B95-6740016EF16F}") == kSource);
static_assert(pel::MakeGuid("9e7192ee-3c47-42d7-8b95-6740016ef16f") == kSource);
static_assert(pel::MakeGuid("{00000000-0000-0000-0000-000000000000}") == GUID_NULL);
static_assert(GUID_NULL < kSource);

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

TEST(Guid, ParseTable) {
  struct Case {
    const char* text;
    pel::GuidBraces braces;
    bool ok;
  };
  using B = pel::GuidBraces;
  const Case cases[] = {
      {"{9E7192EE-3C47-42D7-8B95-6740016EF16F}", B::Required, true},
      {"{9e7192ee-3c47-42d7-8b95-6740016ef16f}", B::Required, true},
      {"{9e7192EE-3C47-42d7-8B95-6740016eF16F}", B::Required, true},
      {"9E7192EE-3C47-42D7-8B95-6740016EF16F", B::None, true},
      {"9E7192EE-3C47-42D7-8B95-6740016EF16F", B::Optional, true},
      {"{9E7192EE-3C47-42D7-8B95-6740016EF16F}", B::Optional, true},
      // The braces must be there, or not, as asked.
      {"9E7192EE-3C47-42D7-8B95-6740016EF16F", B::Required, false},
      {"{9E7192EE-3C47-42D7-8B95-6740016EF16F}", B::None, false},
      // Malformed texts.
      {"", B::Optional, false},
      {"{}", B::Optional, false},
      {"{9E7192EE-3C47-42D7-8B95-6740016EF16}", B::Required, false},     // one digit short
      {"{9E7192EE-3C47-42D7-8B95-6740016EF16F0}", B::Required, false},   // one digit long
      {"{9E7192EE-3C47-42D7-8B95-6740016EF16F} ", B::Required, false},   // trailing blank
      {" {9E7192EE-3C47-42D7-8B95-6740016EF16F}", B::Required, false},   // leading blank
      {"{9E7192EE-3C47-42D7-8B95-6740016EF16G}", B::Required, false},    // not a digit
      {"{9E7192EE-3C47-42D7-8B9556740016EF16F}", B::Required, false},    // dash missing
      {"{9E7192EE+3C47-42D7-8B95-6740016EF16F}", B::Required, false},    // wrong separator
      {"{9E7192E-E3C47-42D7-8B95-6740016EF16F}", B::Required, false},    // dash moved
      {"(9E7192EE-3C47-42D7-8B95-6740016EF16F)", B::Optional, false},    // wrong brackets
      {"{9E7192EE-3C47-42D7-8B95-6740016EF16F", B::Optional, false},     // unclosed
      {"{0x7192EE-3C47-42D7-8B95-6740016EF16F}", B::Required, false},    // prefix
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto g = pel::ParseGuid(std::string_view(c.text), c.braces);
    ASSERT_EQ(g.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*g, kSource);
    }
  }
}

TEST(Guid, ClsidAndIidFromStringResults) {
  struct Case {
    const char* text;
    HRESULT clsid;
    HRESULT iid;
  };
  const Case cases[] = {
      {"{9E7192EE-3C47-42D7-8B95-6740016EF16F}", S_OK, S_OK},
      {"{9e7192ee-3c47-42d7-8b95-6740016ef16f}", S_OK, S_OK},
      {"9E7192EE-3C47-42D7-8B95-6740016EF16F", CO_E_CLASSSTRING, E_INVALIDARG},
      {"", CO_E_CLASSSTRING, E_INVALIDARG},
      {"VELMORA.Thing.1", CO_E_CLASSSTRING, E_INVALIDARG},
      {"{9E7192EE-3C47-42D7-8B95-6740016EF16F}x", CO_E_CLASSSTRING, E_INVALIDARG},
      {"{9E7192EE-3C47-42D7-8B95-6740016EF1ZF}", CO_E_CLASSSTRING, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::u16string w = Wide(c.text);
    // A failed conversion leaves the null GUID, which the callers rely on.
    CLSID clsid = kSource;
    EXPECT_EQ(CLSIDFromString(w.c_str(), &clsid), c.clsid);
    EXPECT_EQ(clsid, c.clsid == S_OK ? kSource : GUID_NULL);
    IID iid = kSource;
    EXPECT_EQ(IIDFromString(w.c_str(), &iid), c.iid);
    EXPECT_EQ(iid, c.iid == S_OK ? kSource : GUID_NULL);
  }
  CLSID clsid = kSource;
  EXPECT_EQ(CLSIDFromString(nullptr, &clsid), CO_E_CLASSSTRING);
  EXPECT_EQ(clsid, GUID_NULL);
  EXPECT_EQ(CLSIDFromString(u"{9E7192EE-3C47-42D7-8B95-6740016EF16F}", nullptr), E_INVALIDARG);
  EXPECT_EQ(IIDFromString(nullptr, &clsid), E_INVALIDARG);
}

TEST(Guid, StringFromGuid2NeedsRoomForTheTerminator) {
  OLECHAR buffer[64];
  for (int cch : {0, 1, 38}) {
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(StringFromGUID2(kSource, buffer, cch), 0) << cch;
    EXPECT_EQ(buffer[0], u'#') << "nothing is written into a short buffer";
  }
  EXPECT_EQ(StringFromGUID2(kSource, nullptr, 64), 0);
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  ASSERT_EQ(StringFromGUID2(kSource, buffer, 39), 39);
  EXPECT_EQ(std::u16string(buffer), u"{9E7192EE-3C47-42D7-8B95-6740016EF16F}");
  EXPECT_EQ(buffer[39], u'#');
  ASSERT_EQ(StringFromGUID2(kSource, buffer, 128), 39);

  // What StringFromGUID2 writes, CLSIDFromString reads back.
  const GUID odd{0x00000001, 0x00A0, 0x0B00, {0x00, 0xFF, 0x10, 0x01, 0xAB, 0xCD, 0xEF, 0x09}};
  ASSERT_EQ(StringFromGUID2(odd, buffer, 128), 39);
  EXPECT_EQ(std::u16string(buffer), u"{00000001-00A0-0B00-00FF-1001ABCDEF09}");
  CLSID back{};
  ASSERT_EQ(CLSIDFromString(buffer, &back), S_OK);
  EXPECT_EQ(back, odd);
}

TEST(Guid, TextForms) {
  EXPECT_EQ(pel::GuidToString(kSource), "{9E7192EE-3C47-42D7-8B95-6740016EF16F}");
  EXPECT_EQ(pel::GuidToString(kSource, pel::GuidBraces::None, pel::GuidCase::Lower),
            "9e7192ee-3c47-42d7-8b95-6740016ef16f");
  EXPECT_EQ(pel::GuidToString(GUID_NULL), "{00000000-0000-0000-0000-000000000000}");
  EXPECT_EQ(pel::GuidToU16String(kSource), u"{9E7192EE-3C47-42D7-8B95-6740016EF16F}");
}

TEST(Guid, OrderAndHashSeeEveryByte) {
  // Identifiers that differ in one field or one byte each.
  std::set<GUID> ordered;
  std::unordered_set<GUID> hashed;
  std::vector<GUID> all;
  for (int field = 0; field < 11; ++field) {
    GUID g = kSource;
    if (field == 0) g.Data1 ^= 0x80000000u;
    else if (field == 1) g.Data2 ^= 1;
    else if (field == 2) g.Data3 ^= 0x100;
    else g.Data4[field - 3] ^= 0x01;
    all.push_back(g);
  }
  all.push_back(kSource);
  for (const GUID& g : all) {
    ordered.insert(g);
    hashed.insert(g);
  }
  EXPECT_EQ(ordered.size(), all.size());
  EXPECT_EQ(hashed.size(), all.size());
  // The order is by Data1 first, then Data2, Data3 and the bytes.
  const GUID a{1, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
  const GUID b{2, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
  EXPECT_LT(a, b);
  const GUID c{2, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  EXPECT_LT(b, c);
  EXPECT_TRUE(IsEqualGUID(c, c));
  EXPECT_FALSE(IsEqualCLSID(b, c));
}

TEST(Guid, CoCreateGuidGivesRandomVersionFour) {
  EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
  std::set<GUID> seen;
  for (int i = 0; i < 64; ++i) {
    GUID g{};
    ASSERT_EQ(CoCreateGuid(&g), S_OK);
    EXPECT_EQ(g.Data3 >> 12, 4);
    EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
    seen.insert(g);
  }
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
