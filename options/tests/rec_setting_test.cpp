// The recording presets object over a preset key in the instance's machine hive: load with
// seeded defaults, reset, the AVI codec state's round trip through a real compressor of the
// suite, and what a save writes.
#include "options/presets/rec_setting.h"
#include "platform/dshow/system_filters.h"
#include "platform/media/media_filters.h"
#include "platform/win/product_registry.h"
#include "testkit/testkit.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace peloptions;
using pel::testkit::SetRegDword;
using pel::testkit::SetRegString;

const std::string kType = "ELSA EX-VISION 1500TV";

CComPtr<IPELRecSetting> NewPreset() {
  CComPtr<IPELRecSetting> p;
  EXPECT_EQ(CreateRecSetting(IID_IPELRecSetting, reinterpret_cast<void**>(&p)), S_OK);
  return p;
}

std::string Str(IPELRecSetting* p, const char* name, HRESULT* hr = nullptr) {
  BSTR b = nullptr;
  const HRESULT r = p->get_strProp(CComBSTR(name), &b);
  if (hr) *hr = r;
  std::string s(pel::BstrView(b));
  SysFreeString(b);
  return s;
}

LONG Num(IPELRecSetting* p, const char* name) {
  LONG v = -1;
  p->get_longProp(CComBSTR(name), &v);
  return v;
}

bool Query(const std::string& path, const char* name, DWORD& type, std::vector<BYTE>& data) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
    return false;
  DWORD size = 0;
  LSTATUS rc = RegQueryValueExA(k, name, nullptr, &type, nullptr, &size);
  data.resize(size);
  if (rc == ERROR_SUCCESS) rc = RegQueryValueExA(k, name, nullptr, &type, data.data(), &size);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS;
}

TEST(RecSetting, LoadSeedsDefaultsAndResetRestoresThem) {
  const std::string path = PresetKeyPath(kType, 3);
  EXPECT_EQ(path, pel::reg::Subkey(pel::reg::kSettingKey, "ELSA EX-VISION 1500TV\\Capture\\03"));
  SetRegString(HKEY_LOCAL_MACHINE, path, "Title", "標準");
  SetRegString(HKEY_LOCAL_MACHINE, path, "_DEF_Title", "高画質");
  SetRegDword(HKEY_LOCAL_MACHINE, path, "Bitrate", 6000);
  SetRegDword(HKEY_LOCAL_MACHINE, path + "\\div_x_regs", "Quality", 4);

  CComPtr<IPELRecSetting> p = NewPreset();
  EXPECT_EQ(p->Load(CComBSTR(kType), 9), E_FAIL);  // no such preset key
  ASSERT_EQ(p->Load(CComBSTR(kType), 3), S_OK);
  EXPECT_EQ(Num(p, "_DEF_Bitrate"), 6000);    // seeded from the value
  EXPECT_EQ(Str(p, "_DEF_Title"), "高画質");  // an existing default is kept

  HRESULT hr = S_OK;
  EXPECT_EQ(Str(p, "Missing", &hr), "");
  EXPECT_EQ(hr, S_FALSE);
  EXPECT_EQ(Num(p, "Missing"), 0);
  LONG held = -1;
  p->lookupProp(CComBSTR("Bitrate"), &held);
  EXPECT_EQ(held, 0);
  p->lookupProp(CComBSTR("Title"), &held);
  EXPECT_EQ(held, 1);
  p->lookupProp(CComBSTR("Nowhere"), &held);
  EXPECT_EQ(held, 1);

  p->put_strProp(CComBSTR("Title"), CComBSTR("変更"));
  p->put_longProp(CComBSTR("Bitrate"), 9000);
  p->put_longProp(CComBSTR("Extra"), 1);  // no default: Reset leaves it
  ASSERT_EQ(p->Reset(), S_OK);
  EXPECT_EQ(Str(p, "Title"), "高画質");
  EXPECT_EQ(Num(p, "Bitrate"), 6000);
  EXPECT_EQ(Num(p, "Extra"), 1);

  ASSERT_EQ(p->Save(CComBSTR(kType), 3), S_OK);
  DWORD type = 0;
  std::vector<BYTE> data;
  ASSERT_TRUE(Query(path, "_DEF_Bitrate", type, data));  // the seeded copy is written
  EXPECT_EQ(type, REG_DWORD);
  ASSERT_TRUE(Query(path + "\\div_x_regs", "Quality", type, data));
  EXPECT_FALSE(Query(path, "AVICodecConfig", type, data));  // not an AVI preset
  EXPECT_EQ(p->Save(CComBSTR(kType), 42), S_OK);            // missing key: nothing written
}

TEST(RecSetting, CodecStateTravelsWithTheAviPreset) {
  ASSERT_EQ(pel::RegisterSystemFilters(), S_OK);
  ASSERT_EQ(pel::RegisterMediaFilters(), S_OK);
  const std::string path = PresetKeyPath(kType, 0);
  SetRegString(HKEY_LOCAL_MACHINE, path, "FormatType", "AVI");
  SetRegString(HKEY_LOCAL_MACHINE, path, "AVICodec", "MPEG-4 Video Compressor");
  SetRegDword(HKEY_CURRENT_USER, kDivXKey, "FromTheCodec", 7);

  CComPtr<IPELRecSetting> p = NewPreset();
  ASSERT_EQ(p->Load(CComBSTR(kType), 0), S_OK);
  ASSERT_EQ(p->DoCodecDialog(), S_OK);  // the compressor's state is kept for this preset
  ASSERT_EQ(p->Save(CComBSTR(kType), 0), S_OK);
  DWORD type = 0;
  std::vector<BYTE> data;
  ASSERT_TRUE(Query(path, "AVICodecConfig", type, data));
  EXPECT_EQ(type, REG_BINARY);
  ASSERT_GT(data.size(), 256u);
  std::u16string name(reinterpret_cast<const char16_t*>(data.data()));
  EXPECT_EQ(name, u"MPEG-4 Video Compressor");
  const std::vector<BYTE> state(data.begin() + 256, data.end());
  // The DivX copy now holds what the codec's own key held after the dialog.
  ASSERT_TRUE(Query(path + "\\div_x_regs", "FromTheCodec", type, data));

  // Loaded again, the state is the codec's; another codec chosen starts without one.
  CComPtr<IPELRecSetting> again = NewPreset();
  ASSERT_EQ(again->Load(CComBSTR(kType), 0), S_OK);
  again->put_strProp(CComBSTR("AVICodec"), CComBSTR("MPEG-4 V2 Video Compressor"));
  ASSERT_EQ(again->Save(CComBSTR(kType), 0), S_OK);
  ASSERT_TRUE(Query(path, "AVICodecConfig", type, data));
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(data.data())),
            u"MPEG-4 V2 Video Compressor");
  EXPECT_EQ(data.size(), 256u);
  again->put_strProp(CComBSTR("AVICodec"), CComBSTR("MPEG-4 Video Compressor"));
  ASSERT_EQ(again->Save(CComBSTR(kType), 0), S_OK);
  ASSERT_TRUE(Query(path, "AVICodecConfig", type, data));
  EXPECT_EQ(std::vector<BYTE>(data.begin() + 256, data.end()), state);

  // A compressor that does not exist: nothing happens.
  again->put_strProp(CComBSTR("AVICodec"), CComBSTR("No Such Codec"));
  EXPECT_EQ(again->DoCodecDialog(), S_OK);
  EXPECT_EQ(again->DoAudioCodecDialog(), S_OK);
}

TEST(RecSetting, ScriptsUseMemberNames) {
  CComPtr<IPELRecSetting> p = NewPreset();
  CComVariant name("Quality"), value(static_cast<LONG>(80)), got;
  ASSERT_EQ(pel::InvokeByName(p, "longprop", DISPATCH_PROPERTYPUT, {&name, &value}, nullptr), S_OK);
  ASSERT_EQ(pel::InvokeByName(p, "LongProp", DISPATCH_PROPERTYGET, {&name}, &got), S_OK);
  EXPECT_EQ(got.lVal, 80);
  CComVariant held;
  ASSERT_EQ(pel::InvokeDispatch(p, 0x60020009, DISPATCH_METHOD, {&name}, &held), S_OK);
  EXPECT_EQ(held.lVal, 0);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
