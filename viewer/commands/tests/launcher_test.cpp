// Outside programs get an argument vector: whatever a path holds (blanks, quotes, ';',
// "$()"), it reaches the opener as one argument, and a folder that is not a directory
// starts nothing.
#include "tests/command_fakes.h"

#include "interface/settings.h"
#include "testkit/testkit.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

const char* const kAwkwardName = "録画 \"a\" 'b'; $(touch pwned) `x` & |";

struct Rig {
  Journal journal;
  CFakeController controller{&journal};
  CFakeHost host{&journal, &controller};
  std::shared_ptr<CFakeLauncher> launcher = std::make_shared<CFakeLauncher>();
  CCommandDispatcher dispatcher{&host, launcher};
};

TEST(Launcher, FoldersAndTheManualReachTheOpenerAsOneArgument) {
  ::unsetenv("PELORIN_OPENER");
  const fs::path videos = fs::path(pel::testkit::RootPath("v")) / kAwkwardName;
  fs::create_directories(videos);
  std::string install;
  GetInstallPath(install);
  fs::create_directories(install);
  ASSERT_TRUE(pel::testkit::WriteFile((fs::path(install) / "help.pdf").string(), "%PDF-1.4\n"));

  Rig rig;
  rig.controller.storageFolder = videos.string();
  bool handled = false;
  rig.dispatcher.Dispatch(0, 32801, nullptr, handled);
  rig.dispatcher.Dispatch(0, 57670, nullptr, handled);
  rig.dispatcher.Dispatch(0, 32811, nullptr, handled);
  ASSERT_EQ(rig.launcher->started.size(), 3u);
  EXPECT_EQ(rig.launcher->started[0], (std::vector<std::string>{"xdg-open", videos.string()}));
  EXPECT_EQ(rig.launcher->started[1], (std::vector<std::string>{"xdg-open", (fs::path(install) / "help.pdf").string()}));
  EXPECT_EQ(rig.launcher->started[2], (std::vector<std::string>{"xdg-open", "https://www.velmora.jp/pelorin/"}));
  EXPECT_EQ(rig.journal.Joined(), "");
}

TEST(Launcher, AFolderThatIsNoDirectoryStartsNothing) {
  const fs::path file = fs::path(pel::testkit::RootPath("f")) / kAwkwardName;
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(pel::testkit::WriteFile(file.string(), "not a folder"));
  CFakeLauncher launcher;
  for (const std::string& folder : {file.string(), file.string() + "-missing", std::string()})
    EXPECT_EQ(OpenFolder(launcher, folder), ERROR_PATH_NOT_FOUND) << folder;
  // A document must be a file; an address must be a web address.
  EXPECT_EQ(OpenDocument(launcher, file.parent_path().string()), ERROR_FILE_NOT_FOUND);
  for (const char* address : {"file:///etc/passwd", "-x", "javascript:1", "http://a b"})
    EXPECT_EQ(OpenAddress(launcher, address), ERROR_INVALID_PARAMETER) << address;
  EXPECT_TRUE(launcher.started.empty());
  // A relative folder reaches the opener absolute, so it can never pass for an option.
  const fs::path here = fs::current_path();
  fs::current_path(file.parent_path());
  fs::create_directories("-rf");
  EXPECT_EQ(OpenFolder(launcher, "-rf"), 0u);
  fs::current_path(here);
  ASSERT_EQ(launcher.started.size(), 1u);
  EXPECT_EQ(launcher.started[0][1], (file.parent_path() / "-rf").string());
}

TEST(Launcher, AMissingManualIsReportedAndStartsNothing) {
  std::string install;
  GetInstallPath(install);
  fs::remove(fs::path(install) / "help.pdf");
  Rig rig;
  bool handled = false;
  rig.dispatcher.Dispatch(0, 57670, nullptr, handled);
  EXPECT_TRUE(rig.launcher->started.empty());
  EXPECT_EQ(rig.journal.Joined(), "MessageBox 起動に失敗しました []");
}

// The system launcher starts a real process: the opener (a script standing in for
// xdg-open) writes each argument it receives on a line of its own.
TEST(Launcher, TheSystemLauncherPassesTheVectorToARealProcess) {
  const fs::path root = pel::testkit::RootPath("real");
  fs::create_directories(root / kAwkwardName);
  const fs::path out = root / "args.txt";
  const fs::path opener = root / "opener.sh";
  ASSERT_TRUE(pel::testkit::WriteFile(opener.string(),
                                      "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.tmp\"\n"
                                      "mv \"$0.tmp\" '" + out.string() + "'\n"));
  fs::permissions(opener, fs::perms::owner_all);
  ::setenv("PELORIN_OPENER", opener.c_str(), 1);
  CSystemLauncher launcher;
  ASSERT_EQ(OpenFolder(launcher, (root / kAwkwardName).string()), 0u);
  ::unsetenv("PELORIN_OPENER");
  // The opener runs detached; its output appears whole (renamed into place).
  for (int i = 0; i < 200 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(out));
  std::ifstream in(out);
  std::string line;
  std::vector<std::string> args;
  while (std::getline(in, line)) args.push_back(line);
  EXPECT_EQ(args, (std::vector<std::string>{(root / kAwkwardName).string()}));
  EXPECT_FALSE(fs::exists(root / "pwned"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
  // A program that does not exist is an error, not a success.
  EXPECT_NE(launcher.Start({(root / "no-such-program").string()}), 0u);
  EXPECT_NE(launcher.Start({}), 0u);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
