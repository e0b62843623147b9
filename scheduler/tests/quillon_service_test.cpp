// QUILLON as a service of the user's service manager: it says when it is ready and when
// it stops through the notify socket, serves its class, and has no window.
#include "quillon_processes.h"

#include "platform/win/loop/message_queue.h"
#include "platform/win/unique_fd.h"
#include "scheduler/service_notify.h"

#include <poll.h>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>

using namespace quillon_test;

namespace {

// The service manager's end: a datagram socket in the instance root.
class CNotifySocket {
 public:
  CNotifySocket() : path_(pel::testkit::RootPath("notify.sock")) {
    std::filesystem::remove(path_);
    fd_.Reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path_.c_str(), path_.size() + 1);
    EXPECT_EQ(::bind(fd_.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  const std::string& Path() const { return path_; }
  // The next message, "" when none comes in 30 s.
  std::string Next() {
    pollfd p{fd_.Get(), POLLIN, 0};
    if (::poll(&p, 1, 30000) != 1) return {};
    char buf[512];
    const ssize_t n = ::recv(fd_.Get(), buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }

 private:
  std::string path_;
  pel::CUniqueFd fd_;
};

TEST(QuillonService, TheSwitchAndTheNotifySocket) {
  for (const char* yes : {"-Service", "/service", "-SERVICE"}) EXPECT_TRUE(quillon::IsServiceSwitch(yes)) << yes;
  for (const char* no : {"Service", "-Services", "-", "", "--Service"}) EXPECT_FALSE(quillon::IsServiceSwitch(no)) << no;
  ::unsetenv("NOTIFY_SOCKET");
  EXPECT_FALSE(quillon::NotifyServiceManager("READY=1")) << "no service manager";
  ::setenv("NOTIFY_SOCKET", "relative.sock", 1);
  EXPECT_FALSE(quillon::NotifyServiceManager("READY=1")) << "only an absolute or abstract name";
  CNotifySocket s;
  ::setenv("NOTIFY_SOCKET", s.Path().c_str(), 1);
  EXPECT_TRUE(quillon::NotifyServiceManager("STATUS=x"));
  EXPECT_EQ(s.Next(), "STATUS=x");
  ::unsetenv("NOTIFY_SOCKET");
}

TEST(QuillonService, RunsWithoutAWindowAndTellsTheServiceManager) {
  Bus();
  std::filesystem::remove(pel::testkit::RootPath("install/work/schedule.tbl"));
  CNotifySocket notify;
  pel::testkit::ProgramOptions o;
  o.env["NOTIFY_SOCKET"] = notify.Path();
  pel::testkit::CChildProcess quillon({kQuillon, "-Service"}, o);
  const std::string ready = notify.Next();
  EXPECT_NE(ready.find("READY=1"), std::string::npos) << ready;
  EXPECT_NE(ready.find("STATUS=Service started"), std::string::npos) << ready;
  // The class is served: a reservation goes in and is listed.
  int rc = -1;
  const std::string added = Ctl({"add", "サービス", "", "+3600", "+7200"}, &rc);
  EXPECT_EQ(rc, 0) << added;
  EXPECT_EQ(Listed().size(), 1u);
  EXPECT_EQ(FindWindowA(nullptr, "QUILLON Window"), nullptr) << "a service has no window";
  // The service manager's stop: SIGTERM; the tables are saved on the way out.
  quillon.Kill(SIGTERM);
  EXPECT_EQ(notify.Next(), "STOPPING=1");
  EXPECT_EQ(quillon.Finish(std::chrono::seconds(20)), 0);
  EXPECT_NE(pel::testkit::ReadFile(WorkFile("schedule.tbl")).find("\t"), std::string::npos) << "the table was written";
}

}  // namespace
