// The content URLs of the listings: "/0/<content_id>-<file_index>_<format>" (one file of a
// recording), "/0/<content_id>_<format>" (its first file) and either with "?img=1" (its
// thumbnail). The file served is always one that the database names for the id; nothing
// of the request becomes a path. GET and HEAD, with byte ranges (one range, or several as
// multipart/byteranges, merged, at most kMaxRangeParts parts), and the DLNA headers.
#pragma once

#include "servers/mrlmedia/http_server.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mrl {

// MIME type by extension ('.' added when missing; without case); application/octet-stream
// for anything unknown.
std::string MimeTypeFromExtension(std::string_view extension);
// The DLNA features text of a MIME type and file name.
std::string DlnaFeaturesFor(std::string_view mime, std::string_view fileName);
// "http-get:*:<MIME type>:<DLNA features>" of a file path (the MIME type from the text
// after its last '.').
std::string BuildProtocolInfo(std::string_view path);

struct ByteRange {
  std::int64_t first = 0, last = 0;  // inclusive
};
// The ranges of a Range header value ("bytes=a-b,c-,-n") on a file of the size: true with
// the ranges (cut at the end of the file), false when a range cannot be satisfied or read.
bool ParseRanges(std::string_view value, std::int64_t size, std::vector<ByteRange>& ranges);
// The ranges in ascending order with overlapping and adjacent ones merged.
void CoalesceRanges(std::vector<ByteRange>& ranges);
// The most parts a multipart answer has; a request for more is answered with the whole file.
inline constexpr std::size_t kMaxRangeParts = 16;

// Dotted four-part versions: 1 a is newer, 0 equal, -1 older, -2 one of them does not parse.
int CompareVersions(std::string_view a, std::string_view b);
// Whether a User-Agent counts a play (the suite's own player; Windows Media players from
// 9.0.0.2980 on).
bool UserAgentCountsPlay(std::string_view userAgent);

// The handler of the virtual directory "0"; pathAfter is the target after "/0".
void HandleContentRequest(const std::shared_ptr<CHttpConnection>& connection, const HttpRequest& request,
                          const std::string& pathAfter);

}  // namespace mrl
