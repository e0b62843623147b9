// The container tree of the DirectX section, filled from Linux facts.
#include "foundation/diag/directx_info.h"
#include "platform/win/ascii.h"

#include "foundation/diag/sys_files.h"
#include "foundation/log/log.h"
#include "platform/win/hresult.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

namespace Utlo::Diag {

namespace {

// "key: value" or "key=value" lines.
std::string Field(const std::string& text, const std::string& key, char separator) {
  // Returns the value of the first line whose key matches exactly. A missing key and an empty
  // value both give an empty string, so callers cannot tell them apart.
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find(separator);
    if (at == std::string::npos) continue;
    // Splits at the first separator only, so later ones stay in the value. Blanks are trimmed from
    // the end of the key because /proc/cpuinfo pads it with tabs, as in "model name\t: ...".
    std::string k = line.substr(0, at);
    while (!k.empty() && (k.back() == ' ' || k.back() == '\t')) k.pop_back();
    if (k != key) continue;
    std::string v = line.substr(at + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.erase(v.begin());
    // Removes one pair of enclosing quotes, as os-release values often have: "Some Linux" in
    // quotes becomes Some Linux.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return v;
  }
  return std::string();
}

// Turns a meminfo entry into bytes, as decimal text. For "2048 kB" strtoull stops at the blank,
// and 2048 * 1024 gives "2097152". A missing key gives an empty string rather than "0", so the
// caller can leave the property out.
std::string Kilobytes(const std::string& meminfo, const char* key) {
  const std::string v = Field(meminfo, key, ':');
  if (v.empty()) return std::string();
  return std::to_string(std::strtoull(v.c_str(), nullptr, 10) * 1024ull);
}

void SystemInfo(CDxContainer& c, const DxSources& s) {
  char time[64];
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::strftime(time, sizeof time, "%Y/%m/%d %H:%M:%S", &tm);
  // Strings are stored as std::string on purpose: the writer accepts no other alternative for "sz"
  // names, and under the first C++17 rules a bare char pointer would turn into the variant's bool.
  c.props["szTimeEnglish"] = std::string(time);
  utsname u{};
  ::uname(&u);
  std::string os = Field(SysAttr(s.osRelease), "PRETTY_NAME", '=');
  c.props["szOSExLongEnglish"] = (os.empty() ? std::string(u.sysname) : os) + " (" + u.sysname + " " + u.release + " " + u.machine + ")";
  c.props["szBuildLab"] = std::string(u.version);
  const char* lang = std::getenv("LANG");
  c.props["szLanguagesEnglish"] = std::string(lang != nullptr ? lang : "C");
  const std::string cpu = SysAttr(s.procRoot + "/cpuinfo");
  std::string model = Field(cpu, "model name", ':');
  const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (!model.empty()) c.props["szProcessorEnglish"] = model + " (" + std::to_string(cpus) + " CPUs)";
  const std::string bios = SysAttr(s.sysRoot + "/class/dmi/id/bios_vendor");
  if (!bios.empty()) c.props["szBIOSEnglish"] = bios + " " + SysAttr(s.sysRoot + "/class/dmi/id/bios_version");
  const std::string mem = SysAttr(s.procRoot + "/meminfo");
  const std::string total = Kilobytes(mem, "MemTotal");
  if (!total.empty()) c.props["ullPhysicalMemory"] = total;
  const std::string swapTotal = Kilobytes(mem, "SwapTotal");
  const std::string swapFree = Kilobytes(mem, "SwapFree");
  // Used space is derived, so both values are needed. With 2048 kB in total and 512 kB free, used
  // is 2097152 - 524288 = 1572864 bytes and available is 524288.
  if (!swapTotal.empty() && !swapFree.empty()) {
    c.props["ullUsedPageFile"] = std::to_string(std::strtoull(swapTotal.c_str(), nullptr, 10) -
                                                std::strtoull(swapFree.c_str(), nullptr, 10));
    c.props["ullAvailPageFile"] = swapFree;
  }
}

void SystemDevices(CDxContainer& c, const DxSources& s) {
  const std::string bus = s.sysRoot + "/bus/pci/devices";
  for (const std::string& name : SysList(bus)) {
    const std::string dir = bus + "/" + name;
    CDxContainer& d = c.Add(name);
    std::string label = SysAttr(dir + "/label");
    const std::string vendor = SysAttr(dir + "/vendor"), device = SysAttr(dir + "/device");
    // Few devices have a label file, so the description falls back to the raw class, vendor and
    // device codes.
    if (label.empty()) label = "PCI device " + SysAttr(dir + "/class") + " " + vendor + ":" + device;
    d.props["szDescription"] = label;
    std::string id = "PCI\\" + name;
    // The ids read like "0x1234", and substr(2) drops the "0x". Vendor 0x1234 with device 0x00ab
    // gives "PCI\VEN_1234&DEV_00AB" after the upper-casing. If either id is too short, the bus
    // address from the directory name is used.
    if (vendor.size() > 2 && device.size() > 2) id = "PCI\\VEN_" + vendor.substr(2) + "&DEV_" + device.substr(2);
    id = pel::AsciiUpper(id);
    d.props["szDeviceID"] = id;
    const std::string driver = SysLinkName(dir + "/driver");
    if (!driver.empty()) {
      // WriteDxDrivers expects a "Drivers" container with one child per driver, so the single
      // kernel driver becomes child "0". Only path and version are filled in.
      CDxContainer& f = d.Add("Drivers").Add("0");
      f.props["szPath"] = driver;
      const std::string module = SysLinkName(dir + "/driver/module");
      const std::string version = module.empty() ? std::string() : SysAttr(s.sysRoot + "/module/" + module + "/version");
      if (!version.empty()) f.props["szVersion"] = version;
    }
  }
}

void DisplayDevices(CDxContainer& c, const DxSources& s) {
  const std::string drm = s.sysRoot + "/class/drm";
  DWORD adapter = 0;
  for (const std::string& name : SysList(drm)) {
    // Keeps the cards themselves, such as "card0". Connectors such as "card0-DP-1" share the
    // prefix but contain a dash, and render nodes do not start with "card".
    if (name.rfind("card", 0) != 0 || name.find('-') != std::string::npos) continue;
    const std::string dev = drm + "/" + name + "/device";
    CDxContainer& d = c.Add(name);
    const std::string driver = SysLinkName(dev + "/driver");
    d.props["szDeviceName"] = name;
    d.props["szDescription"] = driver.empty() ? name : driver;
    if (!driver.empty()) d.props["szDriverName"] = driver;
    // Counts accepted cards from 0, so it can differ from the number in the card's name.
    d.props["iAdapter"] = adapter++;
    for (const auto& [prop, file] : {std::pair{"szVendorId", "vendor"}, {"szDeviceId", "device"},
                                     {"szSubSysId", "subsystem_device"}, {"szRevisionId", "revision"}}) {
      const std::string v = SysAttr(dev + "/" + file);
      if (!v.empty()) d.props[prop] = v;
    }
    for (const std::string& conn : SysList(drm)) {
      // The dash keeps cards apart: "card1-" does not match "card10-DP-1". The search ends at the
      // first connected connector, even if it lists no modes.
      if (conn.rfind(name + "-", 0) != 0 || SysAttr(drm + "/" + conn + "/status") != "connected") continue;
      const std::string modes = SysAttr(drm + "/" + conn + "/modes");
      // Takes the first line of the mode list; if there is no line break, find returns npos and
      // the whole text is used.
      if (!modes.empty()) d.props["szDisplayModeEnglish"] = modes.substr(0, modes.find('\n'));
      break;
    }
    d.props["bNoHardware"] = false;
  }
}

void SoundDevices(CDxContainer& root, const DxSources& s) {
  const std::string cls = s.sysRoot + "/class/sound";
  std::vector<std::string> playback, capture;
  for (const std::string& name : SysList(cls)) {
    // PCM nodes are named like "pcmC0D0p" for playback and "pcmC0D0c" for capture, so the last
    // letter picks the list.
    if (name.rfind("pcmC", 0) != 0 || name.size() < 6) continue;
    (name.back() == 'p' ? playback : capture).push_back(name);
  }
  // Leaves before anything is added, so that a machine without PCM devices has no sound container
  // and its section is omitted.
  if (playback.empty() && capture.empty()) return;
  CDxContainer& ds = root.Add("DxDiag_DirectSound");
  auto fill = [&](CDxContainer& d, const std::string& name) {
    unsigned card = 0, device = 0;
    // "pcmC1D3p" gives card 1 and device 3, and from these the ALSA name "hw:1,3". Both numbers
    // start at 0 in case the name does not parse.
    std::sscanf(name.c_str(), "pcmC%uD%u", &card, &device);
    const std::string dir = cls + "/" + name;
    const std::string cardName = SysAttr(s.sysRoot + "/class/sound/card" + std::to_string(card) + "/id");
    d.props["szDescription"] = (cardName.empty() ? "card " + std::to_string(card) : cardName) + " device " + std::to_string(device);
    d.props["szGuidDeviceID"] = "hw:" + std::to_string(card) + "," + std::to_string(device);
    const std::string driver = SysLinkName(s.sysRoot + "/class/sound/card" + std::to_string(card) + "/device/driver");
    if (!driver.empty()) d.props["szDriverName"] = driver;
  };
  // Added even when there are no playback devices, because WriteSoundDevices stops without this
  // container and would not reach the capture devices.
  CDxContainer& out = ds.Add("DxDiag_SoundDevices");
  for (const auto& n : playback) {
    CDxContainer& d = out.Add(n);
    fill(d, n);
    d.props["szType"] = std::string("ALSA");
  }
  if (!capture.empty()) {
    CDxContainer& in = ds.Add("DxDiag_SoundCaptureDevices");
    for (const auto& n : capture) fill(in.Add(n), n);
  }
}

void MediaFilters(CDxContainer& c, const DxSources& s) {
  const std::string v4l = s.sysRoot + "/class/video4linux";
  for (const std::string& name : SysList(v4l)) {
    CDxContainer& f = c.Add(name);
    const std::string label = SysAttr(v4l + "/" + name + "/name");
    f.props["szName"] = label.empty() ? name : label;
    f.props["szFileName"] = "/dev/" + name;
    f.props["szCatName"] = std::string("Video Capture Sources");
    // The counts are fixed, not read from the device. The explicit DWORD selects the variant
    // alternative that WriteULongProp requires.
    f.props["dwInputs"] = DWORD{0};
    f.props["dwOutputs"] = DWORD{1};
  }
}

void LogicalDisks(CDxContainer& c, const DxSources& s) {
  std::istringstream lines(SysAttr(s.mounts));
  DWORD index = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    std::string device, mountPoint, type;
    // Only mounts backed by a /dev/ node count, which drops proc, tmpfs and the like. A device
    // mounted in two places gives two entries.
    if (!(in >> device >> mountPoint >> type) || device.rfind("/dev/", 0) != 0) continue;
    CDxContainer& d = c.Add(std::to_string(index));
    d.props["szDriveLetter"] = mountPoint;
    struct statvfs st {};
    // If the file system cannot be queried, both sizes are left out and the entry stays.
    if (::statvfs(mountPoint.c_str(), &st) == 0) {
      // Free space is what an unprivileged user may still use. The cast comes before the product,
      // so that it is computed in 64 bits: 1000 blocks of 4096 bytes give 4096000.
      d.props["szFreeSpace"] = std::to_string(static_cast<unsigned long long>(st.f_bavail) * st.f_frsize);
      d.props["szMaxSpace"] = std::to_string(static_cast<unsigned long long>(st.f_blocks) * st.f_frsize);
    }
    d.props["szFileSystem"] = type;
    // Derives the disk from the partition, since the model is kept per disk. "/dev/sda1" becomes
    // "sda1" and then "sda"; "/dev/nvme0n1p2" loses the "2" and then the "p", which leaves
    // "nvme0n1".
    std::string disk = device.substr(5);
    while (!disk.empty() && std::isdigit(static_cast<unsigned char>(disk.back()))) disk.pop_back();
    if (!disk.empty() && disk.back() == 'p' && disk.find("nvme") == 0) disk.pop_back();
    const std::string model = SysAttr(s.sysRoot + "/block/" + disk + "/device/model");
    if (!model.empty()) d.props["szModel"] = model;
    d.props["szPNPDeviceID"] = device;
    d.props["dwHardDriveIndex"] = index++;
  }
}

}  // namespace

std::shared_ptr<CDxContainer> BuildDxDiagTree(const DxSources& s) {
  struct stat st {};
  // Only these two paths are required. Facts missing further down just leave their properties out.
  if (::stat((s.procRoot + "/meminfo").c_str(), &st) != 0 || ::stat(s.sysRoot.c_str(), &st) != 0)
    throw Log::hresult_error("CreateInstance(CLSID_DxDiagProvider) failed.", E_FAIL);
  auto root = std::make_shared<CDxContainer>();
  SystemInfo(root->Add("DxDiag_SystemInfo"), s);
  SystemDevices(root->Add("DxDiag_SystemDevices"), s);
  DisplayDevices(root->Add("DxDiag_DisplayDevices"), s);
  // Gets the root itself because it adds its container only when devices exist. The other
  // containers are added in advance, so their sections print banners even when they are empty.
  SoundDevices(*root, s);
  MediaFilters(root->Add("DxDiag_DirectShowFilters"), s);
  LogicalDisks(root->Add("DxDiag_LogicalDisks"), s);
  return root;
}

}  // namespace Utlo::Diag
