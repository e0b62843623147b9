// The header objects as automation objects: members by name and DISPID, the values and
// types they answer, the interfaces they answer and the objects they hand out.
#include "muxlab/automation/header_dispatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using MPEG::CMpegObject;
using MPEG::MakeRef;
using MPEG::Ref;

// Asks for IDispatch and leaves the returned reference in the smart pointer, so the automation
// object lives as long as the caller keeps the result. A failed wrap is recorded with EXPECT,
// since ASSERT cannot be used in a function that returns a value, and the test then goes on.
CComPtr<IDispatch> Wrap(const Ref<CMpegObject>& o) {
  CComPtr<IDispatch> d;
  EXPECT_EQ(muxlab::WrapHeader(o, IID_IDispatch, reinterpret_cast<void**>(&d)), S_OK);
  return d;
}

// Makes a header by class identifier, so every field still has the value a new object gets. The
// tests use it for default values and member types, and Wrap where they need the C++ header to set
// fields on.
CComPtr<IDispatch> Create(const GUID& clsid) {
  CComPtr<IDispatch> d;
  EXPECT_EQ(muxlab::CreateHeaderObject(clsid, IID_IDispatch, reinterpret_cast<void**>(&d)), S_OK);
  return d;
}

DISPID IdOf(IDispatch* d, const char* name) {
  LPCSTR names[] = {name};
  // The result code is dropped here, so the id starts as DISPID_UNKNOWN: a name the object does
  // not know then reaches Invoke as an id that no member has.
  DISPID id = DISPID_UNKNOWN;
  d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  return id;
}

// The member's value by name (a property get, or a method without arguments).
CComVariant Get(IDispatch* d, const char* name, HRESULT* hrOut = nullptr) {
  CComVariant r;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // Both flags are passed because the helper does not know whether the name is a property or a
  // method; the same call reads SCR and ToString.
  const HRESULT hr = d->Invoke(IdOf(d, name), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET | DISPATCH_METHOD,
                               &none, &r, nullptr, nullptr);
  // A caller that passes hrOut judges the result itself. Without it anything but S_OK fails the
  // test, with the member's name in the message.
  if (hrOut) *hrOut = hr;
  else EXPECT_EQ(hr, S_OK) << name;
  return r;
}

std::string Text(IDispatch* d) {
  CComVariant r = Get(d, "ToString");
  // The type is checked before bstrVal is read, since the union may hold something else. The
  // placeholder text makes a wrong type show up as a readable mismatch.
  return r.vt == VT_BSTR ? std::string(pel::BstrView(r.bstrVal)) : "<not a string>";
}

// The IDispatch elements of an array result.
std::vector<CComPtr<IDispatch>> Elements(const VARIANT& v) {
  std::vector<CComPtr<IDispatch>> out;
  EXPECT_EQ(v.vt, VT_ARRAY | VT_DISPATCH);
  // EXPECT does not stop the function, so it must return here itself: with any other type, parray
  // is not a valid array pointer.
  if (v.vt != (VT_ARRAY | VT_DISPATCH)) return out;
  // These start values describe an empty range, so if a bound cannot be read the loop does not
  // run. An empty array looks the same, its upper bound being one below its lower bound.
  LONG lo = 0, hi = -1;
  SafeArrayGetLBound(v.parray, 1, &lo);
  SafeArrayGetUBound(v.parray, 1, &hi);
  for (LONG i = lo; i <= hi; ++i) {
    IDispatch* e = nullptr;
    // For an array of VT_DISPATCH the element comes back with a reference added for the caller.
    SafeArrayGetElement(v.parray, &i, &e);
    CComPtr<IDispatch> p;
    // Attach takes over that reference without adding another. A plain assignment would add a
    // second one that nobody releases, and the live object counts checked by the tests would never
    // return to zero.
    p.Attach(e);
    out.push_back(p);
  }
  return out;
}

// A wrong type gives an empty vector and no failure of its own; the callers notice it by comparing
// the result with a payload that is not empty.
std::vector<BYTE> ByteArray(const VARIANT& v) {
  std::vector<BYTE> out;
  if (v.vt != (VT_ARRAY | VT_UI1)) return out;
  LONG lo = 0, hi = -1;
  SafeArrayGetLBound(v.parray, 1, &lo);
  SafeArrayGetUBound(v.parray, 1, &hi);
  void* data = nullptr;
  // The bounds are tested first, so an empty array is never locked. A successful
  // SafeArrayAccessData must be paired with SafeArrayUnaccessData, because a locked array cannot
  // be destroyed when its VARIANT is cleared.
  if (hi >= lo && SafeArrayAccessData(v.parray, &data) == S_OK) {
    // Both bounds are inclusive: 0 and 4 give 5 bytes.
    out.assign(static_cast<BYTE*>(data), static_cast<BYTE*>(data) + (hi - lo + 1));
    SafeArrayUnaccessData(v.parray);
  }
  return out;
}

// The high word of an id rises with the interface layer that adds the member and the low word
// numbers members within it: HeaderBytes is 0x60030000, header_length 0x60040000 and
// packet_rate_restriction_flag 0x60050000. An id therefore belongs to a name and a class together:
// PSTD_buffer_size_bound is 0x60030001 on CLSID_PStdBufferSize but 0x60030002 on
// CLSID_PStdBufferInfo. Clients may have bound to these numbers, so a new member must not shift
// the existing ones.
TEST(HeaderDispatch, MembersByNameWithTheirDispidsAndTypes) {
  struct Case {
    GUID clsid;
    const char* name;
    DISPID id;
    VARTYPE vt;
  } cases[] = {
      {muxlab::CLSID_PStdBufferSize, "Bytes", 0x60020000, VT_I4},
      {muxlab::CLSID_PStdBufferSize, "ToString", 0x60020001, VT_BSTR},
      {muxlab::CLSID_PStdBufferSize, "PSTD_buffer_bound_scale", 0x60030000, VT_UI1},
      {muxlab::CLSID_PStdBufferSize, "PSTD_buffer_size_bound", 0x60030001, VT_UINT},
      {muxlab::CLSID_PStdBufferInfo, "stream_id", 0x60030000, VT_UINT},
      {muxlab::CLSID_PStdBufferInfo, "PSTD_buffer_size_bound", 0x60030002, VT_UINT},
      {muxlab::CLSID_Mpeg1SystemHeader, "HeaderBytes", 0x60030000, VT_I4},
      {muxlab::CLSID_Mpeg1SystemHeader, "header_length", 0x60040000, VT_UINT},
      {muxlab::CLSID_Mpeg1SystemHeader, "system_video_lock_flag", 0x60040006, VT_UI1},
      {muxlab::CLSID_Mpeg1SystemHeader, "video_bound", 0x60040007, VT_UINT},
      {muxlab::CLSID_Mpeg1SystemHeader, "STDBUFFER_INFO", 0x60040008, VT_ARRAY | VT_DISPATCH},
      {muxlab::CLSID_Mpeg2SystemHeader, "packet_rate_restriction_flag", 0x60050000, VT_UI1},
      {muxlab::CLSID_Mpeg1PackHeader, "SCR", 0x60040000, VT_R8},
      {muxlab::CLSID_Mpeg1PackHeader, "program_mux_rate", 0x60040001, VT_UINT},
      {muxlab::CLSID_Mpeg1PackHeader, "system_header", 0x60040002, VT_DISPATCH},
      {muxlab::CLSID_Mpeg1PackHeader, "Packets", 0x60040003, VT_ARRAY | VT_DISPATCH},
      {muxlab::CLSID_Mpeg2PackHeader, "pack_stuffing_length", 0x60050000, VT_UINT},
      {muxlab::CLSID_Mpeg2PackHeader, "system_header2", 0x60050001, VT_DISPATCH},
      {muxlab::CLSID_Mpeg2PackHeader, "Packets2", 0x60050002, VT_ARRAY | VT_DISPATCH},
      {muxlab::CLSID_Mpeg1PacketHeader, "stream_id", 0x60040000, VT_UINT},
      {muxlab::CLSID_Mpeg1PacketHeader, "packet_length", 0x60040001, VT_UINT},
      {muxlab::CLSID_Mpeg1PacketHeader, "stuffing_length", 0x60040002, VT_UINT},
      {muxlab::CLSID_Mpeg1PacketHeader, "STDBUFFER_SIZE", 0x60040003, VT_DISPATCH},
      {muxlab::CLSID_Mpeg1PacketHeader, "PTS_DTS_flags", 0x60040004, VT_I4},
      {muxlab::CLSID_Mpeg1PacketHeader, "PTS", 0x60040005, VT_R8},
      {muxlab::CLSID_Mpeg1PacketHeader, "DTS", 0x60040006, VT_R8},
      {muxlab::CLSID_Mpeg1PacketHeader, "PacketData", 0x60040008, VT_ARRAY | VT_UI1},
      {muxlab::CLSID_Mpeg1PacketHeader, "PacketDataByte", 0x60040009, VT_UINT},
      {muxlab::CLSID_Mpeg1PacketHeader, "PaddingDataByte", 0x6004000A, VT_UINT},
      {muxlab::CLSID_Mpeg2PES, "PES_scrambling_control", 0x60050000, VT_UI1},
      {muxlab::CLSID_Mpeg2PES, "PES_extension_flag", 0x6005000A, VT_UI1},
      {muxlab::CLSID_Mpeg2PES, "PES_header_data_length", 0x6005000B, VT_UI1},
      {muxlab::CLSID_Mpeg2PES, "ESCR", 0x6005000C, VT_R8},
      {muxlab::CLSID_Mpeg2PES, "ES_rate", 0x6005000D, VT_UINT},
      {muxlab::CLSID_Mpeg2PES, "HeaderBytes", 0x60030000, VT_I4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing is set on the object, so this also checks that a member keeps its type without a
    // value: system_header on a new pack answers VT_DISPATCH, not VT_EMPTY.
    CComPtr<IDispatch> d = Create(c.clsid);
    ASSERT_TRUE(d);
    EXPECT_EQ(IdOf(d, c.name), c.id);
    CComVariant v = Get(d, c.name);
    EXPECT_EQ(v.vt, c.vt);
  }
  // Members of another class's interface are unknown names.
  struct Missing {
    GUID clsid;
    const char* name;
  } missing[] = {{muxlab::CLSID_PStdBufferSize, "HeaderBytes"},
                 {muxlab::CLSID_PStdBufferSize, "stream_id"},
                 {muxlab::CLSID_Mpeg1SystemHeader, "packet_rate_restriction_flag"},
                 {muxlab::CLSID_Mpeg1PackHeader, "Packets2"},
                 {muxlab::CLSID_Mpeg1PacketHeader, "ESCR"}};
  for (const Missing& m : missing) {
    CComPtr<IDispatch> d = Create(m.clsid);
    LPCSTR names[] = {m.name};
    // Starts at 0 and not at DISPID_UNKNOWN, so the check below proves that the failing call wrote
    // the id.
    DISPID id = 0;
    EXPECT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNNAME) << m.name;
    EXPECT_EQ(id, DISPID_UNKNOWN);
  }
  // All pointers and variants of the loops are gone by now, so a getter that leaked a reference
  // would leave a count above zero.
  EXPECT_EQ(muxlab::LiveHeaderObjects(), 0);
}

// An interface is answered per class and does not follow from the members: CLSID_Mpeg2PES answers
// HeaderBytes by name, yet refuses IID_IMpegHeader. Where an interface is answered, the pointer
// equals the IDispatch pointer, so one vtable serves them all.
TEST(HeaderDispatch, InterfacesAnsweredAreOneDispatchPointer) {
  struct Case {
    GUID clsid;
    GUID iid;
    HRESULT expected;
  } cases[] = {
      {muxlab::CLSID_Mpeg1PacketHeader, muxlab::IID_IMpegObject, E_NOINTERFACE},
      {muxlab::CLSID_Mpeg1PacketHeader, muxlab::IID_IMpegHeader, S_OK},
      {muxlab::CLSID_Mpeg1PacketHeader, muxlab::IID_IMpegPacketHeader, S_OK},
      {muxlab::CLSID_Mpeg2PES, muxlab::IID_IMpegHeader, E_NOINTERFACE},
      {muxlab::CLSID_Mpeg2PES, muxlab::IID_IMpeg2PES, S_OK},
      {muxlab::CLSID_Mpeg2PackHeader, muxlab::IID_IMpegPackHeader, S_OK},
      {muxlab::CLSID_Mpeg1PackHeader, muxlab::IID_IMpeg2PackHeader, E_NOINTERFACE},
      {muxlab::CLSID_Mpeg2SystemHeader, muxlab::IID_IMpegSystemHeader, S_OK},
      {muxlab::CLSID_PStdBufferInfo, muxlab::IID_IMpegObject, S_OK},
      {muxlab::CLSID_PStdBufferSize, muxlab::IID_IPStdBufferInfo, E_NOINTERFACE},
      {muxlab::CLSID_PStdBufferSize, IID_IClassFactory, E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(pel::GuidToString(c.iid));
    CComPtr<IDispatch> d = Create(c.clsid);
    // A value that is not null, so that the null expected after a refusal must have been written
    // by the call.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(d->QueryInterface(c.iid, &p), c.expected);
    if (c.expected == S_OK) {
      EXPECT_EQ(p, static_cast<void*>(d.Get()));
      // A successful QueryInterface added a reference. Without this release the live count at the
      // end of the test would not be zero.
      static_cast<IUnknown*>(p)->Release();
    } else {
      EXPECT_EQ(p, nullptr);
    }
  }
  // Created for an interface its class lacks: nothing is handed out.
  void* p = reinterpret_cast<void*>(1);
  // The class exists but lacks the interface. The live count below shows that no half-made object
  // stays behind.
  EXPECT_EQ(muxlab::CreateHeaderObject(muxlab::CLSID_Mpeg2PES, muxlab::IID_IMpegHeader, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(muxlab::LiveHeaderObjects(), 0);
}

TEST(HeaderDispatch, DispatchCallsRefuseWhatTheyCannotServe) {
  CComPtr<IDispatch> d = Create(muxlab::CLSID_Mpeg1PackHeader);
  // Any value but 0 will do: it shows that the call stores the count.
  UINT count = 7;
  EXPECT_EQ(d->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);  // no type library here
  ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
  // Index 0 is the one valid index, so 1 is refused before the type library matters, and the out
  // pointer is cleared all the same.
  EXPECT_EQ(d->GetTypeInfo(1, LOCALE_USER_DEFAULT, &info), DISP_E_BADINDEX);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(d->GetTypeInfo(0, LOCALE_USER_DEFAULT, nullptr), E_POINTER);
  info = reinterpret_cast<ITypeInfo*>(1);
  EXPECT_EQ(d->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info), TYPE_E_LIBNOTREGISTERED);  // the loader's answer
  EXPECT_EQ(info, nullptr);

  DISPPARAMS none{nullptr, nullptr, 0, 0};
  CComVariant r;
  // The interface argument of Invoke is reserved and must be IID_NULL. The member id is valid
  // here, so the refusal comes from that argument alone.
  EXPECT_EQ(d->Invoke(muxlab::dispid::kBytes, IID_IDispatch, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &r,
                      nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
  EXPECT_EQ(d->Invoke(0x60049999, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  // The properties have no put.
  EXPECT_EQ(d->Invoke(muxlab::dispid::kBytes, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &none, &r, nullptr,
                      nullptr),
            DISP_E_MEMBERNOTFOUND);
  // None of the three refused calls may touch the result.
  EXPECT_EQ(r.vt, VT_EMPTY);
}

TEST(HeaderDispatch, TextsThroughDispatchAreTheObjectsTexts) {
  CComPtr<IDispatch> size = Create(muxlab::CLSID_PStdBufferSize);
  EXPECT_EQ(Text(size), "Bytes:2 bytes\nPSTD_buffer_bound_scale:0\nPSTD_buffer_size_bound:0");

  auto pes = MakeRef<MPEG::Mpeg2PES>();
  // Time stamps count 90000 ticks a second, so 900000 is 10 seconds, the value looked for in the
  // text at the end.
  pes->SetPTS(900000);
  auto sys = MakeRef<MPEG::Mpeg1SystemHeader>();
  sys->record.entries.push_back(MakeRef<MPEG::PStdBufferInfo>(0xE0, 3, 1, 46 * 1024));
  const Ref<CMpegObject> objects[] = {pes, sys, MakeRef<MPEG::Mpeg2PackHeader>(), MakeRef<MPEG::Mpeg1PacketHeader>(),
                                      MakeRef<MPEG::PStdBufferInfo>(0xC0, 3, 0, 4096)};
  // The dispatch text is compared with what the C++ object itself prints, so this test holds when
  // the wording changes, as long as both sides change together.
  for (const Ref<CMpegObject>& o : objects) {
    CComPtr<IDispatch> d = Wrap(o);
    EXPECT_EQ(Text(d), o->ToString());
  }
  // The newlines on both sides match the whole line, so 10.5 or 100 would not pass for 10.
  EXPECT_NE(Text(Wrap(pes)).find("\nPTS:10\n"), std::string::npos);
}

TEST(HeaderDispatch, Mpeg1PackHandsOutItsSystemHeaderAndPackets) {
  auto pack = MakeRef<MPEG::Mpeg1PackHeader>();
  // 270000 ticks at 90000 a second give the 3.0 seconds expected below.
  pack->SetSCR(90000 * 3);
  pack->record.program_mux_rate = 3528;
  auto sys = MakeRef<MPEG::Mpeg1SystemHeader>();
  sys->record.entries.push_back(MakeRef<MPEG::PStdBufferInfo>(0xE0, 3, 1, 46 * 1024));
  sys->record.entries.push_back(MakeRef<MPEG::PStdBufferInfo>(0xC0, 3, 0, 4096));
  pack->record.system_header = sys;

  CComPtr<IDispatch> d = Wrap(pack);
  // An MPEG-1 pack counts its own 12 bytes here and leaves the system header out. Bytes adds it:
  // 12 for its fixed part and 3 for each of two entries make 18, and 12 + 18 = 30.
  EXPECT_EQ(Get(d, "HeaderBytes").lVal, 12);
  EXPECT_EQ(Get(d, "Bytes").lVal, 30);
  EXPECT_DOUBLE_EQ(Get(d, "SCR").dblVal, 3.0);
  EXPECT_EQ(Get(d, "program_mux_rate").uintVal, 3528u);
  EXPECT_TRUE(Elements(Get(d, "Packets")).empty());  // an empty array, not nothing

  CComVariant header = Get(d, "system_header");
  ASSERT_EQ(header.vt, VT_DISPATCH);
  ASSERT_NE(header.pdispVal, nullptr);
  // HeaderOf leads from the automation object back to the C++ header. The same address shows that
  // the getter wraps the pack's own system header and not a copy.
  EXPECT_EQ(muxlab::HeaderOf(header.pdispVal), sys.get());
  // The array itself is destroyed at the end of this statement; the entries live on through the
  // references that Elements took.
  auto entries = Elements(Get(header.pdispVal, "STDBUFFER_INFO"));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(Get(entries[0], "stream_id").uintVal, 0xE0u);
  EXPECT_EQ(Get(entries[0], "PSTD_buffer_bound_scale").bVal, 1);
  // With scale 1 the bound counts units of 1024 bytes, so 46 * 1024 gives 46. With scale 0 the
  // unit is 128 bytes, so the second entry's 4096 gives 32.
  EXPECT_EQ(Get(entries[0], "PSTD_buffer_size_bound").uintVal, 46u);
  EXPECT_EQ(Get(entries[1], "stream_id").uintVal, 0xC0u);
  EXPECT_EQ(Get(entries[1], "PSTD_buffer_size_bound").uintVal, 32u);

  // What the pack hands out holds its own references.
  d.Release();
  // With d released and both local references dropped, the variant's automation object is what
  // keeps the system header alive, and it still answers 12 + 2 * 3 = 18.
  pack.reset();
  sys.reset();
  EXPECT_EQ(Get(header.pdispVal, "HeaderBytes").lVal, 18);
  // The entries and the variant hold the last automation objects, so both must be let go before
  // the count can be zero.
  entries.clear();
  header.Clear();
  EXPECT_EQ(muxlab::LiveHeaderObjects(), 0);
}

TEST(HeaderDispatch, Mpeg1PacketStampsBufferAndPayload) {
  auto packet = MakeRef<MPEG::Mpeg1PacketHeader>();
  packet->record.stream_id = 0xE0;
  // The record's stuffing_count is what automation clients read as stuffing_length.
  packet->record.stuffing_count = 2;
  packet->SetPTS(900000);
  auto buffer = MakeRef<MPEG::PStdBufferSize>();
  buffer->record.PSTD_buffer_size_bound = 46;
  packet->record.std_buffer = buffer;
  const BYTE payload[] = {0x00, 0x00, 0x01, 0xB3, 0x16};
  ASSERT_EQ(packet->record.payload.Set(payload, sizeof payload, 1), S_OK);

  CComPtr<IDispatch> d = Wrap(packet);
  EXPECT_EQ(Get(d, "stream_id").uintVal, 0xE0u);
  EXPECT_EQ(Get(d, "stuffing_length").uintVal, 2u);
  EXPECT_EQ(Get(d, "PTS_DTS_flags").lVal, muxlab::TIMESTAMP_PTS);
  EXPECT_DOUBLE_EQ(Get(d, "PTS").dblVal, 10.0);
  EXPECT_EQ(Get(d, "PacketDataByte").uintVal, 5u);
  EXPECT_EQ(ByteArray(Get(d, "PacketData")), std::vector<BYTE>(payload, payload + 5));
  CComVariant std = Get(d, "STDBUFFER_SIZE");
  ASSERT_EQ(std.vt, VT_DISPATCH);
  ASSERT_NE(std.pdispVal, nullptr);
  EXPECT_EQ(Get(std.pdispVal, "PSTD_buffer_size_bound").uintVal, 46u);

  // Changes the C++ packet after it was wrapped. The same automation object must answer the new
  // stamps, 180000 / 90000 = 2 seconds and 90000 / 90000 = 1 second, because it reads the header
  // at each call and keeps no copy.
  packet->SetPTSDTS(180000, 90000);
  EXPECT_EQ(Get(d, "PTS_DTS_flags").lVal, muxlab::TIMESTAMP_PTSWITHDTS);
  EXPECT_DOUBLE_EQ(Get(d, "DTS").dblVal, 1.0);

  // GetPacketData(cMax, out bytes): the whole payload or nothing.
  const DISPID id = IdOf(d, "GetPacketData");
  // The payload is 5 bytes. A room of 4 is refused rather than filled with a part, 5 fits exactly,
  // and 4096 still gives 5 bytes without padding.
  struct Case {
    ULONG cMax;
    HRESULT hr;
  } cases[] = {{4, E_INVALIDARG}, {0, E_INVALIDARG}, {5, S_OK}, {4096, S_OK}};
  for (const Case& c : cases) {
    CComVariant out;
    VARIANT args[2];
    // DISPPARAMS holds arguments in reverse order, so cMax, the first parameter, goes into the
    // last slot.
    args[1] = CComVariant(c.cMax);
    // The callee writes the array into out through this reference, and out frees it when it leaves
    // scope. The plain VARIANTs in args own nothing and need no clearing.
    args[0] = pel::MakeByRef(VT_VARIANT, &out);
    DISPPARAMS params{args, nullptr, 2, 0};
    EXPECT_EQ(d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), c.hr)
        << c.cMax;
    if (c.hr == S_OK) EXPECT_EQ(ByteArray(out), std::vector<BYTE>(payload, payload + 5));
    else EXPECT_EQ(out.vt, VT_EMPTY);
  }
}

TEST(HeaderDispatch, Mpeg2PackAndPesKeepTheirMpeg2View) {
  auto pack = MakeRef<MPEG::Mpeg2PackHeader>();
  // The MPEG-2 clock runs at 27 MHz: 54000150 ticks are 180000 units of 300 ticks with 150 left
  // over. The extra 150 shows that the remainder is not lost on the way to seconds.
  pack->SetSCR(27000000ull * 2 + 150);
  pack->record.pack_stuffing_length = 3;
  pack->record.stuffing_length = 3;
  auto sys = MakeRef<MPEG::Mpeg2SystemHeader>();
  sys->record.packet_rate_restriction_flag = 1;
  pack->record.system_header = sys;
  // Two different stream ids, so that the order of the packets can be checked through the array.
  for (DWORD id : {0xE0u, 0xC0u}) {
    auto pes = MakeRef<MPEG::Mpeg2PES>();
    pes->record.stream_id = id;
    pes->record.PES_extension_flag = 1;
    pes->record.ext.PSTD_buffer_flag = 1;  // P-STD fields are not shown as STDBUFFER_SIZE
    pes->record.pstd.PSTD_buffer_size = 232;
    pes->record.ESCR_flag = 1;
    // 13500000 ticks of the 27 MHz clock are the half second read back below.
    MPEG::SetScrExt(pes->record.ESCR, 0, 27000000ull / 2);
    pes->record.ES_rate_flag = 1;
    // The largest value of a 22-bit field, so a narrower type or mask anywhere on the way would
    // show.
    pes->record.es_rate.ES_rate = 0x3FFFFF;
    pack->packets.push_back(pes);
  }

  CComPtr<IDispatch> d = Wrap(pack);
  EXPECT_DOUBLE_EQ(Get(d, "SCR").dblVal, 2.0 + 150.0 / 27000000.0);
  EXPECT_EQ(Get(d, "pack_stuffing_length").uintVal, 3u);
  // 14 fixed bytes, 3 of stuffing and a system header of 12 without entries. Unlike an MPEG-1
  // pack, an MPEG-2 pack counts its system header in HeaderBytes.
  EXPECT_EQ(Get(d, "HeaderBytes").lVal, 14 + 3 + 12);
  CComVariant header2 = Get(d, "system_header2");
  ASSERT_EQ(header2.vt, VT_DISPATCH);
  ASSERT_NE(header2.pdispVal, nullptr);
  EXPECT_EQ(Get(header2.pdispVal, "packet_rate_restriction_flag").bVal, 1);

  // Both names must give the same PES objects in the same order; a client using the older member
  // does not get a reduced MPEG-1 packet.
  for (const char* member : {"Packets", "Packets2"}) {
    auto packets = Elements(Get(d, member));
    ASSERT_EQ(packets.size(), 2u) << member;
    EXPECT_EQ(Get(packets[0], "stream_id").uintVal, 0xE0u);
    EXPECT_EQ(Get(packets[1], "stream_id").uintVal, 0xC0u);
    EXPECT_EQ(muxlab::HeaderOf(packets[1]), pack->packets[1].get());
    void* p = nullptr;
    ASSERT_EQ(packets[0]->QueryInterface(muxlab::IID_IMpeg2PES, &p), S_OK);
    static_cast<IUnknown*>(p)->Release();
    CComVariant std = Get(packets[0], "STDBUFFER_SIZE");
    EXPECT_EQ(std.vt, VT_DISPATCH);
    // A client still gets the type it expects, with a null pointer in it. It must test the
    // pointer, since the call itself succeeds.
    EXPECT_EQ(std.pdispVal, nullptr);
    EXPECT_EQ(Get(packets[0], "stuffing_length").uintVal, 0u);
    EXPECT_EQ(Get(packets[0], "ESCR_flag").bVal, 1);
    EXPECT_DOUBLE_EQ(Get(packets[0], "ESCR").dblVal, 0.5);
    EXPECT_EQ(Get(packets[0], "ES_rate").uintVal, 0x3FFFFFu);
  }
  // An MPEG-1 pack has no system header to hand out: a null object and S_OK.
  CComPtr<IDispatch> empty = Create(muxlab::CLSID_Mpeg1PackHeader);
  CComVariant none = Get(empty, "system_header");
  EXPECT_EQ(none.vt, VT_DISPATCH);
  EXPECT_EQ(none.pdispVal, nullptr);
}

TEST(HeaderDispatch, OnlyThisLibrarysObjectsHaveAHeader) {
  EXPECT_EQ(muxlab::HeaderOf(nullptr), nullptr);
  void* out = reinterpret_cast<void*>(1);
  // An empty reference is refused before anything is made, and the out pointer is still cleared.
  EXPECT_EQ(muxlab::WrapHeader(Ref<CMpegObject>(), IID_IDispatch, &out), E_INVALIDARG);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(muxlab::WrapHeader(MakeRef<MPEG::Mpeg2PES>(), IID_IDispatch, nullptr), E_POINTER);
  // A class of the library, but a filter and not a header, so this factory does not know it.
  EXPECT_EQ(muxlab::CreateHeaderObject(muxlab::CLSID_MpegSplitterFilter, IID_IDispatch, &out),
            CLASS_E_CLASSNOTAVAILABLE);
}

}  // namespace

namespace {

// Gives the IUnknown pointer, the one that COM requires to be equal for equal objects. The result
// is borrowed: it may be compared while d lives, but not released or kept.
IUnknown* Identity(IDispatch* d) {
  IUnknown* u = nullptr;
  EXPECT_EQ(d->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u)), S_OK);
  if (u) u->Release();  // the object stays alive through d
  return u;
}

// COM identity: every hand-out of one header, by a wrap or by the getters of the objects
// that hold it, is the same object while it lives; after the last reference a later
// hand-out makes a new one.
TEST(HeaderDispatch, OneAutomationObjectPerHeader) {
  auto pack = MakeRef<MPEG::Mpeg2PackHeader>();
  auto sys = MakeRef<MPEG::Mpeg2SystemHeader>();
  sys->record.entries.push_back(MakeRef<MPEG::PStdBufferInfo>(0xE0, 3, 1, 46 * 1024));
  pack->record.system_header = sys;
  auto pes = MakeRef<MPEG::Mpeg2PES>();
  pes->record.stream_id = 0xE0;
  pack->packets.push_back(pes);

  CComPtr<IDispatch> a = Wrap(pack);
  CComPtr<IDispatch> b = Wrap(pack);
  EXPECT_EQ(a.Get(), b.Get());
  EXPECT_EQ(Identity(a), Identity(b));
  CComPtr<IDispatch> packHeader;
  // Asking for another interface must not make a second object for the same header.
  ASSERT_EQ(muxlab::WrapHeader(pack, muxlab::IID_IMpegPackHeader, reinterpret_cast<void**>(&packHeader)), S_OK);
  EXPECT_EQ(Identity(packHeader), Identity(a));

  CComVariant h1 = Get(a, "system_header");
  CComVariant h2 = Get(a, "system_header2");
  ASSERT_EQ(h1.vt, VT_DISPATCH);
  ASSERT_EQ(h2.vt, VT_DISPATCH);
  EXPECT_EQ(Identity(h1.pdispVal), Identity(h2.pdispVal));
  // The getter and a direct wrap of the C++ header meet in one object, although the wrap knows
  // nothing of the pack.
  EXPECT_EQ(Identity(h1.pdispVal), Identity(Wrap(sys)));
  // These arrays keep their references to the end of the test, which is why two objects remain
  // after everything else is released.
  const auto e1 = Elements(Get(h1.pdispVal, "STDBUFFER_INFO"));
  const auto e2 = Elements(Get(h2.pdispVal, "STDBUFFER_INFO"));
  ASSERT_EQ(e1.size(), 1u);
  ASSERT_EQ(e2.size(), 1u);
  EXPECT_EQ(Identity(e1[0]), Identity(e2[0]));
  const auto p1 = Elements(Get(a, "Packets"));
  const auto p2 = Elements(Get(a, "Packets2"));
  ASSERT_EQ(p1.size(), 1u);
  ASSERT_EQ(p2.size(), 1u);
  EXPECT_EQ(Identity(p1[0]), Identity(p2[0]));
  EXPECT_EQ(Identity(p1[0]), Identity(Wrap(pes)));
  EXPECT_EQ(muxlab::LiveHeaderObjects(), 4);  // pack, system header, entry, PES

  // A refused interface makes no second object either.
  void* none = nullptr;
  EXPECT_EQ(muxlab::WrapHeader(pes, muxlab::IID_IMpegSystemHeader, &none), E_NOINTERFACE);
  EXPECT_EQ(muxlab::LiveHeaderObjects(), 4);

  // These three pointers share the pack's single object, so it goes with the last of them. The
  // same holds for h1 and h2 and the system header.
  a.Release();
  b.Release();
  packHeader.Release();
  h1.Clear();
  h2.Clear();
  EXPECT_EQ(muxlab::LiveHeaderObjects(), 2);  // the entry and the PES, held by the arrays
  CComPtr<IDispatch> again = Wrap(pack);
  // The new automation object stands for the same C++ pack, which the local reference kept alive
  // in between.
  EXPECT_EQ(muxlab::HeaderOf(again), pack.get());
  EXPECT_EQ(Get(again, "pack_stuffing_length").uintVal, 0u);
}

}  // namespace
