// The program records on a simulated card: an outside client (python3-dbus) drives a
// pelorin process over the bus, and the recording lands in the storage folder as a file
// ffprobe reads and as the content and file rows of the instance's database.
#include "engine/tests/sim_card_setup.h"
#include "foundation/content/content_record.h"
#include "foundation/content/content_tables.h"
#include "foundation/db_connection.h"
#include "interface/record_settings.h"
#include "interface/settings.h"
#include "platform/com/class_table.h"
#include "platform/hw/card_models.h"
#include "testkit/playback_checks.h"
#include "testkit/sql.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <csignal>
#include <set>
#include <QImage>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using pel::testkit::CChildProcess;
using pel::testkit::ProgramOptions;
using pel::testkit::RootPath;
using pel::testkit::Sql;
using namespace viewer_test;

const std::string kPelorin = std::string(PEL_BINARY_DIR) + "/viewer/pelorin";
const std::string kDriver = std::string(PEL_TEST_DATA_DIR) + "/drive_viewer.py";

// ffprobe's codec names of a file's streams, "a,b" ("" when it cannot read it).
std::string Codecs(const std::string& path) {
  const auto r = pel::testkit::RunProgram(
      {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "default=nw=1:nk=1", path});
  if (r.exitCode != 0) return {};
  std::istringstream in(r.out);
  std::string line, out;
  while (std::getline(in, line))
    if (!line.empty()) out += (out.empty() ? "" : ",") + line;
  return out;
}

TEST(ViewerRecording, AnOutsideClientRecordsOnASimulatedCard) {
  InstallOneCard();
  SetPreset(2);  // the client asks for format 2
  const std::string folder = StorageFolder();
  Sql("DELETE FROM file_data");
  Sql("DELETE FROM content_data");
  Sql("DELETE FROM station_data");
  Sql("INSERT INTO station_data (station_name, iepg_station_name, channel_number, media, ruvur_channel_code, "
      "preset_number) VALUES ('総合テレビ', '総合テレビ', 1, 1, 101, 1)");

  ProgramOptions o;
  o.env["QT_QPA_PLATFORM"] = "offscreen";
  CChildProcess client({"/usr/bin/python3", kDriver, kPelorin, "1"}, o);
  auto ask = [&](const std::string& line) {
    EXPECT_TRUE(client.WriteLine(line));
    return client.ReadLine(std::chrono::seconds(40));
  };
  ASSERT_EQ(client.ReadLine(std::chrono::seconds(30)), "ready 0");
  ASSERT_EQ(ask("init 0 0"), "0");
  ASSERT_EQ(ask("start 0 夜のニュース 報道::国内"), "0 夜のニュース 報道::国内");
  EXPECT_EQ(ask("wait 10"), "waited");
  EXPECT_EQ(ask("stop 0"), "0");
  EXPECT_EQ(ask("events 2"), "OnStartCapture OnStopCapture");
  EXPECT_EQ(ask("release 0"), "0");
  EXPECT_TRUE(client.WriteLine("quit"));
  EXPECT_EQ(client.ReadLine(std::chrono::seconds(30)), "exits 0");
  EXPECT_EQ(client.Finish(std::chrono::seconds(30)), 0);

  // One content row with the title, closed (not recording, no tuner), about ten seconds long.
  const std::string id = Sql("SELECT content_id FROM content_data WHERE content_title = '夜のニュース'");
  ASSERT_FALSE(id.empty()) << Sql("SELECT content_title FROM content_data");
  ASSERT_EQ(id.find('|'), std::string::npos) << "one content row";
  EXPECT_EQ(Sql("SELECT (status_flag & 2) || ',' || tuner FROM content_data WHERE content_id = " + id), "0,-1");
  CDBConnection db;
  ContentDataTable content;
  ASSERT_EQ(QueryContentRows(db, content, "content_id", static_cast<DWORD>(std::stoul(id)), DBCOMPAREOPS_EQ), S_OK);
  ASSERT_EQ(content.MoveNext(), S_OK);
  const double seconds = content.duration * 86400.0;
  EXPECT_GT(seconds, 8.0);
  EXPECT_LT(seconds, 14.0);
  // Its file rows name the files in the storage folder, of their sizes; each holds MPEG-2
  // video and MPEG audio.
  std::istringstream rows(Sql("SELECT file_uri || '\t' || file_size FROM file_data WHERE content_id = " + id +
                              " ORDER BY file_index"));
  std::string row;
  size_t files = 0;
  while (std::getline(rows, row, '|')) {
    ++files;
    const std::string uri = row.substr(0, row.find('\t'));
    SCOPED_TRACE(uri);
    EXPECT_EQ(fs::path(uri).parent_path(), fs::path(folder));
    std::error_code ec;
    ASSERT_TRUE(fs::exists(uri, ec));
    EXPECT_EQ(std::to_string(fs::file_size(uri, ec)), row.substr(row.find('\t') + 1));
    const std::string codecs = Codecs(uri);
    EXPECT_NE(codecs.find("mpeg2video"), std::string::npos) << codecs;
    EXPECT_TRUE(codecs.find("mp2") != std::string::npos || codecs.find("mp3") != std::string::npos ||
                codecs.find("mp1") != std::string::npos)
        << codecs;
  }
  EXPECT_GE(files, 1u);
  size_t onDisk = 0;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file() && e.path().extension() != ".jpg") ++onDisk;
  EXPECT_EQ(onDisk, files) << "every recording file has its row";
}

// PlayVideo from an outside client plays the content in the program: the player holds it
// for the viewer's tuner while it plays.
TEST(ViewerRecording, PlayVideoFromAnOutsideClientPlaysTheContent) {
  InstallOneCard();
  StorageFolder();
  const std::string clip = RootPath("clips/play.mpg");
  fs::create_directories(fs::path(clip).parent_path());
  ASSERT_TRUE(pel::testkit::Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=720x480:rate=30000/1001", "-f", "lavfi", "-i",
                                    "sine=frequency=440:sample_rate=48000", "-t", "8", "-c:v", "mpeg2video", "-b:v",
                                    "6M", "-c:a", "mp2", "-f", "vob", clip}));
  Sql("DELETE FROM file_data");
  Sql("DELETE FROM content_data");
  Sql("INSERT INTO content_data (content_title, tuner, status_flag, import_form) VALUES ('再生', -1, 0, 2)");
  const std::string id = Sql("SELECT MAX(content_id) FROM content_data");
  Sql("INSERT INTO file_data (content_id, file_uri, file_index, file_size) VALUES (" + id + ", '" + clip + "', 0, " +
      std::to_string(fs::file_size(clip)) + ")");

  ProgramOptions o;
  o.env["QT_QPA_PLATFORM"] = "offscreen";
  CChildProcess client({"/usr/bin/python3", kDriver, kPelorin, "1"}, o);
  auto ask = [&](const std::string& line) {
    EXPECT_TRUE(client.WriteLine(line));
    return client.ReadLine(std::chrono::seconds(40));
  };
  ASSERT_EQ(client.ReadLine(std::chrono::seconds(30)), "ready 0");
  ASSERT_EQ(ask("init 0 0"), "0");
  EXPECT_EQ(ask("play 0 " + id + " 1"), "0");
  EXPECT_EQ(ask("wait 1"), "waited");
  EXPECT_EQ(Sql("SELECT tuner FROM content_data WHERE content_id = " + id), "0") << "held by the viewer's tuner";
  EXPECT_EQ(ask("release 0"), "0");
  EXPECT_TRUE(client.WriteLine("quit"));
  EXPECT_EQ(client.ReadLine(std::chrono::seconds(30)), "exits 0");
  EXPECT_EQ(client.Finish(std::chrono::seconds(30)), 0);
}

// On a screen (a private X server), LockCapture during a recording asks with dialog 194:
// "はい" (the default button, Enter) keeps the recording and refuses the lock, so that the
// reservation is dropped; "いいえ" (Alt+N) stops the recording and locks the recorder for
// the reservation.
TEST(ViewerRecording, LockCaptureDuringARecordingAsksOnTheScreen) {
  if (pel::testkit::RunProgram({"sh", "-c", "command -v xvfb-run && command -v xdotool"}).exitCode != 0)
    GTEST_SKIP() << "no xvfb-run or xdotool";
  InstallOneCard();
  SetPreset(2);
  StorageFolder();
  Sql("DELETE FROM file_data");
  Sql("DELETE FROM content_data");
  Sql("DELETE FROM station_data");
  Sql("INSERT INTO station_data (station_name, iepg_station_name, channel_number, media, ruvur_channel_code, "
      "preset_number) VALUES ('総合テレビ', '総合テレビ', 1, 1, 101, 1)");
  ProgramOptions o;
  o.env["QT_QPA_PLATFORM"] = "xcb";
  CChildProcess client({"xvfb-run", "-a", "-s", "-screen 0 1280x1024x24 -nolisten tcp", "/usr/bin/python3", kDriver,
                        kPelorin, "1"},
                       o);
  auto ask = [&](const std::string& line) {
    EXPECT_TRUE(client.WriteLine(line));
    return client.ReadLine(std::chrono::seconds(60));
  };
  auto recordingFlag = [] { return Sql("SELECT status_flag & 2 FROM content_data ORDER BY content_id DESC LIMIT 1"); };
  ASSERT_EQ(client.ReadLine(std::chrono::seconds(30)), "ready 0");
  ASSERT_EQ(ask("init 0 0"), "0");
  ASSERT_EQ(ask("show 0"), "0");
  ASSERT_EQ(ask("start 0 夜のニュース 報道::国内"), "0 夜のニュース 報道::国内");
  EXPECT_EQ(ask("wait 2"), "waited");
  ASSERT_EQ(recordingFlag(), "2");
  // "はい": the recording goes on and the lock is refused.
  EXPECT_EQ(ask("lock 0 Return"), std::to_string(static_cast<unsigned>(E_FAIL)));
  EXPECT_EQ(ask("wait 1"), "waited");
  EXPECT_EQ(recordingFlag(), "2") << "the current recording goes on";
  // "いいえ": the recording stops and the recorder is locked for the reservation.
  const std::string shot = (fs::path(PEL_BINARY_DIR) / "viewer" / "lock_capture_dialog.png").string();
  EXPECT_EQ(ask("lock 0 alt+n " + shot), "0");
  EXPECT_TRUE(fs::exists(shot));
  EXPECT_EQ(recordingFlag(), "0") << "the current recording stopped";
  EXPECT_EQ(ask("release 0"), "0");
  // The window the client showed stays for the person at the screen; the driver ends it.
  EXPECT_TRUE(client.WriteLine("quit"));
  EXPECT_EQ(client.ReadLine(std::chrono::seconds(40)), "exits running");
  EXPECT_EQ(client.Finish(std::chrono::seconds(30)), 0);
}

// Two viewers side by side (ViewMode 1) on two simulated cards, tiled on a screen with
// OpenGL: both windows show their live picture (build/screenshots/tiled_viewers_glx.png).
TEST(ViewerRecording, TwoTiledViewersShowTheirPictures) {
  if (pel::testkit::RunProgram({"sh", "-c", "command -v xvfb-run && command -v xdotool"}).exitCode != 0)
    GTEST_SKIP() << "no xvfb-run or xdotool";
  InstallOneCard();
  ASSERT_TRUE(pel::testkit::WriteFile(RootPath("hwsim.ini"),
                                      "[Card0]\nModel=1500TV\nChannel1=総合テレビ\n[Card1]\nModel=1500TV\nChannel1=総合テレビ\n"));
  const pel::hw::CardModel* model = pel::hw::FindCardModel("1500TV");
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, kDeviceOrderKey, "num", 2), 0);
  for (int i = 0; i < 2; ++i) {
    const std::u16string path = pel::hw::DevicePath(*model, i, "{65E8773D-8F56-11D0-A3B9-00A0C9223196}", "global");
    ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, kDeviceOrderKey, std::to_string(i),
                                         "@device:pnp:" + std::string(path.begin(), path.end())),
              0);
  }
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, kSettingKey, "ViewMode", 1), 0);
  Sql("DELETE FROM station_data");
  Sql("INSERT INTO station_data (station_name, iepg_station_name, channel_number, media, ruvur_channel_code, "
      "preset_number) VALUES ('総合テレビ', '総合テレビ', 1, 1, 101, 1)");
  const fs::path out = fs::path(PEL_BINARY_DIR) / "screenshots";
  fs::create_directories(out);
  for (const char* gl : {"glx"}) {
    SCOPED_TRACE(gl);
    ProgramOptions o;
    o.env["QT_QPA_PLATFORM"] = "xcb";
    o.env["QT_XCB_GL_INTEGRATION"] = gl;
    CChildProcess client({"xvfb-run", "-a", "-s", "-screen 0 1280x1024x24 -nolisten tcp", "/usr/bin/python3", kDriver,
                          kPelorin, "2"},
                         o);
    auto ask = [&](const std::string& line) {
      EXPECT_TRUE(client.WriteLine(line));
      return client.ReadLine(std::chrono::seconds(60));
    };
    ASSERT_EQ(client.ReadLine(std::chrono::seconds(60)), "ready 0");
    ASSERT_EQ(ask("init 0 0"), "0");
    ASSERT_EQ(ask("init 1 1"), "0");
    ASSERT_EQ(ask("show 0"), "0");
    ASSERT_EQ(ask("show 1"), "0");
    EXPECT_EQ(ask("tile 0"), "0");
    EXPECT_EQ(ask("tile 1"), "0");
    EXPECT_EQ(ask("wait 4"), "waited");
    const std::string png = (out / (std::string("tiled_viewers_") + gl + ".png")).string();
    ASSERT_EQ(ask("shot " + png), "shot");
    // Each half of the screen carries a picture: not one colour.
    const QImage shot(QString::fromStdString(png));
    ASSERT_FALSE(shot.isNull());
    for (int half = 0; half < 2; ++half) {
      SCOPED_TRACE(half);
      std::set<QRgb> colours;
      for (int y = 0; y < shot.height(); y += 16)
        for (int x = half * shot.width() / 2; x < (half + 1) * shot.width() / 2; x += 16) colours.insert(shot.pixel(x, y));
      EXPECT_GT(colours.size(), 8u);
    }
    // The windows stay for the person at the screen; the test ends the viewers itself.
    std::istringstream pids(ask("pids"));
    EXPECT_EQ(ask("release 0"), "0");
    EXPECT_EQ(ask("release 1"), "0");
    for (int pid; pids >> pid;) ::kill(pid, SIGKILL);
    // The driver ends by itself, so that xvfb-run ends its X server (a signal to xvfb-run
    // would leave the server running).
    EXPECT_TRUE(client.WriteLine("quit"));
    client.ReadLine(std::chrono::seconds(40));
    EXPECT_EQ(client.Finish(std::chrono::seconds(30)), 0);
  }
}

}  // namespace
