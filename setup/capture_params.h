// Recording and live presets of the capture-device types and the capture-parameter files
// they are filled from.
//
// Every device type (the friendly name of a tuner's capture device) has numbered
// recording presets and live-streaming presets under the machine's product key:
//   SOFTWARE\VELMORA\pelorin\1.0\Setting\<device type>\Capture\NN\   recording preset NN
//   SOFTWARE\VELMORA\pelorin\1.0\Setting\<device type>\Live\NN\      live preset NN
// and the same with the device type "Common" for the values every type shares. Beside
// each value a preset may hold its default copy, named "_DEF_" + the value's name; the
// settings dialog's reset copies those back. A preset counts as provided with defaults
// when it holds "_DEF_Title".
//
// A capture-parameter file (XML) names the presets:
//   <anyroot devicename="...">
//     <InitialParameters>       <Pref keyname="00"> <Param regtype= name= value= setdef=/> ...
//     <LiveServerParameters>    the same, for the live presets
//     <AdaptedCpuParameters cpu_no="3">  recording values for one processor class
// Initial and live sections are merged; each processor-class section stands alone.
#pragma once

#include "platform/win/hresult.h"
#include "platform/win/product_registry.h"
#include "platform/win/types.h"

#include <string>
#include <string_view>
#include <vector>

namespace pelsetup {

// "CaptureType" under HKLM "Software\VELMORA\Pelorin\1.0\Pelsetup\": what the last
// capture-parameter run applied.
enum CaptureType : int {
  kCaptureTypeKeep = 0,   // not chosen: keep the current presets (counts as by-class)
  kCaptureTypeByCpu = 1,  // the parameter set of the measured processor class
  kCaptureTypeDvd = 2,    // the by-class set followed by the DVD writing values
};
using pel::reg::kPelsetupKey;
inline constexpr const char* kCaptureTypeValue = pel::reg::kCaptureType.name;

// The stored "CaptureType"; 0 when the key or the value is missing or not a DWORD.
DWORD ReadCaptureType();

// The preset keys, each ending in a backslash: "...\Setting\<type>\Capture\07\".
std::string CapturePresetBase(std::string_view deviceType);  // "...\Setting\<type>\Capture\"
std::string LivePresetBase(std::string_view deviceType);     // "...\Setting\<type>\Live\"
std::string CapturePresetKey(std::string_view deviceType, int preset);
std::string LivePresetKey(std::string_view deviceType, int preset);
// The name of a value's default copy: "_DEF_" + name.
std::string DefaultCopyName(std::string_view name);

// The capture-parameter files under the install path as stored.
std::string CapSetCommonFile();  // <install>\helper\capset_Common.xml
std::string CapSetDvdFile();     // <install>\helper\capset_DVD.xml

// One parsed capture-parameter file.
struct CapSetParam {
  std::string type;   // "REG_SZ", "REG_DWORD" or "REG_BINARY" (any case)
  std::string name;
  std::string value;  // the value as text; numbers in decimal
  bool defaultCopy = true;  // false when setdef is "FALSE" (any case)
};
struct CapSetGroup {
  std::string keyName;  // the preset key, "00"
  std::vector<CapSetParam> params;
};
struct CapSetSection {
  int classNumber = 0;  // cpu_no
  std::vector<CapSetGroup> groups;
};
struct CapSetDocument {
  std::string deviceName;
  std::vector<CapSetGroup> initial, live;
  std::vector<CapSetSection> sections;
};

// Reads and parses a file. E_OUTOFMEMORY, the open failure as an HRESULT, E_FAIL for a
// file that is not well-formed XML or breaks the layout above (a "Param" without any
// attribute); doc is filled only on success.
HRESULT LoadCapSetFile(const std::string& file, CapSetDocument& doc);
// The parse of a file's bytes (UTF-8, or the Japanese code page when the declaration names
// it): S_OK or E_FAIL; doc is filled only on success.
HRESULT ParseCapSetText(std::string bytes, CapSetDocument& doc);

// Writes a file's presets for one device type: with initialAndLive the initial groups
// under the Capture keys and the live groups under the Live keys (default copies where
// asked), then the groups of the first section of the processor class under the Capture
// keys, each with its default copy. The load failure (nothing written), E_FAIL at the
// first value that cannot be written (values before it stay), else S_OK.
HRESULT ApplyCapSetFile(const std::string& file, std::string_view deviceType, int capSetNumber,
                        bool initialAndLive);

// True when one of the recording presets "00" to "07" of the type cannot be opened or
// lacks "_DEF_Title".
bool PresetDefaultsIncomplete(std::string_view deviceType);

// The processor class (1 to 8) from the TV engine library, measured once per process;
// 1 when the library or its measuring object cannot be had.
int GetCapSetNumberOnce();
// Forgets the measured class, so the next call measures again.
void ForgetCapSetNumber();

// One tuner as the capture-parameter run sees it, in the tuner list's order.
struct CapSetTarget {
  std::string deviceType;  // the tuner's friendly name
  std::string capSetFile;  // the model's capture-parameter file (install path joined)
};

// The run after the channel wizard: stores a chosen capture type (0 keeps the stored
// one), applies the common file to "Common", then for each device type once: when a type
// was chosen or its defaults are incomplete, the model's file for the measured class and,
// for DVD writing, the DVD file's class-0 values. S_OK, or the failure of the first
// model file that could not be applied (device types after it stay untouched).
HRESULT MeasureCPUAndSetCapSetParams(int captureType, const std::string& dvdFile,
                                     const std::vector<CapSetTarget>& tuners);

}  // namespace pelsetup
