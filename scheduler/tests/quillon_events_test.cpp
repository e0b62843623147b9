// Every change reaches every connected client as ITaskSchedulerEvents::Update, and a
// client whose sink never answers holds neither the others nor the manager.
#include "quillon_processes.h"

using namespace quillon_test;

namespace {

class QuillonEvents : public QuillonProcesses {};

class CListener {
 public:
  explicit CListener(bool hang = false)
      : child_(hang ? std::vector<std::string>{PEL_HELPER_DIR "/task_events", kQuillon, "hang"}
                    : std::vector<std::string>{PEL_HELPER_DIR "/task_events", kQuillon}) {
    ready_ = Trim(child_.ReadLine(std::chrono::seconds(60)));
  }
  ~CListener() {
    child_.Kill(SIGTERM);
    child_.Finish(std::chrono::seconds(10));
  }
  std::string Next() { return Trim(child_.ReadLine(std::chrono::seconds(60))); }
  const std::string& Ready() const { return ready_; }

 private:
  pel::testkit::CChildProcess child_;
  std::string ready_;
};

TEST_F(QuillonEvents, EveryClientHearsEveryChange) {
  CListener hung(true), a, b;
  ASSERT_EQ(hung.Ready(), "ready");
  ASSERT_EQ(a.Ready(), "ready");
  ASSERT_EQ(b.Ready(), "ready");
  int rc = -1;
  const std::string added = Ctl({"add", "番組", "", "+3600", "+7200"}, &rc);
  ASSERT_EQ(added.substr(0, 12), "hr 00000000 ");
  const std::string id = added.substr(12);
  EXPECT_EQ(a.Next(), "update 1");
  EXPECT_EQ(b.Next(), "update 1");
  EXPECT_EQ(hung.Next(), "update 1");
  // The manager answers while the hung sink holds its Update.
  EXPECT_EQ(Lines(Ctl({"list"})).size(), 2u);
  EXPECT_EQ(Ctl({"replace", "0", "番組2", "", "+3000", "+7000"}), "hr 00000000");
  EXPECT_EQ(a.Next(), "update 1");
  EXPECT_EQ(b.Next(), "update 1");
  const auto listed = Listed();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].rfind("0\t" + id + "\t0\t番組2\t", 0), 0u) << "Replace keeps the id: " << listed[0];
  EXPECT_EQ(Ctl({"replace", "1", "x", "", "+3000", "+7000"}), "hr 00000001") << "no such index";
  EXPECT_EQ(Ctl({"remove", "0"}), "hr 00000000");
  EXPECT_EQ(a.Next(), "update 3");
  EXPECT_EQ(b.Next(), "update 3");
  // Nothing is announced for a reservation that was dropped; the client is told S_FALSE.
  EXPECT_EQ(Ctl({"add", "過去", "", "+-100", "+-50"}, &rc).substr(0, 11), "hr 00000001");
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(Ctl({"remove", "0"}), "hr 00000001");
  EXPECT_EQ(Ctl({"add", "次", "", "+3600", "+7200"}).substr(0, 11), "hr 00000000");
  EXPECT_EQ(a.Next(), "update 1") << "the dropped one announced nothing before this";
}

}  // namespace
