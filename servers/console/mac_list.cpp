#include "servers/console/mac_list.h"

#include "platform/win/ascii.h"
#include "platform/win/kernel_objects.h"
#include "platform/win/paths.h"
#include "servers/mrlmedia/access_list.h"
#include "servers/mrlmedia/server_config.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace mrlconsole {

namespace {
bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

MacInput NormaliseMac(const std::string& typed, std::string& record) {
  record.clear();
  if (typed.size() >= 18) return MacInput::BadLength;
  std::string text = pel::AsciiLower(typed);
  for (char& c : text)
    if (c == ':') c = '-';
  if (text.size() != 17) return MacInput::BadForm;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool separator = i % 3 == 2;
    if (separator ? text[i] != '-' : !IsHex(text[i])) return MacInput::BadForm;
  }
  record = text;
  return MacInput::Ok;
}

std::uintmax_t MacListSize() {
  std::error_code ec;
  const auto size = std::filesystem::file_size(mrl::MacListPath(), ec);
  return ec ? 0 : size;
}

std::string ReadMacList() {
  const auto size = MacListSize();
  if (size == 0 || size >= mrl::kMacListLimit) return {};
  std::ifstream in(mrl::MacListPath(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> MacListLines() {
  std::vector<std::string> lines;
  const std::string all = ReadMacList();
  std::size_t at = 0;
  while (at < all.size()) {
    const std::size_t end = all.find("\r\n", at);
    const std::string line =
        all.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty()) lines.push_back(line);
    if (end == std::string::npos) break;
    at = end + 2;
  }
  return lines;
}

bool AddMacEntry(const std::string& line) {
  mrl::CAccessLock lock;
  if (line.size() != mrl::kMacRecordBytes) return false;
  if (MacListSize() >= mrl::kMacListLimit) return false;
  if (mrl::IsMacListed(line, mrl::MacListPath())) return true;
  pel::EnsureDirectory(mrl::ServerFolder());
  std::ofstream out(mrl::MacListPath(), std::ios::binary | std::ios::app);
  out << line;
  out.flush();
  return static_cast<bool>(out);
}

bool RemoveMacEntry(const std::string& line) {
  // The rewrite takes the access-check mutex too, so that it is ordered against the server's
  // check and against additions.
  mrl::CAccessLock lock;
  const auto size = MacListSize();
  if (size == 0 || size >= mrl::kMacListLimit) return false;
  const std::string all = ReadMacList();
  const std::string wanted = pel::AsciiLower(line);
  std::string kept;
  for (std::size_t at = 0; at + mrl::kMacRecordBytes <= all.size(); at += mrl::kMacRecordBytes) {
    const std::string record = all.substr(at, mrl::kMacRecordBytes);
    if (pel::AsciiLower(record) != wanted) kept += record;
  }
  const std::string temp = (mrl::ServerFolder() / "temp").string();
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << kept;
    out.flush();
    if (!out) return false;
  }
  std::error_code ec;
  std::filesystem::rename(temp, mrl::MacListPath(), ec);
  return !ec;
}

}  // namespace mrlconsole
