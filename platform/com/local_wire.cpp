/*
 * Turns VARIANT values into bytes and back, with the declared type choosing the layout on both
 * sides. WireEncode and WireDecode handle arrays, object references and nested variants, and hand
 * scalars and array elements to PutScalar and GetScalar, so each case in one needs its mirror in
 * the other. Object pointers go through the caller's ObjectCodec. No state is kept between calls:
 * the writer grows and the reader advances, so values must be read in the order they were written.
 */
#include "platform/com/local_wire.h"

namespace pel::comlocal {

namespace {

// The element types an array may have, and the size of one element on the wire.
size_t WireElementSize(VARTYPE e) {
  switch (e) {
    case VT_UI1: return 1;
    case VT_BOOL: return 1;
    case VT_I2: return 2;
    case VT_I4: case VT_INT: case VT_ERROR: case VT_UI4: case VT_UINT: return 4;
    // VT_R4 counts 8 because floats travel widened to double.
    case VT_I8: case VT_UI8: case VT_R4: case VT_R8: case VT_DATE: return 8;
    // An empty string still takes its four length bytes, so this minimum bounds the element count;
    // GetText then checks each string's real length.
    case VT_BSTR: return 4;  // at least its length
    default: return 0;
  }
}

// src must point at the in-memory form of vt. An unlisted type writes nothing and reports nothing,
// so callers filter types first.
void PutScalar(const void* src, VARTYPE vt, WireWriter& out) {
  switch (vt) {
    case VT_UI1: out.Put(*static_cast<const uint8_t*>(src)); break;
    case VT_BOOL: out.Put(static_cast<uint8_t>(*static_cast<const VARIANT_BOOL*>(src) != 0)); break;
    case VT_I2: out.Put(*static_cast<const int16_t*>(src)); break;
    case VT_I4: case VT_INT: case VT_ERROR: case VT_UI4: case VT_UINT: out.Put(*static_cast<const uint32_t*>(src)); break;
    case VT_I8: case VT_UI8: out.Put(*static_cast<const uint64_t*>(src)); break;
    case VT_R4: out.Put(static_cast<double>(*static_cast<const float*>(src))); break;
    case VT_R8: case VT_DATE: out.Put(*static_cast<const double*>(src)); break;
    case VT_BSTR: {
      const BSTR b = *static_cast<BSTR const*>(src);
      out.PutText(BstrView(b));
      break;
    }
    default: break;
  }
}

// Reads one scalar of type vt into dst (the VARIANT's value or an array element).
HRESULT GetScalar(WireReader& in, VARTYPE vt, void* dst) {
  switch (vt) {
    case VT_UI1: return in.Get(*static_cast<uint8_t*>(dst)) ? S_OK : DISP_E_TYPEMISMATCH;
    case VT_BOOL: {
      uint8_t b = 0;
      // Only the bytes 0 and 1 are accepted; 2 is a type mismatch, not true.
      if (!in.Get(b) || b > 1) return DISP_E_TYPEMISMATCH;
      *static_cast<VARIANT_BOOL*>(dst) = b ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    }
    case VT_I2: return in.Get(*static_cast<int16_t*>(dst)) ? S_OK : DISP_E_TYPEMISMATCH;
    case VT_I4: case VT_INT: case VT_ERROR: case VT_UI4: case VT_UINT:
      return in.Get(*static_cast<uint32_t*>(dst)) ? S_OK : DISP_E_TYPEMISMATCH;
    case VT_I8: case VT_UI8: return in.Get(*static_cast<uint64_t*>(dst)) ? S_OK : DISP_E_TYPEMISMATCH;
    case VT_R4: {
      double d = 0;
      if (!in.Get(d)) return DISP_E_TYPEMISMATCH;
      *static_cast<float*>(dst) = static_cast<float>(d);
      return S_OK;
    }
    case VT_R8: case VT_DATE: return in.Get(*static_cast<double*>(dst)) ? S_OK : DISP_E_TYPEMISMATCH;
    case VT_BSTR: {
      std::string_view s;
      if (!in.GetText(s)) return DISP_E_TYPEMISMATCH;
      // s points into the reader's buffer, so the string is copied to outlive it.
      BSTR b = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
      if (!b) return E_OUTOFMEMORY;
      *static_cast<BSTR*>(dst) = b;
      return S_OK;
    }
    default: return DISP_E_BADVARTYPE;
  }
}

void PutRef(const ObjectRef& r, WireWriter& out) {
  out.PutText(r.bus);
  out.PutText(r.path);
  out.PutText(r.interfaceName);
}

}  // namespace

// A failed encode leaves the writer at its earlier length: checks and the object export come
// before the first byte, and the variant case cuts back its tag.
HRESULT WireEncode(const VARIANT& v, VARTYPE vt, const QString& peer, WireWriter& out, const ObjectCodec* objects) {
  if (vt & VT_ARRAY) {
    const VARTYPE e = vt & VT_TYPEMASK;
    if ((vt & ~(VT_ARRAY | VT_TYPEMASK)) != 0 || WireElementSize(e) == 0) return DISP_E_BADVARTYPE;
    // A null array, or a value of another type such as VT_EMPTY, is sent as count 0 and arrives as
    // an empty array.
    SAFEARRAY* psa = v.vt == vt ? v.parray : nullptr;
    if (psa && psa->cDims != 1) return DISP_E_TYPEMISMATCH;
    const uint32_t n = psa ? psa->rgsabound[0].cElements : 0;
    out.Put(n);
    if (e == VT_UI1) {
      if (n) out.Bytes().append(static_cast<const char*>(psa->pvData), n);
      return S_OK;
    }
    // The step is the element size in memory, which can differ from the wire size: a VARIANT_BOOL
    // takes two bytes here and one there.
    for (uint32_t i = 0; i < n; ++i) PutScalar(static_cast<const char*>(psa->pvData) + i * psa->cbElements, e, out);
    return S_OK;
  }
  // Under a declared VT_VARIANT, VT_EMPTY is a value in its own right and keeps its tag; under
  // other types it becomes zero, empty text or no object.
  const bool empty = v.vt == VT_EMPTY && vt != VT_VARIANT;
  switch (vt) {
    case VT_UI1: case VT_BOOL: case VT_I2: case VT_I4: case VT_INT: case VT_ERROR: case VT_UI4: case VT_UINT:
    case VT_I8: case VT_UI8: case VT_R4: case VT_R8: case VT_DATE: {
      if (!empty) {
        PutScalar(&v.llVal, vt, out);
      } else {
        VARIANT zero;
        VariantInit(&zero);
        zero.llVal = 0;
        PutScalar(&zero.llVal, vt, out);
      }
      return S_OK;
    }
    case VT_BSTR:
      out.PutText(empty ? std::string_view() : BstrView(v.bstrVal));
      return S_OK;
    case VT_DISPATCH: case VT_UNKNOWN: {
      ObjectRef r;
      if (!empty && v.punkVal) {
        HRESULT hr = objects && objects->exportObject ? objects->exportObject(v.punkVal, peer, r) : E_NOTIMPL;
        if (FAILED(hr)) return hr;
      } else {
        r.path = QStringLiteral("/");  // no object
      }
      PutRef(r, out);
      return S_OK;
    }
    case VT_VARIANT: {
      const VARTYPE inner = v.vt;
      if (inner == VT_EMPTY || inner == VT_NULL) {
        out.Put(static_cast<uint16_t>(inner));
        return S_OK;
      }
      // A variant directly inside a variant is refused, so the recursion goes one level deep. A
      // VT_I4 gives a 2-byte tag and 4 bytes of value.
      if (SignatureOf(inner).isEmpty() || inner == VT_VARIANT) return DISP_E_BADVARTYPE;
      const size_t mark = out.Bytes().size();
      out.Put(static_cast<uint16_t>(inner));
      HRESULT hr = WireEncode(v, inner, peer, out, objects);
      if (FAILED(hr)) out.Bytes().resize(mark);
      return hr;
    }
    default: return DISP_E_BADVARTYPE;
  }
}

// out is overwritten without being cleared, so it must not own anything on entry. Bytes after the
// value stay in the reader for the next one.
HRESULT WireDecode(WireReader& in, VARTYPE vt, VARIANT& out, const ObjectCodec* objects) {
  VariantInit(&out);
  if (SignatureOf(vt).isEmpty()) return DISP_E_BADVARTYPE;
  if (vt & VT_ARRAY) {
    const VARTYPE e = vt & VT_TYPEMASK;
    const size_t size = WireElementSize(e);
    // An array of one element type, no more: a by-reference flag would make the value
    // claim memory it owns is somebody else's.
    if (size == 0 || (vt & ~(VT_ARRAY | VT_TYPEMASK)) != 0) return DISP_E_BADVARTYPE;
    uint32_t n = 0;
    // Dividing avoids overflow in n * size and refuses a false count before allocating: with 20
    // bytes left, six VT_I4 fail because 20 / 4 = 5.
    if (!in.Get(n) || in.Left() / size < n) return DISP_E_TYPEMISMATCH;
    SAFEARRAY* psa = SafeArrayCreateVector(e, 0, n);
    if (!psa) return E_OUTOFMEMORY;
    if (e == VT_UI1) {
      in.GetBytes(psa->pvData, n);  // n bytes are there: checked above
    } else {
      for (uint32_t i = 0; i < n; ++i) {
        HRESULT hr = GetScalar(in, e, static_cast<char*>(psa->pvData) + i * psa->cbElements);
        if (FAILED(hr)) {
          // Also frees the strings already read into earlier elements.
          SafeArrayDestroy(psa);
          return hr;
        }
      }
    }
    out.vt = vt;
    out.parray = psa;
    return S_OK;
  }
  switch (vt) {
    case VT_DISPATCH: case VT_UNKNOWN: {
      ObjectRef r;
      if (!in.GetText(r.bus) || !in.GetText(r.path) || !in.GetText(r.interfaceName)) return DISP_E_TYPEMISMATCH;
      return ObjectFromRef(r, vt, out, objects);
    }
    case VT_VARIANT: {
      uint16_t inner = 0;
      if (!in.Get(inner)) return DISP_E_TYPEMISMATCH;
      if (inner == VT_EMPTY || inner == VT_NULL) {
        out.vt = inner;
        return S_OK;
      }
      if (SignatureOf(inner).isEmpty() || inner == VT_VARIANT) return DISP_E_BADVARTYPE;
      return WireDecode(in, inner, out, objects);
    }
    default: {
      // The type is set only after the read succeeds, so a failure leaves VT_EMPTY.
      HRESULT hr = GetScalar(in, vt, &out.llVal);
      if (FAILED(hr)) return hr;
      out.vt = vt;
      return S_OK;
    }
  }
}

}  // namespace pel::comlocal
