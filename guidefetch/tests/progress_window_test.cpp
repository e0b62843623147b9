// Window mode: the progress window runs the download, counts the files and sums the run
// up; a test stands in for the person who reads the boxes and presses "完了".
#include "guidefetch/epg_loader.h"
#include "guidefetch/guidefetch.h"
#include "guidefetch/progress_dialog.h"
#include "guidefetch_fixture.h"
#include "test_http_server.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

namespace {

using namespace gftest;

struct Seen {
  std::vector<std::string> boxes;
  QString count, status;
};

// Presses "完了" once it is enabled, noting what the window showed.
void PressDoneWhenEnabled(Seen& seen) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, &seen] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* dialog = dynamic_cast<gfetch::CDownloadProgressDlg*>(w);
      if (!dialog || !dialog->DoneButton()->isEnabled()) continue;
      seen.count = dialog->CountText();
      seen.status = dialog->StatusText();
      timer->stop();
      timer->deleteLater();
      dialog->DoneButton()->click();
    }
  });
  timer->start(20);
}

TEST(ProgressWindow, ARunOfThreeFilesEndsWithTheCompletionBox) {
  int argc = 1;
  char name[] = "progress_window_test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  setenv("PELORIN_OPENER", "true", 1);
  const std::string epglist = "data/0101/01011219.EPT\r\ndata/0101/01011220.EPT\r\ndata/0102/01021219.EPT\r\n";
  TestHttpServer server([&](const Request& r) {
    if (r.line.find("epglist.dat") != std::string::npos)
      return Response("200 OK", {"Content-Length: " + std::to_string(epglist.size())}, epglist);
    if (r.line.find("required.dat") != std::string::npos) return Response("200 OK", {"Content-Length: 0"});
    return Response("200 OK", {"Content-Length: 4"}, "data");
  });
  WriteSettings(server.Port());
  Seen seen;
  gfetch::SetMessageBoxHook([&](const std::string& text, bool) {
    seen.boxes.push_back(text);
    return 1;
  });
  PressDoneWhenEnabled(seen);
  QWidget owner;
  const std::string cache = pel::testkit::RootPath("cache");
  EXPECT_EQ(OpenGuideFetchDlg(reinterpret_cast<HWND>(&owner), cache.c_str(), kProductKey), TRUE);
  gfetch::SetMessageBoxHook(nullptr);
  EXPECT_EQ(seen.count, "3 / 3");
  EXPECT_EQ(seen.status.toStdString(), "\xE3\x83\x80\xE3\x82\xA6\xE3\x83\xB3\xE3\x83\xAD\xE3\x83\xBC\xE3\x83\x89\xE5\xAE\x8C\xE4\xBA\x86");  // ダウンロード完了
  ASSERT_EQ(seen.boxes.size(), 1u);
  EXPECT_EQ(seen.boxes[0], "\xE6\xAD\xA3\xE5\xB8\xB8\xE3\x81\xAB\xE3\x83\x80\xE3\x82\xA6\xE3\x83\xB3\xE3\x83\xAD\xE3\x83\xBC\xE3\x83\x89\xE5\xAE\x8C\xE4\xBA\x86\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x97\xE3\x81\x9F");  // 正常にダウンロード完了しました
  EXPECT_EQ(pel::testkit::ReadFile(cache + "/RUVUREPG/01021219.EPT"), "data");
}

}  // namespace
