// Window mode: the progress window runs the download, counts the files and sums the run
// up; a test stands in for the person who reads the boxes and presses "完了".
#include "guidefetch/epg_loader.h"
#include "guidefetch/guidefetch.h"
#include "guidefetch/progress_dialog.h"
#include "guidefetch_fixture.h"
#include "test_http_server.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QPushButton>
#include <QTimer>

namespace {

using namespace gftest;

struct Seen {
  std::vector<std::string> boxes;
  QString count, status;
  bool fieldsFit = false;  // both fields show their whole text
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
      seen.fieldsFit = true;
      for (QLineEdit* field : dialog->findChildren<QLineEdit*>()) {
        const QStyleOptionFrame option = [field] {
          QStyleOptionFrame o;
          o.initFrom(field);
          return o;
        }();
        const QRect text = field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field);
        if (field->fontMetrics().horizontalAdvance(field->text()) > text.width()) seen.fieldsFit = false;
      }
      dialog->grab().save(QString::fromStdString(std::string(PEL_BINARY_DIR) + "/guidefetch/progress_window.png"));
      timer->stop();
      timer->deleteLater();
      dialog->DoneButton()->click();
    }
  });
  timer->start(20);
}

const std::string kThreeFiles = "data/0101/01011219.EPT\r\ndata/0101/01011220.EPT\r\ndata/0102/01021219.EPT\r\n";

// The list files, then what the case answers for the programme files.
TestHttpServer::Script Serving(const std::string& epglist, std::function<std::string(const Request&)> data) {
  return [epglist, data](const Request& r) {
    if (r.line.find("epglist.dat") != std::string::npos)
      return Response("200 OK", {"Content-Length: " + std::to_string(epglist.size())}, epglist);
    if (r.line.find("required.dat") != std::string::npos) return Response("200 OK", {"Content-Length: 0"});
    return data(r);
  };
}

// One run in window mode; every question is answered "はい".
Seen RunWindow(const std::string& cache) {
  Seen seen;
  gfetch::SetMessageBoxHook([&](const std::string& text, bool yesNo) {
    seen.boxes.push_back(text);
    return yesNo ? gfetch::kIdYes : 1;
  });
  PressDoneWhenEnabled(seen);
  QWidget owner;
  EXPECT_EQ(OpenGuideFetchDlg(reinterpret_cast<HWND>(&owner), cache.c_str(), kProductKey), TRUE);
  gfetch::SetMessageBoxHook(nullptr);
  return seen;
}

const std::string kAskRetryOne = "1 個のファイルのダウンロードに失敗しました。\nダウンロードを再開しますか？";

TEST(ProgressWindow, ARunOfThreeFilesEndsWithTheCompletionBox) {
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
  EXPECT_TRUE(seen.fieldsFit) << "ダウンロード完了 and the count are shown whole";
}

// A connection cut in the middle of a file: the next pass continues the file from where
// it was cut, and the run ends as complete.
TEST(ProgressWindow, ACutDownloadContinuesAtTheNextPass) {
  setenv("PELORIN_OPENER", "true", 1);
  TestHttpServer server(Serving(kThreeFiles, [](const Request& r) {
    if (r.line.find("01011220") == std::string::npos) return Response("200 OK", {"Content-Length: 4"}, "data");
    if (r.Header("Range") == "bytes=4-")
      return Response("206 Partial Content", {"Content-Length: 4", "Content-Range: bytes 4-7/8"}, "more");
    return Response("200 OK", {"Content-Length: 8"}, "data");  // the connection ends after half
  }));
  WriteSettings(server.Port());
  const std::string cache = pel::testkit::RootPath("cache-cut");
  const Seen seen = RunWindow(cache);
  EXPECT_EQ(pel::testkit::ReadFile(cache + "/RUVUREPG/01011220.EPT"), "datamore");
  EXPECT_EQ(seen.boxes, (std::vector<std::string>{kAskRetryOne, "正常にダウンロード完了しました"}));
  EXPECT_EQ(seen.count, "3 / 3");
}

// The summary tells failed files as failed and missing ones as missing, with their
// numbers; files that came on a later pass are neither.
TEST(ProgressWindow, TheSummaryCountsFailedAndMissingFilesAsWhatTheyAre) {
  setenv("PELORIN_OPENER", "true", 1);
  struct Case {
    const char* what;
    std::function<std::string(const Request&)> data;
    std::string summary;
  } cases[] = {
      {"one fails on every pass",
       [](const Request& r) {
         if (r.line.find("01011220") != std::string::npos)
           return Response("500 Internal Server Error", {"Content-Length: 0"});
         return Response("200 OK", {"Content-Length: 4"}, "data");
       },
       "1 / 3 個のファイルのダウンロードに失敗しました"},
      {"one is not on the server",
       [](const Request& r) {
         if (r.line.find("01011220") != std::string::npos) return Response("404 Not Found", {"Content-Length: 0"});
         return Response("200 OK", {"Content-Length: 4"}, "data");
       },
       "1 / 3 個のファイルはサーバ上に存在しなかったため、ダウンロード出来ませんでした"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestHttpServer server(Serving(kThreeFiles, c.data));
    WriteSettings(server.Port());
    const Seen seen = RunWindow(pel::testkit::RootPath("cache-summary" + std::to_string(n++)));
    ASSERT_FALSE(seen.boxes.empty());
    EXPECT_EQ(seen.boxes.back(), c.summary);
    EXPECT_EQ(seen.status.toStdString(), "ダウンロード完了");
  }
}

// A refused sign-in is told as that, each kind with its own message, not as a list the
// server does not have.
TEST(ProgressWindow, EachSignInFailureHasItsOwnMessage) {
  setenv("PELORIN_OPENER", "true", 1);
  struct Case {
    const char* what;
    std::string challenge;
    std::string account;  // the account file's sign-in lines
    std::string message;
  } cases[] = {
      {"a wrong Digest password", "WWW-Authenticate: Digest realm=\"epg\", nonce=\"abc\", qop=\"auth\"",
       "UserName=velmora\nPassword=wrong\n", "サーバへのログインに失敗しました。ユーザ名とパスワードを確認してください。"},
      {"Basic over plain http", "WWW-Authenticate: Basic realm=\"epg\"", "UserName=velmora\nPassword=secret99\n",
       "サーバが暗号化されない接続でのパスワード送信 (Basic 認証) を求めたため、ログインしませんでした。"
       "https で接続するか、サーバの認証方式を確認してください。"},
      {"no sign-in set up", "WWW-Authenticate: Digest realm=\"epg\", nonce=\"abc\"", "UserName=\nPassword=\n",
       "サーバがログインを求めています。ユーザ名とパスワードを設定してください。"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestHttpServer server([&](const Request&) { return Response("401 Unauthorized", {c.challenge, "Content-Length: 0"}); });
    WriteSettings(server.Port());
    pel::testkit::WriteFile(gfetch::ConfigurationPath(),
                            "ServerURL=http://127.0.0.1:" + std::to_string(server.Port()) + "/\n" + c.account);
    const Seen seen = RunWindow(pel::testkit::RootPath("cache-auth" + std::to_string(n++)));
    EXPECT_EQ(seen.boxes, std::vector<std::string>{c.message});
    EXPECT_EQ(seen.status.toStdString(), "サーバへのログイン失敗");
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
