/*
 * Checks the registry calls against hives that are real files on disk. The fixture gives a test
 * its own key path under SOFTWARE\RegTest, helpers create keys and list names by index, and raw
 * status codes are compared so that refusals are tested as closely as successes. The hive files
 * are state shared by all tests, by the threads and by the helper processes that some tests start,
 * so cleanup in TearDown matters as much as the checks. Several tests depend on order: read first
 * so that something is remembered, then change the hive from elsewhere, then read again. The test
 * that moves the instance root must close the hives before each move.
 */
#include "platform/win/registry.h"

#include "platform/win/paths.h"
#include "platform/win/reg_file.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves the declaration of environ to the program. Spawn passes it on, so a child process
// sees the same PELORIN_ROOT as this one.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Each test works below a key of its own, removed again at the end.
class Registry : public ::testing::Test {
 protected:
  // The running test's name becomes the last part of the path, so DeletingKeys works below
  // SOFTWARE\RegTest\DeletingKeys. Nothing is created here; the key appears with the first Create.
  void SetUp() override {
    base_ = std::string("SOFTWARE\\RegTest\\") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  // Removes the common parent of all tests' keys, not just base_, from both hives. Two tests of
  // this fixture running at once on the same hives would therefore delete each other's keys. The
  // results are not checked, since a test may have left nothing to delete.
  void TearDown() override {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      const fs::path file = pel::RegistryHivePath(root);
      // The read-only test leaves the machine hive at mode 0444, and a delete is refused in that
      // state. The write bit has to come back before the delete below.
      if (fs::exists(file)) ::chmod(file.c_str(), 0644);
      RegDeleteTreeA(root, "SOFTWARE\\RegTest");
    }
  }

  // Opens or creates base_ or a key below it, including missing keys on the way, as with
  // "Parent\\Child\\Grandchild". The caller owns the handle and must close it. A failure is
  // recorded but does not stop the test, because the ASSERT macros cannot be used in a function
  // that returns a value.
  HKEY Create(const std::string& sub, HKEY root = HKEY_LOCAL_MACHINE, REGSAM sam = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    const std::string path = sub.empty() ? base_ : base_ + "\\" + sub;
    EXPECT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, sam, nullptr, &key, nullptr), ERROR_SUCCESS)
        << path;
    return key;
  }

  // Names by index from 0 up to ERROR_NO_MORE_ITEMS; each returned length must match.
  template <typename Enum>
  static std::vector<std::string> Names(Enum next) {
    // next takes an index, a buffer and a length that goes in as the buffer size and comes out as
    // the name's length without the terminator. It is a template parameter so that keys and values
    // share this loop.
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
      char name[256];
      // Set afresh in each round, because the call overwrites it with the length of the name just
      // returned.
      DWORD len = sizeof name;
      const LONG e = next(i, name, &len);
      if (e == ERROR_NO_MORE_ITEMS) break;
      EXPECT_EQ(e, ERROR_SUCCESS);
      // Without this exit an error that repeats for each index would keep the loop running for
      // ever.
      if (e != ERROR_SUCCESS) break;
      EXPECT_EQ(len, std::strlen(name));
      // Built from the returned length, so the empty name of a default value is kept as an entry
      // of its own.
      names.emplace_back(name, len);
    }
    return names;
  }
  static std::vector<std::string> SubKeys(HKEY key) {
    return Names([key](DWORD i, char* name, DWORD* len) {
      return RegEnumKeyExA(key, i, name, len, nullptr, nullptr, nullptr, nullptr);
    });
  }
  static std::vector<std::string> ValueNames(HKEY key) {
    return Names([key](DWORD i, char* name, DWORD* len) {
      return RegEnumValueA(key, i, name, len, nullptr, nullptr, nullptr, nullptr);
    });
  }

  // Path of the test's key relative to a root, without a leading or trailing separator, so it
  // works below either hive and below a user's key in HKEY_USERS.
  std::string base_;
};

// Returns the status instead of checking it, because many tests expect the write to be refused.
LONG SetDword(HKEY key, const char* name, DWORD v) {
  return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}

// Writes each type once and reads it back in three ways: size only, into a buffer one byte too
// small, and into one with room to spare. Text types gain a missing terminator when stored; other
// types come back byte for byte.
TEST_F(Registry, ValuesKeepTypeSizeAndBytes) {
  HKEY key = Create("");
  // The lengths are given because a string built from a plain literal would stop at the first zero
  // byte. Here 3 + 1 + 3 + 1 bytes hold two terminated strings and the ninth ends the list.
  const std::string multi("one\0two\0\0", 9);
  // Seven bytes, with neither the last string's terminator nor the list's. The table expects the
  // nine bytes of multi back, so two zeros are added.
  const std::string multiUnterminated("one\0two", 7);
  const std::string bin("\x00\x01\xFF", 3);
  const std::string qword("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  // given is what is written and stored what must come back. They differ just where a terminator
  // is added: "abc" goes in as 3 bytes and returns as 4, and an empty REG_SZ returns as one zero
  // byte.
  struct Case {
    const char* name;
    DWORD type;
    std::string given;
    std::string stored;  // what a query gives back
  } cases[] = {
      {"Sz", REG_SZ, std::string("abc\0", 4), std::string("abc\0", 4)},
      {"SzNoTerminator", REG_SZ, "abc", std::string("abc\0", 4)},
      {"SzEmpty", REG_SZ, "", std::string("\0", 1)},
      {"SzJapanese", REG_SZ, std::string("録画\0", 7), std::string("録画\0", 7)},
      {"Expand", REG_EXPAND_SZ, std::string("%TEMP%\\x\0", 10), std::string("%TEMP%\\x\0", 10)},
      {"Multi", REG_MULTI_SZ, multi, multi},
      {"MultiUnterminated", REG_MULTI_SZ, multiUnterminated, multi},
      {"MultiEmpty", REG_MULTI_SZ, "", std::string("\0", 1)},
      {"Dword", REG_DWORD, std::string("\x01\x00\x00\x80", 4), std::string("\x01\x00\x00\x80", 4)},
      {"Qword", REG_QWORD, qword, qword},
      {"Binary", REG_BINARY, bin, bin},
      {"BinaryEmpty", REG_BINARY, "", ""},
      {"None", REG_NONE, "x", "x"},
      {"", REG_SZ, std::string("default\0", 8), std::string("default\0", 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(RegSetValueExA(key, c.name, 0, c.type, reinterpret_cast<const BYTE*>(c.given.data()),
                             static_cast<DWORD>(c.given.size())),
              ERROR_SUCCESS);
    // 99 is none of the types in the table, so a query that leaves type untouched is noticed.
    DWORD type = 99, size = 0;
    ASSERT_EQ(RegQueryValueExA(key, c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS) << "size asked";
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.stored.size());
    // An empty value has no buffer that is too small for it, and size() - 1 would wrap around to a
    // huge number.
    if (!c.stored.empty()) {
      // For a stored size of 1 this buffer has length 0, yet data() is not null. The call must
      // then answer ERROR_MORE_DATA and not take it for a question about the size.
      std::string buf(c.stored.size() - 1, '?');
      DWORD shortSize = static_cast<DWORD>(buf.size());
      EXPECT_EQ(RegQueryValueExA(key, c.name, nullptr, nullptr, reinterpret_cast<BYTE*>(buf.data()), &shortSize),
                ERROR_MORE_DATA);
      EXPECT_EQ(shortSize, c.stored.size()) << "the size needed";
    }
    // The 8 spare bytes show that the returned size is that of the data and not of the buffer.
    std::string buf(c.stored.size() + 8, '?');
    size = static_cast<DWORD>(buf.size());
    ASSERT_EQ(RegQueryValueExA(key, c.name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(buf.substr(0, size), c.stored);
  }
  // A null name is the default value.
  char text[16];
  DWORD size = sizeof text;
  // Reads what the table's last row stored under the empty name, so null and "" must lead to the
  // same value.
  EXPECT_EQ(RegQueryValueExA(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
  EXPECT_STREQ(text, "default");
  // A buffer without a size is refused; a missing value is not found.
  EXPECT_EQ(RegQueryValueExA(key, "Sz", nullptr, nullptr, reinterpret_cast<BYTE*>(text), nullptr),
            ERROR_INVALID_PARAMETER);
  // Even a query for the size alone must tell a missing value from an empty one, which succeeded
  // above with size 0.
  EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

// Covers both values and keys: a second spelling must find the first entry, change its data and
// leave its name as it was.
TEST_F(Registry, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
  HKEY key = Create("Setting");
  ASSERT_EQ(SetDword(key, "Logging", 1), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key, "LOGGING", 2), ERROR_SUCCESS) << "the same value";
  EXPECT_EQ(ValueNames(key), std::vector<std::string>{"Logging"});
  RegCloseKey(key);

  HKEY again = nullptr;
  DWORD disposition = 0;
  // Respells the fixture's prefix in lower case and the last key in upper case. The path must
  // still lead to the key created as "Setting", or the create call would make a second one.
  const std::string other = "software\\regtest\\" + std::string(::testing::UnitTest::GetInstance()
                                                                    ->current_test_info()
                                                                    ->name()) +
                            "\\SETTING";
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, other.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &again,
                            &disposition),
            ERROR_SUCCESS);
  // The disposition is the direct proof that nothing new was made; the success code alone is the
  // same in both cases.
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  DWORD v = 0, size = sizeof v;
  EXPECT_EQ(RegQueryValueExA(again, "logging", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
  // 2 is what the write as "LOGGING" stored, so that write replaced the 1 instead of adding a
  // value beside it.
  EXPECT_EQ(v, 2u);
  RegCloseKey(again);

  HKEY parent = Create("");
  EXPECT_EQ(SubKeys(parent), std::vector<std::string>{"Setting"}) << "stored as first written";
  RegCloseKey(parent);
}

// The two listings follow different rules: subkeys come sorted by upper-cased name, values in the
// order they were created. The expected lists, lengths and counts further down all build on the
// names made here.
TEST_F(Registry, SubkeysSortWithoutCaseAndValuesKeepCreationOrder) {
  HKEY key = Create("");
  // Created out of order and in mixed case on purpose. Neither creation order nor plain byte
  // order, which would put "ZULU" before "a", gives the expected list.
  for (const char* name : {"beta", "_under", "Alpha", "gamma", "Beta2", "ZULU", "a"}) {
    HKEY sub = nullptr;
    ASSERT_EQ(RegCreateKeyExA(key, name, 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr), ERROR_SUCCESS);
    RegCloseKey(sub);
  }
  // Upper-case order: '_' (0x5F) comes after 'Z'.
  EXPECT_EQ(SubKeys(key), (std::vector<std::string>{"a", "Alpha", "beta", "Beta2", "gamma", "ZULU", "_under"}));

  // Four writes make three values: "M" finds "m", changes it and leaves it in second place.
  for (const char* name : {"z", "m", "a", "M"}) ASSERT_EQ(SetDword(key, name, 1), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(key), (std::vector<std::string>{"z", "m", "a"})) << "setting again keeps the place";
  // Deleting and writing again is not the same as overwriting: "m" loses its place and returns at
  // the end.
  ASSERT_EQ(RegDeleteValueA(key, "m"), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key, "m", 1), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(key), (std::vector<std::string>{"z", "a", "m"})) << "a new value goes last";

  // Short buffers.
  char name[4];
  DWORD len = 5;  // "Alpha" needs 6 with the terminator
  char big[6];
  EXPECT_EQ(RegEnumKeyExA(key, 1, big, &len, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  // Index 0 is "a", which needs 2 bytes with its terminator and so fits in 4. The length that
  // comes back leaves the terminator out.
  len = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(key, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(len, 1u);
  // The name fits but the 4-byte DWORD does not fit in 2 bytes. The call must fail because of the
  // data alone and report the 4 bytes needed.
  BYTE data[2];
  DWORD dataSize = sizeof data;
  len = sizeof name;
  EXPECT_EQ(RegEnumValueA(key, 0, name, &len, nullptr, nullptr, data, &dataSize), ERROR_MORE_DATA);
  EXPECT_EQ(dataSize, 4u);
  EXPECT_EQ(RegDeleteValueA(key, "nothing"), ERROR_FILE_NOT_FOUND);

  // Expected from the steps above: seven subkeys, three values with names of one letter, and data
  // of 4 bytes each. The longest lengths count characters without the terminator, hence 6 for
  // "_under".
  DWORD subKeys = 0, maxSub = 0, values = 0, maxName = 0, maxData = 0;
  FILETIME ft{};
  ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &values, &maxName, &maxData,
                             nullptr, &ft),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 7u);
  EXPECT_EQ(maxSub, 6u);  // "_under"
  EXPECT_EQ(values, 3u);
  EXPECT_EQ(maxName, 1u);
  EXPECT_EQ(maxData, 4u);
  // FILETIME splits a count of 100 ns ticks since 1601 into two 32-bit halves. The high half must
  // be widened before the shift, or its bits would be lost.
  const std::uint64_t t = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // The precise clock: time() reads a coarse one that can trail the write's stamp across
  // a second.
  const auto sinceEpoch = std::chrono::duration_cast<std::chrono::duration<std::uint64_t, std::ratio<1, 10000000>>>(
      std::chrono::system_clock::now().time_since_epoch());
  // system_clock counts from 1970, so the 11644473600 seconds between 1601 and 1970 are added, at
  // 10000000 ticks a second.
  const std::uint64_t now = sinceEpoch.count() + 11644473600ULL * 10000000ULL;
  // The stamp may lie up to one second ahead of this clock, and by the next check up to 600
  // seconds behind it, so a slow machine does not fail the test.
  EXPECT_LE(t, now + 10000000ULL);
  EXPECT_GE(t + 600ULL * 10000000ULL, now) << "written just now";
  RegCloseKey(key);
}

// Compares the single delete, which refuses a key that has subkeys, with the tree delete, which
// takes everything below. It also checks that only whole path parts match.
TEST_F(Registry, DeletingKeys) {
  HKEY key = Create("Parent\\Child\\Grandchild");
  RegCloseKey(key);
  HKEY parent = Create("Parent");
  ASSERT_EQ(SetDword(parent, "v", 1), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(parent, "Child"), ERROR_ACCESS_DENIED) << "a key with subkeys";
  // A path can be given, and just its last key is removed. "Child" is still there afterwards, so
  // the next call fails because of the missing "Grandchild".
  EXPECT_EQ(RegDeleteKeyA(parent, "Child\\GRANDCHILD"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(parent, "Child\\Grandchild"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED) << "a hive root stays";

  // Tree deletion without a subkey empties the key and keeps it.
  HKEY deep = Create("Parent\\Child\\A\\B");
  RegCloseKey(deep);
  // parent stays open and usable: the two listings below go through the same handle and must find
  // an empty key, not a deleted one.
  ASSERT_EQ(RegDeleteTreeA(parent, nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(SubKeys(parent).empty());
  EXPECT_TRUE(ValueNames(parent).empty());
  RegCloseKey(parent);

  // A sibling whose name starts like the deleted key survives.
  RegCloseKey(Create("Tree\\x"));
  RegCloseKey(Create("Tree2\\y"));
  RegCloseKey(Create("Tree ]"));
  // Three siblings now begin with "Tree", but only the first is the key that the lower-case "tree"
  // names.
  HKEY top = Create("");
  ASSERT_EQ(RegDeleteTreeA(top, "tree"), ERROR_SUCCESS);
  // "Parent" was emptied above but never deleted, so it is still listed. "Tree ]" precedes "Tree2"
  // because a space (0x20) sorts before '2' (0x32).
  EXPECT_EQ(SubKeys(top), (std::vector<std::string>{"Parent", "Tree ]", "Tree2"}));
  EXPECT_EQ(RegDeleteTreeA(top, "Tree"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(top);
}

// A handle belongs to the key it was opened on, not to the path. After the delete each kind of
// call through it must say so, instead of finding the new key of the same name.
TEST_F(Registry, HandleOfADeletedKeyAnswersKeyDeleted) {
  HKEY victim = Create("Victim");
  ASSERT_EQ(SetDword(victim, "v", 1), ERROR_SUCCESS);
  HKEY top = Create("");
  ASSERT_EQ(RegDeleteTreeA(top, "Victim"), ERROR_SUCCESS);
  // Even when a key of that name comes back, the old handle names the deleted one.
  RegCloseKey(Create("Victim"));

  DWORD v = 0, size = sizeof v;
  EXPECT_EQ(RegQueryValueExA(victim, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size), ERROR_KEY_DELETED);
  // If the write followed the path, it would land silently in the new "Victim" key.
  EXPECT_EQ(SetDword(victim, "v", 2), ERROR_KEY_DELETED);
  char name[64];
  DWORD len = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(victim, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  len = sizeof name;
  EXPECT_EQ(RegEnumValueA(victim, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  HKEY sub = nullptr;
  EXPECT_EQ(RegCreateKeyExA(victim, "Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_KEY_DELETED);
  // The output pointers are all null, which is allowed, so the answer can only come from the state
  // of the key.
  EXPECT_EQ(RegQueryInfoKeyA(victim, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_KEY_DELETED);
  // A handle to a deleted key is still open and must be closed like any other. Only the second
  // close meets a handle that no longer exists.
  EXPECT_EQ(RegCloseKey(victim), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(victim), ERROR_INVALID_HANDLE) << "closed twice";
  RegCloseKey(top);
}

// Collects the refusals: malformed paths, missing keys, handles that are none, names that are too
// long and rights that are lacking. It ends with the two hives being separate.
TEST_F(Registry, BadHandlesPathsAndRights) {
  HKEY key = nullptr;
  struct Case {
    HKEY root;
    const char* sub;
    // The status that opening sub below root must give.
    LONG open;
  } cases[] = {
      {HKEY_LOCAL_MACHINE, "\\SOFTWARE", ERROR_BAD_PATHNAME},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\\\RegTest", ERROR_BAD_PATHNAME},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Nothing\\Here", ERROR_FILE_NOT_FOUND},
      {HKEY_USERS, "x", ERROR_FILE_NOT_FOUND},  // no other user's hive is there
      {reinterpret_cast<HKEY>(0x1234), "x", ERROR_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RegOpenKeyExA(c.root, c.sub, 0, KEY_READ, &key), c.open) << c.sub;
    // A failed open must not leave a value that could pass for a handle. key starts as null and
    // has to stay null through all cases.
    EXPECT_EQ(key, nullptr);
  }
  // A key name may have at most 255 characters, so 256 is the shortest name that must be refused.
  const std::string longName(256, 'k');
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, longName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_INVALID_PARAMETER);

  // A read handle cannot write; a trailing separator is allowed.
  RegCloseKey(Create(""));
  HKEY readOnly = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (base_ + "\\").c_str(), 0, KEY_READ, &readOnly), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(readOnly, "v", 1), ERROR_ACCESS_DENIED);
  // Asking for KEY_READ on the new key does not help; creating a subkey needs that right on the
  // parent handle.
  EXPECT_EQ(RegCreateKeyExA(readOnly, "Sub", 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr), ERROR_ACCESS_DENIED);
  RegCloseKey(readOnly);
  HKEY most = nullptr;
  // MAXIMUM_ALLOWED asks for whatever can be had. Here the write below shows that this includes
  // writing; on a read-only hive the same request yields reading only.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, base_.c_str(), 0, MAXIMUM_ALLOWED, &most), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(most, "v", 1), ERROR_SUCCESS) << "a writable hive gives every right";
  RegCloseKey(most);

  // The hives are separate files.
  HKEY user = Create("", HKEY_CURRENT_USER);
  ASSERT_EQ(SetDword(user, "OnlyUser", 1), ERROR_SUCCESS);
  RegCloseKey(user);
  HKEY machine = Create("");
  DWORD size = 0;
  // The same path was just written below HKEY_CURRENT_USER, so finding the value here would mean
  // that both roots share their storage.
  EXPECT_EQ(RegQueryValueExA(machine, "OnlyUser", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(machine);
  EXPECT_NE(pel::RegistryHivePath(HKEY_LOCAL_MACHINE), pel::RegistryHivePath(HKEY_CURRENT_USER));
}

// A hive whose file has no write bits is read-only, for root too: write opens fail, reads
// go on, and nothing is written.
TEST_F(Registry, ReadOnlyHiveRefusesWriteAccess) {
  // Opened with full rights while the file is still writable, for the later check that an old
  // handle gains nothing from those rights.
  HKEY key = Create("Setting");
  ASSERT_EQ(SetDword(key, "Logging", 7), ERROR_SUCCESS);
  const fs::path file = pel::RegistryHivePath(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(fs::exists(file));
  // Takes away the write bits of the file itself. TearDown sets them again, so this test has no
  // need to.
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);

  const std::string path = base_ + "\\Setting";
  HKEY h = nullptr;
  // Each request holds at least one right to change something, alone or mixed with reading. One
  // such right is enough to refuse the whole request; it is not cut down to the part that could be
  // granted.
  for (REGSAM sam : {KEY_WRITE, KEY_ALL_ACCESS, KEY_SET_VALUE, KEY_READ | KEY_CREATE_SUB_KEY, DELETE,
                     static_cast<REGSAM>(0x40000000) /* GENERIC_WRITE */, MAXIMUM_ALLOWED | KEY_SET_VALUE}) {
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, sam, &h), ERROR_ACCESS_DENIED) << std::hex << sam;
    // The key exists, so this create would only open it. It is refused for the rights asked and
    // not because something would have to be made.
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, sam, nullptr, &h, nullptr),
              ERROR_ACCESS_DENIED);
  }
  // The reverse case: the rights asked are harmless, but "New" does not exist and making it would
  // write to the hive.
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, (path + "\\New").c_str(), 0, nullptr, 0, KEY_READ, nullptr, &h,
                            nullptr),
            ERROR_ACCESS_DENIED);
  // A root such as HKEY_LOCAL_MACHINE serves as a handle without being opened, so there is no open
  // call that could have refused it. The write itself must check.
  EXPECT_EQ(SetDword(HKEY_LOCAL_MACHINE, "x", 1), ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetDword(key, "Logging", 8), ERROR_ACCESS_DENIED) << "an older write handle too";
  EXPECT_EQ(RegDeleteValueA(key, "Logging"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, path.c_str()), ERROR_ACCESS_DENIED);

  // Read rights, also asked as the generic read right or as "the most allowed", are given.
  for (REGSAM sam : {KEY_READ, static_cast<REGSAM>(0x80000000) /* GENERIC_READ */, MAXIMUM_ALLOWED}) {
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, sam, &h), ERROR_SUCCESS) << std::hex << sam;
    DWORD v = 0, size = sizeof v;
    EXPECT_EQ(RegQueryValueExA(h, "Logging", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
    EXPECT_EQ(v, 7u);
    // This matters most for MAXIMUM_ALLOWED: the open succeeds, but the handle it gives cannot
    // write.
    EXPECT_EQ(SetDword(h, "Logging", 9), ERROR_ACCESS_DENIED);
    RegCloseKey(h);
  }

  // The other hive is not affected.
  HKEY user = Create("", HKEY_CURRENT_USER);
  // The mode bits were changed on the machine hive's file only, and each root has a file of its
  // own.
  EXPECT_EQ(SetDword(user, "v", 1), ERROR_SUCCESS);
  RegCloseKey(user);
  RegCloseKey(key);
}

// Before a hive file exists, its folder's mode bits decide; a read makes no file.
TEST_F(Registry, WriteAccessBeforeTheHiveExistsFollowsItsFolder) {
  // Kept so that the root can be set back at the end. The new root lies inside it and starts
  // without any hive file.
  const fs::path saved = pel::InstanceRoot();
  const fs::path fresh = saved / "fresh-root";
  fs::create_directories(fresh / "machine");
  // Readable and searchable but not writable, so no hive file may be made in this folder.
  ASSERT_EQ(::chmod((fresh / "machine").c_str(), 0555), 0);
  // Closed before the root changes, so that no hive opened below the old root stays in use under
  // the new one.
  pel::RegistryCloseHives();
  ASSERT_EQ(::setenv("PELORIN_ROOT", fresh.c_str(), 1), 0);
  const fs::path machineFile = pel::RegistryHivePath(HKEY_LOCAL_MACHINE);
  // Confirms that the new root is in effect and that the folder prepared above is the one that
  // counts. Without this the refusals below could have another cause.
  ASSERT_EQ(machineFile.parent_path(), fresh / "machine");

  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_ACCESS_DENIED);
  // A null subkey opens the root itself. Even that is refused with write rights, although there is
  // no file yet to be read-only.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_WRITE, &key), ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetDword(HKEY_LOCAL_MACHINE, "v", 1), ERROR_ACCESS_DENIED);
  // Reading a hive without a file acts like reading an empty one: the key is not found, and access
  // is not denied.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_READ, &key), ERROR_SUCCESS) << "the empty root";
  char name[16];
  DWORD len = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(key, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  RegCloseKey(key);
  DWORD disposition = 0;
  // An empty path names the root, which always counts as existing. The create call therefore only
  // opens it and makes no file.
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "", 0, nullptr, 0, KEY_READ, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  RegCloseKey(key);
  // Checked after all the reads and refused writes, since any of them might have created the file.
  EXPECT_FALSE(fs::exists(machineFile));

  // The user hive's folder does not exist yet: the nearest existing folder decides.
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_TRUE(fs::exists(pel::RegistryHivePath(HKEY_CURRENT_USER)));

  // The same create as at the start of the test now succeeds, so the refusal depended on the
  // folder's mode alone.
  ASSERT_EQ(::chmod((fresh / "machine").c_str(), 0755), 0);
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_TRUE(fs::exists(machineFile));

  // Back to the old root in the same order, hives first. TearDown and later tests in this process
  // look for their files there.
  pel::RegistryCloseHives();
  ASSERT_EQ(::setenv("PELORIN_ROOT", saved.c_str(), 1), 0);
}


// Starts a program and returns at once, so that two can run side by side. args[0] must be a path,
// as posix_spawn does not search PATH. Returns -1 if the start fails; otherwise the caller must
// Wait for the pid.
pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which live until the call returns. The cast only
  // satisfies the parameter type.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // posix_spawn finds the end of the list by this null pointer.
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// pid must be a child started by this process. Returns its exit code, or 128 if a signal ended it,
// so a crash never looks like success.
int Wait(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Two processes writing one hive at once lose no write.
TEST_F(Registry, TwoProcessesWritingOneHiveLoseNothing) {
  const std::string writer = PEL_HELPER_DIR "/reg_writer";
  const std::string key = base_ + "\\Shared";
  // Both are started before either is waited for, so their writes overlap. Each gets a name prefix
  // and a count, and the key is left for them to create.
  const pid_t a = Spawn({writer, key, "a", "500"});
  const pid_t b = Spawn({writer, key, "b", "500"});
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_EQ(Wait(a), 0);
  EXPECT_EQ(Wait(b), 0);

  HKEY h = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &h), ERROR_SUCCESS);
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyA(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  // Two writers with 500 names each. The prefixes keep the names apart, so a lower count means a
  // lost write.
  EXPECT_EQ(values, 1000u);
  std::set<std::string> names;
  // A set, because the two writers' values are interleaved in an order that changes from run to
  // run.
  for (const std::string& n : ValueNames(h)) names.insert(n);
  for (const char* p : {"a", "b"}) {
    for (int i = 0; i < 500; ++i) {
      const std::string n = p + std::to_string(i);
      ASSERT_TRUE(names.count(n)) << n;
      DWORD v = 0, size = sizeof v;
      ASSERT_EQ(RegQueryValueExA(h, n.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
      // Each value holds its own number, so "a17" must read 17. This catches data stored under the
      // wrong name, which the count would miss.
      EXPECT_EQ(v, static_cast<DWORD>(i));
    }
  }
  RegCloseKey(h);
}

// This process keeps what it read; another process's write must still show at once.
TEST_F(Registry, ReadsSeeAnotherProcessesWritesAtOnce) {
  HKEY key = Create("Seen");
  ASSERT_EQ(SetDword(key, "v", 1), ERROR_SUCCESS);
  const std::string path = base_ + "\\Seen";
  // Goes through the one handle opened at the start, so no fresh open can hide an outdated answer.
  auto read = [&](DWORD& v) {
    DWORD size = sizeof v;
    return RegQueryValueExA(key, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size);
  };
  // Runs the tool to its end and returns its exit code. Its write is therefore finished before the
  // next read here.
  auto pelreg = [&](std::vector<std::string> args) {
    args.insert(args.begin(), PEL_BINARY_DIR "/tools/pelreg/pelreg");
    return Wait(Spawn(args));
  };
  DWORD v = 0;
  // Repeated so that the value is already held in this process before another one changes it.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(read(v), ERROR_SUCCESS);
  EXPECT_EQ(v, 1u);
  DWORD size = 0;
  // The answer that "w" does not exist may be remembered as well, and must be dropped just like a
  // remembered value.
  EXPECT_EQ(RegQueryValueExA(key, "w", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);

  ASSERT_EQ(pelreg({"set", "HKLM", path, "v", "dword", "2"}), 0);
  ASSERT_EQ(pelreg({"set", "HKLM", path, "w", "sz", "new"}), 0);
  EXPECT_EQ(read(v), ERROR_SUCCESS);
  EXPECT_EQ(v, 2u);
  EXPECT_EQ(RegQueryValueExA(key, "w", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  // "new" and its terminator.
  EXPECT_EQ(size, 4u);

  HKEY other = nullptr;
  // Opened and closed before the delete, so that this process has just looked up the path when the
  // other one removes it.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &other), ERROR_SUCCESS);
  RegCloseKey(other);
  ASSERT_EQ(pelreg({"delete", "HKLM", path, "--tree"}), 0);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &other), ERROR_FILE_NOT_FOUND);
  // The same delete shows in two ways: the path is not found, while the handle that is still open
  // reports its key as deleted.
  EXPECT_EQ(read(v), ERROR_KEY_DELETED);
  RegCloseKey(key);
}

// A handle's read-ahead rows give way to another process's write between two calls:
// the next index counts in the changed key.
TEST_F(Registry, EnumerationSeesAnotherProcessesWriteBetweenCalls) {
  HKEY key = Create("Listed");
  for (const char* name : {"a", "b", "c", "d"}) ASSERT_EQ(SetDword(key, name, 1), ERROR_SUCCESS);
  const std::string path = base_ + "\\Listed";
  // Gives the name, or the error code in angle brackets, so that names and failures can be
  // compared in the same way.
  auto valueAt = [&](DWORD i) {
    char n[8];
    DWORD len = sizeof n;
    const LONG e = RegEnumValueA(key, i, n, &len, nullptr, nullptr, nullptr, nullptr);
    return e == ERROR_SUCCESS ? std::string(n, len) : "<" + std::to_string(e) + ">";
  };
  EXPECT_EQ(valueAt(0), "a");
  EXPECT_EQ(valueAt(1), "b");
  ASSERT_EQ(Wait(Spawn({PEL_BINARY_DIR "/tools/pelreg/pelreg", "delete", "HKLM", path, "a"})), 0);
  // After the delete the list is b, c, d, so index 2 is "d". Rows kept from before the delete
  // would give "c".
  EXPECT_EQ(valueAt(2), "d");
  EXPECT_EQ(valueAt(3), "<" + std::to_string(ERROR_NO_MORE_ITEMS) + ">");
  RegCloseKey(key);
}

// A writer that dies inside its transaction leaves nothing behind: no change, no lock,
// and readers that cache still see the next write at once.
TEST_F(Registry, WriterThatDiesMidTransactionLosesItsWriteOnly) {
  HKEY key = Create("Crash");
  ASSERT_EQ(SetDword(key, "before", 1), ERROR_SUCCESS);
  const std::string path = base_ + "\\Crash";
  DWORD v = 0, size = sizeof v;
  // Reads one value that exists and one that does not, so that both answers can be remembered
  // before the other process dies.
  ASSERT_EQ(RegQueryValueExA(key, "before", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExA(key, "dying", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);

  // Wait gives 128 for a death by signal, so 3 is an exit code that the helper itself returned.
  EXPECT_EQ(Wait(Spawn({PEL_HELPER_DIR "/reg_writer", "--die-in-transaction", path, "dying"})), 3);
  EXPECT_EQ(RegQueryValueExA(key, "dying", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);

  EXPECT_EQ(Wait(Spawn({PEL_HELPER_DIR "/reg_writer", path, "after", "1"})), 0) << "the hive is not left locked";
  // The writer appends a number to the prefix, counting from 0, so one value with the prefix
  // "after" is named "after0".
  EXPECT_EQ(RegQueryValueExA(key, "after0", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key, "before", 2), ERROR_SUCCESS);
  // size is both input and output. The query for "after0" changed it, so it must be set to the
  // buffer's size again.
  size = sizeof v;
  ASSERT_EQ(RegQueryValueExA(key, "before", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
  EXPECT_EQ(v, 2u);
  RegCloseKey(key);
}

// Threads of one process share the hive's connection: each call is whole.
TEST_F(Registry, ThreadsWritingAndReadingAtOnce) {
  const std::string path = base_ + "\\Threads";
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  // t is captured by value because the loop goes on changing it. The other variables are captured
  // by reference and stay valid, since all threads are joined below before they go out of scope.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        HKEY k = nullptr;
        // ERROR_SUCCESS is 0, so any other status counts as true. Failures are counted and checked
        // after the join, because an ASSERT inside the thread would only leave its lambda.
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr)) {
          ++failures;
          continue;
        }
        // Thread and round make the name unique, for example "t2_17". No thread overwrites
        // another's value, so reading back anything but i is an error.
        const std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
        DWORD v = 0, size = sizeof v;
        if (SetDword(k, name.c_str(), static_cast<DWORD>(i)) ||
            RegQueryValueExA(k, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size) ||
            v != static_cast<DWORD>(i))
          ++failures;
        RegCloseKey(k);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  HKEY h = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &h), ERROR_SUCCESS);
  // 4 threads with 100 names each.
  EXPECT_EQ(ValueNames(h).size(), 400u);
  RegCloseKey(h);
}

// The status that the callback returns decides: an error undoes everything written inside and is
// handed back to the caller, while ERROR_SUCCESS keeps it.
TEST_F(Registry, TransactionKeepsAllOrNothing) {
  const std::string path = base_ + "\\Txn";
  // Both runs make the same successful writes and differ only in the final status. The rollback is
  // thus caused by the returned code and not by a failed call.
  auto writeTwo = [&](LONG finish) {
    return pel::RegistryTransaction(HKEY_LOCAL_MACHINE, [&]() -> LSTATUS {
      HKEY k = nullptr;
      if (LONG e = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                                   nullptr))
        return e;
      LONG e = SetDword(k, "one", 1);
      if (!e) e = SetDword(k, "two", 2);
      // The key is closed on the way out in either case, before the transaction ends.
      RegCloseKey(k);
      return e ? e : finish;
    });
  };
  EXPECT_EQ(writeTwo(ERROR_INVALID_DATA), ERROR_INVALID_DATA);
  HKEY h = nullptr;
  // The key was created inside the transaction too, so it must be gone as well, not just its two
  // values.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND)
      << "rolled back";
  EXPECT_EQ(writeTwo(ERROR_SUCCESS), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &h), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(h), (std::vector<std::string>{"one", "two"}));
  RegCloseKey(h);
}

}  // namespace

// A program that used the registry forks a child that forks again (as a detached start
// does): both must be able to use the registry without waiting for ever on a lock that the
// parent's thread held when it forked.
TEST_F(Registry, ChildOfAForkedChildStillUsesTheRegistry) {
  // Using the registry before the fork is the point of the test: the children inherit the state
  // that this leaves in the process.
  HKEY key = Create("");
  ASSERT_EQ(SetDword(key, "Before", 7), ERROR_SUCCESS);
  RegCloseKey(key);
  const std::string path = base_;

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The copies leave by _exit only, so they never run the rest of the test program or its exit
  // handlers. The codes 3 to 8 tell which step failed.
  if (child == 0) {
    ::alarm(20);  // a deadlock ends the child instead of the test run
    const pid_t grandchild = ::fork();
    if (grandchild < 0) ::_exit(3);
    // From here child and grandchild run the same steps, on handles they open after the fork.
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) ::_exit(4);
    DWORD v = 0, size = sizeof v;
    if (RegQueryValueExA(k, "Before", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS ||
        v != 7)
      ::_exit(5);
    // Different names, so that the parent can tell afterwards whether each of the two writes
    // arrived.
    if (SetDword(k, grandchild == 0 ? "Grandchild" : "Child", 1) != ERROR_SUCCESS) ::_exit(6);
    RegCloseKey(k);
    if (grandchild == 0) ::_exit(0);
    int status = 0;
    // The child waits and passes the grandchild's exit code on, so the parent learns of both
    // through the one process it can wait for.
    if (::waitpid(grandchild, &status, 0) != grandchild) ::_exit(7);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 8);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // An ending by signal, as from the alarm, is reported with its number, which the exit code check
  // could not show.
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);

  key = Create("");
  DWORD v = 0, size = sizeof v;
  // The parent's own view must include both writes, although they were made by other processes
  // after it last used the hive.
  EXPECT_EQ(RegQueryValueExA(key, "Grandchild", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExA(key, "Child", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
  RegCloseKey(key);
}

namespace {

// Returns the text, or a marker in angle brackets for a missing key, a failed query or another
// type, so one EXPECT_EQ covers text and absence. "<missing>" stands for any failed query, so
// texts must fit in 64 bytes with their terminator.
std::string QueryString(HKEY root, const std::string& key, const char* name) {
  pel::CUniqueHKey h;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, h.put()) != ERROR_SUCCESS) return "<no key>";
  char buf[64];
  DWORD size = sizeof buf, type = 0;
  if (RegQueryValueExA(h.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS)
    return "<missing>";
  return type == REG_SZ ? std::string(buf) : "<type " + std::to_string(type) + ">";
}

// The size counts the terminator that c_str() supplies, so "user" is written as 5 bytes.
LONG SetString(HKEY key, const char* name, const std::string& text) {
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1));
}

// Classes of a test live below both Classes keys; removed before and after.
class Classes : public Registry {
 protected:
  void SetUp() override {
    Registry::SetUp();
    // Clears classes left by a run that ended before its own cleanup; they would change which keys
    // count as new.
    TearDown();
  }
  void TearDown() override {
    // These keys lie outside SOFTWARE\RegTest, so the base fixture would leave them behind.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\RegTest.Class");
    RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Classes\\RegTest.Class");
    Registry::TearDown();
  }
  static constexpr const char* kMachine = "SOFTWARE\\Classes\\RegTest.Class";
  static constexpr const char* kUser = "Software\\Classes\\RegTest.Class";
};

}  // namespace

// Follows one class through its life: made in the machine hive, overlaid by a user's copy, read
// and written through the merged view, then deleted one layer at a time. Each stage relies on the
// one before, and top stays open throughout.
TEST_F(Classes, ClassesRootIsTheMachineClassesWithTheUsersOnTop) {
  // New keys made through HKEY_CLASSES_ROOT go below the machine's classes.
  pel::CUniqueHKey cls;
  DWORD how = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "RegTest.Class\\CLSID", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            cls.put(), &how),
            ERROR_SUCCESS);
  EXPECT_EQ(how, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  ASSERT_EQ(SetString(cls.get(), "", "{clsid}"), ERROR_SUCCESS);
  // Reads each hive directly, as the merged view could not tell where the key was stored.
  EXPECT_EQ(QueryString(HKEY_LOCAL_MACHINE, std::string(kMachine) + "\\CLSID", ""), "{clsid}");
  EXPECT_EQ(QueryString(HKEY_CURRENT_USER, std::string(kUser) + "\\CLSID", ""), "<no key>");

  pel::CUniqueHKey top;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "regtest.class", 0, KEY_ALL_ACCESS, top.put()), ERROR_SUCCESS);
  ASSERT_EQ(SetString(top.get(), "", "machine"), ERROR_SUCCESS);
  ASSERT_EQ(SetString(top.get(), "OnlyMachine", "m"), ERROR_SUCCESS);
  EXPECT_EQ(QueryString(HKEY_LOCAL_MACHINE, kMachine, ""), "machine");

  // The user's own classes key: its values come first, the machine's show where it has none.
  {
    pel::CUniqueHKey user;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, (std::string(kUser) + "\\Shell").c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, user.put(), nullptr),
              ERROR_SUCCESS);
    // user is used for three keys in turn. Creating "Shell" made its parent as well, and that
    // parent is opened here to receive the values.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kUser, 0, KEY_ALL_ACCESS, user.put()), ERROR_SUCCESS);
    ASSERT_EQ(SetString(user.get(), "", "user"), ERROR_SUCCESS);
    ASSERT_EQ(SetString(user.get(), "OnlyUser", "u"), ERROR_SUCCESS);
    // Written in lower case, to meet the machine's "CLSID" as the same subkey under another
    // spelling.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, (std::string(kUser) + "\\clsid").c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, user.put(), nullptr),
              ERROR_SUCCESS);
  }
  EXPECT_EQ(QueryString(HKEY_CLASSES_ROOT, "RegTest.Class", ""), "user");
  EXPECT_EQ(QueryString(HKEY_CLASSES_ROOT, "RegTest.Class", "OnlyUser"), "u");
  // Values are merged one by one: the user's key exists but lacks this value, so the machine's is
  // found.
  EXPECT_EQ(QueryString(HKEY_CLASSES_ROOT, "RegTest.Class", "OnlyMachine"), "m");
  EXPECT_EQ(QueryString(HKEY_CLASSES_ROOT, "RegTest.Class", "Neither"), "<missing>");
  // Through the handle opened before the user's key existed, too.
  char buf[16];
  DWORD size = sizeof buf;
  ASSERT_EQ(RegQueryValueExA(top.get(), "", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
  EXPECT_STREQ(buf, "user");

  // Subkeys: the union in name order, each once; values: the user's, then the machine's.
  EXPECT_EQ(SubKeys(top.get()), (std::vector<std::string>{"clsid", "Shell"}));
  // Both layers have a default value, but it is listed once, with the user's.
  EXPECT_EQ(ValueNames(top.get()), (std::vector<std::string>{"", "OnlyUser", "OnlyMachine"}));
  DWORD subKeys = 0, values = 0;
  ASSERT_EQ(RegQueryInfoKeyA(top.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
                             nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  // The counts are those of the merged lists: "clsid" and "CLSID" are one subkey beside "Shell",
  // and the shared default value counts once.
  EXPECT_EQ(subKeys, 2u);
  EXPECT_EQ(values, 3u);
  bool found = false;
  // Other classes may be registered on the machine, so the name is searched for instead of
  // comparing the whole list.
  for (const std::string& name : SubKeys(HKEY_CLASSES_ROOT)) found |= name == "RegTest.Class";
  EXPECT_TRUE(found);

  // Value writes go to the user's key now that it exists; the machine's stays as it was.
  ASSERT_EQ(SetString(top.get(), "New", "n"), ERROR_SUCCESS);
  EXPECT_EQ(QueryString(HKEY_CURRENT_USER, kUser, "New"), "n");
  EXPECT_EQ(QueryString(HKEY_LOCAL_MACHINE, kMachine, "New"), "<missing>");
  ASSERT_EQ(RegDeleteValueA(top.get(), "OnlyUser"), ERROR_SUCCESS);
  EXPECT_EQ(QueryString(HKEY_CURRENT_USER, kUser, "OnlyUser"), "<missing>");

  // A delete removes the user's copy; the machine's then shows through.
  EXPECT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, "RegTest.Class"), ERROR_SUCCESS);
  EXPECT_EQ(QueryString(HKEY_CURRENT_USER, kUser, ""), "<no key>");
  EXPECT_EQ(QueryString(HKEY_CLASSES_ROOT, "RegTest.Class", ""), "machine");
  // The older handle survives the loss of the user's layer. It now shows the machine's spelling,
  // and "Shell" is gone.
  EXPECT_EQ(SubKeys(top.get()), (std::vector<std::string>{"CLSID"}));
  // The same call again, now with no user's copy in front, removes the machine's key.
  EXPECT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, "RegTest.Class"), ERROR_SUCCESS);
  pel::CUniqueHKey gone;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "RegTest.Class", 0, KEY_READ, gone.put()), ERROR_FILE_NOT_FOUND);
  // With neither layer left, the handle reports a deleted key.
  EXPECT_EQ(RegQueryValueExA(top.get(), "", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
}

TEST_F(Classes, ReadHandleOfClassesRootCannotWrite) {
  pel::CUniqueHKey root;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, nullptr, 0, KEY_READ, root.put()), ERROR_SUCCESS);
  pel::CUniqueHKey key;
  // The rights of the parent handle decide. Asking for full access on the new key cannot make up
  // for a root opened for reading.
  EXPECT_EQ(RegCreateKeyExA(root.get(), "RegTest.Class", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetString(root.get(), "x", "y"), ERROR_ACCESS_DENIED);
  // A predefined root is not something to release, so closing it just succeeds.
  EXPECT_EQ(RegCloseKey(HKEY_CLASSES_ROOT), ERROR_SUCCESS);
}

// HKEY_USERS holds the current user's key, which is HKEY_CURRENT_USER.
TEST_F(Registry, UsersHoldsTheCurrentUser) {
  const std::string me = pel::RegistryCurrentUserName();
  // The name is built from the numeric user id: for id 1000 it is "S-1-22-1-1000".
  EXPECT_EQ(me, "S-1-22-1-" + std::to_string(::getuid()));
  pel::CUniqueHKey users;
  ASSERT_EQ(RegOpenKeyExA(HKEY_USERS, nullptr, 0, KEY_READ, users.put()), ERROR_SUCCESS);
  EXPECT_EQ(SubKeys(users.get()), (std::vector<std::string>{me}));
  // Opened handle and bare root must give the same list, as they may be handled differently
  // inside.
  EXPECT_EQ(SubKeys(HKEY_USERS), (std::vector<std::string>{me}));
  EXPECT_EQ(ValueNames(HKEY_USERS), (std::vector<std::string>{}));

  HKEY user = Create("", HKEY_CURRENT_USER);
  ASSERT_EQ(SetDword(user, "v", 7), ERROR_SUCCESS);
  RegCloseKey(user);
  pel::CUniqueHKey same;
  // Reaches the key made through HKEY_CURRENT_USER by its longer path. The next steps make a key
  // in the opposite direction, so both names lead to one store.
  ASSERT_EQ(RegOpenKeyExA(HKEY_USERS, (me + "\\" + base_).c_str(), 0, KEY_ALL_ACCESS, same.put()), ERROR_SUCCESS);
  DWORD v = 0, size = sizeof v;
  ASSERT_EQ(RegQueryValueExA(same.get(), "v", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
  EXPECT_EQ(v, 7u);
  pel::CUniqueHKey made;
  ASSERT_EQ(RegCreateKeyExA(HKEY_USERS, (me + "\\" + base_ + "\\Made").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            made.put(), nullptr),
            ERROR_SUCCESS);
  pel::CUniqueHKey inUser;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, (base_ + "\\Made").c_str(), 0, KEY_READ, inUser.put()), ERROR_SUCCESS);

  pel::CUniqueHKey other;
  // HKEY_USERS itself is fixed: no user can be added, no value set on it, and the current user's
  // key cannot be removed from it.
  EXPECT_EQ(RegCreateKeyExA(HKEY_USERS, "S-1-22-1-99999", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, other.put(), nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetDword(HKEY_USERS, "v", 1), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteTreeA(HKEY_USERS, me.c_str()), ERROR_ACCESS_DENIED);
}

// Enumeration by index answers as if each call counted from the start: across the
// batches a handle keeps, with two handles on one key, after writes between the calls
// and in any order of indexes.
TEST_F(Registry, EnumerationByIndexStaysExactAcrossWrites) {
  HKEY key = Create("");
  // Large enough that one handle's listing does not fit in a single batch; the indexes around 256
  // and 300 further down look at places well inside.
  constexpr int kValues = 700, kKeys = 600;
  char name[32];
  ASSERT_EQ(pel::RegistryTransaction(HKEY_LOCAL_MACHINE,
                                     [&] {
                                       for (int i = 0; i < kValues; ++i) {
                                         // Padded to four digits, so that the order by name is
                                         // also the order by number.
                                         std::snprintf(name, sizeof name, "v%04d", i);
                                         // a few large values, so that a batch ends by size too
                                         const std::string data(i % 100 == 7 ? 400000 : 4, 'x');
                                         if (LONG e = RegSetValueExA(key, name, 0, REG_BINARY,
                                                                     reinterpret_cast<const BYTE*>(data.data()),
                                                                     static_cast<DWORD>(data.size())))
                                           return e;
                                       }
                                       for (int i = 0; i < kKeys; ++i) {
                                         // Created from k0599 down to k0000. Subkeys are listed by
                                         // name, so index 0 must still be k0000.
                                         std::snprintf(name, sizeof name, "k%04d", kKeys - 1 - i);
                                         pel::CUniqueHKey sub;
                                         if (LONG e = RegCreateKeyExA(key, name, 0, nullptr, 0, KEY_ALL_ACCESS,
                                                                      nullptr, sub.put(), nullptr))
                                           return e;
                                       }
                                       // The return type is deduced and must be the same at each
                                       // return, hence the cast to the LONG that e has.
                                       return static_cast<LONG>(ERROR_SUCCESS);
                                     }),
            ERROR_SUCCESS);
  // Takes the handle as a parameter, unlike the similar helper above, because two handles on one
  // key are compared.
  auto valueAt = [](HKEY k, DWORD i) {
    char n[32];
    DWORD len = sizeof n;
    const LONG e = RegEnumValueA(k, i, n, &len, nullptr, nullptr, nullptr, nullptr);
    return e == ERROR_SUCCESS ? std::string(n, len) : "<" + std::to_string(e) + ">";
  };
  auto keyAt = [](HKEY k, DWORD i) {
    char n[32];
    DWORD len = sizeof n;
    const LONG e = RegEnumKeyExA(k, i, n, &len, nullptr, nullptr, nullptr, nullptr);
    return e == ERROR_SUCCESS ? std::string(n, len) : "<" + std::to_string(e) + ">";
  };
  auto nth = [](const char* prefix, int i) {
    char n[32];
    std::snprintf(n, sizeof n, "%s%04d", prefix, i);
    return std::string(n);
  };

  // Two handles, read in turns, each in full.
  HKEY second = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, base_.c_str(), 0, KEY_READ, &second), ERROR_SUCCESS);
  // Taking turns means that the rows kept for one handle must not be replaced or moved on by reads
  // through the other.
  for (int i = 0; i < kValues; ++i) {
    ASSERT_EQ(valueAt(key, i), nth("v", i));
    ASSERT_EQ(valueAt(second, i), nth("v", i));
  }
  EXPECT_EQ(valueAt(key, kValues), "<" + std::to_string(ERROR_NO_MORE_ITEMS) + ">");
  for (int i = 0; i < kKeys; ++i) ASSERT_EQ(keyAt(key, i), nth("k", i));
  EXPECT_EQ(keyAt(key, kKeys), "<" + std::to_string(ERROR_NO_MORE_ITEMS) + ">");
  // Any order of indexes.
  for (int i : {650, 3, 299, 300, 256, 255, 699, 0}) EXPECT_EQ(valueAt(second, i), nth("v", i));
  // Jumps backwards and forwards, so a handle cannot count on being asked for the next row.
  for (int i : {599, 0, 257, 256, 1}) EXPECT_EQ(keyAt(second, i), nth("k", i));

  // A write between two calls: the next index counts in the changed list.
  EXPECT_EQ(valueAt(key, 400), nth("v", 400));
  ASSERT_EQ(RegDeleteValueA(key, "v0000"), ERROR_SUCCESS);
  // With v0000 gone each name moves up one place: index 401 was v0401 and is now v0402. Continuing
  // in the old rows would give v0401.
  EXPECT_EQ(valueAt(key, 401), nth("v", 402));
  // Reads a subkey first, so that rows of subkeys are held too when k0000 is deleted.
  EXPECT_EQ(keyAt(key, 300), nth("k", 300));
  ASSERT_EQ(RegDeleteKeyA(key, "k0000"), ERROR_SUCCESS);
  EXPECT_EQ(keyAt(key, 301), nth("k", 302));
  // The other handle's rows were read before that write: its next call counts anew too.
  EXPECT_EQ(valueAt(second, 10), nth("v", 11));
  ASSERT_EQ(RegDeleteValueA(key, "v0001"), ERROR_SUCCESS);
  // Two values are gone by now, so index i is value i + 2, and 11 gives v0013.
  EXPECT_EQ(valueAt(second, 11), nth("v", 13));

  // The key deleted between two calls.
  ASSERT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, base_.c_str()), ERROR_SUCCESS);
  // Rows read earlier may still be held for this handle, but they must not be handed out once the
  // key is gone.
  EXPECT_EQ(valueAt(second, 12), "<" + std::to_string(ERROR_KEY_DELETED) + ">");
  EXPECT_EQ(keyAt(second, 12), "<" + std::to_string(ERROR_KEY_DELETED) + ">");
  RegCloseKey(second);
  RegCloseKey(key);
}

// A key of 10^5 values lists and exports in about linear time. The bound is loose and
// functional (listing by a quadratic walk takes many minutes); bench/registry_bench.cpp
// measures the real figures on 10^6 values.
TEST_F(Registry, LargeKeyListsAndExportsInLinearTime) {
  constexpr int kValues = 100000;
  HKEY key = Create("");
  // One transaction around all writes, so they are stored together. The time limit does not
  // include this part.
  ASSERT_EQ(pel::RegistryTransaction(HKEY_LOCAL_MACHINE,
                                     [&] {
                                       for (int i = 0; i < kValues; ++i) {
                                         const std::string name = "Value" + std::to_string(i);
                                         if (LONG e = SetDword(key, name.c_str(), static_cast<DWORD>(i))) return e;
                                       }
                                       return static_cast<LONG>(ERROR_SUCCESS);
                                     }),
            ERROR_SUCCESS);
  // Started after the filling, so the limit covers the listing and the export alone. steady_clock
  // does not jump when the system time is set.
  const auto start = std::chrono::steady_clock::now();
  int count = 0;
  for (DWORD i = 0;; ++i) {
    char name[32];
    DWORD len = sizeof name, v = 0, size = sizeof v;
    const LONG e = RegEnumValueA(key, i, name, &len, nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size);
    if (e == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(e, ERROR_SUCCESS);
    // Holds because values are listed in the order they were created. By name, "Value10" would
    // come before "Value2".
    ASSERT_EQ(v, i);
    ++count;
  }
  EXPECT_EQ(count, kValues);
  std::string bytes;
  ASSERT_EQ(pel::RegExportKey(HKEY_LOCAL_MACHINE, base_, pel::RegFileFormat::Regedit4, bytes), ERROR_SUCCESS);
  // 99999 is 0x1869f, so the last value has reached the export with its data.
  EXPECT_NE(bytes.find("\"Value99999\"=dword:0001869f"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  RegCloseKey(key);
}
