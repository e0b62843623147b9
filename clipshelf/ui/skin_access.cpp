#include "clipshelf/ui/skin_access.h"

#include "platform/win/ini_profile.h"
#include "platform/win/trace.h"
#include "viewer/skin/skin_library.h"

#include <QColor>
#include <QString>
#include <QStringList>

PEL_TRACE_CHANNEL(clipshelf);

namespace clipshelf {

std::string GetSkinPath() { return GetUIResourcePath(); }

bool ParseClipShelfColours(const std::string& text, std::array<DWORD, 24>* out) {
  const QStringList parts = QString::fromStdString(text).split(QLatin1Char(','));
  if (parts.size() != 24) return false;
  std::array<DWORD, 24> colours{};
  for (int i = 0; i < 24; ++i) {
    const QString p = parts[i].trimmed();
    if (p.size() != 7 || !p.startsWith(QLatin1Char('#'))) return false;
    const QColor c = QColor::fromString(p);
    if (!c.isValid()) return false;
    colours[static_cast<size_t>(i)] = ColorRefFromColor(c);
  }
  *out = colours;
  return true;
}

CClipSkin::CClipSkin() : CClipSkin(GetSkinPath()) {}

CClipSkin::CClipSkin(const std::string& skinPath) : res_(std::make_unique<CUIResource>(skinPath)) {
  // The default skin standing in for a broken one is not the user's skin: nothing changes.
  loaded_ = res_->IsLoaded() && !res_->IsFallback();
  if (!loaded_) {
    PEL_TRACE(clipshelf, "skin %s not used: %s", skinPath.c_str(), res_->Error().toUtf8().constData());
    return;
  }
  const std::string ini = (res_->Folder() + QStringLiteral("/skin.ini")).toStdString();
  char buf[1024] = {};
  GetPrivateProfileStringA(pel::IniEncoding::Utf8, "Colors", "ClipShelf", "", buf, sizeof buf, ini.c_str());
  if (buf[0] == 0) return;
  hasColours_ = ParseClipShelfColours(buf, &colours_);
  if (!hasColours_) PEL_TRACE(clipshelf, "%s: the ClipShelf colours are not 24 colours", ini.c_str());
}

CClipSkin::~CClipSkin() = default;

QPixmap CClipSkin::LoadSkinBitmap(int id) const { return loaded_ ? res_->LoadPixmap(id) : QPixmap(); }

const std::array<DWORD, 24>* CClipSkin::CallExport(const char* name) const {
  if (!loaded_ || !hasColours_ || std::string_view(name) != "GetClipShelfColor") return nullptr;
  return &colours_;
}

}  // namespace clipshelf
