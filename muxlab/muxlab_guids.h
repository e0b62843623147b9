// Class, interface and type-library identifiers of muxlab.
#pragma once

#include "platform/win/guid.h"

namespace muxlab {

// Creatable classes, in class-table order.
inline constexpr GUID CLSID_MpegMuxFilter = pel::MakeGuid("{0D526282-5147-4E39-866B-ABA44DF26D9A}");
// inline constexpr gives one object for the whole program and has MakeGuid run during compilation,
// so static initialisers in other sources can use these identifiers whatever the order of
// initialisation.
inline constexpr GUID CLSID_MpegMuxProp = pel::MakeGuid("{5A9D55E4-998D-4BAC-AB94-C17E0097A359}");
inline constexpr GUID CLSID_MpegSplitterFilter = pel::MakeGuid("{9C2DF09B-A7B2-4489-82E9-8B02C3A26001}");
inline constexpr GUID CLSID_Test = pel::MakeGuid("{DB8F1E11-902B-4111-BF7F-1C91C6764FB6}");
// One above IID_IMpegIndexFile (515A) and one below IID_IMpeg2IndexFile (515C) in the first field.
// Identifiers this close are easy to swap, and a swapped one still compiles, because they all have
// the type GUID.
inline constexpr GUID CLSID_MpegIndexFile = pel::MakeGuid("{97DC515B-886C-11D8-90A1-0002440D5F76}");
inline constexpr GUID CLSID_Mpeg2SystemDump = pel::MakeGuid("{97DC4FE9-886C-11D8-90A1-0002440D5F76}");
inline constexpr GUID CLSID_DetectMpegVersion = pel::MakeGuid("{97DC5157-886C-11D8-90A1-0002440D5F76}");
inline constexpr GUID CLSID_AnalyzePackBar_ByteOrder = pel::MakeGuid("{97DC515F-886C-11D8-90A1-0002440D5F76}");

// Type library muxlabLib 1.0.
inline constexpr GUID LIBID_muxlabLib = pel::MakeGuid("{97DC4FC0-886C-11D8-90A1-0002440D5F76}");

// Interfaces of the header objects.
inline constexpr GUID IID_IMpegObject = pel::MakeGuid("{97DC5022-886C-11D8-90A1-0002440D5F76}");
inline constexpr GUID IID_IMpegHeader = pel::MakeGuid("{97DC5023-886C-11D8-90A1-0002440D5F76}");
// The coclass of this interface, CLSID_PStdBufferSize, has the next number, 501B after 501A. The
// Mpeg2 header objects pair up the same way, for example 5025 and 5026 for the pack header.
inline constexpr GUID IID_IPStdBufferSize = pel::MakeGuid("{97DC501A-886C-11D8-90A1-0002440D5F76}");
inline constexpr GUID IID_IPStdBufferInfo = pel::MakeGuid("{97DC501C-886C-11D8-90A1-0002440D5F76}");
inline constexpr GUID IID_IMpegPacketHeader = pel::MakeGuid("{97DC502C-886C-11D8-90A1-0002440D5F76}");
inline constexpr GUID IID_IMpegSystemHeader = pel::MakeGuid("{97DC5027-886C-11D8-90A1-0002440D5F76}");
inline constexpr GUID IID_IMpegPackHeader = pel::MakeGuid("{97DC5024-886C-11D8-90A1-0002440D5F76}");
inline constexpr GUID IID_IMpeg2PES = pel::MakeGuid("{97DC502D-886C-11D8-90A1-0002440D5F76}");
inline constexpr GUID IID_IMpeg2SystemHeader = pel::MakeGuid("{97DC5028-886C-11D8-90A1-0002440D5F76}");
inline constexpr GUID IID_IMpeg2PackHeader = pel::MakeGuid("{97DC5025-886C-11D8-90A1-0002440D5F76}");
inline constexpr GUID IID_IMpegIndexFile = pel::MakeGuid("{97DC515A-886C-11D8-90A1-0002440D5F76}");
inline constexpr GUID IID_IMpeg2IndexFile = pel::MakeGuid("{97DC515C-886C-11D8-90A1-0002440D5F76}");
inline constexpr GUID IID_IMpegSystemDump = pel::MakeGuid("{97DC4FE8-886C-11D8-90A1-0002440D5F76}");
inline constexpr GUID IID_IDetectMpegVersion = pel::MakeGuid("{97DC5156-886C-11D8-90A1-0002440D5F76}");
inline constexpr GUID IID_IAnalyzePackBar_Pack = pel::MakeGuid("{97DC5161-886C-11D8-90A1-0002440D5F76}");
inline constexpr GUID IID_IAnalyzePackBar_Pack2 = pel::MakeGuid("{97DC5163-886C-11D8-90A1-0002440D5F76}");
inline constexpr GUID IID_IAnalyzePackBar_ByteOrder = pel::MakeGuid("{97DC515E-886C-11D8-90A1-0002440D5F76}");
inline constexpr GUID IID_IUINT32x10 = pel::MakeGuid("{997D5681-5CB8-40DD-A416-A5531A34F28C}");
inline constexpr GUID IID_IUINT32x10s = pel::MakeGuid("{66FC522E-F7A8-48EB-A395-C3AE832B1A14}");
inline constexpr GUID IID_IStructDataTransferSpeedTest = pel::MakeGuid("{C07F85A0-8947-4EAE-A43E-4CCE7F86212F}");
inline constexpr GUID IID_ITest = pel::MakeGuid("{9EDF01F6-F53D-4C45-ACC0-88C1843A1E4D}");

// Coclasses of the header objects and of the analysis objects.
inline constexpr GUID CLSID_PStdBufferSize = pel::MakeGuid("{97DC501B-886C-11D8-90A1-0002440D5F76}");
inline constexpr GUID CLSID_PStdBufferInfo = pel::MakeGuid("{97DC501D-886C-11D8-90A1-0002440D5F76}");
// The three Mpeg1 coclasses break the pairing of neighbouring numbers: IID_IMpegSystemHeader is
// 5027 and this is 5031, so the partner has to be looked up by name, not by adding one.
inline constexpr GUID CLSID_Mpeg1SystemHeader = pel::MakeGuid("{97DC5031-886C-11D8-90A1-0002440D5F76}");
inline constexpr GUID CLSID_Mpeg1PackHeader = pel::MakeGuid("{97DC5030-886C-11D8-90A1-0002440D5F76}");
inline constexpr GUID CLSID_Mpeg1PacketHeader = pel::MakeGuid("{97DC502F-886C-11D8-90A1-0002440D5F76}");
inline constexpr GUID CLSID_Mpeg2SystemHeader = pel::MakeGuid("{97DC5029-886C-11D8-90A1-0002440D5F76}");
inline constexpr GUID CLSID_Mpeg2PackHeader = pel::MakeGuid("{97DC5026-886C-11D8-90A1-0002440D5F76}");
inline constexpr GUID CLSID_Mpeg2PES = pel::MakeGuid("{97DC502E-886C-11D8-90A1-0002440D5F76}");
inline constexpr GUID CLSID_AnalyzePackBar_Pack = pel::MakeGuid("{97DC5162-886C-11D8-90A1-0002440D5F76}");
inline constexpr GUID CLSID_AnalyzePackBar_Pack2 = pel::MakeGuid("{97DC5164-886C-11D8-90A1-0002440D5F76}");
inline constexpr GUID CLSID_CUINT32x10 = pel::MakeGuid("{8DB0AA2B-AF3F-40E0-B319-58018FE5666E}");

// Enumerations and records of the type library.
inline constexpr GUID GUID_PTS_DTS_flag = pel::MakeGuid("{97DC4FC5-886C-11D8-90A1-0002440D5F76}");
// Belongs to the enumeration declared at the end of this namespace. A type library identifies
// enumerations and records by such a GUID; no object is created from it.
inline constexpr GUID GUID_MPEG_VERSION = pel::MakeGuid("{97DC4FC3-886C-11D8-90A1-0002440D5F76}");
inline constexpr GUID GUID_UINT32x10 = pel::MakeGuid("{EBCCE63D-706A-4023-8BC1-7A84E0296E8E}");
inline constexpr GUID GUID_PSTDBUFFERINFO_NBF = pel::MakeGuid("{2921C204-0B68-11D8-9044-0002440D5F76}");
inline constexpr GUID GUID_PSTDBUFFERSIZE_NBF = pel::MakeGuid("{2921C203-0B68-11D8-9044-0002440D5F76}");
inline constexpr GUID GUID_t_StructInStruct = pel::MakeGuid("{2921C254-0B68-11D8-9044-0002440D5F76}");

// The identifiers every dual interface shares.
inline constexpr GUID IID_IUnknown = pel::MakeGuid("{00000000-0000-0000-C000-000000000046}");
// Fixed by COM, like the IUnknown value above. With any other value a QueryInterface comparison
// would turn away callers that ask for the standard interface.
inline constexpr GUID IID_IDispatch = pel::MakeGuid("{00020400-0000-0000-C000-000000000046}");

// The values are two bits, 2 for a PTS and 1 for a DTS, as in the PTS_DTS_flags field of an MPEG-2
// PES header, so both together make 3. A test for a PTS has to accept 2 and 3, as the payload
// reader does.
enum PTS_DTS_flag { TIMESTAMP_NONE = 0, TIMESTAMP_DTS = 1, TIMESTAMP_PTS = 2, TIMESTAMP_PTSWITHDTS = 3 };
// Plain values, not bits: both versions together are 0, not 1 | 2 = 3. A zero-initialised variable
// therefore reads as MPEG1and2, and masking with MPEG2 does not detect it.
enum MPEG_VERSION { MPEG1and2 = 0, MPEG1 = 1, MPEG2 = 2 };

}  // namespace muxlab
