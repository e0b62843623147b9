#include "foundation/diag/report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Utlo::Diag;

namespace {

std::vector<BYTE> Bytes(size_t n) {
  std::vector<BYTE> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>(i);
  return v;
}

std::vector<std::string> Lines(const std::string& block) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (size_t end; (end = block.find("\r\n", pos)) != std::string::npos; pos = end + 2) out.push_back(block.substr(pos, end - pos));
  EXPECT_EQ(block.size(), pos) << "the block ends with a line end";
  return out;
}

TEST(ByteDump, Wrapping) {
  struct Case {
    std::string name;
    size_t bytes;
    std::vector<size_t> lineLengths;
  } const cases[] = {
      {"Blob", 0, {11}},                 // "Blob"=hex: alone
      {"Blob", 1, {13}},                 // no comma after the only byte
      {"Blob", 22, {76}},                // 77 with the last comma, which is dropped: no wrap
      {"Blob", 40, {78, 55}},            // wraps after byte 22: comma and backslash
      {"Blob", 100, {78, 78, 78, 78, 10}},  // continuation lines wrap after 25 bytes
      {"Abc", 60, {189}},                // a name length that is a multiple of 3 never wraps
      {std::string(80, 'n'), 3, {95}},   // a first line already past 78 never wraps
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 8) + " " + std::to_string(c.bytes));
    const std::vector<std::string> lines = Lines(FormatByteDump(c.name, Bytes(c.bytes)));
    std::vector<size_t> lengths;
    for (const auto& l : lines) lengths.push_back(l.size());
    EXPECT_EQ(c.lineLengths, lengths);
    for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ("  ", lines[i].substr(0, 2));
    for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(",\\", lines[i].substr(lines[i].size() - 2));
  }
  EXPECT_EQ("\"Blob\"=hex:00,01\r\n", FormatByteDump("Blob", Bytes(2)));
}

TEST(SecretNames, AreRecognised) {
  for (const char* name : {"Password", "EpgPassword", "passwd", "ProxyPwd", "ClientSecret", "AuthToken", "Credentials"})
    EXPECT_TRUE(IsSecretValueName(name)) << name;
  for (const char* name : {"InstallPath", "UserName", "Logging", "ServerHost", "Port"})
    EXPECT_FALSE(IsSecretValueName(name)) << name;
}

class CCollectStatus : public ReportStatus {
 public:
  void SetText(const char* text) override { texts.push_back(text); }
  std::vector<std::string> texts;
};

}  // namespace
