// What the download tests set up: an instance with the product's registry values, a
// StationDB.ini, the account file, and a web server tree with the host station's list
// files and a week of programme files made by epgmake; nginx serves the tree.
#pragma once

#include "guidefetch/guidefetch.h"
#include "guidefetch/loader_settings.h"
#include "platform/win/codepage.h"
#include "platform/win/product_registry.h"
#include "testkit/testkit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace gftest {

namespace fs = std::filesystem;

using pel::reg::kProductKey;
inline constexpr const char* kHostStation = "tokyo1";

inline int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// The product's settings: UserID, Debug, InstallPath with a StationDB.ini that names the
// region "23区" with the host station, and the account file pointing at the server.
inline void WriteSettings(int port, const std::string& userId = "user@example.com") {
  const std::string install = pel::testkit::RootPath("install");
  fs::create_directories(install);
  // Station files are CP932 text.
  std::string stationDb;
  pel::Utf8ToCp932("[13-1]\nname=\xE5\x8D\x83\xE4\xBB\xA3\xE7\x94\xB0\nstationcode=other\n"
                   "[13-2]\nname=23\xE5\x8C\xBA\nstationcode=" + std::string(kHostStation) + "\n",
                   stationDb);
  pel::testkit::WriteFile(install + "/StationDB.ini", stationDb);
  pel::reg::WriteText(pel::reg::kInstallPath, install);
  pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, std::string(kProductKey) + "\\GuideFetch", "UserID", userId);
  pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, std::string(kProductKey) + "\\GuideFetch", "Debug", 1);
  const std::string conf = gfetch::ConfigurationPath();
  fs::create_directories(fs::path(conf).parent_path());
  pel::testkit::WriteFile(conf, "ServerURL=http://127.0.0.1:" + std::to_string(port) + "/\nUserName=velmora\nPassword=secret99\n");
  fs::permissions(conf, fs::perms::owner_read | fs::perms::owner_write);
}

// The server's tree: list/<host>/epglist.dat naming every file epgmake wrote, and
// required.dat naming extra lines.
inline std::vector<std::string> MakeServerTree(const std::string& www, int days, const std::string& stations,
                                               const std::vector<std::string>& requiredLines = {"etc/README.txt"}) {
  const std::string data = www + "/data";
  const std::string made = www + "/made";
  fs::create_directories(made);
  char today[16];
  const std::time_t now = std::time(nullptr);
  std::strftime(today, sizeof today, "%F", std::localtime(&now));
  const auto r = pel::testkit::RunProgram(
      {std::string(PEL_BINARY_DIR) + "/tools/epgmake/epgmake", "--week", today, std::to_string(days), stations, made});
  std::vector<std::string> names;
  std::string epglist;
  for (const auto& e : fs::directory_iterator(made)) {
    const std::string name = e.path().filename().string();
    const std::string folder = name.rfind("KC", 0) == 0 ? "etc" : name.substr(0, 4);
    fs::create_directories(data + "/" + folder);
    fs::rename(e.path(), data + "/" + folder + "/" + name);
    epglist += "data/" + folder + "/" + name + "\r\n";
    names.push_back(name);
  }
  epglist += "data/etc/epglist.dat\r\n";
  fs::create_directories(www + "/list/" + kHostStation);
  pel::testkit::WriteFile(www + "/list/" + kHostStation + "/epglist.dat", epglist);
  std::string required;
  for (const auto& l : requiredLines) required += l + "\n";
  pel::testkit::WriteFile(www + "/list/" + kHostStation + "/required.dat", required);
  fs::create_directories(www + "/etc");
  pel::testkit::WriteFile(www + "/etc/README.txt", "readme\n");
  return names;
}

// nginx serving the tree on a port of its own, logging every request.
class Nginx {
 public:
  Nginx(const std::string& www, int port, const std::string& extra = {}) : port_(port) {
    prefix_ = pel::testkit::RootPath("nginx");
    fs::create_directories(prefix_ + "/logs");
    conf_ = prefix_ + "/nginx.conf";
    pel::testkit::WriteFile(
        conf_, "user root;\nworker_processes 1;\npid " + prefix_ + "/nginx.pid;\nerror_log " + prefix_ +
                   "/logs/error.log;\nevents { worker_connections 64; }\nhttp {\n"
                   "  log_format probe '$request|$status|$http_range|$http_if_modified_since|$http_user_agent';\n"
                   "  access_log " + prefix_ + "/logs/access.log probe;\n"
                   "  default_type application/octet-stream;\n  keepalive_timeout 5;\n"
                   "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    root " + www + ";\n" + extra +
                   "  }\n}\n");
    std::vector<std::string> args = {"/usr/sbin/nginx", "-p", prefix_, "-c", conf_, "-g", "daemon off;"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ);
    for (int i = 0; i < 200; ++i) {  // until it listens
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(fd);
      if (up) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  ~Nginx() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Access-log lines written so far, then emptied.
  std::vector<std::string> TakeLog() {
    std::vector<std::string> lines;
    std::ifstream in(prefix_ + "/logs/access.log");
    std::string l;
    while (std::getline(in, l)) lines.push_back(l);
    std::ofstream(prefix_ + "/logs/access.log", std::ios::trunc);
    return lines;
  }
  bool Running() const { return pid_ > 0; }

 private:
  int port_;
  std::string prefix_, conf_;
  pid_t pid_ = -1;
};

}  // namespace gftest
