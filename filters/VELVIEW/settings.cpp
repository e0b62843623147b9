#include "filters/VELVIEW/settings.h"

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
  DWORD v = 0;
  if (ReadDword(key.get(), "brightness", &v)) s->color.brightness = static_cast<LONG>(v);
  if (ReadDword(key.get(), "hue", &v)) s->color.hue = static_cast<LONG>(v);
  if (ReadDword(key.get(), "contrast", &v)) s->color.contrast = static_cast<LONG>(v);
  if (ReadDword(key.get(), "saturation", &v)) s->color.saturation = static_cast<LONG>(v);
  s->useColorControl = Value(key.get(), "use color control", 0);
  s->stopWhenRecording = Value(key.get(), "stop when recording", 0);
  DWORD flags = Value(key.get(), "deinterlace mode", 2) & kModeMask;
  if (Value(key.get(), "use hardware overlay", 1)) flags |= kFlagOverlay;
  if (Value(key.get(), "use software IP conversion", 1)) flags |= kFlagIpConversion;
  if (Value(key.get(), "use deinterlace", 1)) flags |= kFlagDeinterlace;
  if (Value(key.get(), "display debug status", 0)) flags |= kFlagStatusLine;
  s->flags = flags;
  s->progressiveMethod = Value(key.get(), "progressive method", 0);
  const DWORD mode = Value(key.get(), "aspect ratio mode", 0);
  s->aspectMode = mode <= 2 ? mode : 0;
  const DWORD ratio = Value(key.get(), "aspect ratio", 0x403);
  s->aspectX = static_cast<LONG>((ratio >> 8) & 0xFF);
  s->aspectY = static_cast<LONG>(ratio & 0xFF);
  return true;
}

}  // namespace velview
