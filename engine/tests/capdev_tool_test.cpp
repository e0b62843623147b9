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
            "\\global\t4\n"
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
      {{"--preview", "M111", "--seconds", "0"}, 1},  // a model without a class: the factory's result 4
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto r = Capdev(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_FALSE(r.err.empty());
  }
}

}  // namespace
