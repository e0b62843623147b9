// Small media files made by ffmpeg for the tests, once per test program, in the
// instance root: two seconds of a 320x240 test picture at 25 fps and a 440 Hz tone.
#pragma once

#include "testkit/testkit.h"

#include <filesystem>
#include <map>
#include <string>

namespace mediat {

struct MadeFile {
  const char* name;
  std::vector<std::string> codecArgs;
};

// The path of the file made with these ffmpeg output arguments ("" when ffmpeg failed).
inline std::string MakeMediaFile(const std::string& name, const std::vector<std::string>& codecArgs,
                                 double seconds = 2.0) {
  const std::string path = pel::testkit::RootPath(name);
  if (std::filesystem::exists(path)) return path;
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y",
                                   "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=" + std::to_string(seconds),
                                   "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds)};
  argv.insert(argv.end(), codecArgs.begin(), codecArgs.end());
  argv.push_back(path);
  auto r = pel::testkit::RunProgram(argv);
  return r.exitCode == 0 ? path : "";
}

inline std::string MpegProgramFile() {
  return MakeMediaFile("ps.mpg", {"-c:v", "mpeg2video", "-b:v", "2M", "-c:a", "mp2", "-b:a", "192k", "-ac", "2", "-f", "vob"});
}
inline std::string AviFile() {
  return MakeMediaFile("clip.avi", {"-c:v", "mpeg4", "-vtag", "XVID", "-c:a", "libmp3lame", "-b:a", "128k", "-ac", "2"});
}
inline std::string Mp4File() {
  return MakeMediaFile("clip.mp4", {"-c:v", "libx264", "-preset", "veryfast", "-bf", "0", "-c:a", "aac", "-ac", "2"});
}
inline std::string WmvFile() {
  return MakeMediaFile("clip.wmv", {"-c:v", "wmv2", "-b:v", "1M", "-c:a", "wmav2", "-b:a", "128k", "-ac", "2"});
}

}  // namespace mediat
