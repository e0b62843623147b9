/*
 * Checks the exception classes, the turning of errors into result codes, the file wrapper and the
 * data buffers. Much of it pins down limits and ownership: how long a text may be, when a read
 * counts as the end, and who must close a descriptor or keep the bytes alive. The file tests share
 * a fixture that supplies a temporary path and removes it afterwards. Steps within a test depend
 * on the state the earlier ones left.
 */
#include "muxlab/mpeg_errors.h"
#include "muxlab/win32_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace {

TEST(Exceptions, TextFieldsKeepTheirSizeOrTheNotice) {
  struct Case {
    size_t length;
    bool whole;
  };
  bank::Exception e;
  EXPECT_EQ(e.Name(), "未定義のエラー");
  // The longest message kept is 4095 bytes. One byte more and the whole text is replaced by a
  // notice, not cut short. Name and file name have the same kind of limit, at 2047 and 259.
  for (auto [n, whole] : {Case{4095, true}, Case{4096, false}}) {
    e.SetMessage(std::string(n, 'm'));
    EXPECT_EQ(e.Message() == std::string(n, 'm'), whole) << n;
    if (!whole) {
      EXPECT_EQ(e.Message(), "長すぎて保持できません。");
    }
  }
  for (auto [n, whole] : {Case{2047, true}, Case{2048, false}}) {
    e.SetName(std::string(n, 'n'));
    EXPECT_EQ(e.Name().size() == n, whole) << n;
  }
  for (auto [n, whole] : {Case{259, true}, Case{260, false}}) {
    e.SetFile(std::string(n, 'f'));
    EXPECT_EQ(e.File().size() == n, whole) << n;
  }
  // Lengths count bytes of the ANSI code page: 2047 bytes there is 1023 kana and one
  // ASCII letter, though the UTF-8 form is longer.
  std::string kana;
  // One kana takes 2 bytes in the code page and 3 in UTF-8, so this name counts as 2047 bytes
  // although the string holds 3070.
  for (int i = 0; i < 1023; ++i) kana += "あ";
  e.SetName(kana + "x");
  EXPECT_EQ(e.Name(), kana + "x");
}

TEST(Exceptions, BitStreamMessagesAndTrace) {
  bank::BitStreamException syntax(E_MPEG_SYNTAX);
  // A syntax error has its code in hex as the message, while the boundary error has a fixed text.
  EXPECT_EQ(syntax.Message(), "0x80040400");
  EXPECT_EQ(syntax.Name(), "CMpegMultiplexerException");
  EXPECT_EQ(syntax.hr(), E_MPEG_SYNTAX);
  bank::BitStreamException boundary(E_BITSTREAM_BOUNDARY);
  EXPECT_EQ(boundary.Message(), "処理が境界を超えました。");
  MPEG::MpegException m(E_MPEG_SYNTAX);
  EXPECT_EQ(m.TraceText(), "(0): [MpegException] \n");
  MPEG::MpegException copy = m;
  copy.SetFile("mpegfunc");
  copy.SetLine(12);
  copy.SetMessage("x");
  EXPECT_EQ(copy.TraceText(), "mpegfunc(12): [MpegException] x\n");
}

TEST(Exceptions, GuardedTurnsEveryExceptionIntoAResult) {
  // The lambdas spell out their return type because a body that only throws would otherwise be
  // deduced as void.
  EXPECT_EQ(MPEG::Guarded([]() -> HRESULT { bank::ThrowBitStream(E_BITSTREAM_BOUNDARY, "u", 1); }),
            E_BITSTREAM_BOUNDARY);
  EXPECT_EQ(MPEG::Guarded([]() -> HRESULT { MPEG::ThrowMpeg(MPEG::kZeroPacketLength, "u", 1); }), E_MPEG_SYNTAX);
  // Even a thrown value that is no exception class must not escape; it counts as a syntax error.
  // Memory shortage keeps a code of its own, and a returned S_FALSE passes through unchanged.
  EXPECT_EQ(MPEG::Guarded([]() -> HRESULT { throw 42; }), E_MPEG_SYNTAX);
  EXPECT_EQ(MPEG::Guarded([]() -> HRESULT { throw std::bad_alloc(); }), E_OUTOFMEMORY);
  EXPECT_EQ(MPEG::Guarded([]() -> HRESULT { return S_FALSE; }), S_FALSE);
}

TEST(Exceptions, Win32ErrorsBecomeHResults) {
  SetLastError(ERROR_FILE_NOT_FOUND);
  // 0x80070002 is the Win32 facility with error code 2. A last error of 0 maps to S_OK and so does
  // not look like a failure.
  EXPECT_EQ(HResultFromLastError(), H(0x80070002));
  SetLastError(0);
  EXPECT_EQ(HResultFromLastError(), S_OK);
}

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    // The process id keeps test processes that run side by side from using the same file.
    path_ = (std::filesystem::path(tmp ? tmp : "/tmp") / ("win32file_" + std::to_string(getpid()))).string();
  }
  // Removing a path that does not exist is no error, so tests that never create the file can use
  // the fixture too.
  void TearDown() override { std::filesystem::remove(path_); }
  std::string path_;
};

TEST_F(FileTest, ReadsShortThenAtEnd) {
  CWin32File w;
  ASSERT_EQ(w.OpenWrite(path_), S_OK);
  EXPECT_EQ(w.Write("0123456789", 10), S_OK);
  EXPECT_EQ(w.GetTransferred(), 10u);
  w.Close();

  CWin32File f;
  ASSERT_EQ(f.OpenRead(path_), S_OK);
  ULONGLONG size = 0;
  EXPECT_EQ(f.GetSize(&size), S_OK);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(f.GetSize(nullptr), E_POINTER);
  char buf[8];
  EXPECT_EQ(f.Read(buf, 8), S_OK);
  // Only 2 of the 10 bytes are left, so the read is short but still delivers them. The end is
  // flagged by the next read, which gets nothing; the fill loop in ProbeSystemStreamFile stops on
  // that code.
  EXPECT_EQ(f.Read(buf, 8), S_FILEREAD_SHORT);
  EXPECT_EQ(f.GetTransferred(), 2u);
  EXPECT_FALSE(f.IsAtEnd());
  EXPECT_EQ(f.Read(buf, 8), E_FILEREAD_END);
  EXPECT_TRUE(f.IsAtEnd());
  // Clears the end flag before the file is used again.
  EXPECT_EQ(f.ResetState(), S_OK);
  EXPECT_FALSE(f.IsAtEnd());
  EXPECT_EQ(f.Seek(3), S_OK);
  ULONGLONG pos = 0;
  EXPECT_EQ(f.Tell(&pos), S_OK);
  EXPECT_EQ(pos, 3u);
  // One byte back from the end is offset 9, which holds the digit 9.
  EXPECT_EQ(f.Seek(-1, FILE_END), S_OK);
  EXPECT_EQ(f.Read(buf, 1), S_OK);
  EXPECT_EQ(buf[0], '9');
}

TEST_F(FileTest, MissingFileAndAttach) {
  CWin32File f;
  EXPECT_EQ(f.OpenRead(path_ + ".missing"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(f.IsOpen());
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(f.Attach(fd, "/dev/null"), S_OK);
  EXPECT_TRUE(f.IsOpen());
  const int other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // A refused descriptor still belongs to the caller, which is why the test closes it itself.
  EXPECT_EQ(f.Attach(other, "x"), S_FALSE);  // the held descriptor is kept
  EXPECT_EQ(f.GetHandle(), fd);
  EXPECT_EQ(f.GetName(), "/dev/null");
  ::close(other);
  // Detach gives the descriptor back open, and closing it is then up to the caller.
  EXPECT_EQ(f.Detach(), fd);
  EXPECT_FALSE(f.IsOpen());
  ::close(fd);
}

TEST(Buffers, TakeHandsOutPiecesThenFails) {
  BYTE data[10];
  for (int i = 0; i < 10; ++i) data[i] = static_cast<BYTE>(i);
  CPacketPayload p;
  ASSERT_EQ(p.Set(data, 10, 1), S_OK);
  const BYTE* out = nullptr;
  DWORD taken = 0;
  EXPECT_EQ(p.Take(4, &out, &taken), S_OK);
  EXPECT_EQ(taken, 4u);
  EXPECT_EQ(p.Take(4, &out, &taken), S_OK);
  EXPECT_EQ(out[0], 4);
  // The 10 bytes go out as 4, 4 and 2. S_FALSE marks the short last piece, which is still valid
  // data, so a caller must use the taken count and not the size it asked for.
  EXPECT_EQ(p.Take(4, &out, &taken), S_FALSE);
  EXPECT_EQ(taken, 2u);
  EXPECT_EQ(p.Take(4, &out, &taken), E_FAIL);
  p.Rewind();
  // After the rewind there is data again, so these two calls fail because of the zero size and the
  // null pointer.
  EXPECT_EQ(p.Take(0, &out, &taken), E_FAIL);
  EXPECT_EQ(p.Take(1, nullptr, &taken), E_FAIL);
}

TEST(Buffers, SetModesAndRelease) {
  BYTE data[4] = {1, 2, 3, 4};
  CDataBuffer b;
  // Mode 0 only points at the caller's bytes, which must outlive the buffer's use of them; mode 1
  // makes a copy that the buffer owns.
  ASSERT_EQ(b.Set(data, 4, 0), S_OK);
  EXPECT_EQ(b.GetData(), data);
  EXPECT_FALSE(b.IsOwned());
  b.Release();
  EXPECT_EQ(data[3], 4);  // the caller's bytes are untouched
  ASSERT_EQ(b.Set(data, 4, 1), S_OK);
  EXPECT_NE(b.GetData(), data);
  EXPECT_TRUE(b.IsOwned());
  // An unknown mode fails and also drops the copy held before, leaving the buffer empty.
  EXPECT_EQ(b.Set(data, 4, 2), E_FAIL);
  EXPECT_EQ(b.GetSize(), 0u);
  EXPECT_EQ(b.Allocate(0, true), S_OK);
  EXPECT_EQ(b.GetSize(), 0u);
  ASSERT_EQ(b.Allocate(16, true), S_OK);
  EXPECT_EQ(b.GetData()[15], 0);
}

TEST(Buffers, LockedBufferIsOneGranule) {
  CLockedBuffer b;
  const HRESULT hr = b.Allocate();
  // Locking may be refused by the memory limit; the memory is held either way.
  ASSERT_NE(b.GetAddress(), nullptr) << std::hex << hr;
  EXPECT_EQ(b.GetSize(), 65536u);
  // Writes to the whole block to show that all 65536 bytes are usable.
  std::memset(b.GetAddress(), 0xAA, b.GetSize());
  b.Release();
  EXPECT_EQ(b.GetAddress(), nullptr);
  // A second release with nothing held must do no harm.
  b.Release();
}

}  // namespace
