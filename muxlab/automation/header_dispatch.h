// The automation side of the header objects: each MPEG header object is handed out as
// a COM object whose IDispatch names its properties and methods, looked up by name
// (case ignored) and invoked by DISPID.
//
// The member identifiers are those of the muxlabLib type library: 0x60020000 and up for
// the members of the first interface below IDispatch (IMpegObject), 0x60030000 and up
// for the next level, and so on. There is no type-library service on this platform, so
// GetTypeInfoCount answers 0 and GetTypeInfo TYPE_E_LIBNOTREGISTERED; names and DISPIDs
// come from the object's own dispatch table.
//
// QueryInterface answers IUnknown and exactly the interfaces the object's class lists
// (MPEG::CMpegObject::Answers); every one of them is the object's IDispatch pointer, the
// dual interfaces being reached through IDispatch only.
#pragma once

#include "muxlab/mpeg_headers.h"
#include "platform/com/dispatch.h"

namespace muxlab {

// DISPIDs of the header interfaces by level.
namespace dispid {
// IMpegObject
inline constexpr DISPID kBytes = 0x60020000;
inline constexpr DISPID kToString = 0x60020001;
// IMpegHeader
inline constexpr DISPID kHeaderBytes = 0x60030000;
// IPStdBufferSize
inline constexpr DISPID kSizeScale = 0x60030000;
inline constexpr DISPID kSizeBound = 0x60030001;
// IPStdBufferInfo
inline constexpr DISPID kInfoStreamId = 0x60030000;
inline constexpr DISPID kInfoScale = 0x60030001;
inline constexpr DISPID kInfoBound = 0x60030002;
// IMpegPacketHeader, IMpegSystemHeader and IMpegPackHeader start here.
inline constexpr DISPID kLevel3 = 0x60040000;
// IMpeg2PES, IMpeg2SystemHeader and IMpeg2PackHeader start here.
inline constexpr DISPID kLevel4 = 0x60050000;
}  // namespace dispid

// The live header automation objects of this copy of the library (DllCanUnloadNow).
LONG LiveHeaderObjects();

// Hands out object as an automation object answering iid (a new reference in *out).
// A header object has one automation object while that lives: every hand-out of the
// same header is the same COM object.
// E_POINTER for a null out, E_INVALIDARG for a null object, E_NOINTERFACE when the
// object's class does not list iid.
HRESULT WrapHeader(const MPEG::Ref<MPEG::CMpegObject>& object, REFIID iid, void** out);

// A new object of the header class clsid (PStdBufferSize ... Mpeg2PES) with its
// default record; CLASS_E_CLASSNOTAVAILABLE for any other identifier.
HRESULT CreateHeaderObject(REFCLSID clsid, REFIID iid, void** out);

// The header coclasses CreateHeaderObject makes, with their coclass names.
struct HeaderClass {
  const GUID* clsid;
  const char* name;
};
inline constexpr HeaderClass kHeaderClasses[] = {
    {&CLSID_PStdBufferSize, "PStdBufferSize"},       {&CLSID_PStdBufferInfo, "PStdBufferInfo"},
    {&CLSID_Mpeg1SystemHeader, "Mpeg1SystemHeader"}, {&CLSID_Mpeg1PackHeader, "Mpeg1PackHeader"},
    {&CLSID_Mpeg1PacketHeader, "Mpeg1PacketHeader"}, {&CLSID_Mpeg2SystemHeader, "Mpeg2SystemHeader"},
    {&CLSID_Mpeg2PackHeader, "Mpeg2PackHeader"},     {&CLSID_Mpeg2PES, "Mpeg2PES"},
};

// A pack handed out by the pack analysis: the pack header object with the file offset of
// its start code. Its automation object answers IAnalyzePackBar_Pack (the members of
// IMpegPackHeader and ByteOffsetFromFile) for MPEG-1 and MPEG-2 packs alike.
class CAnalyzedPackOffset {
 public:
  virtual ~CAnalyzedPackOffset() = default;
  ULONGLONG byteOffset = 0;
};
template <class Pack>
class CAnalyzedPack final : public Pack, public CAnalyzedPackOffset {
 public:
  bool Answers(const GUID& iid) const override {
    return iid == IID_IAnalyzePackBar_Pack || iid == IID_IMpegPackHeader || iid == IID_IMpegHeader ||
           iid == IID_IMpegObject || iid == IID_IDispatch;
  }
};
using AnalyzePackBar_Pack1 = CAnalyzedPack<MPEG::Mpeg1PackHeader>;
using AnalyzePackBar_Pack2 = CAnalyzedPack<MPEG::Mpeg2PackHeader>;

// The C++ object behind an automation object made by this library (any copy of it in the
// process), or null for any other IDispatch. The library's own code fills records
// through it.
MPEG::CMpegObject* HeaderOf(IDispatch* object);

}  // namespace muxlab
