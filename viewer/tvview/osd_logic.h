// The decisions of the on-screen display that need no window: the values the page is
// given (volume steps, station labels, option-menu items, the picture-in-picture place),
// the one way a page function is called (a fixed function name and its arguments as one
// JSON literal) and the addresses the page may load.
#pragma once

#include <QJsonArray>
#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <string>
#include <vector>

namespace osd {

// Page modes the page reports.
inline constexpr int kModeNone = 0;
inline constexpr int kModeProgramMenu = 10;
inline constexpr int kModeOptionMenu = 20;
inline constexpr int kModeVideoList = 30;
inline constexpr int kModeVideoListOptions = 31;
inline constexpr int kModeVideoMenu = 32;

// The colour key the video shows through: RGB(15,15,15).
inline constexpr unsigned kColorKey = 0x0F0F0F;

// The functions of the page that the viewer calls; nothing else is ever run in it.
enum class PageCall {
  ShowTvTitle,
  ShowTvOperate,
  SetPlayPosition,
  SetRecPosition,
  ShowRec,
  SetVolume,
  SetProgram,
  ShowProgram,
  ShowOption,
  OnArrowKey,
  EnableAnimation,
  HideFullscreenOSD,
  OnPlaying,
  AddGenre,
  AddVideo,
  ResetVideo,
  SortVideo,
  ShowVideo,
  ReloadPreviewImg,
};
const char* PageCallName(PageCall call);

// The script text that calls one page function: "pelorinOsd.call(<JSON>)" where the JSON
// array holds the function's name and its arguments. Texts are JSON strings (U+2028 and
// U+2029 escaped too), so no title, station or path can end the literal.
QString PageCallScript(PageCall call, const QJsonArray& args);

// Volume 0..10000 as the bar's 25 steps (truncated; out-of-range volumes are clamped).
int VolumeSteps(int volume);

// The station's label in the programme menu and the title: the preset number for antenna
// and FM stations (input kinds 2 and 6), else a letter and the channel number.
std::string StationLabel(unsigned inputKind, unsigned presetNumber, unsigned channelNumber);

// The recording-length row's item for a planned length in minutes (-1 none running).
int DurationItem(int minutes);

// Picture profile number from the renderer's DisplaySetting value (absent: "").
int ProfileFromDisplaySetting(const std::string& value);

// Profile the page mode selects: -1 for a mode that changes nothing, 0 the OSD profile,
// else the stored profile.
int ProfileForMode(int mode, int storedProfile);

struct Rect {
  int left = 0, top = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};
// The largest 4:3 rectangle centred in the client area.
Rect VideoArea(int clientWidth, int clientHeight);
// The picture-in-picture window: 30 % of the video area, in corner 0 top-left, 1
// top-right, 2 bottom-left, 3 bottom-right (others as 0), inset 5 % of the area.
Rect PinPRect(int clientWidth, int clientHeight, int corner);

// Whether the page may load this address: the bundled pages under qrc:/osd/, inline
// pictures, and local pictures inside one of the allowed folders (thumbnails).
// The scheme the page loads thumbnails by ("pelorin-picture:/path/1.bmp").
inline constexpr const char kPictureScheme[] = "pelorin-picture";
bool IsAllowedPageUrl(const QUrl& url, const std::vector<std::string>& pictureFolders);

// Whether an OpenGL renderer (its GL_RENDERER text) draws on a graphics device: false for
// the software rasterisers (a virtual display's, a machine without a usable GPU) and for
// no text. Where it is false the display's page is composited in software.
bool IsHardwareRenderer(const std::string& renderer);

// A page argument as a checked integer: a JSON number with no fraction inside [lo, hi].
bool CheckedInt(const QJsonValue& v, long lo, long hi, long* out);

}  // namespace osd
