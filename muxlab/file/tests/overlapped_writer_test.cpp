// The overlapped writer on real files: preallocation that never shows as data, the tail
// given back at close, the published length, failures that stick, and the sample variant.
#include "muxlab/file/overlapped_file_writer.h"
#include "muxlab/file/tests/pattern.h"
#include "platform/dshow/streaming_interfaces.h"
#include "platform/win/kernel_objects.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace muxlab_test;

struct stat Stat(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st;
}

// Whether the folder's file system reserves space without moving the end of the file.
bool KeepSizeSupported(const std::string& dir) {
  // Tries a 1 MiB reservation on a throwaway file, which is removed whether or not the call
  // worked.
  const std::string probe = dir + "/probe";
  const int fd = open(probe.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  const bool ok = fd >= 0 && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 1 << 20) == 0;
  if (fd >= 0) close(fd);
  unlink(probe.c_str());
  return ok;
}

// Reads the length as a separate reader would, through its own handles. If Open or Read fails, the
// result stays at all ones, so a missing section cannot pass for a published length of 0.
ULONGLONG Published(const std::string& path) {
  CSharedFileLength reader;
  ULONGLONG v = ~0ull;
  if (SUCCEEDED(reader.Open(path))) reader.Read(&v);
  return v;
}

TEST(OverlappedWriter, HundredBytesReserveAStepButTheFileNeverLooksLonger) {
  const std::string path = pel::testkit::RootPath("a.mpg");
  const auto data = Pattern(100);
  COverlappedFileWriter w;
  ASSERT_EQ(w.OpenWrite(path), S_OK);
  ASSERT_EQ(w.WriteOverlapped(data.data(), 100), S_OK);
  // The default growth step: 10 * 1024 * 1024 bytes, reserved by a write of only 100.
  EXPECT_EQ(w.GetAllocatedLength(), 10485760u);
  ULONGLONG pos = 0;
  EXPECT_EQ(w.GetPosition(&pos), S_OK);
  EXPECT_EQ(pos, 100u);
  ASSERT_EQ(w.WaitForWrites(), S_OK);
  const struct stat open = Stat(path);
  EXPECT_EQ(open.st_size, 100);
  if (KeepSizeSupported(pel::testkit::RootPath())) {
    // st_blocks counts units of 512 bytes, so the full step shows as at least 20480 of them, while
    // st_size stays at 100.
    EXPECT_GE(static_cast<ULONGLONG>(open.st_blocks) * 512, 10485760u) << "the step was not reserved";
  }
  EXPECT_EQ(Published(path), 100u);
  w.Close();
  const struct stat closed = Stat(path);
  EXPECT_EQ(closed.st_size, 100);
  // The bound is 1 MiB and not 100 bytes because a file system hands out whole blocks; 100 bytes
  // often occupy 4096.
  EXPECT_LT(static_cast<ULONGLONG>(closed.st_blocks) * 512, 1u << 20) << "the reserved tail was kept";
  EXPECT_EQ(pel::testkit::ReadBytes(path), data);
}

// Pins down the boundary of the growth rule with a step of 4096. The first two writes end at 100 +
// 3995 = 4095 and leave the allocation alone; one more byte makes the end equal to it, and that
// already reserves up to 8192.
TEST(OverlappedWriter, AWriteEndingAtTheAllocatedLengthReservesTheNextStep) {
  const std::string path = pel::testkit::RootPath("step.mpg");
  const auto data = Pattern(8192);
  COverlappedFileWriter w(4096);
  ASSERT_EQ(w.OpenWrite(path), S_OK);
  ASSERT_EQ(w.WriteOverlapped(data.data(), 100), S_OK);
  EXPECT_EQ(w.GetAllocatedLength(), 4096u);
  ASSERT_EQ(w.WriteOverlapped(data.data() + 100, 3995), S_OK);  // ends one byte short
  EXPECT_EQ(w.GetAllocatedLength(), 4096u);
  ASSERT_EQ(w.WriteOverlapped(data.data() + 4095, 1), S_OK);  // ends exactly there
  EXPECT_EQ(w.GetAllocatedLength(), 8192u);
  w.Close();
  // The second step was reserved but never written, so closing leaves 4096 bytes.
  EXPECT_EQ(Stat(path).st_size, 4096);
}

TEST(OverlappedWriter, ManyWritesCompleteInOrderOfTheFileAndArePublished) {
  const std::string path = pel::testkit::RootPath("many.mpg");
  // Declared before the writer and so destroyed after it: queued writes refer to these bytes.
  const auto data = Pattern(3 << 20);
  COverlappedFileWriter w(1 << 20);
  ASSERT_EQ(w.OpenWrite(path), S_OK);
  ULONGLONG at = 0;
  // Yields sizes from 1 to 65521 in a fixed, uneven order: 1, 8, 57, 400, 2801, 19608, 6215 and so
  // on. The loop ends at the first size that no longer fits, so the checks below compare with at
  // and not with the full 3 MiB.
  for (DWORD n = 1; at + n <= data.size(); n = n * 7 % 65521 + 1) {
    ASSERT_EQ(w.WriteOverlapped(data.data() + at, n), S_OK);
    at += n;
  }
  ASSERT_EQ(w.WaitForWrites(), S_OK);
  EXPECT_EQ(w.GetCompletedLength(), at);
  EXPECT_EQ(Published(path), at);
  w.Close();
  EXPECT_EQ(pel::testkit::ReadBytes(path), std::vector<std::uint8_t>(data.begin(), data.begin() + at));
}

TEST(OverlappedWriter, SectionAndMutexNamesFollowThePath) {
  EXPECT_EQ(CSharedFileLength::SectionName("C:\\Rec\\a.mpg"), "Local\\filemapping.//C:/Rec/a.mpg");
  EXPECT_EQ(CSharedFileLength::SectionName("C:/Rec/a.mpg"), "Local\\filemapping.//C:/Rec/a.mpg");
  EXPECT_EQ(CSharedFileLength::MutexName("C:\\Rec\\a.mpg"), "Local\\mutex.//C:/Rec/a.mpg");
  // The objects are the owner's only.
  const std::string path = pel::testkit::RootPath("mode.mpg");
  COverlappedFileWriter w;
  ASSERT_EQ(w.OpenWrite(path), S_OK);
  for (const std::string& name : {CSharedFileLength::SectionName(path), CSharedFileLength::MutexName(path)}) {
    const std::string file = pel::KernelObjectFileName(name.c_str());
    // An empty name would make the mode check below look at no file at all.
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(Stat(file).st_mode & 0777, 0600u) << name;
  }
}

TEST(OverlappedWriter, AnAdoptedDescriptorIsWrittenLikeAnOpenedOne) {
  const std::string path = pel::testkit::RootPath("adopted.mpg");
  const auto data = Pattern(5000);
  const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  COverlappedFileWriter w(1 << 20);
  ASSERT_EQ(w.Attach(fd, path), S_OK);
  EXPECT_EQ(w.Attach(fd, path), S_FALSE);  // the file keeps its descriptor
  ASSERT_EQ(w.WriteOverlapped(data.data(), 5000), S_OK);
  EXPECT_EQ(w.WaitForWrites(), S_OK);
  EXPECT_EQ(Published(path), 5000u);
  w.Close();
  EXPECT_EQ(pel::testkit::ReadBytes(path), data);
}

TEST(OverlappedWriter, SetWrittenLengthStaysWithinTheFile) {
  const std::string path = pel::testkit::RootPath("set.mpg");
  const auto data = Pattern(1000);
  COverlappedFileWriter w;
  ASSERT_EQ(w.OpenWrite(path), S_OK);
  ASSERT_EQ(w.WriteOverlapped(data.data(), 1000), S_OK);
  // The limit is what has been written, not the 10 MiB reserved: 1001 is one byte too far, 1000 is
  // still accepted.
  EXPECT_EQ(w.SetWrittenLength(1001), E_INVALIDARG);
  EXPECT_EQ(w.SetWrittenLength(1000), S_OK);
  EXPECT_EQ(Published(path), 1000u);
  // Going back lowers the published length too, and moves the place where the next write lands.
  EXPECT_EQ(w.SetWrittenLength(400), S_OK);
  EXPECT_EQ(Published(path), 400u);
  ASSERT_EQ(w.WriteOverlapped(data.data(), 10), S_OK);  // overwrites from 400 on
  // Nothing waits for the last write, so the size of 400 + 10 = 410 also shows that Close finishes
  // queued writes. The old bytes from 410 to 999 are gone.
  w.Close();
  const auto bytes = pel::testkit::ReadBytes(path);
  ASSERT_EQ(bytes.size(), 410u);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 10, bytes.begin() + 400));
}

TEST(OverlappedWriter, AFailedWriteSticksAndTheThreadsKeepServing) {
  // On Linux, every write to this device fails for lack of space, which gives a disk-full error
  // without filling a disk.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  const auto data = Pattern(4096);
  COverlappedFileWriter w;
  ASSERT_EQ(w.OpenWrite("/dev/full"), S_OK);
  // Queued before the first failure is known: every one of them is served.
  for (int i = 0; i < 200; ++i) {
    // The failure may or may not be known by the time a later write is queued, so both outcomes
    // are accepted here, but an error must be the disk-full one.
    const HRESULT hr = w.WriteOverlapped(data.data(), 4096);
    if (FAILED(hr)) {
      EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_DISK_FULL));
      break;
    }
  }
  EXPECT_EQ(w.WaitForWrites(), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
  // The first error is kept: even a one-byte write after it is refused with the same code.
  EXPECT_EQ(w.WriteOverlapped(data.data(), 1), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
  EXPECT_EQ(w.GetCompletedLength(), 0u);
  w.Close();
}

TEST(OverlappedWriter, AShortWriteIsAFailureAndIsNotPublished) {
  // The file-size limit makes the system write only part of the write that crosses it.
  const std::string path = pel::testkit::RootPath("limit.mpg");
  const auto data = Pattern(16384);
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default this signal ends the process; when it is ignored, the write returns an error
  // instead.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit low = old;
  // Only the soft limit is lowered, so the old value can be set again below. The third write
  // covers 8192 to 12288, and just 1808 of its bytes fit under 10000.
  low.rlim_cur = 10000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
  // The limit holds for the whole process, so results are collected here and checked after it is
  // restored. For the same reason the block below uses a plain if: a failing ASSERT would return
  // with the limit still low.
  HRESULT status = S_OK;
  ULONGLONG completed = 0, published = 0;
  {
    COverlappedFileWriter w(4096);
    if (SUCCEEDED(w.OpenWrite(path))) {
      for (int i = 0; i < 4; ++i) {
        w.WriteOverlapped(data.data() + 4096 * i, 4096);
        w.WaitForWrites();  // one at a time: the third one is cut by the limit
      }
      status = w.GetStatus();
      completed = w.GetCompletedLength();
      published = Published(path);
    }
  }
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_TRUE(FAILED(status)) << std::hex << status;
  EXPECT_EQ(completed, 8192u);
  EXPECT_EQ(published, 8192u);
  // Closed after the failure: the file ends with the completed prefix.
  EXPECT_EQ(pel::testkit::ReadBytes(path), std::vector<std::uint8_t>(data.begin(), data.begin() + 8192));
}

TEST(OverlappedWriter, ReadGoesOnFromTheWrittenLength) {
  const std::string path = pel::testkit::RootPath("read.mpg");
  const auto data = Pattern(300);
  ASSERT_TRUE(pel::testkit::WriteFile(path, std::string(data.begin(), data.end())));
  COverlappedFileWriter r;
  ASSERT_EQ(r.OpenRead(path), S_OK);
  std::vector<std::uint8_t> buf(200);
  EXPECT_EQ(r.Read(buf.data(), 200), S_OK);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), data.begin()));
  // 300 bytes read in pieces of 200: the first call is full, the second gets the remaining 100 and
  // reports a short read, and the third finds nothing left.
  EXPECT_EQ(r.Read(buf.data(), 200), S_FILEREAD_SHORT);
  EXPECT_EQ(r.GetTransferred(), 100u);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 100, data.begin() + 200));
  EXPECT_EQ(r.Read(buf.data(), 200), E_FILEREAD_END);
  EXPECT_TRUE(r.IsAtEnd());
  EXPECT_EQ(r.WriteOverlapped(data.data(), 1), E_UNEXPECTED);  // not open for writing
}

// A media sample of fixed bytes that counts its references.
class CFakeSample final : public IMediaSample {
 public:
  // The sample only borrows data, which must outlive it. Size and actual length are separate, so a
  // test can claim more data than it writes.
  CFakeSample(BYTE* data, LONG size, LONG actual) : data_(data), size_(size), actual_(actual) {}
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  // Nothing is deleted at zero, because the tests keep their samples on the stack.
  ULONG Release() override { return --refs; }
  HRESULT GetPointer(BYTE** b) override { *b = data_; return S_OK; }
  LONG GetSize() override { return size_; }
  HRESULT GetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
  HRESULT SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
  HRESULT IsSyncPoint() override { return S_FALSE; }
  HRESULT SetSyncPoint(BOOL) override { return S_OK; }
  HRESULT IsPreroll() override { return S_FALSE; }
  HRESULT SetPreroll(BOOL) override { return S_OK; }
  LONG GetActualDataLength() override { return actual_; }
  HRESULT SetActualDataLength(LONG v) override { actual_ = v; return S_OK; }
  HRESULT GetMediaType(AM_MEDIA_TYPE**) override { return S_FALSE; }
  HRESULT SetMediaType(AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT IsDiscontinuity() override { return S_FALSE; }
  HRESULT SetDiscontinuity(BOOL) override { return S_OK; }
  HRESULT GetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  // Starts at 1 for the test's own reference; a return to 1 means that the writer has released
  // whatever it added. Atomic, so the count holds when another thread releases.
  std::atomic<ULONG> refs{1};

 private:
  BYTE* data_;
  LONG size_, actual_;
};

TEST(SampleFileWriter, HoldsEachSampleUntilItsWriteCompleted) {
  const std::string path = pel::testkit::RootPath("samples.mpg");
  auto data = Pattern(2000);
  CSampleFileWriter w;
  ASSERT_EQ(w.OpenWrite(path), S_OK);
  // This variant takes data only together with the sample that holds it.
  EXPECT_EQ(w.WriteOverlapped(data.data(), 1), E_NOTIMPL);
  CFakeSample whole(data.data(), 1000, 1000);
  ASSERT_EQ(w.WriteSample(data.data(), 1000, &whole), S_OK);
  ASSERT_EQ(w.WaitForWrites(), S_OK);
  EXPECT_EQ(whole.refs.load(), 1u);
  // A sample whose data is longer than what was written: noted, and writing goes on.
  CFakeSample longer(data.data() + 1000, 1000, 1000);
  ASSERT_EQ(w.WriteSample(data.data() + 1000, 600, &longer), S_OK);
  // The sample claims 1000 bytes but 600 were written. The mismatch is reported by the wait, yet
  // the next write is still accepted, which brings the file to 1000 + 600 + 400 = 2000 bytes.
  EXPECT_EQ(w.WaitForWrites(), S_FILEREAD_SHORT);
  EXPECT_EQ(longer.refs.load(), 1u);
  EXPECT_EQ(w.WriteSample(data.data() + 1600, 400, &longer), S_OK);
  // Needed before the end of the test: the last write may still hold longer, which is declared
  // after w and would be destroyed before it.
  w.Close();
  EXPECT_EQ(pel::testkit::ReadBytes(path).size(), 2000u);
}

}  // namespace
