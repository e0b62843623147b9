/*
 * Walks the buses of a sysfs tree and turns each device on them into a block of report text.
 * CollectDriversInfo creates one CDriversWriter, lets it visit the devices and takes the finished
 * text from it; the steps for a device append to the same buffer, so their call order is the order
 * of the report. Part of the lines also go to the ReportStatus as progress while the text is
 * built. The sentences come from a numbered table, filled in by FormatReportMessage.
 * WriteDriversInfo runs this on the live system and logs the result between two banner lines.
 */
#include "foundation/diag/drivers_info.h"
#include "platform/win/ascii.h"

#include "foundation/diag/sys_files.h"
#include "foundation/log/log.h"

#include <dirent.h>
#include <limits.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace Utlo::Diag {

namespace {

// Built once, on the first call, and shared by later ones. The texts carry their own line end, so
// callers add none, and %1 stands for the first insert.
const std::map<DWORD, const char*>& Messages() {
  static const std::map<DWORD, const char*> table = {
      {60904, "Device has a problem: %1!02u!.\r\n"},
      {60905, "Device has a problem reported by the driver.\r\n"},
      {60906, "Driver is running.\r\n"},
      {60907, "Device is disabled.\r\n"},
      {60908, "Device is currently stopped.\r\n"},
      {60909, "Device is not using any resources.\r\n"},
      {60910, "Device has no resources reserved.\r\n"},
      {60911, "Device is currently using the following resources:\r\n"},
      {60912, "Device has the following resources reserved:\r\n"},
      {60913, "Driver installed from %2 [%3]. %1!u! file(s) used by driver:\r\n"},
      {60914, "Driver installed from %2 [%3]. No files used by driver.\r\n"},
      {60915, "No driver information available for device.\r\n"},
      {60916, "Hardware ID's:\r\n"},
      {60917, "Compatible ID's:\r\n"},
      {60918, "No hardware/compatible ID's available for this device.\r\n"},
      {60935, "Class upper filters:\r\n"},
      {60936, "Upper filters:\r\n"},
      {60937, "Controlling service:\r\n"},
      {60938, "(none)\r\n"},
      {60939, "Class lower filters:\r\n"},
      {60940, "Lower filters:\r\n"},
      {60941, "Setup Class: %1 %2\r\n"},
      {60942, "Device not setup.\r\n"},
      {60943, "Name: %1\r\n"},
  };
  return table;
}

// Maps both spellings of a module name to one, since the kernel names a loaded module with
// underscores while its file may use dashes: "snd-hda-intel" and "snd_hda_intel" give the same
// key.
std::string ModuleKey(std::string name) {
  for (char& c : name)
    if (c == '-') c = '_';
  return name;
}

// Gathers the section in text_, which only grows. The status object is held by reference and must
// outlive the writer.
class CDriversWriter {
 public:
  CDriversWriter(std::string sysRoot, std::string modulesDep, ReportStatus& status)
      : sysRoot_(std::move(sysRoot)), modulesDep_(std::move(modulesDep)), status_(status) {}

  void DumpAllDevices() {
    // The index runs on across the buses, so a number in the step headings belongs to one device
    // of the whole report.
    int index = 0;
    for (const std::string& bus : SysList(sysRoot_ + "/bus")) {
      const std::string devices = sysRoot_ + "/bus/" + bus + "/devices";
      for (const std::string& name : SysList(devices)) DumpOneDevice(bus, devices + "/" + name, name, index++);
    }
  }

  const std::string& Text() const { return text_; }

 private:
  void Tabs(int n) { text_.append(static_cast<size_t>(n), '\t'); }
  // An unknown id adds nothing, though tabs written before the call stay in the text. With show
  // set to false the sentence goes into the report but not to the status.
  void Message(DWORD id, const std::vector<std::string>& inserts = {}, bool show = true) {
    const std::string m = FormatReportMessage(id, inserts);
    if (m.empty()) return;
    if (show) status_.SetText(m.c_str());
    text_ += m;
  }
  // The status gets the bare line; the indentation and line end go only into the report.
  void Line(int tabs, const std::string& line) {
    Tabs(tabs);
    status_.SetText(line.c_str());
    text_ += line + "\r\n";
  }
  void Heading(const char* step, int index) {
    char h[96];
    std::snprintf(h, sizeof h, "\r\n[%d] << %s >>\r\n", index, step);
    text_ += h;
  }

  void DumpOneDevice(const std::string& bus, const std::string& dir, const std::string& name, int index) {
    Heading("DumpDeviceWithInfo", index);
    const std::string upper = pel::AsciiUpper(bus);
    const std::string id = "\n" + upper + "\\" + name + "\r\n";
    status_.SetText(id.c_str());
    text_ += id;
    // An empty name counts as "no driver" in the steps below: it selects the stopped state, the
    // "reserved" wording for resources, the missing driver information and "(none)" as service.
    const std::string driver = SysLinkName(dir + "/driver");
    Heading("DumpDeviceDescr", index);
    // The first attribute that is not empty wins, in this order. If none has text, the line is
    // still written, with nothing after "Name: ".
    std::string label = SysAttr(dir, "product");
    if (label.empty()) label = SysAttr(dir, "label");
    if (label.empty()) label = SysAttr(dir, "name");
    Tabs(1);
    Message(60943, {label});
    Heading("DumpDeviceClass", index);
    Tabs(1);
    // A fixed "{}" fills the place of the class identifier and the bus name that of the class, so
    // a device on "pci" gives "Setup Class: {} pci".
    Message(60941, {"{}", bus});
    Heading("DumpDeviceStatus", index);
    Tabs(1);
    Message(driver.empty() ? 60908 : 60906);
    Heading("DumpDeviceResources", index);
    DumpResources(dir, !driver.empty());
    Heading("DumpDeviceDriverFiles", index);
    DumpDriverFiles(dir, driver);
    Heading("DumpDeviceStack", index);
    Tabs(1);
    Message(60937, {}, false);
    Tabs(2);
    if (!driver.empty())
      text_ += driver + "\r\n";
    else
      Message(60938, {}, false);
    Heading("DumpDeviceHwIds", index);
    const std::string alias = SysAttr(dir, "modalias");
    if (!alias.empty()) {
      Tabs(1);
      Message(60916, {}, false);
      Line(2, alias);
    } else {
      Tabs(1);
      Message(60918, {}, false);
    }
  }

  // Sorts the ranges into separate lists first, because the opening sentence depends on whether
  // anything was found and the report groups memory, ports and interrupt in that order.
  void DumpResources(const std::string& dir, bool started) {
    std::vector<std::string> memory, ports, irqs;
    std::string table;
    if (ReadSysText(dir + "/resource", table)) {
      std::istringstream lines(table);
      for (std::string line; std::getline(lines, line);) {
        unsigned long long start = 0, end = 0, flags = 0;
        // %llx also accepts a leading 0x. A line without three numbers is skipped.
        if (std::sscanf(line.c_str(), "%llx %llx %llx", &start, &end, &flags) != 3) continue;
        // Drops empty ranges and unused all-zero slots. An empty range ends one below its start:
        // start 0x1000 and end 0xfff give 0xfff - 0x1000 + 1, which wraps to 0 in unsigned
        // arithmetic.
        if (end - start + 1 == 0 || (start == 0 && end == 0)) continue;
        char text[80];
        // The memory bit is tested first, so an entry with both bits is listed as memory; one with
        // neither is left out.
        if (flags & 0x200) {
          std::snprintf(text, sizeof text, "MEM : %08llx-%08llx", start, end);
          memory.push_back(text);
        } else if (flags & 0x100) {
          std::snprintf(text, sizeof text, "IO  : %04llx-%04llx", start, end);
          ports.push_back(text);
        }
      }
    }
    const std::string irq = SysAttr(dir, "irq");
    // strtoul gives 0 for text that is not a number, so such a value is treated like interrupt 0
    // and not listed.
    if (!irq.empty() && std::strtoul(irq.c_str(), nullptr, 10) != 0)
      irqs.push_back("IRQ : " + std::to_string(std::strtoul(irq.c_str(), nullptr, 10)));
    Tabs(1);
    if (memory.empty() && ports.empty() && irqs.empty()) {
      Message(started ? 60909 : 60910);
      return;
    }
    Message(started ? 60911 : 60912);
    for (const auto* kind : {&memory, &ports, &irqs})
      for (const auto& line : *kind) Line(2, line);
  }

  void DumpDriverFiles(const std::string& dir, const std::string& driver) {
    Tabs(1);
    if (driver.empty()) {
      Message(60915, {}, false);
      return;
    }
    const std::string module = SysLinkName(dir + "/driver/module");
    std::vector<std::string> files;
    if (!module.empty()) files = ModuleFiles(module);
    if (files.empty()) {
      // Without a module link the driver is reported as part of the kernel under its own name, as
      // in "Driver installed from the kernel [pcieport]. No files used by driver." A module that
      // modules.dep does not list is shown with the path of modules.dep instead.
      Message(60914, {module.empty() ? "the kernel" : modulesDep_, module.empty() ? driver : module});
      return;
    }
    Message(60913, {std::to_string(files.size()), modulesDep_, module});
    for (const auto& f : files) {
      Tabs(2);
      text_ += f + "\n";
    }
  }

  // The module's file and those of the modules it needs, from modules.dep.
  std::vector<std::string> ModuleFiles(const std::string& module) {
    std::vector<std::string> files;
    std::ifstream in(modulesDep_);
    // Paths in modules.dep are relative to its folder. The slash is kept; with no slash at all,
    // npos + 1 is 0 and the folder is empty.
    const std::string folder = modulesDep_.substr(0, modulesDep_.find_last_of('/') + 1);
    for (std::string line; std::getline(in, line);) {
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      const std::string path = line.substr(0, colon);
      std::string base = path.substr(path.find_last_of('/') + 1);
      // Cuts at ".ko" so that compressed modules match too: "kernel/net/foo-bar.ko.xz" gives
      // "foo-bar". A name without ".ko" stays whole.
      base = base.substr(0, base.find(".ko"));
      if (ModuleKey(base) != ModuleKey(module)) continue;
      files.push_back(folder + path);
      std::istringstream deps(line.substr(colon + 1));
      // The rest of the line holds the dependencies, separated by blanks. A module has one line,
      // so the search ends after it.
      for (std::string dep; deps >> dep;) files.push_back(folder + dep);
      break;
    }
    return files;
  }

  std::string sysRoot_;
  std::string modulesDep_;
  ReportStatus& status_;
  std::string text_;
};

}  // namespace

// Copies the sentence character by character and replaces each %1 to %9 by its insert, with an
// optional printf format between exclamation marks after the digit.
std::string FormatReportMessage(DWORD id, const std::vector<std::string>& inserts) {
  const auto it = Messages().find(id);
  if (it == Messages().end()) return std::string();
  std::string out;
  for (const char* p = it->second; *p != '\0'; ++p) {
    if (*p != '%' || p[1] < '1' || p[1] > '9') {
      out += *p;
      continue;
    }
    // The digit counts from one: '2' - '1' is 1, the second insert. A missing insert becomes empty
    // text.
    const size_t n = static_cast<size_t>(p[1] - '1');
    const std::string value = n < inserts.size() ? inserts[n] : std::string();
    p += 1;
    if (p[1] == '!') {
      const char* end = std::strchr(p + 2, '!');
      if (end != nullptr) {
        // For "%1!02u!" and the insert "7" the format becomes "%02u" and the output "07". Setting
        // p to the closing mark lets the loop's own step move past it.
        const std::string spec = "%" + std::string(p + 2, end);
        char text[64];
        std::snprintf(text, sizeof text, spec.c_str(), static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10)));
        out += text;
        p = end;
        continue;
      }
    }
    out += value;
  }
  return out;
}

std::string CollectDriversInfo(const std::string& sysRoot, const std::string& modulesDep, ReportStatus& status) {
  CDriversWriter writer(sysRoot, modulesDep, status);
  writer.DumpAllDevices();
  return writer.Text();
}

void WriteDriversInfo(ReportStatus& status) {
  Log::WriteText("\r\n//////// Start of Drivers Info ////////\r\n");
  std::string text;
  try {
    utsname u{};
    const std::string release = ::uname(&u) == 0 ? u.release : "";
    text = CollectDriversInfo("/sys", "/lib/modules/" + release + "/modules.dep", status);
  } catch (...) {
    // The text is assigned only when the whole collection succeeds, so an exception leaves this
    // one line in place of the devices, and the end banner still follows.
    text = "Enumerating Driver failed.\r\n";
  }
  Log::WriteText(text.c_str());
  Log::WriteText("//////// End of Drivers Info ////////\r\n");
}

}  // namespace Utlo::Diag
