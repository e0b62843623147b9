#include "foundation/diag/usb_info.h"

#include "platform/win/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;
using namespace Utlo::Diag;

namespace {

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

std::string DeviceDescriptor(int usb, int cls, int proto, int maxPacket, int vid, int pid, int bcd, int iProduct) {
  return B({18, 1, usb & 0xFF, usb >> 8, cls, 0, proto, maxPacket, vid & 0xFF, vid >> 8, pid & 0xFF, pid >> 8,
            bcd & 0xFF, bcd >> 8, 0, iProduct, 0, 1});
}

std::string Config(int attributes, const std::string& rest) {
  const int total = 9 + static_cast<int>(rest.size());
  return B({9, 2, total & 0xFF, total >> 8, 1, 1, 0, attributes, 50}) + rest;
}

// A string descriptor of UTF-16 code units.
std::string StringDescriptor(std::initializer_list<unsigned> units) {
  std::string s = B({static_cast<int>(2 + 2 * units.size()), 3});
  for (unsigned u : units) s += B({static_cast<int>(u & 0xFF), static_cast<int>(u >> 8)});
  return s;
}

// The devices' answers to descriptor requests, by device folder name.
class CFakeReader : public IUsbDescriptorReader {
 public:
  using Key = std::tuple<std::string, unsigned, unsigned, unsigned, unsigned>;
  std::string GetDescriptor(const std::string& deviceDir, unsigned requestType, unsigned type, unsigned index,
                            unsigned wIndex) override {
    const auto it = answers.find({fs::path(deviceDir).filename().string(), requestType, type, index, wIndex});
    return it == answers.end() ? std::string() : it->second;
  }
  std::map<Key, std::string> answers;
};

CUsbIds FixtureIds() {
  CUsbIds ids;
  EXPECT_TRUE(ids.Load((fs::path(PEL_TEST_DATA_DIR) / "usb.ids").string()));
  return ids;
}

class UsbInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base = fs::path(pel::InstanceRoot()) / "usbfixture";
    fs::remove_all(base);
    devices = base / "devices";
    fs::create_directories(devices);
  }
  void Device(const fs::path& dir, const std::string& descriptors, const char* speed, int devnum, int maxchild) {
    Put(dir / "descriptors", descriptors);
    Put(dir / "speed", std::string(speed) + "\n");
    Put(dir / "devnum", std::to_string(devnum) + "\n");
    Put(dir / "bConfigurationValue", "1\n");
    Put(dir / "maxchild", std::to_string(maxchild) + "\n");
    char attributes[8];
    std::snprintf(attributes, sizeof attributes, "%02x\n", static_cast<unsigned char>(descriptors[18 + 7]));
    Put(dir / "bmAttributes", attributes);
  }
  void Bind(const fs::path& interfaceDir, const std::string& driver) {
    fs::create_directories(interfaceDir);
    fs::create_directory_symlink("../../../drivers/" + driver, interfaceDir / "driver");
  }
  fs::path base, devices;
};

TEST_F(UsbInfoTest, TreeOfControllerHubsAndDevices) {
  const fs::path hc = base / "hc0";
  fs::create_directories(hc);
  fs::create_directory_symlink("../drivers/xhci_hcd", hc / "driver");
  const std::string hubInterface = B({9, 4, 0, 0, 1, 9, 0, 0, 0}) + B({7, 5, 0x81, 3, 4, 0, 12});
  Device(hc / "usb1", DeviceDescriptor(0x0300, 9, 3, 9, 0x1D6B, 3, 0x0601, 0) + Config(0xE0, hubInterface), "5000", 1, 3);
  Put(hc / "usb1" / "product", "xHCI Host Controller\n");
  fs::create_directory_symlink("../hc0/usb1", devices / "usb1");

  const std::string storage = B({9, 4, 0, 0, 2, 8, 6, 0x50, 0}) + B({7, 5, 0x81, 3, 8, 0, 10}) +
                              B({9, 5, 0x02, 1, 0xC0, 0, 1, 0, 0x83});
  Device(devices / "1-1", DeviceDescriptor(0x0110, 0, 0, 8, 0x093B, 0x1234, 0x0100, 2) + Config(0x80, storage), "1.5", 3, 0);
  Put(devices / "1-1" / "product", "Drive\n");
  Bind(devices / "1-1" / "1-1:1.0", "usb-storage");

  Device(devices / "1-3", DeviceDescriptor(0x0200, 9, 1, 64, 0x05E3, 0x0610, 0x0001, 0) + Config(0xA0, B({9, 4, 0, 0, 1, 9, 0, 0, 0}) + B({7, 5, 0x81, 3, 1, 0, 12})), "480", 4, 1);
  Bind(devices / "1-3" / "1-3:1.0", "hub");
  // A device whose strings cannot be had: its index line only.
  Device(devices / "1-3.1", DeviceDescriptor(0x0200, 0xFF, 0, 64, 0, 1, 0, 1) + Config(0x80, B({9, 4, 0, 0, 0, 0xFF, 0, 0, 0})), "12", 5, 0);

  CFakeReader reader;
  // The root hub gives its SuperSpeed hub descriptor: individual power switching, not
  // compound, individual over-current protection. The other hub gives none.
  reader.answers[{"usb1", 0xA0, 0x2A, 0, 0}] = B({12, 0x2A, 3, 0x09, 0x00, 10, 0, 0, 0, 0, 0, 0});
  // The drive's product string in English and Japanese; its German one comes back cut.
  reader.answers[{"1-1", 0x80, 3, 0, 0}] = StringDescriptor({0x0409, 0x0411, 0x0407});
  reader.answers[{"1-1", 0x80, 3, 2, 0x0409}] = StringDescriptor({'D', 'r', 'i', 'v', 'e'});
  reader.answers[{"1-1", 0x80, 3, 2, 0x0411}] = StringDescriptor({0x30C9, 0x30E9, 0x30A4, 0x30D6});
  reader.answers[{"1-1", 0x80, 3, 2, 0x0407}] = StringDescriptor({'L', 'a', 'u', 'f'}).substr(0, 6);
  reader.answers[{"1-3.1", 0x80, 3, 0, 0}] = StringDescriptor({0x0409});
  const CUsbIds ids = FixtureIds();

  CNullStatus status;
  std::string expected = ReadAll(fs::path(PEL_TEST_DATA_DIR) / "usb_expected.txt");
  std::string crlf;
  for (char c : expected) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(crlf, CollectUsbInfo({devices.string(), &ids, &reader}, status));
}

TEST_F(UsbInfoTest, MachineWithoutHostControllers) {
  CNullStatus status;
  CFakeReader reader;
  const CUsbIds ids = FixtureIds();
  EXPECT_EQ("\r\n<<<<My Computer>>>>\r\n", CollectUsbInfo({devices.string(), &ids, &reader}, status));
  EXPECT_EQ("\r\n<<<<My Computer>>>>\r\n", CollectUsbInfo({(base / "missing").string(), &ids, &reader}, status));
}

TEST(UsbNames, ConnectionStatusAndTheMachinesNameList) {
  const std::vector<std::pair<unsigned, std::string>> states = {
      {0, "NoDeviceConnected"},       {1, "DeviceConnected"},      {5, "DeviceNotEnoughPower"},
      {6, "Unknown(6)"},              {4294967295u, "Unknown(4294967295)"}};
  for (const auto& [code, name] : states) EXPECT_EQ(name, UsbConnectionStatusName(code));
  const CUsbIds ids = FixtureIds();
  EXPECT_EQ("Plextor Corp.", ids.VendorName(0x093B));
  EXPECT_EQ("EndPoints Inc.", ids.VendorName(0x03E8));
  EXPECT_EQ("Intel Corp.", ids.VendorName(0x8086));
  EXPECT_EQ("", ids.VendorName(0));
  EXPECT_EQ("", ids.VendorName(0x0A7F));
  EXPECT_EQ("PX-Test Drive", ids.ProductName(0x093B, 0x1234));
  EXPECT_EQ("3.0 root hub", ids.ProductName(0x1D6B, 0x0003));
  EXPECT_EQ("", ids.ProductName(0x093B, 0x0000)) << "an interface line is no product";
  EXPECT_EQ("", ids.ProductName(0x8086, 0x0000)) << "the class list is not the vendors'";
  EXPECT_EQ("", ids.ProductName(0x03E8, 0x1234));
  // Without the file every name is empty.
  CUsbIds none;
  EXPECT_FALSE(none.Load("/nonexistent/usb.ids"));
  EXPECT_EQ("", none.VendorName(0x093B));
  // The package that scripts/deps installs gives the machine's list.
  const std::string machine = CUsbIds::MachinePath();
  ASSERT_FALSE(machine.empty()) << "usb.ids is not installed";
  CUsbIds real;
  ASSERT_TRUE(real.Load(machine));
  EXPECT_NE("", real.VendorName(0x8086));
}

}  // namespace
