// The video file store: the video folder, the video file of a recording's path base, the
// few information-file keys lists need, and the recent-video list of at most 20
// recordings (oldest first, no path twice) kept in
//   HKLM SOFTWARE\VELMORA\pelorin\1.0\VideoFile  "RecentPlayedVideoFileID", "...ID1" .. "...ID19".
// At Load it tidies the video folder: an information file without its video is deleted,
// one with its video is marked finished ("recording" = "0").
#pragma once

#include <string>
#include <vector>

namespace pelsetup2 {

struct VideoFileEntry {
  std::string path;   // as added: the recording's path base as a rule
  std::string title;  // "title" of the information file, at most 259 characters
  bool recording = false;
};

class CVideoFileStore {
 public:
  static constexpr std::size_t kMaxEntries = 20;
  static constexpr char kDefaultFolder[] = "C:\\VideoFile";

  virtual ~CVideoFileStore() = default;
  // The held list, refreshed: entries whose video has gone are dropped, title and state
  // read again; a recording still being written stays only when it is MPEG-2.
  virtual const std::vector<VideoFileEntry>& GetList();

  // HKLM ...\Setting VideoFilePath, read at every call; kDefaultFolder when missing or empty.
  std::string GetFolder() const;
  std::string MakePath(const std::string& name) const;
  // The existing video of a path base: its "ext" first, then AVI, MPG, WMV, ASF, MPEG.
  std::string FindVideoFile(const std::string& base) const;
  VideoFileEntry ReadInfo(const std::string& infoPath) const;
  void Load();
  void Add(const std::string& path, bool save);
  void Save() const;
  // The list as held (no refresh).
  const std::vector<VideoFileEntry>& Entries() const { return list_; }

 private:
  std::vector<VideoFileEntry> list_;
};

// Path helpers of the store (paths may use '\' or '/').
std::string RemoveExtension(const std::string& path);
bool PathExists(const std::string& path);

}  // namespace pelsetup2
