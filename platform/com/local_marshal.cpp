/*
 * Turns automation values into QtDBus variants and back, steered by the declared VARTYPE.
 * SignatureOf is the table the rest hangs on: Encode produces the shape it gives for a type, and
 * Decode compares a received value's signature with it before taking anything out. Arrays go
 * through templates picked by element type, and a VARIANT goes as a type tag plus a value, with
 * one recursive call for the inside. Interface pointers become ObjectRef structures through the
 * codec callbacks passed in.
 */
#include "platform/com/local_marshal.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QStringList>

#include <cstring>
#include <map>
#include <vector>

namespace pel::comlocal {

// The D-Bus type code of a value of type vt.
QString SignatureOf(VARTYPE vt) {
  // Arrays recurse on the element type: VT_ARRAY | VT_BSTR gives "a" + "s" = "as". An element type
  // without a code makes the whole result empty instead of a bare "a".
  if (vt & VT_ARRAY) {
    const QString e = SignatureOf(vt & VT_TYPEMASK);
    return e.isEmpty() ? QString() : QStringLiteral("a") + e;
  }
  switch (vt) {
    case VT_I2: return QStringLiteral("n");
    case VT_I4: case VT_INT: case VT_ERROR: return QStringLiteral("i");
    case VT_UI4: case VT_UINT: return QStringLiteral("u");
    case VT_I8: return QStringLiteral("x");
    case VT_UI8: return QStringLiteral("t");
    case VT_UI1: return QStringLiteral("y");
    // D-Bus has no single-precision type, so VT_R4 shares "d" with the doubles; Encode widens it
    // and Decode narrows it again.
    case VT_R4: case VT_R8: case VT_DATE: return QStringLiteral("d");
    case VT_BOOL: return QStringLiteral("b");
    case VT_BSTR: return QStringLiteral("s");
    // The inner VARTYPE goes first because the D-Bus type alone is ambiguous: VT_I4 and VT_ERROR
    // are both "i".
    case VT_VARIANT: return QStringLiteral("(qv)");
    case VT_DISPATCH: case VT_UNKNOWN: return QStringLiteral("(sos)");
    // Scalars with VT_BYREF end up here too, since the flag is not masked off; references have to
    // be resolved before encoding.
    default: return QString();
  }
}

bool TravelsIn(const ParamInfo& p) { return p.dir == ParamDir::In || p.dir == ParamDir::InOut; }
// RetVal counts as travelling out, and an InOut parameter is part of both signatures.
bool TravelsOut(const ParamInfo& p) { return p.dir != ParamDir::In; }

QString InSignature(const MemberInfo& m) {
  QString s;
  for (const ParamInfo& p : m.params)
    if (TravelsIn(p)) s += SignatureOf(p.vt);
  return s;
}

QString OutSignature(const MemberInfo& m) {
  // The HRESULT leads even when there are no out values. A member with an In VT_I4 and a RetVal
  // VT_BSTR has the in signature "i" and the out signature "is".
  QString s = QStringLiteral("i");
  for (const ParamInfo& p : m.params)
    if (TravelsOut(p)) s += SignatureOf(p.vt);
  return s;
}

QString BusMethodName(const MemberInfo& m) {
  const QString n = QString::fromStdString(m.name);
  // A property's get and put carry the same m.name, so the prefix keeps them apart on the bus.
  // PROPERTYPUT and PROPERTYPUTREF share one bus name.
  return (m.kind & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) ? QStringLiteral("put_") + n : n;
}

QVariant RefToVariant(const ObjectRef& r) {
  QDBusArgument arg;
  arg.beginStructure();
  // This order has to match the extraction in RefFromVariant and the "(sos)" in SignatureOf.
  arg << r.bus << QDBusObjectPath(r.path) << r.interfaceName;
  arg.endStructure();
  return QVariant::fromValue(arg);
}

bool RefFromVariant(const QVariant& v, ObjectRef& r) {
  // A structure arrives still packed in a QDBusArgument. Both checks come before any extraction,
  // so r is untouched when the result is false.
  if (v.metaType() != QMetaType::fromType<QDBusArgument>()) return false;
  // The const matters: it selects the reading overloads of beginStructure and endStructure, while
  // the non-const ones write.
  const QDBusArgument arg = v.value<QDBusArgument>();
  if (arg.currentSignature() != QLatin1String("(sos)")) return false;
  QDBusObjectPath path;
  arg.beginStructure();
  arg >> r.bus >> path >> r.interfaceName;
  arg.endStructure();
  r.path = path.path();
  return true;
}

template <typename T>
QVariant ArrayToVariant(SAFEARRAY* psa, VARTYPE vt) {
  QDBusArgument arg;
  // The element type is declared up front, so an array without elements still has a full
  // signature.
  arg.beginArray(QMetaType::fromType<T>());
  const size_t n = psa && psa->cDims == 1 ? psa->rgsabound[0].cElements : 0;
  for (size_t i = 0; i < n; ++i) {
    // Steps by the array's own element size, not by sizeof(T): a VT_R4 array has 4-byte elements
    // although T is double.
    const char* e = static_cast<const char*>(psa->pvData) + i * psa->cbElements;
    if constexpr (std::is_same_v<T, QString>) {
      arg << QString::fromUtf8(*reinterpret_cast<BSTR const*>(e), SysStringLen(*reinterpret_cast<BSTR const*>(e)));
    } else if constexpr (std::is_same_v<T, bool>) {
      arg << (*reinterpret_cast<const VARIANT_BOOL*>(e) != 0);
    } else if constexpr (std::is_same_v<T, double>) {
      arg << (vt == VT_R4 ? static_cast<double>(*reinterpret_cast<const float*>(e)) : *reinterpret_cast<const double*>(e));
    } else {
      T x;
      std::memcpy(&x, e, sizeof(T));
      arg << x;
    }
  }
  arg.endArray();
  return QVariant::fromValue(arg);
}

// v already has type vt (or is VT_EMPTY for a failed call's out value).
HRESULT Encode(const VARIANT& v, VARTYPE vt, const QString& peer, QVariant& out, const ObjectCodec* objects) {
  if (vt & VT_ARRAY) {
    const VARTYPE e = vt & VT_TYPEMASK;
    // A VT_EMPTY value, or one whose type is not exactly vt, leaves psa null and travels as an
    // empty array, so the message keeps its declared signature.
    SAFEARRAY* psa = v.vt == vt ? v.parray : nullptr;
    // Only the elements of a single dimension are sent, without bounds, so a matrix could not be
    // rebuilt on the other side.
    if (psa && psa->cDims != 1) return DISP_E_TYPEMISMATCH;
    switch (e) {
      case VT_UI1: {
        QByteArray b;
        if (psa) b = QByteArray(static_cast<const char*>(psa->pvData), static_cast<qsizetype>(psa->rgsabound[0].cElements));
        // QtDBus sends a QByteArray as "ay", which spares an element-by-element copy; a null psa
        // gives an empty one.
        out = b;
        return S_OK;
      }
      case VT_I2: out = ArrayToVariant<qint16>(psa, e); return S_OK;
      case VT_I4: case VT_INT: case VT_ERROR: out = ArrayToVariant<qint32>(psa, e); return S_OK;
      case VT_UI4: case VT_UINT: out = ArrayToVariant<quint32>(psa, e); return S_OK;
      case VT_I8: out = ArrayToVariant<qint64>(psa, e); return S_OK;
      case VT_UI8: out = ArrayToVariant<quint64>(psa, e); return S_OK;
      case VT_R4: case VT_R8: case VT_DATE: out = ArrayToVariant<double>(psa, e); return S_OK;
      case VT_BOOL: out = ArrayToVariant<bool>(psa, e); return S_OK;
      case VT_BSTR: out = ArrayToVariant<QString>(psa, e); return S_OK;
      default: return DISP_E_BADVARTYPE;
    }
  }
  // A failed call's out value is sent as zero, false, an empty string or a null reference.
  // VT_VARIANT is left out because there VT_EMPTY is a value in its own right, sent with its tag.
  const bool empty = v.vt == VT_EMPTY && vt != VT_VARIANT;
  switch (vt) {
    case VT_I2: out = QVariant::fromValue<qint16>(empty ? 0 : v.iVal); return S_OK;
    case VT_I4: case VT_INT: case VT_ERROR: out = QVariant::fromValue<qint32>(empty ? 0 : v.lVal); return S_OK;
    case VT_UI4: case VT_UINT: out = QVariant::fromValue<quint32>(empty ? 0 : v.ulVal); return S_OK;
    case VT_I8: out = QVariant::fromValue<qint64>(empty ? 0 : v.llVal); return S_OK;
    case VT_UI8: out = QVariant::fromValue<quint64>(empty ? 0 : v.ullVal); return S_OK;
    case VT_UI1: out = QVariant::fromValue<uchar>(empty ? 0 : v.bVal); return S_OK;
    case VT_R4: out = QVariant::fromValue<double>(empty ? 0 : v.fltVal); return S_OK;
    case VT_R8: out = QVariant::fromValue<double>(empty ? 0 : v.dblVal); return S_OK;
    case VT_DATE: out = QVariant::fromValue<double>(empty ? 0 : v.date); return S_OK;
    case VT_BOOL: out = QVariant::fromValue<bool>(!empty && v.boolVal != 0); return S_OK;
    case VT_BSTR: {
      const std::string_view s = empty ? std::string_view() : BstrView(v.bstrVal);
      out = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
      return S_OK;
    }
    case VT_DISPATCH: case VT_UNKNOWN: {
      ObjectRef r;
      if (!empty && v.punkVal) {
        HRESULT hr = objects && objects->exportObject ? objects->exportObject(v.punkVal, peer, r) : E_NOTIMPL;
        if (FAILED(hr)) return hr;
      } else {
        // An object path cannot be empty on D-Bus, so null is "/" together with an empty bus name;
        // ObjectFromRef tests for exactly this pair.
        r.path = QStringLiteral("/");  // no object
      }
      out = RefToVariant(r);
      return S_OK;
    }
    case VT_VARIANT: {
      VARTYPE inner = v.vt;
      QVariant value;
      if (inner == VT_EMPTY || inner == VT_NULL) {
        // A D-Bus variant must hold something, so a dummy 0 fills the place; Decode goes by the
        // tag and ignores it.
        value = QVariant::fromValue<qint32>(0);
      } else {
        if (SignatureOf(inner).isEmpty() || inner == VT_VARIANT) return DISP_E_BADVARTYPE;
        // The inner type is v's own, which meets this function's precondition. A VT_I4 of 7
        // becomes the pair (3, variant of int32 7).
        HRESULT hr = Encode(v, inner, peer, value, objects);
        if (FAILED(hr)) return hr;
      }
      QDBusArgument arg;
      arg.beginStructure();
      arg << static_cast<quint16>(inner) << QDBusVariant(value);
      arg.endStructure();
      out = QVariant::fromValue(arg);
      return S_OK;
    }
    default: return DISP_E_BADVARTYPE;
  }
}

template <typename T>
HRESULT ArrayFromArgument(const QVariant& in, VARTYPE e, VARIANT& out) {
  // The element count is known only after reading to the end, and SafeArrayCreateVector needs it,
  // so the items are gathered first.
  std::vector<T> items;
  if (in.metaType() == QMetaType::fromType<QDBusArgument>()) {
    const QDBusArgument arg = in.value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
      T x{};
      arg >> x;
      items.push_back(x);
    }
    arg.endArray();
  } else if constexpr (std::is_same_v<T, QString>) {
    // QtDBus unpacks "as" into a QStringList by itself, so string arrays do not come as a
    // QDBusArgument.
    if (in.metaType() != QMetaType::fromType<QStringList>()) return DISP_E_TYPEMISMATCH;
    for (const QString& s : in.toStringList()) items.push_back(s);
  } else {
    return DISP_E_TYPEMISMATCH;
  }
  SAFEARRAY* psa = SafeArrayCreateVector(e, 0, static_cast<ULONG>(items.size()));
  if (!psa) return E_OUTOFMEMORY;
  for (size_t i = 0; i < items.size(); ++i) {
    char* dst = static_cast<char*>(psa->pvData) + i * psa->cbElements;
    if constexpr (std::is_same_v<T, QString>) {
      const QByteArray u = items[i].toUtf8();
      *reinterpret_cast<BSTR*>(dst) = SysAllocStringLen(u.constData(), static_cast<UINT>(u.size()));
    } else if constexpr (std::is_same_v<T, bool>) {
      *reinterpret_cast<VARIANT_BOOL*>(dst) = items[i] ? VARIANT_TRUE : VARIANT_FALSE;
    } else if constexpr (std::is_same_v<T, double>) {
      if (e == VT_R4) *reinterpret_cast<float*>(dst) = static_cast<float>(items[i]);
      else std::memcpy(dst, &items[i], sizeof(double));
    } else {
      // The bool case must stay in its own branch above: std::vector<bool> packs its items, so
      // there is no address to copy from.
      std::memcpy(dst, &items[i], sizeof(T));
    }
  }
  VariantInit(&out);
  out.vt = VT_ARRAY | e;
  out.parray = psa;
  return S_OK;
}

// in has the D-Bus type of vt (the message's signature was checked).
// The D-Bus signature of a received value, as QtDBus hands it over.
QString ValueSignature(const QVariant& v) {
  if (v.metaType() == QMetaType::fromType<QDBusArgument>()) return v.value<QDBusArgument>().currentSignature();
  if (v.metaType() == QMetaType::fromType<QStringList>()) return QStringLiteral("as");
  if (v.metaType() == QMetaType::fromType<QByteArray>()) return QStringLiteral("ay");
  static const std::map<int, QString> basic = {
      {QMetaType::Short, "n"},    {QMetaType::Int, "i"},         {QMetaType::UInt, "u"},
      {QMetaType::LongLong, "x"}, {QMetaType::ULongLong, "t"},   {QMetaType::UChar, "y"},
      {QMetaType::Double, "d"},   {QMetaType::Bool, "b"},        {QMetaType::QString, "s"}};
  auto it = basic.find(v.metaType().id());
  // An unlisted type yields an empty text. That cannot pass for a match in Decode, which turns
  // away types with an empty signature first.
  return it != basic.end() ? it->second : QString();
}

HRESULT ObjectFromRef(const ObjectRef& r, VARTYPE vt, VARIANT& out, const ObjectCodec* objects) {
  out.vt = vt;
  // Only vt is set for null, so the caller must pass an initialised out whose pointer is already
  // null.
  if (r.path == QLatin1String("/") && r.bus.isEmpty()) return S_OK;  // a null pointer
  IUnknown* p = nullptr;
  HRESULT hr = objects && objects->proxyFor ? objects->proxyFor(r, &p) : DISP_E_TYPEMISMATCH;
  if (FAILED(hr)) {
    // Puts vt back so that clearing out later does not release a pointer that was never stored.
    out.vt = VT_EMPTY;
    return hr;
  }
  if (vt == VT_DISPATCH) {
    void* d = nullptr;
    hr = p->QueryInterface(IID_IDispatch, &d);
    // The queried interface holds a reference of its own, so the first one is dropped whether or
    // not the query succeeded.
    p->Release();
    if (FAILED(hr)) {
      out.vt = VT_EMPTY;
      return DISP_E_TYPEMISMATCH;
    }
    p = static_cast<IUnknown*>(d);
  }
  out.punkVal = p;
  return S_OK;
}

HRESULT Decode(const QVariant& in, VARTYPE vt, VARIANT& out, const ObjectCodec* objects) {
  VariantInit(&out);
  const QString expected = SignatureOf(vt);
  if (expected.isEmpty()) return DISP_E_BADVARTYPE;
  // This has to precede the extraction below, which relies on the value having the expected type.
  if (ValueSignature(in) != expected) return DISP_E_TYPEMISMATCH;
  if (vt & VT_ARRAY) {
    const VARTYPE e = vt & VT_TYPEMASK;
    switch (e) {
      case VT_UI1: {
        const QByteArray b = in.toByteArray();
        SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(b.size()));
        if (!psa) return E_OUTOFMEMORY;
        if (!b.isEmpty()) std::memcpy(psa->pvData, b.constData(), static_cast<size_t>(b.size()));
        out.vt = VT_ARRAY | VT_UI1;
        out.parray = psa;
        return S_OK;
      }
      case VT_I2: return ArrayFromArgument<qint16>(in, e, out);
      case VT_I4: case VT_INT: case VT_ERROR: return ArrayFromArgument<qint32>(in, e, out);
      case VT_UI4: case VT_UINT: return ArrayFromArgument<quint32>(in, e, out);
      case VT_I8: return ArrayFromArgument<qint64>(in, e, out);
      case VT_UI8: return ArrayFromArgument<quint64>(in, e, out);
      case VT_R4: case VT_R8: case VT_DATE: return ArrayFromArgument<double>(in, e, out);
      case VT_BOOL: return ArrayFromArgument<bool>(in, e, out);
      case VT_BSTR: return ArrayFromArgument<QString>(in, e, out);
      default: return DISP_E_BADVARTYPE;
    }
  }
  switch (vt) {
    case VT_I2: out.iVal = in.value<qint16>(); break;
    case VT_I4: case VT_INT: case VT_ERROR: out.lVal = in.value<qint32>(); break;
    case VT_UI4: case VT_UINT: out.ulVal = in.value<quint32>(); break;
    case VT_I8: out.llVal = in.value<qint64>(); break;
    case VT_UI8: out.ullVal = in.value<quint64>(); break;
    case VT_UI1: out.bVal = in.value<uchar>(); break;
    case VT_R4: out.fltVal = static_cast<float>(in.toDouble()); break;
    case VT_R8: out.dblVal = in.toDouble(); break;
    case VT_DATE: out.date = in.toDouble(); break;
    case VT_BOOL: out.boolVal = in.toBool() ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VT_BSTR: {
      const QByteArray u = in.toString().toUtf8();
      // The length counts UTF-8 bytes, not characters: "é" is allocated with length 2.
      out.bstrVal = SysAllocStringLen(u.constData(), static_cast<UINT>(u.size()));
      if (!out.bstrVal) return E_OUTOFMEMORY;
      break;
    }
    case VT_DISPATCH: case VT_UNKNOWN: {
      ObjectRef r;
      if (!RefFromVariant(in, r)) return DISP_E_TYPEMISMATCH;
      return ObjectFromRef(r, vt, out, objects);
    }
    case VT_VARIANT: {
      if (in.metaType() != QMetaType::fromType<QDBusArgument>()) return DISP_E_TYPEMISMATCH;
      const QDBusArgument arg = in.value<QDBusArgument>();
      if (arg.currentSignature() != QLatin1String("(qv)")) return DISP_E_TYPEMISMATCH;
      quint16 inner = 0;
      QDBusVariant value;
      arg.beginStructure();
      arg >> inner >> value;
      arg.endStructure();
      if (inner == VT_EMPTY || inner == VT_NULL) {
        out.vt = inner;
        return S_OK;
      }
      const QString expected = SignatureOf(inner);
      // Refusing a VARIANT directly inside a VARIANT keeps the recursion below from being driven
      // deeper by the message.
      if (expected.isEmpty() || inner == VT_VARIANT) return DISP_E_BADVARTYPE;
      // The inner value must carry the D-Bus type its tag announces.
      QVariant v = value.variant();
      // For example, a tag of VT_I4 expects "i", so a string inside is turned down here.
      if (ValueSignature(v) != expected) return DISP_E_TYPEMISMATCH;
      return Decode(v, inner, out, objects);
    }
    default: return DISP_E_BADVARTYPE;
  }
  // Set last for the simple types, so a failed string allocation leaves out as VT_EMPTY.
  out.vt = vt;
  return S_OK;
}

}  // namespace pel::comlocal
