// A reader process follows a file that another process writes through the overlapped
// writer, by the shared length alone: it never reads past the published length, every
// byte it reads is the byte that was written, and it ends with the whole file (or, when
// the writer is killed midway, with a consistent prefix).
#include "muxlab/file/shared_file_length.h"
#include "muxlab/file/tests/pattern.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using namespace muxlab_test;

pid_t StartWriter(const std::string& path, std::uint64_t total, unsigned maxChunk, long pauseUs) {
  const std::string prog = std::string(PEL_HELPER_DIR) + "/pattern_writer";
  const std::string t = std::to_string(total), c = std::to_string(maxChunk), p = std::to_string(pauseUs);
  std::vector<char*> argv{const_cast<char*>(prog.c_str()), const_cast<char*>(path.c_str()), const_cast<char*>(t.c_str()),
                          const_cast<char*>(c.c_str()), const_cast<char*>(p.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

std::uint64_t FileSize(int fd) {
  struct stat st {};
  fstat(fd, &st);
  return static_cast<std::uint64_t>(st.st_size);
}

struct Follow {
  std::uint64_t published = 0;  // the last length read
  std::uint64_t checked = 0;    // bytes compared with the pattern
  int status = -1;              // the writer's wait status
  bool ok = true;
};

// Follows the file until the writer has ended; with killAt > 0 kills it once that many
// bytes were published.
Follow FollowWriter(const std::string& path, pid_t writer, CSharedFileLength& length, std::uint64_t killAt) {
  Follow f;
  int fd = -1;
  std::vector<std::uint8_t> buf;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (f.ok && std::chrono::steady_clock::now() < deadline) {
    // Whether the writer has ended is learnt before the length is read, so the last round
    // sees its final length.
    if (!ended && waitpid(writer, &f.status, WNOHANG) == writer) ended = true;
    std::uint64_t len = 0;
    EXPECT_EQ(length.Read(&len), S_OK);
    EXPECT_GE(len, f.published) << "the published length went back";
    if (len < f.published) f.ok = false;
    f.published = len;
    if (fd < 0) fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && len > f.checked) {
      // The file holds at least what was published, and those bytes are the written ones.
      const std::uint64_t size = FileSize(fd);
      EXPECT_GE(size, len) << "published beyond the file's end";
      if (size < len) f.ok = false;
      buf.resize(len - f.checked);
      const ssize_t n = pread(fd, buf.data(), buf.size(), static_cast<off_t>(f.checked));
      EXPECT_EQ(n, static_cast<ssize_t>(buf.size()));
      for (std::uint64_t i = 0; f.ok && i < buf.size(); ++i) {
        if (buf[i] != PatternByte(f.checked + i)) {
          ADD_FAILURE() << "byte " << f.checked + i << " below the published length " << len << " is not the written one";
          f.ok = false;
        }
      }
      f.checked = len;
    }
    if (killAt && !ended && len >= killAt) {
      kill(writer, SIGKILL);
      killAt = 0;
    }
    if (ended) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (!ended) {
    kill(writer, SIGKILL);
    waitpid(writer, &f.status, 0);
    ADD_FAILURE() << "the writer did not end";
  }
  if (fd >= 0) close(fd);
  return f;
}

TEST(SharedLengthFollow, ReaderSeesTheWholeFileAndNeverMore) {
  const std::string path = pel::testkit::RootPath("follow.mpg");
  constexpr std::uint64_t kTotal = 24 << 20;
  // The reader makes the section first; the writer then shares it.
  CSharedFileLength length;
  ASSERT_EQ(length.Create(path), S_OK);
  const pid_t writer = StartWriter(path, kTotal, 256 << 10, 300);
  ASSERT_GT(writer, 0);
  const Follow f = FollowWriter(path, writer, length, 0);
  ASSERT_TRUE(WIFEXITED(f.status));
  EXPECT_EQ(WEXITSTATUS(f.status), 0);
  EXPECT_TRUE(f.ok);
  EXPECT_EQ(f.published, kTotal);
  EXPECT_EQ(f.checked, kTotal);
  // Closed: cut to what was written, with the preallocated tail given back.
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), kTotal);
  EXPECT_EQ(pel::testkit::ReadBytes(path), Pattern(kTotal));
}

TEST(SharedLengthFollow, WriterKilledMidwayLeavesAConsistentPrefix) {
  const std::string path = pel::testkit::RootPath("killed.mpg");
  constexpr std::uint64_t kTotal = 64 << 20;
  CSharedFileLength length;
  ASSERT_EQ(length.Create(path), S_OK);
  const pid_t writer = StartWriter(path, kTotal, 128 << 10, 5000);
  ASSERT_GT(writer, 0);
  const Follow f = FollowWriter(path, writer, length, kTotal / 4);
  ASSERT_TRUE(WIFSIGNALED(f.status)) << "the writer ended before it was killed";
  EXPECT_EQ(WTERMSIG(f.status), SIGKILL);
  EXPECT_TRUE(f.ok);
  EXPECT_GE(f.published, kTotal / 4);
  EXPECT_LT(f.published, kTotal);
  // After the kill: the last published length still lies within the file, and the
  // prefix up to it is the written data.
  std::uint64_t last = 0;
  ASSERT_EQ(length.Read(&last), S_OK);
  const std::vector<std::uint8_t> bytes = pel::testkit::ReadBytes(path);
  ASSERT_GE(bytes.size(), last);
  for (std::uint64_t i = 0; i < last; ++i)
    ASSERT_EQ(bytes[i], PatternByte(i)) << "at " << i;
}

}  // namespace
