#include "filters/VELVIEW/settings.h"

#include "platform/win/product_registry.h"

namespace velview {

namespace {

bool ReadDword(HKEY key, const char* name, DWORD* v) {
  DWORD type = 0, data = 0, size = sizeof data;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof data)
    return false;
  *v = data;
  return true;
}

DWORD Value(HKEY key, const char* name, DWORD missing) {
  DWORD v = missing;
  ReadDword(key, name, &v);
  return v;
}

}  // namespace

bool ReadSettings(HKEY root, const char* path, RendererSettings* s) {
  pel::CUniqueHKey key;
  if (RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, key.put(),
                      nullptr) != ERROR_SUCCESS) {
    *s = RendererSettings{};
    return false;
  }
  // The renderer reads whatever key its host names (by default one of its own, which no
  // configuration program fills), so a missing value falls back to the renderer's own
  // choice, not to the default the suite's configuration program writes: colour values
  // stay as they are, overlay, deinterlacing and IP conversion on, automatic frame rate,
  // stretched 4:3 picture.
  namespace reg = pel::reg;
  DWORD v = 0;
  if (ReadDword(key.get(), reg::kRendererBrightness.name, &v))
    s->color.brightness = static_cast<LONG>(v);
  if (ReadDword(key.get(), reg::kRendererHue.name, &v)) s->color.hue = static_cast<LONG>(v);
  if (ReadDword(key.get(), reg::kRendererContrast.name, &v))
    s->color.contrast = static_cast<LONG>(v);
  if (ReadDword(key.get(), reg::kRendererSaturation.name, &v))
    s->color.saturation = static_cast<LONG>(v);
  s->useColorControl = Value(key.get(), reg::kUseColorControl.name, 0);
  s->stopWhenRecording = Value(key.get(), reg::kStopWhenRecording.name, 0);
  DWORD flags = Value(key.get(), reg::kDeinterlaceMode.name, 2) & kModeMask;
  if (Value(key.get(), reg::kUseHardwareOverlay.name, 1)) flags |= kFlagOverlay;
  if (Value(key.get(), reg::kUseSoftwareIpConversion.name, 1)) flags |= kFlagIpConversion;
  if (Value(key.get(), reg::kUseDeinterlace.name, 1)) flags |= kFlagDeinterlace;
  if (Value(key.get(), reg::kDisplayDebugStatus.name, 0)) flags |= kFlagStatusLine;
  s->flags = flags;
  s->progressiveMethod = Value(key.get(), reg::kProgressiveMethod.name, 0);
  const DWORD mode = Value(key.get(), reg::kAspectRatioMode.name, 0);
  s->aspectMode = mode <= 2 ? mode : 0;
  const DWORD ratio = Value(key.get(), reg::kAspectRatio.name, 0x403);
  s->aspectX = static_cast<LONG>((ratio >> 8) & 0xFF);
  s->aspectY = static_cast<LONG>(ratio & 0xFF);
  return true;
}

}  // namespace velview
