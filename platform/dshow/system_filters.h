// The filters the system supplies: "Null Renderer" (takes any type, draws nothing),
// "Infinite Pin Tee Filter" (one input, outputs added as they connect, each delivering
// the same read-only sample), the KS splitter "Tee/Sink-to-Sink Converter" (a tee under
// the splitter category), the File Writer (IFileSinkFilter2) and the async File Source
// (IFileSourceFilter over a file read with positioned reads), and the audio renderer
// "Default DirectSound Device" (PCM on the clock; discarded, as with no sound device).
#pragma once

#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/factory.h"

inline constexpr CLSID CLSID_NullRenderer = pel::MakeGuid("{C1F400A4-3F08-11D3-9F0B-006008039E37}");
inline constexpr CLSID CLSID_InfTee = pel::MakeGuid("{F8388A40-D5BB-11D0-BE5A-0080C706568E}");
inline constexpr CLSID CLSID_FileWriter = pel::MakeGuid("{8596E5F0-0DA5-11D0-BD21-00A0C911CE86}");
inline constexpr CLSID CLSID_DSoundRender = pel::MakeGuid("{79376820-07D0-11CF-A24D-0020AFD79767}");
inline constexpr CLSID CLSID_AsyncReader = pel::MakeGuid("{E436EBB5-524F-11CE-9F53-0020AF0BA770}");
// This system's class of the kernel-streaming splitter.
inline constexpr CLSID CLSID_TeeSinkToSink = pel::MakeGuid("{5C3E1A62-8F0D-4B7A-9C21-3D6E8F4A0B17}");

namespace pel {

// Registers the system filters in the class table and the filter mapper (with the device
// enumerator, the filter mapper object and the capture graph builder), once per process. The File Source also becomes the source of files no
// registered type claims.
HRESULT RegisterSystemFilters();
std::span<const CFactoryTemplate> SystemFilterTemplates();

}  // namespace pel
