// The video list's access to the skin: the bundle named by the user's skin path (the
// viewer's skin library loads it), the list's table of 24 colours and its pictures.
//
// The colour table is data of the bundle, one line of its skin.ini:
//   [Colors] ClipShelf=#rrggbb,... (24 colours)
// 0 the control's background (also the storage graph's, the enabled buttons' face, the
// category area's and the view-style panel's), 1 unused, 2 texts of the graph and enabled
// button captions, 3 the graph's text shadow and inner border, 4 disabled captions,
// 5 disabled faces, 6-23 the eighteen colours of the list view. Pictures by id: 600 and
// 601 the view-style buttons, 620-627 the storage graph's patterns.
#pragma once

#include "platform/win/types.h"

#include <QPixmap>

#include <array>
#include <memory>
#include <string>

class CUIResource;

namespace clipshelf {

inline constexpr int kSkinStyleThumbnail = 600;
inline constexpr int kSkinStyleDetails = 601;
inline constexpr int kSkinGraphPatternFirst = 620;  // .. 627

// The configured skin path (the user's "UIResourcePath", else the GUI default).
std::string GetSkinPath();

// One use of the skin, held while its pictures are taken.
class CClipSkin {
 public:
  // The bundle of the configured path; a bundle that cannot be used gives a holder
  // without a skin (no colours, no pictures); nothing is shown.
  CClipSkin();
  explicit CClipSkin(const std::string& skinPath);
  ~CClipSkin();
  bool IsLoaded() const { return loaded_; }
  // The picture of an id; null when the skin lacks it.
  QPixmap LoadSkinBitmap(int id) const;
  // "GetClipShelfColor": the 24 colours (COLORREF); null when the skin has no such table
  // or one that does not read as 24 colours.
  const std::array<DWORD, 24>* CallExport(const char* name) const;

 private:
  std::unique_ptr<CUIResource> res_;
  bool loaded_ = false;
  bool hasColours_ = false;
  std::array<DWORD, 24> colours_{};
};

// The colour list of a skin.ini value: 24 "#rrggbb" separated by commas; false when the
// text is anything else.
bool ParseClipShelfColours(const std::string& text, std::array<DWORD, 24>* out);

}  // namespace clipshelf
