// Which capture devices of the machine are tuners the suite supports, the names the tuner
// list shows for them, and the per-device registry set-up the other programs read.
//
// HWSET.INI in the install folder has one section per board model:
//   [model name]
//   CaptureDevice00=PCI\VEN_1461&DEV_0150&SUBSYS_15001048   identifiers, in order, up to the
//   CaptureDevice01=...                                       first empty one (at most 100)
//   PrefConfigReg=helper\1500TV_PrefConfig.reg   the model's PrefConfig capability tables
//   CapSetXML=helper\capset_1500TV.xml           the model's capture-parameter file
//   CapSetXMLDVD=...                             (only logged)
//   NRType=1                                     noise reducer kind, 0 when missing
// A video capture device is a supported tuner when every piece of one identifier, cut at
// backslashes, occurs in its upper-cased device path.
#pragma once

#include "platform/com/unknown.h"
#include "platform/hw/pnp_devices.h"
#include "platform/win/hresult.h"
#include "platform/win/types.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct IVideoReg;
class QWidget;

namespace pelsetup {

// One section of HWSET.INI; values are read with a 64-byte buffer (63 bytes kept).
struct HardwareModel {
  std::string name;
  std::string prefConfigFile;  // install path + "PrefConfigReg"; empty when that is empty
  std::string capSetFile;      // install path + "CapSetXML"
  std::string dvdFile;         // install path + "CapSetXMLDVD"
  std::vector<std::string> captureDeviceIds;
  int nrType = 0;
  bool prefConfigImported = false;  // set once its PrefConfig file was imported in this run
};

// One supported tuner.
struct TunerEntry {
  std::string devicePath;    // the capture filter's "DevicePath"
  std::string matchedId;     // the identifier of HWSET.INI that matched ("HardwareID")
  std::string friendlyName;  // "FriendlyName": the hardware name and the device type
  HardwareModel* model = nullptr;
  bool listed = false;  // set while the tuner list is filled
};
// Keyed by device path, compared byte for byte.
using TunerMap = std::map<std::string, std::unique_ptr<TunerEntry>>;

struct PciDeviceInfo {
  std::string instanceId;
  DWORD uiNumber = 0xFFFFFFFFu, busNumber = 0xFFFFFFFFu, capabilities = 0xFFFFFFFFu;
};

// <install path>\HWSET.INI, or HWSET.INI beside the running program when the install path
// is empty.
std::string GetHwsetIniPath();
// The matching rule, on a device path already upper-cased.
bool MatchesCaptureDeviceId(std::string_view upperDevicePath, std::string_view id);
// "HKLM ...\tuner\<device path with every '\' turned into '/'>".
std::string TunerKeyPath(std::string_view keyFormatId);
// "SOFTWARE\VELMORA\pelorin\1.0\Setting\<friendly name>\Capture".
std::string DeviceTypeKeyPath(std::string_view friendlyName);

// Fills in the missing renderer values under HKCU "Software\VELMORA\Pelorin\1.0\Setting\Renderer".
void WriteRendererDefaults();
// True when "StationDB.ini" exists in the install folder.
bool StationDbIniExists();

// The tuner dialog's discovery half: the model list, the PCI device set, the registry
// object of the TV engine library and the work done on them.
class CTunerDiscovery {
 public:
  CTunerDiscovery();
  virtual ~CTunerDiscovery();

  // Fills the model list from HWSET.INI; E_FAIL when it holds no section name.
  HRESULT LoadHardwareTable();
  // Fills the map with the video capture devices that match a model; the failure of the
  // device enumerator.
  HRESULT EnumerateTuners(TunerMap& tuners);
  // The first model (in file order) with an identifier that matches, or null.
  HardwareModel* FindHardwareModel(const std::string& devicePath, std::string& matchedId);
  // PrefConfig imports, the device-type keys, the tuner keys with HardwareName and Video.
  void SetUpTunerKeys(TunerMap& tuners);
  // The Video subkey of a tuner key: picture values through the registry object, NRType.
  HRESULT CreateVideoKey(const std::string& tunerKeyPath, const std::string& devicePath,
                         const HardwareModel& model);
  // True with info for the first present PCI device whose instance id occurs in the path.
  bool FindPciDevice(const std::string& devicePath, PciDeviceInfo& info);
  // "<friendly>(PCI Slot n)", "<friendly>(USB)" or the friendly name.
  std::string MakeTunerDisplayName(const TunerEntry& tuner);

  std::deque<HardwareModel>& Models() { return models_; }
  // True when a model of the loaded table names at least one capture device (false for a
  // missing, emptied or damaged HWSET.INI).
  bool NamesAnyCaptureDevice() const;

  // The registry object (IVideoReg of CPELORINRegObj); CreateRegistryObject makes it.
  HRESULT CreateRegistryObject();
  void ReleaseRegistryObject();
  IVideoReg* RegistryObject() const { return videoReg_; }

  // Where the present PCI devices come from (default: the machine's list with the
  // simulated cards); read once, at the first lookup.
  std::function<std::vector<pel::hw::PnpDevice>()> pciDeviceSource;
  // The owner of the boxes this half shows.
  QWidget* boxOwner = nullptr;

 private:
  std::deque<HardwareModel> models_;
  std::optional<std::vector<PciDeviceInfo>> pciSet_;
  IVideoReg* videoReg_ = nullptr;
};

}  // namespace pelsetup
