/*
 * Presents parsed MPEG headers (packs, system headers, packets, buffer entries) to automation
 * clients. WrapHeader looks a header up in a shared map and returns its living CHeaderDispatch or
 * builds one, so a header has at most one wrapper at a time. Building tests the header's real type
 * and registers a getter for each of its fields; the getters read the header when called. Nested
 * headers are wrapped only when a getter asks for them, through PutObject or PutObjectArray, which
 * go back to WrapHeader. One lock guards the map and each Release, and HeaderOf leads from a
 * wrapper back to its header.
 */
#include "muxlab/automation/header_dispatch.h"

#include "platform/com/class_table.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <unordered_map>
#include <type_traits>

namespace muxlab {

namespace {

using namespace MPEG;

// Counts the living wrappers, not the headers. It is atomic because LiveHeaderObjects reads it
// without taking the lock.
std::atomic<LONG> gLive{0};

class CHeaderDispatch;

// The one automation object of each header object while it lives. The lock is also
// taken by every Release, so an entry found under it still has a reference.
std::recursive_mutex& WrapperLock() {
  // Recursive because one thread takes it again while holding it: WrapHeader calls Release under
  // the lock, Release locks again, and if that was the last reference the destructor locks a third
  // time.
  static std::recursive_mutex m;
  return m;
}
// The entries hold no reference, so the map does not keep a wrapper alive; the wrapper's
// destructor removes its entry. The key stays a valid address because the wrapper holds a
// reference to the header.
std::unordered_map<const CMpegObject*, CHeaderDispatch*>& Wrappers() {
  static std::unordered_map<const CMpegObject*, CHeaderDispatch*> map;
  return map;
}

// Answered only inside the library: hands out the object itself (see HeaderOf).
constexpr IID kIidHeaderSelf = pel::MakeGuid("{5E0D1C4B-8A2F-4F3B-9D61-7C2E4B1A9F08}");

// This and the next three helpers set the type tag and the matching field without clearing r
// first, so r must not arrive with a value that needs freeing.
HRESULT PutI4(VARIANT* r, LONG v) {
  r->vt = VT_I4;
  r->lVal = v;
  return S_OK;
}
// Keeps just the low byte, so 255 arrives whole but 256 would read as 0. It suits flags and fields
// of at most eight bits.
HRESULT PutUI1(VARIANT* r, DWORD v) {
  r->vt = VT_UI1;
  r->bVal = static_cast<BYTE>(v);
  return S_OK;
}
HRESULT PutUInt(VARIANT* r, DWORD v) {
  r->vt = VT_UINT;
  r->uintVal = v;
  return S_OK;
}
HRESULT PutR8(VARIANT* r, double v) {
  r->vt = VT_R8;
  r->dblVal = v;
  return S_OK;
}

// A one-dimensional array of the objects, each as its automation object for iid. When the
// array cannot be made the result stays as it was and the getter still answers S_OK.
template <class T>
HRESULT PutObjectArray(VARIANT* r, const std::vector<Ref<T>>& items, REFIID iid) {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_DISPATCH, 0, static_cast<ULONG>(items.size()));
  if (!sa) return S_OK;
  for (size_t i = 0; i < items.size(); ++i) {
    CComPtr<IDispatch> d;
    // An item that cannot be wrapped, or does not answer iid, leaves its slot null and the rest go
    // on. The array keeps its length, and the indexes still match those of items.
    if (FAILED(WrapHeader(Ref<CMpegObject>(items[i]), iid, reinterpret_cast<void**>(&d)))) continue;
    LONG index = static_cast<LONG>(i);
    if (FAILED(SafeArrayPutElement(sa, &index, d.Get()))) {
      SafeArrayDestroy(sa);
      return S_OK;
    }
  }
  // Written last, so r changes only when the array is complete. Ownership of the array passes to
  // r.
  r->vt = VT_ARRAY | VT_DISPATCH;
  r->parray = sa;
  return S_OK;
}

// An absent object is no error: the caller gets a null object pointer and S_OK. The tag and the
// null are set first, so r is a valid variant even when WrapHeader fails.
HRESULT PutObject(VARIANT* r, const Ref<CMpegObject>& object, REFIID iid) {
  r->vt = VT_DISPATCH;
  r->pdispVal = nullptr;
  if (!object) return S_OK;
  return WrapHeader(object, iid, reinterpret_cast<void**>(&r->pdispVal));
}

// An empty payload gives an array of length 0, not an empty variant. On failure r is left as it
// was and the code is still S_OK, so a caller that must notice has to look at r's type, as
// GetPacketData does.
HRESULT PutBytes(VARIANT* r, const std::vector<BYTE>& bytes) {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  if (!sa) return S_OK;
  if (!bytes.empty()) {
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(sa, &data))) {
      SafeArrayDestroy(sa);
      return S_OK;
    }
    std::memcpy(data, bytes.data(), bytes.size());
    SafeArrayUnaccessData(sa);
  }
  r->vt = VT_ARRAY | VT_UI1;
  r->parray = sa;
  return S_OK;
}

// Every member is entered by a handler that may meet an exception of the record code;
// none leaves the object.
pel::DispHandler Guarded(pel::DispHandler h) {
  // Apart from bad_alloc, every exception becomes E_FAIL here, so the cause of a record error is
  // not passed on.
  return [h = std::move(h)](const pel::DispArgs& a, VARIANT* r) -> HRESULT {
    try {
      return h(a, r);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      return E_FAIL;
    }
  };
}

// One wrapper class serves all header kinds. What differs between them is the set of members Build
// puts in table_ and the interfaces the header itself says it answers.
class CHeaderDispatch final : public pel::CComObjectBase<CHeaderDispatch, IDispatch> {
 public:
  explicit CHeaderDispatch(Ref<CMpegObject> object) : object_(std::move(object)) {
    ++gLive;
    // Runs in the body because it reads object_, which has to be set by then.
    Build();
  }

  HRESULT QueryExtra(REFIID iid, void** out) {
    // The pointer stored is a CHeaderDispatch pointer, not an IDispatch one, because HeaderOf
    // casts the void pointer straight back to that class. Storing the base pointer would make that
    // cast invalid.
    if (iid == kIidHeaderSelf) {
      *out = this;  // not an interface: HeaderOf reads it and releases it at once
      AddRef();
      return S_OK;
    }
    // The header decides which interfaces it has, and all of them are served by the same IDispatch
    // pointer.
    if (object_->Answers(iid)) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }

  CMpegObject* Object() const { return object_.get(); }

  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    return TYPE_E_LIBNOTREGISTERED;  // no type library on this platform
  }
  HRESULT GetIDsOfNames(REFIID iid, LPCSTR* names, UINT count, LCID, DISPID* ids) override {
    if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    return table_.GetIDsOfNames(names, count, ids);
  }
  HRESULT Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT*) override {
    if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    return table_.Invoke(id, flags, params, result);
  }

  // The count drops and the map entry goes within one hold of the lock. Otherwise another thread
  // in WrapHeader could find the entry between the two steps and query an object that is about to
  // be deleted. AddRef needs no such care, since its caller already holds a reference.
  ULONG Release() override {
    std::lock_guard l(WrapperLock());
    return CComObjectBase::Release();  // the last one deletes this, which leaves the table
  }

  ~CHeaderDispatch() override {
    {
      std::lock_guard l(WrapperLock());
      // The members are still alive in the destructor's body, so object_ can serve as the key.
      auto it = Wrappers().find(object_.get());
      if (it != Wrappers().end() && it->second == this) Wrappers().erase(it);
    }
    --gLive;
  }

 private:

  void Get(const char* name, DISPID id, pel::DispHandler h) {
    table_.Add({name, id, DISPATCH_PROPERTYGET, Guarded(std::move(h))});
  }
  void Method(const char* name, DISPID id, pel::DispHandler h) {
    table_.Add({name, id, DISPATCH_METHOD, Guarded(std::move(h))});
  }

  void Build();
  void BuildObjectLevel();
  void BuildPacket(CPacketBase* p);
  void BuildPes(Mpeg2PES* p);
  void BuildSystemHeader(CSystemHeaderBase* s);
  template <class Pack>
  void BuildPack(Pack* p, bool mpeg2Members);

  // Keeps the header alive for the handlers in table_, which hold bare pointers into it. It is
  // declared before table_ and so destroyed after it.
  Ref<CMpegObject> object_;
  pel::CDispatchTable table_;
};

void CHeaderDispatch::BuildObjectLevel() {
  CMpegObject* o = object_.get();
  Get("Bytes", dispid::kBytes, [o](const pel::DispArgs&, VARIANT* r) { return PutI4(r, o->Bytes()); });
  Method("ToString", dispid::kToString, [o](const pel::DispArgs&, VARIANT* r) {
    // The texts are ASCII, so the system code page holds them as they stand.
    r->vt = VT_BSTR;
    // The new string belongs to r, and whoever clears r frees it.
    r->bstrVal = pel::SysAllocString(o->ToString());
    return S_OK;
  });
}

// Tries one header kind after another, and the first match returns. The handlers capture the
// pointer already cast to its kind, so the type test is made once per wrapper and not on each
// call. The two buffer kinds get no HeaderBytes.
void CHeaderDispatch::Build() {
  BuildObjectLevel();
  CMpegObject* o = object_.get();
  if (auto* s = dynamic_cast<PStdBufferSize*>(o)) {
    Get("PSTD_buffer_bound_scale", dispid::kSizeScale,
        [s](const pel::DispArgs&, VARIANT* r) { return PutUI1(r, s->record.PSTD_buffer_bound_scale); });
    Get("PSTD_buffer_size_bound", dispid::kSizeBound,
        [s](const pel::DispArgs&, VARIANT* r) { return PutUInt(r, s->record.PSTD_buffer_size_bound); });
    return;
  }
  if (auto* s = dynamic_cast<PStdBufferInfo*>(o)) {
    Get("stream_id", dispid::kInfoStreamId,
        [s](const pel::DispArgs&, VARIANT* r) { return PutUInt(r, s->record.stream_id); });
    Get("PSTD_buffer_bound_scale", dispid::kInfoScale,
        [s](const pel::DispArgs&, VARIANT* r) { return PutUI1(r, s->record.buffer_size.PSTD_buffer_bound_scale); });
    Get("PSTD_buffer_size_bound", dispid::kInfoBound,
        [s](const pel::DispArgs&, VARIANT* r) { return PutUInt(r, s->record.buffer_size.PSTD_buffer_size_bound); });
    return;
  }
  if (auto* s = dynamic_cast<CSystemHeaderBase*>(o)) {
    Get("HeaderBytes", dispid::kHeaderBytes, [s](const pel::DispArgs&, VARIANT* r) { return PutI4(r, s->HeaderBytes()); });
    BuildSystemHeader(s);
    return;
  }
  if (auto* p = dynamic_cast<CPacketBase*>(o)) {
    Get("HeaderBytes", dispid::kHeaderBytes, [p](const pel::DispArgs&, VARIANT* r) { return PutI4(r, p->HeaderBytes()); });
    BuildPacket(p);
    // An MPEG-2 packet gets the common packet members first and its own on top, at the next level
    // of identifiers.
    if (auto* pes = dynamic_cast<Mpeg2PES*>(o)) BuildPes(pes);
    return;
  }
  // A pack of the pack analysis shows IMpegPackHeader and its offset in the file, for
  // both versions.
  auto* analyzed = dynamic_cast<CAnalyzedPackOffset*>(o);
  if (analyzed) {
    Get("ByteOffsetFromFile", dispid::kLevel4, [analyzed](const pel::DispArgs&, VARIANT* r) {
      r->vt = VT_UI8;
      r->ullVal = analyzed->byteOffset;
      return S_OK;
    });
  }
  if (auto* p = dynamic_cast<Mpeg1PackHeader*>(o)) {
    Get("HeaderBytes", dispid::kHeaderBytes, [p](const pel::DispArgs&, VARIANT* r) { return PutI4(r, p->HeaderBytes()); });
    BuildPack(p, true);
    return;
  }
  if (auto* p = dynamic_cast<Mpeg2PackHeader*>(o)) {
    Get("HeaderBytes", dispid::kHeaderBytes, [p](const pel::DispArgs&, VARIANT* r) { return PutI4(r, p->HeaderBytes()); });
    // An analysed pack leaves out the MPEG-2 members because their identifiers start at kLevel4,
    // where ByteOffsetFromFile already sits; pack_stuffing_length would claim the same number.
    BuildPack(p, analyzed == nullptr);
  }
}

// The offsets from b are the published member identifiers, so a new member must not shift the ones
// already there. Each getter calls Fields() afresh and copies nothing at build time.
void CHeaderDispatch::BuildSystemHeader(CSystemHeaderBase* s) {
  const DISPID b = dispid::kLevel3;
  Get("header_length", b + 0, [s](const pel::DispArgs&, VARIANT* r) { return PutUInt(r, s->Fields().header_length); });
  Get("rate_bound", b + 1, [s](const pel::DispArgs&, VARIANT* r) { return PutUInt(r, s->Fields().rate_bound); });
  Get("audio_bound", b + 2, [s](const pel::DispArgs&, VARIANT* r) { return PutUInt(r, s->Fields().audio_bound); });
  Get("fixed_flag", b + 3, [s](const pel::DispArgs&, VARIANT* r) { return PutUI1(r, s->Fields().fixed_flag); });
  Get("CSPS_flag", b + 4, [s](const pel::DispArgs&, VARIANT* r) { return PutUI1(r, s->Fields().CSPS_flag); });
  Get("system_audio_lock_flag", b + 5,
      [s](const pel::DispArgs&, VARIANT* r) { return PutUI1(r, s->Fields().system_audio_lock_flag); });
  Get("system_video_lock_flag", b + 6,
      [s](const pel::DispArgs&, VARIANT* r) { return PutUI1(r, s->Fields().system_video_lock_flag); });
  Get("video_bound", b + 7, [s](const pel::DispArgs&, VARIANT* r) { return PutUInt(r, s->Fields().video_bound); });
  Get("STDBUFFER_INFO", b + 8, [s](const pel::DispArgs&, VARIANT* r) {
    return PutObjectArray(r, s->Fields().entries, IID_IPStdBufferInfo);
  });
  // The cast is used only as a test: the field is read through the common Fields(), but the member
  // exists just for MPEG-2 headers.
  if (dynamic_cast<Mpeg2SystemHeader*>(s)) {
    Get("packet_rate_restriction_flag", dispid::kLevel4, [s](const pel::DispArgs&, VARIANT* r) {
      return PutUI1(r, s->Fields().packet_rate_restriction_flag);
    });
  }
}

void CHeaderDispatch::BuildPacket(CPacketBase* p) {
  const DISPID b = dispid::kLevel3;
  // Null for a packet that is not MPEG-1. The two members that depend on it stay in the table
  // then, with stuffing_length reading 0 and STDBUFFER_SIZE a null object.
  auto* p1 = dynamic_cast<Mpeg1PacketHeader*>(p);
  Get("stream_id", b + 0, [p](const pel::DispArgs&, VARIANT* r) { return PutUInt(r, p->GetStreamId()); });
  Get("packet_length", b + 1, [p](const pel::DispArgs&, VARIANT* r) { return PutUInt(r, p->PacketLength()); });
  Get("stuffing_length", b + 2,
      [p1](const pel::DispArgs&, VARIANT* r) { return PutUInt(r, p1 ? p1->StuffingLength() : 0); });
  Get("STDBUFFER_SIZE", b + 3, [p1](const pel::DispArgs&, VARIANT* r) {
    return PutObject(r, p1 ? Ref<CMpegObject>(p1->STDBUFFER_SIZE()) : Ref<CMpegObject>(), IID_IPStdBufferSize);
  });
  Get("PTS_DTS_flags", b + 4, [p](const pel::DispArgs&, VARIANT* r) { return PutI4(r, p->PTS_DTS_flags()); });
  Get("PTS", b + 5, [p](const pel::DispArgs&, VARIANT* r) { return PutR8(r, p->PTSSeconds()); });
  Get("DTS", b + 6, [p](const pel::DispArgs&, VARIANT* r) { return PutR8(r, p->DTSSeconds()); });
  // GetPacketData(cMax, out data): the out argument is a by-reference slot that receives
  // the payload as an array of bytes.
  Method("GetPacketData", b + 7, [p](const pel::DispArgs& a, VARIANT*) -> HRESULT {
    ULONG cMax = 0;
    HRESULT hr = a.GetUI4(0, cMax);
    if (FAILED(hr)) return hr;
    VARIANT* out = a.Raw(1);
    if (!out) return DISP_E_PARAMNOTFOUND;
    // The payload travels only through this argument, with no fallback to Invoke's result, so a
    // plain value in its place is refused.
    if (!(out->vt & VT_BYREF)) return DISP_E_TYPEMISMATCH;
    // The caller's limit is a condition, not a cut: a payload of 2000 bytes passes with cMax 2000
    // and fails with 1999, and no part of it is handed over.
    if (p->PacketDataByte() > cMax) return E_INVALIDARG;
    CComVariant data;
    PutBytes(&data, p->PacketData());
    // PutBytes does not report a failed allocation in its code. The variant started out empty, so
    // still being empty means that no array was made.
    if (data.vt == VT_EMPTY) return E_OUTOFMEMORY;
    return a.SetOut(1, data);
  });
  Get("PacketData", b + 8, [p](const pel::DispArgs&, VARIANT* r) { return PutBytes(r, p->PacketData()); });
  Get("PacketDataByte", b + 9, [p](const pel::DispArgs&, VARIANT* r) { return PutUInt(r, p->PacketDataByte()); });
  Get("PaddingDataByte", b + 10, [p](const pel::DispArgs&, VARIANT* r) { return PutUInt(r, p->PaddingDataByte()); });
}

void CHeaderDispatch::BuildPes(Mpeg2PES* p) {
  const DISPID b = dispid::kLevel4;
  const MPEG2_PES& rec = p->record;
  // The handlers capture this pointer, since capturing rec by value would copy the whole record
  // and freeze its values at build time.
  const MPEG2_PES* pr = &rec;
  struct Flag {
    const char* name;
    DWORD (*read)(const MPEG2_PES&);
  };
  // The order of the rows sets the identifiers: the first row gets b and the twelfth b + 11, after
  // which ESCR takes b + 12 and ES_rate b + 13. A row added in the middle would renumber
  // everything after it.
  static const Flag kFlags[] = {
      {"PES_scrambling_control", [](const MPEG2_PES& x) -> DWORD { return x.PES_scrambling_control; }},
      {"PES_priority", [](const MPEG2_PES& x) -> DWORD { return x.PES_priority; }},
      {"data_alignment_indicator", [](const MPEG2_PES& x) -> DWORD { return x.data_alignment_indicator; }},
      {"copyright", [](const MPEG2_PES& x) -> DWORD { return x.copyright; }},
      {"original_or_copy", [](const MPEG2_PES& x) -> DWORD { return x.original_or_copy; }},
      {"ESCR_flag", [](const MPEG2_PES& x) -> DWORD { return x.ESCR_flag; }},
      {"ES_rate_flag", [](const MPEG2_PES& x) -> DWORD { return x.ES_rate_flag; }},
      {"DSM_trick_mode_flag", [](const MPEG2_PES& x) -> DWORD { return x.DSM_trick_mode_flag; }},
      {"additional_copy_info_flag", [](const MPEG2_PES& x) -> DWORD { return x.additional_copy_info_flag; }},
      {"PES_CRC_flag", [](const MPEG2_PES& x) -> DWORD { return x.PES_CRC_flag; }},
      {"PES_extension_flag", [](const MPEG2_PES& x) -> DWORD { return x.PES_extension_flag; }},
      {"PES_header_data_length", [](const MPEG2_PES& x) -> DWORD { return x.PES_header_data_length; }},
  };
  DISPID id = b;
  for (const Flag& f : kFlags) {
    auto read = f.read;
    Get(f.name, id++, [pr, read](const pel::DispArgs&, VARIANT* r) { return PutUI1(r, read(*pr)); });
  }
  Get("ESCR", id++, [p](const pel::DispArgs&, VARIANT* r) { return PutR8(r, p->ESCRSeconds()); });
  Get("ES_rate", id++, [pr](const pel::DispArgs&, VARIANT* r) { return PutUInt(r, pr->es_rate.ES_rate); });
}

// Registers the members both versions have, then the MPEG-2 ones if the pack is of that type and
// mpeg2Members is set. For an Mpeg1PackHeader the flag has no effect.
template <class Pack>
void CHeaderDispatch::BuildPack(Pack* p, bool mpeg2Members) {
  const DISPID b = dispid::kLevel3;
  Get("SCR", b + 0, [p](const pel::DispArgs&, VARIANT* r) { return PutR8(r, p->SCRSeconds()); });
  Get("program_mux_rate", b + 1,
      [p](const pel::DispArgs&, VARIANT* r) { return PutUInt(r, p->record.program_mux_rate); });
  Get("system_header", b + 2, [p](const pel::DispArgs&, VARIANT* r) {
    return PutObject(r, Ref<CMpegObject>(p->record.system_header), IID_IMpegSystemHeader);
  });
  Get("Packets", b + 3,
      [p](const pel::DispArgs&, VARIANT* r) { return PutObjectArray(r, p->packets, IID_IMpegPacketHeader); });
  if constexpr (std::is_same_v<Pack, Mpeg2PackHeader>) {
    if (!mpeg2Members) return;
    const DISPID c = dispid::kLevel4;
    Get("pack_stuffing_length", c + 0,
        [p](const pel::DispArgs&, VARIANT* r) { return PutUInt(r, p->record.pack_stuffing_length); });
    // Reaches the same header as system_header and so, while that wrapper lives, the same
    // automation object; only the interface asked for differs.
    Get("system_header2", c + 1, [p](const pel::DispArgs&, VARIANT* r) {
      return PutObject(r, Ref<CMpegObject>(p->record.system_header), IID_IMpeg2SystemHeader);
    });
    Get("Packets2", c + 2,
        [p](const pel::DispArgs&, VARIANT* r) { return PutObjectArray(r, p->packets, IID_IMpeg2PES); });
  }
}

}  // namespace

LONG LiveHeaderObjects() { return gLive.load(); }

// Finds or makes the wrapper of object and returns it as iid, with a reference for the caller. The
// lock is held from the lookup to the end, so two threads asking for the same header cannot each
// build a wrapper.
HRESULT WrapHeader(const Ref<CMpegObject>& object, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!object) return E_INVALIDARG;
  try {
    std::lock_guard l(WrapperLock());
    auto& wrappers = Wrappers();
    if (auto it = wrappers.find(object.get()); it != wrappers.end()) return it->second->QueryInterface(iid, out);
    // The slot is reserved before the wrapper exists, so running out of memory for the map cannot
    // strand a finished wrapper. The iterator stays valid because the constructor only registers
    // handlers and inserts nothing into the map.
    const auto slot = wrappers.emplace(object.get(), nullptr).first;
    CHeaderDispatch* d = nullptr;
    try {
      d = new CHeaderDispatch(object);
    } catch (...) {
      // A null entry left behind would be followed by the next lookup of this header.
      wrappers.erase(slot);
      throw;
    }
    // Set before the Release below, because the destructor removes the entry only if it points to
    // the wrapper being destroyed.
    slot->second = d;
    HRESULT hr = d->QueryInterface(iid, out);
    // Gives back the reference the wrapper was born with. If iid was refused, this was the last
    // one, and the wrapper goes together with its map entry.
    d->Release();
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// Makes a default-constructed header of the class and wraps it. The local reference ends with the
// call, so from then on the wrapper keeps the header alive; if iid is refused, both are gone on
// return.
HRESULT CreateHeaderObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  Ref<CMpegObject> o;
  try {
    if (clsid == CLSID_PStdBufferSize) o = MakeRef<PStdBufferSize>();
    else if (clsid == CLSID_PStdBufferInfo) o = MakeRef<PStdBufferInfo>();
    else if (clsid == CLSID_Mpeg1SystemHeader) o = MakeRef<Mpeg1SystemHeader>();
    else if (clsid == CLSID_Mpeg1PackHeader) o = MakeRef<Mpeg1PackHeader>();
    else if (clsid == CLSID_Mpeg1PacketHeader) o = MakeRef<Mpeg1PacketHeader>();
    else if (clsid == CLSID_Mpeg2SystemHeader) o = MakeRef<Mpeg2SystemHeader>();
    else if (clsid == CLSID_Mpeg2PackHeader) o = MakeRef<Mpeg2PackHeader>();
    else if (clsid == CLSID_Mpeg2PES) o = MakeRef<Mpeg2PES>();
    else return CLASS_E_CLASSNOTAVAILABLE;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return WrapHeader(o, iid, out);
}

// Returns a borrowed pointer, good only while the caller keeps its reference to object. An
// automation object of another kind does not know the private identifier, refuses the query and
// gives null.
MPEG::CMpegObject* HeaderOf(IDispatch* object) {
  if (!object) return nullptr;
  void* self = nullptr;
  if (FAILED(object->QueryInterface(kIidHeaderSelf, &self)) || !self) return nullptr;
  auto* d = static_cast<CHeaderDispatch*>(self);
  MPEG::CMpegObject* o = d->Object();
  d->Release();  // the caller holds its own reference on object
  return o;
}

}  // namespace muxlab
