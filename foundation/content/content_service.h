// The content service of the viewer (start-up clean-up, "is there any recording") and
// the thumbnail folder of the contents.
#pragma once

#include "platform/win/types.h"

#include <string>

class CContentService {
 public:
  CContentService() = default;
  virtual ~CContentService() = default;

  // Rows an earlier run of this device (or of none) left marked as recorded or played
  // lose the marks and their tuner. Rows of other devices stay as they are.
  void ResetStaleRecordingFlags();
  // True when content_data holds at least one row.
  bool ProbeContentTable();
};

// The folder of the contents' thumbnail pictures (common application data, then
// "VELMORA/PELORIN/Thumbnail"); the application-data folder is created when missing, the
// thumbnail folder itself is not.
void MakeThumbnailFolder(std::string& out);
// The thumbnail picture of a content: "<content_id>.bmp" in that folder. Every reader and
// writer of thumbnails takes the path from here.
std::string ThumbnailPath(DWORD contentId);
