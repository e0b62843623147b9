// The DirectX section of the diagnostic report. Its facts come from a container tree of
// the layout the section has always read (system summary, system devices, display and
// sound devices, media filters, logical disks), filled from Linux: /proc, /sys (DRM,
// ALSA, video4linux, PCI) and the mounted file systems.
#pragma once

#include "foundation/diag/report.h"
#include "platform/win/types.h"

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Utlo::Diag {

using DxValue = std::variant<std::string, bool, DWORD, LONG>;

struct CDxContainer {
  std::map<std::string, DxValue> props;
  std::vector<std::pair<std::string, std::shared_ptr<CDxContainer>>> children;

  // A child by name, or by a dotted path of names; null when there is none.
  const CDxContainer* Child(std::string_view path) const;
  CDxContainer& Add(const std::string& name);
};

struct DxSources {
  std::string procRoot = "/proc";
  std::string sysRoot = "/sys";
  std::string osRelease = "/etc/os-release";
  std::string mounts = "/proc/mounts";
};

// The tree of this machine; throws Utlo::Log::hresult_error when the system facts
// cannot be read at all.
std::shared_ptr<CDxContainer> BuildDxDiagTree(const DxSources& sources = {});

class CDxDiagReader {
 public:
  // Throws Utlo::Log::hresult_error as BuildDxDiagTree does.
  CDxDiagReader();
  explicit CDxDiagReader(std::shared_ptr<CDxContainer> root) : root_(std::move(root)) {}
  void WriteAll(std::ostream& out, ReportStatus* status);

 private:
  void WriteSystemInfo(std::ostream& out);
  void WriteSystemDevices(std::ostream& out);
  void WriteDirectXFiles(std::ostream& out);
  void WriteDisplayDevices(std::ostream& out);
  void WriteDeinterlaceCaps(std::ostream& out, const CDxContainer& display);
  void WriteSoundDevices(std::ostream& out);
  void WriteDirectShowFilters(std::ostream& out);
  void WriteLogicalDisks(std::ostream& out);
  void WriteDxDrivers(std::ostream& out, const CDxContainer& device);

  std::shared_ptr<CDxContainer> root_;
  ReportStatus* status_ = nullptr;
};

// The section text between the banners for a given tree.
std::string CollectDirectXInfo(const std::shared_ptr<CDxContainer>& root, ReportStatus* status);

}  // namespace Utlo::Diag
