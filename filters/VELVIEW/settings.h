// The renderer settings kept in the registry (REG_DWORD values under one key, by default
// HKEY_LOCAL_MACHINE\Software\VELMORA\Common\Renderer\1.0), and the render flags word.
#pragma once

#include "platform/win/registry.h"

namespace velview {

// Render flags word.
inline constexpr DWORD kModeMask = 0xFF;          // 1: bob and field rate always; 2: field rate unless recording
inline constexpr DWORD kFlagOverlay = 0x100;      // the GPU ("overlay") path
inline constexpr DWORD kFlagDeinterlace = 0x200;
inline constexpr DWORD kFlagIpConversion = 0x400; // motion-adaptive instead of line interpolation
inline constexpr DWORD kFlagStatusLine = 0x800;
inline constexpr DWORD kFlagDirectWrite = 0x1000; // straight into the visible picture, no page flip

struct ColorControl {
  DWORD size = 40, flags = 0;
  LONG brightness = 750, contrast = 10000, hue = 0, saturation = 10000, sharpness = 0, gamma = 0, colorEnable = 0;
  DWORD reserved = 0;
};

struct RendererSettings {
  ColorControl color;
  DWORD flags = 0x302;
  DWORD useColorControl = 0;
  DWORD progressiveMethod = 0;
  DWORD stopWhenRecording = 0;
  DWORD aspectMode = 0;
  LONG aspectX = 4, aspectY = 3;
};

// Reads the key (created when missing) into s: colour values keep what s held when
// missing, everything else takes the missing-value defaults; the flags word is rebuilt.
// A key that cannot be opened leaves the built-in defaults (flags 0x302). False then.
bool ReadSettings(HKEY root, const char* path, RendererSettings* s);

// The longest settings path SetRegistryKey accepts (the buffer holds 260 bytes).
inline constexpr std::size_t kMaxRegistryPath = 259;
inline constexpr const char* kDefaultRegistryPath = "Software\\VELMORA\\Common\\Renderer\\1.0";

}  // namespace velview
