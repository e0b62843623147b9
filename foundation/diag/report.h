// The diagnostic report: when "Logging" bit 0x1 is set, a description of the machine is
// written into the log (sections chosen by bits 0x10..0x100) while a small topmost window
// tells the user that system information is being collected.
#pragma once

#include "platform/win/types.h"

#include <string>
#include <vector>

namespace Utlo::Diag {

// What the sections see of the report's status window.
class ReportStatus {
 public:
  virtual ~ReportStatus() = default;
  virtual void SetText(const char* text) = 0;
};

// A status that shows nothing.
class CNullStatus : public ReportStatus {
 public:
  void SetText(const char*) override {}
};

// Writes the whole report; returns when it is complete and the status window is gone.
// Called on a thread with a Qt application object, it shows the window on that thread and
// runs the sections on a worker thread; elsewhere it runs them without a window.
void WriteDiagnosticReport();

// The sections, each between its two banners.
void WriteFileInfo(ReportStatus& status);
void WriteRegistryInfo(ReportStatus& status);
void WriteDirectXInfo(ReportStatus& status);
void WriteUsbInfo(ReportStatus& status);
void WriteDriversInfo(ReportStatus& status);

// --- pieces of the File and Registry sections -------------------------------

// Lists the folder tree below path (the folder itself first) with WriteText.
void WriteFolderTree(const std::string& path, ReportStatus& status);
// A registry-export style block of a binary value, line ends included.
std::string FormatByteDump(const std::string& name, const std::vector<BYTE>& bytes);
// True for value names whose data must not reach the log (passwords and the like).
bool IsSecretValueName(const std::string& name);

// Full path of the running executable, empty when it cannot be read.
std::string OwnExecutablePath();

}  // namespace Utlo::Diag
