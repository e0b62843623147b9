/*
 * Implements four scriptable classes for MPEG streams, which detect the version, find the packs in
 * a byte range, dump a system stream, and index packs and packets. Each constructor registers
 * named handlers with fixed dispatch numbers in the table inherited from CAnalysisObject. A
 * handler unpacks its arguments, calls the analysis code and returns the answer through an out
 * argument or the result. Classes with state need their setup first: SetMpegFile before a pack
 * query, the settings before Dump, CreateIndexFile before index reads. Headers leave as automation
 * objects made by WrapHeader. CreateAnalysisObject picks the class by CLSID and has it built
 * through Make.
 */
#include "muxlab/automation/analysis_objects.h"

#include "muxlab/analysis/mpeg_index.h"
#include "muxlab/analysis/pack_analysis.h"
#include "muxlab/analysis/system_dump.h"
#include "muxlab/automation/header_dispatch.h"
#include "muxlab/automation/automation_support.h"

namespace muxlab {

namespace {

using namespace MPEG;

// DISPIDs of the first level below IDispatch, in slot order.
constexpr DISPID kSlot0 = 0x60020000;
// IMpeg2IndexFile's own members.
constexpr DISPID kLevel2 = 0x60030000;

// Keeps no state: the file is named in the call itself, so the handler captures nothing.
class CDetectMpegVersionObject final : public CAnalysisObject<CDetectMpegVersionObject> {
 public:
  CDetectMpegVersionObject() : CAnalysisObject({&IID_IDetectMpegVersion}) {
    Method("DetectFromMpegFile", kSlot0, [](const pel::DispArgs& a, VARIANT* r) -> HRESULT {
      std::string path;
      HRESULT hr = a.GetBstr(0, path);
      if (FAILED(hr)) return hr;
      // Checked before the file is read, so a call with nowhere to put the version fails without
      // that work.
      if (!HasOut(a, 1, r)) return E_POINTER;
      int version = 0;
      hr = DetectMpegVersion(path, &version);
      // Only S_OK carries a version. Any other success code goes back to the caller as it is, with
      // the out argument left alone.
      if (hr == S_OK) {
        const HRESULT put = PutOut(a, 1, r, CComVariant(static_cast<LONG>(version)));
        if (FAILED(put)) return put;
      }
      return hr;
    });
  }
};

// SetMpegFile stores the name, version and length that the other members read, so it has to come
// first. On a new object IsMpeg2 and FileLength answer 0, and a well-formed pack query answers
// E_INVALIDARG.
class CAnalyzePackBarObject final : public CAnalysisObject<CAnalyzePackBarObject> {
 public:
  CAnalyzePackBarObject() : CAnalysisObject({&IID_IAnalyzePackBar_ByteOrder}) {
    Method("SetMpegFile", kSlot0, [this](const pel::DispArgs& a, VARIANT*) -> HRESULT {
      std::string path;
      HRESULT hr = a.GetBstr(0, path);
      if (FAILED(hr)) return hr;
      name_ = path;
      hr = DetectMpegVersion(path, &version_);
      if (FAILED(hr)) return hr;
      // Opened here just for the size. AnalyzePacks is later given the name and not this handle,
      // so the file has to stay in place between the calls.
      CWin32File f;
      if (FAILED(hr = f.OpenRead(path))) return hr;
      ULONGLONG length = 0;
      if (FAILED(hr = f.GetSize(&length))) return hr;
      length_ = length;
      return S_OK;
    });
    Get("IsMpeg2", kSlot0 + 1, [this](const pel::DispArgs&, VARIANT* r) {
      r->vt = VT_UI1;
      r->bVal = version_ == 2 ? 1 : 0;
      return S_OK;
    });
    Get("FileLength", kSlot0 + 2, [this](const pel::DispArgs&, VARIANT* r) {
      r->vt = VT_I8;
      r->llVal = static_cast<LONGLONG>(length_);
      return S_OK;
    });
    // Arguments 0 and 1 are the ends of the byte range, and argument 2 receives an array with one
    // object for each pack found. When none is found the caller still gets an array, of length 0.
    Method("GetPacksIncludingTheByteRange", kSlot0 + 3, [this](const pel::DispArgs& a, VARIANT* r) -> HRESULT {
      ULONGLONG first = 0, last = 0;
      HRESULT hr = GetUI8(a, 0, first);
      if (SUCCEEDED(hr)) hr = GetUI8(a, 1, last);
      if (FAILED(hr)) return hr;
      if (!HasOut(a, 2, r)) return E_POINTER;
      if (name_.empty()) return E_INVALIDARG;
      std::vector<AnalyzedPack> packs;
      if (FAILED(hr = AnalyzePacks(name_, version_, first, last, packs))) return hr;
      SAFEARRAY* sa = SafeArrayCreateVector(VT_DISPATCH, 0, static_cast<ULONG>(packs.size()));
      if (!sa) return E_OUTOFMEMORY;
      for (size_t i = 0; i < packs.size(); ++i) {
        CComPtr<IDispatch> d;
        // Analyzed makes a new header object each time, so two calls over the same range give
        // different automation objects for the same pack.
        hr = WrapHeader(Analyzed(packs[i]), IID_IAnalyzePackBar_Pack, reinterpret_cast<void**>(&d));
        LONG index = static_cast<LONG>(i);
        // The array takes its own reference to the element and d gives up its own at the end of
        // the pass, so destroying the array after a failure also lets go of the packs already
        // stored.
        if (SUCCEEDED(hr)) hr = SafeArrayPutElement(sa, &index, d.Get());
        if (FAILED(hr)) {
          SafeArrayDestroy(sa);
          return hr;
        }
      }
      CComVariant v;
      // From here v owns the array and frees it when the handler returns, whether or not PutOut
      // succeeds.
      v.vt = VT_ARRAY | VT_DISPATCH;
      v.parray = sa;
      return PutOut(a, 2, r, v);
    });
  }

 private:
  // The pack as the analysis hands it out: the same header with its offset.
  static Ref<CMpegObject> Analyzed(const AnalyzedPack& p) {
    // The object's real type decides here, not version_. Whatever is not an Mpeg1PackHeader is
    // cast to Mpeg2PackHeader without a check, so a third kind of pack would need its own branch
    // before that cast.
    if (auto* v1 = dynamic_cast<Mpeg1PackHeader*>(p.pack.get())) {
      auto a = MakeRef<AnalyzePackBar_Pack1>();
      a->record = v1->record;
      // Copies a list of references, so the new pack shares its packet objects with the analysed
      // one.
      a->packets = v1->packets;
      a->byteOffset = p.offset;
      return Ref<CMpegObject>(a);
    }
    auto* v2 = static_cast<Mpeg2PackHeader*>(p.pack.get());
    auto a = MakeRef<AnalyzePackBar_Pack2>();
    a->record = v2->record;
    a->packets = v2->packets;
    a->byteOffset = p.offset;
    return Ref<CMpegObject>(a);
  }

  std::string name_;
  int version_ = 1;
  ULONGLONG length_ = 0;
};

// The property setters just store converted values in settings_, in whatever order they come. The
// work starts when Dump hands the whole set to DumpToFile.
class CSystemDumpObject final : public CAnalysisObject<CSystemDumpObject> {
 public:
  CSystemDumpObject() : CAnalysisObject({&IID_IMpegSystemDump}) {
    Method("Dump", kSlot0, [this](const pel::DispArgs&, VARIANT*) { return DumpToFile(settings_); });
    Put("InputFile", kSlot0 + 1, [this](const pel::DispArgs& a, VARIANT*) { return a.GetBstr(0, settings_.inputFile); });
    Put("OutputFile", kSlot0 + 2, [this](const pel::DispArgs& a, VARIANT*) { return a.GetBstr(0, settings_.outputFile); });
    Put("LogLevel", kSlot0 + 3, [this](const pel::DispArgs& a, VARIANT*) -> HRESULT {
      LONG v = 0;
      const HRESULT hr = a.GetI4(0, v);
      if (FAILED(hr)) return hr;
      // Zero is not stored as such: putting 0 gives 19, while 5 gives 5.
      settings_.logLevel = v == 0 ? 19 : static_cast<int>(v);
      return S_OK;
    });
    Put("OutputES", kSlot0 + 4, [this](const pel::DispArgs& a, VARIANT*) -> HRESULT {
      CComVariant v;
      const HRESULT hr = a.Get(0, VT_UI1, v);
      if (FAILED(hr)) return hr;
      settings_.outputES = v.bVal == 1;  // VARIANT_TRUE's 255 leaves it off
      return S_OK;
    });
  }
  const DumpSettings& Settings() const { return settings_; }

 private:
  DumpSettings settings_;
};

// Wraps one CMpegIndex, which CreateIndexFile fills and the other members query. GetPack and
// GetPack2 share one body, as do GetPacket and GetPacket2; the flag selects how the header is read
// and which interface is asked of it.
class CMpegIndexFileObject final : public CAnalysisObject<CMpegIndexFileObject> {
 public:
  CMpegIndexFileObject() : CAnalysisObject({&IID_IMpegIndexFile}) {
    Method("CreateIndexFile", kSlot0, [this](const pel::DispArgs& a, VARIANT*) -> HRESULT {
      std::string path;
      HRESULT hr = a.GetBstr(0, path);
      if (FAILED(hr)) return hr;
      CComVariant flag;
      if (FAILED(hr = a.Get(1, VT_UI1, flag))) return hr;
      // Any non-zero byte counts as set here, unlike OutputES, which takes just 1.
      return index_.CreateIndexFile(path, flag.bVal != 0);
    });
    Get("IsMpeg2", kSlot0 + 1, [this](const pel::DispArgs&, VARIANT* r) {
      r->vt = VT_UI1;
      r->bVal = index_.Version() == 2 ? 1 : 0;
      return S_OK;
    });
    Get("PackCount", kSlot0 + 2, [this](const pel::DispArgs&, VARIANT* r) {
      r->vt = VT_UI4;
      r->ulVal = static_cast<ULONG>(index_.PackOffsets().size());
      return S_OK;
    });
    Get("PacketCount", kSlot0 + 3, [this](const pel::DispArgs&, VARIANT* r) {
      r->vt = VT_UI4;
      r->ulVal = static_cast<ULONG>(index_.PacketOffsets().size());
      return S_OK;
    });
    Method("GetPackIncludingTheByte", kSlot0 + 4, [this](const pel::DispArgs& a, VARIANT*) -> HRESULT {
      ULONGLONG x = 0;
      HRESULT hr = GetUI8(a, 0, x);
      if (FAILED(hr)) return hr;
      // Two values come back and Invoke's single result cannot hold both, so both by-reference
      // arguments are required. With the byte position that makes three.
      if (a.Count() < 3) return E_POINTER;
      ULONGLONG offset = 0;
      DWORD number = 0;
      hr = index_.GetPackIncludingTheByte(x, &offset, &number);
      if (FAILED(hr)) return hr;
      CComVariant o, n;
      o.vt = VT_UI8;
      o.ullVal = offset;
      n.vt = VT_UI4;
      n.ulVal = number;
      HRESULT put = a.SetOut(1, o);
      if (SUCCEEDED(put)) put = a.SetOut(2, n);
      return FAILED(put) ? put : hr;
    });
    Method("GetPack", kSlot0 + 5, [this](const pel::DispArgs& a, VARIANT* r) { return GetPack(a, r, false); });
    Method("GetPacket", kSlot0 + 6, [this](const pel::DispArgs& a, VARIANT* r) { return GetPacket(a, r, false); });
    Method("GetPack2", kLevel2, [this](const pel::DispArgs& a, VARIANT* r) { return GetPack(a, r, true); });
    Method("GetPacket2", kLevel2 + 1, [this](const pel::DispArgs& a, VARIANT* r) { return GetPacket(a, r, true); });
  }

  // IMpeg2IndexFile only while the stream is an MPEG-2 one.
  HRESULT QueryExtra(REFIID iid, void** out) {
    // The test runs at each query, so the answer follows the index's current version, and a caller
    // has to index the file before asking for this interface.
    if (iid == IID_IMpeg2IndexFile && index_.Version() == 2) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    return CAnalysisObject::QueryExtra(iid, out);
  }

 private:
  HRESULT GetPack(const pel::DispArgs& a, VARIANT* r, bool mpeg2) {
    ULONG i = 0;
    HRESULT hr = a.GetUI4(0, i);
    if (FAILED(hr)) return hr;
    if (!HasOut(a, 1, r)) return E_POINTER;
    Ref<CMpegObject> pack;
    if (FAILED(hr = index_.ReadPack(i, mpeg2, pack))) return hr;
    CComVariant v;
    v.vt = VT_DISPATCH;
    v.pdispVal = nullptr;
    // WrapHeader writes its pointer straight into v, with a reference that v then owns and
    // releases. On failure it leaves null there, so v has nothing to release.
    if (FAILED(hr = WrapHeader(pack, mpeg2 ? IID_IMpeg2PackHeader : IID_IMpegPackHeader,
                               reinterpret_cast<void**>(&v.pdispVal))))
      return hr;
    return PutOut(a, 1, r, v);
  }
  HRESULT GetPacket(const pel::DispArgs& a, VARIANT* r, bool mpeg2) {
    ULONG i = 0;
    HRESULT hr = a.GetUI4(0, i);
    if (FAILED(hr)) return hr;
    if (!HasOut(a, 1, r)) return E_POINTER;
    Ref<CPacketBase> packet;
    if (FAILED(hr = index_.ReadPacket(i, mpeg2, packet))) return hr;
    CComVariant v;
    v.vt = VT_DISPATCH;
    v.pdispVal = nullptr;
    if (FAILED(hr = WrapHeader(Ref<CMpegObject>(packet), mpeg2 ? IID_IMpeg2PES : IID_IMpegPacketHeader,
                               reinterpret_cast<void**>(&v.pdispVal))))
      return hr;
    return PutOut(a, 1, r, v);
  }

  CMpegIndex index_;
};

// QueryInterface adds the caller's reference, so after Release the caller's is the one that
// remains. If iid is refused, Release drops the last reference and the object is destroyed here.
template <class T>
HRESULT Make(REFIID iid, void** out) {
  T* object = new (std::nothrow) T;  // born with one reference, given back below
  if (!object) return E_OUTOFMEMORY;
  const HRESULT hr = object->QueryInterface(iid, out);
  object->Release();
  return hr;
}

}  // namespace

HRESULT CreateTestObject(REFIID iid, void** out);  // test_objects.cpp

// Has to name the same classes as CreateAnalysisObject; one listed only here would be announced
// and then refused.
bool IsAnalysisClass(REFCLSID clsid) {
  return clsid == CLSID_DetectMpegVersion || clsid == CLSID_AnalyzePackBar_ByteOrder || clsid == CLSID_Mpeg2SystemDump ||
         clsid == CLSID_MpegIndexFile || clsid == CLSID_Test;
}

HRESULT CreateAnalysisObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The nothrow new in Make covers only the object's own memory. The constructors also fill the
  // dispatch table and can still throw bad_alloc, which must not reach a COM caller.
  try {
    if (clsid == CLSID_DetectMpegVersion) return Make<CDetectMpegVersionObject>(iid, out);
    if (clsid == CLSID_AnalyzePackBar_ByteOrder) return Make<CAnalyzePackBarObject>(iid, out);
    if (clsid == CLSID_Mpeg2SystemDump) return Make<CSystemDumpObject>(iid, out);
    if (clsid == CLSID_MpegIndexFile) return Make<CMpegIndexFileObject>(iid, out);
    if (clsid == CLSID_Test) return CreateTestObject(iid, out);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace muxlab
