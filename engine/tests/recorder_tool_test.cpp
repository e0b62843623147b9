// The recorder tool as a person runs it: the rows it prints, its refusals, and the files
// of a run killed midway, which play up to the kill; the next start clears its marks and
// gives its row the file's size and length.
#include "engine/tests/recorder_env.h"

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace rectest;

// Starts the recorder tool with args, kills it with SIGKILL after the given time of
// recording and answers the content's id and the seconds it recorded.
struct KilledRun {
  DWORD id = 0;
  double seconds = 0;
};

KilledRun KillTheToolMidway(const std::vector<std::string>& args, int milliseconds) {
  KilledRun run;
  const std::string tool = std::string(PEL_BINARY_DIR) + "/tools/recorder/recorder";
  std::vector<std::string> argv{tool};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) {
    ADD_FAILURE() << "pipe";
    return run;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    execv(tool.c_str(), raw.data());
    _exit(127);
  }
  close(out[1]);
  // "recording <id>" once the recording runs.
  std::string line;
  char ch;
  while (read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
  const bool running = line.rfind("recording ", 0) == 0;
  const auto started = std::chrono::steady_clock::now();
  if (running) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  kill(pid, SIGKILL);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  int status = 0;
  waitpid(pid, &status, 0);
  close(out[0]);
  EXPECT_TRUE(running) << line;
  EXPECT_TRUE(WIFSIGNALED(status));
  if (running) run.id = static_cast<DWORD>(std::stoul(line.substr(10)));
  return run;
}

TEST_F(RecorderTest, TheKilledToolsFilesPlayToTheKillAndTheNextStartRecoversTheirSizeAndLength) {
  SetFolder(0);
  fs::create_directories(folders_[0]);
  ASSERT_TRUE(pel::testkit::WriteFile(Root("hwsim.ini"), "[Card0]\nModel=1500TV\nChannel1=総合テレビ\n"));
  const std::string tool = std::string(PEL_BINARY_DIR) + "/tools/recorder/recorder";
  const KilledRun run = KillTheToolMidway(
      {"--device", "ELSA EX-VISION 1500TV", "--preset", "0", "--seconds", "60", "--title", "killed"}, 7000);
  ASSERT_NE(run.id, 0u);
  const DWORD id = run.id;
  const double killedAfter = run.seconds;

  // The files play up to the kill point.
  const auto files = FilesIn(folders_[0]);
  ASSERT_EQ(files.size(), 1u);
  const double decoded = DecodedSeconds(files[0]);
  EXPECT_NEAR(decoded, killedAfter, 1.0);
  EXPECT_EQ(Sql("SELECT status_flag & 2 FROM content_data WHERE content_id = " + std::to_string(id)), "2");
  // The next start of the tool clears the marks the killed run left, and the killed
  // recording's row takes its file's size and length.
  pel::testkit::ProgramOptions o;
  o.env["QT_QPA_PLATFORM"] = "offscreen";
  const auto next = pel::testkit::RunProgram(
      {tool, "--device", "ELSA EX-VISION 1500TV", "--preset", "0", "--seconds", "1", "--title", "next"}, o);
  ASSERT_EQ(next.exitCode, 0) << next.err;
  EXPECT_EQ(Sql("SELECT (status_flag & 2) || ',' || tuner FROM content_data WHERE content_id = " + std::to_string(id)),
            "0,-1");
  const auto rows = FileRows(id);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].second, static_cast<long long>(fs::file_size(files[0]))) << "the file's size";
  EXPECT_NEAR(ContentSeconds(id), FfProbe(files[0]).duration, 0.5) << "the file's length";
  EXPECT_GT(ContentSeconds(id), killedAfter - 1.0);
}

// Under a size limit the next file's name is held by an empty file from the start of each
// file on. A run killed meanwhile leaves it behind; the next start gives it back, and
// leaves every file that holds pictures or that a row names where it is.
TEST_F(RecorderTest, TheNextStartRemovesTheEmptyNextFileAKilledSizeLimitedRunReserved) {
  SetFolder(0);
  fs::create_directories(folders_[0]);
  ASSERT_TRUE(pel::testkit::WriteFile(Root("hwsim.ini"), "[Card0]\nModel=1500TV\nChannel1=総合テレビ\n"));
  const KilledRun run = KillTheToolMidway({"--device", kDevice, "--preset", "0", "--seconds", "60", "--limit-kib",
                                           "300", "--title", "killed"},
                                          3000);
  ASSERT_NE(run.id, 0u);
  // Files the recorder did not reserve stay, empty or not, whatever their names.
  const std::vector<std::string> foreign{"killed(9)x.MPG", "killed(99).txt", "other(2).MPG", "killed(1).MPG",
                                         "killed(99).MPG"};
  for (const std::string& name : foreign) ASSERT_TRUE(pel::testkit::WriteFile(folders_[0] + "/" + name, ""));
  const auto emptyFiles = [&] {
    std::vector<std::string> empty;
    for (const std::string& f : FilesIn(folders_[0]))
      if (fs::file_size(f) == 0) empty.push_back(fs::path(f).filename().string());
    std::sort(empty.begin(), empty.end());
    return empty;
  };
  ASSERT_GT(emptyFiles().size(), foreign.size()) << "the killed run left its next file";
  ASSERT_GE(FileRows(run.id).size(), 2u) << "the run changed file at least once";

  pel::testkit::ProgramOptions o;
  o.env["QT_QPA_PLATFORM"] = "offscreen";
  const std::string tool = std::string(PEL_BINARY_DIR) + "/tools/recorder/recorder";
  const auto next =
      pel::testkit::RunProgram({tool, "--device", kDevice, "--preset", "0", "--seconds", "1", "--title", "next"}, o);
  ASSERT_EQ(next.exitCode, 0) << next.err;
  std::vector<std::string> expected = foreign;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(emptyFiles(), expected);
  // Every file of the killed run is still there and has its row's size.
  for (const auto& [uri, size] : FileRows(run.id)) {
    SCOPED_TRACE(uri);
    std::error_code ec;
    EXPECT_EQ(static_cast<long long>(fs::file_size(uri, ec)), size);
    EXPECT_GT(size, 0);
  }
}

TEST_F(RecorderTest, TheToolPrintsTheRowsItWroteAndRefusesBadArguments) {
  SetFolder(0);
  fs::create_directories(folders_[0]);
  ASSERT_TRUE(pel::testkit::WriteFile(Root("hwsim.ini"), "[Card0]\nModel=1500TV\nChannel1=総合テレビ\n"));
  const std::string tool = std::string(PEL_BINARY_DIR) + "/tools/recorder/recorder";
  pel::testkit::ProgramOptions o;
  o.env["QT_QPA_PLATFORM"] = "offscreen";
  const auto r = pel::testkit::RunProgram({tool, "--device", kDevice, "--preset", "0", "--seconds", "3", "--limit-kib",
                                           "100", "--title", "tool"},
                                          o);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::istringstream in(r.out);
  std::string line;
  std::vector<std::vector<std::string>> rows;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    std::string x;
    while (std::getline(fields, x, '\t')) f.push_back(x);
    rows.push_back(f);
  }
  ASSERT_GE(rows.size(), 4u) << r.out;
  ASSERT_EQ(rows[1].size(), 6u);
  EXPECT_EQ(rows[1][0], "content");
  EXPECT_EQ(rows[1][2], "tool");
  EXPECT_EQ(rows[1][4] + "," + rows[1][5], "0,-1") << "closed";
  const auto files = FilesIn(folders_[0]);
  EXPECT_EQ(rows.size() - 2, files.size()) << "a file row for every file, continuations included";
  for (size_t i = 2; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 5u);
    EXPECT_EQ(rows[i][2], std::to_string(i - 2));
    EXPECT_EQ(std::to_string(fs::file_size(rows[i][3])), rows[i][4]);
  }
  struct Bad {
    std::vector<std::string> args;
    int exit;
  };
  const Bad bad[] = {
      {{"--device", kDevice, "--preset", "0"}, 2},
      {{"--device", kDevice, "--preset", "x", "--seconds", "1"}, 2},
      {{"--device", kDevice, "--preset", "0", "--seconds", "0"}, 2},
      {{"--device", "No Such Card", "--preset", "0", "--seconds", "1"}, 1},
      {{"--device", kDevice, "--preset", "9", "--seconds", "1"}, 1},
      {{"--module", "/nonexistent/filters.so", "--device", kDevice, "--preset", "0", "--seconds", "1"}, 1},
  };
  for (const Bad& b : bad) {
    std::vector<std::string> argv = {tool};
    argv.insert(argv.end(), b.args.begin(), b.args.end());
    const auto res = pel::testkit::RunProgram(argv, o);
    EXPECT_EQ(res.exitCode, b.exit) << res.err;
    EXPECT_FALSE(res.err.empty());
  }
  // A refused run leaves neither a file nor a row behind.
  EXPECT_EQ(FilesIn(folders_[0]).size(), files.size());
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM content_data"), "1");
}

// A file-size limit is never passed: the change of file is asked for while the file is
// still below its limit by what it may take on before the change lands, so every file but
// the last ends at or under the limit, and none is cut short by more than that.
TEST_F(RecorderTest, FilesOfTheToolStayWithinTheirSizeLimit) {
  SetFolder(0);
  fs::create_directories(folders_[0]);
  ASSERT_TRUE(pel::testkit::WriteFile(Root("hwsim.ini"), "[Card0]\nModel=1500TV\nChannel1=総合テレビ\n"));
  const std::string tool = std::string(PEL_BINARY_DIR) + "/tools/recorder/recorder";
  pel::testkit::ProgramOptions o;
  o.env["QT_QPA_PLATFORM"] = "offscreen";
  for (const long long limitKiB : {400LL, 500LL}) {
    SCOPED_TRACE(limitKiB);
    for (const auto& f : FilesIn(folders_[0])) fs::remove(f);
    const auto r = pel::testkit::RunProgram({tool, "--device", kDevice, "--preset", "0", "--seconds", "10",
                                             "--limit-kib", std::to_string(limitKiB), "--title", "limit"},
                                            o);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The file rows in order: the last file ends at the stop, the others at the limit.
    std::vector<long long> sizes;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("file\t", 0) == 0) sizes.push_back(std::stoll(line.substr(line.rfind('\t') + 1)));
    ASSERT_GE(sizes.size(), 2u) << r.out;
    for (size_t i = 0; i + 1 < sizes.size(); ++i) {
      EXPECT_LE(sizes[i], limitKiB * 1024) << "file " << i;
      EXPECT_GE(sizes[i], limitKiB * 1024 / 3) << "file " << i;
    }
  }
}

// A stop ends the file at the stop request: a recording asked for 10 s holds 10 s of
// pictures, less at most the group of pictures the card's encoder had not finished (15
// pictures, half a second) and more by no more than the start's own latency.
TEST_F(RecorderTest, AStopEndsTheFileAtTheStopRequest) {
  SetFolder(0);
  fs::create_directories(folders_[0]);
  ASSERT_TRUE(pel::testkit::WriteFile(Root("hwsim.ini"), "[Card0]\nModel=1500TV\nChannel1=総合テレビ\n"));
  const std::string tool = std::string(PEL_BINARY_DIR) + "/tools/recorder/recorder";
  pel::testkit::ProgramOptions o;
  o.env["QT_QPA_PLATFORM"] = "offscreen";
  struct Case {
    const char* codec;
    int seconds;
  };
  const Case cases[] = {{"HWMPEG2 Video", 10}, {"MPEG2 Video", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec);
    for (const auto& f : FilesIn(folders_[0])) fs::remove(f);
    SetPreset(1, 0, c.codec);
    const auto r = pel::testkit::RunProgram(
        {tool, "--device", kDevice, "--preset", "1", "--seconds", std::to_string(c.seconds), "--title", "stop"}, o);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto files = FilesIn(folders_[0]);
    ASSERT_EQ(files.size(), 1u) << r.out;
    const double decoded = DecodedSeconds(files[0]);
    EXPECT_GE(decoded, c.seconds - 0.75) << r.err;
    EXPECT_LE(decoded, c.seconds + 0.5) << r.err;
    EXPECT_NEAR(FfProbe(files[0]).duration, decoded, 0.5);
  }
}

// The tool's seconds count from the moment the recording graph is asked to run, not from
// that call's return: the M775's encoder delivers its first pictures while the graph still
// starts (about 90 ms), and a 4 s recording holds 4 s of pictures, within one picture.
class RecorderM775Test : public RecorderTest {
 protected:
  RecorderM775Test() : RecorderTest("M775") {}
};
TEST_F(RecorderM775Test, TheToolsSecondsCountFromTheGraphsStart) {
  SetFolder(0);
  fs::create_directories(folders_[0]);
  ASSERT_TRUE(pel::testkit::WriteFile(Root("hwsim.ini"), "[Card0]\nModel=M775\nChannel1=総合テレビ\n"));
  SetPreset(1, 0, "HWMPEG2 Video");
  const std::string tool = std::string(PEL_BINARY_DIR) + "/tools/recorder/recorder";
  pel::testkit::ProgramOptions o;
  o.env["QT_QPA_PLATFORM"] = "offscreen";
  const auto r = pel::testkit::RunProgram(
      {tool, "--device", device_, "--preset", "1", "--seconds", "4", "--title", "span"}, o);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto files = FilesIn(folders_[0]);
  ASSERT_EQ(files.size(), 1u) << r.out;
  EXPECT_NEAR(DecodedSeconds(files[0]) * 30000.0 / 1001.0, 120.0, 1.0) << "pictures of a 4 s recording";
}

// Every MPEG preset records through the formats library: the card's own encoder as well as
// the software encoders and multiplexer on its picture and sound. ffprobe reads both
// streams of the file and ffmpeg decodes it without a complaint up to its last picture
// (the graph stops the File Writer first, so a software chain's last picture may be cut).
TEST_F(RecorderTest, TheToolRecordsHardwareAndSoftwareMpegPresets) {
  SetFolder(0);
  fs::create_directories(folders_[0]);
  ASSERT_TRUE(pel::testkit::WriteFile(Root("hwsim.ini"), "[Card0]\nModel=1500TV\nChannel1=総合テレビ\n"));
  const std::string tool = std::string(PEL_BINARY_DIR) + "/tools/recorder/recorder";
  pel::testkit::ProgramOptions o;
  o.env["QT_QPA_PLATFORM"] = "offscreen";
  struct Case {
    const char* codec;
    const char* video;
  };
  const Case cases[] = {{"HWMPEG2 Video", "mpeg2video"}, {"MPEG2 Video", "mpeg2video"}, {"MPEG1 Video", "mpeg1video"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec);
    for (const auto& f : FilesIn(folders_[0])) fs::remove(f);
    SetPreset(1, 0, c.codec);
    const auto r = pel::testkit::RunProgram({tool, "--device", kDevice, "--preset", "1", "--seconds", "3", "--title", c.codec}, o);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto files = FilesIn(folders_[0]);
    ASSERT_EQ(files.size(), 1u) << r.out;
    const Probed p = FfProbe(files[0]);
    EXPECT_NE(p.codecs.find(c.video), std::string::npos) << p.codecs;
    EXPECT_NE(p.codecs.find("mp2"), std::string::npos) << p.codecs;
    EXPECT_GT(p.duration, 1.5);
    // The recording drains before the graph stops: it decodes cleanly to its last picture.
    const auto decode = pel::testkit::RunProgram({"ffmpeg", "-v", "error", "-i", files[0], "-f", "null", "-"});
    EXPECT_EQ(decode.exitCode, 0);
    EXPECT_EQ(decode.err, "");
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
