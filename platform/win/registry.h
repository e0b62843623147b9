// The registry: keys, values and the Win32 calls that read and write them.
//
// Each hive is one SQLite file (WAL, busy time-out, every write in BEGIN IMMEDIATE), so
// that several processes of the suite share a hive without losing a write:
//   HKEY_LOCAL_MACHINE  pel::FolderPath(pel::Folder::MachineHive) / "machine.reg.db"
//   HKEY_CURRENT_USER   pel::FolderPath(pel::Folder::UserHive)    / "user.reg.db"
//
// The other two roots have no file of their own:
//   HKEY_CLASSES_ROOT   the merged view of HKEY_LOCAL_MACHINE\SOFTWARE\Classes and
//                       HKEY_CURRENT_USER\Software\Classes. A key exists when it exists in
//                       either. A value is read from the user's key when that key holds it,
//                       else from the machine's. Subkeys enumerate as the union of both (in
//                       name order, each once); values as the user's, then the machine's
//                       that the user's key does not hold. Values are written to (and
//                       deleted from) the user's key when that key exists, else the
//                       machine's; new keys are made below the machine's classes. A key
//                       delete removes the user's copy when there is one, else the
//                       machine's (the machine's copy then shows through).
//   HKEY_USERS          holds one subkey, the current user's (pel::RegistryCurrentUserName,
//                       "S-1-22-1-<uid>"), which is HKEY_CURRENT_USER. Other subkeys cannot
//                       be made there.
//
// Each process keeps what it read from a hive while a change count next to the hive
// file ("machine.reg.db-gen", "user.reg.db-gen") shows that no process has written it
// since; every write raises that count before its call returns, so a read never misses
// a write that has returned.
//
// Key paths use '\' separators. Key and value names are compared without regard to ASCII
// case (other bytes exactly) and kept as first written. Text is UTF-8.
//
// Write access to a hive is decided from the hive file's mode bits and owner (or, before
// the file exists, its folder's), the same for every user including root: a hive file
// without write permission bits for the caller is read-only, and any open that asks for
// more than read rights fails with ERROR_ACCESS_DENIED.
//
// Results are Win32 error codes (LONG), ERROR_SUCCESS on success.
#pragma once

#include "platform/win/access_rights.h"
#include "platform/win/hresult.h"
#include "platform/win/types.h"

#include <filesystem>
#include <functional>
#include <string>
#include <utility>

using HKEY = struct HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LSTATUS = LONG;
struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u));
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000003u));

// Access rights: the standard ones are in access_rights.h.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM KEY_WOW64_RES = 0x0300;
inline constexpr REGSAM KEY_READ = (STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY) &
                                   ~SYNCHRONIZE;
inline constexpr REGSAM KEY_WRITE = (STANDARD_RIGHTS_WRITE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY) & ~SYNCHRONIZE;
inline constexpr REGSAM KEY_EXECUTE = KEY_READ;
inline constexpr REGSAM KEY_ALL_ACCESS = (STANDARD_RIGHTS_ALL | KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY |
                                          KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY | KEY_CREATE_LINK) &
                                         ~SYNCHRONIZE;

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_LINK = 6;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_RESOURCE_LIST = 8;
inline constexpr DWORD REG_FULL_RESOURCE_DESCRIPTOR = 9;
inline constexpr DWORD REG_RESOURCE_REQUIREMENTS_LIST = 10;
inline constexpr DWORD REG_QWORD = 11;
inline constexpr DWORD REG_QWORD_LITTLE_ENDIAN = 11;

// Options and dispositions of RegCreateKeyExA.
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_OPTION_VOLATILE = 1;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Limits: a key name component, a value name, a value's data and the depth of a path.
inline constexpr DWORD kRegMaxKeyNameLength = 255;
inline constexpr DWORD kRegMaxValueNameLength = 16383;
inline constexpr DWORD kRegMaxValueDataSize = 16 * 1024 * 1024;
inline constexpr DWORD kRegMaxKeyDepth = 512;

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM samDesired, PHKEY result);
LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options, REGSAM samDesired,
                        LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition);
LSTATUS RegCloseKey(HKEY key);

// data null with size non-null asks the size; a short buffer gives ERROR_MORE_DATA and the
// size needed. String sizes count their terminator(s).
LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);
// Strings (REG_SZ, REG_EXPAND_SZ) are stored with their terminator, multi-strings with the
// closing empty item, whether or not the caller's size counted them.
LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LSTATUS RegDeleteValueA(HKEY key, LPCSTR valueName);
// Only a key without subkeys; one with subkeys gives ERROR_ACCESS_DENIED.
LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey);
// The subkey with everything below it; with subKey null, every value and subkey of key.
LSTATUS RegDeleteTreeA(HKEY key, LPCSTR subKey);

// Subkeys in the order of their names compared without regard to case; nameLength in
// characters, with the terminator on input and without it on output. Each index counts
// in the key as it is at the call; a handle reads ahead in batches that serve its next
// indexes until the hive changes, so listing n entries from 0 up takes O(n log n).
LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD reserved, LPSTR keyClass,
                      LPDWORD classLength, FILETIME* lastWriteTime);
// Values in the order they were first created.
LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameLength, LPDWORD reserved,
                      LPDWORD type, LPBYTE data, LPDWORD dataSize);
LSTATUS RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classLength, LPDWORD reserved, LPDWORD subKeys,
                         LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values,
                         LPDWORD maxValueNameLength, LPDWORD maxValueLength, LPDWORD securityDescriptorSize,
                         FILETIME* lastWriteTime);

namespace pel {

// Owns one open key handle and closes it with RegCloseKey. The predefined roots may be
// held too (closing them does nothing).
//   pel::CUniqueHKey key;
//   if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, key.put()) == ERROR_SUCCESS) ...
class CUniqueHKey {
 public:
  CUniqueHKey() = default;
  explicit CUniqueHKey(HKEY key) : key_(key) {}
  ~CUniqueHKey() { reset(); }
  CUniqueHKey(CUniqueHKey&& other) noexcept : key_(other.release()) {}
  CUniqueHKey& operator=(CUniqueHKey&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  CUniqueHKey(const CUniqueHKey&) = delete;
  CUniqueHKey& operator=(const CUniqueHKey&) = delete;

  HKEY get() const { return key_; }
  explicit operator bool() const { return key_ != nullptr; }
  // Gives the handle up without closing it.
  HKEY release() { return std::exchange(key_, nullptr); }
  void reset(HKEY key = nullptr) {
    if (key_) RegCloseKey(key_);
    key_ = key;
  }
  // Closes what is held and gives the place for a call that opens a key into it.
  PHKEY put() {
    reset();
    return &key_;
  }

 private:
  HKEY key_ = nullptr;
};

// The name of the current user's subkey of HKEY_USERS: "S-1-22-1-<uid>".
std::string RegistryCurrentUserName();

// The hive file of a predefined root (HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER); empty for
// any other handle. Tests make a hive read-only with a chmod of this file.
std::filesystem::path RegistryHivePath(HKEY root);

// Closes the connections this process keeps to the hive files, so that the next call
// opens them again (after the instance root changed, or a hive file was replaced).
// Call it with no key handle open: a handle names its key within one hive file.
void RegistryCloseHives();

// Runs fn as one write transaction of the hive of root (HKEY_LOCAL_MACHINE or
// HKEY_CURRENT_USER): the registry writes that fn makes on that hive from this thread
// are kept only when fn returns ERROR_SUCCESS and the commit succeeds; otherwise none
// of them is. Other threads and processes wait for the hive meanwhile. Returns fn's
// result, or the error that kept the transaction from starting or committing.
LSTATUS RegistryTransaction(HKEY root, const std::function<LSTATUS()>& fn);

}  // namespace pel
