// Folder trees for the installer: a path taken apart into root and folder names, the
// tree created level by level, and the deepest folder opened to every user.
//
// Paths are this platform's: rooted at '/' or relative to the current folder; '\' counts
// as a separator. Drive letters ("D:") and network shares ("\\server\share") do not
// exist here, so such paths are invalid.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace installaid {

struct CSetupPath {
  bool valid = false;
  bool rooted = false;               // starts at '/'
  std::vector<std::string> names;    // folder names, "." dropped and ".." applied
  // The path built back: the root (or nothing for a relative path), the names when
  // withNames, and a closing '/' when closing (a root alone is "/").
  std::string Build(bool withNames = true, bool closing = false) const;
  // The root and the first `count` names.
  std::string Prefix(size_t count) const;
};

// Invalid for an empty path, a drive or share path, an empty folder name (two separators
// in a row) and a ".." above the root or the start of a relative path.
CSetupPath SetupPath(std::string_view path);

// Creates every missing level (default permissions); a path that exists completely
// succeeds without creating anything. False at the first level that cannot be created.
// *createdDeepest (when given) tells whether the deepest folder was made by this call.
bool CreateFolderTree(const CSetupPath& path, bool* createdDeepest = nullptr);

// The whole folder step of CreateDirc; true on success.
bool CreateFolderWithAccess(std::string_view path);

// Shares a folder with every user the way shared writable folders are kept here: everyone
// may create in it and each user removes only what he owns (the sticky bit, as on /tmp);
// what is made inside inherits read and write for owner and group and read for everyone
// else where the file system keeps access lists. Only a folder the call itself created is
// shared: an existing folder (a drive root, "/", a system folder) keeps its own access.
// False when the folder's access cannot be set.
bool GrantEveryone(const std::string& folder);

}  // namespace installaid
