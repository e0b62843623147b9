// The media server's parsers on any bytes a client may send: request heads, listing paths,
// ranges, filters, SOAP bodies and search datagrams must neither crash nor read past the text.
#include "servers/mrlmedia/content_http.h"
#include "servers/mrlmedia/didl.h"
#include "servers/mrlmedia/http_server.h"
#include "servers/mrlmedia/soap.h"
#include "servers/mrlmedia/ssdp.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0: {
      mrl::HttpRequest request;
      if (mrl::ParseRequestHead(text, request)) (void)request.Path();
      break;
    }
    case 1:
      (void)mrl::PathKindOf(mrl::PercentDecode(text));
      break;
    case 2: {
      std::vector<mrl::ByteRange> ranges;
      if (mrl::ParseRanges(text, static_cast<std::int64_t>(size) * 37, ranges))
        for (const auto& r : ranges)
          if (r.first > r.last || r.last >= static_cast<std::int64_t>(size) * 37) __builtin_trap();
      break;
    }
    case 3:
      (void)mrl::FilterToText(mrl::ParseFilter(text));
      break;
    case 4: {
      std::string action;
      std::map<std::string, std::string> args;
      (void)mrl::ParseSoapArguments(text, action, args);
      break;
    }
    default: {
      std::string st;
      int mx = -1;
      if (mrl::ParseMSearch(text, st, mx)) (void)mrl::SsdpMatches(st, "udn");
      break;
    }
  }
  return 0;
}
