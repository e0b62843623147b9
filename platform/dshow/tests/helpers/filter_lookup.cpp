// Asks the filter mapper from a process of its own:
//   filter_lookup lookup CLSID              the filter's record (exit 1 when unknown)
//   filter_lookup match MAJOR MINOR         filters with an input pin for the type
//   filter_lookup category CATEGORY         the filters of a category
//   filter_lookup register CLSID NAME MERIT MAJOR MINOR
//                                           through IFilterMapper2: one input pin of the type
//   filter_lookup unregister CLSID          through IFilterMapper2
// Lists print one line per filter: "{clsid} merit name", merit as 8 hex digits.
// Exit status 0 on success, 1 on a failed call or an unknown filter, 2 on a bad command line.
#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/filter_mapper.h"
#include "platform/win/codepage.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Text(const std::u16string& s) {
  std::string out;
  pel::Utf16ToUtf8(s, out);
  return out;
}

void PrintLine(const pel::RegFilter& f) {
  std::printf("%s %08X %s\n", pel::GuidToString(f.clsid).c_str(), static_cast<unsigned>(f.merit), Text(f.name).c_str());
}

void PrintRecord(const pel::RegFilter& f) {
  PrintLine(f);
  for (const GUID& c : f.categories) std::printf("category %s\n", pel::GuidToString(c).c_str());
  for (const pel::RegPin& p : f.pins) {
    std::printf("pin \"%s\" %s%s%s%s\n", Text(p.name).c_str(), p.output ? "out" : "in", p.rendered ? " rendered" : "",
                p.zero ? " zero" : "", p.many ? " many" : "");
    for (const pel::RegPinType& t : p.types)
      std::printf("  %s %s\n", pel::GuidToString(t.major).c_str(), pel::GuidToString(t.minor).c_str());
  }
}

std::optional<GUID> Guid(const char* text) { return pel::ParseGuid(std::string_view(text)); }

CComPtr<IFilterMapper2> Mapper() {
  CComPtr<IFilterMapper2> m;
  pel::CreateFilterMapper2(IFilterMapper2::kIid, reinterpret_cast<void**>(&m));
  return m;
}

int Failed(const char* what, HRESULT hr) {
  std::fprintf(stderr, "%s failed: 0x%08X\n", what, static_cast<unsigned>(hr));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string verb = argv[1];
  const auto first = Guid(argv[2]);
  if (!first) return 2;
  if (verb == "lookup" && argc == 3) {
    const auto f = pel::LookupFilter(*first);
    if (!f) return 1;
    PrintRecord(*f);
    return 0;
  }
  if (verb == "match" && argc == 4) {
    const auto minor = Guid(argv[3]);
    if (!minor) return 2;
    pel::FilterQuery q;
    q.inputNeeded = true;
    q.inputTypes = {{*first, *minor}};
    for (const auto& f : pel::MatchFilters(q)) PrintLine(f);
    return 0;
  }
  if (verb == "category" && argc == 3) {
    for (const auto& f : pel::FiltersInCategory(*first)) PrintLine(f);
    return 0;
  }
  if (verb == "register" && argc == 7) {
    const auto major = Guid(argv[5]);
    const auto minor = Guid(argv[6]);
    std::u16string name;
    if (!major || !minor || !pel::Utf8ToUtf16(argv[3], name)) return 2;
    const REGPINTYPES type{&*major, &*minor};
    const REGFILTERPINS2 pin{0, 1, 1, &type, 0, nullptr, nullptr};
    REGFILTER2 reg{};
    reg.dwVersion = 2;
    reg.dwMerit = static_cast<DWORD>(std::strtoul(argv[4], nullptr, 0));
    reg.cPins2 = 1;
    reg.rgPins2 = &pin;
    const HRESULT hr = Mapper()->RegisterFilter(*first, name.c_str(), nullptr, nullptr, nullptr, &reg);
    return FAILED(hr) ? Failed("RegisterFilter", hr) : 0;
  }
  if (verb == "unregister" && argc == 3) {
    const HRESULT hr = Mapper()->UnregisterFilter(nullptr, nullptr, *first);
    return FAILED(hr) ? Failed("UnregisterFilter", hr) : 0;
  }
  return 2;
}
