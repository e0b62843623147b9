// The live port's request parser on any bytes a client may send: parsing, the query
// lookups and the reply built from what was read must neither crash nor read past the text.
#include "servers/mrllive/http_request.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size > 2048 ? 2048 : size);
  const CHttpRequest request(text);
  CHttpResponse response;
  response.SetStatus(static_cast<int>(ParseDecimal(GetQueryParam(request, "q")) % 600));
  response.AddHeader("X-Ch", GetQueryParam(request, "ch"));
  for (const auto& [name, value] : request.headers) response.AddHeader(name.empty() ? "x" : name, value);
  (void)response.BuildText();
  return 0;
}
