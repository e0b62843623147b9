#include "guidefetch/http_session.h"
#include "platform/win/ascii.h"

#include "platform/win/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

PEL_TRACE_CHANNEL(guidefetch);

namespace gfetch {
namespace {

constexpr std::size_t kMaxHeaderBlock = 1024;
std::atomic<std::uint64_t> g_generation{1};

// The calling thread's handle of a session and its last error.
struct ThreadState {
  std::uint64_t generation = 0;
  CURL* handle = nullptr;
  DWORD lastError = 0;
  std::string lastErrorText;
  long status = 0;
};
thread_local ThreadState t_state;

struct CurlInit {
  CurlInit() { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }
  bool ok = false;
};
bool CurlReady() {
  static CurlInit init;
  return init.ok;
}

const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool ParseInt64(const std::string& text, std::int64_t& out) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  out = std::stoll(text);
  return true;
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

// What one transfer learns from the response and where its body goes.
struct Exchange {
  const std::string* partial = nullptr;
  std::int64_t partialSize = -1;  // -1: no partial file before the transfer
  std::size_t headerBytes = 0;
  long status = 0;
  std::int64_t contentLength = -1;
  std::int64_t first = 0, last = -1, total = -1;
  bool hasRange = false;
  bool basicOnly = true;   // every challenge of the response offers Basic only
  bool challenged = false;
  std::time_t lastModified = 0;
  bool headerOverflow = false;
  bool badRange = false;
  bool rangeMismatch = false;
  bool fileError = false;
  int fd = -1;
  bool decided = false;
  bool writing = false;
  std::int64_t written = 0;
  std::int64_t ignored = 0;
};

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  std::string line(data, n);
  if (line.compare(0, 5, "HTTP/") == 0) {  // a new response (after a challenge, say) starts afresh
    const Exchange keep = *x;
    *x = Exchange();
    x->partial = keep.partial;
    x->partialSize = keep.partialSize;
    x->headerBytes = 0;
  }
  x->headerBytes += n;
  if (x->headerBytes > kMaxHeaderBlock) {
    x->headerOverflow = true;
    return 0;
  }
  const std::size_t colon = line.find(':');
  if (line.compare(0, 5, "HTTP/") == 0) {
    const std::size_t sp = line.find(' ');
    if (sp != std::string::npos) x->status = std::strtol(line.c_str() + sp + 1, nullptr, 10);
    return n;
  }
  if (colon == std::string::npos) return n;
  const std::string name = pel::AsciiLower(line.substr(0, colon));
  const std::string value = Trim(line.substr(colon + 1));
  if (name == "content-length") {
    std::int64_t v = 0;
    if (ParseInt64(value, v)) x->contentLength = v;
  } else if (name == "last-modified") {
    x->lastModified = curl_getdate(value.c_str(), nullptr);
    if (x->lastModified < 0) x->lastModified = 0;
  } else if (name == "www-authenticate" || name == "proxy-authenticate") {
    x->challenged = true;
    if (pel::AsciiLower(value).compare(0, 5, "basic") != 0) x->basicOnly = false;
  } else if (name == "content-range") {
    x->hasRange = true;
    if (!ParseContentRange(value, x->first, x->last, x->total)) {
      x->badRange = true;
      return 0;
    }
  }
  return n;
}

// Opens where the body goes once the status is known.
void Decide(Exchange& x) {
  x.decided = true;
  if (x.status == 200) {
    x.fd = ::open(x.partial->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  } else if (x.status == 206 && x.last >= 0) {
    // Appended only when the range starts where the partial file ends.
    if (x.first != (x.partialSize < 0 ? 0 : x.partialSize)) {
      x.rangeMismatch = true;
      return;
    }
    x.fd = ::open(x.partial->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  } else {
    return;  // nothing to write to
  }
  if (x.fd < 0) x.fileError = true;
  else x.writing = true;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  if (!x->decided) Decide(*x);
  if (x->rangeMismatch || x->fileError) return 0;
  if (!x->writing) {
    x->ignored += static_cast<std::int64_t>(n);
    return n;
  }
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(x->fd, data + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      x->fileError = true;
      return 0;
    }
    done += static_cast<std::size_t>(w);
  }
  x->written += static_cast<std::int64_t>(n);
  return n;
}

void SetModified(const std::string& path, std::time_t utc) {
  const std::time_t t = utc > 0 ? utc : std::time(nullptr);
  struct timespec times[2] = {{t, 0}, {t, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

}  // namespace

void LockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<CHttpSession*>(user)->shareLocks_[data].lock();
}
void UnlockShare(CURL*, curl_lock_data data, void* user) { static_cast<CHttpSession*>(user)->shareLocks_[data].unlock(); }

std::string FormatHttpDate(std::time_t utc) {
  std::tm tm{};
  gmtime_r(&utc, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

bool ParseContentRange(const std::string& value, std::int64_t& first, std::int64_t& last, std::int64_t& total) {
  first = 0;
  last = -1;
  total = -1;
  const std::size_t sp = value.find(' ');
  const std::size_t slash = value.find('/', sp == std::string::npos ? 0 : sp);
  if (sp == std::string::npos || slash == std::string::npos || sp > 31) return false;
  const std::string range = value.substr(sp + 1, slash - sp - 1);
  const std::string totalText = value.substr(slash + 1);
  if (range.size() > 63 || totalText.size() > 63) return false;
  if (totalText != "*" && !ParseInt64(totalText, total)) return false;
  if (range == "*") return true;
  const std::size_t dash = range.find('-');
  if (dash == std::string::npos) return false;
  if (!ParseInt64(range.substr(0, dash), first) || !ParseInt64(range.substr(dash + 1), last)) return false;
  return first <= last;
}

std::string PartialPath(const std::string& localPath) {
  const std::size_t slash = localPath.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : localPath.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? localPath : localPath.substr(slash + 1);
  return dir + "." + name + ".part";
}

CHttpSession::CHttpSession() : generation_(g_generation.fetch_add(1)) {}

CHttpSession::~CHttpSession() {
  // Handles made for worker threads are this session's, whichever thread made them.
  std::lock_guard<std::mutex> lock(handlesLock_);
  for (CURL* h : handles_) curl_easy_cleanup(h);
  handles_.clear();
  if (share_) curl_share_cleanup(share_);
}

int CHttpSession::Connect(const std::string& agent, const std::string& scheme, const std::string& host, WORD port,
                          const std::string& user, const std::string& password) {
  connected_ = false;
  if (!CurlReady()) return 1;
  if (!share_) {
    share_ = curl_share_init();
    if (!share_) return 1;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, LockShare);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, UnlockShare);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  if (host.empty()) return 2;
  agent_ = agent;
  host_ = host;
  port_ = port;
  user_ = user;
  password_ = password;
  const bool v6 = host.find(':') != std::string::npos;
  base_ = scheme + "://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/";
  connected_ = true;
  return 0;
}

CURL* CHttpSession::ThreadHandle() {
  if (t_state.generation == generation_ && t_state.handle) return t_state.handle;
  CURL* h = curl_easy_init();
  if (!h) return nullptr;
  curl_easy_setopt(h, CURLOPT_SHARE, share_);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, agent_.c_str());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
  if (!user_.empty() || !password_.empty()) {
    curl_easy_setopt(h, CURLOPT_USERNAME, user_.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, password_.c_str());
    // Basic authentication would put the password on the wire in the clear: it is
    // offered only over HTTPS; plain HTTP answers only challenges that keep it secret.
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, base_.compare(0, 6, "https:") == 0 ? CURLAUTH_ANY : CURLAUTH_ANYSAFE);
  }
  {
    std::lock_guard<std::mutex> lock(handlesLock_);
    handles_.push_back(h);
  }
  t_state.generation = generation_;
  t_state.handle = h;
  return h;
}

DWORD CHttpSession::LastError() { return t_state.lastError; }
std::string CHttpSession::LastErrorText() { return t_state.lastErrorText; }
long CHttpSession::LastStatus() { return t_state.status; }

std::string CHttpSession::BuildRequestHeaders(const std::string& localPath) const {
  std::string headers = "Accept: */*\r\nConnection: Keep-Alive\r\nHost: " + host_ + ":" + std::to_string(port_) + "\r\n";
  struct stat st{};
  if (::stat(PartialPath(localPath).c_str(), &st) == 0) {
    headers += "Range: bytes=" + std::to_string(static_cast<long long>(st.st_size)) + "-\r\n";
  } else if (::stat(localPath.c_str(), &st) == 0) {
    headers += "If-Modified-Since: " + FormatHttpDate(st.st_mtime) + "\r\n";
  }
  return headers;
}

int CHttpSession::GetFile(const std::string& remotePath, const std::string& localPath) {
  t_state.lastError = 0;
  t_state.lastErrorText.clear();
  t_state.status = 0;
  if (!connected_) return kTransferNoConnection;
  CURL* curl = ThreadHandle();
  if (!curl) return kTransferOpenFailed;
  return Transfer(curl, remotePath, localPath, true);
}

int CHttpSession::Transfer(CURL* curl, const std::string& remotePath, const std::string& localPath, bool allowRange) {
  const std::string partial = PartialPath(localPath);
  if (!allowRange) ::unlink(partial.c_str());
  curl_slist* list = nullptr;
  const std::string headers = BuildRequestHeaders(localPath);
  for (std::size_t pos = 0; pos < headers.size();) {
    const std::size_t end = headers.find("\r\n", pos);
    curl_slist* next = curl_slist_append(list, headers.substr(pos, end - pos).c_str());
    if (!next) {
      curl_slist_free_all(list);
      return kTransferHeadersFailed;
    }
    list = next;
    pos = end + 2;
  }
  Exchange x;
  x.partial = &partial;
  struct stat st{};
  if (::stat(partial.c_str(), &st) == 0) x.partialSize = st.st_size;
  const std::string url = base_ + remotePath;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &x);
  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(list);
  if (!x.decided && rc == CURLE_OK) Decide(x);  // a response without a body
  t_state.status = x.status;
  if (x.fd >= 0 && ::close(x.fd) != 0) x.fileError = true;

  auto failBody = [&](int result) {
    ::unlink(partial.c_str());  // the complete copy, if any, stays as it was
    return result;
  };
  // What arrived of the body before the connection ended is the start of the file: it
  // stays for the next transfer to continue.
  auto cutBody = [&](int result) {
    PEL_TRACE(guidefetch, "%s: %lld bytes kept to be continued", remotePath.c_str(),
              static_cast<long long>((x.partialSize < 0 || x.status == 200 ? 0 : x.partialSize) + x.written));
    return result;
  };
  if (x.rangeMismatch) {
    PEL_TRACE(guidefetch, "%s: the server's range does not start at the partial file's end; fetching it whole",
              remotePath.c_str());
    return allowRange ? Transfer(curl, remotePath, localPath, false) : failBody(kTransferFileError);
  }
  if (x.headerOverflow) return kTransferReceiveFailed;
  if (x.badRange) return kTransferBadRange;
  if (x.fileError) {
    const int error = errno;
    t_state.lastError = static_cast<DWORD>(error);
    char buffer[256];
    t_state.lastErrorText = ::strerror_r(error, buffer, sizeof buffer);
    return x.writing ? failBody(kTransferFileError) : kTransferFileError;
  }
  if (rc != CURLE_OK) {
    t_state.lastError = static_cast<DWORD>(rc);
    t_state.lastErrorText = curl_easy_strerror(rc);
    PEL_TRACE(guidefetch, "%s: %s", remotePath.c_str(), curl_easy_strerror(rc));
    if (x.status == 0) {
      const bool sent = rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING || rc == CURLE_WEIRD_SERVER_REPLY;
      return sent ? kTransferReceiveFailed : kTransferSendFailed;
    }
    return x.writing ? cutBody(kTransferCut) : kTransferFileError;
  }
  if (x.status == 401 || x.status == 407) {
    // A Basic challenge over plain HTTP is never answered (the password would go out in
    // the clear); any other refusal is one of the name and password.
    const bool unsafe = x.challenged && x.basicOnly && base_.compare(0, 6, "https:") != 0;
    return unsafe ? kTransferAuthUnsafe : kTransferAuthFailed;
  }
  if (x.status == 200) {
    if (x.contentLength != -1 && x.contentLength != x.written) return cutBody(kTransferCut);
    SetModified(partial, x.lastModified);
    if (::rename(partial.c_str(), localPath.c_str()) != 0) return failBody(kTransferFileError);
    return kTransferOk;
  }
  if (x.status == 206 && x.writing) {
    if (x.written != x.contentLength && x.written != x.last - x.first + 1) return cutBody(kTransferCut);
    const std::int64_t size = (x.partialSize < 0 ? 0 : x.partialSize) + x.written;
    if (x.total == -1 || x.total == size) {
      SetModified(partial, x.lastModified);
      if (::rename(partial.c_str(), localPath.c_str()) != 0) return failBody(kTransferFileError);
    }
    return kTransferOk;
  }
  if (x.status >= 301 && x.status <= 305) return x.ignored > 0 ? kTransferFileError : kTransferOk;
  return x.ignored > 0 ? kTransferFileError : kTransferBadStatus;
}

}  // namespace gfetch
