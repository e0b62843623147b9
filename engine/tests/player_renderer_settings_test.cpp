// The renderer's registry settings as the player hands them over: each value missing from
// HKCU Setting\Renderer (and its three picture profiles) is written with its PELORIN.ini
// [Renderer] default, a value that reads is kept, and the renderer is pointed at the key
// and told to read it again.
#include "engine/player/video_display.h"
#include "filters/VELVIEW/velview_interfaces.h"
#include "interface/settings.h"
#include "platform/com/unknown.h"
#include "platform/win/product_registry.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace {

namespace reg = pel::reg;

// Records what the player asks of the renderer's settings; nothing else is used here.
class CRecordingControl final : public pel::CComObjectBase<CRecordingControl, IVideoRendererControl> {
 public:
  HKEY root = nullptr;
  std::string path;
  int reloads = 0;
  bool reloadSawKey = false;  // the key was set before the renderer read it

  HRESULT SetRegistryKey(HKEY r, const char* p) override {
    root = r;
    path = p ? p : "";
    return S_OK;
  }
  HRESULT ReloadSettings() override {
    ++reloads;
    reloadSawKey = !path.empty();
    return S_OK;
  }
  HRESULT SetVideoWindow(HWND) override { return E_NOTIMPL; }
  HRESULT SetShowFirstFrameOnly(BOOL) override { return E_NOTIMPL; }
  HRESULT SaveSnapshot(const WCHAR*) override { return E_NOTIMPL; }
  HRESULT SetColorKey(COLORREF) override { return E_NOTIMPL; }
  HRESULT GetColorKey(COLORREF*) override { return E_NOTIMPL; }
  HRESULT SetRenderFlags(DWORD) override { return E_NOTIMPL; }
  HRESULT UpdateOverlay(BOOL) override { return E_NOTIMPL; }
  HRESULT EnableOverlay(BOOL) override { return E_NOTIMPL; }
  HRESULT OnWindowMessage(HWND, UINT, WPARAM, LPARAM) override { return 1; }
  HRESULT SetReducedSize(LONG, LONG) override { return E_NOTIMPL; }
  HRESULT SetDisplayEnabled(BOOL) override { return E_NOTIMPL; }
  HRESULT ReloadColorSettings(const LONG*) override { return E_NOTIMPL; }
  HRESULT GetCurrentImage(HBITMAP*) override { return E_NOTIMPL; }
  HRESULT SetLiveMode() override { return E_NOTIMPL; }
  HRESULT StartSnapshotSeries(const WCHAR*, LONG, DWORD) override { return E_NOTIMPL; }
  HRESULT GetFrameCount(DWORD*) override { return E_NOTIMPL; }
  HRESULT GetDisplayEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT AssignOverlay() override { return E_NOTIMPL; }
};

// PELORIN.ini of the instance names two of the defaults; the rest take the table's.
// The file is in place before the process first reads it.
void UseIniWithTwoDefaults() {
  static const bool written = [] {
    std::error_code ec;
    std::filesystem::create_directories(pel::InstallFolder(), ec);
    return pel::testkit::WriteFile((pel::InstallFolder() / kIniFileName).string(),
                                   "[Renderer]\r\nDefaultDeinterlaceMode=2\r\n02DefaultHue=7\r\n");
  }();
  ASSERT_TRUE(written);
  ASSERT_EQ(GetSettings().defaultDeinterlaceMode, 2);
}

void FreshRendererKey() {
  const LSTATUS rc = RegDeleteTreeA(HKEY_CURRENT_USER, reg::kRendererKey);
  ASSERT_TRUE(rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) << rc;
}

std::optional<DWORD> Dword(const std::string& profile, const char* name) {
  const std::string key = profile.empty() ? std::string(reg::kRendererKey) : reg::Subkey(reg::kRendererKey, profile);
  return reg::ReadDword(reg::RegSetting{reg::Hive::User, key.c_str(), name, reg::ValueType::Dword});
}

struct Expected {
  const char* profile;  // "" for the Renderer key itself
  const char* name;
  DWORD value;
};

TEST(PlayerRendererSettings, FreshRegistryGetsEveryDefault) {
  ASSERT_NO_FATAL_FAILURE(UseIniWithTwoDefaults());
  ASSERT_NO_FATAL_FAILURE(FreshRendererKey());
  CComPtr<CRecordingControl> control;
  control.Attach(new CRecordingControl);
  CVideoDisplay::ApplyRendererRegistrySettings(static_cast<IVideoRendererControl*>(control.Get()));

  const Expected kValues[] = {
      {"", "use software IP conversion", 0},
      {"", "use hardware overlay", 0xFFFFFFFFu},
      {"", "aspect ratio mode", 1},
      {"", "aspect ratio", 0x403},
      {"", "progressive method", 0},
      {"", "deinterlace mode", 2},  // from PELORIN.ini
      {"", "use deinterlace", 0xFFFFFFFFu},
      {"", "use color control", 1},
      {"", "contrast", 10272},
      {"", "brightness", 1440},
      {"", "hue", 0},
      {"", "saturation", 10818},
      {"DisplayOSD", "contrast", 10000},
      {"DisplayOSD", "brightness", 750},
      {"DisplayOSD", "hue", 0},
      {"DisplayOSD", "saturation", 10000},
      {"Display01", "contrast", 10272},
      {"Display01", "brightness", 1440},
      {"Display01", "hue", 0},
      {"Display01", "saturation", 10818},
      {"Display02", "contrast", 10000},
      {"Display02", "brightness", 750},
      {"Display02", "hue", 7},  // from PELORIN.ini
      {"Display02", "saturation", 10000},
  };
  for (const Expected& e : kValues) {
    SCOPED_TRACE(std::string(e.profile) + "\\" + e.name);
    const auto got = Dword(e.profile, e.name);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, e.value);
  }
  EXPECT_EQ(reg::ReadText(reg::kDisplaySetting).value_or("(missing)"), "Display01");

  EXPECT_EQ(control->root, HKEY_CURRENT_USER);
  EXPECT_EQ(control->path, reg::kRendererKey);
  EXPECT_EQ(control->reloads, 1);
  EXPECT_TRUE(control->reloadSawKey);
}

TEST(PlayerRendererSettings, StoredValuesAreKeptAndUnreadableOnesReplaced) {
  ASSERT_NO_FATAL_FAILURE(UseIniWithTwoDefaults());
  ASSERT_NO_FATAL_FAILURE(FreshRendererKey());
  const std::string renderer = reg::kRendererKey;
  const std::string display02 = reg::Subkey(reg::kRendererKey, "Display02");
  // What the configuration program or the user chose.
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_CURRENT_USER, renderer, "use hardware overlay", 0), ERROR_SUCCESS);
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_CURRENT_USER, renderer, "deinterlace mode", 1), ERROR_SUCCESS);
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_CURRENT_USER, renderer, "aspect ratio", 0x1009), ERROR_SUCCESS);
  ASSERT_EQ(pel::testkit::SetRegString(HKEY_CURRENT_USER, renderer, "DisplaySetting", "Display02"), ERROR_SUCCESS);
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_CURRENT_USER, display02, "contrast", 123), ERROR_SUCCESS);
  // Values that do not read as a 4-byte DWORD: text, and binary of another size.
  ASSERT_EQ(pel::testkit::SetRegString(HKEY_CURRENT_USER, renderer, "progressive method", "2"), ERROR_SUCCESS);
  {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, renderer.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    const BYTE two[2] = {5, 0};
    EXPECT_EQ(RegSetValueExA(key, "use color control", 0, REG_BINARY, two, sizeof two), ERROR_SUCCESS);
    RegCloseKey(key);
  }

  CComPtr<IVideoRendererControl> control;
  control.Attach(new CRecordingControl);
  // Offered as any interface pointer of the renderer.
  CVideoDisplay::ApplyRendererRegistrySettings(static_cast<IUnknown*>(control.Get()));

  const Expected kValues[] = {
      {"", "use hardware overlay", 0},     // kept
      {"", "deinterlace mode", 1},         // kept
      {"", "aspect ratio", 0x1009},        // kept
      {"Display02", "contrast", 123},      // kept
      {"", "progressive method", 0},       // text replaced by the default
      {"", "use color control", 1},        // two bytes replaced by the default
      {"", "use software IP conversion", 0},  // missing, written
      {"Display02", "brightness", 750},    // missing, written
      {"Display02", "hue", 7},             // missing, written from PELORIN.ini
  };
  for (const Expected& e : kValues) {
    SCOPED_TRACE(std::string(e.profile) + "\\" + e.name);
    const auto got = Dword(e.profile, e.name);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, e.value);
  }
  EXPECT_EQ(reg::ReadText(reg::kDisplaySetting).value_or("(missing)"), "Display02");
  EXPECT_EQ(static_cast<CRecordingControl*>(control.Get())->reloads, 1);
}

TEST(PlayerRendererSettings, NoRendererWritesNothing) {
  ASSERT_NO_FATAL_FAILURE(FreshRendererKey());
  CVideoDisplay::ApplyRendererRegistrySettings(static_cast<IVideoRendererControl*>(nullptr));
  CVideoDisplay::ApplyRendererRegistrySettings(static_cast<IUnknown*>(nullptr));
  EXPECT_FALSE(Dword("", "use hardware overlay").has_value());
}

}  // namespace
