// The automation test objects: fixed data handed across an automation boundary as
// records, interfaces, a collection and arrays. Records travel as arrays of their 32-bit
// fields (VT_UI4), field after field and record after record, since the platform's
// arrays carry no record type.
#include "muxlab/automation/analysis_objects.h"
#include "muxlab/automation/automation_support.h"

#include <cstring>
#include <vector>

namespace muxlab {

// The counter is a function-local static, made on first use, so it is ready even if another file's
// static initialiser asks for it. Callers get a reference and so change the one shared count.
std::atomic<LONG>& LiveAnalysisCount() {
  static std::atomic<LONG> count{0};
  return count;
}

LONG LiveAnalysisObjects() { return LiveAnalysisCount().load(); }

// Counts down from 0xFFFFFFFF by 16 per record and 1 per field, both from 0. Record 9, field 0 is
// 0xFFFFFFFF - 144 = 0xFFFFFF6F. Ten fields fit within a step of 16, so no two cells of the
// ten-by-ten table share a value.
DWORD SampleTableValue(int record, int field) { return 0xFFFFFFFFu - static_cast<DWORD>(16 * record + field); }

}  // namespace muxlab

// The enumerator interface of collections (OLE Automation's).
struct IEnumVARIANT : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{00020404-0000-0000-C000-000000000046}");
  using Base = IUnknown;
  virtual HRESULT Next(ULONG count, VARIANT* items, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumVARIANT** copy) = 0;
};

namespace muxlab {

namespace {

// A one-dimensional VT_UI4 array of the values.
SAFEARRAY* DwordArray(LONG lowerBound, const std::vector<DWORD>& values) {
  // The caller owns the array returned and gets null when it could not be made or locked. The
  // lower bound is the caller's choice: StructInStruct counts from 1, the speed test arrays from
  // 0.
  SAFEARRAY* sa = SafeArrayCreateVector(VT_UI4, lowerBound, static_cast<ULONG>(values.size()));
  if (!sa) return nullptr;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(sa, &data))) {
    // Nobody else knows of the array yet, so it has to be destroyed here.
    SafeArrayDestroy(sa);
    return nullptr;
  }
  std::memcpy(data, values.data(), values.size() * sizeof(DWORD));
  SafeArrayUnaccessData(sa);
  return sa;
}

class CUINT32x10Object final : public CAnalysisObject<CUINT32x10Object> {
 public:
  explicit CUINT32x10Object(int record) : CAnalysisObject({&IID_IUINT32x10}) {
    static const char* const kNames[] = {"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9", "a10"};
    for (int j = 0; j < 10; ++j) {
      // DISPIDs run from 1 to 10 while the field index runs from 0, so a10 is DISPID 10 and field
      // 9. The handler runs long after the loop has ended, hence record and j are captured by
      // value.
      Get(kNames[j], j + 1, [record, j](const pel::DispArgs&, VARIANT* r) -> HRESULT {
        if (!r) return E_POINTER;
        r->vt = VT_UINT;
        r->uintVal = SampleTableValue(record, j);
        return S_OK;
      });
    }
  }
};

// QueryInterface gives d a reference of its own, and Release then drops the one from birth, which
// leaves d as the only owner. Releasing first would destroy the object before d could hold it.
CComPtr<IDispatch> NewRecordObject(int record) {
  CComPtr<IDispatch> d;
  auto* o = new CUINT32x10Object(record);  // born with one reference, given back below
  o->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d));
  o->Release();
  return d;
}

// Walks its own copy of the item list, each entry holding a reference, so it goes on working after
// the collection that made it is gone. Clone copies both the list and the place reached, and the
// two then advance separately.
class CItemEnum final : public pel::CComObjectBase<CItemEnum, IEnumVARIANT> {
 public:
  CItemEnum(std::vector<CComPtr<IDispatch>> items, size_t at) : items_(std::move(items)), at_(at) {}
  HRESULT Next(ULONG count, VARIANT* out, ULONG* fetched) override {
    if (!out) return E_POINTER;
    ULONG n = 0;
    // Stops at the count asked for or at the end of the list, whichever comes first. From item 8
    // of 10, a request for 5 writes two entries, reports 2 and returns S_FALSE.
    for (; n < count && at_ < items_.size(); ++n, ++at_) {
      VariantInit(&out[n]);
      out[n].vt = VT_DISPATCH;
      out[n].pdispVal = items_[at_].Get();
      // Each entry handed out carries its own reference, which the caller gives back by clearing
      // the VARIANT.
      out[n].pdispVal->AddRef();
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    at_ = std::min(items_.size(), at_ + count);
    return at_ < items_.size() ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    at_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumVARIANT** copy) override {
    if (!copy) return E_POINTER;
    *copy = new CItemEnum(items_, at_);  // born with the caller's reference
    return S_OK;
  }

 private:
  std::vector<CComPtr<IDispatch>> items_;
  size_t at_;
};

// Builds its ten records once, in the constructor, and hands out those same objects on every
// request. The handlers capture this, so they are valid only as long as the collection itself.
class CUINT32x10sObject final : public CAnalysisObject<CUINT32x10sObject> {
 public:
  CUINT32x10sObject() : CAnalysisObject({&IID_IUINT32x10s}) {
    for (int i = 0; i < 10; ++i) items_.push_back(NewRecordObject(i));
    Get("_NewEnum", DISPID_NEWENUM, [this](const pel::DispArgs&, VARIANT* r) -> HRESULT {
      if (!r) return E_POINTER;
      r->vt = VT_UNKNOWN;
      r->punkVal = new CItemEnum(items_, 0);  // born with the caller's reference
      return S_OK;
    });
    Get("Item", DISPID_VALUE, [this](const pel::DispArgs& a, VARIANT* r) -> HRESULT {
      LONG index = 0;
      const HRESULT hr = a.GetI4(0, index);
      if (FAILED(hr)) return hr;
      if (!r) return E_POINTER;
      // Indices start at 1, and the two ends fail differently: 0 or less is E_INVALIDARG, 11 or
      // more is E_FAIL. Refusing the low ones first also keeps a negative index out of the
      // unsigned cast below.
      if (index < 1) return E_INVALIDARG;
      if (static_cast<size_t>(index) > items_.size()) return E_FAIL;
      r->vt = VT_DISPATCH;
      r->pdispVal = items_[static_cast<size_t>(index - 1)].Get();
      r->pdispVal->AddRef();
      return S_OK;
    });
    Get("Count", 1, [this](const pel::DispArgs&, VARIANT* r) -> HRESULT {
      if (!r) return E_POINTER;
      r->vt = VT_I4;
      r->lVal = static_cast<LONG>(items_.size());
      return S_OK;
    });
  }

 private:
  std::vector<CComPtr<IDispatch>> items_;
};

class CTestObject;

// IStructDataTransferSpeedTest: its identifiers overlap ITest's, so it is an IDispatch
// of its own that belongs to the test object (identity questions go to the owner).
class CSpeedTestPart final : public CAnalysisObject<CSpeedTestPart> {
 public:
  explicit CSpeedTestPart(IDispatch* owner);
  // Replaces the inherited answer so that a query for IUnknown reaches the owner. Client code
  // comparing IUnknown pointers then sees the part and the test object as one object.
  HRESULT QueryInterface(REFIID iid, void** out) override;

 private:
  // Keeps the test object alive as long as the part is held, since QueryInterface forwards to it.
  CComPtr<IDispatch> owner_;
};

class CTestObject final : public CAnalysisObject<CTestObject> {
 public:
  CTestObject() : CAnalysisObject({&IID_ITest}) {
    Get("Time2", 2, [](const pel::DispArgs& a, VARIANT* r) -> HRESULT {
      return HasOut(a, 0, r) ? S_OK : E_POINTER;  // answers without writing
    });
    Get("StructInStruct", 7, [](const pel::DispArgs& a, VARIANT* r) -> HRESULT {
      if (!HasOut(a, 0, r)) return E_POINTER;
      // {stream_id, marker_bsl, PSTD_buffer_bound_scale, PSTD_buffer_size_bound} x 4
      SAFEARRAY* sa = DwordArray(1, {224, 1, 0, 536, 225, 1, 0, 254, 226, 1, 0, 850, 192, 1, 1, 456});
      // Sixteen values make four records of four fields, indexed 1 to 16. The second record, for
      // example, is elements 5 to 8: 225, 1, 0, 254.
      if (!sa) return E_OUTOFMEMORY;
      CComVariant v;
      v.vt = VT_ARRAY | VT_UI4;
      v.parray = sa;
      return PutOut(a, 0, r, v);
    });
  }
  HRESULT QueryExtra(REFIID iid, void** out) {
    if (iid == IID_IStructDataTransferSpeedTest) {
      // Each request makes a new part. The test object keeps no pointer to it, so the part's
      // reference to its owner closes no cycle.
      auto* part = new CSpeedTestPart(static_cast<IDispatch*>(this));  // born with the caller's reference
      *out = static_cast<IDispatch*>(part);
      return S_OK;
    }
    return CAnalysisObject::QueryExtra(iid, out);
  }
};

CSpeedTestPart::CSpeedTestPart(IDispatch* owner) : CAnalysisObject({&IID_IStructDataTransferSpeedTest}), owner_(owner) {
  Method("Struct", 1, [](const pel::DispArgs& a, VARIANT* r) -> HRESULT {
    if (!HasOut(a, 0, r)) return E_POINTER;
    // a1 only: an array the caller passes keeps its other fields.
    VARIANT* given = a.Raw(0);
    // Only a non-null array of exactly this type, passed by reference, is changed in place.
    // Anything else gets a new ten-field record with the other nine fields zero.
    if (given && given->vt == (VT_BYREF | VT_ARRAY | VT_UI4) && *given->pparray) {
      LONG lb = 0;
      // The first field sits at the array's own lower bound, so arrays counted from 0 and from 1
      // both work.
      SafeArrayGetLBound(*given->pparray, 1, &lb);
      DWORD a1 = 0xFFFFFFF6u;
      return SafeArrayPutElement(*given->pparray, &lb, &a1);
    }
    std::vector<DWORD> record(10, 0);
    record[0] = 0xFFFFFFF6u;
    CComVariant v;
    v.vt = VT_ARRAY | VT_UI4;
    v.parray = DwordArray(0, record);
    if (!v.parray) return E_OUTOFMEMORY;
    return PutOut(a, 0, r, v);
  });
  Method("Interface", 2, [](const pel::DispArgs& a, VARIANT* r) -> HRESULT {
    if (!HasOut(a, 0, r)) return E_POINTER;
    // Record 0, whose a1 reads 0xFFFFFFFF and a10 0xFFFFFFF6.
    CComVariant v(NewRecordObject(0).Get());
    return PutOut(a, 0, r, v);
  });
  Method("Collection", 3, [](const pel::DispArgs& a, VARIANT* r) -> HRESULT {
    if (!HasOut(a, 0, r)) return E_POINTER;
    CComPtr<IDispatch> d;
    auto* c = new CUINT32x10sObject;  // born with one reference, given back below
    c->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d));
    c->Release();
    CComVariant v(d.Get());
    return PutOut(a, 0, r, v);
  });
  Method("SafeArray", 4, [](const pel::DispArgs& a, VARIANT* r) -> HRESULT {
    if (!HasOut(a, 0, r)) return E_POINTER;
    std::vector<DWORD> table;
    // Lays the table out record by record: field j of record i lands at 10 * i + j, so element 90
    // is the first field of record 9. The hundred values take 400 bytes.
    for (int i = 0; i < 10; ++i)
      for (int j = 0; j < 10; ++j) table.push_back(SampleTableValue(i, j));
    CComVariant v;
    v.vt = VT_ARRAY | VT_UI4;
    v.parray = DwordArray(0, table);
    if (!v.parray) return E_OUTOFMEMORY;
    return PutOut(a, 0, r, v);
  });
}

HRESULT CSpeedTestPart::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // IDispatch must be answered here and not by the owner, because the DISPIDs of the two overlap:
  // 2 is Interface on this part but Time2 on the test object.
  if (iid == IID_IStructDataTransferSpeedTest || iid == IID_IDispatch) {
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  return owner_->QueryInterface(iid, out);
}

}  // namespace

HRESULT CreateTestObject(REFIID iid, void** out) {
  auto* o = new (std::nothrow) CTestObject;  // born with one reference, given back below
  if (!o) return E_OUTOFMEMORY;
  // If iid is not answered, the Release that follows drops the last reference and the object goes
  // away, leaving only the error code to return.
  const HRESULT hr = o->QueryInterface(iid, out);
  o->Release();
  return hr;
}

}  // namespace muxlab
