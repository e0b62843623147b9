// The downloader's HTTP client: one session per download run, one GET per file.
//
// A local file is kept current with as little traffic as possible. A complete local file
// is asked for again only when the server's copy is newer (If-Modified-Since with its
// modification time, which is the server's Last-Modified). A transfer writes into the
// hidden partial file ".<name>.part" beside it; an interrupted transfer (a connection cut,
// a short body) leaves that file, and the next one continues it (Range), and only a
// complete file is renamed into place, so a failed transfer never spoils the copy that was
// there.
//
// The transfer goes through libcurl: every thread that transfers has an easy handle of
// its own, and the handles share one connection cache (keep-alive across the workers).
#pragma once

#include "platform/win/types.h"

#include <curl/curl.h>

#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace gfetch {

// Results of GetFile.
enum TransferResult : int {
  kTransferOk = 0,            // fetched (200, 206), or not modified / moved (301-305)
  kTransferNoConnection = 1,  // the session was never connected
  kTransferOpenFailed = 2,
  kTransferHeadersFailed = 3,
  kTransferSendFailed = 4,     // the server could not be reached or the request not sent
  kTransferReceiveFailed = 5,  // no (or an over-long) response header block
  kTransferBadStatus = 6,
  kTransferBadRange = 7,
  kTransferFileError = 8,  // the local file could not be written, or the body was short
  kTransferAuthFailed = 9,   // the server refused the sign-in (401, 407)
  kTransferAuthUnsafe = 10,  // the server asks for Basic sign-in over plain HTTP, which is not answered
  kTransferCut = 11,         // the body ended early; what arrived is kept to be continued
};

// The HTTP date of a UTC time: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string FormatHttpDate(std::time_t utc);
// Content-Range "unit first-last/total": false for a malformed value or first > last.
// total is -1 for "*"; a range of "*" gives first 0 and last -1.
bool ParseContentRange(const std::string& value, std::int64_t& first, std::int64_t& last, std::int64_t& total);
// The hidden partial file of a local path.
std::string PartialPath(const std::string& localPath);

class CHttpSession {
 public:
  CHttpSession();
  ~CHttpSession();
  CHttpSession(const CHttpSession&) = delete;
  CHttpSession& operator=(const CHttpSession&) = delete;

  // 0 connected, 1 the library could not be set up, 2 no server to connect to.
  int Connect(const std::string& agent, const std::string& scheme, const std::string& host, WORD port,
              const std::string& user, const std::string& password);
  // One transfer; see TransferResult. Safe to call from several threads at once.
  int GetFile(const std::string& remotePath, const std::string& localPath);
  // The extra request headers for the local file, "\r\n"-separated.
  std::string BuildRequestHeaders(const std::string& localPath) const;
  // The errno or curl error of the calling thread's last failed transfer.
  static DWORD LastError();
  // That error as a text ("Couldn't connect to server", "No space left on device"); empty
  // when there was none.
  static std::string LastErrorText();
  // The HTTP status of the calling thread's last transfer (0 when no response came).
  static long LastStatus();

 private:
  CURL* ThreadHandle();
  int Transfer(CURL* curl, const std::string& remotePath, const std::string& localPath, bool allowRange);

  bool connected_ = false;
  CURLSH* share_ = nullptr;
  std::mutex handlesLock_;
  std::vector<CURL*> handles_;  // one per thread that transferred
  std::mutex shareLocks_[CURL_LOCK_DATA_LAST];
  std::string agent_, base_, host_, user_, password_;
  WORD port_ = 80;
  std::uint64_t generation_;  // tells this session's handles apart from an earlier session's

  friend void LockShare(CURL*, curl_lock_data, curl_lock_access, void*);
  friend void UnlockShare(CURL*, curl_lock_data, void*);
};

}  // namespace gfetch
