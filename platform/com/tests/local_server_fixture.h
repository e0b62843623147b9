// What the cross-process tests share: the application and its bus, a loop that serves
// the bus while it waits, and calls of the test calculator.
#pragma once

#include "calc_objects.h"
#include "platform/com/local_server.h"
#include "platform/win/program_path.h"
#include "testkit/pump.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace comtest {

// Every program of these tests runs on a session bus of its own (the servers' names are
// the same in each), started before main: the program runs itself again under
// dbus-run-session.
inline bool RunOnOwnBus() {
  if (::getenv("PEL_COM_TEST_OWN_BUS")) return true;
  ::setenv("PEL_COM_TEST_OWN_BUS", "1", 1);
  FILE* f = std::fopen("/proc/self/cmdline", "r");
  if (!f) return false;
  std::string all;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) all.append(buf, n);
  std::fclose(f);
  std::string self = pel::ProgramPath().string();
  if (self.empty()) return false;
  std::vector<std::string> words;
  for (size_t pos = 0; pos < all.size();) {
    const size_t end = all.find('\0', pos);
    words.push_back(all.substr(pos, end - pos));
    pos = end == std::string::npos ? all.size() : end + 1;
  }
  std::vector<char*> argv{const_cast<char*>("dbus-run-session"), const_cast<char*>("--"), self.data()};
  for (size_t i = 1; i < words.size(); ++i) argv.push_back(words[i].data());
  argv.push_back(nullptr);
  ::execvp("dbus-run-session", argv.data());
  return false;  // no dbus-run-session: the bus of the caller
}
inline const bool kOnOwnBus = RunOnOwnBus();

inline const std::string kHelpers = PEL_HELPER_DIR;
inline const QString kCalcBus = QStringLiteral("jp.velmora.PelComTest");

inline QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "local_server_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = [] {
    auto* a = new QCoreApplication(argc, argv);
    calc::RegisterAll(kHelpers + "/com_test_server");
    EXPECT_EQ(pel::InitializeLocalServers(), S_OK);
    return a;
  }();
  return *app;
}

// Serves the loop until done() holds; false when it did not within the limit.
inline bool Until(const std::function<bool()>& done, int limitMs = 60000) {
  return pel::testkit::LoopUntil(done, limitMs);
}

// Ended, reaped or not (the servers are detached: their reaper is not this process).
inline bool Ended(ULONG pid) {
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return errno == ESRCH;
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return true;
  char buf[512] = {};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  const std::string line(buf, n);
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

inline bool Owned(const QString& name) { return QDBusConnection::sessionBus().interface()->isServiceRegistered(name).value(); }

inline QString NameOf(REFCLSID clsid) { return QString::fromStdString(pel::BusNameForClsid(clsid)); }

class LocalServer : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    // A server left by an earlier test ends once its objects are gone.
    ASSERT_TRUE(Until([] { return !Owned(kCalcBus) && !Owned(NameOf(calc::CLSID_Calc)); }));
  }
};

inline HRESULT Call(IDispatch* d, DISPID id, std::vector<VARIANT*> args, VARIANT* result = nullptr,
             WORD kind = DISPATCH_METHOD) {
  CComVariant ignored;
  return pel::InvokeDispatch(d, id, kind, std::move(args), result ? result : &ignored);
}

inline ULONG PidOf(IDispatch* d) {
  ULONG pid = 0;
  VARIANT out = pel::MakeByRef(VT_UI4, &pid);
  EXPECT_EQ(Call(d, calc::kPid, {&out}), S_OK);
  return pid;
}

inline LONG Add(IDispatch* d, LONG a, LONG b) {
  CComVariant x(a), y(b), r;
  EXPECT_EQ(Call(d, calc::kAdd, {&x, &y}, &r), S_OK);
  return r.lVal;
}

// A raw call on the test's own connection, answered (or not) while the loop is served.
inline QDBusMessage RawCall(const QString& bus, const QString& path, const QString& interface, const QString& member,
                     const QList<QVariant>& args) {
  QDBusMessage m = QDBusMessage::createMethodCall(bus, path, interface, member);
  m.setArguments(args);
  QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(m, 30000);
  Until([&] { return pending.isFinished(); });
  return pending.reply();
}

struct Location {
  QString bus, path;
};
inline Location Where(IUnknown* proxy) {
  std::string bus, path;
  EXPECT_EQ(pel::GetProxyLocation(proxy, &bus, &path), S_OK);
  return {QString::fromStdString(bus), QString::fromStdString(path)};
}

}  // namespace comtest
