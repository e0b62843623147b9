// The automation objects of muxlab's analysis side, created through the module's class
// table: the MPEG version test, the pack analysis of a byte range, the system dump, the
// offset index, and the test objects that measure how records, interfaces, collections
// and arrays cross an automation boundary.
//
// Each is a dual interface reached through IDispatch: QueryInterface answers IUnknown,
// IDispatch and the object's own interface(s), each as the object's IDispatch pointer.
// Member identifiers are those of the muxlabLib type library. There is no type-library
// service on this platform: GetTypeInfo answers E_POINTER for a null out pointer,
// DISP_E_BADINDEX for an index other than 0, else TYPE_E_LIBNOTREGISTERED.
//
// An [out] parameter travels as a by-reference argument in its place; when the caller
// leaves it off, the value comes back as Invoke's result instead, and with neither the
// member answers E_POINTER.
#pragma once

#include "platform/com/dispatch.h"

namespace muxlab {

// A new object of clsid (DetectMpegVersion, AnalyzePackBar_ByteOrder, Mpeg2SystemDump,
// MpegIndexFile, Test) answering iid; CLASS_E_CLASSNOTAVAILABLE for any other class.
HRESULT CreateAnalysisObject(REFCLSID clsid, REFIID iid, void** out);
bool IsAnalysisClass(REFCLSID clsid);

// The objects of this kind alive in this copy of the library (DllCanUnloadNow).
LONG LiveAnalysisObjects();

// The test objects' sample table: field j of record i is 0xFFFFFFFF - (16 * i + j).
DWORD SampleTableValue(int record, int field);

}  // namespace muxlab
