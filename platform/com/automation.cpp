/*
 * Provides OLE automation's length-prefixed strings, safe arrays and variants on the C heap, with
 * char text in the strings. Arrays and variants are mutually recursive: array elements may be
 * variants, and a variant may own an array, so copying or clearing one can walk down into the
 * other. Type conversion first strips by-reference indirection into a borrowed view, then passes
 * numeric values through one intermediate form that does the range checks. Replacing a string,
 * element or variant builds the new value before the old one is released. A locked array refuses
 * destruction and resizing, and that refusal reaches a variant that owns it.
 */
#include "platform/com/automation.h"

#include "platform/com/dispatch.h"
#include "platform/win/win_time.h"

#include <cerrno>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

// ---- BSTR ---------------------------------------------------------------------------

namespace {

constexpr size_t kPrefix = sizeof(std::uint32_t);
constexpr UINT kMaxBstr = 0x7FFFFFF0u;

// Lays out a 4-byte length, the text and a terminating NUL, and returns a pointer to the text.
// "abc" takes 4 + 3 + 1 = 8 bytes and the caller gets offset 4. Because the length is stored,
// embedded NULs survive. Null text yields length zero bytes rather than failure.
BSTR AllocBstr(const char* text, UINT length) {
  if (length > kMaxBstr) return nullptr;
  char* block = static_cast<char*>(std::malloc(kPrefix + length + 1));
  if (!block) return nullptr;
  const std::uint32_t n = length;
  std::memcpy(block, &n, kPrefix);
  if (text)
    std::memcpy(block + kPrefix, text, length);
  else
    std::memset(block + kPrefix, 0, length);
  block[kPrefix + length] = '\0';
  return block + kPrefix;
}

}  // namespace

BSTR SysAllocString(const char* text) { return text ? AllocBstr(text, static_cast<UINT>(std::strlen(text))) : nullptr; }
BSTR SysAllocStringLen(const char* text, UINT length) { return AllocBstr(text, length); }
BSTR SysAllocStringByteLen(const char* text, UINT length) { return AllocBstr(text, length); }
void SysFreeString(BSTR s) {
  // The heap block begins at the length prefix, so the pointer must be moved back before it is
  // freed. Only pointers made by AllocBstr may come here.
  if (s) std::free(s - kPrefix);
}
UINT SysStringLen(BSTR s) {
  if (!s) return 0;
  std::uint32_t n;
  std::memcpy(&n, s - kPrefix, kPrefix);
  return n;
}
UINT SysStringByteLen(BSTR s) { return SysStringLen(s); }
// Null text leaves an empty, non-null string in *s, unlike SysAllocString, which returns null for
// it.
INT SysReAllocString(BSTR* s, const char* text) {
  return SysReAllocStringLen(s, text, text ? static_cast<UINT>(std::strlen(text)) : 0);
}
INT SysReAllocStringLen(BSTR* s, const char* text, UINT length) {
  if (!s) return FALSE;
  // The copy is made before the old string is freed, so text may point into *s, and a failed
  // allocation leaves *s untouched.
  BSTR n = AllocBstr(text, length);
  if (!n) return FALSE;
  SysFreeString(*s);
  *s = n;
  return TRUE;
}

namespace pel {
BSTR SysAllocString(std::string_view text) {
  // The size is checked before the cast to UINT; a larger size_t could otherwise wrap to a small
  // length and slip past the limit in AllocBstr.
  if (text.size() > kMaxBstr) return nullptr;
  return AllocBstr(text.data(), static_cast<UINT>(text.size()));
}
// The view borrows the string and dies with it. A null and a zero-length BSTR both come out as an
// empty view.
std::string_view BstrView(BSTR s) { return s ? std::string_view(s, SysStringLen(s)) : std::string_view(); }
}  // namespace pel

// ---- SAFEARRAY ----------------------------------------------------------------------

namespace {

// Returns 0 for a type that cannot be an array element by itself. SafeArrayCreate and KnownType
// both use that as their rejection test. VT_RECORD falls here because its size belongs to each
// array, not to the type.
ULONG ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_DATE: return 8;
    case VT_BSTR: case VT_UNKNOWN: case VT_DISPATCH: return sizeof(void*);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
  }
}

USHORT FeaturesOf(VARTYPE vt) {
  switch (vt) {
    case VT_BSTR: return FADF_BSTR | FADF_HAVEVARTYPE;
    case VT_UNKNOWN: return FADF_UNKNOWN | FADF_HAVEVARTYPE;
    case VT_DISPATCH: return FADF_DISPATCH | FADF_HAVEVARTYPE;
    case VT_VARIANT: return FADF_VARIANT | FADF_HAVEVARTYPE;
    default: return FADF_HAVEVARTYPE;
  }
}

// Multiplies the dimensions, dividing first to detect overflow of the count and then of the byte
// size. On failure count is left as it was. Callers may therefore multiply count by cbElements
// without a further check.
bool ElementCount(const SAFEARRAY* psa, size_t& count) {
  size_t n = 1;
  for (USHORT d = 0; d < psa->cDims; ++d) {
    const size_t e = psa->rgsabound[d].cElements;
    if (e != 0 && n > std::numeric_limits<size_t>::max() / e) return false;
    n *= e;
  }
  if (psa->cbElements && n > std::numeric_limits<size_t>::max() / psa->cbElements) return false;
  count = n;
  return true;
}

// Gives 0 if the bounds overflow, since ElementCount then leaves n alone.
size_t ElementCountOf(const SAFEARRAY* psa) {
  size_t n = 0;
  ElementCount(psa, n);
  return n;
}

// Releases what the elements in [from, to) own and leaves them null or VT_EMPTY, so clearing the
// same range twice does no harm. Scalars and records own nothing and keep their bytes.
void ClearElements(SAFEARRAY* psa, size_t from, size_t to) {
  char* data = static_cast<char*>(psa->pvData);
  if (!data) return;
  for (size_t i = from; i < to; ++i) {
    void* e = data + i * psa->cbElements;
    switch (psa->vt) {
      case VT_BSTR: {
        BSTR* b = static_cast<BSTR*>(e);
        SysFreeString(*b);
        *b = nullptr;
        break;
      }
      case VT_UNKNOWN: case VT_DISPATCH: {
        IUnknown** p = static_cast<IUnknown**>(e);
        if (*p) (*p)->Release();
        *p = nullptr;
        break;
      }
      case VT_VARIANT: VariantClear(static_cast<VARIANT*>(e)); break;
      default: break;
    }
  }
}

// Writes an independent copy into dest as raw storage: whatever dest held is overwritten, not
// released. Strings are duplicated, interfaces gain a reference, variants are deep-copied, and the
// rest is copied as size bytes.
HRESULT CopyElement(VARTYPE vt, ULONG size, void* dest, const void* src) {
  switch (vt) {
    case VT_BSTR: {
      BSTR s = *static_cast<BSTR const*>(src);
      BSTR copy = s ? SysAllocStringLen(s, SysStringLen(s)) : nullptr;
      if (s && !copy) return E_OUTOFMEMORY;
      *static_cast<BSTR*>(dest) = copy;
      return S_OK;
    }
    case VT_UNKNOWN: case VT_DISPATCH: {
      IUnknown* p = *static_cast<IUnknown* const*>(src);
      if (p) p->AddRef();
      *static_cast<IUnknown**>(dest) = p;
      return S_OK;
    }
    case VT_VARIANT:
      // VariantCopy clears its destination first, so the raw storage must be a valid empty variant
      // before the call.
      VariantInit(static_cast<VARIANT*>(dest));
      return VariantCopy(static_cast<VARIANT*>(dest), static_cast<const VARIANT*>(src));
    default: std::memcpy(dest, src, size); return S_OK;
  }
}

SAFEARRAY* AllocHeader(UINT cDims) {
  // SAFEARRAY already has room for one bound, so only the dimensions beyond the first add space:
  // three dimensions need two extra bounds.
  const size_t bytes = sizeof(SAFEARRAY) + (cDims > 1 ? (cDims - 1) * sizeof(SAFEARRAYBOUND) : 0);
  return static_cast<SAFEARRAY*>(std::calloc(1, bytes));
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* bounds) {
  const ULONG size = ElementSize(vt);
  // The upper limit on cDims matters because the header stores it in a USHORT.
  if (!size || cDims == 0 || cDims > 0xFFFF || !bounds) return nullptr;
  SAFEARRAY* psa = AllocHeader(cDims);
  if (!psa) return nullptr;
  psa->cDims = static_cast<USHORT>(cDims);
  psa->fFeatures = FeaturesOf(vt);
  psa->cbElements = size;
  psa->vt = vt;
  for (UINT d = 0; d < cDims; ++d) psa->rgsabound[d] = bounds[d];
  size_t count = 0;
  if (!ElementCount(psa, count)) {
    std::free(psa);
    return nullptr;
  }
  // An array with a zero-length dimension is valid and keeps pvData null. Otherwise calloc's zero
  // bytes serve as null strings, null interfaces and VT_EMPTY variants, which ClearElements can
  // process at once.
  if (count) {
    psa->pvData = std::calloc(count, size);
    if (!psa->pvData) {
      std::free(psa);
      return nullptr;
    }
  }
  return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) {
  SAFEARRAYBOUND b{elements, lowerBound};
  return SafeArrayCreate(vt, 1, &b);
}

// Frees the elements but keeps the header and its bounds. With pvData null, ClearElements returns
// early, so a later SafeArrayDestroy on the same array works.
HRESULT SafeArrayDestroyData(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  ClearElements(psa, 0, ElementCountOf(psa));
  std::free(psa->pvData);
  psa->pvData = nullptr;
  return S_OK;
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
  if (!psa) return S_OK;
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  SafeArrayDestroyData(psa);
  std::free(psa);
  return S_OK;
}

// Builds a one-dimensional array of opaque records. The element size comes from the caller, and
// elements are moved as plain bytes, so records must not hold anything that needs releasing.
SAFEARRAY* pel::SafeArrayCreateRecordVector(ULONG recordSize, LONG lowerBound, ULONG elements) {
  if (!recordSize) return nullptr;
  if (elements && recordSize > std::numeric_limits<size_t>::max() / elements) return nullptr;
  SAFEARRAY* psa = AllocHeader(1);
  if (!psa) return nullptr;
  psa->cDims = 1;
  psa->fFeatures = FADF_RECORD;
  psa->cbElements = recordSize;
  psa->vt = VT_RECORD;
  psa->rgsabound[0] = SAFEARRAYBOUND{elements, lowerBound};
  if (elements) {
    psa->pvData = std::calloc(elements, recordSize);
    if (!psa->pvData) {
      std::free(psa);
      return nullptr;
    }
  }
  return psa;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (!psa) return S_OK;
  // Records need their own constructor because SafeArrayCreate refuses VT_RECORD. Either way the
  // new header starts with a lock count of zero, whatever the source's count is.
  SAFEARRAY* c = psa->vt == VT_RECORD && psa->cDims == 1
                     ? pel::SafeArrayCreateRecordVector(psa->cbElements, psa->rgsabound[0].lLbound,
                                                        psa->rgsabound[0].cElements)
                     : SafeArrayCreate(psa->vt, psa->cDims, psa->rgsabound);
  if (!c) return E_OUTOFMEMORY;
  const size_t n = ElementCountOf(psa);
  for (size_t i = 0; i < n; ++i) {
    HRESULT hr = CopyElement(psa->vt, psa->cbElements, static_cast<char*>(c->pvData) + i * psa->cbElements,
                             static_cast<const char*>(psa->pvData) + i * psa->cbElements);
    if (FAILED(hr)) {
      // Elements not reached yet are still zero from calloc, so the half-filled copy can be
      // destroyed like a complete one.
      SafeArrayDestroy(c);
      return hr;
    }
  }
  *out = c;
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }
UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }
HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* vt) {
  if (!psa || !vt) return E_INVALIDARG;
  *vt = psa->vt;
  return S_OK;
}
// Dimensions are numbered from 1 here, while rgsabound is indexed from 0.
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT dim, LONG* bound) {
  if (!psa || !bound) return E_INVALIDARG;
  if (dim < 1 || dim > psa->cDims) return DISP_E_BADINDEX;
  *bound = psa->rgsabound[dim - 1].lLbound;
  return S_OK;
}
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT dim, LONG* bound) {
  if (!psa || !bound) return E_INVALIDARG;
  if (dim < 1 || dim > psa->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& b = psa->rgsabound[dim - 1];
  *bound = static_cast<LONG>(static_cast<LONGLONG>(b.lLbound) + b.cElements - 1);
  return S_OK;
}
HRESULT SafeArrayLock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (psa->cLocks == 0xFFFF) return E_UNEXPECTED;
  ++psa->cLocks;
  return S_OK;
}
HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (psa->cLocks == 0) return E_UNEXPECTED;
  --psa->cLocks;
  return S_OK;
}
// Takes a lock that the caller must give back through SafeArrayUnaccessData; until then the array
// cannot be resized or destroyed. The data pointer is null for an array without elements.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** data) {
  if (!psa || !data) return E_INVALIDARG;
  HRESULT hr = SafeArrayLock(psa);
  if (FAILED(hr)) return hr;
  *data = psa->pvData;
  return S_OK;
}
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

// Expects one index per dimension, each relative to its own lower bound. The first index varies
// fastest: in a 3 by 4 array with lower bounds 0, indices {2, 1} give 2 + 1 * 3 = element 5. The
// returned pointer takes no lock.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* indices, void** element) {
  if (!psa || !indices || !element) return E_INVALIDARG;
  size_t offset = 0, stride = 1;
  for (USHORT d = 0; d < psa->cDims; ++d) {
    const SAFEARRAYBOUND& b = psa->rgsabound[d];
    const LONGLONG rel = static_cast<LONGLONG>(indices[d]) - b.lLbound;
    if (rel < 0 || rel >= static_cast<LONGLONG>(b.cElements)) return DISP_E_BADINDEX;
    offset += static_cast<size_t>(rel) * stride;
    stride *= b.cElements;
  }
  *element = static_cast<char*>(psa->pvData) + offset * psa->cbElements;
  return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* indices, void* value) {
  void* e = nullptr;
  HRESULT hr = SafeArrayPtrOfIndex(psa, indices, &e);
  if (FAILED(hr)) return hr;
  // Interfaces and BSTRs are passed as the value itself, everything else by address.
  if (psa->vt == VT_RECORD) {  // plain records: copied as bytes
    if (!value) return E_INVALIDARG;
    // memmove, because the source record may overlap the element being written.
    std::memmove(e, value, psa->cbElements);
    return S_OK;
  }
  const void* src = value;
  // For these types value is itself the string or interface pointer, so its own address gives
  // CopyElement the pointer-to-pointer it expects. A null value is allowed here and stores a null
  // element.
  if (psa->vt == VT_BSTR || psa->vt == VT_UNKNOWN || psa->vt == VT_DISPATCH) src = &value;
  else if (!value) return E_INVALIDARG;
  // Big enough for every type that gets this far, VARIANT being the largest. Copying here first
  // keeps the old element intact if the copy fails, and lets value refer to the very element being
  // replaced.
  alignas(VARIANT) unsigned char fresh[sizeof(VARIANT)];
  hr = CopyElement(psa->vt, psa->cbElements, fresh, src);
  if (FAILED(hr)) return hr;
  ClearElements(psa, (static_cast<char*>(e) - static_cast<char*>(psa->pvData)) / psa->cbElements,
                (static_cast<char*>(e) - static_cast<char*>(psa->pvData)) / psa->cbElements + 1);
  // Moves ownership of the copy into the array, so fresh must not be cleared afterwards.
  std::memcpy(e, fresh, psa->cbElements);
  return S_OK;
}

// The caller owns the result and must release it. Whatever value held before is overwritten
// without being released, so pass empty storage.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* indices, void* value) {
  if (!value) return E_INVALIDARG;
  void* e = nullptr;
  HRESULT hr = SafeArrayPtrOfIndex(psa, indices, &e);
  if (FAILED(hr)) return hr;
  return CopyElement(psa->vt, psa->cbElements, value, e);
}

// Changes only the last dimension. It is the slowest-varying one, so surviving elements keep their
// offsets: going from 3 by 4 to 3 by 5 leaves elements 0 to 11 in place and adds 12 to 14 as
// zeros.
HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* newBound) {
  if (!psa || !newBound) return E_INVALIDARG;
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  const size_t oldCount = ElementCountOf(psa);
  const SAFEARRAYBOUND saved = psa->rgsabound[psa->cDims - 1];
  psa->rgsabound[psa->cDims - 1] = *newBound;
  size_t newCount = 0;
  if (!ElementCount(psa, newCount)) {
    psa->rgsabound[psa->cDims - 1] = saved;
    return E_OUTOFMEMORY;
  }
  // Dropped elements must release their strings and interfaces while their memory still exists,
  // hence before realloc.
  if (newCount < oldCount) ClearElements(psa, newCount, oldCount);
  void* data = newCount ? std::realloc(psa->pvData, newCount * psa->cbElements) : nullptr;
  if (newCount && !data) {
    // A failed realloc leaves the old block valid, so restoring the old bound makes header and
    // data agree again.
    psa->rgsabound[psa->cDims - 1] = saved;
    return E_OUTOFMEMORY;
  }
  if (!newCount) std::free(psa->pvData);
  if (newCount > oldCount)
    std::memset(static_cast<char*>(data) + oldCount * psa->cbElements, 0, (newCount - oldCount) * psa->cbElements);
  psa->pvData = data;
  return S_OK;
}

// ---- VARIANT ------------------------------------------------------------------------

namespace {

bool KnownScalar(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4:
    case VT_INT: case VT_UINT: case VT_I8: case VT_UI8: case VT_R4: case VT_R8: case VT_BOOL: case VT_DATE:
    case VT_ERROR: case VT_BSTR: case VT_UNKNOWN: case VT_DISPATCH:
      return true;
    default: return false;
  }
}

// Decides which type tags the variant functions accept. A bare VT_VARIANT is refused, as a variant
// may hold another only by reference or as array elements. References to VT_EMPTY or VT_NULL are
// refused too, having no value to point at.
bool KnownType(VARTYPE vt) {
  if (vt & VT_BYREF) {
    const VARTYPE base = vt & ~VT_BYREF;
    if (base & VT_ARRAY) return ElementSize(base & VT_TYPEMASK) != 0;
    return base == VT_VARIANT || (KnownScalar(base) && base != VT_EMPTY && base != VT_NULL);
  }
  // The comparison with VT_TYPEMASK rejects tags that carry flag bits besides VT_ARRAY.
  if (vt & VT_ARRAY) return (vt & ~VT_ARRAY) <= VT_TYPEMASK && ElementSize(vt & VT_TYPEMASK) != 0;
  return KnownScalar(vt);
}

}  // namespace

void VariantInit(VARIANT* v) {
  if (!v) return;
  std::memset(v, 0, sizeof(VARIANT));
  v->vt = VT_EMPTY;
}

// Needs an initialised variant, since the tag decides what is freed. By-reference variants own
// nothing and are only reset. If the array is locked, the error returns before the reset and the
// variant keeps its array.
HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  if (!KnownType(v->vt)) return DISP_E_BADVARTYPE;
  if (!(v->vt & VT_BYREF)) {
    if (v->vt & VT_ARRAY) {
      if (v->parray) {
        HRESULT hr = SafeArrayDestroy(v->parray);
        if (FAILED(hr)) return hr;
      }
    } else if (v->vt == VT_BSTR) {
      SysFreeString(v->bstrVal);
    } else if ((v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) && v->punkVal) {
      v->punkVal->Release();
    }
  }
  VariantInit(v);
  return S_OK;
}

// Makes a deep copy, except that a by-reference source yields another reference to the same
// target. dest must be initialised because its old content is released.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  if (dest == src) return S_OK;
  if (!KnownType(src->vt)) return DISP_E_BADVARTYPE;
  // The new value is completed in a local, so a failed allocation leaves dest as it was.
  VARIANT out = *src;
  if (!(src->vt & VT_BYREF)) {
    if (src->vt & VT_ARRAY) {
      HRESULT hr = SafeArrayCopy(src->parray, &out.parray);
      if (FAILED(hr)) return hr;
    } else if (src->vt == VT_BSTR && src->bstrVal) {
      out.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
      if (!out.bstrVal) return E_OUTOFMEMORY;
    } else if ((src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) && src->punkVal) {
      src->punkVal->AddRef();
    }
  }
  HRESULT hr = VariantClear(dest);
  if (FAILED(hr)) {
    // dest could not be cleared, for instance because its array is locked, so the finished copy
    // has to be released here.
    VARIANT tmp = out;
    VariantClear(&tmp);
    return hr;
  }
  *dest = out;
  return S_OK;
}

namespace {

// The value a by-reference variant points at, as a plain variant that owns nothing.
HRESULT Dereference(const VARIANT* src, VARIANT& view) {
  if (!(src->vt & VT_BYREF)) {
    view = *src;
    return S_OK;
  }
  const VARTYPE base = src->vt & ~VT_BYREF;
  if (!src->byref) return E_INVALIDARG;
  // A reference may lead to a variant that is itself a reference, so this repeats until a plain
  // value is reached.
  if (base == VT_VARIANT) return Dereference(src->pvarVal, view);
  VariantInit(&view);
  view.vt = base;
  if (base & VT_ARRAY) {
    view.parray = *src->pparray;
    return S_OK;
  }
  const ULONG size = ElementSize(base);
  if (!size) return DISP_E_BADVARTYPE;
  // The union members share one address, so copying size bytes to llVal fills whichever member
  // base selects. String and interface pointers are borrowed, which is why view must never be
  // cleared.
  std::memcpy(&view.llVal, src->byref, size);
  return S_OK;
}

// Common form for conversions between numeric types; kind says which of i, u and d is valid. UInt
// is needed for 64-bit unsigned values, since the smaller unsigned types fit in i.
struct Num {
  enum Kind { Int, UInt, Real } kind = Int;
  LONGLONG i = 0;
  ULONGLONG u = 0;
  double d = 0;
};

bool IsNumeric(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_INT: case VT_UINT:
    case VT_I8: case VT_UI8: case VT_R4: case VT_R8: case VT_BOOL: case VT_DATE:
      return true;
    default: return false;
  }
}

Num ToNum(const VARIANT& v) {
  Num n;
  switch (v.vt) {
    case VT_I1: n.i = v.cVal; break;
    case VT_UI1: n.i = v.bVal; break;
    case VT_I2: n.i = v.iVal; break;
    case VT_UI2: n.i = v.uiVal; break;
    case VT_I4: n.i = v.lVal; break;
    case VT_INT: n.i = v.intVal; break;
    case VT_UI4: n.i = v.ulVal; break;
    case VT_UINT: n.i = v.uintVal; break;
    case VT_I8: n.i = v.llVal; break;
    case VT_UI8: n.kind = Num::UInt; n.u = v.ullVal; break;
    // Any nonzero boolean becomes -1, the numeric value of VARIANT_TRUE, so True converts to -1
    // and not 1.
    case VT_BOOL: n.i = v.boolVal ? -1 : 0; break;
    case VT_R4: n.kind = Num::Real; n.d = v.fltVal; break;
    case VT_R8: n.kind = Num::Real; n.d = v.dblVal; break;
    case VT_DATE: n.kind = Num::Real; n.d = v.date; break;
    default: break;
  }
  return n;
}

// Rounds a real the way automation does (half to even) into [lo, hi].
HRESULT RealToInt(double d, long double lo, long double hi, LONGLONG& out, ULONGLONG& uout, bool unsignedTarget) {
  // NaN would pass both range comparisons below, as each is false for it, so it has to be stopped
  // here.
  if (!std::isfinite(d)) return DISP_E_OVERFLOW;
  const int saved = std::fegetround();
  // nearbyint follows the thread's current rounding mode, so that is set for the call and then
  // restored. 2.5 becomes 2 and 3.5 becomes 4.
  std::fesetround(FE_TONEAREST);
  const long double r = std::nearbyint(static_cast<long double>(d));
  std::fesetround(saved);
  // The range applies to the rounded value: for a byte, 255.4 becomes 255 and is accepted, while
  // 255.5 becomes 256 and overflows.
  if (r < lo || r > hi) return DISP_E_OVERFLOW;
  if (unsignedTarget) uout = static_cast<ULONGLONG>(r);
  else out = static_cast<LONGLONG>(r);
  return S_OK;
}

// lo is signed and hi unsigned so that one signature covers targets from INT64_MIN up to
// UINT64_MAX. On success si and ui hold the same bits, and the caller reads the one that suits its
// type.
HRESULT NumToInteger(const Num& n, LONGLONG lo, ULONGLONG hi, bool unsignedTarget, LONGLONG& si, ULONGLONG& ui) {
  switch (n.kind) {
    case Num::Int:
      // lo catches negatives first, so the cast for the upper check sees only non-negative values.
      // -1 sent to an unsigned target fails here instead of wrapping.
      if (n.i < lo || (n.i >= 0 && static_cast<ULONGLONG>(n.i) > hi)) return DISP_E_OVERFLOW;
      si = n.i;
      ui = static_cast<ULONGLONG>(n.i);
      return S_OK;
    case Num::UInt:
      if (n.u > hi) return DISP_E_OVERFLOW;
      si = static_cast<LONGLONG>(n.u);
      ui = n.u;
      return S_OK;
    case Num::Real: {
      HRESULT hr = RealToInt(n.d, static_cast<long double>(lo), static_cast<long double>(hi), si, ui, unsignedTarget);
      if (SUCCEEDED(hr)) {
        if (unsignedTarget) si = static_cast<LONGLONG>(ui);
        else ui = static_cast<ULONGLONG>(si);
      }
      return hr;
    }
  }
  return DISP_E_TYPEMISMATCH;
}

double NumToReal(const Num& n) {
  switch (n.kind) {
    case Num::Int: return static_cast<double>(n.i);
    case Num::UInt: return static_cast<double>(n.u);
    default: return n.d;
  }
}

// The tag is written only after success, so a failed conversion leaves out as VT_EMPTY even if a
// value member was already assigned.
HRESULT NumToVariant(const Num& n, VARTYPE vt, VARIANT& out) {
  VariantInit(&out);
  LONGLONG si = 0;
  ULONGLONG ui = 0;
  HRESULT hr = S_OK;
  auto integer = [&](LONGLONG lo, ULONGLONG hi, bool uns) { hr = NumToInteger(n, lo, hi, uns, si, ui); };
  switch (vt) {
    case VT_I1: integer(-128, 127, false); out.cVal = static_cast<CHAR>(si); break;
    case VT_UI1: integer(0, 255, false); out.bVal = static_cast<BYTE>(si); break;
    case VT_I2: integer(-32768, 32767, false); out.iVal = static_cast<SHORT>(si); break;
    case VT_UI2: integer(0, 65535, false); out.uiVal = static_cast<USHORT>(si); break;
    case VT_I4: integer(INT32_MIN, INT32_MAX, false); out.lVal = static_cast<LONG>(si); break;
    case VT_INT: integer(INT32_MIN, INT32_MAX, false); out.intVal = static_cast<INT>(si); break;
    case VT_UI4: integer(0, UINT32_MAX, false); out.ulVal = static_cast<ULONG>(si); break;
    case VT_UINT: integer(0, UINT32_MAX, false); out.uintVal = static_cast<UINT>(si); break;
    case VT_I8: integer(INT64_MIN, INT64_MAX, false); out.llVal = si; break;
    // Only this target passes true, because the upper half of its range does not fit the signed
    // result of RealToInt.
    case VT_UI8: integer(0, UINT64_MAX, true); out.ullVal = ui; break;
    case VT_BOOL: {
      // Tested without rounding, so 0.4 counts as True although it would round to 0.
      const bool nonzero = n.kind == Num::Int ? n.i != 0 : n.kind == Num::UInt ? n.u != 0 : n.d != 0.0;
      out.boolVal = nonzero ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    }
    case VT_R4: {
      const double d = NumToReal(n);
      // Only finite values can overflow; infinities and NaN pass through to the float.
      if (std::isfinite(d) && std::fabs(d) > FLT_MAX) return DISP_E_OVERFLOW;
      out.fltVal = static_cast<float>(d);
      break;
    }
    case VT_R8: out.dblVal = NumToReal(n); break;
    case VT_DATE: {
      const double d = NumToReal(n);
      // Written as a negated range so that NaN, which fails every comparison, is rejected. Dates
      // count in days, so 1.0 / 86400.0 allows less than one second beyond kMaxDate.
      if (!(d >= pel::kMinDate && d < pel::kMaxDate + 1.0 / 86400.0)) return DISP_E_OVERFLOW;
      out.date = d;
      break;
    }
    default: return DISP_E_TYPEMISMATCH;
  }
  if (FAILED(hr)) return hr;
  out.vt = vt;
  return S_OK;
}

std::string NumToText(const VARIANT& v, USHORT flags) {
  if (v.vt == VT_BOOL) {
    if (flags & VARIANT_ALPHABOOL) return v.boolVal ? "True" : "False";
    return v.boolVal ? "-1" : "0";
  }
  if (v.vt == VT_DATE) {
    std::string t = pel::DateToText(v.date);
    if (t.size() > 19) t.resize(19);
    // A date at midnight loses its time and shrinks to 10 characters; TextToVariant adds the time
    // back for text of that length.
    if (t.size() == 19 && t.compare(10, 9, " 00:00:00") == 0) t.resize(10);
    return t;
  }
  const Num n = ToNum(v);
  char buf[64];
  switch (n.kind) {
    case Num::Int: std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(n.i)); break;
    case Num::UInt: std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(n.u)); break;
    case Num::Real: {
      // Seven digits for a float hide its widening to double: 0.1f prints as 0.1, where fifteen
      // digits would show 0.100000001490116.
      std::snprintf(buf, sizeof buf, v.vt == VT_R4 ? "%.7G" : "%.15G", n.d);
      break;
    }
  }
  return buf;
}

// Trims spaces and tabs, then reads either a whole number or a decimal real. Whole numbers avoid
// double so that all 64 bits survive: "9223372036854775808" is one above INT64_MAX and becomes
// UInt, while smaller positives become Int.
HRESULT TextToNum(std::string_view raw, Num& n) {
  size_t b = 0, e = raw.size();
  while (b < e && (raw[b] == ' ' || raw[b] == '\t')) ++b;
  while (e > b && (raw[e - 1] == ' ' || raw[e - 1] == '\t')) --e;
  const std::string text(raw.substr(b, e - b));
  if (text.empty()) return DISP_E_TYPEMISMATCH;
  size_t digitsFrom = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  bool integer = digitsFrom < text.size();
  for (size_t i = digitsFrom; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') integer = false;
  // The strto functions set errno on failure but do not reset it on success, so an old ERANGE
  // would look like an overflow.
  errno = 0;
  char* end = nullptr;
  if (integer) {
    if (text[0] == '-') {
      n.kind = Num::Int;
      n.i = std::strtoll(text.c_str(), &end, 10);
    } else {
      n.kind = Num::UInt;
      n.u = std::strtoull(text.c_str() + digitsFrom, &end, 10);
      if (n.u <= static_cast<ULONGLONG>(INT64_MAX)) {
        n.kind = Num::Int;
        n.i = static_cast<LONGLONG>(n.u);
      }
    }
    return errno == ERANGE ? DISP_E_OVERFLOW : S_OK;
  }
  // Only plain decimal reals: no hexadecimal, infinities or NaN.
  for (char c : text)
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'))
      return DISP_E_TYPEMISMATCH;
  n.kind = Num::Real;
  n.d = std::strtod(text.c_str(), &end);
  // The character filter lets through text such as "1e" or "-"; the unread remainder exposes it
  // here.
  if (!end || *end != '\0') return DISP_E_TYPEMISMATCH;
  // ERANGE also reports underflow, so only an infinite result counts as overflow and "1e-400" is
  // accepted as a value at or near zero.
  if (errno == ERANGE && std::isinf(n.d)) return DISP_E_OVERFLOW;
  return S_OK;
}

// For booleans only the two words are special. Other text must be a number, so "2" gives True and
// "yes" is a type mismatch.
HRESULT TextToVariant(std::string_view text, VARTYPE vt, VARIANT& out) {
  if (vt == VT_BOOL) {
    if (pel::EqualsNoCase(text, "true") || pel::EqualsNoCase(text, "false")) {
      VariantInit(&out);
      out.vt = VT_BOOL;
      out.boolVal = pel::EqualsNoCase(text, "true") ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    }
  }
  if (vt == VT_DATE) {
    DATE d = 0;
    std::string t(text);
    if (t.size() == 10) t += " 00:00:00";
    if (!pel::TextToDate(t, d)) return DISP_E_TYPEMISMATCH;
    VariantInit(&out);
    out.vt = VT_DATE;
    out.date = d;
    return S_OK;
  }
  Num n;
  HRESULT hr = TextToNum(text, n);
  if (FAILED(hr)) return hr;
  return NumToVariant(n, vt, out);
}

// Converts an already dereferenced src into out, which is treated as raw storage and owned by the
// caller on success. The order of tests matters: equal types are copied before arrays are refused,
// so an array converts only to its own type, and VT_EMPTY is handled before VT_NULL, so Null can
// become Empty but nothing else.
HRESULT ChangeTypeInto(VARIANT& out, const VARIANT& src, USHORT flags, VARTYPE vt, int depth) {
  VariantInit(&out);
  if (src.vt == vt) return VariantCopy(&out, &src);
  if ((vt & (VT_BYREF | VT_ARRAY)) || (src.vt & VT_ARRAY)) return DISP_E_TYPEMISMATCH;
  if (!KnownScalar(vt)) return DISP_E_BADVARTYPE;
  if (vt == VT_EMPTY) return S_OK;
  if (src.vt == VT_NULL || vt == VT_NULL) return DISP_E_TYPEMISMATCH;
  if (src.vt == VT_DISPATCH || src.vt == VT_UNKNOWN) {
    if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
      if (!src.punkVal) {
        out.vt = vt;
        return S_OK;
      }
      void* p = nullptr;
      HRESULT hr = src.punkVal->QueryInterface(vt == VT_UNKNOWN ? IID_IUnknown : IID_IDispatch, &p);
      if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
      out.vt = vt;
      // QueryInterface has already added the reference that out now owns.
      out.punkVal = static_cast<IUnknown*>(p);
      return S_OK;
    }
    // An object converts to a plain value through its default property, which may be another
    // object. Depth starts at 0 and stops above 4, so at most five properties are fetched and a
    // self-returning object cannot recurse forever.
    if ((flags & VARIANT_NOVALUEPROP) || depth > 4 || !src.punkVal) return DISP_E_TYPEMISMATCH;
    CComPtr<IDispatch> disp;
    if (FAILED(src.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp))))
      return DISP_E_TYPEMISMATCH;
    CComVariant value;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    HRESULT hr = disp->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &value,
                              nullptr, nullptr);
    if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
    return ChangeTypeInto(out, value, flags, vt, depth + 1);
  }
  if (vt == VT_UNKNOWN || vt == VT_DISPATCH || vt == VT_ERROR || src.vt == VT_ERROR) return DISP_E_TYPEMISMATCH;
  if (vt == VT_BSTR) {
    std::string text = src.vt == VT_EMPTY ? std::string() : NumToText(src, flags);
    out.bstrVal = pel::SysAllocString(text);
    if (!out.bstrVal) return E_OUTOFMEMORY;
    out.vt = VT_BSTR;
    return S_OK;
  }
  if (src.vt == VT_EMPTY) {
    // Empty converts as the number 0, which gives False for a boolean; for text it became an empty
    // string above.
    Num zero;
    return NumToVariant(zero, vt, out);
  }
  if (src.vt == VT_BSTR) return TextToVariant(pel::BstrView(src.bstrVal), vt, out);
  if (IsNumeric(src.vt)) return NumToVariant(ToNum(src), vt, out);
  return DISP_E_TYPEMISMATCH;
}

}  // namespace

HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  VARIANT view;
  HRESULT hr = Dereference(src, view);
  if (FAILED(hr)) return hr;
  VARIANT copy;
  VariantInit(&copy);
  // The deep copy comes before dest is cleared because view may borrow from dest itself, as when
  // both arguments are the same variant.
  hr = VariantCopy(&copy, &view);
  if (FAILED(hr)) return hr;
  VariantClear(dest);
  *dest = copy;
  return S_OK;
}

// dest may equal src for conversion in place: the result is built in out, and a failed conversion
// leaves dest unchanged.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt) {
  if (!dest || !src) return E_INVALIDARG;
  if (!KnownType(src->vt)) return DISP_E_BADVARTYPE;
  VARIANT view;
  HRESULT hr = Dereference(src, view);
  if (FAILED(hr)) return hr;
  VARIANT out;
  hr = ChangeTypeInto(out, view, flags, vt, 0);
  if (FAILED(hr)) return hr;
  hr = VariantClear(dest);
  if (FAILED(hr)) {
    VariantClear(&out);
    return hr;
  }
  *dest = out;
  return S_OK;
}

HRESULT VariantChangeTypeEx(VARIANT* dest, const VARIANT* src, LCID, USHORT flags, VARTYPE vt) {
  return VariantChangeType(dest, src, flags, vt);
}
