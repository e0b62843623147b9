// The library as the installer uses it: loaded by path, its six functions found by their
// plain names and called with the installer's texts.
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using HWNDish = void*;

struct Library {
  Library() {
    handle = ::dlopen(PEL_INSTALLAID_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    devCheck = reinterpret_cast<decltype(devCheck)>(::dlsym(handle, "DevCheck"));
    openFile = reinterpret_cast<decltype(openFile)>(::dlsym(handle, "OpenFileFromShell"));
    volume = reinterpret_cast<decltype(volume)>(::dlsym(handle, "GetVolmInformation"));
    createDirc = reinterpret_cast<decltype(createDirc)>(::dlsym(handle, "CreateDirc"));
    move = reinterpret_cast<decltype(move)>(::dlsym(handle, "MoveFileFromSupportDir"));
    del = reinterpret_cast<decltype(del)>(::dlsym(handle, "DelFile"));
  }
  void* handle = nullptr;
  int (*devCheck)(int*, int*, int*, const char*) = nullptr;
  int (*openFile)(HWNDish, const char*, const char*, const char*, int*) = nullptr;
  int (*volume)(const char*, int*) = nullptr;
  int (*createDirc)(const char*, int*) = nullptr;
  int (*move)(const char*, const char*, int*) = nullptr;
  int (*del)(const char*, int*) = nullptr;
};

Library& Lib() {
  static Library lib;
  return lib;
}

std::string Folder(const std::string& name) {
  const std::string dir = pel::testkit::RootPath(name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

TEST(InstallaidExports, EveryFunctionIsFoundByItsPlainName) {
  ASSERT_NE(Lib().handle, nullptr) << ::dlerror();
  EXPECT_NE(Lib().devCheck, nullptr);
  EXPECT_NE(Lib().openFile, nullptr);
  EXPECT_NE(Lib().volume, nullptr);
  EXPECT_NE(Lib().createDirc, nullptr);
  EXPECT_NE(Lib().move, nullptr);
  EXPECT_NE(Lib().del, nullptr);
  EXPECT_EQ(::dlsym(Lib().handle, "_ZN10installaid10RunDevCheckEPNS_11IDeviceListESt17basic_string_viewIcSt11char_traitsIcEE"),
            nullptr)
      << "nothing but the six functions is exported";
}

TEST(InstallaidExports, AMachineWithoutTheBoardLogsEveryDevice) {
  ASSERT_NE(Lib().devCheck, nullptr);
  ASSERT_TRUE(pel::testkit::WriteFile(pel::testkit::RootPath("hwsim.ini"), "[Card0]\nModel=mini\n"));
  const std::string dir = Folder("devlog");
  int ds = -1, desc = -1, hw = -1;
  EXPECT_EQ(Lib().devCheck(&ds, &desc, &hw, dir.c_str()), 0);
  EXPECT_EQ(desc, 2);
  EXPECT_EQ(hw, 0);
  EXPECT_EQ(ds, 0);
  const std::string log = pel::testkit::ReadFile(dir + "/SetupMSG.txt");
  // The simulated card is a 7130 board of another maker: listed, not taken.
  EXPECT_NE(log.find("DEVICEDESC [0] :[ELSA EX-VISION mini]\n"), std::string::npos) << log;
  EXPECT_NE(log.find("HARDWAREID [0] :[PCI\\VEN_1131&DEV_7130&SUBSYS_01001048&REV_01]\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Capture:: ELSA EX-VISION mini Video Capture\n"), std::string::npos) << log;
}

// Without a log folder the log goes to the root of the instance's system drive, never
// into the machine's root folder.
TEST(InstallaidExports, ABoardCheckWithoutAFolderLogsOnTheInstancesSystemDrive) {
  ASSERT_NE(Lib().devCheck, nullptr);
  ASSERT_TRUE(pel::testkit::WriteFile(pel::testkit::RootPath("hwsim.ini"), "[Card0]\nModel=mini\n"));
  const std::string log = pel::testkit::RootPath("C/SetupMSG.txt");
  for (const char* folder : {static_cast<const char*>(nullptr), "", "C:\\"}) {
    SCOPED_TRACE(folder ? folder : "(null)");
    fs::remove(log);
    int ds = -1, desc = -1, hw = -1;
    EXPECT_EQ(Lib().devCheck(&ds, &desc, &hw, folder), 0);
    EXPECT_EQ(desc, 2);
    EXPECT_NE(pel::testkit::ReadFile(log).find("DEVICEDESC [0] :[ELSA EX-VISION mini]\n"), std::string::npos);
  }
}

TEST(InstallaidExports, FoldersFilesAndVolumes) {
  ASSERT_NE(Lib().createDirc, nullptr);
  const std::string root = Folder("files");
  int r = -1;
  EXPECT_EQ(Lib().createDirc((root + "\\Data\\Thumbnail\\").c_str(), &r), 0);
  EXPECT_EQ(r, 0);
  EXPECT_TRUE(fs::is_directory(root + "/Data/Thumbnail"));
  EXPECT_EQ(Lib().createDirc((root + "//x").c_str(), &r), -1);
  EXPECT_EQ(r, 1);

  // A move onto an existing target replaces it.
  ASSERT_TRUE(pel::testkit::WriteFile(root + "/new.ini", "new"));
  ASSERT_TRUE(pel::testkit::WriteFile(root + "/Data/app.ini", "old"));
  EXPECT_EQ(Lib().move((root + "/new.ini").c_str(), (root + "\\Data\\app.ini").c_str(), &r), 0);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(pel::testkit::ReadFile(root + "/Data/app.ini"), "new");
  EXPECT_FALSE(fs::exists(root + "/new.ini"));
  // What cannot be moved leaves the target as it was: a missing source, the file itself
  // (by the same name and by another spelling of it), a folder as the source.
  struct Keep {
    std::string from, to;
    int answer;
  } keeps[] = {{root + "/none", root + "/Data/app.ini", -1},
               {root + "/Data/app.ini", root + "/Data/app.ini", 0},
               {root + "/Data/app.ini", root + "\\Data\\.\\app.ini", 0},
               {root + "/Data/Thumbnail", root + "/Data/app.ini", -1},
               {"", root + "/Data/app.ini", -1}};
  for (const Keep& k : keeps) {
    SCOPED_TRACE(k.from + " -> " + k.to);
    r = -1;
    EXPECT_EQ(Lib().move(k.from.c_str(), k.to.c_str(), &r), k.answer);
    EXPECT_EQ(r, k.answer == 0 ? 0 : 1);
    EXPECT_EQ(pel::testkit::ReadFile(root + "/Data/app.ini"), "new");
  }
  // Between file systems the file is copied and the source removed, also onto a file.
  if (fs::is_directory("/dev/shm")) {
    const std::string shm = "/dev/shm/installaid-" + std::to_string(::getpid());
    ASSERT_TRUE(pel::testkit::WriteFile(root + "/across", "before"));
    ASSERT_TRUE(pel::testkit::WriteFile(shm, "across"));
    EXPECT_EQ(Lib().move(shm.c_str(), (root + "/across").c_str(), &r), 0);
    EXPECT_EQ(pel::testkit::ReadFile(root + "/across"), "across");
    EXPECT_FALSE(fs::exists(shm));
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator{}), 2) << "no part file is left";
  }

  // Delete: a file goes, a missing one or a folder is an error.
  EXPECT_EQ(Lib().del((root + "/across").c_str(), &r), 0);
  EXPECT_EQ(r, 0);
  EXPECT_FALSE(fs::exists(root + "/across"));
  EXPECT_EQ(Lib().del((root + "/across").c_str(), &r), -1);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(Lib().del((root + "/Data").c_str(), &r), -1);
  EXPECT_TRUE(fs::is_directory(root + "/Data"));
  // A file this process has mapped is deleted as well; the process is left alone.
  ASSERT_TRUE(pel::testkit::WriteFile(root + "/module.so", std::string(4096, 'm')));
  const int fd = ::open((root + "/module.so").c_str(), O_RDONLY);
  void* map = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0);
  ASSERT_NE(map, MAP_FAILED);
  EXPECT_EQ(Lib().del((root + "/module.so").c_str(), &r), 0);
  EXPECT_EQ(static_cast<const char*>(map)[0], 'm');
  ::munmap(map, 4096);
  ::close(fd);

  // Volumes: the test's own is neither NTFS nor FAT; a missing path fails.
  int kind = 0;
  EXPECT_EQ(Lib().volume(root.c_str(), &kind), -2);
  EXPECT_EQ(kind, -2);
  EXPECT_EQ(Lib().volume((root + "/missing").c_str(), &kind), -1);
  EXPECT_EQ(kind, -1);
}

TEST(InstallaidExports, OpeningStartsAProgramOrWarns) {
  ASSERT_NE(Lib().openFile, nullptr);
  const std::string root = Folder("open");
  const std::string script = root + "/setup.sh";
  ASSERT_TRUE(pel::testkit::WriteFile(script, "#!/bin/sh\necho \"$1\" > \"" + root + "/ran\"\n"));
  ::chmod(script.c_str(), 0755);
  int r = -1;
  EXPECT_EQ(Lib().openFile(nullptr, script.c_str(), "hello", root.c_str(), &r), 0);
  EXPECT_EQ(r, 1);
  for (int i = 0; i < 200 && pel::testkit::ReadFile(root + "/ran").empty(); ++i) ::usleep(20000);
  EXPECT_EQ(pel::testkit::ReadFile(root + "/ran"), "hello\n");
  // A missing file: -1 and result 0 (the warning goes to standard error without a window system).
  EXPECT_EQ(Lib().openFile(nullptr, (root + "/missing.exe").c_str(), "", root.c_str(), &r), -1);
  EXPECT_EQ(r, 0);
}

}  // namespace
