// What the recording formats share: reaching the device's graph, creating a filter by
// class and adding it under its graph name, naming the File Writer's file, configuring
// an outside MPEG encoder, and the class identifiers of the chain's filters.
#pragma once

#include "interface/capture_device.h"
#include "platform/com/unknown.h"
#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/streaming_interfaces.h"

#include <string>

// The filters of the recording chains, created in all server contexts.
inline constexpr CLSID CLSID_VelmoraFileWriter = pel::MakeGuid("{9E015E4A-AC6E-4568-AAD4-4CCF6FA2ECFD}");
inline constexpr CLSID CLSID_VelmoraMpegMux = pel::MakeGuid("{0D526282-5147-4E39-866B-ABA44DF26D9A}");
inline constexpr CLSID CLSID_VelmoraMpegMux2 = pel::MakeGuid("{39E485AA-A7F9-42AD-A0D8-A7AB8113D6EB}");
inline constexpr CLSID CLSID_OutsideMpegVideoEncoder = pel::MakeGuid("{842E6050-2886-4058-9E04-027DDAB16362}");
inline constexpr CLSID CLSID_OutsideMpegAudioEncoder = pel::MakeGuid("{BBF2923D-E095-4465-82BA-3BBC60554EA3}");
inline constexpr IID IID_IMpegEncoderConfig = pel::MakeGuid("{8953B013-2A9A-4668-92D8-1BFF74810120}");

// Categories of the formats' log entries.
inline constexpr DWORD kLogFailure = 0x80000000;
inline constexpr DWORD kLogTrace = 0x20000000;

// The device's filter graph: the graph of its device base (CCaptureDevice), else the graph
// that holds its output pins or filters; null when there is none.
CComPtr<IGraphBuilder> DeviceGraph(ICaptureDevice* device);

// CoCreateInstance (CLSCTX_ALL, IBaseFilter) into *filter (an earlier reference there is
// released first), then AddFilter under name. Each failure is logged with its message
// number (createId, addId) and returned; a filter made but not added stays in *filter.
HRESULT CreateAndAddFilter(IGraphBuilder* graph, REFCLSID clsid, const WCHAR* name, CComPtr<IBaseFilter>& filter,
                           DWORD createId, DWORD addId);
// IFileSinkFilter::SetFileName(path as wide text, no media type) on the writer: E_NOINTERFACE
// without the interface (noSinkId, category 0x20000000), else its result (setId).
HRESULT NameOutputFile(IBaseFilter* writer, const std::string& path, DWORD noSinkId, DWORD setId);
// The first method of IMpegEncoderConfig with the four values, when the encoder has the
// interface: true when it has it (the call's result is not used); a missing interface is a
// trace line under missingId.
bool ConfigureMpegEncoder(IBaseFilter* encoder, DWORD bitrateKbps, DWORD mpegVersion, DWORD reserved, DWORD vbr,
                          DWORD missingId);
// ConnectDirect (no media type) with a null pin answered E_POINTER.
HRESULT ConnectPins(IGraphBuilder* graph, IPin* out, IPin* in, bool direct);
// The change of file of the writer named writerName in the device's graph
// (IFileSinkContinuation): E_NOTIMPL when the graph has no such writer or the writer cannot.
// The change comes before the group that could take the file past limitBytes (0: at the next
// group).
HRESULT WriterContinueInFile(ICaptureDevice* device, const WCHAR* writerName, const std::string& path,
                             ULONGLONG limitBytes);
HRESULT WriterGetContinuation(ICaptureDevice* device, const WCHAR* writerName, ULONGLONG* leftBytes);
HRESULT WriterCancelContinuation(ICaptureDevice* device, const WCHAR* writerName);
// Has the multiplexer begin a pack of its own, marked as a sync point, at every group of
// pictures of its video (IMpegMuxGroupStarts), so that its writer can change file there
// while the graph runs. False (traced) for a multiplexer that cannot.
bool EnableGroupStarts(IBaseFilter* multiplexer);
// The wide-text form of a path for the filters.
std::u16string WidePath(const std::string& path);
