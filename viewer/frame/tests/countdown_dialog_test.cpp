// The idle shutdown's countdown dialog on the offscreen platform: its texts, the count
// running out, the cancel button and a closed dialog.
#include "frame_test_app.h"

#include "viewer/frame/countdown_dialog.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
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

}  // namespace
