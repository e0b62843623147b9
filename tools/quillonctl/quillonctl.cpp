// quillonctl: a client of the reservation manager's ITaskScheduler over the session bus.
//
//   quillonctl [--server PROGRAM] add TITLE GENRE START STOP [WEEK QUALITY SERVER CHANNEL SOUND EXTEND]
//   quillonctl [--server PROGRAM] replace INDEX TITLE GENRE START STOP [WEEK QUALITY SERVER CHANNEL SOUND EXTEND]
//   quillonctl [--server PROGRAM] remove INDEX
//   quillonctl [--server PROGRAM] list
//   quillonctl [--server PROGRAM] runtv [SHOW]
//   quillonctl [--server PROGRAM] pid
//   quillonctl [--server PROGRAM] reload   the genre table anew and the keyword search
//   quillonctl quit          sends the quit command (102) to the hidden window, as the
//                            configuration program does; "sent" or "no window"
//
// START and STOP are local times "YYYY-MM-DD hh:mm:ss", or "+N" for N seconds from now.
// WEEK is the weekday mask (bit 0 Monday .. bit 6 Sunday), CHANNEL the channel word
// (0x prefix for hexadecimal). Defaults: week 0, quality 1, server 0, channel 0x00010001,
// sound 1, extend 0. The server program is started when none runs (default: QUILLON
// beside this program's build folder, or PELORIN_QUILLON).
//
// Every command prints "hr XXXXXXXX" first (S_FALSE 00000001 says that the reservation
// was dropped or the index names none); add prints the id after it, list one line per
// reservation: index, id, state, tuner-less fields as GetTask gives them, tab-separated.
// Exit code 0 for S_OK, 1 for S_FALSE, 2 for a failure, 64 for a bad command line.
#include "platform/com/local_server.h"
#include "platform/win/loop/message_queue.h"
#include "platform/win/program_path.h"
#include "platform/win/win_time.h"
#include "scheduler/task_scheduler_client.h"

#include <QCoreApplication>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string Hex(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(hr));
  return buf;
}

int Usage() {
  std::fprintf(stderr,
               "usage: quillonctl [--server PROGRAM] add|replace|remove|list|runtv|pid|reload|quit ...\n"
               "  add TITLE GENRE START STOP [WEEK QUALITY SERVER CHANNEL SOUND EXTEND]\n"
               "  replace INDEX TITLE GENRE START STOP [WEEK QUALITY SERVER CHANNEL SOUND EXTEND]\n"
               "  remove INDEX\n  list\n  runtv [SHOW]\n  pid\n  reload\n"
               "START/STOP: \"YYYY-MM-DD hh:mm:ss\" local time or +SECONDS\n");
  return 64;
}

bool ParseLong(const std::string& s, LONG& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(s.c_str(), &end, 0);
  if (*end != 0 || errno != 0) {
    // a channel word above 0x7FFFFFFF
    const unsigned long long u = std::strtoull(s.c_str(), &end, 0);
    if (*end != 0 || u > 0xFFFFFFFFull) return false;
    out = static_cast<LONG>(static_cast<std::int32_t>(u));
    return true;
  }
  out = static_cast<LONG>(v);
  return true;
}

bool ParseWhen(const std::string& s, DATE& out) {
  std::tm tm{};
  if (!s.empty() && s[0] == '+') {
    LONG secs = 0;
    if (!ParseLong(s.substr(1), secs)) return false;
    const std::time_t t = std::time(nullptr) + secs;
    localtime_r(&t, &tm);
  } else {
    int y, mo, d, h, mi, se;
    if (std::sscanf(s.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &se) != 6) return false;
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = se;
  }
  const SYSTEMTIME st =
      pel::MakeSystemTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return SystemTimeToVariantTime(&st, &out) != 0;
}

std::string DateText(DATE d) {
  SYSTEMTIME st{};
  if (!VariantTimeToSystemTime(d, &st)) return "?";
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                st.wSecond);
  return buf;
}

struct Fields {
  CComBSTR title, genre;
  DATE start = 0, stop = 0;
  LONG v[6] = {0, 1, 0, 0x00010001, 1, 0};
};

bool ParseFields(const std::vector<std::string>& a, size_t at, Fields& f) {
  if (a.size() < at + 4 || a.size() > at + 10) return false;
  f.title = CComBSTR(std::string_view(a[at]));
  f.genre = CComBSTR(std::string_view(a[at + 1]));
  if (!ParseWhen(a[at + 2], f.start) || !ParseWhen(a[at + 3], f.stop)) return false;
  for (size_t i = at + 4; i < a.size(); ++i) {
    if (!ParseLong(a[i], f.v[i - at - 4])) return false;
  }
  return true;
}

std::string DefaultServer(const char* argv0) {
  if (const char* env = std::getenv("PELORIN_QUILLON")) return env;
  std::filesystem::path self = pel::ProgramPath();
  if (self.empty()) self = argv0;
  // build/tools/quillonctl/quillonctl -> build/scheduler/QUILLON
  return (self.parent_path().parent_path().parent_path() / "scheduler" / "QUILLON").string();
}

int Code(HRESULT hr) { return hr == S_OK ? 0 : SUCCEEDED(hr) ? 1 : 2; }

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::vector<std::string> a(argv + 1, argv + argc);
  std::string server = DefaultServer(argv[0]);
  if (a.size() >= 2 && a[0] == "--server") {
    server = a[1];
    a.erase(a.begin(), a.begin() + 2);
  }
  if (a.empty()) return Usage();
  if (a[0] == "quit") {
    HWND w = FindWindowA(nullptr, "QUILLON Window");
    if (!w || !PostMessageA(w, WM_COMMAND, 102, 0)) {
      std::printf("no window\n");
      return 1;
    }
    std::printf("sent\n");
    return 0;
  }
  quillon::RegisterTaskSchedulerClass("\"" + server + "\"");
  if (FAILED(pel::InitializeLocalServers())) {
    std::fprintf(stderr, "quillonctl: no session bus\n");
    return 2;
  }
  CComPtr<ITaskScheduler> ts;
  HRESULT hr = ts.CoCreateInstance(pel::scheduler::CLSID_TaskScheduler, nullptr, CLSCTX_LOCAL_SERVER);
  if (FAILED(hr)) {
    std::printf("hr %s\n", Hex(hr).c_str());
    return 2;
  }
  const std::string& op = a[0];
  if (op == "add") {
    Fields f;
    if (!ParseFields(a, 1, f)) return Usage();
    LONG id = 0;
    hr = ts->Add(f.title, f.genre, f.start, f.stop, f.v[0], f.v[1], f.v[2], f.v[3], f.v[4], f.v[5], &id);
    std::printf("hr %s %u\n", Hex(hr).c_str(), static_cast<unsigned>(static_cast<std::uint32_t>(id)));
    return Code(hr);
  }
  if (op == "replace") {
    LONG index = 0;
    Fields f;
    if (a.size() < 2 || !ParseLong(a[1], index) || !ParseFields(a, 2, f)) return Usage();
    hr = ts->Replace(index, f.title, f.genre, f.start, f.stop, f.v[0], f.v[1], f.v[2], f.v[3], f.v[4], f.v[5]);
    std::printf("hr %s\n", Hex(hr).c_str());
    return Code(hr);
  }
  if (op == "remove") {
    LONG index = 0;
    if (a.size() != 2 || !ParseLong(a[1], index)) return Usage();
    hr = ts->Remove(index);
    std::printf("hr %s\n", Hex(hr).c_str());
    return Code(hr);
  }
  if (op == "runtv") {
    LONG show = 1;
    if (a.size() > 2 || (a.size() == 2 && !ParseLong(a[1], show))) return Usage();
    hr = ts->RunTV(show);
    std::printf("hr %s\n", Hex(hr).c_str());
    return Code(hr);
  }
  if (op == "reload") {
    if (a.size() != 1) return Usage();
    hr = ts->Reload();
    std::printf("hr %s\n", Hex(hr).c_str());
    return Code(hr);
  }
  if (op == "pid") {
    ULONG pid = 0;
    hr = ts->GetProcessID(&pid);
    std::printf("hr %s %u\n", Hex(hr).c_str(), static_cast<unsigned LONG>(pid));
    return Code(hr);
  }
  if (op == "list") {
    LONG n = 0;
    hr = ts->GetNumOfTask(&n);
    std::printf("hr %s %d\n", Hex(hr).c_str(), n);
    if (FAILED(hr)) return 2;
    for (LONG i = 0; i < n; ++i) {
      BSTR t = nullptr, g = nullptr;
      DATE s = 0, e = 0;
      LONG w = 0, q = 0, sv = 0, ch = 0, so = 0, x = 0, st = 0, id = 0;
      const HRESULT r = ts->GetTask(i, &t, &g, &s, &e, &w, &q, &sv, &ch, &so, &x, &st, &id);
      if (r != S_OK) {
        std::printf("%d\thr %s\n", i, Hex(r).c_str());
      } else {
        std::printf("%d\t%u\t%d\t%s\t%s\t%s\t%s\t%d\t%d\t%d\t%08X\t%d\t%d\n", i,
                    static_cast<unsigned>(static_cast<std::uint32_t>(id)), st, std::string(pel::BstrView(t)).c_str(),
                    std::string(pel::BstrView(g)).c_str(), DateText(s).c_str(), DateText(e).c_str(), w, q, sv,
                    static_cast<unsigned>(ch), so, x);
      }
      SysFreeString(t);
      SysFreeString(g);
    }
    return 0;
  }
  return Usage();
}
