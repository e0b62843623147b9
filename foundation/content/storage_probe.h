// What the storage choice asks of the file systems: the "drive" a folder lies on (on
// Linux its file system, named by the mount point) and the free space there. Tests put
// a probe of their own in place of the real one.
#pragma once

#include "platform/win/types.h"

#include <string>

class IStorageProbe {
 public:
  virtual ~IStorageProbe() = default;
  // The mount point of the file system that holds the folder (or, for a folder still to
  // be made, its parent); empty when neither the folder nor its parent exists.
  virtual std::string RootOf(const std::string& folder) = 0;
  // The bytes the caller may still write on the file system of path; false with errno
  // set when that cannot be asked.
  virtual bool FreeBytes(const std::string& path, ULONGLONG& bytes) = 0;
};

// The probe in use: the real file systems unless a test set another (null restores).
IStorageProbe& GetStorageProbe();
void SetStorageProbe(IStorageProbe* probe);
