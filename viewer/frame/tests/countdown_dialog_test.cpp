// The countdown dialogs on the offscreen platform: the idle shutdown's texts, the count
// running out, the cancel button and a closed dialog; LockCapture's question (194) and the
// message dialog (195) with their answers; the message box of the screen.
#include "frame_test_app.h"

#include "viewer/frame/countdown_dialog.h"
#include "viewer/frame/screen_messages.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Acts on the dialog once it is shown.
void WhenShown(std::function<void(QDialog*)> act) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, act] {
    if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()); d && d->isVisible()) {
      poll->stop();
      poll->deleteLater();
      act(d);
    }
  });
  poll->start(5);
}

TEST(CountdownDialog, TextsAndCancel) {
  FrameTestApp();
  QWidget parent;
  parent.resize(640, 480);
  parent.show();
  std::vector<std::string> texts;
  WhenShown([&](QDialog* d) {
    for (QLabel* l : d->findChildren<QLabel*>()) texts.push_back(l->text().toStdString());
    EXPECT_EQ(d->windowTitle().toStdString(), "PELORIN");
    d->findChild<QPushButton*>("Cancel")->click();
  });
  EXPECT_EQ(frame::RunCountdownDialog(&parent, 30), frame::kIdCancel);
  EXPECT_EQ(texts, (std::vector<std::string>{"しばらく操作がないので終了します。", "終了まで", "30", "秒"}));
}

TEST(CountdownDialog, ClosedCountsAsCancelledAndTheCountRunsOut) {
  FrameTestApp();
  WhenShown([](QDialog* d) { d->reject(); });
  EXPECT_EQ(frame::RunCountdownDialog(nullptr, 30), frame::kIdCancel);
  // One second: the count reaches 0 and the dialog ends with 0.
  std::string last;
  WhenShown([&](QDialog* d) {
    QObject::connect(d, &QDialog::finished, [&last, d] { last = d->findChild<QLabel*>("Count1001")->text().toStdString(); });
  });
  EXPECT_EQ(frame::RunCountdownDialog(nullptr, 1), 0);
  EXPECT_EQ(last, "0");
  EXPECT_EQ(frame::RunCountdownDialog(nullptr, 0), 0);  // nothing to count
}

std::vector<std::string> Texts(QDialog* d) {
  std::vector<std::string> texts;
  for (QLabel* l : d->findChildren<QLabel*>())
    if (l->isVisible()) texts.push_back(l->text().toStdString());
  for (QPushButton* b : d->findChildren<QPushButton*>()) texts.push_back("[" + b->text().toStdString() + "]");
  return texts;
}

TEST(CountdownDialog, LockCaptureAsksWhetherTheRecordingGoesOn) {
  FrameTestApp();
  const std::vector<std::string> expected{
      "予約録画を開始しようとしています。\n現在行っている録画を継続し、予約を削除しますか？", "[はい(&Y)]",
      "[いいえ(&N)]"};
  struct Case {
    const char* act;
    int answer;
  } cases[] = {{"Yes", frame::kIdYes}, {"No", frame::kIdNo}, {"close", frame::kIdCancel}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.act);
    std::vector<std::string> texts;
    WhenShown([&](QDialog* d) {
      texts = Texts(d);
      EXPECT_EQ(d->windowTitle().toStdString(), "PELORIN");
      if (std::string(c.act) == "close") d->reject();
      else d->findChild<QPushButton*>(c.act)->click();
    });
    EXPECT_EQ(frame::RunResourceDialog(nullptr, frame::kLockCaptureResource, 30), c.answer);
    EXPECT_EQ(texts, expected);
  }
  // Unanswered, the count (unseen) runs out.
  EXPECT_EQ(frame::RunLockCaptureDialog(nullptr, 1), 0);
}

TEST(CountdownDialog, TheMessageDialogShowsItsTextAndClosesByItself) {
  FrameTestApp();
  std::vector<std::string> texts;
  WhenShown([&](QDialog* d) {
    texts = Texts(d);
    d->findChild<QPushButton*>("OK")->click();
  });
  EXPECT_EQ(frame::RunResourceDialog(nullptr, frame::kMessageResource, 30, "表示に失敗しました"), frame::kIdOk);
  EXPECT_EQ(texts, (std::vector<std::string>{"表示に失敗しました", "[OK]"}));
  EXPECT_EQ(frame::RunMessageDialog(nullptr, "表示に失敗しました", 1), 0);
}

TEST(ScreenMessages, TheMessageBoxShowsCaptionTextAndIcon) {
  FrameTestApp();
  // The offscreen platform is no screen a person sees: the program logs there.
  EXPECT_FALSE(frame::HasScreen());
  struct Case {
    frame::MessageIcon icon;
    QMessageBox::Icon shown;
  } cases[] = {{frame::MessageIcon::Stop, QMessageBox::Critical},
               {frame::MessageIcon::Exclamation, QMessageBox::Warning},
               {frame::MessageIcon::Information, QMessageBox::Information}};
  for (const Case& c : cases) {
    std::string seen;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    WhenShown([&](QDialog* d) {
      auto* box = qobject_cast<QMessageBox*>(d);
      ASSERT_NE(box, nullptr);
      seen = box->windowTitle().toStdString() + "|" + box->text().toStdString();
      icon = box->icon();
      box->findChild<QPushButton*>("OK")->click();
    });
    frame::ShowScreenMessageBox(nullptr, "PELORIN", "起動に失敗しました", c.icon);
    EXPECT_EQ(seen, "PELORIN|起動に失敗しました");
    EXPECT_EQ(icon, c.shown);
  }
}

}  // namespace
