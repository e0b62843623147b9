// For the servers' tests: this process moved into a network namespace of its own (the
// server's side, with the address serverAddress on a veth link), and a second namespace
// for the clients (clientAddresses on the other end), removed again at the end. A client
// runs in the second one through "ip netns exec <Name()> ...".
#pragma once

#include "testkit/testkit.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace servers_test {

class CPrivateNetwork {
 public:
  // prefix: a few letters that name the namespace and the links (unique per test program).
  CPrivateNetwork(const std::string& prefix, const std::string& serverAddress,
                  const std::vector<std::string>& clientAddresses) {
    if (::unshare(CLONE_NEWNET) != 0) {
      refused_ = std::string("network namespaces are refused here (") + std::strerror(errno) + ")";
      return;
    }
    const std::string server = prefix + "0", client = prefix + "1";
    name_ = prefix + std::to_string(::getpid());
    bool ok = Cmd({"ip", "link", "set", "lo", "up"}) && Cmd({"ip", "netns", "add", name_});
    if (!ok) {
      name_.clear();
      refused_ = "the clients' network namespace cannot be made here";
      return;
    }
    ok = Cmd({"ip", "link", "add", server, "type", "veth", "peer", "name", client, "netns", name_}) &&
         Cmd({"ip", "addr", "add", serverAddress + "/24", "dev", server}) && Cmd({"ip", "link", "set", server, "up"}) &&
         Cmd({"ip", "netns", "exec", name_, "ip", "link", "set", "lo", "up"});
    for (const std::string& a : clientAddresses)
      ok = ok && Cmd({"ip", "netns", "exec", name_, "ip", "addr", "add", a + "/24", "dev", client});
    ok = ok && Cmd({"ip", "netns", "exec", name_, "ip", "link", "set", client, "up"});
    if (!ok) refused_ = "the link between the namespaces cannot be made here";
  }
  ~CPrivateNetwork() {
    if (!name_.empty()) pel::testkit::RunProgram({"ip", "netns", "del", name_});
  }
  CPrivateNetwork(const CPrivateNetwork&) = delete;
  CPrivateNetwork& operator=(const CPrivateNetwork&) = delete;

  // Empty when both namespaces stand; else why not (the test skips with it).
  const std::string& Refused() const { return refused_; }
  const std::string& Name() const { return name_; }
  // The words that run a program in the clients' namespace.
  std::vector<std::string> InClients(std::vector<std::string> argv) const {
    argv.insert(argv.begin(), {"ip", "netns", "exec", name_});
    return argv;
  }

 private:
  static bool Cmd(const std::vector<std::string>& argv) {
    const auto r = pel::testkit::RunProgram(argv);
    if (r.exitCode != 0) std::fprintf(stderr, "%s: %s\n", argv[0].c_str(), r.err.c_str());
    return r.exitCode == 0;
  }
  std::string name_, refused_;
};

}  // namespace servers_test
