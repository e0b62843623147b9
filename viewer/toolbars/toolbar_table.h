// The program's toolbar resources (button lists by resource number) and the pure rules of
// skinned button drawing: how a skin strip is cut into frames and which frame a button
// shows for its state.
#pragma once

#include <QImage>

#include <vector>

struct ToolbarResource {
  int id;
  // The header's button size; the drawn size comes from the images.
  int width, height;
  // Command ids in order, 0 for a separator.
  std::vector<int> items;
};

// The resource of that number, null when the program has none.
const ToolbarResource* FindToolbarResource(int id);

// Toolbar resource numbers.
inline constexpr int kToolbarCaption = 224;     // caption-bar button (container pane 0)
inline constexpr int kToolbarChannel = 210;     // previous / next channel (container pane 2)
inline constexpr int kToolbarSound = 211;       // mute, volume down / up (+ sound mode)
inline constexpr int kToolbarMode = 212;        // display modes
inline constexpr int kToolbarWindow = 213;      // menu, auto hide, minimise, maximise, close
inline constexpr int kToolbarPlayback = 220;    // playback
inline constexpr int kToolbarRecording = 221;   // recording (+ quality)
inline constexpr int kToolbarEdition = 223;     // edition flag only

// Buttons added after creation and their image groups.
inline constexpr int kButtonSoundMode = 364;      // 3 groups: TV sound modes
inline constexpr int kButtonRecQuality = 434;     // 8 groups: qualities 0..6, one for any higher
inline constexpr int kSoundModeGroups = 3;
inline constexpr int kRecQualityGroups = 8;

// Separator width in pixels.
inline constexpr int kSeparatorWidth = 8;

// The item state of a button as the toolbar itself knows it (the pointer and the check).
enum ToolbarItemState : unsigned {
  kItemHot = 1u << 0,       // the pointer is over the button
  kItemSelected = 1u << 1,  // the mouse button is held on it
  kItemChecked = 1u << 2,   // checked (a check button that is on)
};

// The frame a button shows: 4 × group + state. A provider state other than 0 stands;
// with 0 the item state decides: the pointer alone gives the hot frame (1), the pointer
// with anything else, or a check, the pressed frame (2), and anything else stays 0.
int ButtonFrameIndex(int group, int providerState, unsigned itemState);

// Cuts a strip into count equal frames side by side; empty when the strip is null or
// narrower than count pixels (the button is then not drawn).
std::vector<QImage> CutFrames(const QImage& strip, int count);
