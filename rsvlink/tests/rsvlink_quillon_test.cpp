// The library as a mail-reservation program uses it, loaded by path, against a real
// QUILLON on the test's own bus: reservations go in with the station's channel and come
// back by id, and the program hears when one of its own is removed or recorded.
#include "scheduler/tests/quillon_processes.h"

#include "interface/task_scheduler_ids.h"
#include "platform/win/codepage.h"
#include "platform/win/product_registry.h"
#include "platform/win/win_time.h"
#include "rsvlink/rsvlink.h"
#include "testkit/pump.h"

#include <QCoreApplication>

#include <dlfcn.h>

#include <cstring>
#include <utility>

using namespace quillon_test;

namespace {

struct Library {
  Library() {
    handle = ::dlopen(PEL_RSVLINK_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    init = reinterpret_cast<decltype(init)>(::dlsym(handle, "RM_Init"));
    end = reinterpret_cast<decltype(end)>(::dlsym(handle, "RM_End"));
    set = reinterpret_cast<decltype(set)>(::dlsym(handle, "RM_SetReservation"));
    get = reinterpret_cast<decltype(get)>(::dlsym(handle, "RM_GetReservation"));
    remove = reinterpret_cast<decltype(remove)>(::dlsym(handle, "RM_RemoveReservation"));
  }
  void* handle = nullptr;
  LONG (*init)(RM_CALLBACK) = nullptr;
  LONG (*end)() = nullptr;
  LONG (*set)(LONG*, RM_RESERVATION*) = nullptr;
  LONG (*get)(LONG, RM_RESERVATION*) = nullptr;
  LONG (*remove)(LONG, LONG) = nullptr;
};

Library& Lib() {
  static Library lib;
  return lib;
}

std::vector<std::pair<LONG, LONG>> g_calls;
void Callback(LONG id, LONG canceled) { g_calls.emplace_back(id, canceled); }

std::string Cp932(const std::string& utf8) {
  std::string out;
  EXPECT_TRUE(pel::Utf8ToCp932(utf8, out));
  return out;
}

// Serves the library's bus traffic until the condition holds (false after the safety limit).
bool PumpUntil(const std::function<bool()>& condition) {
  return pel::testkit::PumpUntil(condition, static_cast<int>(std::chrono::milliseconds(kSafety).count()));
}

// An id as the manager's lists and the id file write it: unsigned.
std::string U(LONG id) { return std::to_string(static_cast<std::uint32_t>(id)); }

std::string IdFile() { return WorkFile("remotemap.tbl"); }

class RsvlinkQuillon : public QuillonProcesses {
 protected:
  std::string ViewerServer() const override { return PEL_BINARY_DIR "/scheduler/test-helpers/fake_viewer"; }
  void PrepareMachine() override {
    ASSERT_NE(Lib().handle, nullptr) << ::dlerror();
    pel::ClassRegistration reg;
    reg.clsid = pel::scheduler::CLSID_TaskScheduler;
    reg.description = "TaskScheduler Class";
    reg.localServer = "\"" + kQuillon + "\"";
    ASSERT_EQ(pel::RegisterClass(reg), S_OK);
    ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, pel::reg::kProductKey, "InstallPath",
                                         pel::testkit::RootPath("install")),
              ERROR_SUCCESS);
    std::filesystem::create_directories(pel::testkit::RootPath("install/work"));
    ASSERT_TRUE(pel::testkit::WriteFile(pel::testkit::RootPath("install/reserMailDB.ini"),
                                        Cp932("[ReserMail]\n1024=ＮＨＫ総合\n2048=ＮＨＫ総合\n")));
    pel::db::CConnection db;
    ASSERT_EQ(pel::db::OpenDatabase(db), S_OK);
    ASSERT_EQ(db.Execute("DELETE FROM station_data; INSERT INTO station_data (station_name, channel_number, media, "
                         "ruvur_channel_code, preset_number) VALUES ('総合', 5, 1, 2048, 1);"),
              S_OK);
    std::filesystem::remove(IdFile());
    g_calls.clear();
  }
  // As the base, but this process is on the bus too (the library's connection) and stays.
  void TearDown() override {
    if (const pid_t q = QuillonPidIfRunning()) {
      ::kill(q, SIGTERM);
      WaitFor([] { return QuillonPidIfRunning() == 0; });
    }
    if (quillon_) quillon_->Finish(std::chrono::seconds(20));
    auto others = [] {
      auto pids = BusPids();
      pids.erase(std::remove(pids.begin(), pids.end(), ::getpid()), pids.end());
      return pids;
    };
    for (pid_t p : others()) ::kill(p, SIGTERM);
    WaitFor([&] { return others().empty(); });
    for (pid_t p : others()) ::kill(p, SIGKILL);
    quillon_.reset();
  }

  static RM_RESERVATION Reservation(const std::string& station, LONG quality, SYSTEMTIME start, SYSTEMTIME end) {
    RM_RESERVATION r{};
    r.quality = quality;
    const std::string s = Cp932(station), t = Cp932("朝のニュース");
    std::memcpy(r.szStation, s.data(), s.size());
    std::memcpy(r.szTitle, t.data(), t.size());
    std::strcpy(r.szGenre, "ignored");
    r.start = start;
    r.end = end;
    return r;
  }
};

SYSTEMTIME Tomorrow(int hour, int minute, int second) {
  const std::time_t t = std::time(nullptr) + 86400;
  std::tm tm{};
  localtime_r(&t, &tm);
  return pel::MakeSystemTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, hour, minute, second);
}

std::string Text(const SYSTEMTIME& s) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", s.wYear, s.wMonth, s.wDay, s.wHour, s.wMinute,
                s.wSecond);
  return buf;
}

// The list index of the reservation with this id ("" when none).
std::string IndexOf(LONG id) {
  for (const std::string& line : Listed()) {
    const size_t tab = line.find('\t');
    if (line.find("\t" + U(id) + "\t") == tab) return line.substr(0, tab);
  }
  return "";
}

TEST_F(RsvlinkQuillon, ReservationsGoInComeBackAndTheirRemovalIsReported) {
  // An id remembered from an earlier run that the manager no longer holds.
  ASSERT_TRUE(pel::testkit::WriteFile(IdFile(), "12\n"));
  ASSERT_EQ(Lib().init(&Callback), 0);

  RM_RESERVATION r = Reservation("ＮＨＫ総合", 3, Tomorrow(10, 15, 42), Tomorrow(11, 0, 59));
  r.start.wMilliseconds = 500;
  LONG id = 0;
  ASSERT_EQ(Lib().set(&id, &r), 0);
  EXPECT_EQ(r.start.wSecond, 0) << "the caller's record holds the zeroed seconds";
  EXPECT_EQ(r.start.wMilliseconds, 0);
  EXPECT_EQ(r.end.wSecond, 0);
  auto listed = Listed();
  ASSERT_EQ(listed.size(), 1u);
  // The first code names no station with a preset; the second gives channel 5 (input 2),
  // long-time quality, sound 2, no extension.
  const std::string expected = "0\t" + U(id) + "\t0\t朝のニュース\tリモート予約\t" + Text(Tomorrow(10, 15, 0)) +
                               "\t" + Text(Tomorrow(11, 0, 0)) + "\t0\t2\t0\t00020005\t2\t0";
  EXPECT_EQ(listed[0], expected);

  RM_RESERVATION back{};
  std::strcpy(back.szStation, "kept");
  ASSERT_EQ(Lib().get(id, &back), 0);
  EXPECT_EQ(back.quality, 3);
  EXPECT_STREQ(back.szStation, "kept");
  EXPECT_EQ(std::string(back.szTitle), Cp932("朝のニュース"));
  EXPECT_EQ(std::string(back.szGenre), Cp932("リモート予約"));
  EXPECT_EQ(Text(back.start), Text(Tomorrow(10, 15, 0)));
  EXPECT_EQ(Text(back.end), Text(Tomorrow(11, 0, 0)));
  EXPECT_EQ(Lib().get(id + 1000, &back), 9);

  // The station only in another letter case, and a station not in the map: no channel.
  RM_RESERVATION other = Reservation("ｎｈｋ総合", 1, Tomorrow(12, 0, 0), Tomorrow(13, 0, 0));
  LONG none = 0;
  EXPECT_EQ(Lib().set(&none, &other), 4);
  // A reservation of DVD quality, made elsewhere, is not read back.
  const std::string dvd = Ctl({"add", "DVD", "", Text(Tomorrow(14, 0, 0)), Text(Tomorrow(15, 0, 0)), "0", "3"});
  ASSERT_EQ(dvd.rfind("hr 00000000 ", 0), 0u) << dvd;
  EXPECT_EQ(Lib().get(static_cast<LONG>(std::stoul(dvd.substr(12))), &back), 9);
  // Remove accepts the call and removes nothing.
  EXPECT_EQ(Lib().remove(id, 0), 0);
  EXPECT_EQ(Listed().size(), 2u);
  // Two more of ours.
  RM_RESERVATION later = Reservation("ＮＨＫ総合", 1, Tomorrow(20, 0, 0), Tomorrow(21, 0, 0));
  LONG dropped = 0, kept = 0;
  ASSERT_EQ(Lib().set(&dropped, &later), 0);
  later.start = Tomorrow(22, 0, 0);
  later.end = Tomorrow(23, 0, 0);
  ASSERT_EQ(Lib().set(&kept, &later), 0);
  EXPECT_TRUE(g_calls.empty()) << "additions are not reported";

  // Deleted in the manager: on its Update 3 the remembered ids it no longer holds are
  // reported once, in remembered order.
  EXPECT_EQ(Ctl({"remove", IndexOf(id)}), "hr 00000000");
  ASSERT_TRUE(PumpUntil([] { return g_calls.size() >= 2; }));
  EXPECT_EQ(g_calls, (std::vector<std::pair<LONG, LONG>>{{12, 1}, {id, 1}}));
  // A removal of another program's reservation reports nothing; the next of ours does.
  EXPECT_EQ(Ctl({"remove", IndexOf(static_cast<LONG>(std::stoul(dvd.substr(12))))}), "hr 00000000");
  EXPECT_EQ(Ctl({"remove", IndexOf(dropped)}), "hr 00000000");
  ASSERT_TRUE(PumpUntil([] { return g_calls.size() >= 3; }));
  EXPECT_EQ(g_calls, (std::vector<std::pair<LONG, LONG>>{{12, 1}, {id, 1}, {dropped, 1}}));

  ASSERT_EQ(Lib().end(), 0);
  EXPECT_EQ(pel::testkit::ReadFile(IdFile()), U(kept) + "\n") << "only the one still held is kept";
}

TEST_F(RsvlinkQuillon, AQualityWithoutAPresetAndAReservationEndingBeforeItStartsAreRefused) {
  ASSERT_EQ(Lib().init(&Callback), 0);
  struct Case {
    LONG quality;
    SYSTEMTIME start, end;
    LONG answer;
  };
  const Case cases[] = {
      {0, Tomorrow(10, 0, 0), Tomorrow(11, 0, 0), 2},   // would be "no recording"
      {-1, Tomorrow(10, 0, 0), Tomorrow(11, 0, 0), 2},
      {8, Tomorrow(10, 0, 0), Tomorrow(11, 0, 0), 2},   // past the third user setting
      {99, Tomorrow(10, 0, 0), Tomorrow(11, 0, 0), 2},
      {2, Tomorrow(12, 0, 0), Tomorrow(11, 0, 0), 2},   // ends before it starts
      {2, Tomorrow(12, 0, 10), Tomorrow(12, 0, 50), 2}, // nothing left once the seconds go
      {7, Tomorrow(14, 0, 0), Tomorrow(15, 0, 0), 0},   // the third user setting
  };
  for (const Case& c : cases) {
    RM_RESERVATION r = Reservation("ＮＨＫ総合", c.quality, c.start, c.end);
    LONG id = 0;
    EXPECT_EQ(Lib().set(&id, &r), c.answer) << "quality " << c.quality << " " << Text(c.start) << "-" << Text(c.end);
  }
  const auto listed = Listed();
  ASSERT_EQ(listed.size(), 1u) << "only the good one is booked";
  EXPECT_NE(listed[0].find("\t" + Text(Tomorrow(14, 0, 0)) + "\t"), std::string::npos) << listed[0];
  ASSERT_EQ(Lib().end(), 0);
}

TEST_F(RsvlinkQuillon, AFinishedRecordingIsReportedAsNotCancelled) {
  const std::time_t now = std::time(nullptr);
  const std::string added = Ctl({"add", "録画", "", ClockText(now + 3), ClockText(now + 6)});
  ASSERT_EQ(added.rfind("hr 00000000 ", 0), 0u) << added;
  const LONG id = static_cast<LONG>(std::stoul(added.substr(12)));
  // Made by this program in an earlier run: its id is in the id file.
  ASSERT_TRUE(pel::testkit::WriteFile(IdFile(), U(id) + "\n"));
  ASSERT_EQ(Lib().init(&Callback), 0);
  ASSERT_TRUE(PumpUntil([] { return !g_calls.empty(); })) << pel::testkit::ReadFile(ViewerLogPath());
  EXPECT_EQ(g_calls, (std::vector<std::pair<LONG, LONG>>{{id, 0}}));
  EXPECT_TRUE(Logged("1 StopCapture"));
  ASSERT_EQ(Lib().end(), 0);
  EXPECT_EQ(pel::testkit::ReadFile(IdFile()), "");
}

}  // namespace
