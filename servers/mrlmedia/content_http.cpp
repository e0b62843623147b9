#include "servers/mrlmedia/content_http.h"

#include "platform/win/ascii.h"
#include "platform/win/trace.h"
#include "servers/mrlmedia/media_db.h"
#include "servers/mrlmedia/server_config.h"
#include "servers/mrlmedia/server_log.h"

#include <QThreadPool>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>

PEL_TRACE_CHANNEL(mrlmedia);

namespace mrl {

namespace {
constexpr std::size_t kBlock = 4096;

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && pel::AsciiEqualNoCase(text.substr(text.size() - suffix.size()), suffix);
}

bool AllDigits(std::string_view text) {
  if (text.empty() || text.size() > 18) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string ServerLine() { return "Server: " + ProductToken() + "\r\n"; }

void SendError(CHttpConnection& connection, int code) {
  switch (code) {
    case 400:
      connection.SendFixed("HTTP/1.1 400 Request is malformed or invalid \r\nContent-Length: 0\r\nSERVER:" +
                           ProductToken() + "\r\n\r\n");
      break;
    case 404:
      connection.SendFixed("HTTP/1.1 404 File Not Found or File is Locked\r\nContent-Length: 0\r\n\r\n");
      break;
    case 416:
      connection.SendFixed("HTTP/1.1 416 Requested range not satisfiable \r\nContent-Length: 0\r\n\r\n");
      break;
    case 501:
      connection.SendFixed("HTTP/1.1 501 Specified method not implemented\r\nContent-Length: 0\r\n\r\n");
      break;
    default:
      connection.SendFixed("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
      break;
  }
}

bool ParseNumber(std::string_view text, std::int64_t& value) {
  if (!AllDigits(text)) return false;
  value = std::stoll(std::string(text));
  return true;
}

std::string MakeBoundary() {
  static std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<unsigned> byte(0, 255);
  unsigned b[8];
  for (unsigned& v : b) v = byte(generator);
  char text[96];
  std::snprintf(text, sizeof text, "{%x{%x{%x{%x{-S3P4R470R-}%x}%x}%x}%x}", b[0], b[1], b[2], b[3], b[4], b[5], b[6],
                b[7]);
  return text;
}

// The body of one answer: the ranges read block by block as the socket drains.
struct RangeBody {
  int fd = -1;  // owned by the connection
  std::vector<ByteRange> ranges;
  std::size_t current = 0;
  std::int64_t at = 0;  // next byte of the current range
  bool multipart = false;
  bool partHeadSent = false;
  std::string boundary, mime;
  std::int64_t size = 0;

  bool Next(std::string& block) {
    while (current < ranges.size()) {
      const ByteRange& r = ranges[current];
      if (multipart && !partHeadSent) {
        char range[96];
        std::snprintf(range, sizeof range, "Content-Range: bytes %lld-%lld/%lld\r\n", static_cast<long long>(r.first),
                      static_cast<long long>(r.last), static_cast<long long>(size));
        block += "\r\n--" + boundary + "\r\nContent-Type: " + mime + "\r\n" + range + "\r\n";
        partHeadSent = true;
        at = r.first;
        return true;
      }
      if (!multipart && at < r.first) at = r.first;
      if (at > r.last) {
        ++current;
        partHeadSent = false;
        at = current < ranges.size() ? ranges[current].first : 0;
        continue;
      }
      const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(kBlock, r.last - at + 1));
      block.resize(want);
      const ssize_t got = ::pread(fd, block.data(), want, at);
      if (got <= 0) {  // the file shrank or cannot be read: the body ends here
        block.clear();
        PEL_TRACE(mrlmedia, "read stopped at %lld", static_cast<long long>(at));
        return false;
      }
      block.resize(static_cast<std::size_t>(got));
      at += got;
      return true;
    }
    if (multipart) {
      block += "\r\n--" + boundary + "--\r\n";
      multipart = false;
      return false;
    }
    return false;
  }
};

}  // namespace

std::string MimeTypeFromExtension(std::string_view extension) {
  std::string ext = pel::AsciiLower(extension);
  if (ext.empty() || ext[0] != '.') ext.insert(ext.begin(), '.');
  static const std::pair<const char*, const char*> kTypes[] = {
      {".mp3", "audio/mpeg"},      {".wav", "audio/wav"},      {".raw", "audio/L16;rate=44100;channels=2"},
      {".wma", "audio/x-ms-wma"},  {".ogg", "audio/x-ogg"},    {".asx", "audio/x-ms-asx"},
      {".asf", "video/x-ms-asf"},  {".wmv", "video/x-ms-wmv"}, {".mpg", "video/mpeg"},
      {".mov", "video/quicktime"}, {".jpg", "image/jpeg"},     {".jpeg", "image/jpeg"},
      {".png", "image/png"},       {".tif", "image/tif"},      {".gif", "image/gif"},
      {".bmp", "image/bmp"},       {".m3u", "audio/x-mpegurl"}, {".txt", "text/plain"}};
  for (const auto& [e, type] : kTypes)
    if (ext == e) return type;
  return "application/octet-stream";
}

std::string DlnaFeaturesFor(std::string_view mime, std::string_view fileName) {
  if (mime == "image/jpeg" && EndsWithNoCase(fileName, ".sm.jpg")) return "DLNA.ORG_PN=JPEG_SM;DLNA.ORG_OP=01";
  if (mime == "audio/L16;rate=44100;channels=2") return "DLNA.ORG_PN=LPCM;DLNA.ORG_OP=01";
  if (mime == "video/mpeg" && EndsWithNoCase(fileName, ".ps.mpeg2")) return "DLNA.ORG_PN=MPEG_PS_NTSC;DLNA.ORG_OP=01";
  return "DLNA.ORG_OP=01";
}

std::string BuildProtocolInfo(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.find_last_of("/\\");
  const std::string_view ext =
      (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) ? std::string_view()
                                                                                          : path.substr(dot);
  const std::string mime = path.empty() ? "application/octet-stream" : MimeTypeFromExtension(ext);
  return "http-get:*:" + mime + ":" + DlnaFeaturesFor(mime, path);
}

bool ParseRanges(std::string_view value, std::int64_t size, std::vector<ByteRange>& ranges) {
  ranges.clear();
  const std::size_t eq = value.find('=');
  if (eq == std::string_view::npos || !pel::AsciiEqualNoCase(value.substr(0, eq), "bytes")) return false;
  std::string_view list = value.substr(eq + 1);
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    const std::size_t dash = item.find('-');
    if (dash == std::string_view::npos) return false;
    ByteRange r;
    std::int64_t a = 0, b = 0;
    if (dash == 0) {  // the last n bytes
      if (!ParseNumber(item.substr(1), b) || b == 0 || size == 0) return false;
      r.first = b >= size ? 0 : size - b;
      r.last = size - 1;
    } else {
      if (!ParseNumber(item.substr(0, dash), a) || a >= size) return false;
      r.first = a;
      if (dash + 1 == item.size()) {
        r.last = size - 1;
      } else {
        if (!ParseNumber(item.substr(dash + 1), b) || b < a) return false;
        r.last = std::min(b, size - 1);
      }
    }
    ranges.push_back(r);
  }
  return !ranges.empty();
}

void CoalesceRanges(std::vector<ByteRange>& ranges) {
  if (ranges.size() < 2) return;
  std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });
  std::size_t kept = 0;
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].first <= ranges[kept].last + 1) {
      ranges[kept].last = std::max(ranges[kept].last, ranges[i].last);
    } else {
      ranges[++kept] = ranges[i];
    }
  }
  ranges.resize(kept + 1);
}

int CompareVersions(std::string_view a, std::string_view b) {
  auto parse = [](std::string_view text, long (&parts)[4]) {
    for (int i = 0; i < 4; ++i) {
      const std::size_t dot = text.find('.');
      std::string_view piece = text.substr(0, dot);
      if (!AllDigits(piece) || (i < 3 && dot == std::string_view::npos) || (i == 3 && dot != std::string_view::npos))
        return false;
      parts[i] = std::stol(std::string(piece));
      text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    }
    return true;
  };
  long pa[4], pb[4];
  if (!parse(a, pa) || !parse(b, pb)) return -2;
  for (int i = 0; i < 4; ++i)
    if (pa[i] != pb[i]) return pa[i] > pb[i] ? 1 : -1;
  return 0;
}

bool UserAgentCountsPlay(std::string_view agent) {
  if (agent.find("VELMORA Network Souce Filter") != std::string_view::npos) return true;
  if (agent.find("NSPlayer") == std::string_view::npos || agent.find("WMFSDK") == std::string_view::npos) return false;
  const std::size_t slash = agent.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view version = agent.substr(slash + 1);
  version = version.substr(0, version.find(' '));
  const int c = CompareVersions(version, "9.0.0.2980");
  return c == 0 || c == 1;
}

void HandleContentRequest(const std::shared_ptr<CHttpConnection>& connection, const HttpRequest& request,
                          const std::string& pathAfter) {
  CHttpConnection& c = *connection;
  // The query part: "img=1" asks for the thumbnail.
  const std::size_t question = pathAfter.find('?');
  bool thumbnail = false;
  if (question != std::string::npos) {
    std::string_view query = std::string_view(pathAfter).substr(question + 1);
    while (!query.empty()) {
      const std::size_t amp = query.find('&');
      const std::string_view part = query.substr(0, amp);
      query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
      if (part.rfind("img=", 0) != 0) continue;
      if (part.size() > 15 || part.substr(4) != "1") return SendError(c, 400);
      thumbnail = true;
    }
  }
  const std::string rawPath = pathAfter.substr(0, question);
  const std::string path = PercentDecode(rawPath);
  if (path.size() < 2 || path[0] != '/') return SendError(c, 400);
  const std::string id = path.substr(1, path.find('_') == std::string::npos ? std::string::npos : path.find('_') - 1);
  const std::size_t dash = id.find('-');
  const std::string contentText = id.substr(0, dash);
  const std::string indexText = dash == std::string::npos ? std::string() : id.substr(dash + 1);
  if (contentText.empty()) {
    MRL_LOG_ERROR("Index is not setting");
    return SendError(c, 400);
  }
  if (!AllDigits(contentText) || (dash != std::string::npos && !AllDigits(indexText))) return SendError(c, 404);
  const std::int64_t contentId = std::stoll(contentText);

  std::string filePath;
  if (c.lastId == id && c.lastWasThumbnail == thumbnail && !c.lastPath.empty()) {
    filePath = c.lastPath;
  } else {
    int found;
    if (thumbnail) {
      found = GetFilePathFromIndex("SELECT thumbnail_uri FROM content_data WHERE content_id = ?", {contentId}, filePath);
    } else if (dash != std::string::npos) {
      found = GetFilePathFromIndex("SELECT file_uri FROM file_data WHERE content_id = ? AND file_index = ?",
                                   {contentId, std::stoll(indexText)}, filePath);
    } else {
      found = GetFilePathFromIndex(
          "SELECT file_uri FROM file_data WHERE content_id = ? ORDER BY file_index, file_no LIMIT 1", {contentId},
          filePath);
    }
    // A database that cannot answer is the server's failure, not a missing file.
    if (found == -2) return SendError(c, 500);
    // An id the database does not know, or a content without that picture: not found.
    if (found != 0 || filePath.empty()) {
      MRL_LOG_WARN("file not found");
      return SendError(c, 404);
    }
    c.lastId = id;
    c.lastWasThumbnail = thumbnail;
    c.lastPath = filePath;
  }
  MRL_LOG_INFO("file_index:%s filepath:%s", id.c_str(), filePath.c_str());
  struct stat st {};
  if (pathAfter.size() >= 1024 || ::stat(filePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    MRL_LOG_WARN("file not found");
    return SendError(c, 404);
  }

  // Answering.
  const bool get = pel::AsciiEqualNoCase(request.method, "GET");
  const bool head = pel::AsciiEqualNoCase(request.method, "HEAD");
  if (!get && !head) return SendError(c, 501);
  bool newlyOpened = false;
  if (!c.file.Valid() || c.openPath != filePath) {
    c.file.Reset(::open(filePath.c_str(), O_RDONLY | O_CLOEXEC));
    c.openPath = c.file.Valid() ? filePath : std::string();
    if (!c.file.Valid()) return SendError(c, 404);
    newlyOpened = true;
  }
  if (newlyOpened && !thumbnail) {
    const std::string* agent = nullptr;
    for (const auto& [name, value] : request.headers)
      if (name == "User-Agent") {
        agent = &value;
        break;
      }
    if (agent && UserAgentCountsPlay(*agent)) {
      QThreadPool::globalInstance()->start([contentId] { CountPlay(contentId); });
    }
  }
  struct stat opened {};
  if (::fstat(c.file.Get(), &opened) != 0) return SendError(c, 404);
  const std::int64_t size = opened.st_size;

  const std::size_t dot = filePath.rfind('.');
  const std::string mime = MimeTypeFromExtension(dot == std::string::npos ? std::string() : filePath.substr(dot));
  auto body = std::make_shared<RangeBody>();
  body->fd = c.file.Get();
  body->size = size;
  body->mime = mime;
  bool ranged = false;
  bool dlna = false;
  for (const auto& [name, value] : request.headers) {
    if (pel::AsciiEqualNoCase(name, "RANGE")) {
      if (!ParseRanges(value, size, body->ranges)) return SendError(c, 416);
      ranged = true;
    } else if (pel::AsciiEqualNoCase(name, "getcontentFeatures.dlna.org")) {
      if (value.empty() || value[0] != '1') return SendError(c, 400);
      dlna = true;
    }
  }
  // Overlapping and adjacent ranges are sent once; a request for more parts than that
  // after merging gets the whole file.
  if (ranged) {
    CoalesceRanges(body->ranges);
    if (body->ranges.size() > kMaxRangeParts) {
      body->ranges.clear();
      ranged = false;
    }
  }
  if (!ranged && size > 0) body->ranges.push_back({0, size - 1});
  body->multipart = body->ranges.size() > 1;

  std::string headers;
  std::int64_t length = size;
  char line[160];
  if (body->multipart) {
    body->boundary = MakeBoundary();
    headers += "Content-Type: multipart/byteranges; boundary=" + body->boundary + "\r\n";
  } else if (ranged) {
    const ByteRange& r = body->ranges[0];
    std::snprintf(line, sizeof line, "Content-Range: bytes %lld-%lld/%lld\r\n", static_cast<long long>(r.first),
                  static_cast<long long>(r.last), static_cast<long long>(size));
    headers += line;
    headers += "Content-Type: " + mime + "\r\n";
    length = r.last - r.first + 1;
  } else {
    headers += "Accept-Ranges: bytes\r\nContent-Type: " + mime + "\r\n";
  }
  if (dlna) headers += FoldHeader("contentFeatures.dlna.org: " + DlnaFeaturesFor(mime, filePath)) + "\r\n";
  if (!body->multipart) {
    std::snprintf(line, sizeof line, "Content-Length: %lld\r\n", static_cast<long long>(length));
    headers += line;
  }
  headers += ServerLine();
  const char* status = ranged ? "HTTP/1.1 206 Partial Content" : "HTTP/1.1 200 OK";
  // A body of known length goes plain; the multipart body, whose length is not sent, in chunks.
  // A HEAD answer has no body, so no chunks either.
  c.StartStream(status, headers, body->multipart && !head);
  if (head) {
    c.EndStream();
    return;
  }
  c.SetBodySource([body](std::string& block) { return body->Next(block); });
}

}  // namespace mrl
