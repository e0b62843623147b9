// The scheduler on a fake clock, with its tuner slots driving in-process stand-ins of
// the viewer and of the arbitration server: which reservation records when several share
// a tuner, promotion, repetition, tuner choice, room in the storage folders, release
// requests, the modal-dialog event and the execution-state requests.
#include "platform/win/product_registry.h"
#include "scheduler/scheduler.h"
#include "scheduler/scheduler_db.h"
#include "testkit/testkit.h"

#include "platform/com/connection_point.h"
#include "platform/db/database.h"
#include "platform/win/kernel_objects.h"
#include "platform/win/messages.h"
#include "platform/win/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <optional>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

using namespace quillon;
namespace fs = std::filesystem;

namespace {

// Builds the instant from local calendar fields, so a case can be read as wall-clock time; the
// tests then step from it in plain seconds.
Time At(int y, int mo, int d, int h, int mi, int s = 0) { return static_cast<Time>(pel::testkit::LocalTime(y, mo, d, h, mi, s)); }

// What the stand-ins saw, on one clock.
struct World {
  // The scheduler reads this clock through a lambda that captures the fixture, so a new value
  // counts from its next call. Resetting with w = World() assigns in place: the address stays and
  // the references held by the fakes remain valid, but the time falls back to 0 and has to be set
  // again where a test depends on it.
  Time now = 0;
  Time origin = 0;
  std::vector<std::string> calls;   // "v<n> Method", "alloc t", "release t"
  std::vector<std::string> records;  // "title +start-+stop" relative to origin
  // The factory that Make installs looks at this before it builds a viewer, so a failed creation
  // leaves the viewers count as it was. The factory of MakeFor does not read it.
  bool failCreate = false;
  HRESULT lockAnswer = S_OK;
  HRESULT stopAnswer = S_OK;  // other than S_OK: StopCapture fails and fires nothing
  // Counts the viewers ever made and so numbers them: the first is v1 in calls. It does not go
  // down again; liveViewers does, in the destructor, and shows whether the scheduler has let go of
  // its references.
  int viewers = 0;
  int liveViewers = 0;
  // The plus sign is put in front of the signed difference, so with origin at 20:30:00 a time of
  // 21:00:00 reads "+1800", and one ten seconds before the origin would read "+-10".
  std::string Rel(Time t) const { return "+" + std::to_string(t - origin); }
};

// A reference-counted viewer that logs its calls into World and turns a start and a stop into one
// line of records. It holds World by reference, so it must be gone before the World is, and before
// the World is reset, since its destructor counts liveViewers down.
class CFakeViewer final : public pel::CDispatchObject<CFakeViewer, IVELMORATV, IConnectionPointContainer> {
 public:
  explicit CFakeViewer(World& w) : w_(w), n_(++w.viewers), events_(new pel::CConnectionPoint(this, pel::viewer::DIID__IVELMORATVEvents)) {
    ++w_.liveViewers;
  }
  ~CFakeViewer() override {
    --w_.liveViewers;
    // The sinks are dropped before the viewer gives up its own reference. A client that got the
    // point from FindConnectionPoint holds a reference as well, so the point can outlive the
    // viewer and has to be detached from it first.
    events_->UnadviseAll();
    events_->Detach();
    events_->Release();
  }
  HRESULT Initialize(DWORD d) override { return Log("Initialize " + std::to_string(d)); }
  HRESULT put_Show(DWORD) override { return Log("Show"); }
  // Keeps the first half of the record, such as "News +0", in open_ until StopCapture adds the
  // end. The format is logged after a q, so "StartCapture News q1" is quality 1. The start and
  // stop dates are ignored: the times in records are those at which the calls came.
  HRESULT put_StartCapture(BSTR* title, BSTR*, DWORD format, DWORD, DATE, DATE, BSTR) override {
    Log("StartCapture " + std::string(pel::BstrView(*title)) + " q" + std::to_string(format));
    open_ = std::string(pel::BstrView(*title)) + " " + w_.Rel(w_.now);
    return S_OK;
  }
  // The call is logged before the answer is chosen, so a failing stop can still be counted in
  // calls. With a stopAnswer other than S_OK nothing is recorded, open_ stays and no event is
  // fired. A stop with nothing open succeeds silently.
  HRESULT StopCapture() override {
    Log("StopCapture");
    if (w_.stopAnswer != S_OK) return w_.stopAnswer;
    if (!open_.empty()) {
      w_.records.push_back(open_ + "-" + w_.Rel(w_.now));
      // Cleared before the event goes out: a handler that calls StopCapture again finds nothing
      // open and adds no second record. The record is already stored by then, so the handler may
      // also let the viewer go.
      open_.clear();
      events_->FireDispatch(pel::viewer::DISPID_OnStopCapture, {});
    }
    return S_OK;
  }
  HRESULT LockCapture() override {
    Log("LockCapture");
    return w_.lockAnswer;
  }
  HRESULT UnlockCapture() override { return Log("UnlockCapture"); }
  HRESULT TileWindow() override { return Log("TileWindow"); }
  HRESULT SetChannel(DWORD i, DWORD c) override { return Log("SetChannel " + std::to_string(i) + " " + std::to_string(c)); }
  HRESULT PlayVideo(DWORD, LONG) override { return S_OK; }
  HRESULT putref_SwitchOSDOption(LONG, LONG) override { return S_OK; }
  HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    if (iid != pel::viewer::DIID__IVELMORATVEvents) return CONNECT_E_NOCONNECTION;
    *point = events_;
    // COM hands out interface pointers with a reference for the caller, who releases it; without
    // this the destructor's Release could free a point that a client still uses.
    events_->AddRef();
    return S_OK;
  }
  // Plays the user closing the window. The scheduler may drop its last reference while handling
  // the event, so a test must not use lastViewer after this call unless it knows the viewer is
  // still held.
  void FireWindowClosed() { events_->FireDispatch(pel::viewer::DISPID_OnWindowClosed, {}); }

 private:
  // Returns S_OK so that a method with nothing else to do can return the log call itself. The "v1
  // " prefix tells the viewers apart within the one list of calls.
  HRESULT Log(const std::string& what) {
    w_.calls.push_back("v" + std::to_string(n_) + " " + what);
    return S_OK;
  }
  World& w_;
  int n_;
  pel::CConnectionPoint* events_;
  std::string open_;
};

// An arbiter that grants a tuner unless otherOwns names a client of equal or higher priority. It
// keeps no book of what it granted; the tests read the allocations and releases from calls, in
// order with the calls of the viewers.
class CFakeArbiter final : public pel::CDispatchObject<CFakeArbiter, IPelArbiter> {
 public:
  explicit CFakeArbiter(World& w) : w_(w) {}
  HRESULT GetCount(ULONG* n) override {
    *n = 2;
    return S_OK;
  }
  HRESULT GetDevicePath(ULONG, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetDeviceName(ULONG, BSTR*) override { return E_NOTIMPL; }
  HRESULT IsAvailable(ULONG, ULONG, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT AllocateDevice(ULONG i, ULONG p) override {
    // Logged before the decision, so a refused request leaves "alloc 0 1" as well: tuner 0, asked
    // for with priority 1.
    w_.calls.push_back("alloc " + std::to_string(i) + " " + std::to_string(p));
    // Equal priority is enough to refuse: with otherOwns[0] = 1, a request with priority 1 meets 1
    // >= 1 and gets E_ACCESSDENIED, while priority 2 would be granted. The count comes first
    // because operator[] would otherwise insert an entry of priority 0 for a tuner nobody holds.
    if (otherOwns.count(i) && otherOwns[i] >= p) return E_ACCESSDENIED;
    return S_OK;
  }
  HRESULT ReleaseDevice(ULONG i) override {
    w_.calls.push_back("release " + std::to_string(i));
    return S_OK;
  }
  HRESULT Update() override { return S_OK; }
  std::map<ULONG, ULONG> otherOwns;  // tuner -> priority of another client

 private:
  World& w_;
};

// Keeps what the scheduler tells its host. The update codes are strung together without a
// separator, so "122" is three updates, 1, 2 and 2; awake holds just the last request. A test that
// cares about later updates clears the string first.
class CRecordingHost final : public ISchedulerHost {
 public:
  void FireUpdate(UINT code) override { updates += std::to_string(code); }
  void ShowBalloon(const std::string& title, const std::string& text, bool) override {
    balloons.push_back(title + "|" + text);
  }
  void SetExecutionState(std::uint32_t flags) override { awake = flags; }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  std::vector<std::string> messages;
  std::string updates;
  std::vector<std::string> balloons;
  std::uint32_t awake = 0;
};

class SchedulerTest : public ::testing::Test {
 protected:
  // Can be called again within one test. The new scheduler is built before the assignment to s
  // destroys the former one, and both use the same two table files, so tests that loop reset s at
  // the end of a round when the old one must be gone before the World is renewed.
  void Make(int tuners, int viewMode = 0) {
    SchedulerConfig c;
    c.tuners = tuners;
    c.viewMode = viewMode;
    c.schedulePath = pel::testkit::RootPath("schedule.tbl");
    c.retrievedPath = pel::testkit::RootPath("retrieved.tbl");
    s = std::make_unique<CScheduler>(c, host, [this] { return w.now; });
    s->SetViewerFactory([this](IVELMORATV** v) -> HRESULT {
      if (w.failCreate) return E_FAIL;
      auto* viewer = new CFakeViewer(w);
      // A plain pointer for firing events by hand. The reference belongs to the caller of the
      // factory, so this one dangles as soon as the scheduler lets the viewer go.
      lastViewer = viewer;
      *v = viewer;
      return S_OK;
    });
    // Attach takes over the reference the new object is born with, instead of adding one that
    // nobody would release.
    arbiter.Attach(new CFakeArbiter(w));
    s->SetArbiter(arbiter);
  }
  // The channel word 0x00010005 carries input 1 in its high half and channel 5 in its low half,
  // which the viewer sees as "SetChannel 1 5". A quality of -1 makes a reservation that holds the
  // tuner without recording. The creation time is taken from the fake clock.
  ReservationPtr Manual(const std::string& title, Time start, Time stop, int tuner = 0, int kind = RK_Manual,
                        std::uint32_t days = 0, int quality = 1) {
    return std::make_shared<CReservation>(title, "", start, stop, days, quality, 0x00010005, 0, 1, tuner, 0, kind, 0,
                                          w.now);
  }
  // A scheduler of one tuner on the world's clock with a host of the test's own.
  std::unique_ptr<CScheduler> MakeFor(ISchedulerHost& h, int suspendMode, const std::string& tables) {
    SchedulerConfig config;
    config.tuners = 1;
    config.suspendMode = suspendMode;
    // The suffix gives the scheduler table files of its own: "4" leads to s4.tbl and r4.tbl. Two
    // schedulers with the same suffix would share their files.
    config.schedulePath = pel::testkit::RootPath("s" + tables + ".tbl");
    config.retrievedPath = pel::testkit::RootPath("r" + tables + ".tbl");
    auto sc = std::make_unique<CScheduler>(config, h, [this] { return w.now; });
    sc->SetViewerFactory([this](IVELMORATV** v) -> HRESULT {
      *v = new CFakeViewer(w);
      return S_OK;
    });
    CComPtr<CFakeArbiter> arb;
    arb.Attach(new CFakeArbiter(w));
    sc->SetArbiter(arb);
    return sc;
  }
  // The clock moves before the tick, so there is no tick at the current second but there is one at
  // end. The argument is evaluated once: RunUntil(w.now + 1) is exactly one tick. An end that is
  // not ahead of the clock does nothing.
  void RunUntil(Time end) {
    while (w.now < end) {
      ++w.now;
      s->OnTick();
    }
  }
  std::string Records() const {
    std::string out;
    for (const auto& r : w.records) out += (out.empty() ? "" : " ") + r;
    return out;
  }
  bool Called(const std::string& what) const {
    return std::find(w.calls.begin(), w.calls.end(), what) != w.calls.end();
  }

  World w;
  CRecordingHost host;
  CComPtr<CFakeArbiter> arbiter;
  CFakeViewer* lastViewer = nullptr;
  // Declared last so that it is destroyed first: the scheduler lets go of its viewers and the
  // arbiter while the host and the World they write to still exist.
  std::unique_ptr<CScheduler> s;
};

// Competing reservations on one or two tuners: who records, from when to when
// (seconds from the first start). Keyword reservations come from rule 0 or rule 3.
TEST_F(SchedulerTest, CompetingReservations) {
  struct R {
    const char* title;
    int kind;  // 1 keyword
    int tuner;
    int from, to;  // minutes after the origin
    // Index into the scheduler's list of rules; it has a meaning for keyword reservations only.
    // Manual ones leave it at 0.
    int rule = 0;
  };
  struct Case {
    const char* what;
    int tuners;
    std::vector<R> reservations;
    int runMinutes;
    // The ends follow two patterns. A recording that reaches its stop ends one tick later, so 60
    // minutes give +3601. One that is pushed aside ends in the second the stronger one starts, so
    // the first case has K stop and M start at +1800, and K comes back at +3601 when M has ended.
    std::string expected;
  } cases[] = {
      {"a manual one takes the tuner from a keyword recording, which goes on after it",
       1,
       {{"K", RK_Keyword, 0, 0, 90}, {"M", RK_Manual, 0, 30, 60}},
       100,
       "K +0-+1800 M +1800-+3601 K +3601-+5401"},
      {"same kind: the earlier start keeps the tuner, the later one records the rest",
       1,
       {{"A", RK_Manual, 0, 0, 60}, {"B", RK_Manual, 0, 30, 90}},
       100,
       "A +0-+3601 B +3601-+5401"},
      {"a high one breaks into a normal one",
       1,
       {{"A", RK_Manual, 0, 0, 60}, {"H", RK_ManualHigh, 0, 30, 45}},
       70,
       "A +0-+1800 H +1800-+2701 A +2701-+3601"},
      {"a low manual one still beats a keyword one that started first",
       1,
       {{"K", RK_Keyword, 0, 0, 60}, {"L", RK_ManualLow, 0, 10, 20}},
       70,
       "K +0-+600 L +600-+1201 K +1201-+3601"},
      {"rule 0 beats rule 3",
       1,
       {{"K3", RK_Keyword, 0, 0, 60, 3}, {"K0", RK_Keyword, 0, 10, 20, 0}},
       70,
       "K3 +0-+600 K0 +600-+1201 K3 +1201-+3601"},
      {"two tuners record side by side",
       2,
       {{"A", RK_Manual, 0, 0, 60}, {"B", RK_Manual, 1, 30, 90}},
       100,
       "A +0-+3601 B +1800-+5401"},
  };
  for (const auto& c : cases) {
    w = World();
    host = CRecordingHost();
    ResetReservationIds();
    w.origin = At(2026, 12, 16, 20, 30);
    // Ten minutes ahead of the origin, well before the two minutes in which a reservation is
    // promoted, so all the reservations of a case are in place before the first one is looked at.
    w.now = w.origin - 600;
    Make(c.tuners);
    for (const auto& r : c.reservations) {
      const Time a = w.origin + r.from * 60, b = w.origin + r.to * 60;
      if (r.kind == RK_Keyword) {
        CKeywordRule& rule = *s->Rules()[r.rule];
        rule.SetTuner(r.tuner);
        rule.SetEnabled(true);  // a new rule is disabled
        ASSERT_EQ(s->MergeKeywordResults({std::make_shared<CKeywordReservation>(rule, r.title, "", a, b, 0x00010005, 0,
                                                                                  1, 0, w.now)}),
                  1);
      } else {
        ASSERT_EQ(s->InsertReservation(Manual(r.title, a, b, r.tuner, r.kind)), 1);
      }
    }
    // The run goes on past the last stop of the case; otherwise a recording would still be active
    // and the checks below on empty lists and released viewers would fail.
    RunUntil(w.origin + c.runMinutes * 60);
    EXPECT_EQ(Records(), c.expected) << c.what;
    EXPECT_TRUE(s->Active().empty()) << c.what;
    EXPECT_EQ(host.awake, ES_CONTINUOUS_) << c.what;
    EXPECT_EQ(w.liveViewers, 0) << c.what << ": the viewers are let go when nothing is active";
    // Before the arbiter goes and before the next round replaces the World: a viewer that died
    // after w = World() would count the new liveViewers down below zero.
    s.reset();
    arbiter.Release();
  }
}

TEST_F(SchedulerTest, ARecordingRunsThroughItsStatesAndItsRepetitionFollows) {
  Make(1);
  w.origin = At(2026, 12, 16, 21, 0);  // a Wednesday
  w.now = w.origin - 300;
  // 0x04 is the repetition mark for Wednesday alone, so the follow-up lies a full week ahead, 7 *
  // 86400 seconds after this start.
  auto r = Manual("News", w.origin, w.origin + 60, 0, RK_Manual, 0x04);
  ASSERT_EQ(s->InsertReservation(r), 1);
  EXPECT_EQ(host.updates, "1");
  RunUntil(w.origin - 121);
  EXPECT_EQ(s->Active().size(), 0u) << "121 s ahead: not yet";
  RunUntil(w.origin - 120);
  EXPECT_EQ(s->Active().size(), 0u) << "120 s ahead: not yet";
  RunUntil(w.origin - 119);
  ASSERT_EQ(s->Active().size(), 1u) << "119 s ahead: promoted";
  EXPECT_EQ(r->state, RS_Prepared);
  EXPECT_EQ(host.awake, ES_AWAKE_WHILE_RECORDING);
  EXPECT_EQ(host.updates, "122") << "promoted, then prepared";
  RunUntil(w.origin);
  EXPECT_EQ(r->state, RS_Recording);
  // The stop is at +60 and the recording ends with the tick at +61; the run takes one tick more,
  // which must change nothing further.
  RunUntil(w.origin + 62);
  EXPECT_EQ(Records(), "News +0-+61");
  EXPECT_EQ(host.updates, "122214") << "recording, the next Wednesday inserted, finished";
  ASSERT_EQ(s->Waiting().size(), 1u);
  EXPECT_EQ(s->Waiting()[0]->start, w.origin + 7 * 86400);
  EXPECT_EQ(host.awake, ES_CONTINUOUS_);
  const std::vector<std::string> calls(w.calls.begin(), w.calls.end());
  // The order matters as much as the calls: the tuner is allocated before a viewer is made, the
  // capture is locked before the channel is set, and the unlocking and the release of the tuner
  // come after the stop, in the reverse order of how they were taken.
  const std::vector<std::string> expected{"alloc 0 1",        "v1 Initialize 0", "v1 LockCapture",
                                          "v1 SetChannel 1 5", "v1 StartCapture News q1", "v1 StopCapture",
                                          "v1 UnlockCapture", "release 0"};
  EXPECT_EQ(calls, expected);
}

TEST_F(SchedulerTest, AWaitingReservationWhoseStopHasPassedMakesWayForItsRepetition) {
  Make(1);
  w.now = At(2026, 12, 16, 21, 0);
  // Five seconds ahead is inside the promotion time, so sleep alone keeps it waiting. With 0x7F
  // every weekday is marked and the repetition falls on the next day.
  auto r = Manual("Gone", w.now + 5, w.now + 10, 0, RK_Manual, 0x7F);
  ASSERT_EQ(s->InsertReservation(r), 1);
  s->SetAwake(false);
  // Runs ten seconds past the stop. The reservation is still in the waiting list with its time
  // gone, and it is dealt with in the first tick after waking.
  RunUntil(w.now + 20);
  EXPECT_TRUE(s->Active().empty()) << "nothing is promoted while the machine sleeps";
  ASSERT_EQ(s->Waiting().size(), 1u);
  host.updates.clear();
  s->SetAwake(true);
  RunUntil(w.now + 1);
  EXPECT_EQ(host.updates, "12") << "the next day inserted, then the change of state";
  ASSERT_EQ(s->Waiting().size(), 1u);
  EXPECT_EQ(s->Waiting()[0]->start, r->start + 86400);
  EXPECT_TRUE(w.calls.empty());
}

TEST_F(SchedulerTest, AFailedViewerGivesTheTunerBackAtOnce) {
  Make(1);
  w.now = At(2026, 12, 16, 21, 0);
  w.failCreate = true;
  // Thirty seconds ahead, so the single tick below promotes it and tries to prepare it at once.
  ASSERT_EQ(s->InsertReservation(Manual("X", w.now + 30, w.now + 90)), 1);
  host.updates.clear();
  RunUntil(w.now + 1);
  // The tuner was already allocated when the viewer could not be made, so it has to be released in
  // the same tick or it would stay taken.
  EXPECT_EQ(w.calls, (std::vector<std::string>{"alloc 0 1", "release 0"}));
  EXPECT_TRUE(s->Active().empty());
  EXPECT_EQ(host.updates, "22");
}

TEST_F(SchedulerTest, ARefusedTunerDropsTheReservation) {
  Make(1);
  w.now = At(2026, 12, 16, 21, 0);
  arbiter->otherOwns[0] = 1;
  ASSERT_EQ(s->InsertReservation(Manual("X", w.now + 30, w.now + 90)), 1);
  RunUntil(w.now + 1);
  // No "release 0" follows, since the tuner was not granted; the refusal also comes before a
  // viewer is made.
  EXPECT_EQ(w.calls, (std::vector<std::string>{"alloc 0 1"}));
  EXPECT_TRUE(s->Active().empty());
  EXPECT_EQ(w.viewers, 0);
}

TEST_F(SchedulerTest, AHoldOnlyReservationLocksAndUnlocksWithoutRecording) {
  Make(1);
  w.now = At(2026, 12, 16, 21, 0);
  // The last argument, quality -1, is what leaves out SetChannel, StartCapture and StopCapture
  // below. The reservation still passes through RS_Recording between its start and its stop.
  auto r = Manual("Hold", w.now + 10, w.now + 20, 0, RK_Manual, 0, -1);
  ASSERT_EQ(s->InsertReservation(r), 1);
  RunUntil(w.now + 10);
  EXPECT_EQ(r->state, RS_Recording);
  // Counted from the clock as it stands now, ten seconds in, so this runs to second 25, past the
  // stop at second 20.
  RunUntil(w.now + 15);
  EXPECT_EQ(w.calls, (std::vector<std::string>{"alloc 0 1", "v1 Initialize 0", "v1 LockCapture", "v1 UnlockCapture",
                                               "release 0"}));
}

TEST_F(SchedulerTest, AssignTunerPicksTheHighestFreeTuner) {
  Make(2);
  w.now = At(2026, 12, 16, 12, 0);
  const Time a = w.now + 3600;
  auto on1 = Manual("on1", a, a + 3600, 1);
  ASSERT_EQ(s->InsertReservation(on1), 1);
  auto probe = Manual("p", a + 600, a + 1200);
  // Tuner 1 is taken during the probe's ten minutes, so the choice falls to 0; with both free it
  // would be 1.
  EXPECT_EQ(s->AssignTuner(*probe), 0);
  // Three overlapping ones: 1, 0, then 1 again.
  Make(2);
  std::vector<int> got;
  for (int i = 0; i < 3; ++i) {
    // The starts lie a minute apart and each lasts an hour, so the three overlap. The first gets
    // 1, the second finds 1 taken and gets 0, and the third finds no free tuner and goes back to
    // the highest. Each must be inserted before the next is asked for, or it would not count.
    auto r = Manual("o" + std::to_string(i), a + i * 60, a + 3600 + i * 60);
    r->tuner = s->AssignTuner(*r);
    got.push_back(r->tuner);
    ASSERT_EQ(s->InsertReservation(r), 1);
  }
  EXPECT_EQ(got, (std::vector<int>{1, 0, 1}));
  // A manual reservation ignores keyword ones when it picks.
  Make(1);
  CKeywordRule& rule = *s->Rules()[0];
  rule.SetTuner(0);
  s->MergeKeywordResults({std::make_shared<CKeywordReservation>(rule, "k", "", a, a + 3600, 1, 0, 0, 0, w.now)});
  EXPECT_EQ(s->AssignTuner(*Manual("m", a, a + 60)), 0);
}

TEST_F(SchedulerTest, AReplacedReservationKeepsTheWaitingListInStartOrder) {
  Make(1);
  w.now = At(2026, 12, 16, 12, 0);
  auto early = Manual("early", w.now + 600, w.now + 900, 0, RK_ManualLow);
  auto late = Manual("late", w.now + 3600, w.now + 4000, 0, RK_ManualHigh);
  ASSERT_EQ(s->InsertReservation(early), 1);
  ASSERT_EQ(s->InsertReservation(late), 1);
  auto replacement = Manual("later", w.now + 3000, w.now + 3400, 0, RK_ManualHigh);
  // Index 1 is the late one. Its replacement still starts after the early one, but has the higher
  // priority, which is what could put it in front if the list were ordered by priority.
  ASSERT_EQ(s->ReplaceAt(1, replacement), 1);
  ASSERT_EQ(s->Waiting().size(), 2u);
  EXPECT_EQ(s->Waiting()[0], early);
  RunUntil(early->start);
  EXPECT_EQ(early->state, RS_Recording) << "the earlier start is not hidden behind a higher priority";
  // A replacement whose times have passed, or that duplicates another, leaves the old one.
  EXPECT_EQ(s->ReplaceAt(1, Manual("past", w.now - 100, w.now - 10)), 0);
  // The title differs from the early one's, so it is the times, with the same channel and tuner,
  // that make a duplicate. The early one is recording by now and counts as index 0, which leaves
  // the replacement at index 1.
  EXPECT_EQ(s->ReplaceAt(1, Manual("dup", early->start, early->stop)), 0);
  EXPECT_EQ(s->GetManualAt(1), replacement);
}

TEST_F(SchedulerTest, ManualIndexesCountActiveFirstAndSkipKeywordOnes) {
  Make(2);
  w.now = At(2026, 12, 16, 12, 0);
  // Both start within two minutes and are promoted by the call to PromoteDue below; w1 and w2 are
  // an hour and more away and stay waiting.
  auto a1 = Manual("a1", w.now + 60, w.now + 600, 0), a2 = Manual("a2", w.now + 70, w.now + 600, 1);
  auto w1 = Manual("w1", w.now + 3600, w.now + 4000), w2 = Manual("w2", w.now + 7200, w.now + 8000);
  for (auto& r : {a1, a2, w1, w2}) ASSERT_EQ(s->InsertReservation(r), 1);
  CKeywordRule& rule = *s->Rules()[0];
  s->MergeKeywordResults({std::make_shared<CKeywordReservation>(rule, "k", "", w.now + 3000, w.now + 3100, 1, 0, 0, 0,
                                                                w.now)});
  bool changed = false;
  s->PromoteDue(&changed);
  ASSERT_EQ(s->Active().size(), 2u);
  EXPECT_EQ(s->CountManual(), 4);
  // The keyword reservation starts before w1 and so stands ahead of it in the waiting list; were
  // it counted, index 2 would be k instead of w1.
  EXPECT_EQ(s->GetManualAt(2), w1);
  EXPECT_EQ(s->GetManualAt(-1), nullptr);
  EXPECT_EQ(s->GetManualAt(4), nullptr);
  EXPECT_EQ(s->RemoveAt(4, true), 0);
  EXPECT_EQ(s->RemoveAt(0, true), 1);
  // With a1 gone the indexes close up, so a2 moves from 1 to 0. A caller that removes several has
  // to reckon with that.
  EXPECT_EQ(s->GetManualAt(0), a2);
}

TEST_F(SchedulerTest, ReleaseRequestsAreAnsweredReleasedOnlyWhenTheViewerIsGone) {
  Make(2);
  w.now = At(2026, 12, 16, 12, 0);
  VARIANT_BOOL released = VARIANT_TRUE;
  EXPECT_EQ(s->OnReleaseRequest(-1, &released), E_UNEXPECTED) << "the liveness probe";
  EXPECT_EQ(s->OnReleaseRequest(2, &released), E_UNEXPECTED);
  // A viewer that only waits for a recording goes, and the tuner with it.
  auto r = Manual("x", w.now + 60, w.now + 600);
  ASSERT_EQ(s->InsertReservation(r), 1);
  RunUntil(w.now + 1);
  ASSERT_TRUE(s->Slot(0).HasViewer());
  // Set to the opposite of the expected answer, here and before the next request, so the check
  // fails if the call leaves the variable untouched.
  released = VARIANT_FALSE;
  EXPECT_EQ(s->OnReleaseRequest(0, &released), S_OK);
  EXPECT_EQ(released, VARIANT_TRUE);
  EXPECT_FALSE(s->Slot(0).HasViewer());
  EXPECT_EQ(w.liveViewers, 0);
  // A viewer that shows its window keeps the tuner.
  ASSERT_EQ(s->ShowViewer(1, 1), S_OK);
  released = VARIANT_TRUE;
  EXPECT_EQ(s->OnReleaseRequest(1, &released), S_OK);
  EXPECT_EQ(released, VARIANT_FALSE);
  EXPECT_TRUE(s->Slot(1).HasViewer());
  // Once its window closes with nothing recording, the viewer and the tuner go.
  lastViewer->FireWindowClosed();
  // From here on lastViewer points to a destroyed object; just the slot and the log may be looked
  // at.
  EXPECT_FALSE(s->Slot(1).HasViewer());
  EXPECT_EQ(w.calls.back(), "release 1");
}

TEST_F(SchedulerTest, ShowViewerTakesTunersInTurnInMultiView) {
  for (int mode : {0, 1}) {
    w = World();
    Make(2, mode);
    std::string shown;
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(s->ShowViewer(1, -1), S_OK);
      shown += std::to_string(w.calls.back() == "v" + std::to_string(w.viewers) + " Show" ? w.viewers : 0);
    }
    std::string tuners;
    for (const auto& c : w.calls) {
      // The last character of "v2 Initialize 1" is the tuner number, which works as long as it has
      // one digit. In single view all four calls land on tuner 0, in multi view the viewers are
      // made on 0 and then 1.
      if (c.find("Initialize") != std::string::npos) tuners += c.back();
    }
    EXPECT_EQ(tuners, mode == 0 ? "0" : "01") << "one viewer per tuner is made";
    int shows[2] = {0, 0};
    for (const auto& c : w.calls) {
      if (c == "v1 Show") ++shows[0];
      if (c == "v2 Show") ++shows[1];
    }
    // Four calls taken in turn by two viewers are v1, v2, v1, v2, hence two each; in single view
    // v1 gets all four.
    EXPECT_EQ(shows[0], mode == 0 ? 4 : 2) << mode;
    EXPECT_EQ(shows[1], mode == 0 ? 0 : 2) << mode;
    s.reset();
    arbiter.Release();
  }
  Make(0);
  EXPECT_EQ(s->ShowViewer(1, -1), E_INVALIDARG);
}

TEST_F(SchedulerTest, TilingAsksEveryViewerThatExists) {
  Make(3, 1);
  EXPECT_EQ(s->TileViewers(), 0);
  ASSERT_EQ(s->ShowViewer(1, 0), S_OK);
  // Tuner 1 is left without a viewer. The numbers follow the order of creation, so v2 is the
  // viewer of tuner 2, and the tiling has to step over the gap between them.
  ASSERT_EQ(s->ShowViewer(1, 2), S_OK);
  w.calls.clear();
  EXPECT_EQ(s->TileViewers(), 2);
  EXPECT_EQ(w.calls, (std::vector<std::string>{"v1 TileWindow", "v2 TileWindow"}));
}

TEST_F(SchedulerTest, AModalDialogInAViewerHoldsThePreparationButNotADueStart) {
  Make(1);
  w.now = At(2026, 12, 16, 12, 0);
  // A named event, manual-reset and signalled from the start, stands for an open dialog. The
  // scheduler finds it by name, so the text has to match exactly. Manual-reset keeps it signalled
  // however often it is tested.
  HANDLE modal = CreateEventA(nullptr, TRUE, TRUE, "PELORINPLUS Modal Event");
  ASSERT_NE(modal, nullptr);
  auto r = Manual("x", w.now + 30, w.now + 90);
  ASSERT_EQ(s->InsertReservation(r), 1);
  // The reservation is already inside the promotion time, so without the event the tuner would
  // have been allocated in the first tick. Second 29 is the last one before the start at 30.
  RunUntil(w.now + 29);
  EXPECT_TRUE(w.calls.empty()) << "before its start the step waits for the dialog";
  RunUntil(w.now + 2);
  EXPECT_EQ(r->state, RS_Recording) << "at its start it goes on regardless";
  // Closing the last handle destroys the named event; left open, it would hold up the preparation
  // in later tests of the same process.
  CloseHandle(modal);
}

// The room check reads the capture rates of the tuner's card and the storage folders
// from the registry and the recorded bytes from the database.
TEST_F(SchedulerTest, PrepareReservationAsksForRoomInOneFolder) {
  using pel::testkit::SetRegDword;
  using pel::testkit::SetRegString;
  const std::string product = pel::reg::kProductKey;
  const fs::path folder = pel::testkit::RootPath("video");
  fs::create_directories(folder);
  ASSERT_EQ(SetRegString(HKEY_LOCAL_MACHINE, product + "\\DeviceOrder", "0", "\\\\?\\pci#card0"), ERROR_SUCCESS);
  // The device path is used as a key name here, and since a backslash separates registry keys,
  // those of the path are written as slashes. Both entries have to name the same card, or its
  // rates are not found.
  ASSERT_EQ(SetRegString(HKEY_LOCAL_MACHINE, product + "\\tuner\\//?/pci#card0", "HardWareName", "PX-Alpha"),
            ERROR_SUCCESS);
  ASSERT_EQ(SetRegDword(HKEY_LOCAL_MACHINE, product + "\\Setting\\PX-Alpha\\Capture\\01", "Bitrate", 6000),
            ERROR_SUCCESS);
  // The audio rate is a string while the video rate above is a DWORD. Together they make 6000 +
  // 224 = 6224 kbit/s.
  ASSERT_EQ(SetRegString(HKEY_LOCAL_MACHINE, product + "\\Setting\\PX-Alpha\\Capture\\01", "AudioBitrate", "224"),
            ERROR_SUCCESS);
  Make(1);
  // Gives the scheduler the database count; the last check on tuner 0 depends on it, as it
  // subtracts what is recorded in the folder.
  s->SetRecordedBytes(&RecordedBytesInFolder);
  w.now = At(2026, 12, 16, 12, 0);
  // The figure below takes a kbit as 1024 bits: 6224 * 1024 / 8 = 796,672 bytes a second, times
  // 7200 is 5,736,038,400. With the 104,857,600 of the margin that is 5,840,896,000, between 5 GiB
  // (5,368,709,120) and 6 GiB (6,442,450,944).
  auto twoHours = Manual("x", w.now + 60, w.now + 60 + 7200);
  EXPECT_EQ(s->PrepareReservation(*twoHours, 0), 0) << "no folder list: no room";
  // 6,224 kbit/s for two hours is 5,736,038,400 bytes, plus 100 MiB: 5.44 GiB.
  ASSERT_EQ(SetRegDword(HKEY_LOCAL_MACHINE, product + "\\VideoStorage", "00Enable", 1), ERROR_SUCCESS);
  ASSERT_EQ(SetRegString(HKEY_LOCAL_MACHINE, product + "\\VideoStorage", "00Path", folder.string()), ERROR_SUCCESS);
  ASSERT_EQ(SetRegDword(HKEY_LOCAL_MACHINE, product + "\\VideoStorage", "00Capacity", 5), ERROR_SUCCESS);
  EXPECT_EQ(s->PrepareReservation(*twoHours, 0), 0) << "5 GiB is too little";
  ASSERT_EQ(SetRegDword(HKEY_LOCAL_MACHINE, product + "\\VideoStorage", "00Capacity", 6), ERROR_SUCCESS);
  EXPECT_EQ(s->PrepareReservation(*twoHours, 0), 1) << "6 GiB is enough";
  // With 1 GiB already recorded there, it is not.
  pel::db::CConnection db;
  ASSERT_EQ(pel::db::OpenDatabase(db), S_OK);
  // The content row is needed: bytes of a file without one are not counted. Then 6 GiB less the 1
  // GiB recorded leaves 5 GiB, again too little.
  ASSERT_EQ(db.Execute("INSERT INTO content_data (content_id, content_title) VALUES (1, 'r')"), S_OK);
  ASSERT_EQ(db.Execute("INSERT INTO file_data (content_id, file_uri, file_size) VALUES (1, '" + folder.string() +
                       "/a.mpg', 1073741824)"),
            S_OK);
  EXPECT_EQ(s->PrepareReservation(*twoHours, 0), 0);
  // A tuner without a card entry cannot tell: room.
  EXPECT_EQ(s->PrepareReservation(*twoHours, 1), 1);
}

// The room check and the shortage check walk one list of folders: a value of another type
// where a DWORD belongs ends it, and so does the 32nd number.
TEST_F(SchedulerTest, TheRoomCheckAndTheShortageCheckWalkTheSameFolders) {
  using pel::testkit::SetRegDword;
  using pel::testkit::SetRegString;
  const std::string product = pel::reg::kProductKey;
  const std::string storage = pel::reg::kVideoStorageKey;
  const fs::path folder = pel::testkit::RootPath("walk");
  fs::create_directories(folder);
  ASSERT_EQ(SetRegString(HKEY_LOCAL_MACHINE, product + "\\DeviceOrder", "0", "\\\\?\\pci#card0"), ERROR_SUCCESS);
  // The card and its rates have to be known in this test. A tuner without a card entry is answered
  // with room before any folder matters, and the cases that expect none would get 1.
  ASSERT_EQ(SetRegString(HKEY_LOCAL_MACHINE, product + "\\tuner\\//?/pci#card0", "HardWareName", "PX-Alpha"),
            ERROR_SUCCESS);
  ASSERT_EQ(SetRegDword(HKEY_LOCAL_MACHINE, product + "\\Setting\\PX-Alpha\\Capture\\01", "Bitrate", 6000),
            ERROR_SUCCESS);
  Make(1);
  w.now = At(2026, 12, 16, 12, 0);
  auto twoHours = Manual("x", w.now + 60, w.now + 60 + 7200);
  // Slot n of a layout: its Enable value (nothing: none; text: a string value) and a path.
  struct Slot {
    int number;
    std::optional<DWORD> enable;
    const char* enableText = nullptr;
  };
  struct Case {
    const char* name;
    std::vector<Slot> values;
    // Whether the walk arrives at a usable folder. An Enable of 0 passes a folder over and the
    // walk goes on to the next number; a value of the wrong type ends the walk there.
    bool folder;
  } cases[] = {
      {"a DWORD", {{0, 1}}, true},
      {"a string where the DWORD belongs", {{0, std::nullopt, "1"}}, false},
      {"a string after a passed-over folder", {{0, 0}, {1, std::nullopt, "1"}}, false},
      {"number 32 after 32 passed-over folders", {}, false},
  };
  // Numbers 0 to 31 are present but switched off, and 32 is switched on. The walk covers 32
  // numbers, 0 to 31, so the enabled folder is not reached even though nothing before it ends the
  // list early.
  for (int n = 0; n < 32; ++n) cases[3].values.push_back({n, 0});
  cases[3].values.push_back({32, 1});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Values are written over, not removed, so without this the DWORD of the first case would
    // remain beside the ones a later case sets.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, storage.c_str());
    for (const Slot& slot : c.values) {
      char name[16];
      std::snprintf(name, sizeof name, "%02dEnable", slot.number);
      if (slot.enable)
        ASSERT_EQ(SetRegDword(HKEY_LOCAL_MACHINE, storage, name, *slot.enable), ERROR_SUCCESS);
      else
        ASSERT_EQ(SetRegString(HKEY_LOCAL_MACHINE, storage, name, slot.enableText), ERROR_SUCCESS);
      std::snprintf(name, sizeof name, "%02dPath", slot.number);
      // Path and capacity are valid for each slot, also for the switched-off ones, and 1000 GiB is
      // ample for the two hours. That leaves the Enable value and the number as the sole reasons
      // for a folder to be missing.
      ASSERT_EQ(SetRegString(HKEY_LOCAL_MACHINE, storage, name, folder.string()), ERROR_SUCCESS);
      std::snprintf(name, sizeof name, "%02dCapacity", slot.number);
      ASSERT_EQ(SetRegDword(HKEY_LOCAL_MACHINE, storage, name, 1000), ERROR_SUCCESS);
    }
    EXPECT_EQ(ReadStorageFolders().size(), c.folder ? 1u : 0u);
    EXPECT_EQ(s->PrepareReservation(*twoHours, 0), c.folder ? 1 : 0);
  }
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, storage.c_str());
}

TEST_F(SchedulerTest, AShortStorageFolderIsReportedOnceAndAgainAfterAReset) {
  using pel::testkit::SetRegDword;
  using pel::testkit::SetRegString;
  const std::string storage = pel::reg::kVideoStorageKey;
  const fs::path a = pel::testkit::RootPath("store-a"), b = pel::testkit::RootPath("store-b");
  fs::create_directories(a);
  fs::create_directories(b);
  Make(1);
  // Folder 0 cannot reach a capacity of a million GiB; folder 1 can reach 1 GiB.
  ASSERT_EQ(SetRegDword(HKEY_LOCAL_MACHINE, storage, "00Enable", 1), ERROR_SUCCESS);
  ASSERT_EQ(SetRegString(HKEY_LOCAL_MACHINE, storage, "00Path", a.string()), ERROR_SUCCESS);
  ASSERT_EQ(SetRegDword(HKEY_LOCAL_MACHINE, storage, "00Capacity", 1000000), ERROR_SUCCESS);
  ASSERT_EQ(SetRegDword(HKEY_LOCAL_MACHINE, storage, "01Enable", 1), ERROR_SUCCESS);
  ASSERT_EQ(SetRegString(HKEY_LOCAL_MACHINE, storage, "01Path", b.string()), ERROR_SUCCESS);
  ASSERT_EQ(SetRegDword(HKEY_LOCAL_MACHINE, storage, "01Capacity", 1), ERROR_SUCCESS);
  // The balloon's title is empty, so the host's "title|text" form begins with the bar. The text
  // names the folder that cannot hold its configured capacity.
  const std::string text = "|" + a.string() + "の保存容量が確保できません。保存容量の設定を確認してください。";
  s->CheckStorage(false);
  EXPECT_EQ(host.balloons, (std::vector<std::string>{text}));
  s->CheckStorage(false);
  EXPECT_EQ(host.balloons.size(), 1u) << "not again every minute";
  // The argument true forgets which folders were reported, so the folder that is still short is
  // told again; false keeps that memory.
  s->CheckStorage(true);
  EXPECT_EQ(host.balloons.size(), 2u) << "once more after a reset";
  // Now both folders are short, so the balloon changes from the name of one folder to the text
  // that speaks of all drives. It appears without a reset because folder 1 was not reported
  // before.
  ASSERT_EQ(SetRegDword(HKEY_LOCAL_MACHINE, storage, "01Capacity", 1000000), ERROR_SUCCESS);
  s->CheckStorage(false);
  ASSERT_EQ(host.balloons.size(), 3u) << "a newly short folder";
  EXPECT_EQ(host.balloons.back(), "|全てのドライブで保存容量が確保できません。保存容量の設定を確認してください。");
}

TEST_F(SchedulerTest, AViewerThatDiesWhileRecordingEndsTheRecordingAtItsStop) {
  Make(1);
  w.now = At(2026, 12, 16, 21, 0);
  auto r = Manual("x", w.now + 10, w.now + 20, 0, RK_Manual, 0x7F);
  ASSERT_EQ(s->InsertReservation(r), 1);
  RunUntil(w.now + 12);
  ASSERT_EQ(r->state, RS_Recording);
  // A failing answer makes the fake skip both the record and its stop event, so the scheduler
  // cannot wait for that event and has to finish the reservation by itself.
  w.stopAnswer = static_cast<HRESULT>(0x800706BA);
  RunUntil(w.now + 10);
  EXPECT_TRUE(s->Active().empty()) << "finished, not stuck in recording";
  ASSERT_EQ(s->Waiting().size(), 1u);
  EXPECT_EQ(s->Waiting()[0]->start, r->start + 86400);
  EXPECT_EQ(w.liveViewers, 0);
  EXPECT_EQ(w.calls.back(), "release 0");
  // The reservation leaves the active list after the one failed stop, instead of trying again at
  // each tick.
  EXPECT_EQ(std::count(w.calls.begin(), w.calls.end(), "v1 StopCapture"), 1);
}

}  // namespace

// ---- wake-up and standby -------------------------------------------------------------

namespace {

// An ASSERT in a helper ends just the helper, not the test that called it, so a failed write is
// reported and the test runs on. Tests that switch AutoUpdate off put it back to 1 at their end
// for those that follow.
void SetQuillonSetting(const char* name, DWORD value) {
  pel::CUniqueHKey key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, pel::reg::kQuillonKey, 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
            ERROR_SUCCESS);
}

std::string AlarmFile() { return pel::testkit::ReadFile(pel::testkit::RootPath("wakealarm")); }

// Accepts each request and notes its mode. The countdown calls it from its own thread, hence the
// lock; Modes returns a copy, so the caller reads it without holding the lock.
class CFakeSleep final : public ISleepControl {
 public:
  bool RequestSleep(int mode) override {
    std::lock_guard lock(m);
    modes.push_back(mode);
    return true;
  }
  std::vector<int> Modes() {
    std::lock_guard lock(m);
    return modes;
  }
  std::mutex m;
  std::vector<int> modes;
};

// The dialog as the countdown drives it; cancelAt presses "中止" when that many seconds
// are shown, showViewerAt opens a viewer window then.
class CFakeCountdownView final : public ICountdownView {
 public:
  void Open(const std::string& message, const std::string& label) override {
    // True only if the text names the button in brackets and the label is the expected one; a
    // wrong wording shows up later as a dialog that was not opened.
    opened = message.find("[中止]") != std::string::npos && label == kCountdownLabel;
  }
  void ShowSeconds(int seconds) override {
    shown.push_back(seconds);
    // Cancel is called from inside the countdown's own callback, so it may only mark the countdown
    // as cancelled and must not wait for the thread it runs on. The second has been noted already:
    // cancelling at 30 leaves 59 down to 30, which is 30 values.
    if (seconds == cancelAt && countdown) countdown->Cancel();
    if (seconds == showViewerAt) viewerShown = true;
  }
  void Close(bool c) override {
    closed = true;
    confirmed = c;
  }
  // Set after construction, because the countdown and the view refer to each other. The plain
  // members below are read by the test after Join, when the countdown has ended.
  CStandbyCountdown* countdown = nullptr;
  int cancelAt = -1, showViewerAt = -1;
  std::atomic<bool> viewerShown{false};
  bool opened = false, closed = false, confirmed = false;
  std::vector<int> shown;
};

}  // namespace

// The wake-up after a suspend notice: 180 s before the next reservation, or the next
// automatic download when that comes first; nothing with neither. The time lands in the
// machine's alarm, and the resume notice takes it back.
TEST_F(SchedulerTest, TheSuspendNoticeArmsTheWakeUp) {
  ::setenv("PELORIN_WAKEALARM_FILE", pel::testkit::RootPath("wakealarm").c_str(), 1);
  // Ahead of the real clock: the alarm takes only times that are still to come.
  const Time base = At(2031, 3, 4, 19, 0);
  struct Case {
    const char* what;
    int autoUpdate;
    // 120 stands for 21:00, less 180 s is 20:57, so the download at 20:30 wins. 60 stands for
    // 20:00, less 180 s is 19:57, which comes before the download.
    int reservationAt;  // minutes after 19:00, -1 none
    Time expected;
  } cases[] = {
      {"the download at 20:30 comes before 20:57", 1, 120, base + 90 * 60},
      {"without downloads: 180 s before the reservation", 0, 120, base + 120 * 60 - 180},
      {"a reservation before the download", 1, 60, base + 60 * 60 - 180},
      {"only the download", 1, -1, base + 90 * 60},
      {"nothing to wake for", 0, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts each case from a known content, so a time left by the case before cannot pass for
    // this one's.
    ASSERT_TRUE(pel::testkit::WriteFile(pel::testkit::RootPath("wakealarm"), "0\n"));
    SetQuillonSetting("AutoUpdate", static_cast<DWORD>(c.autoUpdate));
    w = World();
    w.now = base;
    Make(1);
    s->AutoUpdater().SetNextMoment(base + 90 * 60);
    if (c.reservationAt >= 0) {
      ASSERT_EQ(s->InsertReservation(Manual("r", base + c.reservationAt * 60, base + c.reservationAt * 60 + 600)), 1);
    }
    s->OnThreadMessage(WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
    EXPECT_EQ(s->ResumeAt(), c.expected);
    // The alarm holds the moment as decimal seconds with a line end. With nothing to wake for that
    // is "0", the same as after the resume notice has taken an alarm back.
    EXPECT_EQ(AlarmFile(), std::to_string(c.expected) + "\n");
    EXPECT_FALSE(s->IsAwake());
    // Nothing is promoted while the machine sleeps, however due.
    w.now = base + 200 * 60;
    bool changed = false;
    s->PromoteDue(&changed);
    EXPECT_FALSE(changed);
    s->OnThreadMessage(WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
    EXPECT_TRUE(s->IsAwake());
    EXPECT_EQ(s->ResumeAt(), 0);
    EXPECT_EQ(AlarmFile(), "0\n");
  }
  SetQuillonSetting("AutoUpdate", 1);
  ::unsetenv("PELORIN_WAKEALARM_FILE");
}

// A wake alarm the machine refuses is told to the user with the time it was for, not as
// a number in the log.
TEST_F(SchedulerTest, ARefusedWakeAlarmIsToldWithItsDateAndTime) {
  ::setenv("PELORIN_WAKEALARM_FILE", pel::testkit::RootPath("no-such-folder/wakealarm").c_str(), 1);
  const Time base = At(2031, 3, 4, 19, 0);
  // Without downloads the reservation alone sets the moment: 21:00 less 180 s gives the 20:57 in
  // the message.
  SetQuillonSetting("AutoUpdate", 0);
  w = World();
  w.now = base;
  Make(1);
  ASSERT_EQ(s->InsertReservation(Manual("r", base + 120 * 60, base + 130 * 60)), 1);
  s->OnThreadMessage(WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0],
            "コンピュータを 2031/03/04 20:57 に自動で起動できません（ウェイクアップの設定が拒否されました）。"
            "それまでに手動で起動しないと、予約は録画されません。");
  s->OnThreadMessage(WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
  SetQuillonSetting("AutoUpdate", 1);
  ::unsetenv("PELORIN_WAKEALARM_FILE");
}

TEST_F(SchedulerTest, ASuspendIsRefusedWhileAReservationIsDueOrActive) {
  Make(1);
  const Time start = At(2026, 12, 16, 21, 0);
  struct Case {
    const char* what;
    Time now;
    // The bound is strict: a suspend needs more than 180 s before the next start. That matches the
    // wake-up, which is set 180 s ahead and would have no time left to come.
    bool allowed;
  } cases[] = {
      {"four minutes before", start - 240, true},
      {"181 s before", start - 181, true},
      {"180 s before", start - 180, false},
      {"two minutes before", start - 120, false},
  };
  w.now = start - 3600;
  EXPECT_TRUE(s->IsSuspendAllowed()) << "nothing waits";
  ASSERT_EQ(s->InsertReservation(Manual("r", start, start + 600)), 1);
  for (const auto& c : cases) {
    w.now = c.now;
    EXPECT_EQ(s->IsSuspendAllowed(), c.allowed) << c.what;
  }
  // The host hears of it at every tick, and an active reservation refuses it as well.
  struct Host final : ISchedulerHost {
    void FireUpdate(UINT) override {}
    void SetSuspendRefused(bool r) override { refused.push_back(r); }
    std::vector<bool> refused;
  } refusing;
  SchedulerConfig config;
  config.tuners = 1;
  config.schedulePath = pel::testkit::RootPath("s2.tbl");
  config.retrievedPath = pel::testkit::RootPath("r2.tbl");
  // 300 s ahead a suspend is still allowed. The clock then jumps to 100 s ahead, which is both
  // under the 180 s limit and inside the promotion time, so the reservation becomes active in that
  // tick.
  w.now = start - 300;
  CScheduler other(config, refusing, [this] { return w.now; });
  other.SetArbiter(arbiter);
  other.SetViewerFactory([this](IVELMORATV** v) -> HRESULT {
    *v = new CFakeViewer(w);
    return S_OK;
  });
  ASSERT_EQ(other.InsertReservation(Manual("r", start, start + 600)), 1);
  other.OnTick();
  w.now = start - 100;
  other.OnTick();
  ASSERT_EQ(other.Active().size(), 1u);
  EXPECT_EQ(refusing.refused, (std::vector<bool>{false, true}));
  EXPECT_FALSE(other.IsSuspendAllowed());
}

TEST(StandbyCountdown, RunsOutCancelsOrMeetsAViewer) {
  struct Case {
    const char* what;
    int mode, cancelAt, showViewerAt;
    std::vector<int> requested;
    // The seconds run from 59 down to 1. Cancelled at 30 they are 59 - 30 + 1 = 30 values, and
    // stopped at 10 they are 50, as the second at which it ends is still shown.
    std::size_t shown;  // how many seconds were shown
  } cases[] = {
      {"runs out: standby", 1, -1, -1, {1}, 59},
      {"runs out: hibernation", 2, -1, -1, {2}, 59},
      {"cancelled at 30", 1, 30, -1, {}, 30},
      {"a viewer window opens at 10", 2, -1, 10, {}, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CFakeSleep sleep;
    CFakeCountdownView view;
    CStandbyCountdown countdown(sleep, [&view] { return view.viewerShown.load(); });
    view.countdown = &countdown;
    view.cancelAt = c.cancelAt;
    view.showViewerAt = c.showViewerAt;
    countdown.SetView(&view);
    // Replaces the wait between two seconds with nothing, so the countdown runs through at once.
    // It has to be set before Start.
    countdown.SetSecondWait([](CStandbyCountdown&) {});
    ASSERT_TRUE(countdown.Start(c.mode));
    countdown.Join();
    EXPECT_EQ(sleep.Modes(), c.requested);
    ASSERT_EQ(view.shown.size(), c.shown);
    EXPECT_EQ(view.shown.front(), 59);
    if (c.requested.size() == 1) EXPECT_EQ(view.shown.back(), 1);
    EXPECT_TRUE(view.opened);
    EXPECT_TRUE(view.closed);
    EXPECT_EQ(view.confirmed, !c.requested.empty());
  }
  CFakeSleep sleep;
  CStandbyCountdown countdown(sleep, {});
  // 1 and 2 are the modes it starts for, standby and hibernation; the values on either side are
  // refused.
  EXPECT_FALSE(countdown.Start(0));
  EXPECT_FALSE(countdown.Start(3));
}

// The user's presence is watched over the last 20 seconds of a recording: armed once,
// when 20 s or less are left, with the recording's stop time.
TEST_F(SchedulerTest, TheActivityWatchIsArmedForTheLastSecondsOfARecording) {
  struct WatchHost final : ISchedulerHost {
    void FireUpdate(UINT) override {}
    void ArmActivityWatch(int seconds, Time stop) override {
      arms.emplace_back(seconds, stop);
      armedAt.push_back(now());
      watching = stop;
    }
    // The scheduler asks this before it arms the watch. Because the answer turns true once the
    // stop time is stored, the ticks that follow do not arm it again.
    bool IsWatching(Time stop) override { return watching == stop; }
    // A local struct cannot reach the fixture's clock, so the test hands it in; it must be set
    // before the first tick.
    std::function<Time()> now;
    std::vector<std::pair<int, Time>> arms;
    std::vector<Time> armedAt;
    Time watching = 0;
  } h;
  h.now = [this] { return w.now; };
  w.now = At(2026, 12, 16, 20, 0);
  auto scheduler = MakeFor(h, 0, "4");
  CScheduler& sc = *scheduler;
  const Time a = w.now + 30, b = w.now + 120;
  ASSERT_EQ(sc.InsertReservation(Manual("rec", a, b)), 1);
  while (w.now < b + 3) {
    ++w.now;
    sc.OnTick();
  }
  ASSERT_EQ(h.arms.size(), 1u);
  EXPECT_EQ(h.arms[0].second, b);
  // The watch lasts for the remaining 20 seconds or one more, as a recording ends a tick after its
  // stop.
  EXPECT_LE(h.arms[0].first, 21);
  EXPECT_GE(h.arms[0].first, 20);
  EXPECT_GE(h.armedAt[0], b - 20);
  EXPECT_LT(h.armedAt[0], b);
}

// After the last recording the countdown starts when standby is chosen and the next
// reservation is 270 s or more away; the user's activity at the end shows a balloon.
TEST_F(SchedulerTest, TheLastRecordingEndsInTheCountdown) {
  struct Case {
    const char* what;
    int suspendMode;
    // 275 and 265 lie on either side of the 270 s limit with room for the tick by which the
    // recording ends late: 274 s and 264 s are then left.
    int nextAfter;  // seconds from the end of the recording to the next start, -1 none
    bool activity;
    std::vector<int> requested;
  } cases[] = {
      {"standby", 1, -1, false, {1}},
      {"hibernation, the next one 275 s later", 2, 275, false, {2}},
      {"the next one 265 s later", 1, 265, false, {}},
      {"no suspend mode", 0, -1, false, {}},
      {"the user was active", 1, -1, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    struct ActiveHost final : ISchedulerHost {
      void FireUpdate(UINT) override {}
      void ShowBalloon(const std::string& title, const std::string&, bool) override { balloons.push_back(title); }
      bool ActivitySeen() override { return activity; }
      bool activity = false;
      std::vector<std::string> balloons;
    } h;
    h.activity = c.activity;
    w = World();
    w.now = At(2026, 12, 16, 20, 0);
    // Declared outside the block below, so it outlives the scheduler whose countdown calls it, as
    // the host does.
    CFakeSleep sleep;
    {
      auto scheduler = MakeFor(h, c.suspendMode, "3");
      CScheduler& sc = *scheduler;
      sc.SetSleepControl(&sleep);
      sc.Countdown().SetSecondWait([](CStandbyCountdown&) {});
      const Time a = w.now + 60, b = w.now + 600;
      ASSERT_EQ(sc.InsertReservation(Manual("rec", a, b)), 1);
      if (c.nextAfter >= 0) ASSERT_EQ(sc.InsertReservation(Manual("next", b + c.nextAfter, b + c.nextAfter + 60)), 1);
      // The recording ends in the first tick after b; the others let the scheduler see that
      // nothing is active and decide on the countdown.
      while (w.now < b + 5) {
        ++w.now;
        sc.OnTick();
      }
      // The countdown's thread has to be done before the modes are read. In the cases where no
      // countdown was started, Join returns without waiting.
      sc.Countdown().Join();
      EXPECT_EQ(sleep.Modes(), c.requested);
      const bool cancelledBalloon = std::find(h.balloons.begin(), h.balloons.end(),
                                              "システムのサスペンドがキャンセルされました") != h.balloons.end();
      // The balloon belongs to the user's activity alone: a next reservation that is too near, or
      // no suspend mode, also ends without a request, but without this message.
      EXPECT_EQ(cancelledBalloon, c.activity);
    }
  }
}
