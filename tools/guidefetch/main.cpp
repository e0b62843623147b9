// guidefetch [--window] CACHE_DIR REGKEY
// Brings the EPG cache up to date and imports it, as the reservation manager (silent) and
// the programme guide (--window) call the library, then prints the result and the
// download log's last run (written when GuideFetch\Debug is 1).
#include "guidefetch/guidefetch.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

namespace {

void PrintLastRun(const std::string& cache) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char name[32];
  std::strftime(name, sizeof name, "%y%m%d.log", &tm);
  std::string dir = cache;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  std::ifstream in(dir + "RUVURTMP/log/" + name);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  const std::size_t last = all.rfind("\n========== ");
  std::fputs(all.substr(last == std::string::npos ? 0 : last).c_str(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
  bool window = false;
  int i = 1;
  if (i < argc && std::string(argv[i]) == "--window") {
    window = true;
    ++i;
  }
  if (argc - i != 2) {
    std::fputs("usage: guidefetch [--window] CACHE_DIR REGKEY\n", stderr);
    return 2;
  }
  const std::string cache = argv[i], key = argv[i + 1];
  BOOL result = FALSE;
  if (window) {
    QApplication app(argc, argv);
    QWidget owner;
    result = OpenGuideFetchDlg(reinterpret_cast<HWND>(&owner), cache.c_str(), key.c_str());
  } else {
    result = OpenGuideFetchDlg(nullptr, cache.c_str(), key.c_str());
  }
  std::printf("result: %s\n", result ? "TRUE" : "FALSE");
  PrintLastRun(cache);
  return result ? 0 : 1;
}
