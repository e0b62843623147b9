// The media-information reader and the wrapper's error mapping, against files ffmpeg made.
#include "media_files.h"
#include "platform/media/demuxer.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using pel::media::MediaInfo;
using pel::media::MediaStreamInfo;

// Each file is made by ffmpeg on first use and reused afterwards. The expected container is
// FFmpeg's full demuxer name, which for MP4 is a whole list of names.
TEST(MediaInfo, ReadsDurationCodecsSizesAndRates) {
  struct Case {
    std::string path;
    const char* container;
    const char* video;
    const char* audio;
  } const cases[] = {
      {mediat::AviFile(), "avi", "mpeg4", "mp3"},
      {mediat::Mp4File(), "mov,mp4,m4a,3gp,3g2,mj2", "h264", "aac"},
      {mediat::WmvFile(), "asf", "wmv2", "wmav2"},
      {mediat::MpegProgramFile(), "mpeg", "mpeg2video", "mp2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The helpers return an empty path when ffmpeg fails, so this separates a missing test file
    // from a reader that fails.
    ASSERT_FALSE(c.path.empty());
    MediaInfo info;
    ASSERT_EQ(pel::media::ReadMediaInfo(c.path, &info), S_OK);
    EXPECT_EQ(info.container, c.container);
    // The duration is in 100 ns units, so two seconds are 20,000,000. The margin of 0.1 s leaves
    // room for streams that end on a whole audio or video frame.
    EXPECT_NEAR(static_cast<double>(info.duration) / 1e7, 2.0, 0.1);
    EXPECT_EQ(info.fileSize, static_cast<int64_t>(std::filesystem::file_size(c.path)));
    const MediaStreamInfo* v = info.First(MediaStreamInfo::kVideo);
    const MediaStreamInfo* a = info.First(MediaStreamInfo::kAudio);
    ASSERT_TRUE(v && a);
    EXPECT_EQ(v->codec, c.video);
    EXPECT_EQ(v->width, 320);
    EXPECT_EQ(v->height, 240);
    EXPECT_NEAR(v->frameRate, 25.0, 0.01);
    EXPECT_EQ(a->codec, c.audio);
    EXPECT_EQ(a->sampleRate, 48000);
    EXPECT_EQ(a->channels, 2);
  }
}

TEST(MediaInfo, MissingDamagedAndForeignFilesAreClearErrors) {
  MediaInfo info;
  // A marker that the failing reads below must not overwrite: the output is left alone on error.
  info.container = "untouched";
  EXPECT_EQ(pel::media::ReadMediaInfo(pel::testkit::RootPath("none.avi"), &info),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  const std::string text = pel::testkit::RootPath("notes.avi");
  // The extension promises an AVI but the content is plain text, so the name alone must not be
  // enough.
  ASSERT_TRUE(pel::testkit::WriteFile(text, std::string(5000, 'x')));
  EXPECT_TRUE(FAILED(pel::media::ReadMediaInfo(text, &info)));
  // An AVI cut inside its header.
  const std::string cut = pel::testkit::RootPath("cut.avi");
  ASSERT_TRUE(pel::testkit::WriteFile(cut, pel::testkit::ReadFile(mediat::AviFile()).substr(0, 100)));
  EXPECT_TRUE(FAILED(pel::media::ReadMediaInfo(cut, &info)));
  EXPECT_EQ(info.container, "untouched");
  EXPECT_EQ(pel::media::ReadMediaInfo(text, nullptr), E_POINTER);
}

TEST(AvWrapper, FfmpegErrorsBecomeHresults) {
  using pel::media::HResultFromAv;
  // The row with 5 is there because FFmpeg calls return counts as positive numbers; only negative
  // values are errors.
  struct {
    int err;
    HRESULT hr;
  } const cases[] = {
      {0, S_OK},
      {5, S_OK},
      {AVERROR(ENOMEM), E_OUTOFMEMORY},
      {AVERROR(EINVAL), E_INVALIDARG},
      {AVERROR(EACCES), E_ACCESSDENIED},
      {AVERROR(ENOENT), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {AVERROR_EOF, HRESULT_FROM_WIN32(ERROR_HANDLE_EOF)},
      {AVERROR_INVALIDDATA, VFW_E_INVALID_FILE_FORMAT},
      {AVERROR_DECODER_NOT_FOUND, VFW_E_UNSUPPORTED_STREAM},
      {AVERROR_DEMUXER_NOT_FOUND, VFW_E_UNSUPPORTED_STREAM},
      {AVERROR_EXTERNAL, E_FAIL},
  };
  for (const auto& c : cases) EXPECT_EQ(HResultFromAv(c.err), c.hr) << c.err;
}

// The libraries' complaints about a damaged file never reach standard output.
TEST(AvWrapper, LibraryLogStaysOffStandardOutput) {
  const std::string helper = std::string(PEL_HELPER_DIR) + "/media_log_probe";
  const std::string bad = pel::testkit::RootPath("bad.mpg");
  std::string bytes = pel::testkit::ReadFile(mediat::MpegProgramFile());
  // Makes sure that plenty of data lies beyond offset 4000, where the damage begins.
  ASSERT_GT(bytes.size(), 20000u);
  // The first 4000 bytes stay intact so the file can still be recognised and opened. After that
  // every seventh byte changes, since XOR with a nonzero value can't leave a byte as it was.
  for (size_t i = 4000; i < bytes.size(); i += 7) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
  ASSERT_TRUE(pel::testkit::WriteFile(bad, bytes));
  // The helper prints nothing itself and exits with 0 even when the file won't open, so the checks
  // look at its output and not at its exit code.
  auto quiet = pel::testkit::RunProgram({helper, bad});
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
  // With the channel on, the lines go to standard error, tagged, and still not to stdout.
  pel::testkit::ProgramOptions traced;
  // Set for this one run of the helper through its options; the first run goes without it.
  traced.env["PELORIN_DEBUG"] = "+media";
  auto loud = pel::testkit::RunProgram({helper, bad}, traced);
  EXPECT_EQ(loud.out, "");
  EXPECT_NE(loud.err.find("pelorin:media:"), std::string::npos) << loud.err;
}

}  // namespace
