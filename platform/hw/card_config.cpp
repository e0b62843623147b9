#include "platform/hw/card_config.h"

#include "platform/win/ascii.h"
#include "platform/win/ini_profile.h"
#include "platform/win/paths.h"

#include <charconv>

namespace pel::hw {
namespace {

bool ParseNumber(std::string_view text, LONG& value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::filesystem::path CardConfigPath() {
  std::filesystem::path root = InstanceRoot();
  if (root.empty()) return {};
  return root / "hwsim.ini";
}

HRESULT LoadCardConfig(const std::filesystem::path& path, std::vector<std::shared_ptr<CSimCard>>& cards,
                       std::string* error) {
  cards.clear();
  CIniFile ini;
  HRESULT hr = ini.Load(path.string());
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE) return S_FALSE;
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
    auto card = std::make_shared<CSimCard>(*model, perModel[model]++, static_cast<int>(found.size()));
    for (const std::string& key : ini.Keys(section)) {
      const bool tv = AsciiStartsWithNoCase(key, "Channel");
      const bool fm = !tv && AsciiStartsWithNoCase(key, "FM");
      if (!tv && !fm) continue;
      LONG channel = 0;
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
