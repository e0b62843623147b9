// The program's switches with a stand-in for systemctl (the unit, the AppID and its
// "LocalService" value), and a run under a service manager's notify socket: ready once
// the server listens, stopping at SIGTERM, exit 0.
#include "servers/mrllive/live_service.h"

#include "platform/com/class_table.h"
#include "platform/win/unique_fd.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace {

using namespace mrllive;

const std::string kServer = PEL_BINARY_DIR "/servers/mrllive/mrllive";

// A switch counts only when it stands alone behind '-' or '/', and its letter case does not
// matter. A bare word, a shortened switch or a second argument gives Bad, and no arguments at all
// means a plain run.
TEST(LiveService, Switches) {
  const std::pair<std::vector<std::string>, Command> cases[] = {
      {{}, Command::Run},
      {{"-Service"}, Command::Service},
      {{"/service"}, Command::Service},
      {{"-REGSERVER"}, Command::RegServer},
      {{"/UnregServer"}, Command::UnregServer},
      {{"Service"}, Command::Bad},
      {{"-Serv"}, Command::Bad},
      {{"-Service", "-RegServer"}, Command::Bad},
  };
  for (const auto& [args, command] : cases)
    EXPECT_EQ(ParseCommand(args), command) << (args.empty() ? "" : args[0]);
}

// Drives the real program through install, switch back to plain registration, and removal. The
// steps build on each other: each one starts from the unit and AppID that the one before it left
// behind.
TEST(LiveService, ServiceRegServerAndUnregServerWriteAndRemoveTheUnitAndTheAppId) {
  const std::filesystem::path config = pel::testkit::RootPath("config-home");
  const std::filesystem::path calls = pel::testkit::RootPath("systemctl-calls");
  const std::filesystem::path fake = pel::testkit::RootPath("fake-systemctl");
  // The script appends its arguments as one line per call and succeeds, so the calls file records
  // which systemctl commands ran and in which order.
  ASSERT_TRUE(pel::testkit::WriteFile(
      fake.string(), "#!/bin/sh\necho \"$*\" >> '" + calls.string() + "'\nexit 0\n"));
  ::chmod(fake.c_str(), 0755);
  pel::testkit::ProgramOptions o;
  // The unit path below is derived from this directory, which keeps the test away from the user's
  // own systemd units.
  o.env["XDG_CONFIG_HOME"] = config.string();
  o.env["PELORIN_SYSTEMCTL"] = fake.string();
  const std::filesystem::path unit = config / "systemd" / "user" / "mrllive.service";

  ASSERT_EQ(pel::testkit::RunProgram({kServer, "-Service"}, o).exitCode, 0);
  const std::string text = pel::testkit::ReadFile(unit.string());
  EXPECT_NE(text.find("Type=notify"), std::string::npos) << text;
  EXPECT_NE(text.find("ExecStart=\"" + kServer + "\""), std::string::npos) << text;
  auto appId = pel::LookupAppId(APPID_LiveServer);
  ASSERT_TRUE(appId.has_value());
  EXPECT_EQ(appId->name, "mrllive");
  EXPECT_EQ(appId->localService, "mrllive");
  EXPECT_EQ(pel::testkit::ReadFile(calls.string()),
            "--user daemon-reload\n--user enable mrllive.service\n");

  // The script only appends, so the earlier calls must go or the next comparison would see them
  // too.
  std::filesystem::remove(calls);
  ASSERT_EQ(pel::testkit::RunProgram({kServer, "/RegServer"}, o).exitCode, 0);
  EXPECT_FALSE(std::filesystem::exists(unit));  // an installed service is deleted first
  appId = pel::LookupAppId(APPID_LiveServer);
  ASSERT_TRUE(appId.has_value());
  // The AppID outlives the service: only its LocalService value is emptied.
  EXPECT_EQ(appId->localService, "");
  EXPECT_EQ(pel::testkit::ReadFile(calls.string()),
            "--user stop mrllive.service\n--user disable mrllive.service\n--user daemon-reload\n");

  // RegServer has just deleted the unit, so it is installed again to give UnregServer something to
  // remove.
  ASSERT_EQ(pel::testkit::RunProgram({kServer, "-Service"}, o).exitCode, 0);
  ASSERT_EQ(pel::testkit::RunProgram({kServer, "-UnregServer"}, o).exitCode, 0);
  EXPECT_FALSE(std::filesystem::exists(unit));
  EXPECT_FALSE(pel::LookupAppId(APPID_LiveServer).has_value());
  EXPECT_EQ(pel::testkit::RunProgram({kServer, "-Bogus"}, o).exitCode, 2);
}

TEST(LiveService, TellsTheServiceManagerWhenItServesAndWhenItStops) {
  const std::string path = pel::testkit::RootPath("notify.sock");
  // Binding a Unix socket fails when its path already exists, so a leftover from an earlier run is
  // removed first.
  std::filesystem::remove(path);
  // A datagram socket keeps message boundaries, so each notification is read whole by one recv. It
  // is bound before the server starts, so that the first message has somewhere to go.
  pel::CUniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Waits up to 30 seconds for one notification. A silent server yields "<nothing>", which fails
  // the comparison instead of hanging the test.
  auto next = [&] {
    pollfd p{fd.Get(), POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) return std::string("<nothing>");
    char buffer[512] = {};
    const ssize_t n = ::recv(fd.Get(), buffer, sizeof buffer - 1, 0);
    return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  };
  pel::testkit::ProgramOptions o;
  o.env["NOTIFY_SOCKET"] = path;
  pel::testkit::CChildProcess server({kServer}, o);
  EXPECT_EQ(next(), "STATUS=starting");
  // The port line comes over the child's output and not the notify socket, so reading it here
  // takes nothing from the queued notifications.
  const std::string listening = server.ReadLine(std::chrono::seconds(30));
  EXPECT_EQ(listening.rfind("listening ", 0), 0u) << listening;
  EXPECT_EQ(next(), "READY=1\nSTATUS=serving");
  server.Kill(SIGTERM);
  EXPECT_EQ(next(), "STOPPING=1");
  EXPECT_EQ(server.Finish(std::chrono::seconds(30)), 0);
}

}  // namespace
