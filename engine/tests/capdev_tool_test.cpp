// capdev as a person runs it, in an instance with simulated cards in hwsim.ini: the list
// of devices with the factory's results, a preview grabbed as a PNG (next to the test
// program, engine/capdev_preview.png), and the refusals of bad arguments.
#include "engine/tests/device_env.h"

#include <gtest/gtest.h>

namespace {

const std::string kCapdev = std::string(PEL_BINARY_DIR) + "/tools/capdev/capdev";

pel::testkit::ProgramResult Capdev(std::vector<std::string> args) {
  args.insert(args.begin(), kCapdev);
  pel::testkit::ProgramOptions options;
  options.env["QT_QPA_PLATFORM"] = "offscreen";
  options.timeout = std::chrono::milliseconds(30000);
  return pel::testkit::RunProgram(args, options);
}

class CapdevTool : public ::testing::Test {
 protected:
  void SetUp() override {
    devtest::InstallDeviceFiles();
    ASSERT_TRUE(pel::testkit::WriteFile(pel::testkit::RootPath("hwsim.ini"),
                                        "[Card0]\nModel=1500TV\nChannel1=総合テレビ\n"
                                        "[Card1]\nModel=M111\n"
                                        "[Card2]\nModel=1000TV\nChannel3=教育テレビ\n"));
  }
};

TEST_F(CapdevTool, ListsTheDevicesWithTheFactoryResult) {
  const auto r = Capdev({"--list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "ELSA EX-VISION 1500TV\tELSA EX-VISION 1500TV Video Capture\t"
            "\\\\?\\pci#ven_1461&dev_0150&subsys_15001048&rev_01#4&2d4e8f30&0&0020#{65e8773d-8f56-11d0-a3b9-00a0c9223196}"
            "\\global\t0\n"
            "M111\tM111 Video Capture\t"
            "\\\\?\\pci#ven_1131&dev_7134&subsys_01111048&rev_01#4&2d4e8f30&0&0020#{65e8773d-8f56-11d0-a3b9-00a0c9223196}"
            "\\global\t0\n"
            "ELSA EX-VISION 1000TV\tELSA EX-VISION 1000TV Video Capture\t"
            "\\\\?\\pci#ven_1131&dev_7134&subsys_10001048&rev_01#4&2d4e8f30&0&0020#{65e8773d-8f56-11d0-a3b9-00a0c9223196}"
            "\\global\t0\n");
}

TEST_F(CapdevTool, PreviewWritesThePicture) {
  const std::string png = std::string(PEL_BINARY_DIR) + "/engine/capdev_preview.png";
  std::filesystem::remove(png);
  const auto r = Capdev({"--preview", "1000TV", "--seconds", "0.5", "--channel", "3", "--png", png});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("ELSA EX-VISION 1000TV\tELSA EX-VISION 1000TV Video Capture\ttune 0"), std::string::npos) << r.out;
  // ffprobe reads it as one 720x480 picture.
  const auto probe = pel::testkit::RunProgram({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height",
                                               "-of", "csv=p=0", png});
  EXPECT_EQ(probe.out, "png,720,480\n") << probe.err;
}

TEST_F(CapdevTool, RefusesWhatItCannotDo) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  } cases[] = {
      {{}, 2},
      {{"--list", "extra"}, 2},
      {{"--preview"}, 2},
      {{"--preview", "1500TV", "--seconds", "soon"}, 2},
      {{"--preview", "1500TV", "--input", "satellite"}, 2},
      {{"--preview", "no such card"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto r = Capdev(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_FALSE(r.err.empty());
  }
}

// A device whose model has no class: listed with the factory's result 4, and no preview.
TEST_F(CapdevTool, RefusesAModelWithoutAClass) {
  const std::string table = pel::testkit::RootPath("install/HWSET.INI");
  const std::vector<std::uint8_t> shipped = pel::testkit::ReadBytes(table);
  std::string text = "[Some Other Card]\r\nCaptureDevice00=PCI\\VEN_1131&DEV_7134&SUBSYS_01111048\r\n\r\n";
  text.append(shipped.begin(), shipped.end());
  ASSERT_TRUE(pel::testkit::WriteFile(table, text));
  const auto list = Capdev({"--list"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  EXPECT_NE(list.out.find("Some Other Card\tM111 Video Capture\t"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("\\global\t4\n"), std::string::npos) << list.out;
  const auto r = Capdev({"--preview", "M111", "--seconds", "0"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_FALSE(r.err.empty());
}

// Every model the factory makes shows its live picture through capdev.
TEST_F(CapdevTool, PreviewsEachModel) {
  ASSERT_TRUE(pel::testkit::WriteFile(pel::testkit::RootPath("hwsim.ini"),
                                      "[Card0]\nModel=1700TV\nChannel1=総合テレビ\n[Card1]\nModel=mini\nChannel1=総合テレビ\n"
                                      "[Card2]\nModel=600TV USB\nChannel1=総合テレビ\n[Card3]\nModel=M111\nChannel1=総合テレビ\n"
                                      "[Card4]\nModel=M775\nChannel1=総合テレビ\n[Card5]\nModel=PX-TV402U\nChannel1=総合テレビ\n"
                                      "[Card6]\nModel=PX-TV432P\nChannel1=総合テレビ\n"));
  for (const char* model : {"1700TV", "EX-VISION mini", "600TV USB", "M111", "M775", "PX-TV402U", "PX-TV432P"}) {
    SCOPED_TRACE(model);
    std::string name = model;
    std::replace(name.begin(), name.end(), ' ', '_');
    const std::string png = std::string(PEL_BINARY_DIR) + "/engine/capdev_preview_" + name + ".png";
    std::filesystem::remove(png);
    const auto r = Capdev({"--preview", model, "--seconds", "0.3", "--png", png});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("tune 0"), std::string::npos) << r.out;
    const auto probe = pel::testkit::RunProgram({"ffprobe", "-v", "error", "-show_entries",
                                                 "stream=codec_name,width,height", "-of", "csv=p=0", png});
    EXPECT_EQ(probe.out, "png,720,480\n") << probe.err;
  }
}

}  // namespace
