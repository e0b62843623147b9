// What the AVI writer's tests share: running ffmpeg and ffprobe, making MPEG-4, MP3 and
// PCM inputs with ffmpeg, and a small RIFF reader for the layout of the files written.
#pragma once

#include "filters/AviSink/avi_format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace avitest {

inline std::string Root() {
  const char* r = std::getenv("PELORIN_ROOT");
  return r && *r ? r : "/tmp";
}

struct RunResult {
  int status = -1;
  std::string out;
};

// Runs a shell command; its standard output (and standard error when asked) comes back.
inline RunResult Run(const std::string& command, bool withStderr = true) {
  RunResult r;
  FILE* p = ::popen((command + (withStderr ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  r.status = ::pclose(p);
  return r;
}

inline std::vector<BYTE> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(f), {});
}

inline DWORD Le32(const std::vector<BYTE>& b, size_t at) {
  DWORD v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// A data chunk found in a file's "movi" list through its index.
struct IndexedChunk {
  DWORD id;
  DWORD flags;
  std::vector<BYTE> data;
};

// The chunks of an AVI file in index order (its idx1 offsets taken from the "movi"
// FOURCC or from the file start, whichever the first entry fits).
inline std::vector<IndexedChunk> IndexedChunks(const std::vector<BYTE>& f) {
  std::vector<IndexedChunk> out;
  size_t movi = 0, idx = 0;
  DWORD idxSize = 0;
  for (size_t pos = 12; pos + 8 <= f.size();) {
    const DWORD id = Le32(f, pos), size = Le32(f, pos + 4);
    if (id == avisink::Fourcc("LIST") && Le32(f, pos + 8) == avisink::Fourcc("movi")) movi = pos + 8;
    if (id == avisink::Fourcc("idx1")) {
      idx = pos + 8;
      idxSize = size;
    }
    pos += 8 + size + (size & 1);
  }
  if (!movi || !idx) return out;
  const size_t base = (idxSize >= 16 && Le32(f, idx + 8) < movi) ? movi : 0;
  for (size_t e = idx; e + 16 <= idx + idxSize; e += 16) {
    const size_t at = base + Le32(f, e + 8);
    const DWORD len = Le32(f, e + 12);
    if (at + 8 + len > f.size()) break;
    out.push_back({Le32(f, e), Le32(f, e + 4), std::vector<BYTE>(f.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                                                   f.begin() + static_cast<std::ptrdiff_t>(at + 8 + len))});
  }
  return out;
}

// The position of the "LIST" header of the "movi" list, or 0.
inline size_t MoviListPosition(const std::vector<BYTE>& f) {
  for (size_t pos = 12; pos + 12 <= f.size();) {
    const DWORD id = Le32(f, pos), size = Le32(f, pos + 4);
    if (id == avisink::Fourcc("LIST") && Le32(f, pos + 8) == avisink::Fourcc("movi")) return pos;
    if (id == avisink::Fourcc("LIST") && Le32(f, pos + 8) == avisink::Fourcc("hdrl")) {
      pos += 8 + size;
      continue;
    }
    pos += 8 + size + (size & 1);
  }
  return 0;
}

// MPEG-4 frames made by ffmpeg (a key frame every `gop`), read out of its AVI.
struct VideoFrames {
  int width = 0, height = 0;
  std::vector<IndexedChunk> frames;
};
inline VideoFrames MakeMpeg4(int count, int gop, int width = 320, int height = 240, const char* extra = "") {
  const std::string path = Root() + "/src_mpeg4.avi";
  const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=" + std::to_string(width) + "x" +
                          std::to_string(height) + ":rate=24000/1001 -frames:v " + std::to_string(count) +
                          " -c:v mpeg4 -bf 0 -g " + std::to_string(gop) + " " + extra + " " + path;
  EXPECT_EQ(Run(cmd).status, 0) << cmd;
  VideoFrames v;
  v.width = width;
  v.height = height;
  for (auto& c : IndexedChunks(ReadFile(path)))
    if ((c.id >> 16) == (avisink::Fourcc("00dc") >> 16)) v.frames.push_back(std::move(c));
  return v;
}

// A raw file made by ffmpeg from a lavfi source.
inline std::vector<BYTE> MakeRaw(const std::string& args, const std::string& name) {
  const std::string path = Root() + "/" + name;
  const std::string cmd = "ffmpeg -v error -y " + args + " " + path;
  EXPECT_EQ(Run(cmd).status, 0) << cmd;
  return ReadFile(path);
}

// ffmpeg decodes the whole file without a complaint.
inline std::string DecodeErrors(const std::string& path) {
  return Run("ffmpeg -v error -i '" + path + "' -f null - ").out;
}

// ffprobe's count of decoded frames (video) or packets of one stream.
inline long Probe(const std::string& path, const std::string& stream, const std::string& entry) {
  const RunResult r = Run("ffprobe -v error -select_streams " + stream + " -count_frames -count_packets -show_entries stream=" +
                          entry + " -of default=nw=1:nk=1 '" + path + "'", false);
  return r.out.empty() ? -1 : std::atol(r.out.c_str());
}

}  // namespace avitest
