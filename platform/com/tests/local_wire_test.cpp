// The local servers' own framing of values, with no socket: each value is written for its
// declared type and read back; short, long, retyped or unknown values are refused.
#include "platform/com/local_wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using pel::comlocal::WireDecode;
using pel::comlocal::WireEncode;
using pel::comlocal::WireReader;
using pel::comlocal::WireWriter;

HRESULT Travel(const VARIANT& v, VARTYPE vt, CComVariant& out, std::string* bytes = nullptr) {
  WireWriter w;
  HRESULT hr = WireEncode(v, vt, QString(), w, nullptr);
  if (FAILED(hr)) return hr;
  if (bytes) *bytes = w.Bytes();
  WireReader r(w.Bytes());
  out.Clear();
  hr = WireDecode(r, vt, out, nullptr);
  if (SUCCEEDED(hr) && !r.AtEnd()) return E_UNEXPECTED;  // the reader must take exactly what was written
  return hr;
}

HRESULT Read(const std::string& bytes, VARTYPE vt) {
  WireReader r(bytes);
  CComVariant out;
  return WireDecode(r, vt, out, nullptr);
}

std::string Text(const VARIANT& v) {
  CComVariant s;
  if (FAILED(VariantChangeType(&s, &v, 0, VT_BSTR))) return "<" + std::to_string(v.vt) + ">";
  return std::string(pel::BstrView(s.bstrVal));
}

CComVariant Typed(const char* text, VARTYPE vt) {
  CComVariant s(text), out;
  EXPECT_EQ(VariantChangeType(&out, &s, 0, vt), S_OK) << text;
  return out;
}

TEST(LocalWire, EveryScalarTypeTravelsAsItself) {
  struct Case {
    VARTYPE vt;
    const char* value;
  } cases[] = {
      {VT_I2, "-32768"},       {VT_I4, "-2147483648"},          {VT_UI4, "4294967295"},
      {VT_I8, "-9000000000"},  {VT_UI8, "18000000000000000000"}, {VT_UI1, "255"},
      {VT_R4, "1.5"},          {VT_R8, "-0.125"},               {VT_BOOL, "-1"},
      {VT_BOOL, "0"},          {VT_BSTR, "録画予約 ok"},         {VT_BSTR, ""},
      {VT_INT, "-5"},          {VT_UINT, "7"},
  };
  for (const Case& c : cases) {
    const CComVariant in = Typed(c.value, c.vt);
    CComVariant out;
    ASSERT_EQ(Travel(in, c.vt, out), S_OK) << c.vt;
    EXPECT_EQ(out.vt, c.vt);
    EXPECT_EQ(Text(out), Text(in)) << c.vt;
  }
  CComVariant err, date, out;
  err.vt = VT_ERROR;
  err.scode = E_ACCESSDENIED;
  ASSERT_EQ(Travel(err, VT_ERROR, out), S_OK);
  EXPECT_EQ(out.vt, VT_ERROR);
  EXPECT_EQ(out.scode, E_ACCESSDENIED);
  date.vt = VT_DATE;
  date.date = 45000.5;
  ASSERT_EQ(Travel(date, VT_DATE, out), S_OK);
  EXPECT_EQ(out.vt, VT_DATE);
  EXPECT_EQ(out.date, 45000.5);
  // A failed call's out value (VT_EMPTY) travels as the type's zero.
  CComVariant nothing;
  ASSERT_EQ(Travel(nothing, VT_BSTR, out), S_OK);
  EXPECT_EQ(out.vt, VT_BSTR);
  EXPECT_EQ(Text(out), "");
}

TEST(LocalWire, VariantsCarryTheirTypeAndArraysTheirElements) {
  CComVariant empty, nul, i4(LONG(-7)), text("ＴＥＸＴ"), r8(2.25);
  nul.vt = VT_NULL;
  for (CComVariant* v : {&empty, &nul, &i4, &text, &r8}) {
    CComVariant out;
    ASSERT_EQ(Travel(*v, VT_VARIANT, out), S_OK) << v->vt;
    EXPECT_EQ(out.vt, v->vt);
    if (v->vt != VT_EMPTY && v->vt != VT_NULL) {
      EXPECT_EQ(Text(out), Text(*v));
    }
  }
  for (VARTYPE e : {VT_I2, VT_I4, VT_UI4, VT_I8, VT_UI8, VT_UI1, VT_R4, VT_R8, VT_BOOL, VT_BSTR}) {
    CComVariant arr;
    arr.vt = VT_ARRAY | e;
    arr.parray = SafeArrayCreateVector(e, 0, 3);
    for (LONG i = 0; i < 3; ++i) {
      CComVariant item = Typed(std::to_string(i + 1).c_str(), e);
      char* dst = static_cast<char*>(arr.parray->pvData) + i * arr.parray->cbElements;
      if (e == VT_BSTR) *reinterpret_cast<BSTR*>(dst) = pel::SysAllocString(std::string(pel::BstrView(item.bstrVal)));
      else std::memcpy(dst, &item.llVal, arr.parray->cbElements);
    }
    CComVariant out;
    ASSERT_EQ(Travel(arr, VT_ARRAY | e, out), S_OK) << e;
    ASSERT_EQ(out.vt, VT_ARRAY | e);
    ASSERT_EQ(out.parray->rgsabound[0].cElements, 3u);
    if (e == VT_BSTR) {
      EXPECT_EQ(pel::BstrView(static_cast<BSTR*>(out.parray->pvData)[2]), "3");
    } else {
      EXPECT_EQ(std::memcmp(out.parray->pvData, arr.parray->pvData, 3 * arr.parray->cbElements), 0) << e;
    }
    // Inside a variant too.
    ASSERT_EQ(Travel(arr, VT_VARIANT, out), S_OK) << e;
    EXPECT_EQ(out.vt, VT_ARRAY | e);
  }
  // An empty array, and an array value that is not one: both an empty array.
  CComVariant none, out;
  ASSERT_EQ(Travel(none, VT_ARRAY | VT_I4, out), S_OK);
  ASSERT_EQ(out.vt, VT_ARRAY | VT_I4);
  EXPECT_EQ(out.parray->rgsabound[0].cElements, 0u);
}

TEST(LocalWire, ShortLongAndRetypedValuesAreRefused) {
  std::string i4, text, arr, variant;
  CComVariant out, arrIn;
  ASSERT_EQ(Travel(CComVariant(LONG(5)), VT_I4, out, &i4), S_OK);
  ASSERT_EQ(Travel(CComVariant("seven"), VT_BSTR, out, &text), S_OK);
  ASSERT_EQ(Travel(CComVariant(LONG(5)), VT_VARIANT, out, &variant), S_OK);
  arrIn.vt = VT_ARRAY | VT_I8;
  arrIn.parray = SafeArrayCreateVector(VT_I8, 0, 4);
  ASSERT_EQ(Travel(arrIn, VT_ARRAY | VT_I8, out, &arr), S_OK);
  auto tagged = [](uint16_t tag, const std::string& rest) {
    std::string s(reinterpret_cast<const char*>(&tag), 2);
    return s + rest;
  };
  struct Case {
    std::string bytes;
    VARTYPE vt;
    HRESULT expected;
  } cases[] = {
      {i4.substr(0, 3), VT_I4, DISP_E_TYPEMISMATCH},                    // short
      {text.substr(0, text.size() - 1), VT_BSTR, DISP_E_TYPEMISMATCH},  // a text shorter than its length
      {std::string("\xff\xff\xff\xff", 4), VT_BSTR, DISP_E_TYPEMISMATCH},
      {arr.substr(0, arr.size() - 1), VT_ARRAY | VT_I8, DISP_E_TYPEMISMATCH},
      {std::string("\xff\xff\xff\x7f", 4), VT_ARRAY | VT_I4, DISP_E_TYPEMISMATCH},  // a count past the end
      {tagged(VT_BSTR, i4), VT_VARIANT, DISP_E_TYPEMISMATCH},                         // tag and value differ
      {tagged(VT_VARIANT, variant), VT_VARIANT, DISP_E_BADVARTYPE},                  // no variant in a variant
      {tagged(0x7777, i4), VT_VARIANT, DISP_E_BADVARTYPE},
      {tagged(VT_BYREF | VT_ARRAY | VT_I8, arr), VT_VARIANT, DISP_E_BADVARTYPE},  // an array, not a reference to one
      {tagged(0x1000 | VT_ARRAY | VT_I8, arr), VT_VARIANT, DISP_E_BADVARTYPE},
      {std::string("\x02", 1), VT_BOOL, DISP_E_TYPEMISMATCH},  // a truth value is 0 or 1
      {i4, VT_RECORD, DISP_E_BADVARTYPE},
      {std::string(), VT_DISPATCH, DISP_E_TYPEMISMATCH},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.bytes, c.vt), c.expected) << c.vt << " " << c.bytes.size();
  // Left over: the reader stops where the value ends, the caller sees the rest.
  WireReader r(i4 + "x");
  CComVariant v;
  EXPECT_EQ(WireDecode(r, VT_I4, v, nullptr), S_OK);
  EXPECT_FALSE(r.AtEnd());
  // An object reference needs the bus layer; a null one travels without it.
  CComVariant null;
  null.vt = VT_UNKNOWN;
  null.punkVal = nullptr;
  ASSERT_EQ(Travel(null, VT_UNKNOWN, out), S_OK);
  EXPECT_EQ(out.vt, VT_UNKNOWN);
  EXPECT_EQ(out.punkVal, nullptr);
}

}  // namespace
