// The MPEG-2 video stream the decoder benchmarks share: 720x480 at about 8 Mbit/s with B
// pictures and interlaced coding, 300 pictures, made once with ffmpeg into /tmp (or the
// file M2V_BENCH_STREAM names). Empty when it cannot be made.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace bench {

inline const std::vector<uint8_t>& M2vStream() {
  static std::vector<uint8_t> data = [] {
    const char* env = std::getenv("M2V_BENCH_STREAM");
    std::string path = env && *env ? env : "/tmp/m2vdec_bench_720x480_8M.m2v";
    std::ifstream probe(path, std::ios::binary);
    if (!probe) {
      const pid_t pid = fork();
      if (pid == 0) {
        execlp("ffmpeg", "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
               "testsrc2=size=720x480:rate=30000/1001,noise=alls=6:allf=t", "-frames:v", "300", "-c:v", "mpeg2video",
               "-b:v", "8M", "-minrate", "8M", "-maxrate", "8M", "-bufsize", "1835k", "-g", "15", "-bf", "2", "-flags",
               "+ildct+ilme", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
      }
      int status = 0;
      waitpid(pid, &status, 0);
    }
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  return data;
}

}  // namespace bench
