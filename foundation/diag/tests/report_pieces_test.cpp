#include "foundation/diag/report.h"

#include "platform/win/paths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <fstream>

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

TEST(FolderTree, LinesOfFilesAndFolders) {
  namespace fs = std::filesystem;
  const fs::path top = fs::path(pel::InstanceRoot()) / "treetest";
  fs::remove_all(top);
  fs::create_directories(top / "sub" / "deeper");
  fs::create_directories(top / "other");
  const auto make = [](const fs::path& p, off_t size) {
    { std::ofstream(p) << ""; }
    ASSERT_EQ(0, ::truncate(p.c_str(), size));
    struct utimbuf t {1715000000, 1715000000};
    ASSERT_EQ(0, ::utime(p.c_str(), &t));
  };
  make(top / "big.bin", 5000000000LL);  // sparse; its size is printed from the low 32 bits
  make(top / "small.txt", 12);
  make(top / "sub" / "deeper" / "x", 0);
  fs::create_directory_symlink(top / "sub", top / "link");  // a link is not followed
  const std::string stamp = "\t2024/05/06  21:53:20\t";
  struct Case {
    std::string path;
    std::vector<std::string> lines;
  } const cases[] = {
      {top.string(),
       {"[" + top.string() + "]\r\n", "big.bin" + stamp + "705032704\r\n", "small.txt" + stamp + "12\r\n",
        "[" + (top / "other").string() + "]\r\n", "[" + (top / "sub").string() + "]\r\n",
        "[" + (top / "sub" / "deeper").string() + "]\r\n", "x" + stamp + "0\r\n"}},
      {top.string() + "/", {}},                  // a trailing separator names nothing
      {(top / "missing").string(), {}},          // a folder that is not there
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CCollectStatus status;
    WriteFolderTree(c.path, status);
    std::vector<std::string> lines;
    for (const auto& t : status.texts)
      if (t.rfind("link", 0) != 0) lines.push_back(t);
    EXPECT_EQ(c.lines, lines);
    if (!c.lines.empty()) {
      EXPECT_NE(status.texts.end(), std::find_if(status.texts.begin(), status.texts.end(),
                                                 [](const std::string& t) { return t.rfind("link\t", 0) == 0; }))
          << "the link is listed as an entry of its own";
    }
  }
}

}  // namespace
