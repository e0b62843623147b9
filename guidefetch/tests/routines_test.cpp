// The downloader's text routines, its settings and the list-file reading.
#include "guidefetch/epg_loader.h"
#include "guidefetch/epg_logger.h"
#include "guidefetch/loader_settings.h"
#include "guidefetch/text_routines.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

TEST(Routines, TextAndPaths) {
  EXPECT_EQ(gfetch::AddBackslash(""), "");
  EXPECT_EQ(gfetch::AddBackslash("/a"), "/a/");
  EXPECT_EQ(gfetch::AddBackslash("/a/"), "/a/");
  std::string text = "a//b/c";
  EXPECT_EQ(gfetch::SplitFirst(text, "/"), "a");
  EXPECT_EQ(text, "b/c");
  text = " \t ";
  EXPECT_EQ(gfetch::SplitFirst(text, "/"), "");
  EXPECT_EQ(text, "");
  EXPECT_EQ(gfetch::TrimBlanks(" \t\r\nx y\r\n"), "x y");
  EXPECT_EQ(gfetch::NumberToText(-42), "-42");
  EXPECT_EQ(gfetch::NumberToText(0), "0");
  struct Mail {
    const char* text;
    bool ok;
  } mails[] = {{"user.name-1_x@mail.example.jp", true}, {"@a", false}, {"a@", false}, {"ab", false},
               {"a@b@c", false}, {"a b@c", false}, {"a@b c", false}, {"a+b@c", false}};
  for (const auto& m : mails) EXPECT_EQ(gfetch::IsMailAddress(m.text), m.ok) << m.text;
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "a\nb"}) EXPECT_FALSE(gfetch::IsSafeFileName(bad)) << bad;
  EXPECT_TRUE(gfetch::IsSafeFileName("01011219.EPT"));

  const std::string deep = pel::testkit::RootPath("mk/a/b/c");
  EXPECT_EQ(gfetch::MakeDirectories(deep), 0);
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_EQ(gfetch::MakeDirectories(deep), 0);
}

TEST(Settings, RegistryStringsStationCodesAndTheServerAddress) {
  const std::string key = "SOFTWARE\\Test\\GuideFetch";
  pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, key, "Long", std::string(300, 'x'));
  pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, key, "Huge", std::string(9000, 'y'));
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
  std::string value;
  gfetch::ReadRegString(k, "Long", value, 128, 7);
  EXPECT_EQ(value, std::string(300, 'x')) << "the third buffer (512 bytes) holds it";
  gfetch::ReadRegString(k, "Huge", value, 128, 7);
  EXPECT_EQ(value, "") << "more than the seventh buffer is given up";
  gfetch::ReadRegString(k, "Missing", value, 128, 7);
  EXPECT_EQ(value, "");
  RegCloseKey(k);

  const std::string ini = pel::testkit::RootPath("StationDB.ini");
  pel::testkit::WriteFile(ini,
                          "[13-1]\nname=East\nstationcode=e1\n[13-3]\nname=Gap\nstationcode=g1\n"
                          "[14-1]\nname=East\nstationcode=e2\n[1-1]\nname=North\nstationcode=n1\n");
  EXPECT_EQ(gfetch::FindStationCode(ini, "East"), "e2") << "the higher-numbered prefecture wins";
  EXPECT_EQ(gfetch::FindStationCode(ini, "Gap"), "") << "a gap ends the prefecture's regions";
  EXPECT_EQ(gfetch::FindStationCode(ini, "North"), "n1");
  EXPECT_EQ(gfetch::FindStationCode(ini, "east"), "");

  gfetch::CLoaderSettings s;
  s.SetUserId("  a@b.c\r\n");
  EXPECT_EQ(s.UserId(), "a@b.c");
  EXPECT_EQ(s.UserAgent(), "RUVUR-EPG-Loader/VELMORA/VEL-RUVUR-EPGLoader/1.0/a@b.c");
  EXPECT_EQ(s.WorkerCount(), 6);
  EXPECT_EQ(s.UserName(), "velmora");
  ASSERT_TRUE(s.SetServerUrl("https://epg.example.net/base/"));
  EXPECT_EQ(s.ServerHost(), "epg.example.net");
  EXPECT_EQ(s.ServerPort(), 443);
  ASSERT_TRUE(s.SetServerUrl("http://127.0.0.1:8080"));
  EXPECT_EQ(s.ServerPort(), 8080);
  for (const char* bad : {"ftp://x/", "http://", "http://h:0/", "http://h:99999/", "http://h:x/", "nothing"})
    EXPECT_FALSE(s.SetServerUrl(bad)) << bad;
}

TEST(ListFiles, LinesBecomeSortedUniqueJobsAndBadLinesMakeTheListInvalid) {
  const std::string dir = pel::testkit::RootPath("lists");
  fs::create_directories(dir);
  gfetch::CLoaderSettings settings;
  gfetch::CEPGLoader loader(settings, nullptr);
  pel::testkit::WriteFile(dir + "/epglist.dat",
                          "data/A1B2/A1B2C3D4.EPT\r\n  data/etc/KC000001.KCT \r\ndata/etc/EPGLIST.DAT\r\n"
                          "data/A1B2/A1B2C3D4.EPT\r\nno-dot-line\r\ndata/A1B2/A1B2AAAA.EPT\r\n");
  EXPECT_TRUE(loader.ParseListFile(dir + "/epglist.dat"));
  std::vector<std::string> names;
  for (const auto& j : loader.DataJobs()) names.push_back(j->remoteDir + j->fileName + ">" + j->localDir);
  EXPECT_EQ(names, (std::vector<std::string>{"data/A1B2/A1B2AAAA.EPT>RUVUREPG/", "data/A1B2/A1B2C3D4.EPT>RUVUREPG/",
                                             "data/etc/KC000001.KCT>RUVUREPG/"}));
  for (const char* bad : {"data/A1B2/Z9Y8.EPT", "data/A1B2/epglist.dat", "../../x.EPT", "/etc/passwd.x"}) {
    pel::testkit::WriteFile(dir + "/bad.dat", std::string(bad) + "\n");
    EXPECT_FALSE(loader.ParseListFile(dir + "/bad.dat")) << bad;
  }
  // A line of more than 99 bytes arrives in pieces.
  pel::testkit::WriteFile(dir + "/required.dat", "x/" + std::string(120, 'a') + ".txt\nb/readme.txt\n");
  EXPECT_TRUE(loader.ParseListFile(dir + "/required.dat"));
  EXPECT_EQ(loader.RequiredJobs().back()->fileName, "readme.txt");
  EXPECT_FALSE(loader.ParseListFile(dir + "/missing.dat"));
}

TEST(Log, DayFilesRestartWhenLargeAndOldOnesGo) {
  const std::string dir = pel::testkit::RootPath("logs");
  fs::create_directories(dir);
  const std::time_t now = std::time(nullptr);
  for (int back = 0; back < 10; ++back) {
    char name[32];
    const std::time_t t = now - back * 86400;
    std::strftime(name, sizeof name, "%y%m%d.log", std::localtime(&t));
    pel::testkit::WriteFile(dir + "/" + name, back == 0 ? std::string(6000, 'x') : "old");
  }
  {
    gfetch::CEPGLogger log;
    log.SetShowAtEnd(false);
    log.Open(dir);
    ASSERT_TRUE(log.Active());
    log.Write("entry");
    EXPECT_EQ(pel::testkit::ReadFile(log.Path()).find('x'), std::string::npos) << "over 5120 bytes: started afresh";
    EXPECT_NE(pel::testkit::ReadFile(log.Path()).find("==========\nentry\n"), std::string::npos);
  }
  int kept = 0;
  for (const auto& e : fs::directory_iterator(dir)) kept += e.path().extension() == ".log";
  EXPECT_EQ(kept, 6) << "the cut-off day and the five after it";
}

}  // namespace
