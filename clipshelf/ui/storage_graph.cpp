// The storage graph of the video list control (each enabled storage folder's use of its
// drive and of its capacity) and its owner-drawn buttons.
#include "clipshelf/ui/clipshelf_ctrl.h"

#include "clipshelf/ui/skin_access.h"
#include "clipshelf/ui/text_format.h"
#include "platform/win/ascii.h"

#include <QPainter>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace clipshelf {
namespace {

// The mount point a folder lies on: the highest ancestor on the same device.
std::string MountPointOf(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::path(folder), ec);
  if (ec || p.empty()) return DriveOfPath(folder);
  struct stat st {};
  while (!p.empty() && ::stat(p.c_str(), &st) != 0) p = p.parent_path();
  if (p.empty()) return DriveOfPath(folder);
  const dev_t dev = st.st_dev;
  for (;;) {
    const fs::path up = p.parent_path();
    if (up == p) break;
    struct stat ust {};
    if (::stat(up.c_str(), &ust) != 0 || ust.st_dev != dev) break;
    p = up;
  }
  return p.string();
}

int Tenths(std::uint64_t x) { return static_cast<int>(((x >> 20) * 10 / 1024) % 10); }

QColor BuiltInPattern(int id) {
  // Stand-ins for the skin's pattern bitmaps 620-627 when no skin has them.
  switch (id) {
    case 620: return QColor(0x80, 0x80, 0x80);
    case 621: return QColor(0x80, 0x80, 0x80);
    case 622: return QColor(0xD0, 0x30, 0x30);
    case 623: return QColor(0x30, 0x70, 0xD0);
    case 624: return QColor(0xB0, 0xA0, 0x60);
    case 625: return QColor(0xC8, 0xB8, 0x70);
    case 626: return QColor(0xF8, 0xF8, 0xF8);
    case 627: return QColor(0xF8, 0xF8, 0xF8);
  }
  return Qt::black;
}

}  // namespace

// ---- CColorButton ----------------------------------------------------------------------

CColorButton::CColorButton(const QString& text, CClipShelfCtrl* owner, QWidget* parent)
    : QPushButton(text, parent), owner_(owner) {}

void CColorButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const bool enabled = isEnabled();
  const bool pressed = enabled && isDown();
  Draw3DFrame(p, rect(), pressed, FromColorRef(owner_->Colour(enabled ? 0 : 5)));
  QRect r = rect().adjusted(4, 4, -4, -4);
  if (hasFocus()) {
    p.setPen(QPen(FromColorRef(owner_->Colour(2)), 1, Qt::DotLine));
    p.drawRect(r.adjusted(0, 0, -1, -1));
  }
  if (pressed) r.translate(1, 1);
  p.setFont(owner_->ControlFont());
  p.setPen(FromColorRef(owner_->Colour(enabled ? 2 : 4)));
  QString caption = text();
  caption.remove(QLatin1Char('&'));
  p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, caption);
}

// ---- CStorageGraph ---------------------------------------------------------------------

CStorageGraph::CStorageGraph(CClipShelfCtrl* owner, QWidget* parent) : QWidget(parent), owner_(owner) {
  statFolder = [](const std::string& folder, std::uint64_t* total, std::uint64_t* free) {
    struct statvfs vs {};
    if (folder.empty() || ::statvfs(folder.c_str(), &vs) != 0) return false;
    *total = static_cast<std::uint64_t>(vs.f_blocks) * vs.f_frsize;
    *free = static_cast<std::uint64_t>(vs.f_bavail) * vs.f_frsize;
    return true;
  };
  timer_ = startTimer(3000);
}

void CStorageGraph::Recolor() {
  const CClipSkin skin;
  patterns_.clear();
  for (int id = kSkinGraphPatternFirst; id <= kSkinGraphPatternFirst + 7; ++id) {
    const QPixmap pic = skin.LoadSkinBitmap(id);
    if (!pic.isNull()) patterns_[id] = QBrush(pic);
  }
}

QBrush CStorageGraph::Pattern(int id) const {
  const auto it = patterns_.find(id);
  return it != patterns_.end() ? it->second : QBrush(BuiltInPattern(id));
}

void CStorageGraph::Refresh() {
  for (int i = 0; i < 3; ++i) {
    StorageSlot& s = slots_[static_cast<size_t>(i)];
    s.enabled = ReadStorageEnable(i) != 0;
    s.folder = ReadStoragePath(i);
    s.capacity = static_cast<std::uint64_t>(ReadStorageCapacity(i)) << 30;
    std::int64_t video = 0;
    s.video = !s.folder.empty() && SUCCEEDED(owner_->Db().GetStorageUsage(&video, s.folder)) && video > 0
                  ? static_cast<std::uint64_t>(video)
                  : 0;
    s.drive = s.folder.empty() ? std::string() : MountPointOf(s.folder);
    std::uint64_t total = 0, free = 0;
    if (!s.folder.empty() && statFolder(s.folder, &total, &free)) {
      s.diskTotal = total;
      s.diskFree = free;
    }
  }
  repaint();
}

bool CStorageGraph::RefreshFree() {
  bool changed = false;
  for (auto& s : slots_) {
    std::uint64_t total = 0, free = 0;
    if (!s.folder.empty() && statFolder(s.folder, &total, &free) && free != s.diskFree) {
      s.diskFree = free;
      changed = true;
    }
  }
  return changed;
}

void CStorageGraph::timerEvent(QTimerEvent* e) {
  if (e->timerId() != timer_ || !isVisible()) return;
  if (RefreshFree()) repaint();
}

std::vector<std::string> CStorageGraph::Lines() const {
  std::vector<std::string> lines;
  std::uint64_t v = 0, c = 0;
  for (const auto& s : slots_) {
    if (!s.enabled) continue;
    v += s.video;
    c += s.capacity;
  }
  lines.push_back(Fmt("ビデオ合計:%d.%d GB / 総保存容量:%d GB", static_cast<int>(v >> 30), Tenths(v),
                      static_cast<int>(c >> 30)));
  for (int i = 0; i < 3; ++i) {
    const auto& s = slots_[static_cast<size_t>(i)];
    if (s.enabled) {
      // A drive letter as it stands ("1.Cドライブ"); a mount point after the word.
      const bool letter = s.drive.size() == 1 && pel::AsciiLower(s.drive[0]) >= 'a' && pel::AsciiLower(s.drive[0]) <= 'z';
      lines.push_back(letter ? Fmt("%d.%sドライブ", i + 1, s.drive.c_str())
                                          : Fmt("%d.ドライブ %s", i + 1, s.drive.c_str()));
      lines.push_back(Fmt("(保存容量:%dGB)", static_cast<int>(s.capacity >> 30)));
      if (s.capacity <= s.video) {
        lines.push_back(Fmt("ビデオ使用量:%d.%dGB / 残り録画容量:0GB", static_cast<int>(s.video >> 30), Tenths(s.video)));
      } else {
        const std::uint64_t left = std::min(s.capacity - s.video, s.diskFree);
        lines.push_back(Fmt("ビデオ使用量:%d.%dGB / 残り録画容量:%d.%dGB", static_cast<int>(s.video >> 30),
                            Tenths(s.video), static_cast<int>(left >> 30), Tenths(left)));
      }
    } else {
      lines.push_back(Fmt("%d.--ドライブ", i + 1));
      lines.push_back("(保存容量:--GB)");
      lines.push_back("ビデオ使用量:--GB / 残り録画容量:--GB");
    }
  }
  return lines;
}

void CStorageGraph::paintEvent(QPaintEvent*) {
  QPixmap off(size());
  QPainter p(&off);
  const QColor text = FromColorRef(owner_->Colour(2)), shadow = FromColorRef(owner_->Colour(3));
  p.fillRect(rect(), FromColorRef(owner_->Colour(0)));
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(text);
  p.drawRoundedRect(rect().adjusted(0, 0, -1, -1), 5, 5);
  p.setPen(shadow);
  p.drawRoundedRect(rect().adjusted(1, 1, -2, -2), 5, 5);
  auto shadowText = [&](const QRect& r, const QString& s) {
    p.setPen(shadow);
    p.drawText(r.translated(1, 1), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, s);
    p.setPen(text);
    p.drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, s);
  };
  QFont normal = owner_->ControlFont();
  normal.setPixelSize(11);
  QFont bold = owner_->ControlFont();
  bold.setWeight(QFont::Bold);
  const auto lines = Lines();
  const int right = width();
  int y = 8;
  p.setFont(owner_->ControlFont());
  int h = p.fontMetrics().height() + 2;
  shadowText(QRect(5, y, right - 5, h), QString::fromStdString(lines[0]));
  y += h;
  const QString legendHead = QString::fromUtf8("グラフ情報:");
  const std::pair<const char*, int> legend[] = {{"ビデオ使用量", 623}, {"保存容量", 621}, {"未使用", 627}, {"その他", 625}};
  // The legend's font is made smaller (not below 8 pixels) until the whole line fits.
  QFont legendFont = normal;
  for (;;) {
    const QFontMetrics fm(legendFont);
    int width = 5 + fm.horizontalAdvance(legendHead);
    for (const auto& item : legend) width += 2 + 4 + 2 + fm.horizontalAdvance(QString::fromUtf8(item.first));
    if (width <= right - 4 || legendFont.pixelSize() <= 8) break;
    legendFont.setPixelSize(legendFont.pixelSize() - 1);
  }
  p.setFont(legendFont);
  h = QFontMetrics(normal).height();
  int x = 5;
  shadowText(QRect(x, y, right - x, h), legendHead);
  x += p.fontMetrics().horizontalAdvance(legendHead);
  for (const auto& [label, pattern] : legend) {
    x += 2;
    p.fillRect(QRect(x, y + (h - 10) / 2, 4, 10), Pattern(pattern));
    x += 4 + 2;
    const QString s = QString::fromUtf8(label);
    shadowText(QRect(x, y, right - x, h), s);
    x += p.fontMetrics().horizontalAdvance(s);
  }
  legendRight_ = x;
  y += h + 10;
  std::uint64_t maxTotal = 0;
  for (const auto& s : slots_) maxTotal = std::max(maxTotal, s.diskTotal);
  for (int i = 0; i < 3; ++i) {
    const auto& s = slots_[static_cast<size_t>(i)];
    p.setFont(owner_->ControlFont());
    const int lh = p.fontMetrics().height() + 2;
    const QString head = QString::fromStdString(lines[1 + 3 * i]);
    shadowText(QRect(5, y, right - 5, lh), head);
    const int boxRight = 5 + p.fontMetrics().horizontalAdvance(head) + 9;
    p.setFont(bold);
    shadowText(QRect(boxRight, y, right - boxRight, lh), QString::fromStdString(lines[2 + 3 * i]));
    y += lh;
    p.setFont(normal);
    const int nh = p.fontMetrics().height();
    shadowText(QRect(25, y, right - 25, nh), QString::fromStdString(lines[3 + 3 * i]));
    y += nh;
    if (s.enabled && maxTotal > 0 && s.diskTotal > 0) {
      const int e = right - 10;
      const int r = std::max(static_cast<int>(static_cast<double>(s.diskTotal) / static_cast<double>(maxTotal) * e),
                             e / 4);
      const int L = 5, T = y, W = r - L;
      const double D = static_cast<double>(s.diskTotal);
      auto w = [&](double v) { return static_cast<int>(v / D * W); };
      const int capW = w(static_cast<double>(s.capacity)), videoW = w(static_cast<double>(s.video));
      p.fillRect(QRect(QPoint(L, T), QPoint(L + capW + 4 - 1, T + 14 - 1)), Pattern(620));
      p.fillRect(QRect(QPoint(L + 2, T + 2), QPoint(L + 2 + std::min(videoW, capW) - 1, T + 12 - 1)), Pattern(623));
      int pos = L + capW + 4;
      if (videoW > capW) {
        p.fillRect(QRect(QPoint(pos, T + 1), QPoint(pos + videoW - capW - 1, T + 13 - 1)), Pattern(622));
        pos += videoW - capW;
      }
      int start = pos;
      if (s.capacity > s.video) {
        const std::uint64_t rest = s.capacity - s.video;
        if (s.diskFree > rest) {
          const int fw = w(static_cast<double>(s.diskFree - rest));
          start = pos + fw;
          if (fw > 0) p.fillRect(QRect(QPoint(pos, T + 1), QPoint(start - 1, T + 13 - 1)), Pattern(626));
        } else {
          start = static_cast<int>(pos - static_cast<double>(rest - s.diskFree) / D * W);
        }
      } else {
        const int fw = w(static_cast<double>(s.diskFree));
        start = pos + fw;
        if (fw > 0) p.fillRect(QRect(QPoint(pos, T + 1), QPoint(start - 1, T + 13 - 1)), Pattern(626));
      }
      const double otherBytes = std::max(0.0, D - static_cast<double>(s.video) - static_cast<double>(s.diskFree));
      const int ow = w(otherBytes);
      if (start >= pos - 2) {
        if (ow > 0) p.fillRect(QRect(QPoint(start, T + 1), QPoint(start + ow - 1, T + 13 - 1)), Pattern(624));
      } else {
        p.fillRect(QRect(QPoint(start, T + 2), QPoint(pos - 2 - 1, T + 12 - 1)), Pattern(625));
        const int restW = ow - (pos - 2 - start);
        if (restW > 0) p.fillRect(QRect(QPoint(pos, T + 1), QPoint(pos + restW - 1, T + 13 - 1)), Pattern(624));
      }
    }
    y += 23;
  }
  p.end();
  QPainter screen(this);
  screen.drawPixmap(0, 0, off);
}

}  // namespace clipshelf
