/*
 * Holds the fixed toolbar table and the arithmetic of button strips: ButtonFrameIndex gives the
 * place of a look in the list that CutFrames makes.
 */
#include "viewer/toolbars/toolbar_table.h"

#include <array>

namespace {

const std::array<ToolbarResource, 8>& Resources() {
  static const std::array<ToolbarResource, 8> table = {{
      {210, 48, 15, {353, 354}},
      {211, 72, 15, {361, 363, 362}},
      {212, 96, 15, {371, 373, 374, 375}},
      {213, 144, 15, {381, 391, 393, 394, 395, 392}},
      {220, 312, 15, {441, 421, 422, 423, 435, 424, 425, 426, 427, 428, 429, 430, 436}},
      {221, 72, 15, {431, 432, 433, 439}},
      {223, 24, 15, {437, 438}},
      {224, 24, 15, {350}},
  }};
  return table;
}

}  // namespace

const ToolbarResource* FindToolbarResource(int id) {
  for (const ToolbarResource& r : Resources())
    if (r.id == id) return &r;
  return nullptr;
}

int ButtonFrameIndex(int group, int providerState, unsigned itemState) {
  int state = providerState;
  if (state == 0) {
    // The equality matters: hot alone gives 1, while hot with selected falls through to the mask
    // and gives 2. Selected alone matches neither and stays 0.
    if (itemState == kItemHot)
      state = 1;
    else if (itemState & (kItemHot | kItemChecked))
      state = 2;
  }
  return 4 * group + state;
}

std::vector<QImage> CutFrames(const QImage& strip, int count) {
  std::vector<QImage> frames;
  // A strip needs at least one pixel for each frame, or the width below would be 0.
  if (strip.isNull() || count <= 0 || strip.width() < count) return frames;
  const int w = strip.width() / count;
  frames.reserve(count);
  for (int i = 0; i < count; ++i) frames.push_back(strip.copy(i * w, 0, w, strip.height()));
  return frames;
}
