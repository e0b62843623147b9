// The skin resource library: finds, reads and checks skin bundles and hands out their
// images and colours.
#include "viewer/skin/skin_library.h"

#include "interface/settings.h"
#include "platform/win/trace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QRegularExpression>
#include <QtGlobal>

#include <algorithm>
#include <map>
#include <set>

// Turns a skin path into a folder, reads that folder into an immutable bundle and serves images,
// brushes, image lists and colours from it. A CUIResource resolves its path, asks the cache for
// the bundle and tries the default skin when that fails; with neither, its getters answer null,
// empty or false. The process-wide path, the extra search folders, the bundle cache and the
// warnings already given are function-local statics shared by all objects, so a search folder has
// to be added before the first object that needs it.
PEL_TRACE_CHANNEL(skin);

namespace {

constexpr std::size_t kMaxPath = 260;
constexpr const char* kDefaultSkinName = "default";

std::string& ProcessSkinPath() {
  static std::string path;
  return path;
}

std::vector<std::string>& ExtraFolders() {
  static std::vector<std::string> folders;
  return folders;
}

// An empty path counts as relative, so the first CUIResource, which finds the process path still
// empty, fetches the configured one.
bool IsRelative(const std::string& path) {
  return path.empty() || path.front() != '/';
}

// "#rrggbb" -> colour; false for anything else.
bool ParseColor(const QString& text, QColor& out) {
  // The pattern is tighter than QColor's own parser, which also takes colour names and short forms
  // such as #abc. A text that does not match leaves out unchanged.
  static const QRegularExpression re(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
  const QString t = text.trimmed();
  if (!re.match(t).hasMatch()) return false;
  out = QColor(t);
  return out.isValid();
}

}  // namespace

QColor ColorFromColorRef(std::uint32_t c) {
  // Red sits in the low byte: 0x00336699 gives red 0x99, green 0x66, blue 0x33. The top byte is
  // ignored.
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

std::uint32_t ColorRefFromColor(const QColor& color) {
  return static_cast<std::uint32_t>(color.red()) |
         (static_cast<std::uint32_t>(color.green()) << 8) |
         (static_cast<std::uint32_t>(color.blue()) << 16);
}

// ---------------------------------------------------------------------------------------
// Image lists

CSkinImageList::CSkinImageList(const QImage& strip, int count, std::uint32_t mask) {
  if (strip.isNull() || count < 1) return;
  // The division drops a remainder: a strip 50 pixels wide with 4 images gives items of 12 and
  // leaves the last 2 columns unused. Fewer pixels than images gives 0, and the list stays empty.
  const int w = strip.width() / count;
  if (w < 1) return;
  itemSize_ = QSize(w, strip.height());
  QImage source = strip.convertToFormat(QImage::Format_ARGB32);
  if (mask != kSkinNoMask) {
    const QRgb key = qRgb(mask & 0xFF, (mask >> 8) & 0xFF, (mask >> 16) & 0xFF);
    // Alpha is masked out of the comparison, so a pixel of the key colour matches whatever its
    // opacity; it becomes 0, fully transparent.
    for (int y = 0; y < source.height(); ++y) {
      QRgb* line = reinterpret_cast<QRgb*>(source.scanLine(y));
      for (int x = 0; x < source.width(); ++x)
        if ((line[x] & 0x00FFFFFFu) == (key & 0x00FFFFFFu)) line[x] = 0;
    }
  }
  frames_.reserve(count);
  for (int i = 0; i < count; ++i) frames_.push_back(source.copy(i * w, 0, w, strip.height()));
}

QImage CSkinImageList::FrameImage(int i) const {
  if (i < 0 || i >= Count()) return {};
  return frames_[i];
}

QPixmap CSkinImageList::Frame(int i) const {
  if (i < 0 || i >= Count()) return {};
  return QPixmap::fromImage(frames_[i]);
}

void CSkinImageList::Draw(QPainter& painter, int i, const QPoint& topLeft) const {
  if (i < 0 || i >= Count()) return;
  painter.drawImage(topLeft, frames_[i]);
}

// ---------------------------------------------------------------------------------------
// Bundles

struct CSkinBundle {
  QString folder;
  std::map<int, QImage> images;
  QHash<QString, QImage> named;
  bool hasMenuColors = false;
  SkinMenuTextColors menuColors;
  bool hasPanelColor = false;
  QColor panelColor;
};

namespace {

// Reads skin.ini: [Skin] and [Colors]; unknown keys are ignored, malformed colours are errors.
bool ReadSkinIni(const QString& file, CSkinBundle& bundle, QString& error) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) {
    error = QStringLiteral("skin.ini is missing or unreadable");
    return false;
  }
  // Split on the line feed alone; trimmed() below also takes off the carriage return of a Windows
  // line ending. n counts from 0, so the messages report n + 1.
  const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
  QString section;
  for (int n = 0; n < lines.size(); ++n) {
    const QString line = lines[n].trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char(';'))) continue;
    if (line.startsWith(QLatin1Char('['))) {
      if (!line.endsWith(QLatin1Char(']'))) {
        error = QStringLiteral("skin.ini line %1: unclosed section").arg(n + 1);
        return false;
      }
      section = line.mid(1, line.size() - 2).trimmed();
      continue;
    }
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    // Refuses both a missing '=' (-1) and an empty key (0). The test applies in every section, so
    // a stray line under [Skin] also breaks the bundle.
    if (eq <= 0) {
      error = QStringLiteral("skin.ini line %1: not a key=value line").arg(n + 1);
      return false;
    }
    const QString key = line.left(eq).trimmed();
    const QString value = line.mid(eq + 1).trimmed();
    if (section.compare(QLatin1String("Colors"), Qt::CaseInsensitive) != 0) continue;
    if (key.compare(QLatin1String("MenuText"), Qt::CaseInsensitive) == 0) {
      const QStringList parts = value.split(QLatin1Char(','));
      QColor c[4];
      // A wrong number of parts skips the loop and a bad colour ends it. The local array means the
      // bundle gets all four colours or none.
      bool ok = parts.size() == 4;
      for (int i = 0; ok && i < 4; ++i) ok = ParseColor(parts[i], c[i]);
      if (!ok) {
        error = QStringLiteral(
                    "skin.ini line %1: MenuText needs four colours #rrggbb separated by commas")
                    .arg(n + 1);
        return false;
      }
      bundle.menuColors = {c[0], c[1], c[2], c[3]};
      bundle.hasMenuColors = true;
    } else if (key.compare(QLatin1String("PanelText"), Qt::CaseInsensitive) == 0) {
      if (!ParseColor(value, bundle.panelColor)) {
        error = QStringLiteral("skin.ini line %1: PanelText needs one colour #rrggbb").arg(n + 1);
        return false;
      }
      bundle.hasPanelColor = true;
    }
  }
  return true;
}

std::shared_ptr<const CSkinBundle> ReadBundle(const QString& folder, QString& error) {
  const QFileInfo info(folder);
  if (!info.isDir()) {
    error = QStringLiteral("the folder does not exist");
    return nullptr;
  }
  auto bundle = std::make_shared<CSkinBundle>();
  bundle->folder = info.absoluteFilePath();
  if (!ReadSkinIni(QDir(folder).filePath(QStringLiteral("skin.ini")), *bundle, error))
    return nullptr;
  // At most five digits, so toInt() cannot overflow. Leading zeros vanish there: 0331.png and
  // 331.png are the same id, and the one later in name order wins.
  static const QRegularExpression numeric(QStringLiteral("^[0-9]{1,5}$"));
  static const QRegularExpression named(QStringLiteral("^[a-z][a-z0-9_]*$"));
  const QStringList files =
      QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
  for (const QString& name : files) {
    // The filter guarantees a four-character suffix. It ignores case, so 331.PNG is taken as well,
    // while the stem of a named image has to be lower case.
    const QString stem = name.left(name.size() - 4);
    const bool isNumber = numeric.match(stem).hasMatch();
    if (!isNumber && !named.match(stem).hasMatch()) continue;  // not a resource of ours
    QImageReader reader(QDir(folder).filePath(name), "png");
    QImage image = reader.read();
    if (image.isNull()) {
      error = QStringLiteral("%1 does not decode as an image (%2)").arg(name, reader.errorString());
      return nullptr;
    }
    if (isNumber)
      bundle->images[stem.toInt()] = image;
    else
      bundle->named.insert(stem, image);
  }
  return bundle;
}

// Bundles already read, by folder: every object of a process draws from one copy. A
// bundle that could not be read is read again next time (it may have been mended).
std::shared_ptr<const CSkinBundle> CachedBundle(const QString& folder, QString& error) {
  // Keyed by the folder string as given. The map holds its own reference, so a bundle outlives the
  // objects that draw from it. A hit leaves error untouched.
  static std::map<QString, std::shared_ptr<const CSkinBundle>> cache;
  if (auto it = cache.find(folder); it != cache.end()) return it->second;
  auto bundle = ReadBundle(folder, error);
  if (bundle) cache.emplace(folder, bundle);
  return bundle;
}

void WarnOnce(const QString& message) {
  static std::set<QString> said;
  if (said.insert(message).second) qWarning("%s", qPrintable(message));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Paths

std::string GetUIResourcePath() {
  std::string path;
  Utlo::CLogRegKey key(Utlo::CModuleTraceSink::Instance());
  // A value that can be read wins even when empty; Load then reports that no skin is configured.
  // Only a failed read moves on to the settings and then to the built-in name.
  if (SUCCEEDED(key.Open(HKEY_CURRENT_USER, pel::reg::kUIResourcePath.key, KEY_READ)) &&
      SUCCEEDED(key.QueryCString(pel::reg::kUIResourcePath.name, path, kMaxPath, 7)))
    return path.substr(0, kMaxPath);
  path = GetSettings().defaultResourceDll;
  if (path.empty()) path = kDefaultSkinName;
  return path.substr(0, kMaxPath);
}

bool IsUIResourceChanged() {
  return GetUIResourcePath() != ProcessSkinPath();
}

void RefreshUIResourcePath() {
  // Objects that exist keep the bundle they hold; the new path reaches those constructed
  // afterwards.
  ProcessSkinPath() = GetUIResourcePath();
}

std::string CurrentUIResourcePath() {
  return ProcessSkinPath();
}

void AddSkinSearchFolder(const std::string& folder) {
  auto& f = ExtraFolders();
  if (std::find(f.begin(), f.end(), folder) == f.end()) f.push_back(folder);
}

std::string ResolveSkinFolder(const std::string& skinPath) {
  if (skinPath.empty()) return {};
  // A path with a slash is returned without a look at the disk; ReadBundle reports a folder that
  // does not exist. With /opt/app as the install folder, skins/blue gives /opt/app/skins/blue.
  if (skinPath.find('/') != std::string::npos) {
    if (!IsRelative(skinPath)) return skinPath;
    std::string install;
    GetInstallPath(install);
    return pel::PathJoin(install, skinPath);
  }
  std::vector<std::string> roots;
  std::string install;
  GetInstallPath(install);
  roots.push_back(pel::PathJoin(install, "skins"));
  for (const std::string& f : ExtraFolders()) roots.push_back(f);
  // The first existing folder wins, so a skin under the install folder hides one of the same name
  // in an extra folder.
  for (const std::string& root : roots) {
    const std::string candidate = pel::PathJoin(root, skinPath);
    if (QFileInfo(QString::fromStdString(candidate)).isDir()) return candidate;
  }
  return {};
}

// ---------------------------------------------------------------------------------------
// CUIResource

CUIResource::CUIResource() {
  // A relative path (a bare skin name, or nothing yet) is resolved again by every object;
  // a full path stays until RefreshUIResourcePath.
  std::string& path = ProcessSkinPath();
  // path is a reference, so the assignment sets the process-wide path that IsUIResourceChanged
  // compares with.
  if (IsRelative(path)) path = GetUIResourcePath();
  Load(path);
}

CUIResource::CUIResource(const std::string& skinPath) {
  Load(skinPath);
}

CUIResource::~CUIResource() = default;

// Ends in one of three states: the asked bundle with no error; the default bundle with fallback_
// and error_ set; or no bundle, with fallback_ false and error_ covering the default skin too.
void CUIResource::Load(const std::string& skinPath) {
  const std::string folder = ResolveSkinFolder(skinPath);
  QString why;
  if (skinPath.empty())
    why = QStringLiteral("no skin is configured (the skin path is empty)");
  else if (folder.empty())
    why = QStringLiteral("no skin folder of that name in %1/skins").arg(QString::fromStdString([] {
      std::string s;
      GetInstallPath(s);
      return s;
    }()));
  else
    bundle_ = CachedBundle(QString::fromStdString(folder), why);
  if (bundle_) {
    PEL_TRACE(skin, "skin \"%s\" loaded from %s", skinPath.c_str(), folder.c_str());
    return;
  }
  error_ = QStringLiteral("skin \"%1\": %2")
               .arg(QString::fromStdString(folder.empty() ? skinPath : folder), why);
  fallback_ = true;
  const std::string fallbackFolder = ResolveSkinFolder(kDefaultSkinName);
  QString fallbackWhy;
  // When the asked folder is the default one it has just failed, so it is not read a second time.
  if (!fallbackFolder.empty() && fallbackFolder != folder)
    bundle_ = CachedBundle(QString::fromStdString(fallbackFolder), fallbackWhy);
  if (bundle_) {
    PEL_TRACE(skin, "%s; the default skin stands in", qPrintable(error_));
    WarnOnce(error_ + QStringLiteral("; drawing with the default skin"));
  } else {
    fallback_ = false;
    // fallbackWhy is filled when the default bundle was tried and found broken; it stays empty
    // when there was no default folder or it was the one asked for.
    if (!fallbackWhy.isEmpty())
      error_ += QStringLiteral("; the default skin: ") + fallbackWhy;
    else if (fallbackFolder.empty() || fallbackFolder == folder)
      error_ += QStringLiteral("; no default skin either");
    PEL_TRACE(skin, "%s; drawing without skin", qPrintable(error_));
    WarnOnce(error_ + QStringLiteral("; drawing without skin"));
  }
}

bool CUIResource::IsLoaded() const {
  return bundle_ != nullptr;
}

QString CUIResource::Folder() const {
  return bundle_ ? bundle_->folder : QString();
}

QImage CUIResource::LoadBitmap(int id) const {
  if (!bundle_) return {};
  auto it = bundle_->images.find(id);
  return it == bundle_->images.end() ? QImage() : it->second;
}

QPixmap CUIResource::LoadPixmap(int id) const {
  const QImage image = LoadBitmap(id);
  return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

QBrush CUIResource::LoadPatternBrush(int id) const {
  const QImage image = LoadBitmap(id);
  if (image.isNull()) return QBrush(Qt::NoBrush);
  return QBrush(image);
}

CSkinImageList CUIResource::LoadImageList(int id, int count, std::uint32_t mask,
                                          QSize* itemSize) const {
  CSkinImageList list(LoadBitmap(id), count, mask);
  // itemSize is left as it was when the list is empty, so a caller can preset a size for a skin
  // without the image.
  if (itemSize && !list.IsEmpty()) *itemSize = list.ItemSize();
  return list;
}

QImage CUIResource::LoadNamedImage(const QString& name) const {
  if (!bundle_) return {};
  return bundle_->named.value(name);
}

std::uint32_t CUIResource::CallExport(const char* name) const {
  if (!bundle_ || !name) return 0;
  // 0 is also the COLORREF of black; GetPanelTextColor tells a black colour from a missing one.
  if (std::string_view(name) == "GetPanelTextColor" && bundle_->hasPanelColor)
    return ColorRefFromColor(bundle_->panelColor);
  return 0;
}

bool CUIResource::GetMenuTextColors(SkinMenuTextColors& out) const {
  if (!bundle_ || !bundle_->hasMenuColors) return false;
  out = bundle_->menuColors;
  return true;
}

bool CUIResource::GetPanelTextColor(QColor& out) const {
  if (!bundle_ || !bundle_->hasPanelColor) return false;
  out = bundle_->panelColor;
  return true;
}
