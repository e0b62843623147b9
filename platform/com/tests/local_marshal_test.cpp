// The local servers' marshalling, with no bus: each value is encoded for its declared
// type, travels through a private peer-to-peer connection and is decoded on the other
// side; values of another D-Bus type than the declared one are refused.
#include "peer_loopback.h"
#include "platform/com/local_marshal.h"

#include <QDBusArgument>
#include <QDBusVariant>

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>

namespace {

using pel::comlocal::Decode;
using pel::comlocal::Encode;

struct Received {
  std::mutex mutex;
  HRESULT hr = E_FAIL;
  CComVariant value;
};

Received& Last() {
  static Received r;
  return r;
}

comtest::CPeerLoopback& Loop() {
  static int argc = 1;
  static char name[] = "local_marshal_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  (void)app;
  static comtest::CPeerLoopback* loop = [] {
    auto* l = new comtest::CPeerLoopback();
    // Arguments: the declared VARTYPE (q), then the value.
    const bool ok = l->Start([](const QDBusMessage& m) {
      const QList<QVariant> args = m.arguments();
      std::lock_guard lock(Last().mutex);
      Last().value.Clear();
      Last().hr = args.size() == 2 ? Decode(args.at(1), static_cast<VARTYPE>(args.at(0).value<quint16>()), Last().value,
                                            nullptr)
                                   : E_INVALIDARG;
      return QList<QVariant>{QVariant::fromValue<qint32>(Last().hr)};
    });
    EXPECT_TRUE(ok);
    return l;
  }();
  return *loop;
}

// Sends v encoded as vt; what the other side decoded.
HRESULT Travel(const VARIANT& v, VARTYPE vt, CComVariant& out) {
  QVariant encoded;
  HRESULT hr = Encode(v, vt, QString(), encoded, nullptr);
  if (FAILED(hr)) return hr;
  const QDBusMessage reply = Loop().RoundTrip({QVariant::fromValue<quint16>(vt), encoded});
  if (reply.type() != QDBusMessage::ReplyMessage) return E_UNEXPECTED;
  std::lock_guard lock(Last().mutex);
  VariantCopy(&out, &Last().value);
  return Last().hr;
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

TEST(LocalMarshal, EveryScalarTypeTravelsAsItself) {
  struct Case {
    VARTYPE vt;
    const char* value;
  } cases[] = {
      {VT_I2, "-32768"},       {VT_I4, "-2147483648"},          {VT_UI4, "4294967295"},
      {VT_I8, "-9000000000"},  {VT_UI8, "18000000000000000000"}, {VT_UI1, "255"},
      {VT_R4, "1.5"},          {VT_R8, "-0.125"},               {VT_BOOL, "-1"},
      {VT_BSTR, "録画予約 ok"}, {VT_BSTR, ""},                   {VT_ERROR, "-2147024891"},
      {VT_DATE, "45000.5"},
  };
  for (const Case& c : cases) {
    CComVariant in;
    if (c.vt == VT_ERROR) {
      in.vt = VT_ERROR;
      in.scode = static_cast<HRESULT>(std::stol(c.value));
    } else if (c.vt == VT_DATE) {
      in.vt = VT_DATE;
      in.date = std::stod(c.value);
    } else {
      in = Typed(c.value, c.vt);
    }
    CComVariant out;
    ASSERT_EQ(Travel(in, c.vt, out), S_OK) << c.vt;
    EXPECT_EQ(out.vt, c.vt);
    if (c.vt == VT_ERROR) EXPECT_EQ(out.scode, in.scode);
    else if (c.vt == VT_DATE) EXPECT_EQ(out.date, 45000.5);
    else EXPECT_EQ(Text(out), Text(in)) << c.vt;
  }
}

TEST(LocalMarshal, VariantsCarryTheirTypeAndArraysTheirElements) {
  CComVariant empty, nul, i4(LONG(-7)), text("ＴＥＸＴ"), r8(2.25);
  nul.vt = VT_NULL;
  for (CComVariant* v : {&empty, &nul, &i4, &text, &r8}) {
    CComVariant out;
    ASSERT_EQ(Travel(*v, VT_VARIANT, out), S_OK) << v->vt;
    EXPECT_EQ(out.vt, v->vt);
    if (v->vt != VT_EMPTY && v->vt != VT_NULL) EXPECT_EQ(Text(out), Text(*v));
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
  }
}

TEST(LocalMarshal, AValueOfAnotherTypeIsRefused) {
  // Sent as raw D-Bus values, decoded as a declared type they are not.
  auto raw = [](const QVariant& value, VARTYPE vt) {
    const QDBusMessage reply = Loop().RoundTrip({QVariant::fromValue<quint16>(vt), value});
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().at(0).toInt() : E_UNEXPECTED;
  };
  auto tagged = [](quint16 tag, const QVariant& inner) {
    QDBusArgument a;
    a.beginStructure();
    a << tag << QDBusVariant(inner);
    a.endStructure();
    return QVariant::fromValue(a);
  };
  EXPECT_EQ(raw(tagged(VT_I4, QStringLiteral("seven")), VT_VARIANT), DISP_E_TYPEMISMATCH);  // tag and value differ
  EXPECT_EQ(raw(tagged(VT_VARIANT, 1), VT_VARIANT), DISP_E_BADVARTYPE);                      // no variant in a variant
  EXPECT_EQ(raw(tagged(0x7777, 1), VT_VARIANT), DISP_E_BADVARTYPE);
  EXPECT_EQ(raw(QStringLiteral("x"), VT_VARIANT), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(raw(QStringLiteral("x"), VT_DISPATCH), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(raw(QVariant::fromValue<qint32>(1), VT_ARRAY | VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(raw(QVariant::fromValue<qint32>(1), VT_RECORD), DISP_E_BADVARTYPE);
  // An object reference needs the bus layer; a null one travels without it.
  CComVariant none;
  none.vt = VT_UNKNOWN;
  none.punkVal = nullptr;
  CComVariant out;
  EXPECT_EQ(Travel(none, VT_UNKNOWN, out), S_OK);
  EXPECT_EQ(out.vt, VT_UNKNOWN);
  EXPECT_EQ(out.punkVal, nullptr);
}

}  // namespace
