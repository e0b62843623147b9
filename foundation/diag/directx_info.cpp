/*
 * Prints a tree of named property containers as the bracketed text sections of the diagnostic
 * report and sends the result to the log. For system, display, sound playback and deinterlace
 * data, static tables built from property names decide what is printed, in which order and under
 * which label; the other sections spell this out in code. The typed writers look a property up and
 * print it only when it is present with the expected type. Property lines usually gather in a
 * CLine, which on destruction passes the text to the ReportStatus and then to the output stream.
 */
#include "foundation/diag/directx_info.h"

#include "foundation/log/log.h"

#include <dirent.h>
#include <limits.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>

namespace Utlo::Diag {

namespace {

// Selects the DxValue alternative a property must hold: Bstr is std::string, Bool is bool, UI4 is
// DWORD and I4 is LONG. None matches no alternative, so a row of that type prints nothing.
enum class VT { None, Bstr, Bool, UI4, I4 };

// One printable property: the key into CDxContainer::props, the type it must have, and the text
// put directly before and after its value.
struct DxDiagPropRow {
  VT type;
  std::string name;
  std::string prefix;
  std::string suffix;
};

// A row per property name: the type from its lower-case prefix, the prefix text from the
// rest of the name (strings starting "sz" print none unless listed in withPrefix).
std::vector<DxDiagPropRow> MakeTable(std::initializer_list<const char*> names, std::set<std::string> withPrefix = {},
                                     std::map<std::string, std::string> own = {}) {
  // The leading lower-case letters give the type and the rest gives the label. "dwFlags" splits
  // into "dw" and "Flags", so it becomes a UI4 row with the prefix "Flags\t";
  // "b3DAccelerationExists" stops at the digit and becomes a Bool row labelled
  // "3DAccelerationExists\t". An unknown kind stays VT::None and its row never prints.
  std::vector<DxDiagPropRow> rows;
  for (const char* n : names) {
    const std::string name = n;
    size_t lower = 0;
    while (lower < name.size() && std::islower(static_cast<unsigned char>(name[lower]))) ++lower;
    const std::string kind = name.substr(0, lower);
    VT type = VT::None;
    // "ull" quantities are text here, because the tree stores them as decimal strings. Unlike "sz"
    // names they keep their label.
    if (kind == "sz" || kind == "ull") type = VT::Bstr;
    if (kind == "b") type = VT::Bool;
    if (kind == "n" || kind == "dw" || kind == "i") type = VT::UI4;
    if (kind == "l") type = VT::I4;
    std::string prefix = name.substr(lower) + "\t";
    if (kind == "sz" && withPrefix.count(name) == 0) prefix.clear();
    // Comes last so that a label in own beats both the derived and the cleared one: "lNumBytes"
    // would give "NumBytes\t", but the sound table's entry turns it into "Size\t".
    if (own.count(name)) prefix = own[name];
    rows.push_back({type, name, prefix, "\r\n"});
  }
  return rows;
}

const std::vector<DxDiagPropRow>& SystemTable() {
  // A function-local static, so the table is built once, on the first call. The order of the names
  // is the order of the printed lines, whereas props itself is sorted by key.
  static const auto t = MakeTable(
      {"szTimeEnglish", "szOSExLongEnglish", "szBuildLab", "szCSDVersion", "szLanguagesEnglish",
       "szDirectXVersionLongEnglish", "szProcessorEnglish", "szBIOSEnglish", "ullPhysicalMemory", "ullUsedPageFile",
       "ullAvailPageFile", "bNetMeetingRunning", "bIsD3D8DebugRuntimeAvailable", "bIsD3DDebugRuntime",
       "bIsDInput8DebugRuntimeAvailable", "bIsDInput8DebugRuntime", "bIsDMusicDebugRuntimeAvailable",
       "bIsDMusicDebugRuntime", "bIsDDrawDebugRuntime", "bIsDPlayDebugRuntime", "bIsDSoundDebugRuntime",
       "nD3DDebugLevel", "nDDrawDebugLevel", "nDIDebugLevel", "nDMusicDebugLevel", "nDPlayDebugLevel",
       "nDSoundDebugLevel", "nDShowDebugLevel"},
      {}, {{"bIsD3DDebugRuntime", "bIsD3DDebugRuntime\t"}});
  return t;
}

const std::vector<DxDiagPropRow>& DeinterlaceTable() {
  static const auto t = MakeTable({"szD3DInputFormat", "szD3DOutputFormat", "szGuid", "szCaps",
                                   "dwNumPreviousOutputFrames", "dwNumForwardRefSamples", "dwNumBackwardRefSamples"});
  return t;
}

const std::vector<DxDiagPropRow>& SoundTable() {
  // The first braces list the rows, the second name the "sz" rows that keep a label, and the third
  // replace labels outright. A name in the second or third list has an effect only if it is also
  // in the first.
  static const auto t = MakeTable(
      {"dwDevnode", "szGuidDeviceID", "szHardwareID", "szRegKey", "szManufacturerID", "szProductID", "szDescription",
       "szDriverName", "szDriverPath", "szDriverVersion", "szDriverLanguageEnglish", "szDriverAttributes",
       "szDriverDateEnglish", "szOtherDrivers", "szProvider", "szType", "lNumBytes", "bDriverBeta", "bDriverDebug",
       "bDriverSigned", "bDriverSignedValid", "lAccelerationLevel", "bDefaultSoundPlayback", "bDefaultVoicePlayback",
       "bVoiceManager", "bEAX20Listener", "bEAX20Source", "bI3DL2Listener", "bI3DL2Source", "bZoomFX", "dwFlags",
       "dwMinSecondarySampleRate", "dwMaxSecondarySampleRate", "dwPrimaryBuffers", "dwMaxHwMixingAllBuffers",
       "dwMaxHwMixingStaticBuffers", "dwMaxHwMixingStreamingBuffers", "dwFreeHwMixingAllBuffers",
       "dwFreeHwMixingStaticBuffers", "dwFreeHwMixingStreamingBuffers", "dwMaxHw3DAllBuffers",
       "dwMaxHw3DStaticBuffers", "dwMaxHw3DStreamingBuffers", "dwFreeHw3DAllBuffers", "dwFreeHw3DStaticBuffers",
       "dwFreeHw3DStreamingBuffers", "dwTotalHwMemBytes", "dwFreeHwMemBytes", "dwMaxContigFreeHwMemBytes",
       "dwUnlockTransferRateHwBuffers", "dwPlayCpuOverheadSwBuffers", "szNotesEnglish", "szRegHelpText",
       "szTestResultEnglish"},
      {"szNotesEnglish", "szRegHelpText", "szTestResultEnglish"},
      {{"bI3DL2Source", "bI3DL2Source\t"}, {"lNumBytes", "Size\t"}});
  return t;
}

const std::vector<DxDiagPropRow>& DisplayTable() {
  static const auto t = MakeTable(
      {"szDeviceName", "szDescription", "szKeyDeviceID", "szKeyDeviceKey", "szManufacturer", "szChipType",
       "szDACType", "szRevision", "szDisplayMemoryEnglish", "szDisplayModeEnglish", "szDriverName",
       "szDriverVersion", "szDriverAttributes", "szDriverLanguageEnglish", "szDriverDateEnglish", "lDriverSize",
       "szMiniVdd", "szMiniVddDateEnglish", "lMiniVddSize", "szVdd", "bCanRenderWindow", "bDriverBeta",
       "bDriverDebug", "bDriverSigned", "bDriverSignedValid", "szDeviceIdentifier", "szDriverSignDate",
       "szDDIVersionEnglish", "iAdapter", "szVendorId", "szDeviceId", "szSubSysId", "szRevisionId", "dwWHQLLevel",
       "bNoHardware", "bDDAccelerationEnabled", "b3DAccelerationExists", "b3DAccelerationEnabled", "bAGPEnabled",
       "bAGPExists", "bAGPExistenceValid", "szDXVAModes", "szDDStatusEnglish", "szD3DStatusEnglish",
       "szAGPStatusEnglish", "szNotesEnglish", "szRegHelpText", "szTestResultDDEnglish", "szTestResultD3D7English",
       "szTestResultD3D8English", "szTestResultD3D9English"},
      {"szDXVAModes", "szDDStatusEnglish", "szD3DStatusEnglish", "szAGPStatusEnglish", "szNotesEnglish",
       "szRegHelpText", "szTestResultDDEnglish", "szTestResultD3D7English", "szTestResultD3D8English",
       "szTestResultD3D9English"});
  return t;
}

// Writes prefix, value and suffix when the property is there and holds the expected kind;
// otherwise nothing.
void WriteTypedProp(std::ostream& out, const CDxContainer& c, const std::string& name, const std::string& prefix,
                    const std::string& suffix, VT type) {
  // The alternative must match exactly, with no conversion between them: a number stored as LONG
  // under a "dw" name is skipped just like a missing one. A string that is present but empty still
  // prints its prefix and suffix, which can give a blank line.
  const auto it = c.props.find(name);
  if (it == c.props.end()) return;
  const DxValue& v = it->second;
  std::string text;
  switch (type) {
    case VT::Bstr:
      if (!std::holds_alternative<std::string>(v)) return;
      text = std::get<std::string>(v);
      break;
    case VT::Bool:
      // Flags print as the digits 1 and 0, not as words.
      if (!std::holds_alternative<bool>(v)) return;
      text = std::get<bool>(v) ? "1" : "0";
      break;
    case VT::UI4:
      if (!std::holds_alternative<DWORD>(v)) return;
      text = std::to_string(std::get<DWORD>(v));
      break;
    case VT::I4:
      if (!std::holds_alternative<LONG>(v)) return;
      text = std::to_string(std::get<LONG>(v));
      break;
    case VT::None: return;
  }
  out << prefix << text << suffix;
}

void WriteStringProp(std::ostream& out, const CDxContainer& c, const std::string& name, const std::string& prefix,
                     const std::string& suffix) {
  WriteTypedProp(out, c, name, prefix, suffix, VT::Bstr);
}
void WriteBoolProp(std::ostream& out, const CDxContainer& c, const std::string& name, const std::string& prefix,
                   const std::string& suffix) {
  WriteTypedProp(out, c, name, prefix, suffix, VT::Bool);
}
void WriteULongProp(std::ostream& out, const CDxContainer& c, const std::string& name, const std::string& prefix,
                    const std::string& suffix) {
  WriteTypedProp(out, c, name, prefix, suffix, VT::UI4);
}
void WriteLongProp(std::ostream& out, const CDxContainer& c, const std::string& name, const std::string& prefix,
                   const std::string& suffix) {
  WriteTypedProp(out, c, name, prefix, suffix, VT::I4);
}

}  // namespace

// Walks one name per round: "DxDiag_DirectSound.DxDiag_SoundDevices" first finds the child before
// the dot, then searches that child for the rest. An empty path returns this container itself, and
// a name that is not found sets at to null, which ends the loop.
const CDxContainer* CDxContainer::Child(std::string_view path) const {
  const CDxContainer* at = this;
  while (at != nullptr && !path.empty()) {
    const size_t dot = path.find('.');
    const std::string_view name = path.substr(0, dot);
    const CDxContainer* next = nullptr;
    // The scan does not stop at a hit, so among children with equal names the last one added is
    // returned.
    for (const auto& [n, c] : at->children)
      if (n == name) next = c.get();
    at = next;
    path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  }
  return at;
}

// Appends without looking for an existing child of that name. The returned reference stays valid
// while more children are added, because the vector holds shared pointers and the containers
// themselves do not move.
CDxContainer& CDxContainer::Add(const std::string& name) {
  children.emplace_back(name, std::make_shared<CDxContainer>());
  return *children.back().second;
}

// --- the reader -------------------------------------------------------------

CDxDiagReader::CDxDiagReader() : root_(BuildDxDiagTree()) {}

namespace {

// Collects one line of output and delivers it on destruction, so its scope decides when the line
// appears. In a call such as WriteTypedProp(CLine(out, status_).s(), ...) the temporary lives
// until the end of the full statement, which is after the property was written and before the next
// statement runs.
class CLine {
 public:
  CLine(std::ostream& out, ReportStatus* status) : out_(out), status_(status) {}
  ~CLine() {
    std::string text = line_.str();
    // A line whose end belongs to a property that could not be read still ends: a merged
    // line would run into the next one.
    if (endsLine_ && !text.empty() && (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0)) text += "\r\n";
    // The status may be null. It receives the text with its line end, and an empty text when the
    // property was missing; the pointer is good only for the duration of the call.
    if (status_ != nullptr) status_->SetText(text.c_str());
    out_ << text;
  }
  std::ostream& s() { return line_; }
  // The line must end with "\r\n" even when its last property is missing.
  CLine& Ends() {
    endsLine_ = true;
    return *this;
  }

 private:
  bool endsLine_ = false;
  std::ostream& out_;
  ReportStatus* status_;
  std::ostringstream line_;
};

// Passes the position in children along with each container. A null child is skipped but still
// uses up its index, so the printed numbers always match positions in the vector.
template <typename Fn>
void ForEachChild(const CDxContainer& c, Fn fn) {
  int index = 0;
  for (const auto& [name, child] : c.children) {
    if (child) fn(index, *child);
    ++index;
  }
}

}  // namespace

void CDxDiagReader::WriteAll(std::ostream& out, ReportStatus* status) {
  // Must be set before the sections run, since each CLine they create takes its status from this
  // member. The pointer is kept after the call, so the next WriteAll has to replace it. The calls
  // below fix the order of the sections in the report.
  status_ = status;
  WriteSystemInfo(out);
  WriteSystemDevices(out);
  WriteDirectXFiles(out);
  WriteDisplayDevices(out);
  WriteSoundDevices(out);
  WriteDirectShowFilters(out);
  WriteLogicalDisks(out);
}

void CDxDiagReader::WriteSystemInfo(std::ostream& out) {
  const CDxContainer* c = root_->Child("DxDiag_SystemInfo");
  // Without the container the section is left out together with its banners; a container without
  // properties still gives both banners.
  if (c == nullptr) return;
  out << "\r\n[ Start of SystemInfo ]\r\n";
  for (const auto& row : SystemTable()) WriteTypedProp(CLine(out, status_).s(), *c, row.name, row.prefix, row.suffix, row.type);
  out << "[ End of SystemInfo ]\r\n";
}

void CDxDiagReader::WriteSystemDevices(std::ostream& out) {
  const CDxContainer* c = root_->Child("DxDiag_SystemDevices");
  if (c == nullptr) return;
  out << "\r\n[ Start of SystemDevices ]\r\n";
  ForEachChild(*c, [&](int i, const CDxContainer& dev) {
    out << "SystemDevice[" << i << "]\r\n";
    WriteStringProp(CLine(out, status_).s(), dev, "szDescription", "[", "]\r\n");
    WriteStringProp(CLine(out, status_).s(), dev, "szDeviceID", "", "\r\n");
    WriteDxDrivers(out, dev);
  });
  out << "[ End of SystemDevices ]\r\n";
}

// Prints one tab-separated line per driver of a system device or a logical disk; a device without
// a "Drivers" child prints nothing.
void CDxDiagReader::WriteDxDrivers(std::ostream& out, const CDxContainer& device) {
  const CDxContainer* drivers = device.Child("Drivers");
  if (drivers == nullptr) return;
  ForEachChild(*drivers, [&](int, const CDxContainer& d) {
    CLine line(out, status_);
    // The line end belongs to lNumBytes, which may be missing. A driver that has only the path
    // "e1000e" then gives "e1000e" and four tabs, and Ends supplies the "\r\n".
    line.Ends();
    WriteStringProp(line.s(), d, "szPath", "", "");
    line.s() << "\t";
    WriteStringProp(line.s(), d, "szVersion", "", "");
    line.s() << "\t";
    WriteStringProp(line.s(), d, "szLanguageEnglish", "", "");
    line.s() << "\t";
    WriteStringProp(line.s(), d, "szDatestampEnglish", "", "");
    line.s() << "\t";
    WriteLongProp(line.s(), d, "lNumBytes", "", "\r\n");
  });
}

void CDxDiagReader::WriteDirectXFiles(std::ostream& out) {
  const CDxContainer* c = root_->Child("DxDiag_DirectXFiles");
  if (c == nullptr) return;
  // Goes straight to the output, without the status, and stands before the section's start banner.
  WriteStringProp(out, *c, "szDXFileNotesEnglish", "", "\r\n");
  out << "\r\n[ Start of DirectX Files ]\r\n";
  ForEachChild(*c, [&](int i, const CDxContainer& f) {
    out << "DirectXFile[" << i << "]\r\n";
    CLine line(out, status_);
    line.Ends();
    for (const char* name : {"szName", "szVersion", "szLanguageEnglish", "szDatestampEnglish", "szAttributes"}) {
      WriteStringProp(line.s(), f, name, "", "");
      // The tab is written whether or not the value was there, so later values keep their column.
      line.s() << "\t";
    }
    WriteLongProp(line.s(), f, "lNumBytes", "", "");
    line.s() << "\t";
    // Here the tab is part of the suffix, so a missing flag leaves no empty column. A true bExists
    // gives "Exists(1)" and a tab. The line end hangs on bProblem, and Ends covers the case where
    // that flag is missing.
    WriteBoolProp(line.s(), f, "bExists", "Exists(", ")\t");
    WriteBoolProp(line.s(), f, "bBeta", "Beta(", ")\t");
    WriteBoolProp(line.s(), f, "bDebug", "Debug(", ")\t");
    WriteBoolProp(line.s(), f, "bObsolete", "Obsolete(", ")\t");
    WriteBoolProp(line.s(), f, "bProblem", "Problem(", ")\r\n");
  });
  out << "[ End of DirectX Files ]\r\n";
}

void CDxDiagReader::WriteDisplayDevices(std::ostream& out) {
  const CDxContainer* c = root_->Child("DxDiag_DisplayDevices");
  if (c == nullptr) return;
  out << "\r\n[ Start of DisplayDevices ]\r\n";
  ForEachChild(*c, [&](int i, const CDxContainer& d) {
    out << "DisplayDevice[" << i << "]\r\n";
    for (const auto& row : DisplayTable()) WriteTypedProp(CLine(out, status_).s(), d, row.name, row.prefix, row.suffix, row.type);
    // The deinterlace entries are children of the display container, not properties, so the table
    // cannot reach them and they follow its lines.
    WriteDeinterlaceCaps(out, d);
  });
  out << "[ End of DisplayDevices ]\r\n";
}

// Entries are numbered from 0 again for each display device.
void CDxDiagReader::WriteDeinterlaceCaps(std::ostream& out, const CDxContainer& display) {
  const CDxContainer* c = display.Child("DXVADeinterlaceCaps");
  if (c == nullptr) return;
  ForEachChild(*c, [&](int j, const CDxContainer& caps) {
    CLine(out, status_).s() << "DXVADeinterlaceCaps[" << j << "]\r\n";
    for (const auto& row : DeinterlaceTable())
      WriteTypedProp(CLine(out, status_).s(), caps, row.name, row.prefix, row.suffix, row.type);
  });
}

void CDxDiagReader::WriteSoundDevices(std::ostream& out) {
  // The playback and capture lists both sit one level below DxDiag_DirectSound, hence the dotted
  // paths. Without a playback container the method returns before it looks at capture, so a tree
  // with only capture devices must still hold an empty playback container.
  const CDxContainer* c = root_->Child("DxDiag_DirectSound.DxDiag_SoundDevices");
  if (c == nullptr) return;
  out << "\r\n[ Start of SoundDevices ]\r\n";
  ForEachChild(*c, [&](int i, const CDxContainer& d) {
    out << "SoundDevice[" << i << "]\r\n";
    for (const auto& row : SoundTable()) WriteTypedProp(CLine(out, status_).s(), d, row.name, row.prefix, row.suffix, row.type);
  });
  const CDxContainer* capture = root_->Child("DxDiag_DirectSound.DxDiag_SoundCaptureDevices");
  if (capture == nullptr) return;
  out << "<< SoundCaptureDevices >>\r\n";
  ForEachChild(*capture, [&](int i, const CDxContainer& d) {
    out << "SoundCaptureDevice[" << i << "]\r\n";
    WriteStringProp(CLine(out, status_).s(), d, "szDescription", "", "\r\n");
    WriteStringProp(CLine(out, status_).s(), d, "szGuidDeviceID", "", "\r\n");
    {
      // The inner block destroys the line before the flags below are written; without it the
      // driver line would reach the output after them.
      CLine line(out, status_);
      line.Ends();
      for (const char* name :
           {"szDriverPath", "szDriverVersion", "szDriverLanguageEnglish", "szDriverAttributes", "szDriverDateEnglish"})
        WriteStringProp(line.s(), d, name, "", "\t");
      WriteLongProp(line.s(), d, "lNumBytes", "", "\r\n");
    }
    WriteBoolProp(CLine(out, status_).s(), d, "bDriverBeta", "DriverBeta\t", "\r\n");
    WriteBoolProp(CLine(out, status_).s(), d, "bDriverDebug", "DriverDebug\t", "\r\n");
    WriteBoolProp(CLine(out, status_).s(), d, "bDefaultSoundRecording", "DefaultSoundRecording\t", "\r\n");
    WriteBoolProp(CLine(out, status_).s(), d, "bDefaultVoiceRecording", "DefaultVoiceRecording\t", "\r\n");
    WriteULongProp(CLine(out, status_).s(), d, "dwFlags", "Flags\t", "\r\n");
    WriteULongProp(CLine(out, status_).s(), d, "dwFormats", "Formats\t", "\r\n");
  });
  out << "[ End of SoundDevices ]\r\n";
}

void CDxDiagReader::WriteDirectShowFilters(std::ostream& out) {
  const CDxContainer* c = root_->Child("DxDiag_DirectShowFilters");
  if (c == nullptr) return;
  out << "\r\n[ Start of DirectShowDevices ]\r\n";
  ForEachChild(*c, [&](int i, const CDxContainer& f) {
    out << "DirectShowFilter[" << i << "]\r\n";
    // Two of these names start with a capital letter, for which MakeTable would find no type, so
    // the strings are written by name here. None gets a label, and a missing one leaves no blank
    // line to mark its place.
    for (const char* name : {"szName", "szVersion", "ClsidFilter", "szFileName", "szFileVersion", "szCatName", "ClsidCat"})
      WriteStringProp(CLine(out, status_).s(), f, name, "", "\r\n");
    WriteULongProp(CLine(out, status_).s(), f, "dwInputs", "Inputs\t", "\r\n");
    WriteULongProp(CLine(out, status_).s(), f, "dwOutputs", "Outputs\t", "\r\n");
    WriteULongProp(CLine(out, status_).s(), f, "dwMerit", "Merit\t", "\r\n");
  });
  out << "[ End of DirectShowDevices ]\r\n";
}

void CDxDiagReader::WriteLogicalDisks(std::ostream& out) {
  const CDxContainer* c = root_->Child("DxDiag_LogicalDisks");
  if (c == nullptr) return;
  out << "\r\n[ Start of LogicalDisks ]\r\n";
  ForEachChild(*c, [&](int i, const CDxContainer& d) {
    out << "LogicalDisk[" << i << "]\r\n";
    // Sizes arrive as decimal strings of bytes and are printed as they are. Drive letter, file
    // system, model and device id carry no label, so only their order tells them apart.
    WriteStringProp(CLine(out, status_).s(), d, "szDriveLetter", "", "\r\n");
    WriteStringProp(CLine(out, status_).s(), d, "szFreeSpace", "FreeSpace\t", "\r\n");
    WriteStringProp(CLine(out, status_).s(), d, "szMaxSpace", "MaxSpace\t", "\r\n");
    WriteStringProp(CLine(out, status_).s(), d, "szFileSystem", "", "\r\n");
    WriteStringProp(CLine(out, status_).s(), d, "szModel", "", "\r\n");
    WriteStringProp(CLine(out, status_).s(), d, "szPNPDeviceID", "", "\r\n");
    WriteULongProp(CLine(out, status_).s(), d, "dwHardDriveIndex", "HardDriveIndex\t", "\r\n");
    WriteDxDrivers(out, d);
  });
  out << "[ End of LogicalDisks ]\r\n";
}

// Root must not be null, because the section writers dereference it unchecked; status may be null.
std::string CollectDirectXInfo(const std::shared_ptr<CDxContainer>& root, ReportStatus* status) {
  std::ostringstream out;
  CDxDiagReader reader(root);
  reader.WriteAll(out, status);
  return out.str();
}

void WriteDirectXInfo(ReportStatus& status) {
  Log::WriteText("\r\n//////// Start of DirectX Info ////////\r\n");
  try {
    // Building the reader reads the whole machine and is where an hresult_error is expected,
    // before a single section has been written.
    CDxDiagReader reader;
    std::ostringstream out;
    reader.WriteAll(out, &status);
    // The sections are logged in one piece after all of them succeeded, so a failure leaves no
    // half-written report between the banners.
    Log::WriteText(out.str().c_str());
  } catch (const Log::hresult_error& e) {
    char line[512];
    // The cast makes the negative HRESULT print as its usual hexadecimal code, for example
    // 0x80004005 for E_FAIL. Text beyond 511 characters is cut off. After this the closing banner
    // is still written; other exception types pass through and skip it.
    std::snprintf(line, sizeof line, "create DxDiag failed. %s\t%#x\r\n", e.what(), static_cast<unsigned>(e.hr()));
    Log::WriteText(line);
  }
  Log::WriteText("//////// End of DirectX Info ////////\r\n");
}

}  // namespace Utlo::Diag
