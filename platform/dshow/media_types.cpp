/*
 * Implements the ownership rules of media types: each structure has its own task-memory format
 * block and its own reference on pUnk. The free functions copy and release raw structures, and
 * CMediaType builds on them so that construction, assignment and destruction keep those rules. Set
 * is the common path for copying: it releases the old contents, then makes a deep copy. The buffer
 * methods replace the block only once its successor is allocated, and the comparison methods read
 * the block by content, not by address.
 */
#include "platform/dshow/media_types.h"

#include <cstdlib>
#include <cstring>


void FreeMediaType(AM_MEDIA_TYPE& mt) {
  if (mt.cbFormat || mt.pbFormat) {
    CoTaskMemFree(mt.pbFormat);
    mt.cbFormat = 0;
    mt.pbFormat = nullptr;
  }
  if (mt.pUnk) {
    mt.pUnk->Release();
    mt.pUnk = nullptr;
  }
}

void DeleteMediaType(AM_MEDIA_TYPE* mt) {
  if (!mt) return;
  FreeMediaType(*mt);
  CoTaskMemFree(mt);
}

// Whatever the target held is overwritten, not released, so a caller reusing a structure frees it
// first, as Set does.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
  if (!target || !source) return E_POINTER;
  *target = *source;
  // After the plain assignment both structures point to the same block and pUnk. Each path below
  // must replace or clear these pointers, or two owners would release the same thing.
  if (source->cbFormat) {
    if (!source->pbFormat) {
      target->cbFormat = 0;
      target->pbFormat = nullptr;
      target->pUnk = nullptr;
      return E_INVALIDARG;
    }
    target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
    if (!target->pbFormat) {
      target->cbFormat = 0;
      target->pUnk = nullptr;
      return E_OUTOFMEMORY;
    }
    std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
  } else {
    target->pbFormat = nullptr;
  }
  // The reference is added last, on success only; the failure paths clear pUnk because they never
  // took one.
  if (target->pUnk) target->pUnk->AddRef();
  return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source) {
  auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!mt) return nullptr;
  if (FAILED(CopyMediaType(mt, source))) {
    // A failed copy leaves no block or reference behind, so only the structure itself is freed.
    CoTaskMemFree(mt);
    return nullptr;
  }
  return mt;
}

CMediaType::CMediaType() { InitMediaType(); }
CMediaType::CMediaType(const GUID& major) {
  InitMediaType();
  majortype = major;
}
CMediaType::CMediaType(const AM_MEDIA_TYPE& other) {
  // Needed before Set, which frees the current contents and would otherwise act on uninitialised
  // pointers.
  InitMediaType();
  Set(other);
}
CMediaType::CMediaType(const CMediaType& other) : CMediaType(static_cast<const AM_MEDIA_TYPE&>(other)) {}
CMediaType::~CMediaType() { FreeMediaType(*this); }
CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& other) {
  Set(other);
  return *this;
}
CMediaType& CMediaType::operator=(const CMediaType& other) {
  Set(other);
  return *this;
}

// Clears the pointers without freeing them, so call it only when nothing is owned.
void CMediaType::InitMediaType() {
  std::memset(static_cast<AM_MEDIA_TYPE*>(this), 0, sizeof(AM_MEDIA_TYPE));
  lSampleSize = 1;
  bFixedSizeSamples = TRUE;
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& other) {
  // Freeing first would destroy the source when a type is assigned to itself.
  if (&other == this) return S_OK;
  FreeMediaType(*this);
  HRESULT hr = CopyMediaType(this, &other);
  // The assignment operators drop the result, so after a failed one the type is empty and IsValid
  // is false.
  if (FAILED(hr)) InitMediaType();
  return hr;
}

// Sample size, the two flags and pUnk take no part in the comparison.
bool CMediaType::operator==(const CMediaType& o) const {
  return majortype == o.majortype && subtype == o.subtype && formattype == o.formattype && cbFormat == o.cbFormat &&
         (cbFormat == 0 || std::memcmp(pbFormat, o.pbFormat, cbFormat) == 0);
}

void CMediaType::SetSampleSize(ULONG size) {
  if (size == 0) {
    SetVariableSize();
  } else {
    bFixedSizeSamples = TRUE;
    lSampleSize = size;
  }
}

bool CMediaType::SetFormat(const BYTE* format, ULONG n) {
  BYTE* p = AllocFormatBuffer(n);
  // Null is a failure only for a nonzero n; for n = 0 it is the expected empty block.
  if (!p && n) return false;
  if (n) std::memcpy(p, format, n);
  return true;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG n) {
  // A block that already has this length is returned as it is, with its bytes kept.
  if (cbFormat == n && pbFormat) return pbFormat;
  BYTE* p = n ? static_cast<BYTE*>(CoTaskMemAlloc(n)) : nullptr;
  if (n && !p) return nullptr;
  if (p) std::memset(p, 0, n);
  CoTaskMemFree(pbFormat);
  pbFormat = p;
  cbFormat = n;
  return p;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG n) {
  if (cbFormat == n && pbFormat) return pbFormat;
  BYTE* p = n ? static_cast<BYTE*>(CoTaskMemAlloc(n)) : nullptr;
  if (n && !p) return nullptr;
  if (p) {
    std::memset(p, 0, n);
    // Growing from 88 to 100 bytes keeps the 88 and leaves 12 zeros; shrinking from 100 to 88
    // keeps the first 88.
    if (pbFormat) std::memcpy(p, pbFormat, cbFormat < n ? cbFormat : n);
  }
  CoTaskMemFree(pbFormat);
  pbFormat = p;
  cbFormat = n;
  return p;
}

void CMediaType::ResetFormatBuffer() {
  CoTaskMemFree(pbFormat);
  pbFormat = nullptr;
  cbFormat = 0;
}

// Only GUID_NULL in `p` is a wildcard; an unset field on this side fails against a set one. The
// format bytes count only when `p` names a format type.
bool CMediaType::MatchesPartial(const CMediaType* p) const {
  if (p->majortype != GUID_NULL && p->majortype != majortype) return false;
  if (p->subtype != GUID_NULL && p->subtype != subtype) return false;
  if (p->formattype != GUID_NULL) {
    if (p->formattype != formattype || p->cbFormat != cbFormat) return false;
    if (cbFormat && std::memcmp(pbFormat, p->pbFormat, cbFormat) != 0) return false;
  }
  return true;
}

bool CMediaType::IsPartiallySpecified() const {
  return majortype == GUID_NULL || subtype == GUID_NULL || formattype == GUID_NULL;
}
