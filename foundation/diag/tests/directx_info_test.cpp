#include "foundation/diag/directx_info.h"

#include "foundation/log/log.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Utlo::Diag;

namespace {

class CCollect : public ReportStatus {
 public:
  void SetText(const char* text) override { texts.push_back(text); }
  std::vector<std::string> texts;
};

std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  const size_t a = text.find(from);
  if (a == std::string::npos) return "<missing " + from + ">";
  const size_t b = text.find(to, a + from.size());
  if (b == std::string::npos) return "<missing " + to + ">";
  return text.substr(a + from.size(), b - a - from.size());
}

TEST(DirectXInfo, ContainersOfAHandmadeTree) {
  auto root = std::make_shared<CDxContainer>();
  CDxContainer& sys = root->Add("DxDiag_SystemInfo");
  sys.props["szTimeEnglish"] = std::string("2024/05/06 21:53:20");
  sys.props["ullPhysicalMemory"] = std::string("8589934592");
  sys.props["bIsD3DDebugRuntime"] = true;
  sys.props["bIsDDrawDebugRuntime"] = false;
  sys.props["nD3DDebugLevel"] = DWORD{3};
  sys.props["szBuildLab"] = DWORD{1};  // a value of another kind than the row expects: not written

  CDxContainer& files = root->Add("DxDiag_DirectXFiles");
  files.props["szDXFileNotesEnglish"] = std::string("notes");
  CDxContainer& f = files.Add("f0");
  f.props["szName"] = std::string("libavcodec.so.59");
  f.props["lNumBytes"] = LONG{1234};
  f.props["bExists"] = true;
  f.props["bBeta"] = false;
  f.props["bDebug"] = false;
  f.props["bObsolete"] = false;
  f.props["bProblem"] = false;

  CDxContainer& displays = root->Add("DxDiag_DisplayDevices");
  CDxContainer& card = displays.Add("card0");
  card.props["szDeviceName"] = std::string("card0");
  card.props["iAdapter"] = DWORD{0};
  card.props["lDriverSize"] = LONG{-5};
  card.props["szNotesEnglish"] = std::string("fine");
  CDxContainer& caps = card.Add("DXVADeinterlaceCaps");
  caps.Add("a").props["szGuid"] = std::string("{g0}");
  caps.Add("b").props["dwNumForwardRefSamples"] = DWORD{2};

  CDxContainer& ds = root->Add("DxDiag_DirectSound");
  CDxContainer& snd = ds.Add("DxDiag_SoundDevices").Add("s0");
  snd.props["szDescription"] = std::string("card device 0");
  snd.props["lNumBytes"] = LONG{77};
  snd.props["bI3DL2Source"] = true;
  snd.props["dwFlags"] = DWORD{0x10};
  // no capture container: the sound part ends without its end banner

  CDxContainer& disks = root->Add("DxDiag_LogicalDisks");
  CDxContainer& disk = disks.Add("0");
  disk.props["szDriveLetter"] = std::string("/");
  disk.props["szFreeSpace"] = std::string("100");
  disk.props["dwHardDriveIndex"] = DWORD{0};
  CDxContainer& drv = disk.Add("Drivers").Add("0");
  drv.props["szPath"] = std::string("ext4");
  drv.props["lNumBytes"] = LONG{9};

  CDxContainer& noSize = disks.Add("1");
  noSize.props["szDriveLetter"] = std::string("/data");
  noSize.Add("Drivers").Add("0").props["szPath"] = std::string("xfs");  // no lNumBytes

  CCollect status;
  const std::string text = CollectDirectXInfo(root, &status);
  EXPECT_EQ("2024/05/06 21:53:20\r\nPhysicalMemory\t8589934592\r\nbIsD3DDebugRuntime\t1\r\nIsDDrawDebugRuntime\t0\r\n"
            "D3DDebugLevel\t3\r\n",
            Between(text, "\r\n[ Start of SystemInfo ]\r\n", "[ End of SystemInfo ]\r\n"));
  EXPECT_EQ("notes\r\n\r\n[ Start of DirectX Files ]\r\nDirectXFile[0]\r\n"
            "libavcodec.so.59\t\t\t\t\t1234\tExists(1)\tBeta(0)\tDebug(0)\tObsolete(0)\tProblem(0)\r\n"
            "[ End of DirectX Files ]\r\n",
            Between(text, "[ End of SystemInfo ]\r\n", "\r\n[ Start of DisplayDevices ]"));
  EXPECT_EQ("DisplayDevice[0]\r\ncard0\r\nDriverSize\t-5\r\nAdapter\t0\r\nNotesEnglish\tfine\r\n"
            "DXVADeinterlaceCaps[0]\r\n{g0}\r\nDXVADeinterlaceCaps[1]\r\nNumForwardRefSamples\t2\r\n",
            Between(text, "\r\n[ Start of DisplayDevices ]\r\n", "[ End of DisplayDevices ]\r\n"));
  EXPECT_EQ("SoundDevice[0]\r\ncard device 0\r\nSize\t77\r\nbI3DL2Source\t1\r\nFlags\t16\r\n",
            Between(text, "\r\n[ Start of SoundDevices ]\r\n", "\r\n[ Start of LogicalDisks ]"));
  EXPECT_EQ(std::string::npos, text.find("[ End of SoundDevices ]"));
  EXPECT_EQ(std::string::npos, text.find("SystemDevices")) << "a missing container writes nothing";
  EXPECT_EQ("LogicalDisk[0]\r\n/\r\nFreeSpace\t100\r\nHardDriveIndex\t0\r\next4\t\t\t\t9\r\n"
            "LogicalDisk[1]\r\n/data\r\nxfs\t\t\t\t\r\n",
            Between(text, "\r\n[ Start of LogicalDisks ]\r\n", "[ End of LogicalDisks ]\r\n"));
  // index lines of the devices stay out of the window; those of the deinterlace entries do not
  EXPECT_EQ(status.texts.end(), std::find(status.texts.begin(), status.texts.end(), "DisplayDevice[0]\r\n"));
  EXPECT_NE(status.texts.end(), std::find(status.texts.begin(), status.texts.end(), "DXVADeinterlaceCaps[1]\r\n"));
}

TEST(DirectXInfo, SystemThatCannotBeRead) {
  DxSources s;
  s.procRoot = "/nonexistent-proc";
  try {
    BuildDxDiagTree(s);
    FAIL() << "no exception";
  } catch (const Utlo::Log::hresult_error& e) {
    EXPECT_STREQ("CreateInstance(CLSID_DxDiagProvider) failed.", e.what());
    EXPECT_EQ(E_FAIL, e.hr());
  }
}

TEST(DirectXInfo, ThisMachine) {
  const std::string text = CollectDirectXInfo(BuildDxDiagTree(), nullptr);
  EXPECT_NE(std::string::npos, text.find("\r\n[ Start of SystemInfo ]\r\n"));
  EXPECT_NE(std::string::npos, text.find("PhysicalMemory\t"));
  EXPECT_NE(std::string::npos, text.find("[ End of LogicalDisks ]\r\n"));
}

}  // namespace
