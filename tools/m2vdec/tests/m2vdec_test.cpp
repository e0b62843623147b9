// m2vdec as a person runs it: real streams made by ffmpeg, ffmpeg's decoding as the
// oracle, the exit status and the message on standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mpegcodec/tests/stream_support.h"

namespace {

using namespace m2vtest;

const std::string kTool = std::string(PEL_BINARY_DIR) + "/tools/m2vdec/m2vdec";

struct Outcome {
  int status = -1;        // exit status, -1 when it did not exit
  long maxResidentKb = 0;
  std::string errors;     // standard error
};

Outcome RunTool(const std::vector<std::string>& args, const std::string& dir) {
  Outcome o;
  const std::string errPath = dir + "/stderr.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) ::dup2(fd, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return o;
  if (WIFEXITED(status)) o.status = WEXITSTATUS(status);
  o.maxResidentKb = usage.ru_maxrss;
  const std::vector<uint8_t> e = ReadFile(errPath);
  o.errors.assign(e.begin(), e.end());
  return o;
}

std::string Encode(const std::string& dir, const std::string& name, const std::string& source,
                   std::vector<std::string> args) {
  const std::string path = dir + "/" + name;
  std::vector<std::string> enc = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source};
  enc.insert(enc.end(), args.begin(), args.end());
  enc.push_back(path);
  return RunProgram(enc) ? path : std::string();
}

TEST(M2vdecTest, Mpeg1VideoIsRefusedAsNotMpeg2) {
  const std::string dir = WorkDir();
  const std::string in = Encode(dir, "m1.m1v", "testsrc2=size=176x144:rate=25",
                                {"-frames:v", "5", "-c:v", "mpeg1video"});
  ASSERT_FALSE(in.empty());
  const Outcome o = RunTool({kTool, in, dir + "/m1.yuv"}, dir);
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.errors.find("MPEG-1"), std::string::npos) << o.errors;
  EXPECT_NE(o.errors.find("not MPEG-2"), std::string::npos) << o.errors;
}

TEST(M2vdecTest, InputWithoutPicturesIsAnError) {
  const std::string dir = WorkDir();
  for (const std::vector<uint8_t>& bytes : {std::vector<uint8_t>{}, std::vector<uint8_t>(5000, 0x47)}) {
    const std::string in = dir + "/junk.bin";
    WriteFile(in, bytes);
    const Outcome o = RunTool({kTool, in, dir + "/junk.yuv"}, dir);
    EXPECT_EQ(o.status, 1) << bytes.size();
    EXPECT_NE(o.errors.find("no picture"), std::string::npos) << o.errors;
  }
}

// A full disk is a failure with the reason, not a success with a short file; a pipe
// gets every byte a file gets.
TEST(M2vdecTest, WriteFailureIsReportedAndPipesGetEveryByte) {
  const std::string dir = WorkDir();
  const std::string in = Encode(dir, "w.m2v", "testsrc2=size=176x144:rate=25", {"-frames:v", "8", "-c:v", "mpeg2video"});
  ASSERT_FALSE(in.empty());
  const Outcome full = RunTool({kTool, in, "/dev/full"}, dir);
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.errors.find("cannot write /dev/full: No space left on device"), std::string::npos) << full.errors;

  const Outcome file = RunTool({kTool, in, dir + "/w.yuv"}, dir);
  ASSERT_EQ(file.status, 0) << file.errors;
  const std::string piped = dir + "/w_piped.yuv";
  ASSERT_TRUE(RunProgram({"sh", "-c", "'" + kTool + "' '" + in + "' /dev/stdout 2>/dev/null | cat > '" + piped + "'"}));
  const std::vector<uint8_t> a = ReadFile(dir + "/w.yuv"), b = ReadFile(piped);
  EXPECT_EQ(a.size(), static_cast<size_t>(176 * 144 * 3 / 2 * 8));
  EXPECT_TRUE(a == b) << a.size() << " " << b.size();
}

TEST(M2vdecTest, MemoryFollowsTheSequenceSize) {
  // One 720x480 picture needs its frame store and picture buffers of about 1.6 MB
  // each, not buffers for the largest picture the tool takes.
  const std::string dir = WorkDir();
  const std::string in = Encode(dir, "one.m2v", "testsrc2=size=720x480:rate=25", {"-frames:v", "1", "-c:v", "mpeg2video"});
  ASSERT_FALSE(in.empty());
  const Outcome o = RunTool({kTool, in, dir + "/one.yuv"}, dir);
  ASSERT_EQ(o.status, 0) << o.errors;
  EXPECT_NE(o.errors.find("1 pictures"), std::string::npos) << o.errors;
  EXPECT_LT(o.maxResidentKb, 24 * 1024);
}

TEST(M2vdecTest, PicturesLargerThanTheFirstSequenceAnnouncesStillDecode) {
  // A small sequence, then a 720x480 one of intra pictures at the finest quantiser on
  // noise: each coded picture is larger than the raw picture and far above 512 KiB.
  const std::string dir = WorkDir();
  const std::string small = Encode(dir, "small.m2v", "testsrc2=size=176x144:rate=25",
                                   {"-frames:v", "4", "-c:v", "mpeg2video", "-bf", "2"});
  const std::string big = Encode(dir, "big.m2v", "testsrc2=size=720x480:rate=25,noise=alls=100:allf=t+u",
                                 {"-frames:v", "3", "-c:v", "mpeg2video", "-g", "1", "-qscale:v", "1", "-qmin", "1"});
  ASSERT_FALSE(small.empty());
  ASSERT_FALSE(big.empty());
  std::vector<uint8_t> both = ReadFile(small);
  const std::vector<uint8_t> b = ReadFile(big);
  ASSERT_GT(b.size(), 3u * 720 * 480 * 3 / 2);
  both.insert(both.end(), b.begin(), b.end());
  const std::string in = dir + "/both.m2v", out = dir + "/both.yuv", ref = dir + "/big.yuv";
  WriteFile(in, both);
  const Outcome o = RunTool({kTool, in, out}, dir);
  ASSERT_EQ(o.status, 0) << o.errors;
  EXPECT_NE(o.errors.find("7 pictures"), std::string::npos) << o.errors;
  ASSERT_TRUE(RunProgram({"ffmpeg", "-v", "error", "-y", "-i", big, "-f", "rawvideo", "-pix_fmt", "yuv420p", ref}));
  const std::vector<uint8_t> ours = ReadFile(out), theirs = ReadFile(ref);
  const size_t smallBytes = 4 * 176 * 144 * 3 / 2, fb = 720 * 480 * 3 / 2;
  ASSERT_EQ(theirs.size(), 3 * fb);
  ASSERT_EQ(ours.size(), smallBytes + 3 * fb);
  for (size_t i = 0; i < 3; ++i)
    EXPECT_GE(Psnr(ours.data() + smallBytes + i * fb, theirs.data() + i * fb, fb), 48.0) << "picture " << i;
}

// --simd picks the instruction set: every level the processor has decodes a 4:2:2
// interlaced stream with B pictures to the same bytes, a level above the processor's
// falls back and says which one it uses, and an unknown name is refused.
TEST(M2vdecTest, SimdOptionChoosesTheLevelAndEveryLevelDecodesAlike) {
  const std::string dir = WorkDir();
  const std::string in = Encode(dir, "s.m2v", "testsrc2=size=352x288:rate=25,noise=alls=8:allf=t",
                                {"-frames:v", "12", "-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-b:v", "4M", "-g",
                                 "6", "-bf", "2", "-flags", "+ildct+ilme"});
  ASSERT_FALSE(in.empty());
  const Outcome base = RunTool({kTool, in, dir + "/s.yuv"}, dir);
  ASSERT_EQ(base.status, 0) << base.errors;
  const std::vector<uint8_t> expected = ReadFile(dir + "/s.yuv");
  ASSERT_EQ(expected.size(), static_cast<size_t>(352 * 288 * 2 * 12));
  for (const char* level : {"plain", "sse2", "avx2", "avx512"}) {
    const std::string out = dir + "/s_" + level + ".yuv";
    const Outcome o = RunTool({kTool, std::string("--simd=") + level, in, out}, dir);
    ASSERT_EQ(o.status, 0) << level << ": " << o.errors;
    EXPECT_NE(o.errors.find("m2vdec: instruction set "), std::string::npos) << o.errors;
    EXPECT_NE(o.errors.find("12 pictures"), std::string::npos) << o.errors;
    EXPECT_TRUE(ReadFile(out) == expected) << level;
  }
  const Outcome plain = RunTool({kTool, "--simd=plain", in, dir + "/p.yuv"}, dir);
  EXPECT_NE(plain.errors.find("instruction set plain\n"), std::string::npos) << plain.errors;
  const Outcome bad = RunTool({kTool, "--simd=mmx", in, dir + "/bad.yuv"}, dir);
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.errors.find("unknown instruction set in --simd=mmx"), std::string::npos) << bad.errors;
}

}  // namespace
