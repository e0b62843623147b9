// The registry value names of a card's picture properties, in the order of the video
// processing amplifier's properties (brightness first, gain last). The recorder and the TV
// engine library store a card's picture settings under these names.
#pragma once

#include "platform/win/product_registry.h"

#include <array>

inline constexpr std::array<const char*, 10> kPictureValueNames = {
    pel::reg::kPictureBrightness.prefix, pel::reg::kPictureContrast.prefix, pel::reg::kPictureHue.prefix,
    pel::reg::kPictureSaturation.prefix, pel::reg::kPictureSharpness.prefix,
    "Gamma",
    "ColorEnable",
    "WhiteBalance",
    "Backlight",
    "Gain"};
