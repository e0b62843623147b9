// The event-loop waits of testkit/pump.h: a condition met by a queued call or a timer ends
// the wait, one never met ends it false at the bound, and the objects given to deleteLater()
// go between the rounds only when asked for.
#include "testkit/pump.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using pel::testkit::LaterDeletes;
using pel::testkit::LoopUntil;
using pel::testkit::PumpUntil;

QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "pump_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

TEST(PumpUntil, EndsWhenAQueuedCallOrATimerMeetsTheCondition) {
  App();
  bool queued = false;
  QMetaObject::invokeMethod(&App(), [&] { queued = true; }, Qt::QueuedConnection);
  EXPECT_TRUE(PumpUntil([&] { return queued; }));

  bool fired = false;
  QTimer::singleShot(30, &App(), [&] { fired = true; });
  EXPECT_TRUE(PumpUntil([&] { return fired; }));

  bool looped = false;
  QTimer::singleShot(30, &App(), [&] { looped = true; });
  EXPECT_TRUE(LoopUntil([&] { return looped; }));
}

TEST(PumpUntil, AConditionNeverMetEndsTheWaitFalseAtTheBound) {
  App();
  int asked = 0;
  EXPECT_FALSE(PumpUntil([&] { return ++asked < 0; }, 50));
  EXPECT_GT(asked, 1);  // asked before the rounds and again after the bound
  asked = 0;
  EXPECT_FALSE(LoopUntil([&] { return ++asked < 0; }, 50));
  EXPECT_GT(asked, 1);
}

TEST(PumpUntil, DeferredDeletesRunOnlyWhenAskedFor) {
  App();
  struct Case {
    LaterDeletes deletes;
    bool gone;
  };
  for (const Case c : {Case{LaterDeletes::Keep, false}, Case{LaterDeletes::Run, true}}) {
    QPointer<QObject> object = new QObject;
    object->deleteLater();
    bool queued = false;
    QMetaObject::invokeMethod(&App(), [&] { queued = true; }, Qt::QueuedConnection);
    // Waits for the queued call and then for the object, which only goes when deletes run.
    PumpUntil([&] { return queued && object.isNull(); }, 200, c.deletes);
    EXPECT_EQ(object.isNull(), c.gone) << (c.gone ? "Run" : "Keep");
    delete object.data();
  }
}

}  // namespace
