#include "viewer/tvview/osd_logic.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace osd {

const char* PageCallName(PageCall call) {
  switch (call) {
    case PageCall::ShowTvTitle: return "showTvTitle";
    case PageCall::ShowTvOperate: return "showTvOperate";
    case PageCall::SetPlayPosition: return "setPlayPosition";
    case PageCall::SetRecPosition: return "setRecPosition";
    case PageCall::ShowRec: return "showRec";
    case PageCall::SetVolume: return "setVolume";
    case PageCall::SetProgram: return "setProgram";
    case PageCall::ShowProgram: return "showProgram";
    case PageCall::ShowOption: return "showOption";
    case PageCall::OnArrowKey: return "onArrowKey";
    case PageCall::EnableAnimation: return "enableAnimation";
    case PageCall::HideFullscreenOSD: return "hideFullscreenOSD";
    case PageCall::OnPlaying: return "onPlaying";
    case PageCall::AddGenre: return "addGenre";
    case PageCall::AddVideo: return "addVideo";
    case PageCall::ResetVideo: return "resetVideo";
    case PageCall::SortVideo: return "sortVideo";
    case PageCall::ShowVideo: return "showVideo";
    case PageCall::ReloadPreviewImg: return "reloadPreviewImg";
  }
  return "";
}

QString PageCallScript(PageCall call, const QJsonArray& args) {
  QJsonArray all{QString::fromLatin1(PageCallName(call))};
  for (const auto& a : args) all.append(a);
  QString json = QString::fromUtf8(QJsonDocument(all).toJson(QJsonDocument::Compact));
  // JSON allows the two line separators raw inside strings; older script engines did not.
  json.replace(QChar(0x2028), QStringLiteral("\\u2028"));
  json.replace(QChar(0x2029), QStringLiteral("\\u2029"));
  return QStringLiteral("pelorinOsd.call(%1);").arg(json);
}

int VolumeSteps(int volume) {
  if (volume < 0) volume = 0;
  if (volume > 10000) volume = 10000;
  return volume * 25 / 10000;
}

std::string StationLabel(unsigned inputKind, unsigned presetNumber, unsigned channelNumber) {
  char buf[16];
  if (inputKind == 2 || inputKind == 6) {
    std::snprintf(buf, sizeof buf, "%u", presetNumber);
    return buf;
  }
  char letter = ' ';
  switch (inputKind) {
    case 0: letter = 'U'; break;
    case 1: letter = 'P'; break;
    case 3: letter = 'C'; break;
    case 4: letter = 'V'; break;
    case 5: letter = 'S'; break;
    default: break;
  }
  std::snprintf(buf, sizeof buf, "%c%u", letter, channelNumber);
  return buf;
}

int DurationItem(int minutes) {
  switch (minutes) {
    case -1: return -1;
    case 0: return 0;
    case 30: return 2;
    case 60: return 3;
    case 90: return 4;
    case 120: return 5;
    case 150: return 6;
    default: return 1;
  }
}

int ProfileFromDisplaySetting(const std::string& value) {
  if (value == "Display01") return 1;
  if (value == "Display02") return 2;
  if (value == "DisplayOSD") return 0;
  return 3;
}

int ProfileForMode(int mode, int storedProfile) {
  switch (mode) {
    case kModeNone: return storedProfile;
    case kModeProgramMenu:
    case kModeOptionMenu:
    case kModeVideoList: return 0;
    default: return -1;
  }
}

Rect VideoArea(int w, int h) {
  if (w <= 0 || h <= 0) return {};
  Rect r;
  if (static_cast<long long>(w) * 3 > static_cast<long long>(h) * 4) {
    r.height = h;
    r.width = h * 4 / 3;
  } else {
    r.width = w;
    r.height = w * 3 / 4;
  }
  r.left = (w - r.width) / 2;
  r.top = (h - r.height) / 2;
  return r;
}

Rect PinPRect(int clientWidth, int clientHeight, int corner) {
  const Rect area = VideoArea(clientWidth, clientHeight);
  Rect r;
  r.width = area.width * 30 / 100;
  r.height = area.height * 30 / 100;
  const int insetX = area.width * 5 / 100, insetY = area.height * 5 / 100;
  const bool right = corner == 1 || corner == 3, bottom = corner == 2 || corner == 3;
  r.left = right ? area.left + area.width - insetX - r.width : area.left + insetX;
  r.top = bottom ? area.top + area.height - insetY - r.height : area.top + insetY;
  return r;
}

bool IsAllowedPageUrl(const QUrl& url, const std::vector<std::string>& pictureFolders) {
  const QString scheme = url.scheme();
  if (scheme == QLatin1String("qrc")) {
    const QString path = QDir::cleanPath(url.path());
    return path.startsWith(QLatin1String("/osd/"));
  }
  if (scheme == QLatin1String("data")) return url.path().startsWith(QLatin1String("image/"));
  if (scheme == QLatin1String(kPictureScheme)) {
    const QString path = url.path();
    return path.startsWith(QLatin1Char('/')) && IsAllowedPageUrl(QUrl::fromLocalFile(path), pictureFolders);
  }
  if (scheme != QLatin1String("file") || !url.host().isEmpty()) return false;
  const QString local = url.toLocalFile();
  if (local.isEmpty()) return false;
  // The picture must lie inside an allowed folder once ".." and links are resolved.
  std::error_code ec;
  const auto real = std::filesystem::weakly_canonical(std::filesystem::path(local.toStdString()), ec);
  if (ec) return false;
  for (const auto& folder : pictureFolders) {
    if (folder.empty()) continue;
    const auto base = std::filesystem::weakly_canonical(std::filesystem::path(folder), ec);
    if (ec) continue;
    auto rel = real.lexically_relative(base);
    if (!rel.empty() && rel != "." && *rel.begin() != "..") return true;
  }
  return false;
}

bool IsHardwareRenderer(const std::string& renderer) {
  if (renderer.empty()) return false;
  std::string text = renderer;
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Mesa's software drivers and the browser engine's own rasteriser. A GPU driver built on
  // LLVM names "LLVM" too, so the drivers are named in full.
  for (const char* software : {"llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader", "lavapipe"})
    if (text.find(software) != std::string::npos) return false;
  return true;
}

bool CheckedInt(const QJsonValue& v, long lo, long hi, long* out) {
  if (!v.isDouble()) return false;
  const double d = v.toDouble();
  if (!std::isfinite(d) || d != std::floor(d) || d < static_cast<double>(lo) || d > static_cast<double>(hi))
    return false;
  if (out) *out = static_cast<long>(d);
  return true;
}

}  // namespace osd
