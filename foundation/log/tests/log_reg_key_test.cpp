#include "foundation/log/log_reg_key.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using Utlo::CLogRegKey;

namespace {

class CRecordingSink : public Utlo::ILogSink {
 public:
  void Print(const char* format, ...) override {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    lines.push_back(text);
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  std::vector<std::string> lines;
};

constexpr char kTestKey[] = "SOFTWARE\\VELMORA\\regkeytest";

class LogRegKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegDeleteTreeA(HKEY_CURRENT_USER, kTestKey);
    ASSERT_EQ(S_OK, key.Create(HKEY_CURRENT_USER, kTestKey, nullptr, 0, KEY_ALL_ACCESS, nullptr, nullptr));
    const DWORD number = 0x1F;
    RegSetValueExA(key.Key(), "Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
    long300 = std::string(300, 'a');
    RegSetValueExA(key.Key(), "Long", 0, REG_SZ, reinterpret_cast<const BYTE*>(long300.c_str()), 301);
    RegSetValueExA(key.Key(), "Short", 0, REG_SZ, reinterpret_cast<const BYTE*>("hi"), 3);
    const BYTE bin[] = {1, 2, 3};
    RegSetValueExA(key.Key(), "Bin", 0, REG_BINARY, bin, 3);
    RegSetValueExA(key.Key(), "Multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>("a\0b\0"), 5);
    RegSetValueExA(key.Key(), "Empty", 0, REG_BINARY, nullptr, 0);
  }
  void TearDown() override { RegDeleteTreeA(HKEY_CURRENT_USER, kTestKey); }

  CRecordingSink sink;
  CLogRegKey key{&sink};
  std::string long300;
};

TEST_F(LogRegKeyTest, QueryCString) {
  struct Case {
    const char* name;
    DWORD initial;
    HRESULT hr;
    std::string value;
    std::vector<std::string> reports;
  } cases[] = {
      {"Long", 260, S_OK, std::string(300, 'a'), {}},  // doubles once to 520
      {"Long", 260, E_ABORT, "", {"regerr qcstr. hr[0x80004004],Long"}},  // with one attempt only
      {"Short", 128, S_OK, "hi", {}},
      {"Missing", 128, E_ABORT, "", {"regerr qcstr. hr[0x80004004],Missing"}},
      {"Number", 128, E_ABORT, "", {"regerr qcstr. hr[0x80004004],Number"}},
  };
  int attempts[] = {7, 1, 7, 7, 7};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    sink.lines.clear();
    std::string value = "old";
    EXPECT_EQ(cases[i].hr, key.QueryCString(cases[i].name, value, cases[i].initial, attempts[i]));
    EXPECT_EQ(cases[i].value, value);
    EXPECT_EQ(cases[i].reports, sink.lines);
  }
}

TEST_F(LogRegKeyTest, QueryDwordAndBinary) {
  DWORD number = 0;
  EXPECT_EQ(S_OK, key.QueryDWORD("Number", &number));
  EXPECT_EQ(0x1Fu, number);
  EXPECT_EQ(static_cast<HRESULT>(0x8007000D), key.QueryDWORD("Short", &number));
  EXPECT_EQ(static_cast<HRESULT>(0x80070002), key.QueryDWORD("Missing", &number));

  BYTE* data = reinterpret_cast<BYTE*>(std::malloc(1));
  BYTE* before = data;
  DWORD size = 99;
  EXPECT_EQ(static_cast<HRESULT>(0x8007000D), key.QueryBinary("Short", &data, &size));
  EXPECT_EQ(before, data) << "a failed read leaves the caller's buffer alone";
  EXPECT_EQ(0u, size);
  EXPECT_EQ(S_OK, key.QueryBinary("Bin", &data, &size));
  ASSERT_EQ(3u, size);
  EXPECT_EQ(3, data[2]);
  std::free(data);

  BYTE small[8] = {};
  DWORD smallSize = sizeof small;
  EXPECT_EQ(S_OK, key.QueryBinaryValue("Bin", small, &smallSize));
  EXPECT_EQ(3u, smallSize);
  smallSize = 1;
  EXPECT_EQ(static_cast<HRESULT>(0x800700EA), key.QueryBinaryValue("Bin", small, &smallSize));
  EXPECT_EQ((std::vector<std::string>{"regerr qdw. hr[0x8007000d],Short", "regerr qdw. hr[0x80070002],Missing",
                                      "regerr qabin. hr[0x8007000d],Short", "regerr qbin. hr[0x800700ea],Bin"}),
            sink.lines);
}

TEST_F(LogRegKeyTest, OpenFailureKeepsTheHeldKey) {
  HKEY held = key.Key();
  EXPECT_EQ(static_cast<HRESULT>(0x80070002), key.Open(HKEY_CURRENT_USER, "SOFTWARE\\VELMORA\\nothere", KEY_READ));
  EXPECT_EQ(held, key.Key());
  ASSERT_EQ(1u, sink.lines.size());
  EXPECT_EQ("regerr open. hr[0x80070002],0x20019,0x80000001,SOFTWARE\\VELMORA\\nothere", sink.lines[0]);
  DWORD number = 0;
  EXPECT_EQ(S_OK, key.QueryDWORD("Number", &number));
}

TEST_F(LogRegKeyTest, EnumValueAndEnumKey) {
  CLogRegKey sub;
  ASSERT_EQ(S_OK, sub.Create(key.Key(), "Child", nullptr, 0, KEY_ALL_ACCESS, nullptr, nullptr));
  std::vector<std::string> seen;
  for (DWORD i = 0;; ++i) {
    std::string name;
    DWORD type = 0;
    boost::any value;
    const HRESULT hr = key.EnumValue(i, name, &type, value, 2, 7);  // names longer than 2 grow the buffer
    if (hr == static_cast<HRESULT>(0x80070103)) break;
    std::string text = name + ":";
    if (hr == static_cast<HRESULT>(0x8007000B)) {
      text += "bad format " + std::to_string(type);
    } else {
      ASSERT_EQ(S_OK, hr) << name;
      if (type == REG_DWORD) text += std::to_string(boost::any_cast<DWORD>(value));
      if (type == REG_SZ) text += std::to_string(boost::any_cast<std::string>(value).size());
      if (type == REG_BINARY) text += "bin" + std::to_string(boost::any_cast<std::vector<BYTE>>(value).size());
    }
    seen.push_back(text);
    ASSERT_LT(i, 20u);
  }
  EXPECT_EQ((std::vector<std::string>{"Number:31", "Long:300", "Short:2", "Bin:bin3", "Multi:bad format 7", "Empty:bin0"}),
            seen);
  std::string name;
  EXPECT_EQ(S_OK, key.EnumKey(0, name, nullptr, 1, 7));
  EXPECT_EQ("Child", name);
  EXPECT_EQ(static_cast<HRESULT>(0x80070103), key.EnumKey(1, name, nullptr, 128, 7));
  EXPECT_EQ(E_ABORT, key.EnumKey(0, name, nullptr, 1, 2)) << "attempts used up";
  EXPECT_EQ("regerr ek. hr[0x80004004],0", sink.lines.back());
}

}  // namespace
