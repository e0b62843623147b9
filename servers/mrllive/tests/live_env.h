// The machine of the live server's tests: one simulated 1500TV (tuner index 1) behind an
// unsupported 1000TV (index 0) in the device order, as the installer and the configuration
// program leave them (install folder with HWSET.INI and the helper libraries, the
// card's Plug and Play entry, the tuners' hardware names, a station table), a live
// server process, PelArbiter on the test's private bus, and an HTTP client that connects
// from a chosen loopback address.
#pragma once

#include "coordination/PelArbiter/tuner_table.h"
#include "interface/pel_arbiter_ids.h"
#include "platform/db/database.h"
#include "platform/hw/card_models.h"
#include "platform/hw/sim_devices.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"
#include "servers/mrllive/live_preset.h"
#include "servers/mrllive/live_server.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace live_test {

inline const std::string kServer = PEL_BINARY_DIR "/servers/mrllive/mrllive";
inline const std::string kArbiter = PEL_BINARY_DIR "/coordination/PelArbiter/PelArbiter";
inline constexpr std::chrono::milliseconds kSafety{
    30000};  // a broken build fails instead of hanging

inline std::string CapturePath(const char* model) {
  const std::u16string p = pel::hw::DevicePath(*pel::hw::FindCardModel(model), 0,
                                               "{65E8773D-8F56-11D0-A3B9-00A0C9223196}", "global");
  return std::string(p.begin(), p.end());
}

inline void SetTunerName(const std::string& path, const std::string& name) {
  ASSERT_EQ(pel::testkit::SetRegString(
                HKEY_LOCAL_MACHINE,
                pel::reg::Subkey(pel::reg::kTunerKey, pel::arbiter::TunerKeyName(path)),
                "HardwareName", name),
            0);
}

// The card's Plug and Play entry with the prefix of its tuner's stream device (present
// false: the entry without the value).
inline void SetParentIdPrefix(bool present) {
  const pel::hw::CardModel& m = *pel::hw::FindCardModel("1500TV");
  const std::string key = pel::hw::DeviceEnumKey(m, 0);
  ASSERT_EQ(
      pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, key, "DeviceDesc", "ELSA EX-VISION 1500TV"),
      0);
  if (present) {
    ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, key, "ParentIdPrefix",
                                         pel::hw::ParentIdPrefix(m, 0)),
              0);
  } else {
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
    RegDeleteValueA(k, "ParentIdPrefix");
    RegCloseKey(k);
  }
}

inline void SetQuality(const std::string& deviceType, DWORD q, DWORD width, DWORD height,
                       DWORD video) {
  const std::string key = CLivePreset::KeyPath(deviceType, q);
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, key, "Width", width), 0);
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, key, "Height", height), 0);
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, key, "VideoBitrate", video), 0);
}

inline void AddStation(DWORD preset, DWORD media, DWORD channel) {
  pel::db::CConnection db;
  ASSERT_EQ(pel::db::OpenDatabase(db), S_OK);
  const std::string sql =
      "INSERT INTO station_data (station_name, iepg_station_name, channel_number, media, "
      "ruvur_channel_code, preset_number) VALUES ('局" +
      std::to_string(preset) + "', '', " + std::to_string(channel) + ", " + std::to_string(media) +
      ", 0, " + std::to_string(preset) + ")";
  ASSERT_EQ(db.Execute(sql.c_str()), S_OK);
}

// Everything but the processes.
inline void InstallMachine() {
  const std::filesystem::path install = pel::testkit::RootPath("install");
  std::filesystem::create_directories(install);
  const auto over = std::filesystem::copy_options::overwrite_existing;
  std::filesystem::copy_file(std::filesystem::path(PEL_SOURCE_DATA_DIR) / "HWSET.INI",
                             install / "HWSET.INI", over);
  for (const char* helper : {"AverHelper1500.so", "AverHelper1000.so"})
    std::filesystem::copy_file(std::filesystem::path(PEL_HW_MODULE_DIR) / helper, install / helper,
                               over);
  ASSERT_TRUE(pel::testkit::WriteFile(
      pel::testkit::RootPath("hwsim.ini"),
      "[Card0]\nModel=1000TV\nChannel1=総合テレビ\n"
      "[Card1]\nModel=1500TV\nChannel1=総合テレビ\nChannel3=教育テレビ\nChannel12=ＴＶ東京\n"));
  const std::string order = pel::arbiter::kDeviceOrderKey;
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, order, "num", 2), 0);
  ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, order, "0", CapturePath("1000TV")), 0);
  ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, order, "1",
                                       "@device:pnp:" + CapturePath("1500TV")),
            0);
  SetTunerName(CapturePath("1000TV"), "ELSA EX-VISION 1000TV Video Capture");
  // The names the configuration program writes: the capture devices' friendly names.
  SetTunerName("@device:pnp:" + CapturePath("1500TV"), "ELSA EX-VISION 1500TV Video Capture");
  SetParentIdPrefix(true);
  // PelArbiter as its registration leaves it.
  pel::arbiter::RegisterPelArbiterClass("\"" + kArbiter + "\"");
  {
    pel::db::CConnection db;
    ASSERT_EQ(pel::db::OpenDatabase(db), S_OK);
    db.Execute("DELETE FROM station_data");
  }
  AddStation(3, 1, 3);
  AddStation(7, 1, 12);
  SetQuality("Common", 2, 352, 240, 3000);
}

// A process of the live server; Port() is where it listens (0: not serving).
class CServer {
 public:
  // wrapper: words run in front of the server (a limit set by prlimit, say).
  explicit CServer(std::vector<std::string> wrapper = {}) : child_(With(std::move(wrapper))) {
    const std::string line = child_.ReadLine(kSafety);
    if (line.rfind("listening ", 0) == 0) port_ = std::stoi(line.substr(10));
  }
  int Port() const { return port_; }
  // SIGTERM, as the service manager's stop; the exit code.
  int Stop() {
    child_.Kill(SIGTERM);
    return child_.Finish(kSafety);
  }
  pel::testkit::CChildProcess& Child() { return child_; }

 private:
  static std::vector<std::string> With(std::vector<std::string> words) {
    words.push_back(kServer);
    return words;
  }
  pel::testkit::CChildProcess child_;
  int port_ = 0;
};

// Another program that allocates tuners (tests/helpers/live_rival).
class CRival {
 public:
  CRival() : child_({PEL_HELPER_DIR "/live_rival", kArbiter}) {
    ready_ = child_.ReadLine(kSafety) == "ready";
  }
  bool Ready() const { return ready_; }
  std::string Command(const std::string& line) {
    child_.WriteLine(line);
    return child_.ReadLine(kSafety);
  }
  // Asks until the tuner is free at priority 0 (the server noticed), within the safety limit.
  bool WaitFree(int index) {
    const auto until = std::chrono::steady_clock::now() + kSafety;
    while (std::chrono::steady_clock::now() < until) {
      if (Command("avail " + std::to_string(index) + " 0") == "hr 00000000 1") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  pel::testkit::CChildProcess child_;
  bool ready_ = false;
};

// One HTTP connection from a loopback address of our choice.
class CClient {
 public:
  CClient(int port, const char* from = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return;
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
  }
  ~CClient() { Close(); }
  bool Connected() const { return connected_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool Send(const std::string& text) {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // A small receive buffer: what the client does not read soon holds the server back.
  void SetReceiveBuffer(int bytes) { ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); }
  // At most n bytes of what has come (none when nothing has).
  std::string ReadSome(std::size_t n) {
    std::string out(n, '\0');
    const ssize_t r = ::recv(fd_, out.data(), n, MSG_DONTWAIT);
    out.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
    return out;
  }
  // Bytes until the text has at least n of them, the peer closes or the safety limit passes.
  std::string Read(std::size_t n) {
    std::string out;
    const auto until = std::chrono::steady_clock::now() + kSafety;
    char buffer[65536];
    while (out.size() < n && std::chrono::steady_clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      const ssize_t r = ::recv(fd_, buffer, sizeof buffer, 0);
      if (r <= 0) {
        closedByPeer_ = true;
        break;
      }
      out.append(buffer, static_cast<std::size_t>(r));
    }
    return out;
  }
  // The whole answer of a reply that ends with the server closing.
  std::string ReadAll() { return Read(static_cast<std::size_t>(-1)); }
  bool ClosedByPeer() const { return closedByPeer_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closedByPeer_ = false;
};

inline std::string Request(const std::string& line) {
  return line + "\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\n\r\n";
}

}  // namespace live_test
