/*
 * Builds the list of simulated cards from the ini file in the instance root. The file is read
 * twice: CIniFile supplies the sections and keys, while a scan of the raw bytes refuses text that
 * the ini reader gives no error for. Each card section then becomes one CSimCard, with its
 * stations checked against the channel plan. The caller's list is filled only when the whole file
 * has passed.
 */
#include "platform/hw/card_config.h"

#include "platform/win/ascii.h"
#include "platform/win/ini_profile.h"
#include "platform/win/paths.h"

#include <charconv>
#include <fstream>
#include <iterator>

namespace pel::hw {
namespace {

// Accepts only a whole decimal number: "8250" gives 8250, while "82.5" stops at the point and
// fails. Empty text, a leading blank or plus sign and a value too large for LONG fail too. A minus
// sign parses, so callers must check the range.
bool ParseNumber(std::string_view text, LONG& value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// The first line of the file that is none of: blank, a comment (";" or "#"), a section
// header "[name]", or "key=value" with a key. 0 when every line is one of them; a file
// of other bytes would otherwise read as a file without cards.
int FirstUnparsedLine(const std::string& bytes) {
  std::string_view text(bytes);
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  int number = 0;
  while (!text.empty()) {
    ++number;
    const size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    // The last line may lack a newline; npos + 1 would wrap to 0, remove nothing and loop forever.
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
    // Tested before the comment rule, so a zero byte is refused even behind ";" or "#".
    if (line.find('\0') != std::string_view::npos) return number;
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[' && line.back() == ']' && line.size() > 2) continue;
    const size_t eq = line.find('=');
    if (eq != std::string_view::npos && eq > 0 && line.front() != '[') continue;
    return number;
  }
  return 0;
}

}  // namespace

std::filesystem::path CardConfigPath() {
  std::filesystem::path root = InstanceRoot();
  if (root.empty()) return {};
  return root / "hwsim.ini";
}

HRESULT LoadCardConfig(const std::filesystem::path& path, std::vector<std::shared_ptr<CSimCard>>& cards,
                       std::string* error) {
  // Cleared first, so every early return leaves the caller with no cards.
  cards.clear();
  CIniFile ini;
  HRESULT hr = ini.Load(path.string());
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE) return S_FALSE;
  {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (const int line = FirstUnparsedLine(bytes)) {
      if (error) *error = "line " + std::to_string(line) + " is neither a [section] nor a key=value";
      return E_INVALIDARG;
    }
  }
  std::vector<std::shared_ptr<CSimCard>> found;
  std::map<const CardModel*, int> perModel;
  for (const std::string& section : ini.Sections()) {
    if (!AsciiStartsWithNoCase(section, "Card")) continue;
    auto fail = [&](const std::string& what) {
      if (error) *error = "[" + section + "] " + what;
      return E_INVALIDARG;
    };
    const std::string modelName = ini.GetString(section, "Model", "");
    const CardModel* model = FindCardModel(modelName);
    if (!model) return fail("unknown model \"" + modelName + "\"");
    // Two numbers are given: the count within the model and the position among all cards. Sections
    // 1500TV, M111, 1500TV get 0, 0, 1 and 0, 1, 2.
    auto card = std::make_shared<CSimCard>(*model, perModel[model]++, static_cast<int>(found.size()));
    for (const std::string& key : ini.Keys(section)) {
      const bool tv = AsciiStartsWithNoCase(key, "Channel");
      const bool fm = !tv && AsciiStartsWithNoCase(key, "FM");
      if (!tv && !fm) continue;
      LONG channel = 0;
      // Cuts off the prefix, 7 characters for "Channel" and 2 for "FM"; a bare "Channel" leaves
      // empty text and fails.
      if (!ParseNumber(std::string_view(key).substr(tv ? 7 : 2), channel)) return fail("bad key " + key);
      const bool inPlan = tv ? channel >= kMinTvChannel && channel <= kMaxTvChannel
                             : channel >= kMinFmChannel && channel <= kMaxFmChannel;
      if (!inPlan) return fail("channel outside the plan: " + key);
      std::string name = ini.GetString(section, key, "");
      if (tv)
        card->AddTvStation(channel, std::move(name));
      else
        card->AddFmStation(channel, std::move(name));
    }
    found.push_back(std::move(card));
  }
  cards = std::move(found);
  return S_OK;
}

}  // namespace pel::hw
