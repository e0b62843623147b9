// Where the suite keeps its files: every folder comes from here.
//
// With PELORIN_ROOT set, everything lives below that one folder (each test and the
// demo make their own root):
//   machine/machine.reg.db   HKEY_LOCAL_MACHINE
//   user/user.reg.db         HKEY_CURRENT_USER
//   machine/data/            common application data (database, thumbnails, EPG cache)
//   install/                 install folder (INI files, pages, skins)
//   tmp/                     temp folder
//   run/                     named kernel objects and thread-message endpoints (0700)
//   user/Desktop, user/Pictures, machine/Pictures, programs/, programs/common/
// Without it the XDG folders of the user are used (see paths.cpp).
//
// The suite's code builds many paths from pieces written with '\' separators; the
// helpers below join such pieces onto a Linux path with '/'.
#pragma once

#include "platform/win/hresult.h"
#include "platform/win/types.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace pel {

enum class Folder {
  MachineHive,      // folder of the HKEY_LOCAL_MACHINE hive file
  UserHive,         // folder of the HKEY_CURRENT_USER hive file
  CommonAppData,
  Install,
  Temp,
  Runtime,
  Desktop,
  Pictures,
  CommonPictures,
  ProgramFiles,
  ProgramFilesCommon,
};

// PELORIN_ROOT, or empty when it is not set.
std::filesystem::path InstanceRoot();

// The folder; it is not created.
std::filesystem::path FolderPath(Folder folder);

// The folder, created with every missing level (Runtime with mode 0700).
// Returns an empty path when it cannot be created.
std::filesystem::path EnsureFolderPath(Folder folder);

// Creates a folder with every missing level; true when it exists afterwards.
bool EnsureDirectory(const std::filesystem::path& dir, std::filesystem::perms perms =
                                                           std::filesystem::perms::owner_all |
                                                           std::filesystem::perms::group_read |
                                                           std::filesystem::perms::group_exec |
                                                           std::filesystem::perms::others_read |
                                                           std::filesystem::perms::others_exec);

// Turns a path written with '\' separators into one with '/'; a leading drive letter
// ("C:") is kept as it stands. Paths that already use '/' are returned unchanged.
std::string ToNativePath(std::string_view path);

// Appends a piece (which may hold '\' or '/' separators) to a folder path with one
// separator between them.
std::string PathJoin(std::string_view base, std::string_view more);

// The same with a trailing separator ensured first, as the suite's folder texts keep it.
std::string WithTrailingSeparator(std::string_view path);

}  // namespace pel

// Shell and kernel calls that answer special folders.
inline constexpr int CSIDL_DESKTOP = 0x0000;
inline constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
inline constexpr int CSIDL_APPDATA = 0x001A;
inline constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
inline constexpr int CSIDL_COMMON_APPDATA = 0x0023;
inline constexpr int CSIDL_MYPICTURES = 0x0027;
inline constexpr int CSIDL_PROGRAM_FILES = 0x0026;
inline constexpr int CSIDL_PROGRAM_FILES_COMMON = 0x002B;
inline constexpr int CSIDL_COMMON_PICTURES = 0x0036;
inline constexpr int CSIDL_FLAG_CREATE = 0x8000;

// Writes the folder (at most MAX_PATH bytes with the terminator) to path; TRUE on success.
BOOL SHGetSpecialFolderPathA(HWND owner, char* path, int csidl, BOOL create);
// S_OK, or E_INVALIDARG for an unknown folder, E_FAIL when it does not exist and is not created.
HRESULT SHGetFolderPathA(HWND owner, int csidl, HANDLE token, DWORD flags, char* path);
// The temp folder with a trailing '/', as many bytes as written (without the terminator),
// or the size needed when the buffer is too small.
DWORD GetTempPathA(DWORD bufferLength, char* buffer);
