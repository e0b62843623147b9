// A small HTTP server of the tests' own: it records every request it gets and answers
// each with the raw bytes a test script gives, so a test can send exactly the status,
// headers and (short, long or cut) body it needs.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace gftest {

struct Request {
  std::string line;                  // "GET /path HTTP/1.1"
  std::vector<std::string> headers;  // "Name: value", in order
  std::string Header(const std::string& name) const {
    for (const auto& h : headers)
      if (h.size() > name.size() && strncasecmp(h.c_str(), name.c_str(), name.size()) == 0 && h[name.size()] == ':')
        return h.substr(name.size() + 2);
    return {};
  }
};

class TestHttpServer {
 public:
  // The answer to a request: the raw response bytes; the connection is closed after it.
  using Script = std::function<std::string(const Request&)>;

  explicit TestHttpServer(Script script) : script_(std::move(script)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 16);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TestHttpServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  int Port() const { return port_; }
  std::vector<Request> Requests() {
    std::lock_guard<std::mutex> lock(lock_);
    return requests_;
  }

 private:
  void Serve() {
    while (!stop_) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string in;
      char buf[4096];
      while (in.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
      }
      Request r;
      std::size_t pos = 0;
      bool first = true;
      while (pos < in.size()) {
        const std::size_t end = in.find("\r\n", pos);
        if (end == std::string::npos || end == pos) break;
        (first ? r.line : r.headers.emplace_back()) = in.substr(pos, end - pos);
        first = false;
        pos = end + 2;
      }
      {
        std::lock_guard<std::mutex> lock(lock_);
        requests_.push_back(r);
      }
      const std::string out = script_(r);
      std::size_t done = 0;
      while (done < out.size()) {
        const ssize_t n = ::send(c, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(c);
    }
  }

  Script script_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<Request> requests_;
};

// A response with a status line, headers (each "Name: value") and a body; the
// Content-Length header is the caller's to give (or leave out, or make wrong).
inline std::string Response(const std::string& status, const std::vector<std::string>& headers,
                            const std::string& body = {}) {
  std::string out = "HTTP/1.1 " + status + "\r\nConnection: close\r\n";
  for (const auto& h : headers) out += h + "\r\n";
  return out + "\r\n" + body;
}

}  // namespace gftest
