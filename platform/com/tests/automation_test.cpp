// BSTR, VARIANT coercions and SAFEARRAY behaviour.
#include "platform/com/automation.h"
#include "platform/com/dispatch.h"
#include "platform/win/win_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

TEST(Bstr, KeepsByteLengthAndEmbeddedNul) {
  BSTR s = SysAllocStringLen("a\0b", 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(s[3], '\0');
  EXPECT_EQ(pel::BstrView(s), std::string_view("a\0b", 3));
  EXPECT_TRUE(SysReAllocString(&s, "録画"));
  EXPECT_EQ(SysStringLen(s), 6u);  // UTF-8 bytes
  SysFreeString(s);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  CComBSTR a("x"), b(a);
  EXPECT_EQ(b, "x");
  EXPECT_NE(static_cast<BSTR>(a), static_cast<BSTR>(b));
}

struct Change {
  CComVariant from;
  VARTYPE to;
  USHORT flags;
  HRESULT hr;
  std::string text;  // the result converted to text for comparison, when hr succeeds
};

std::string AsText(const VARIANT& v) {
  switch (v.vt) {
    case VT_EMPTY: return "<empty>";
    case VT_NULL: return "<null>";
    case VT_BSTR: return "s:" + std::string(pel::BstrView(v.bstrVal));
    case VT_BOOL: return v.boolVal == VARIANT_TRUE ? "b:true" : v.boolVal == VARIANT_FALSE ? "b:false" : "b:bad";
    case VT_I2: return "i2:" + std::to_string(v.iVal);
    case VT_I4: return "i4:" + std::to_string(v.lVal);
    case VT_UI4: return "ui4:" + std::to_string(v.ulVal);
    case VT_I8: return "i8:" + std::to_string(v.llVal);
    case VT_UI1: return "ui1:" + std::to_string(v.bVal);
    case VT_R8: {
      char b[64];
      snprintf(b, sizeof b, "r8:%.17g", v.dblVal);
      return b;
    }
    case VT_DATE: {
      char b[64];
      snprintf(b, sizeof b, "date:%.6f", v.date);
      return b;
    }
    default: return "vt" + std::to_string(v.vt);
  }
}

CComVariant Null() {
  CComVariant v;
  v.vt = VT_NULL;
  return v;
}

TEST(VariantChangeType, CoercionTable) {
  const Change cases[] = {
      {CComVariant(LONG(42)), VT_BSTR, 0, S_OK, "s:42"},
      {CComVariant(LONG(-7)), VT_UI4, 0, DISP_E_OVERFLOW, ""},
      {CComVariant(LONG(70000)), VT_I2, 0, DISP_E_OVERFLOW, ""},
      {CComVariant(LONG(-32768)), VT_I2, 0, S_OK, "i2:-32768"},
      {CComVariant(ULONG(4294967295u)), VT_I4, 0, DISP_E_OVERFLOW, ""},
      {CComVariant(ULONG(4294967295u)), VT_I8, 0, S_OK, "i8:4294967295"},
      {CComVariant(2.5), VT_I4, 0, S_OK, "i4:2"},   // half to even
      {CComVariant(3.5), VT_I4, 0, S_OK, "i4:4"},
      {CComVariant(-2.5), VT_I4, 0, S_OK, "i4:-2"},
      {CComVariant(2.6), VT_I4, 0, S_OK, "i4:3"},
      {CComVariant(1e10), VT_I4, 0, DISP_E_OVERFLOW, ""},
      {CComVariant(std::nan("")), VT_I4, 0, DISP_E_OVERFLOW, ""},
      {CComVariant(0.1), VT_BSTR, 0, S_OK, "s:0.1"},
      {CComVariant(1e20), VT_BSTR, 0, S_OK, "s:1E+20"},
      {CComVariant(true), VT_BSTR, 0, S_OK, "s:-1"},
      {CComVariant(true), VT_BSTR, VARIANT_ALPHABOOL, S_OK, "s:True"},
      {CComVariant(false), VT_I4, 0, S_OK, "i4:0"},
      {CComVariant(true), VT_I4, 0, S_OK, "i4:-1"},
      {CComVariant(LONG(5)), VT_BOOL, 0, S_OK, "b:true"},
      {CComVariant(0.0), VT_BOOL, 0, S_OK, "b:false"},
      {CComVariant(" 123 "), VT_I4, 0, S_OK, "i4:123"},
      {CComVariant("-5"), VT_UI4, 0, DISP_E_OVERFLOW, ""},
      {CComVariant("12abc"), VT_I4, 0, DISP_E_TYPEMISMATCH, ""},
      {CComVariant(""), VT_I4, 0, DISP_E_TYPEMISMATCH, ""},
      {CComVariant("0x10"), VT_I4, 0, DISP_E_TYPEMISMATCH, ""},
      {CComVariant("inf"), VT_R8, 0, DISP_E_TYPEMISMATCH, ""},
      {CComVariant("99999999999999999999"), VT_I8, 0, DISP_E_OVERFLOW, ""},
      {CComVariant("18446744073709551615"), VT_I8, 0, DISP_E_OVERFLOW, ""},
      {CComVariant("2.5"), VT_I4, 0, S_OK, "i4:2"},
      {CComVariant("1.25e2"), VT_R8, 0, S_OK, "r8:125"},
      {CComVariant("TRUE"), VT_BOOL, 0, S_OK, "b:true"},
      {CComVariant("false"), VT_BOOL, 0, S_OK, "b:false"},
      {CComVariant("true"), VT_I4, 0, DISP_E_TYPEMISMATCH, ""},
      {CComVariant("256"), VT_UI1, 0, DISP_E_OVERFLOW, ""},
      {CComVariant(), VT_I4, 0, S_OK, "i4:0"},
      {CComVariant(), VT_BSTR, 0, S_OK, "s:"},
      {Null(), VT_I4, 0, DISP_E_TYPEMISMATCH, ""},
      {Null(), VT_BSTR, 0, DISP_E_TYPEMISMATCH, ""},
      {Null(), VT_NULL, 0, S_OK, "<null>"},
      {CComVariant(LONG(1)), VT_EMPTY, 0, S_OK, "<empty>"},
      {CComVariant(LONGLONG(1) << 40), VT_R8, 0, S_OK, "r8:1099511627776"},
      {CComVariant(45000.5), VT_DATE, 0, S_OK, "date:45000.500000"},
      {CComVariant(1e9), VT_DATE, 0, DISP_E_OVERFLOW, ""},
      {CComVariant::Date(45000.5), VT_R8, 0, S_OK, "r8:45000.5"},
      {CComVariant("2023-03-15 12:00:00"), VT_DATE, 0, S_OK, "date:45000.500000"},
      {CComVariant("2023-03-15"), VT_DATE, 0, S_OK, "date:45000.000000"},
      {CComVariant("15/03/2023"), VT_DATE, 0, DISP_E_TYPEMISMATCH, ""},
      {CComVariant::Date(45000.5), VT_BSTR, 0, S_OK, "s:2023-03-15 12:00:00"},
      {CComVariant::Date(45000.0), VT_BSTR, 0, S_OK, "s:2023-03-15"},
  };
  for (const Change& c : cases) {
    SCOPED_TRACE(AsText(c.from) + " -> vt" + std::to_string(c.to));
    CComVariant out(LONG(-99));
    HRESULT hr = VariantChangeType(&out, &c.from, c.flags, c.to);
    EXPECT_EQ(hr, c.hr);
    if (SUCCEEDED(c.hr)) EXPECT_EQ(AsText(out), c.text);
    else EXPECT_EQ(AsText(out), "i4:-99");  // untouched on failure
  }
}

TEST(VariantChangeType, InPlaceAndByReference) {
  CComVariant v("17");
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
  EXPECT_EQ(AsText(v), "i4:17");

  BSTR text = SysAllocString("3.5");
  VARIANT ref = pel::MakeByRef(VT_BSTR, &text);
  CComVariant out;
  ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_R8), S_OK);
  EXPECT_EQ(AsText(out), "r8:3.5");
  SysFreeString(text);

  // A by-reference variant owns nothing: clearing it leaves the target alone.
  LONG n = 5;
  VARIANT r = pel::MakeByRef(VT_I4, &n);
  EXPECT_EQ(VariantClear(&r), S_OK);
  EXPECT_EQ(n, 5);

  VARIANT bad;
  VariantInit(&bad);
  bad.vt = 0x0FFF;
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
}

// An object whose value property (DISPID 0) is 12.
class CValueObject final : public pel::CComObjectBase<CValueObject, IDispatch> {
 public:
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPCSTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* r, EXCEPINFO*, UINT*) override {
    if (id != DISPID_VALUE || !(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
    r->vt = VT_I4;
    r->lVal = 12;
    return S_OK;
  }
};

TEST(VariantChangeType, ObjectThroughItsValueProperty) {
  auto* obj = new CValueObject();
  CComVariant v(static_cast<IDispatch*>(obj));
  obj->Release();
  CComVariant out;
  ASSERT_EQ(VariantChangeType(&out, &v, 0, VT_BSTR), S_OK);
  EXPECT_EQ(AsText(out), "s:12");
  EXPECT_EQ(VariantChangeType(&out, &v, VARIANT_NOVALUEPROP, VT_BSTR), DISP_E_TYPEMISMATCH);
  ASSERT_EQ(VariantChangeType(&out, &v, 0, VT_UNKNOWN), S_OK);
  EXPECT_EQ(out.vt, VT_UNKNOWN);
}

TEST(SafeArray, VectorOfBstrCopiesInAndOut) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 1, 3);
  ASSERT_NE(psa, nullptr);
  LONG lo = 0, hi = 0;
  ASSERT_EQ(SafeArrayGetLBound(psa, 1, &lo), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(psa, 1, &hi), S_OK);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 3);
  EXPECT_EQ(SafeArrayGetLBound(psa, 2, &lo), DISP_E_BADINDEX);
  CComBSTR names[] = {"北海道", "青森", "岩手"};
  for (LONG i = 1; i <= 3; ++i) ASSERT_EQ(SafeArrayPutElement(psa, &i, static_cast<BSTR>(names[i - 1])), S_OK);
  LONG bad[] = {0};
  EXPECT_EQ(SafeArrayPutElement(psa, bad, static_cast<BSTR>(names[0])), DISP_E_BADINDEX);
  bad[0] = 4;
  BSTR got = nullptr;
  EXPECT_EQ(SafeArrayGetElement(psa, bad, &got), DISP_E_BADINDEX);
  LONG two = 2;
  ASSERT_EQ(SafeArrayGetElement(psa, &two, &got), S_OK);
  EXPECT_EQ(pel::BstrView(got), "青森");
  EXPECT_NE(got, static_cast<BSTR>(names[1]));
  SysFreeString(got);

  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(psa, &copy), S_OK);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(copy, &data), S_OK);
  EXPECT_EQ(pel::BstrView(static_cast<BSTR*>(data)[2]), "岩手");
  EXPECT_EQ(SafeArrayDestroy(copy), DISP_E_ARRAYISLOCKED);
  ASSERT_EQ(SafeArrayUnaccessData(copy), S_OK);
  EXPECT_EQ(SafeArrayUnaccessData(copy), E_UNEXPECTED);
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);

  SAFEARRAYBOUND shorter{1, 1};
  ASSERT_EQ(SafeArrayRedim(psa, &shorter), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(psa, 1, &hi), S_OK);
  EXPECT_EQ(hi, 1);
  SAFEARRAYBOUND longer{4, 1};
  ASSERT_EQ(SafeArrayRedim(psa, &longer), S_OK);
  LONG four = 4;
  ASSERT_EQ(SafeArrayGetElement(psa, &four, &got), S_OK);
  EXPECT_EQ(got, nullptr);  // new elements are empty
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArray, InterfacesAreReferencedAndReleased) {
  auto* obj = new CValueObject();
  SAFEARRAY* psa = SafeArrayCreateVector(VT_DISPATCH, 0, 2);
  LONG i = 0;
  ASSERT_EQ(SafeArrayPutElement(psa, &i, static_cast<IDispatch*>(obj)), S_OK);
  i = 1;
  ASSERT_EQ(SafeArrayPutElement(psa, &i, static_cast<IDispatch*>(obj)), S_OK);
  EXPECT_EQ(obj->AddRef(), 4u);  // ours, two elements, this AddRef
  obj->Release();
  {
    CComVariant v;
    v.vt = VT_ARRAY | VT_DISPATCH;
    v.parray = psa;  // the variant owns the array now
    CComVariant copy(v);
    EXPECT_EQ(obj->AddRef(), 6u);
    obj->Release();
  }
  EXPECT_EQ(obj->Release(), 0u);
}

TEST(SafeArray, TwoDimensionsAndBadShapes) {
  SAFEARRAYBOUND b[2] = {{3, 0}, {2, 10}};
  SAFEARRAY* psa = SafeArrayCreate(VT_I4, 2, b);
  ASSERT_NE(psa, nullptr);
  for (LONG y = 10; y < 12; ++y)
    for (LONG x = 0; x < 3; ++x) {
      LONG idx[2] = {x, y};
      LONG v = y * 100 + x;
      ASSERT_EQ(SafeArrayPutElement(psa, idx, &v), S_OK);
    }
  EXPECT_EQ(static_cast<LONG*>(psa->pvData)[4], 1101);  // x runs fastest
  SafeArrayDestroy(psa);
  EXPECT_EQ(SafeArrayCreate(VT_I4, 0, b), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_RECORD, 1, b), nullptr);
  SAFEARRAYBOUND huge[2] = {{0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}};
  SAFEARRAYBOUND* hp = huge;
  SAFEARRAY* big = SafeArrayCreate(VT_VARIANT, 2, hp);
  if (big) SafeArrayDestroy(big);  // either refused or (never) allocated; must not crash
  SUCCEED();
}

}  // namespace

// Plain records (no BSTR or interface fields) travel as bytes: made, put, got and copied.
TEST(SafeArray, RecordVectorsCopyTheirBytes) {
  struct Rec {
    DWORD a;
    char16_t name[40];
    DWORD b;
  };
  EXPECT_EQ(pel::SafeArrayCreateRecordVector(0, 0, 3), nullptr);
  SAFEARRAY* psa = pel::SafeArrayCreateRecordVector(sizeof(Rec), 0, 3);
  ASSERT_NE(psa, nullptr);
  EXPECT_EQ(psa->vt, VT_RECORD);
  EXPECT_EQ(SafeArrayGetElemsize(psa), sizeof(Rec));
  Rec r{7, u"a record longer than a VARIANT", 9};
  LONG i = 2;
  ASSERT_EQ(SafeArrayPutElement(psa, &i, &r), S_OK);
  EXPECT_EQ(SafeArrayPutElement(psa, &i, nullptr), E_INVALIDARG);
  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(psa, &copy), S_OK);
  Rec back{};
  ASSERT_EQ(SafeArrayGetElement(copy, &i, &back), S_OK);
  EXPECT_EQ(back.a, 7u);
  EXPECT_EQ(back.b, 9u);
  EXPECT_EQ(std::u16string(back.name), u"a record longer than a VARIANT");
  i = 0;
  ASSERT_EQ(SafeArrayGetElement(copy, &i, &back), S_OK);
  EXPECT_EQ(back.a, 0u);
  SafeArrayDestroy(copy);
  SafeArrayDestroy(psa);
  SAFEARRAY* empty = pel::SafeArrayCreateRecordVector(sizeof(Rec), 0, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->rgsabound[0].cElements, 0u);
  SafeArrayDestroy(empty);
}
