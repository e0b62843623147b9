// What the media server's tests share: a server on 127.0.0.1 inside the test process (its
// web server, device and content handler; no discovery), curl as the client (run while the
// server's event loop turns), and rows of a real database in the test's instance root.
#pragma once

#include "platform/db/database.h"
#include "servers/mrlmedia/content_http.h"
#include "servers/mrlmedia/http_server.h"
#include "servers/mrlmedia/media_server.h"
#include "servers/mrlmedia/upnp_device.h"
#include "testkit/testkit.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace mrltest {

inline void EnsureApp() {
  static int argc = 1;
  static char name[] = "mrlmedia_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  (void)app;
}

struct CurlResult {
  int exitCode = -1;
  std::string out, err;
};

// Runs a program while this thread's event loop serves the server.
inline CurlResult RunServed(const std::string& program, const std::vector<std::string>& args, const std::string& input = {},
                            int limitMs = 30000) {
  EnsureApp();
  QProcess p;
  QStringList list;
  for (const auto& a : args) list << QString::fromStdString(a);
  QEventLoop loop;
  QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
  QObject::connect(&p, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
  p.start(QString::fromStdString(program), list);
  if (!input.empty()) p.write(input.data(), static_cast<qint64>(input.size()));
  p.closeWriteChannel();
  guard.start(limitMs);
  if (p.state() != QProcess::NotRunning) loop.exec();
  CurlResult r;
  if (p.state() != QProcess::NotRunning) {
    p.kill();
    p.waitForFinished(2000);
    r.err = "timed out";
    return r;
  }
  r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  const QByteArray out = p.readAllStandardOutput(), err = p.readAllStandardError();
  r.out.assign(out.constData(), static_cast<std::size_t>(out.size()));
  r.err.assign(err.constData(), static_cast<std::size_t>(err.size()));
  return r;
}

inline CurlResult Curl(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-s", "--max-time", "20"};
  all.insert(all.end(), args.begin(), args.end());
  return RunServed("curl", all);
}

// The server of a test.
struct TestServer {
  // Declared first: the web server, ending last, still reports the connections it closes.
  std::vector<bool> holds;  // the sleep lock taken (true) and let go (false)
  mrl::CConnectionCount count{[this](bool on) { holds.push_back(on); }};
  mrl::CMediaServer media;
  std::unique_ptr<mrl::CHttpServer> http;
  std::unique_ptr<mrl::CUpnpDevice> device;

  explicit TestServer(std::function<int(std::uint32_t)> access = [](std::uint32_t) { return 1; }) {
    EnsureApp();
    http = std::make_unique<mrl::CHttpServer>(count);
    EXPECT_TRUE(http->Listen(0));
    media.SetPort(http->Port());
    media.UpdateIpInfo({"127.0.0.1"});
    device = std::make_unique<mrl::CUpnpDevice>(mrl::DeviceIdentity{"テスト & <server>", "udn-1", "serial-1"}, media);
    device->SetPort(http->Port());
    http->RegisterVirtualDirectory("0", mrl::HandleContentRequest);
    http->SetDispatcher([this](const std::shared_ptr<mrl::CHttpConnection>& c, const mrl::HttpRequest& r) {
      device->Dispatch(c, r);
    });
    if (access) http->SetAccessCheck(std::move(access));
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(http->Port()) + path; }
};

// Rows of the instance's database.
inline void Exec(const std::string& sql, const std::vector<std::string>& texts = {}) {
  pel::db::CConnection c;
  ASSERT_TRUE(SUCCEEDED(pel::db::OpenDatabase(c)));
  pel::db::CStatement st;
  ASSERT_TRUE(SUCCEEDED(c.Prepare(sql, st))) << c.LastErrorText() << " in " << sql;
  for (std::size_t i = 0; i < texts.size(); ++i) st.BindText(static_cast<int>(i) + 1, texts[i]);
  ASSERT_TRUE(SUCCEEDED(st.Step())) << c.LastErrorText();
}

// Empties the tables the listings read (one database serves every test of a program).
inline void ClearRecordings() {
  for (const char* t : {"content_data", "file_data", "station_data", "program_information"}) Exec(std::string("DELETE FROM ") + t);
}

struct Recording {
  int contentId;
  std::string title = "番組";
  int genreNo = 1;
  int stationCode = 0;
  std::string created = "2026-12-01 20:00:00.000";
  std::string duration = "1899-12-30 01:02:05.000";
  int statusFlag = 0;
  int playTimes = 0;
  std::string thumbnail;
  struct File {
    int index;
    std::string uri;
    std::string format = "MPEG2";
  };
  std::vector<File> files;
};

inline void AddRecording(const Recording& r) {
  Exec("INSERT INTO content_data (content_id, content_title, genre_no, station_code, created_date, duration, "
       "status_flag, play_times, thumbnail_uri, synopsis_short) VALUES (" +
           std::to_string(r.contentId) + ", ?, " + std::to_string(r.genreNo) + ", " + std::to_string(r.stationCode) +
           ", ?, ?, " + std::to_string(r.statusFlag) + ", " + std::to_string(r.playTimes) + ", ?, ?)",
       {r.title, r.created, r.duration, r.thumbnail, "あらすじ"});
  for (const auto& f : r.files) {
    Exec("INSERT INTO file_data (content_id, file_uri, file_format, codec_video, video_width, video_height, "
         "video_bitrate, sample_frequency, file_index) VALUES (" +
             std::to_string(r.contentId) + ", ?, ?, 'MPEG-2', 720, 480, 6000, 48000, " + std::to_string(f.index) + ")",
         {f.uri, f.format});
  }
}

// A file of the size with bytes that differ at every position.
inline std::string MakeMediaFile(const std::string& name, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  const std::string path = pel::testkit::RootPath(name);
  pel::testkit::WriteFile(path, bytes);
  return path;
}

// The value of a header in a curl -i / -D output, or empty.
inline std::string HeaderValue(const std::string& head, const std::string& name) {
  std::size_t at = 0;
  while ((at = head.find("\r\n", at)) != std::string::npos) {
    at += 2;
    if (head.compare(at, name.size() + 1, name + ":") == 0) {
      std::size_t v = at + name.size() + 1;
      while (v < head.size() && head[v] == ' ') ++v;
      return head.substr(v, head.find("\r\n", v) - v);
    }
  }
  return {};
}

}  // namespace mrltest
