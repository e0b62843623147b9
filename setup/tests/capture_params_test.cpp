// Capture-parameter files into the preset keys: the parse and its refusals, the default
// copies of initial, live and processor-class values, the typed writes, and the run after
// the channel wizard with the processor class that the built TV engine library measures.
#include "setup/capture_params.h"

#include "interface/pelsetup2_lib.h"
#include "platform/win/product_registry.h"
#include "setup/tests/setup_env.h"

#include <gtest/gtest.h>

namespace {

using namespace setuptest;
using namespace pelsetup;

constexpr const char* kModelXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<capset devicename="ELSA EX-VISION 1500TV">
  <InitialParameters>
    <Pref keyname="00">
      <Param regtype="REG_SZ" name="Title" value="高画質"/>
      <Param regtype="REG_DWORD" name="Bitrate" value="8000"/>
      <Param regtype="REG_DWORD" name="VBR" value="1" setdef="false"/>
      <Param regtype="reg_binary" name="AVICodecConfig" value="16909060"/>
      <Param regtype="REG_DWORD" name="GOPSize" value="fifteen"/>
      <Comment text="skipped"/>
    </Pref>
    <pref keyname="01"><Param regtype="REG_SZ" name="Title" value="lower-case element, skipped"/></pref>
  </InitialParameters>
  <LiveServerParameters cpu_no="3">
    <Pref keyname="00"><Param regtype="REG_DWORD" name="VideoBitrate" value="3000"/></Pref>
  </LiveServerParameters>
  <AdaptedCpuParameters cpu_no="2">
    <Pref keyname="00"><Param regtype="REG_DWORD" name="Bitrate" value="6000" setdef="FALSE"/></Pref>
  </AdaptedCpuParameters>
  <AdaptedCpuParameters cpu_no="2">
    <Pref keyname="00"><Param regtype="REG_DWORD" name="Bitrate" value="1"/></Pref>
  </AdaptedCpuParameters>
</capset>
)";

std::string Capture(const std::string& type, int preset) { return CapturePresetKey(type, preset); }

class CaptureParams : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    SetSetupLogMode(1);
    fs::remove(SetupLogPath());
  }
  static std::string File(const std::string& name, const std::string& text) {
    WriteInstallFile("helper/" + name, text);
    return JoinInstallPath(GetInstallPathValue(), "helper\\" + name);
  }
};

TEST_F(CaptureParams, InitialLiveAndClassValuesWithTheirDefaultCopies) {
  const std::string file = File("model.xml", kModelXml);
  CapSetDocument doc;
  ASSERT_EQ(LoadCapSetFile(file, doc), S_OK);
  EXPECT_EQ(doc.deviceName, "ELSA EX-VISION 1500TV");
  ASSERT_EQ(doc.initial.size(), 1u) << "the lower-case element is not a preset";
  EXPECT_EQ(doc.initial[0].params.size(), 5u);
  ASSERT_EQ(doc.sections.size(), 2u);

  ASSERT_EQ(ApplyCapSetFile(file, "Dev", 2, true), S_OK);
  const std::string p00 = Capture("Dev", 0);
  EXPECT_EQ(RegString(HKEY_LOCAL_MACHINE, p00, "Title"), "高画質");
  EXPECT_EQ(RegString(HKEY_LOCAL_MACHINE, p00, "_DEF_Title"), "高画質");
  EXPECT_EQ(RegDword(HKEY_LOCAL_MACHINE, p00, "VBR"), 1u);
  EXPECT_EQ(RegDword(HKEY_LOCAL_MACHINE, p00, "_DEF_VBR"), std::nullopt) << "setdef false: no copy";
  EXPECT_EQ(RegBinary(HKEY_LOCAL_MACHINE, p00, "AVICodecConfig"), (std::vector<BYTE>{4, 3, 2, 1}));
  EXPECT_EQ(RegDword(HKEY_LOCAL_MACHINE, p00, "GOPSize"), 0u) << "a text that is not a number is 0";
  // The first section of the class wins; its values always get their copy.
  EXPECT_EQ(RegDword(HKEY_LOCAL_MACHINE, p00, "Bitrate"), 6000u);
  EXPECT_EQ(RegDword(HKEY_LOCAL_MACHINE, p00, "_DEF_Bitrate"), 6000u);
  EXPECT_EQ(RegDword(HKEY_LOCAL_MACHINE, LivePresetKey("Dev", 0), "VideoBitrate"), 3000u);
  EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, Capture("Dev", 1)));

  // A class without a section: only the initial and live values.
  ASSERT_EQ(ApplyCapSetFile(file, "Other", 5, true), S_OK);
  EXPECT_EQ(RegDword(HKEY_LOCAL_MACHINE, Capture("Other", 0), "Bitrate"), 8000u);
  // Without initial and live: only the class values.
  ASSERT_EQ(ApplyCapSetFile(file, "Third", 2, false), S_OK);
  EXPECT_EQ(RegValueCount(HKEY_LOCAL_MACHINE, Capture("Third", 0)), 2);
  EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, LivePresetKey("Third", 0)));
}

TEST_F(CaptureParams, AFileInTheJapaneseCodePageReadsAsItsDeclarationSays) {
  std::string cp932;
  ASSERT_TRUE(pel::Utf8ToCp932("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n<c><InitialParameters>"
                               "<Pref keyname=\"00\"><Param regtype=\"REG_SZ\" name=\"Title\" value=\"標準画質\"/>"
                               "</Pref></InitialParameters></c>",
                               cp932));
  const std::string file = File("sjis.xml", cp932);
  ASSERT_EQ(ApplyCapSetFile(file, "Dev", 0, true), S_OK);
  EXPECT_EQ(RegString(HKEY_LOCAL_MACHINE, Capture("Dev", 0), "Title"), "標準画質");
  // A declaration whose "encoding" the conversion takes apart (the trail byte of "Ｆ" is
  // an 'e') refuses the file instead of reading past it.
  const std::string broken = File("broken.xml", "<?xml version=\"1.0\" \x82\x65ncoding=\"shift_jis\"?><c/>");
  EXPECT_EQ(ApplyCapSetFile(broken, "Broken", 0, true), E_FAIL);
  // Bytes that are not of that code page refuse the file.
  CapSetDocument doc;
  EXPECT_EQ(ParseCapSetText("<?xml version=\"1.0\" encoding=\"shift_jis\"?><c>\x81</c>", doc), E_FAIL);
}

TEST_F(CaptureParams, AFileThatIsNotACaptureParameterFileWritesNothing) {
  struct Case {
    const char* what;
    const char* text;  // null: no file
  } cases[] = {
      {"missing", nullptr},
      {"empty", ""},
      {"cut short", "<capset><InitialParameters><Pref keyname=\"00\">"},
      {"a Param without any attribute",
       "<c><InitialParameters><Pref keyname=\"00\"><Param regtype=\"REG_SZ\" name=\"A\" value=\"x\"/>"
       "<Param/></Pref></InitialParameters></c>"},
      {"a preset key that names a path",
       "<c><InitialParameters><Pref keyname=\"..\\..\\Other\"><Param regtype=\"REG_SZ\" name=\"A\" "
       "value=\"x\"/></Pref></InitialParameters></c>"},
      {"garbage after the root", "<c><InitialParameters/></c><d>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(Install("helper/bad.xml"));
    const std::string file =
        c.text ? File("bad.xml", c.text) : JoinInstallPath(GetInstallPathValue(), "helper\\bad.xml");
    CapSetDocument doc;
    EXPECT_TRUE(FAILED(LoadCapSetFile(file, doc)));
    EXPECT_TRUE(FAILED(ApplyCapSetFile(file, "Bad", 0, true)));
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey));
  }
}

TEST_F(CaptureParams, AnUnknownValueTypeFailsTheFileAfterTheValuesBeforeIt) {
  const std::string file = File("type.xml",
                                "<c><InitialParameters><Pref keyname=\"00\">"
                                "<Param regtype=\"REG_SZ\" name=\"Title\" value=\"t\"/>"
                                "<Param regtype=\"REG_QWORD\" name=\"Big\" value=\"1\"/>"
                                "<Param regtype=\"REG_SZ\" name=\"After\" value=\"a\"/>"
                                "</Pref></InitialParameters></c>");
  EXPECT_EQ(ApplyCapSetFile(file, "Dev", 0, true), E_FAIL);
  EXPECT_EQ(RegString(HKEY_LOCAL_MACHINE, Capture("Dev", 0), "Title"), "t");
  EXPECT_EQ(RegString(HKEY_LOCAL_MACHINE, Capture("Dev", 0), "After"), std::nullopt);
}

TEST_F(CaptureParams, PresetDefaultsCountAsCompleteOnlyWithEightTitledCopies) {
  EXPECT_TRUE(PresetDefaultsIncomplete("Dev"));
  for (int i = 0; i < 8; ++i)
    ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, Capture("Dev", i), "_DEF_Title", "t"), ERROR_SUCCESS);
  EXPECT_FALSE(PresetDefaultsIncomplete("Dev"));
  pelsetup::CSetupRegKey k;
  ASSERT_EQ(k.Open(HKEY_LOCAL_MACHINE, Capture("Dev", 7), KEY_ALL_ACCESS), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteValueA(k.Handle(), "_DEF_Title"), ERROR_SUCCESS);
  EXPECT_TRUE(PresetDefaultsIncomplete("Dev"));
}

// The run after the wizard, with the common file, a model file that has one section per
// processor class (Bitrate = class x 1000) and a DVD file.
class CaptureRun : public CaptureParams {
 protected:
  void SetUp() override {
    CaptureParams::SetUp();
    File("capset_Common.xml",
         "<c><InitialParameters><Pref keyname=\"00\"><Param regtype=\"REG_SZ\" name=\"Shared\" value=\"共通\"/>"
         "</Pref></InitialParameters></c>");
    std::string model = "<c><InitialParameters><Pref keyname=\"00\">"
                        "<Param regtype=\"REG_SZ\" name=\"Title\" value=\"標準\"/></Pref></InitialParameters>";
    for (int n = 1; n <= 8; ++n)
      model += "<AdaptedCpuParameters cpu_no=\"" + std::to_string(n) +
               "\"><Pref keyname=\"00\"><Param regtype=\"REG_DWORD\" name=\"Bitrate\" value=\"" +
               std::to_string(n * 1000) + "\"/></Pref></AdaptedCpuParameters>";
    model_ = File("capset_model.xml", model + "</c>");
    dvd_ = File("capset_DVD.xml",
                "<c><InitialParameters><Pref keyname=\"00\"><Param regtype=\"REG_SZ\" name=\"Title\" value=\"DVD\"/>"
                "</Pref></InitialParameters><AdaptedCpuParameters cpu_no=\"0\"><Pref keyname=\"00\">"
                "<Param regtype=\"REG_DWORD\" name=\"Bitrate\" value=\"9999\" setdef=\"false\"/></Pref>"
                "</AdaptedCpuParameters></c>");
  }
  std::string model_, dvd_;
};

TEST_F(CaptureRun, EachDeviceTypeOnceWithTheMeasuredClass) {
  const int measured = GetCapSetNumberOnce();
  ASSERT_GE(measured, 1);
  ASSERT_LE(measured, 8);
  ASSERT_EQ(MeasureCPUAndSetCapSetParams(kCaptureTypeByCpu, dvd_, {{"T1", model_}, {"T1", model_}}), S_OK);
  EXPECT_EQ(ReadCaptureType(), 1u);
  EXPECT_EQ(RegString(HKEY_LOCAL_MACHINE, Capture("Common", 0), "Shared"), "共通");
  EXPECT_EQ(RegDword(HKEY_LOCAL_MACHINE, Capture("T1", 0), "Bitrate"), static_cast<DWORD>(measured * 1000));
  EXPECT_EQ(RegString(HKEY_LOCAL_MACHINE, Capture("T1", 0), "Title"), "標準");
  EXPECT_EQ(LogCount("MeasureCPUAndSetCapSetParams: 重複しているので除外 T1"), 1);
}

TEST_F(CaptureRun, TypeZeroKeepsCompleteDefaultsAndTheStoredType) {
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, kPelsetupKey, kCaptureTypeValue, 2), ERROR_SUCCESS);
  for (int i = 0; i < 8; ++i)
    ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, Capture("Kept", i), "_DEF_Title", "mine"), ERROR_SUCCESS);
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, Capture("Kept", 0), "Bitrate", 42), ERROR_SUCCESS);
  ASSERT_EQ(MeasureCPUAndSetCapSetParams(kCaptureTypeKeep, dvd_, {{"Kept", model_}, {"New", model_}}), S_OK);
  EXPECT_EQ(ReadCaptureType(), 2u);
  EXPECT_EQ(RegDword(HKEY_LOCAL_MACHINE, Capture("Kept", 0), "Bitrate"), 42u);
  EXPECT_EQ(RegString(HKEY_LOCAL_MACHINE, Capture("Common", 0), "Shared"), "共通");
  // The type without defaults gets them, and the stored DVD choice applies to it.
  EXPECT_EQ(RegDword(HKEY_LOCAL_MACHINE, Capture("New", 0), "Bitrate"), 9999u);
}

TEST_F(CaptureRun, DvdWritingOverwritesWithTheDvdClassZeroValuesOnly) {
  ASSERT_EQ(MeasureCPUAndSetCapSetParams(kCaptureTypeDvd, dvd_, {{"T1", model_}}), S_OK);
  EXPECT_EQ(ReadCaptureType(), 2u);
  EXPECT_EQ(RegDword(HKEY_LOCAL_MACHINE, Capture("T1", 0), "Bitrate"), 9999u);
  EXPECT_EQ(RegDword(HKEY_LOCAL_MACHINE, Capture("T1", 0), "_DEF_Bitrate"), 9999u) << "class values keep a copy";
  EXPECT_EQ(RegString(HKEY_LOCAL_MACHINE, Capture("T1", 0), "Title"), "標準") << "the DVD file's initial values stay out";
}

TEST_F(CaptureRun, AModelFileThatFailsEndsTheRunBeforeTheNextType) {
  const std::string missing = JoinInstallPath(GetInstallPathValue(), "helper\\none.xml");
  const HRESULT hr = MeasureCPUAndSetCapSetParams(kCaptureTypeByCpu, dvd_, {{"A", missing}, {"B", model_}});
  EXPECT_TRUE(FAILED(hr));
  EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, Capture("A", 0)));
  EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, Capture("B", 0)));
}

TEST_F(CaptureRun, WithoutTheEngineLibraryTheClassIsOne) {
  ForgetCapSetNumber();
  ASSERT_EQ(pel::UnregisterClass(CLSID_CPelsetup2Factory), S_OK);
  EXPECT_EQ(GetCapSetNumberOnce(), 1);
  ASSERT_EQ(pel::RegisterModule(PEL_TVENGINE_MODULE), S_OK);
  ForgetCapSetNumber();
}

}  // namespace
