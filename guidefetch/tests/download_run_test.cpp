// The whole call against a real HTTP server (nginx on a port of its own) serving list
// files and a week of programme files: download, conditional re-download, resume after
// a killed run, and the import into program_information.
#include "guidefetch/epg_loader.h"
#include "guidefetch/guidefetch.h"
#include "guidefetch_fixture.h"
#include "platform/win/codepage.h"
#include "platform/win/paths.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"
#include "test_http_server.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;
using namespace gftest;

namespace {

std::string Sqlite(const std::string& sql) {
  const auto r = pel::testkit::RunProgram(
      {"sqlite3", (pel::testkit::RootPath("machine/data") + "/pelorin.db"), sql});
  std::string out = r.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

int ProgrammeLines(const std::string& dir) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() != ".EPT") continue;
    const auto r = pel::testkit::RunProgram({std::string(PEL_BINARY_DIR) + "/tools/epgdump/epgdump", e.path().string()});
    for (std::size_t p = r.out.find("\nprogram "); p != std::string::npos; p = r.out.find("\nprogram ", p + 1)) ++n;
  }
  return n;
}

int CountIf(const std::vector<std::string>& lines, const std::string& needle) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                        [&](const std::string& l) { return l.find(needle) != std::string::npos; }));
}

class DownloadRun : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("PELORIN_OPENER", "true", 1);  // the log is "shown" to nobody
    port_ = FreePort();
    // Each test has folders of its own in the program's instance root.
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    www_ = pel::testkit::RootPath("www-" + name);
    cache_ = pel::testkit::RootPath("cache-" + name);
    WriteSettings(port_);
  }
  BOOL Call() { return OpenGuideFetchDlg(nullptr, cache_.c_str(), kProductKey); }
  int port_ = 0;
  std::string www_, cache_;
};

TEST_F(DownloadRun, FirstRunFetchesAndImportsEverythingTheSecondAsksOnlyIfModified) {
  const auto names = MakeServerTree(www_, 7, "101,102,103");
  Nginx nginx(www_, port_);
  ASSERT_TRUE(nginx.Running());
  ASSERT_EQ(Call(), TRUE);

  for (const auto& n : names) {
    SCOPED_TRACE(n);
    const std::string folder = n.rfind("KC", 0) == 0 ? "etc" : n.substr(0, 4);
    EXPECT_EQ(pel::testkit::ReadFile(cache_ + "/RUVUREPG/" + n), pel::testkit::ReadFile(www_ + "/data/" + folder + "/" + n));
  }
  EXPECT_EQ(pel::testkit::ReadFile(cache_ + "/RUVURTMP/README.txt"), "readme\n");
  EXPECT_FALSE(fs::exists(cache_ + "/RUVUREPG/epglist.dat")) << "a further list named in the list is not fetched";
  auto log = nginx.TakeLog();
  EXPECT_EQ(CountIf(log, "|200|"), static_cast<int>(names.size()) + 3) << "every file once, and the two lists";
  EXPECT_EQ(CountIf(log, "RUVUR-EPG-Loader/VELMORA/VEL-RUVUR-EPGLoader/1.0/user@example.com"),
            static_cast<int>(log.size()));

  const int expected = ProgrammeLines(cache_ + "/RUVUREPG");
  ASSERT_GT(expected, 0);
  EXPECT_EQ(Sqlite("SELECT COUNT(*) FROM program_information"), std::to_string(expected));
  EXPECT_EQ(Sqlite("SELECT COUNT(DISTINCT ruvur_channel_code) FROM program_information"), "3");
  EXPECT_EQ(Sqlite("SELECT COUNT(*) FROM program_information WHERE genre_no = 0"), "0")
      << "every genre code of the made files is in the table";

  // The log of the run, in the day's file.
  char day[16];
  const std::time_t now = std::time(nullptr);
  std::strftime(day, sizeof day, "%y%m%d.log", std::localtime(&now));
  const std::string text = pel::testkit::ReadFile(cache_ + "/RUVURTMP/log/" + day);
  EXPECT_NE(text.find("HostStation :\ttokyo1"), std::string::npos) << text;
  EXPECT_NE(text.find("operation complete"), std::string::npos) << text;
  EXPECT_EQ(text.find("secret99"), std::string::npos) << "the password is never logged";

  // The second run sends If-Modified-Since for every file and fetches none.
  ASSERT_EQ(Call(), TRUE);
  log = nginx.TakeLog();
  EXPECT_EQ(CountIf(log, "|304|"), static_cast<int>(log.size()));
  EXPECT_EQ(CountIf(log, " GMT|"), static_cast<int>(log.size()));
  EXPECT_EQ(Sqlite("SELECT COUNT(*) FROM program_information"), std::to_string(expected)) << "the import runs again";
}

TEST_F(DownloadRun, ListLinesThatWouldLeaveTheCacheFolderWriteNothingOutside) {
  MakeServerTree(www_, 1, "101", {"../../x.txt", "/etc/y.txt", "a/../../z.txt", "etc/README.txt"});
  Nginx nginx(www_, port_);
  ASSERT_EQ(Call(), TRUE);
  for (const char* outside : {"x.txt", "y.txt", "z.txt"}) {
    EXPECT_FALSE(fs::exists(pel::testkit::RootPath(outside))) << outside;
    EXPECT_FALSE(fs::exists(cache_ + "/" + outside)) << outside;
    EXPECT_FALSE(fs::exists(cache_ + "/RUVURTMP/" + outside)) << outside;
  }
  EXPECT_TRUE(fs::exists(cache_ + "/RUVURTMP/README.txt"));
  for (const auto& l : nginx.TakeLog()) EXPECT_EQ(l.find(".."), std::string::npos) << "never asked for: " << l;
}

TEST_F(DownloadRun, AKilledRunLeavesItsPartialFileAndTheNextRunResumesIt) {
  MakeServerTree(www_, 1, "101", {"etc/big.bin"});
  std::string big(4 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4099);
  pel::testkit::WriteFile(www_ + "/etc/big.bin", big);
  const std::string partial = cache_ + "/RUVURTMP/.big.bin.part";
  {
    Nginx slow(www_, port_, "    location /etc/ { limit_rate 512k; }\n");
    pid_t pid = -1;
    std::vector<std::string> args = {std::string(PEL_BINARY_DIR) + "/tools/guidefetch/guidefetch", cache_, kProductKey};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    struct stat st{};
    for (int i = 0; i < 400 && !(::stat(partial.c_str(), &st) == 0 && st.st_size > (256 << 10)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  struct stat st{};
  ASSERT_EQ(::stat(partial.c_str(), &st), 0) << "the killed run left its partial file";
  ASSERT_GT(st.st_size, 0);
  ASSERT_LT(st.st_size, static_cast<off_t>(big.size()));
  EXPECT_FALSE(fs::exists(cache_ + "/RUVURTMP/big.bin")) << "an unfinished file is never in place";

  Nginx nginx(www_, port_);
  ASSERT_EQ(Call(), TRUE);
  EXPECT_EQ(pel::testkit::ReadFile(cache_ + "/RUVURTMP/big.bin"), big);
  EXPECT_FALSE(fs::exists(partial));
  const auto log = nginx.TakeLog();
  EXPECT_EQ(CountIf(log, "GET /etc/big.bin HTTP/1.1|206|bytes=" + std::to_string(st.st_size) + "-|"), 1)
      << [&] { std::string all; for (auto& l : log) all += l + "\n"; return all; }();
}

TEST_F(DownloadRun, ServerFailuresGiveTheirOutcomes) {
  // list files fine; one data file 404 (missing on the server), one 500 with an older
  // local copy (a retry candidate, not retried without a window), one cut off midway.
  const std::string epglist = "data/0101/01011219.EPT\r\ndata/0101/01011220.EPT\r\ndata/0101/01011221.EPT\r\n";
  TestHttpServer server([&](const Request& r) {
    if (r.line.find("epglist.dat") != std::string::npos)
      return Response("200 OK", {"Content-Length: " + std::to_string(epglist.size())}, epglist);
    if (r.line.find("required.dat") != std::string::npos) return Response("200 OK", {"Content-Length: 0"});
    if (r.line.find("1219") != std::string::npos) return Response("404 Not Found", {"Content-Length: 0"});
    if (r.line.find("1220") != std::string::npos) return Response("500 Internal Server Error", {"Content-Length: 0"});
    return Response("200 OK", {"Content-Length: 1000"}, "only a part");
  });
  WriteSettings(server.Port());
  fs::create_directories(cache_ + "/RUVUREPG");
  pel::testkit::WriteFile(cache_ + "/RUVUREPG/01011220.EPT", "older copy");
  gfetch::CEPGLoader::SetCacheFolder(cache_);
  gfetch::CEPGLoader::SetRegistryKey(kProductKey);
  gfetch::CLoaderSettings settings;
  ASSERT_TRUE(settings.LoadConfiguration());
  settings.SetUserId("user@example.com");
  settings.SetHostStation(kHostStation);
  gfetch::CEPGLoader run(settings, nullptr);
  EXPECT_EQ(run.Run(), 0) << "failed files without a window end the run as completed";
  EXPECT_EQ(pel::testkit::ReadFile(cache_ + "/RUVUREPG/01011220.EPT"), "older copy") << "a failed transfer keeps it";
  EXPECT_FALSE(fs::exists(cache_ + "/RUVUREPG/01011221.EPT"));
  EXPECT_EQ(pel::testkit::ReadFile(cache_ + "/RUVUREPG/.01011221.EPT.part"), "only a part")
      << "a cut transfer keeps what arrived, for the next pass to continue";
  char day[16];
  const std::time_t now = std::time(nullptr);
  std::strftime(day, sizeof day, "%y%m%d.log", std::localtime(&now));
  const std::string text = pel::testkit::ReadFile(cache_ + "/RUVURTMP/log/" + day);
  EXPECT_NE(text.find("getting to data/0101/01011219.EPT\nunexpected status"), std::string::npos) << text;
  EXPECT_NE(text.find("getting to data/0101/01011220.EPT\nunexpected status"), std::string::npos) << text;
  EXPECT_NE(text.find("getting to data/0101/01011221.EPT\n[recv] the transfer was cut off"), std::string::npos) << text;
  // The 500 and the cut transfer failed; the 404 is missing on the server.
  EXPECT_NE(text.find("epg data files downloaded ( success : 0, failure : 2 )"), std::string::npos) << text;
}

// Without a host station there is no list to ask for: the run fails at its start and
// asks the server for nothing.
TEST_F(DownloadRun, NoHostStationFailsWithoutAskingTheServer) {
  TestHttpServer server([](const Request&) { return Response("404 Not Found", {"Content-Length: 0"}); });
  WriteSettings(server.Port());
  gfetch::CEPGLoader::SetCacheFolder(cache_);
  gfetch::CEPGLoader::SetRegistryKey(kProductKey);
  gfetch::CLoaderSettings settings;
  ASSERT_TRUE(settings.LoadConfiguration());
  settings.SetUserId("user@example.com");
  settings.SetHostStation("");
  gfetch::CEPGLoader run(settings, nullptr);
  EXPECT_EQ(run.Run(), -1);
  EXPECT_TRUE(server.Requests().empty());
}

// The host station comes from StationDB.ini of the install folder: the instance's when
// InstallPath is missing or empty, never a file of the current folder.
TEST_F(DownloadRun, TheHostStationComesFromTheInstallFolder) {
  const fs::path cwd = pel::testkit::RootPath("cwd-" + std::string(kHostStation));
  fs::create_directories(cwd);
  std::string decoy;
  pel::Utf8ToCp932("[13-2]\nname=23\xE5\x8C\xBA\nstationcode=decoy\n", decoy);
  ASSERT_TRUE(pel::testkit::WriteFile((cwd / "StationDB.ini").string(), decoy));
  const fs::path before = fs::current_path();
  fs::current_path(cwd);
  for (const bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "InstallPath empty" : "InstallPath missing");
    TestHttpServer server([](const Request&) { return Response("404 Not Found", {"Content-Length: 0"}); });
    WriteSettings(server.Port());
    pel::CUniqueHKey product;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_SET_VALUE, product.put()), ERROR_SUCCESS);
    if (empty) {
      ASSERT_EQ(pel::reg::WriteText(pel::reg::kInstallPath, ""), ERROR_SUCCESS);
    } else {
      ASSERT_EQ(RegDeleteValueA(product.get(), "InstallPath"), ERROR_SUCCESS);
    }
    ASSERT_EQ(pel::FolderPath(pel::Folder::Install), fs::path(pel::testkit::RootPath("install")));
    Call();
    const auto requests = server.Requests();
    ASSERT_FALSE(requests.empty()) << "a host station was found";
    EXPECT_NE(requests.front().line.find("/list/" + std::string(kHostStation) + "/"), std::string::npos)
        << requests.front().line;
  }
  fs::current_path(before);
}

TEST_F(DownloadRun, NoUserIdentifierRefusesWithoutWaitingForAnyone) {
  pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, std::string(kProductKey) + "\\GuideFetch", "UserID", "");
  EXPECT_EQ(Call(), FALSE);
  EXPECT_FALSE(fs::exists(cache_ + "/RUVURTMP")) << "nothing is downloaded";
}

}  // namespace
