// The video list control: its children, layout, settings, named event, commands and search
// panel (the list view: clip_list_view.cpp; the storage graph and the owner-drawn buttons:
// storage_graph.cpp).
#include "clipshelf/ui/clipshelf_ctrl.h"

#include "platform/com/automation.h"
#include "clipshelf/media_readers.h"
#include "clipshelf/ui/skin_access.h"
#include "clipshelf/ui/text_format.h"
#include "foundation/content/content_service.h"
#include "platform/win/ascii.h"
#include "platform/win/ini_profile.h"
#include "platform/win/kernel_objects.h"
#include "platform/win/paths.h"
#include "platform/win/process.h"
#include "platform/win/product_registry.h"
#include "platform/win/unique_fd.h"
#include "platform/win/registry.h"
#include "platform/win/trace.h"
#include "platform/win/win_time.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFileSystemWatcher>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QEventLoop>
#include <QSpinBox>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>
#include <sys/stat.h>

// Runs the video list control: it builds the child panes, turns their requests into messages, and
// keeps the list in step with the content database. Requests reach WindowProc or OnCommand either
// directly or through PostAppMessage's queue, and the handlers read the list's selection, call db_
// and refill the panes. condition_ holds the chosen category; RefillTitleCombo and ReloadList both
// query with it, so it must be set before they run. Slow file and delete work goes through
// RunOffWindowThread, whose nested event loop still delivers posted messages, so busy_ keeps a
// second delete or import from starting meanwhile. Changes made here are reported to the host
// through onNotify.
PEL_TRACE_CHANNEL(clipshelf);

namespace clipshelf {
namespace {

using pel::reg::kSettingKey;
using pel::reg::kVideoStorageKey;
constexpr const char* kEventName = "PELORINPLUS ClipShelf Event";

// Runs job on a thread of its own while the window thread goes on painting and handling
// posted messages; input is held back until the job ends. The job must not touch windows.
template <typename Job>
auto RunOffWindowThread(Job job) -> decltype(job()) {
  // An optional lets the job return a type without a default constructor; it is filled on the
  // worker and read only after join().
  std::optional<decltype(job())> result;
  QEventLoop loop;
  // The job must not let an exception escape, since one leaving a std::thread's function ends the
  // process.
  std::thread worker([&] {
    result.emplace(job());
    // Queued, so the quit is handled by the loop itself: a job that finishes before exec() has
    // started still ends the loop instead of leaving it waiting for ever.
    QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
  });
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  worker.join();
  return std::move(*result);
}

// Returns false and leaves *out untouched when the key or value is absent or is not a REG_DWORD,
// so callers can preset a default.
bool ReadDword(HKEY root, const char* path, const char* name, DWORD* out) {
  pel::CUniqueHKey key;
  if (RegOpenKeyExA(root, path, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return false;
  DWORD type = 0, size = sizeof(DWORD), v = 0;
  if (RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS ||
      type != REG_DWORD)
    return false;
  *out = v;
  return true;
}

bool ReadString(HKEY root, const char* path, const char* name, std::string* out) {
  pel::CUniqueHKey key;
  if (RegOpenKeyExA(root, path, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return false;
  char buf[521] = {};
  // The query may fill 520 bytes and the buffer has one more, so there is always room for the
  // terminator written below. A longer value makes the query fail, and the function returns false.
  DWORD type = 0, size = 520;
  if (RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return false;
  // Registry strings need not be stored with a terminating zero, so one is put after the bytes
  // actually returned.
  buf[std::min<DWORD>(size, 520)] = 0;
  *out = buf;
  return true;
}

std::string SlotName(const pel::reg::RegValue& value, int slot) {
  return pel::reg::ValueName(value, static_cast<unsigned>(slot));
}

}  // namespace

// One hook for the whole process, handed out by reference so that a caller can set it. While it is
// set, the control's default messageBox calls it instead of showing a box, and its return value
// counts as the button pressed.
std::function<int(const std::string&, int)>& MessageHook() {
  static std::function<int(const std::string&, int)> hook;
  return hook;
}

// A COLORREF keeps red in the lowest byte: 0x00FF8000 gives red 0, green 128, blue 255.
QColor FromColorRef(DWORD c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

std::string ClipShelfTitle() {
  DWORD veru = 0;
  if (!ReadDword(HKEY_LOCAL_MACHINE, pel::reg::kVeru.key, pel::reg::kVeru.name, &veru))
    veru = pel::reg::kVeru.numberDefault;
  return veru ? "PELORIN Veru ビデオ一覧" : "PELORIN ビデオ一覧";
}

// Gives an empty string when the slot has no path; otherwise the result ends in a separator, so a
// file name can be appended directly. Either slash is accepted as already present.
std::string ReadStoragePath(int slot) {
  std::string path;
  if (!ReadString(HKEY_LOCAL_MACHINE, kVideoStorageKey, SlotName(pel::reg::kStoragePath, slot).c_str(), &path) ||
      path.empty())
    return {};
  if (path.back() != '/' && path.back() != '\\') path += '/';
  return path;
}

// A missing value, or one of another type, reads as 0, the same as a slot that is switched off.
DWORD ReadStorageEnable(int slot) {
  DWORD v = 0;
  return ReadDword(HKEY_LOCAL_MACHINE, kVideoStorageKey, SlotName(pel::reg::kStorageEnable, slot).c_str(), &v) ? v : 0;
}

DWORD ReadStorageCapacity(int slot) {
  DWORD v = 0;
  return ReadDword(HKEY_LOCAL_MACHINE, kVideoStorageKey, SlotName(pel::reg::kStorageCapacity, slot).c_str(), &v) ? v : 0;
}

// The user's own registry value wins. Only when it is absent does the PELORIN.ini default apply,
// and that is 1 (thumbnails) if the ini has no entry either.
bool ReadListStyle() {
  DWORD v = 0;
  if (ReadDword(HKEY_CURRENT_USER, pel::reg::kListStyle.key, pel::reg::kListStyle.name, &v)) return v != 0;
  const std::string ini = GetInstallFolder() + "PELORIN.ini";
  return GetPrivateProfileIntA(pel::IniEncoding::Cp932, "GUI", "DefaultListStyle", 1, ini.c_str()) != 0;
}

void WriteListStyle(bool style) {
  pel::CUniqueHKey key;
  // Opening does not create the key: where it is absent nothing is stored, and ReadListStyle goes
  // on using the ini default.
  if (RegOpenKeyExA(HKEY_CURRENT_USER, pel::reg::kListStyle.key, 0, KEY_WRITE, key.put()) != ERROR_SUCCESS) return;
  const DWORD v = style ? 1 : 0;
  RegSetValueExA(key.get(), pel::reg::kListStyle.name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}

bool ReadLimitDvd() {
  const std::string ini = GetInstallFolder() + "PELORIN.ini";
  return GetPrivateProfileIntA(pel::IniEncoding::Cp932, "PELORIN", "LimitDVD", 0, ini.c_str()) != 0;
}

// Checks frame size, audio rate, total bitrate, codec and the separate bitrates; the first failure
// refuses the file. Bitrates are in kbps, and the frequency is in Hz.
bool PassesDvdLimits(const ContentFileInfo& f) {
  const std::pair<int, int> sizes[] = {{352, 240}, {352, 480}, {704, 480}, {720, 480}};
  if (std::find(std::begin(sizes), std::end(sizes), std::pair{f.video_width, f.video_height}) == std::end(sizes))
    return false;
  if (f.sample_frequency != 48000) return false;
  // The total is tighter than the two separate limits together: video at 9800 with audio at 384
  // makes 10184 and is refused, while audio at 256 makes 10056 and passes. Adding in 64 bits keeps
  // huge values from overflowing.
  if (static_cast<std::int64_t>(f.video_bitrate) + f.audio_bitrate > 10080) return false;
  std::string codec = f.codec_video;
  for (auto& ch : codec) ch = pel::AsciiLower(ch);
  if (codec.find("mpeg1") != std::string::npos) {
    if (f.video_bitrate > 1856) return false;
  } else if (codec.find("mpeg2") != std::string::npos) {
    if (f.video_bitrate > 9800) return false;
  } else {
    return false;
  }
  // Mono audio may use up to 192 kbps, any other channel count up to 384; both need at least 64.
  const int maxAudio = f.channel_count == 1 ? 192 : 384;
  return f.audio_bitrate >= 64 && f.audio_bitrate <= maxAudio;
}

// Drops line breaks so that a title or path stays on its own line of the DVD project file and
// cannot start a new key or section there.
std::string OneLine(std::string text) {
  std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
  return text;
}

// Builds the start time followed by the length. The duration is a fraction of a day, and a started
// minute counts as a whole one.
std::string DurationText(DATE created, DATE duration) {
  SYSTEMTIME st{};
  pel::DateToSystemTime(created, st);
  const double secondsD = duration * 86400.0;
  // Rounds to the nearest second first, because a day fraction rarely converts exactly: 59.9999
  // seconds must become 60, not 59.
  const long long seconds = static_cast<long long>(secondsD + (secondsD < 0 ? -0.5 : 0.5));
  long long hours = seconds / 3600, minutes = (seconds % 3600) / 60;
  if (seconds % 60) ++minutes;
  // Rounding up can fill the hour: 3541 seconds is 59 minutes and 1 second, which becomes 60
  // minutes and is then shown as 1 hour 0 minutes.
  if (minutes == 60) {
    ++hours;
    minutes = 0;
  }
  const std::string start = Fmt("%02d:%02d", st.wHour, st.wMinute);
  return hours >= 1 ? Fmt("%s (%lld時間%lld分)", start.c_str(), hours, minutes) : Fmt("%s (%lld分)", start.c_str(), minutes);
}

// Finds the first keyword contained in the lower-cased codec name, so the order of the table
// decides when a name holds several. A name that matches none is returned as it came, in its
// original case.
std::string CodecDisplayFormat(const std::string& codecVideo) {
  static const struct {
    const char* keyword;
    const char* format;
  } kFormats[] = {{"mpeg1", "MPEG1"},
                  {"mpeg2", "MPEG2"},
                  {"mpeg4", "MPEG4"},
                  {"windows media video 7", "WMV7"},
                  {"windows media video 8", "WMV8"},
                  {"windows media video 9", "WMV9"},
                  {"avi", "非圧縮"},
                  {"divx", "DivX"},
                  {"圧縮あり", "圧縮あり"},
                  {"非圧縮", "非圧縮"}};
  std::string lower = codecVideo;
  for (auto& ch : lower) ch = pel::AsciiLower(ch);
  for (const auto& k : kFormats)
    if (lower.find(k.keyword) != std::string::npos) return k.format;
  return codecVideo;
}

// Imported files (import_form 1) show no station. Otherwise preset 5 with a name gives "05 name",
// and a name without a preset gives "-- name". A preset without a name gives "05" in the thumbnail
// style and a space-padded " 5" in the other.
std::string StationText(const ContentInfo& c, bool thumbnailStyle) {
  if (c.import_form == 1) return "--";
  const int p = c.preset_number;
  const std::string& n = c.station_name;
  if (p != 0 && !n.empty()) return Fmt("%02d %s", p, n.c_str());
  if (p != 0) return thumbnailStyle ? Fmt("%02d", p) : Fmt("%2d", p);
  if (!n.empty()) return "-- " + n;
  return "--";
}

// Derives two lighter and two darker shades of the face colour, in the order light, lighter, dark,
// darker.
std::array<QColor, 4> FrameShades(QColor face) {
  const int r = face.red(), g = face.green(), b = face.blue();
  // Each step is a third of the smallest headroom among the channels, so two steps never leave 0
  // to 255. For a face of (212, 208, 200), k is 43/3 = 14 and m is 200/3 = 66, so the lightest
  // shade is (240, 236, 228) and the darkest (80, 76, 68).
  const int k = std::min({255 - r, 255 - g, 255 - b}) / 3;
  const int m = std::min({r, g, b}) / 3;
  auto add = [](QColor c, int d) { return QColor(c.red() + d, c.green() + d, c.blue() + d); };
  const QColor l1 = add(face, k), l2 = add(l1, k), d1 = add(face, -m), d2 = add(d1, -m);
  return {l1, l2, d1, d2};
}

void Draw3DFrame(QPainter& p, const QRect& rect, bool pressed, QColor face) {
  const auto [l1, l2, d1, d2] = FrameShades(face);
  // QRect's right() and bottom() are the last pixels inside, so one is added to get edges that lie
  // just past the rectangle.
  const int l = rect.left(), t = rect.top(), r = rect.right() + 1, b = rect.bottom() + 1;
  auto line = [&p](QColor c, std::initializer_list<QPoint> pts) {
    p.setPen(c);
    const QPoint* prev = nullptr;
    for (const QPoint& q : pts) {
      if (prev) p.drawLine(*prev, q);
      prev = &q;
    }
  };
  // The first two lines draw the outer and inner top-left edges, the next two the inner and outer
  // bottom-right ones. Pressing swaps dark and light, which makes the face look sunken. The lines
  // share corner pixels, and the later one wins there.
  line(pressed ? d2 : l1, {QPoint(l, b - 1), QPoint(l, t), QPoint(r, t)});
  line(pressed ? d1 : l2, {QPoint(l + 1, b - 2), QPoint(l + 1, t + 1), QPoint(r - 1, t + 1)});
  line(pressed ? l1 : d1, {QPoint(l + 1, b - 2), QPoint(r - 2, b - 2), QPoint(r - 2, t)});
  line(pressed ? l2 : d2, {QPoint(l, b - 1), QPoint(r - 1, b - 1), QPoint(r - 1, t - 1)});
  // Fills what lies inside the two-pixel frame: in a ten-pixel-wide rectangle starting at 0,
  // columns 2 to 7.
  p.fillRect(QRect(QPoint(l + 2, t + 2), QPoint(r - 3, b - 3)), face);
}

// ---- CClipShelfCtrl ----------------------------------------------------------------------

CClipShelfCtrl::CClipShelfCtrl(QWidget* parent) : QWidget(parent) {
  resize(kControlWidth, kControlHeight);
  setFocusPolicy(Qt::StrongFocus);
  // A manual-reset event that starts unsignalled; the destructor closes the handle.
  event_ = CreateEventA(nullptr, TRUE, FALSE, kEventName);
  font_ = QApplication::font();
  font_.setFamily(QStringLiteral("MS UI Gothic"));
  font_.setPixelSize(12);
  font_.setWeight(QFont::Medium);
  // The hook is looked up at each call, so it may be set or cleared after the control has been
  // built.
  messageBox = [this](const std::string& text, int buttons) -> int {
    if (MessageHook()) return MessageHook()(text, buttons);
    return QMessageBox::warning(this, QString::fromStdString(ClipShelfTitle()), QString::fromStdString(text),
                                static_cast<QMessageBox::StandardButtons>(buttons));
  };

  // The database must be open before the genre and category queries at the end of this
  // constructor.
  db_.Initialize();
  folder_ = ReadStoragePath(0);
  // Made before the children because the category panel takes it as a constructor argument.
  search_ = new CSearchPanel(nullptr);
  // The factory stores each special pane in its member as it is made, so list_, graph_, category_
  // and panel_ can be used only after this call.
  CreateChildren(this, ControlChildren(), [this](const ChildPlace& c, QWidget* parent) -> QWidget* {
    switch (c.kind) {
      case ChildKind::ListView: return list_ = new CClipListView(parent);
      case ChildKind::StorageGraph: return graph_ = new CStorageGraph(this, parent);
      case ChildKind::Button: return new CColorButton(QString::fromUtf8(c.text), this, parent);
      case ChildKind::CategoryPanel: return category_ = new CCategoryPanel(parent, search_);
      case ChildKind::ViewPanel: return panel_ = new CPanelWnd(parent);
      default: return nullptr;
    }
  });
  // Children carry their numeric id as object name; Button() and the label lookups depend on this
  // too.
  combo_ = findChild<QComboBox*>(QStringLiteral("2017"));
  style_ = ReadListStyle();
  list_->SetViewStyle(style_ ? 1 : 0);
  panel_->SetStyle(style_);
  for (int id : {2010, 2011, 2014}) Button(id)->setFont(font_);
  category_->SetChildFont(font_);
  search_->SetPanelFont(&font_);
  combo_->setFont(font_);
  if (auto* label = findChild<QLabel*>(QStringLiteral("2018"))) label->setFont(font_);

  // The notice is queued, so the list is repainted on the control's own thread whichever thread
  // the worker calls from.
  worker_.SetOwnerWindow([this] { PostAppMessage(WM_APP + 0x28, 0, 0); });
  // Pictures come from other programs too (the recorder starts its own grabber when a
  // recording ends, often after the list's run for that row made none): whatever lands in
  // the thumbnail folder (the grabbers rename a finished picture into place) is shown as
  // the list's own runs are.
  std::string thumbnails;
  // The folder has to exist before it is handed to the watcher, since QFileSystemWatcher does not
  // watch a path that is not there.
  MakeThumbnailFolder(thumbnails);
  if (pel::EnsureDirectory(thumbnails)) {
    thumbnailWatch_ = new QFileSystemWatcher(QStringList{QString::fromStdString(thumbnails)}, this);
    QObject::connect(thumbnailWatch_, &QFileSystemWatcher::directoryChanged, this,
                     [this] { PostAppMessage(WM_APP + 0x28, 0, 0); });
  } else {
    PEL_TRACE(clipshelf, "cannot make the thumbnail folder %s", thumbnails.c_str());
  }

  // The children's requests arrive as the control's own messages.
  list_->sendToParent = [this](UINT m, WPARAM w, LPARAM l) { return WindowProc(m, w, l); };
  // Unlike sendToParent, which runs the handler at once and passes its result back, this only
  // queues the message, so the caller gets 0. A request whose answer matters, such as the play and
  // delete tests, has to be sent.
  list_->postToParent = [this](UINT m, WPARAM w, LPARAM l) -> LRESULT {
    PostAppMessage(m, w, l);
    return 0;
  };
  for (int id : {2006, 2007, 2010, 2011, 2012, 2014})
    QObject::connect(Button(id), &QPushButton::clicked, [this, id] { OnCommand(id); });
  QObject::connect(list_, &QTreeWidget::itemSelectionChanged, [this] { UpdateCommandButtons(); });
  // activated fires only when the user picks an entry, not on setCurrentIndex(), so refilling the
  // combo in code does not start another reload.
  QObject::connect(combo_, &QComboBox::activated, [this](int) {
    const HRESULT hr = ReloadList(false, true);
    if (FAILED(hr)) ShowContentDbError(hr, 1);
    Button(2010)->setEnabled(false);
    Button(2011)->setEnabled(false);
  });
  if (auto* titles = dynamic_cast<CTitleComboBox*>(combo_)) {
    titles->onFocusMove = [this](int forward) {
      // The cast to QWidget* comes before the conversion to LPARAM because WindowProc turns the
      // number back into a QWidget*. With multiple inheritance, the address of the derived object
      // could differ and the comparison there would fail.
      PostAppMessage(WM_APP + 0x3C, forward, reinterpret_cast<LPARAM>(static_cast<QWidget*>(combo_)));
    };
    titles->onLKey = [this] { PostAppMessage(WM_APP + 0x3D, 0, 0); };
  }
  category_->onCategoryChosen = [this](const CategoryFilter&) { OnCategorySelected(); };
  category_->readSearchFilter = [this] { return search_->Condition(); };
  category_->onLKey = [this] { PostAppMessage(WM_APP + 0x3D, 0, 0); };
  category_->onFocusMove = [this](int forward, QWidget*) {
    PostAppMessage(WM_APP + 0x3C, forward, reinterpret_cast<LPARAM>(static_cast<QWidget*>(category_)));
  };
  search_->onSearch = [this] { WindowProc(WM_APP + 0x15, 0, 0); };
  // Leaving the search panel counts as leaving the category panel, so focus moves on from that
  // place in the ring.
  search_->onLeave = [this](int forward) {
    PostAppMessage(WM_APP + 0x3C, forward, reinterpret_cast<LPARAM>(static_cast<QWidget*>(category_)));
  };
  search_->onLKey = [this] { PostAppMessage(WM_APP + 0x3D, 0, 0); };
  panel_->onStyleChosen = [this] { PostAppMessage(WM_APP + 0x32, 0, 0); };
  // Alt+I, Alt+P and Alt+D reach the control wherever the focus is inside it.
  qApp->installEventFilter(this);

  // A failed genre query is reported, but setup goes on; the search panel is then left without
  // genre data.
  GenreMap genres;
  SubgenreMap subgenres;
  HRESULT hr = db_.GetGenreSet(&genres, &subgenres);
  if (FAILED(hr)) ShowContentDbError(hr, 1);
  else search_->SetGenreData(genres, subgenres);
  hr = RebuildCategoryTree(false);
  if (FAILED(hr)) ShowContentDbError(hr, 1);
  graph_->Refresh();
  LayoutChildren(width(), height());
}

// The application-wide filter goes first, so no key event reaches a half-destroyed control. The
// thumbnail worker is stopped before the database is released. The list style is saved only here,
// not at each toggle.
CClipShelfCtrl::~CClipShelfCtrl() {
  qApp->removeEventFilter(this);
  worker_.RequestStop();
  worker_.Stop();
  db_.Release();
  WriteListStyle(style_);
  if (event_) CloseHandle(event_);
}

// Gives null when no button has that id as its object name.
QPushButton* CClipShelfCtrl::Button(int id) const { return findChild<QPushButton*>(QString::number(id)); }

// Without a messageBox function the answer is 0, which is no button; DeleteSelected takes that as
// a cancel.
int CClipShelfCtrl::Ask(const std::string& text, int buttons) { return messageBox ? messageBox(text, buttons) : 0; }

// kind picks the wording: 1 for reading, 2 for updating and 3 for deleting, each with the error
// code in hex. Any other kind gives a general text without the code.
void CClipShelfCtrl::ShowContentDbError(HRESULT hr, int kind) {
  std::string text;
  const unsigned code = static_cast<unsigned>(hr);
  switch (kind) {
    case 1: text = Fmt("コンテンツ情報取得時にエラーが発生しました。 code:%08x", code); break;
    case 2: text = Fmt("コンテンツ情報更新時にエラーが発生しました。 code:%08x", code); break;
    case 3: text = Fmt("コンテンツ情報削除時にエラーが発生しました。 code:%08x", code); break;
    default: text = "コンテンツ取得時にエラーが発生しました。";
  }
  Ask(text.substr(0, 1023), QMessageBox::Ok);
}

// The tuner id given here is what CheckPlayable compares with the tuner of a recording in
// progress, so it decides which recordings this window may play.
void CClipShelfCtrl::Init(long tunerId) {
  tuner_ = tunerId;
  folder_ = ReadStoragePath(0);
  graph_->Refresh();
}

void CClipShelfCtrl::SetPalette() {
  {
    // The skin object lives only in this block, so its colour table is copied and its bitmaps are
    // loaded before the block ends.
    const CClipSkin skin;
    if (const std::array<DWORD, 24>* table = skin.CallExport("GetClipShelfColor")) {
      // The first 6 of the 24 colours belong to this control and the other 18 go to the list. If
      // the skin gives no table, the colours already in use stay.
      std::copy(table->begin(), table->begin() + 6, colours_.begin());
      list_->SetColours(std::vector<DWORD>(table->begin() + 6, table->end()));
      panel_->SetPictures(skin.LoadSkinBitmap(kSkinStyleThumbnail), skin.LoadSkinBitmap(kSkinStyleDetails),
                          FromColorRef(colours_[0]));
    }
  }
  category_->SetPanelColour(FromColorRef(colours_[0]));
  graph_->Recolor();
  folder_ = ReadStoragePath(0);
  graph_->Refresh();
  list_->viewport()->update();
  for (int id : {2006, 2007, 2010, 2011, 2014}) Button(id)->update();
  update();
}

void CClipShelfCtrl::UpdateContents() {
  graph_->Refresh();
  RebuildCategoryTree(true);
}

// Re-reads the titles and the rows but leaves the category tree alone; UpdateContents is the
// counterpart that rebuilds the tree.
void CClipShelfCtrl::UpdateState() {
  graph_->Refresh();
  if (SUCCEEDED(RefillTitleCombo(true))) ReloadList(false, true);
}

// Decides whether one content may be played in this window. Flags other than 1 and 2 pass without
// a query. A refusal returns E_FAIL and fills *message if one is wanted, while a database error is
// returned with *message untouched, which lets the caller tell the two apart.
HRESULT CClipShelfCtrl::CheckPlayable(const ContentInfo& c, std::string* message) {
  auto set = [message](const char* m) {
    if (message) *message = m;
  };
  if (c.status_flag == 2 || c.status_flag == 1) {
    if (c.status_flag == 2) {
      std::string f = c.file_format;
      for (auto& ch : f) ch = pel::AsciiLower(ch);
      // Playing while still recording (flag 2) is allowed for MPEG2 only; the test ignores case
      // and accepts the word anywhere in the format name.
      if (f.find("mpeg2") == std::string::npos) {
        set("ビデオコーデックが MPEG2 でない場合は、追いかけ再生はできません。");
        return E_FAIL;
      }
    }
    std::int32_t tuner = -1;
    const HRESULT hr = db_.GetContentTuner(&tuner, ContentCondition::ById(c.content_id));
    if (FAILED(hr)) return hr;
    // A recording or use by this window's own tuner is no obstacle; one that belongs to another
    // tuner is.
    if (tuner == tuner_) return S_OK;
    set(c.status_flag == 2 ? "他のウィンドウで録画中のため、再生できません。" : "他のウィンドウで使用中のため、再生できません。");
    return E_FAIL;
  }
  return S_OK;
}

// Every selected content is checked before anything is handed to the host, so a single refusal or
// missing file means that none is played. The ids then go to onNotify as code 1, together with the
// start flag.
HRESULT CClipShelfCtrl::PlaySelected(bool fromStart) {
  std::vector<std::int32_t> ids;
  for (const ContentInfo& c : list_->SelectedContents()) {
    std::string message;
    const HRESULT hr = CheckPlayable(c, &message);
    if (FAILED(hr)) {
      if (!message.empty()) Ask(message, QMessageBox::Ok);
      return hr;
    }
    std::vector<std::string> paths;
    db_.GetContentFilePath(&paths, ContentCondition::ById(c.content_id));
    for (const auto& p : paths) {
      if (!std::filesystem::exists(p)) {
        Ask("ビデオファイルが見つからないため、再生できません。\nこのファイルは移動されたか、名前が変更されたか、削除された可能性があります。",
            QMessageBox::Ok);
        return E_FAIL;
      }
    }
    ids.push_back(c.content_id);
  }
  SAFEARRAYBOUND bound{static_cast<ULONG>(ids.size()), 0};
  SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 1, &bound);
  if (!array) {
    Ask("再生に失敗しました。", QMessageBox::Ok);
    return E_FAIL;
  }
  for (LONG i = 0; i < static_cast<LONG>(ids.size()); ++i) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = ids[static_cast<size_t>(i)];
    // SafeArrayPutElement copies the element, so the local variant can be reused for the next id.
    SafeArrayPutElement(array, &i, &v);
  }
  VARIANT p1, p2;
  VariantInit(&p1);
  VariantInit(&p2);
  p1.vt = VT_ARRAY | VT_VARIANT;
  p1.parray = array;
  p2.vt = VT_BOOL;
  p2.boolVal = fromStart ? 1 : 0;
  if (onNotify) onNotify(1, &p1, &p2);
  // Clearing the variant destroys the array it holds, so the host must take what it needs during
  // the call. This runs even when no onNotify is set, or the array would leak.
  VariantClear(&p1);
  Button(2010)->setEnabled(false);
  // The selection is dropped once the ids have been passed on.
  list_->clearSelection();
  return S_OK;
}

// Yes removes the database rows, thumbnails and video files; No removes the rows and thumbnails
// but keeps the videos. Any other answer does nothing.
void CClipShelfCtrl::DeleteSelected(int answer) {
  if (answer != QMessageBox::Yes && answer != QMessageBox::No) return;
  // The wait below handles posted messages, and one of those could ask for another delete; busy_
  // turns it away.
  if (busy_) return;
  const auto selected = list_->SelectedContents();
  std::vector<ContentCondition> conditions;
  std::vector<std::string> thumbnails;
  for (const ContentInfo& c : selected) {
    // Contents in use or being recorded are left out. The smaller number of conditions later leads
    // to the message that some could not be deleted.
    if (c.status_flag == 1 || c.status_flag == 2) continue;
    conditions.push_back(ContentCondition::ById(c.content_id));
    thumbnails.push_back(c.thumbnail_uri);
  }
  // The database (which another program may hold for a while) and the files are dealt
  // with off the window thread, on a connection of their own.
  struct Outcome {
    bool refused = false;
    int missing = 0;  // files already gone
    bool fileFailed = false;
    size_t lastCount = 0;
  };
  busy_ = true;
  // Capturing the local vectors by reference works because this function does not go on until the
  // job has ended. The job only fills in an Outcome; the message boxes follow on the window
  // thread.
  const Outcome outcome = RunOffWindowThread([&conditions, &thumbnails, answer] {
    Outcome o;
    CContentDB db;
    db.Initialize();
    // The rows go first, in one transaction: a failure there leaves every row and every file.
    std::vector<std::vector<std::string>> files;
    // The paths are collected before the delete, because they can no longer be looked up once the
    // rows are gone. A failed lookup gives up while nothing has been changed.
    for (const auto& cond : conditions) {
      std::vector<std::string> paths;
      if (FAILED(db.GetContentFilePath(&paths, cond))) {
        o.refused = true;
        return o;
      }
      files.push_back(std::move(paths));
    }
    if (!conditions.empty()) {
      const HRESULT hr = db.DeleteContent(conditions);
      if (FAILED(hr)) {
        PEL_TRACE(clipshelf, "delete of %zu contents refused: %08x", conditions.size(), static_cast<unsigned>(hr));
        o.refused = true;
        return o;
      }
    }
    // Thumbnails go in both cases, Yes and No; an error here is ignored and does not change the
    // outcome.
    for (const auto& t : thumbnails) {
      std::error_code ec;
      if (!t.empty()) std::filesystem::remove(t, ec);
    }
    if (answer != QMessageBox::Yes) return o;
    for (const auto& paths : files) {
      // Overwritten for each content, so it ends as the file count of the last one; it only
      // selects the singular or plural wording of the message.
      o.lastCount = paths.size();
      for (const auto& p : paths) {
        std::error_code ec;
        if (!std::filesystem::exists(p, ec)) {
          ++o.missing;
          continue;
        }
        // remove() returns false without an error when the file has vanished since the check
        // above; that counts as a failure too.
        if (!std::filesystem::remove(p, ec) || ec) {
          PEL_TRACE(clipshelf, "cannot delete %s: %s", p.c_str(), ec.message().c_str());
          o.fileFailed = true;
        }
      }
    }
    return o;
  });
  busy_ = false;
  if (outcome.refused) {
    Ask("削除できませんでした。", QMessageBox::Ok);
    return;
  }
  // One message for each missing file, so three missing files bring three boxes.
  for (int i = 0; i < outcome.missing; ++i)
    Ask("ビデオファイルが見つからないため、コンピュータからの削除を行っていません。", QMessageBox::Ok);
  const bool fileFailed = outcome.fileFailed;
  const size_t lastCount = outcome.lastCount;
  if (fileFailed) {
    Ask(lastCount == 1 ? "実ファイルが削除できませんでした。" : "いくつかの実ファイルが削除できませんでした。", QMessageBox::Ok);
  } else if (conditions.size() < selected.size()) {
    Ask("いくつかのファイルが削除できませんでした。", QMessageBox::Ok);
  }
  CategoryFilter node;
  // The list is refilled from the tree's selected node, so the deleted rows disappear. If no node
  // can be read, the rows stay as they are.
  if (SUCCEEDED(category_->GetSelectedFilter(&node))) {
    std::list<ContentInfo> contents;
    const HRESULT hr = db_.GetContent(&contents, &node);
    if (FAILED(hr)) ShowContentDbError(hr, 1);
    else list_->Fill(contents, false);
  }
  // Code 2 with two empty variants tells the host that contents have changed; importing and
  // editing properties send the same.
  if (onNotify) {
    VARIANT a, b;
    VariantInit(&a);
    VariantInit(&b);
    onNotify(2, &a, &b);
  }
}

namespace {

// What the import reads of one file: the content and file rows to add and the length in
// seconds (0: nothing usable). Reads the file only; no database, no window.
struct ImportedFile {
  ContentInfo c;
  ContentFileInfo f;
  double seconds = 0;
};

// Picks a reader by extension and fills in whatever streams it finds. A file that cannot be opened
// keeps seconds at 0, which ImportPaths treats as a failure.
ImportedFile ReadImportedFile(const std::string& path) {
  ImportedFile read;
  ContentInfo& c = read.c;
  ContentFileInfo& f = read.f;
  double& seconds = read.seconds;
  std::error_code ec;
  c.content_title = std::filesystem::path(path).stem().string();
  // Marks the content as imported; StationText shows "--" for this value.
  c.import_form = 1;
  c.play_times = 0;
  f.file_uri = path;
  f.file_size = static_cast<std::int64_t>(std::filesystem::file_size(path, ec));
  if (ec) f.file_size = 0;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    // The modification time serves as the creation date, converted to local time first. If a step
    // fails, created_date keeps its initial value.
    const FILETIME ft = pel::FileTimeFromUnix(st.st_mtime, 0);
    FILETIME local{};
    SYSTEMTIME sys{};
    if (FileTimeToLocalFileTime(&ft, &local) && FileTimeToSystemTime(&local, &sys))
      pel::SystemTimeToDate(sys, c.created_date);
  }
  std::string ext = std::filesystem::path(path).extension().string();
  for (auto& ch : ext) ch = pel::AsciiLower(ch);
  if (ext == ".avi" || ext == ".divx") {
    AviFileInfo r;
    if (SUCCEEDED(r.Open(path))) {
      // The readers give kHz and frames per second, but the rows store both times 1000 as whole
      // numbers: 48 kHz becomes 48000, the unit PassesDvdLimits compares, and 25 frames become
      // 25000.
      double khz = 0, fps = 0;
      if (r.GetAudioInfo(&f.codec_audio, &f.audio_bitrate, &khz, &f.sampling_rate, &f.channel_count))
        f.sample_frequency = static_cast<std::int32_t>(khz * 1000);
      if (r.GetVideoInfo(&f.codec_video, &f.video_bitrate, &fps, &f.video_width, &f.video_height)) {
        f.frame_rate = static_cast<std::int32_t>(fps * 1000);
        f.aspect_rate = 3;
        c.file_format = ext == ".avi" ? "その他" : "DivX";
      }
      seconds = r.Duration();
    }
  } else if (ext == ".wmv" || ext == ".asf" || ext == ".wma") {
    CWmFileInfo r;
    if (SUCCEEDED(r.Open(path))) {
      double khz = 0;
      std::string shortName;
      if (r.GetAudioInfo(&f.codec_audio, &shortName, &f.audio_bitrate, &khz, &f.sampling_rate, &f.channel_count))
        f.sample_frequency = static_cast<std::int32_t>(khz * 1000);
      std::uint32_t bps = 0;
      float fps = 0;
      if (r.GetVideoInfo(&f.codec_video, &shortName, &bps, &fps, &f.video_width, &f.video_height)) {
        // This reader reports bits per second, so the value is divided to get the kbps used by the
        // other readers: 1500000 becomes 1500.
        f.video_bitrate = static_cast<std::int32_t>(bps / 1000);
        f.frame_rate = static_cast<std::int32_t>(fps * 1000);
        f.aspect_rate = 3;
        c.file_format = shortName;
      }
      seconds = r.Duration();
    }
  } else {
    // Every extension not named above is tried as MPEG; a file that is not MPEG is rejected by its
    // content and not by its name.
    MpegFileInfo r;
    if (r.Open(path)) {
      double khz = 0, fps = 0;
      std::string shortName, format;
      if (r.GetAudioInfo(&f.codec_audio, &shortName, &f.audio_bitrate, &khz, &f.channel_count))
        f.sample_frequency = static_cast<std::int32_t>(khz * 1000);
      int aspect = 3;
      if (r.GetVideoInfo(&f.codec_video, &format, &f.video_bitrate, &fps, &f.video_width, &f.video_height,
                         &aspect)) {
        f.frame_rate = static_cast<std::int32_t>(fps * 1000);
        f.aspect_rate = static_cast<std::uint8_t>(aspect);
        c.file_format = format;
      }
      seconds = r.GetDuration();
    }
  }
  return read;
}

}  // namespace

// Handles the files one at a time and returns how many were added. A file that fails is counted
// and the rest still run.
int CClipShelfCtrl::ImportPaths(const std::vector<std::string>& paths) {
  if (busy_) return 0;
  int added = 0, failed = 0;
  for (const std::string& path : paths) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
      ++failed;
      continue;
    }
    std::int32_t count = 0;
    // The lookup covers all categories, so a file registered anywhere is found.
    CategoryFilter all;
    all.id = 1;
    all.kind = CATEGORY_ALL;
    const ContentCondition byFile = ContentCondition::ByFile(path);
    if (FAILED(db_.GetContentCount(&count, &all, &byFile))) {
      ++failed;
      continue;
    }
    // A registered file counts as neither added nor failed, so a selection of nothing but such
    // files ends without a message. A path given twice is caught here too, because its first row
    // has been created by then.
    if (count > 0) continue;  // already registered
    // The file is read off the window thread (a slow disk or a large file keeps the
    // window painting).
    busy_ = true;
    ImportedFile read = RunOffWindowThread([&path] { return ReadImportedFile(path); });
    busy_ = false;
    // The database keeps the length as a fraction of a day: 5400 seconds becomes 0.0625.
    read.c.duration = read.seconds / 86400.0;
    if (read.seconds > 0 && SUCCEEDED(db_.CreateContent(read.c, read.f))) ++added;
    else ++failed;
  }
  // The host is told once for the whole batch. The partial-failure text appears only if something
  // was added; otherwise the text says that the files cannot be imported.
  if (added > 0) {
    if (onNotify) {
      VARIANT a, b;
      VariantInit(&a);
      VariantInit(&b);
      onNotify(2, &a, &b);
    }
    if (failed > 0) Ask("いくつかのファイルのインポートに失敗しました．", QMessageBox::Ok);
  } else if (failed > 0) {
    Ask("選択したファイルはインポートできません．", QMessageBox::Ok);
  }
  return added;
}

// Cancelling the dialog gives an empty list, and then nothing is imported or reported.
void CClipShelfCtrl::ImportFiles() {
  const QStringList chosen = QFileDialog::getOpenFileNames(
      this, QString::fromUtf8("追加するファイルの選択"), QString(),
      QString::fromUtf8("ムービーファイル(*.avi *.asf *.wmv *.mpg *.mpeg *.mp2 *.m2v *.divx);;オーディオファイル(*.wma)"));
  std::vector<std::string> paths;
  for (const QString& p : chosen) paths.push_back(p.toStdString());
  if (!paths.empty()) ImportPaths(paths);
}

// Writes the selected videos into a project file and starts the outside program with it. Returns
// the file's path once the program has been started, and an empty string whenever it stops
// earlier.
std::string CClipShelfCtrl::ExportToDvd() {
  // The installer key of the outside program, opened for reading only.
  std::string folder;
  if (!ReadString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ulead Systems\\Ulead DVD MovieWriter\\4.0\\Installer", "Path",
                  &folder))
    return {};
  const auto selected = list_->SelectedContents();
  if (selected.empty()) return {};
  const bool limit = ReadLimitDvd();
  // The title sections follow the one [CreateProject] section, which counts them.
  std::string titleSections;
  int titles = 0, accepted = 0, total = 0;
  for (const ContentInfo& c : selected) {
    // One recording in progress stops the whole export, even if other selected files would
    // qualify.
    if (c.status_flag == 2) {
      Ask("録画中のビデオファイルは、DVDへの書き出しが行えません。", QMessageBox::Ok);
      return {};
    }
    std::vector<ContentFileInfo> files;
    if (FAILED(db_.GetContentDetail(&files, ContentCondition::ById(c.content_id))) || files.empty()) {
      // A content whose file details cannot be read counts as one rejected file, so that it shows
      // up in the partial-failure message.
      ++total;
      continue;
    }
    for (const auto& f : files) {
      ++total;
      if (limit && !PassesDvdLimits(f)) continue;
      const std::string title = OneLine(c.content_title);
      // titles is both the number of the next section and, in the end, the total: two accepted
      // files give [Title0], [Title1] and TitleNumber=2.
      titleSections += Fmt("[Title%d]\n", titles) + "LabelName=" + title + "\nTitleDescription=" + title +
                 "\nTitleType=1\nVideoFileName=" + OneLine(f.file_uri) + "\n";
      ++titles;
      ++accepted;
    }
  }
  const std::string failure =
      limit ? "選択されたビデオファイルの形式は、再エンコードが必要な形式\r\nであるため、PELORINからDVDへの書き出しが行えません。"
              "\r\n\r\n-DVDへの書き出しが可能なファイル形式-\r\n　動画の形式：HWMPEG2 Video\r\n　サイズ：352ｘ240、352ｘ480、"
              "720ｘ480\r\n　動画ビットレート：9800Kbps以下\r\n"
            : "選択されたビデオファイルがDVDへ書き出せませんでした。";
  if (accepted == 0) {
    Ask(failure, QMessageBox::Ok);
    return {};
  }
  // The rejected files are reported, and the export goes on with the accepted ones.
  if (accepted < total) Ask("いくつかの" + failure, QMessageBox::Ok);
  const std::string project = "[Global]\nMode=0\nAction=1\n[CreateProject]\nAction=0\nOutputFormat=1\nTVSystem=0\n" +
                              Fmt("TitleNumber=%d\n", titles) + titleSections;
  // A project file of our own in the user's runtime folder: no other user can put one in
  // its place or read it.
  const std::filesystem::path runtime = pel::EnsureFolderPath(pel::Folder::Runtime);
  if (runtime.empty()) return {};
  std::string path = (runtime / "DMFCV.XXXXXX.ini").string();
  // mkstemps replaces the six X characters in the string itself, hence the writable data(). The 4
  // is the length of the ".ini" suffix that must stay as it is.
  const int fd = ::mkstemps(path.data(), 4);
  if (fd < 0) {
    PEL_TRACE(clipshelf, "cannot make the DVD project file in %s", runtime.c_str());
    return {};
  }
  pel::CUniqueFd file(fd);
  // A short write counts as a failure, since a project cut off in the middle would list fewer
  // titles than TitleNumber says.
  if (::write(file.Get(), project.data(), project.size()) != static_cast<ssize_t>(project.size())) {
    PEL_TRACE(clipshelf, "cannot write the DVD project file %s", path.c_str());
    std::filesystem::remove(path);
    return {};
  }
  // The descriptor is closed before the other program is started on the file.
  file.Reset();
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
  const std::string program = folder + "DVDMF.exe";
  if (QWidget* top = window(); top && top != this) top->showMinimized();
  PROCESS_INFORMATION pi{};
  if (!pel::CreateProcessArgv(program, {path}, nullptr, nullptr, &pi)) {
    PEL_TRACE(clipshelf, "cannot start %s", program.c_str());
    return {};
  }
  // Closing the handles does not end the process; it runs on by itself.
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return path;
}

// One call updates the rating of all selected contents. On success the category is loaded again,
// so that the rows show the new level.
void CClipShelfCtrl::SetProtection(int level) {
  std::vector<ContentCondition> conditions;
  for (const auto& c : list_->SelectedContents()) conditions.push_back(ContentCondition::ById(c.content_id));
  if (conditions.empty()) return;
  const HRESULT hr = db_.UpdateContentRating(level, conditions);
  if (FAILED(hr)) ShowContentDbError(hr, 2);
  else OnCategorySelected();
}

// Fills the list and the title combo from the search panel's condition. The combo is emptied
// first, so after a failed query it does not offer titles from an earlier result.
void CClipShelfCtrl::RunSearch() {
  combo_->clear();
  const CategoryFilter f = search_->Condition();
  std::list<ContentInfo> contents;
  HRESULT hr = db_.GetContent(&contents, &f);
  if (FAILED(hr)) {
    ShowContentDbError(hr, 1);
    return;
  }
  list_->Fill(contents, true);
  std::vector<std::string> titles;
  hr = db_.GetTitleList(&titles, f);
  if (FAILED(hr)) {
    ShowContentDbError(hr, 1);
    return;
  }
  for (const auto& t : titles) combo_->addItem(QString::fromStdString(t));
  combo_->setCurrentIndex(0);
  Button(2010)->setEnabled(false);
  Button(2011)->setEnabled(false);
}

// Asks for a picture of the content's first file. The path the picture will have is stored in the
// row at once, without waiting for the picture; when it arrives, message WM_APP + 0x28 refreshes
// the list.
void CClipShelfCtrl::RequestThumbnail(std::int32_t contentId) {
  std::vector<std::string> paths;
  if (FAILED(db_.GetContentFilePath(&paths, ContentCondition::ById(contentId))) || paths.empty()) return;
  if (worker_.HasFailed(paths.front())) return;  // its last run made no picture; unchanged since
  std::string picture;
  if (!worker_.AddThumbnailJob(paths.front(), &picture, contentId)) worker_.Start();
  if (SUCCEEDED(db_.UpdateContentThumbnailPath(contentId, picture))) list_->SetThumbnail(contentId, picture);
}

HRESULT CClipShelfCtrl::RebuildCategoryTree(bool keepSelection) {
  // Copied first, because a category chosen while the tree is rebuilt would overwrite condition_
  // through OnCategorySelected.
  const CategoryFilter keep = condition_;
  std::vector<CategoryFilter> list;
  const HRESULT hr = db_.GetCategoryList(&list);
  if (FAILED(hr)) return hr;
  category_->BuildTree(list);
  // If the former category no longer exists, condition_ takes over whatever the tree has selected,
  // so later queries match what is shown.
  if (keepSelection && FAILED(category_->SelectFilter(keep))) category_->GetSelectedFilter(&condition_);
  return S_OK;
}

HRESULT CClipShelfCtrl::RefillTitleCombo(bool keepTitle) {
  std::vector<std::string> titles;
  const HRESULT hr = db_.GetTitleList(&titles, condition_);
  if (FAILED(hr)) return hr;
  const QString keep = combo_->currentText();
  combo_->clear();
  for (const auto& t : titles) combo_->addItem(QString::fromStdString(t));
  // findText gives -1 when the title has gone; the first entry is then chosen instead.
  const int at = keepTitle ? combo_->findText(keep) : 0;
  combo_->setCurrentIndex(at >= 0 ? at : 0);
  return S_OK;
}

// Queries by condition_ and, if a particular title is chosen in the combo, by that title as well.
// On failure the list keeps its rows.
HRESULT CClipShelfCtrl::ReloadList(bool sortByDate, bool keepSelection) {
  // The ids are noted before Fill replaces the rows and are selected again afterwards; the row
  // objects themselves do not survive.
  std::vector<std::int32_t> keep;
  if (keepSelection)
    for (const auto& c : list_->SelectedContents()) keep.push_back(c.content_id);
  const std::string title = combo_->currentText().toStdString();
  std::list<ContentInfo> contents;
  HRESULT hr;
  if (title.empty() || title == kAllTitles) {
    hr = db_.GetContent(&contents, &condition_);
  } else {
    ContentCondition byTitle;
    byTitle.flags = COND_TITLE;
    byTitle.content_title = title;
    hr = db_.GetContent(&contents, &condition_, &byTitle);
  }
  if (FAILED(hr)) return hr;
  for (const auto& c : contents) {
    // A picture that is missing or not whole (cut short, damaged) is asked for again.
    if (c.thumbnail_uri.empty() || !PictureFileIsWhole(c.thumbnail_uri)) {
      const std::int32_t id = c.content_id;
      // Queued so that the requests run after Fill, when the rows that SetThumbnail addresses are
      // present. The id is copied because the content list is gone by then.
      QMetaObject::invokeMethod(this, [this, id] { RequestThumbnail(id); }, Qt::QueuedConnection);
    }
  }
  list_->Fill(contents, sortByDate);
  if (keepSelection) list_->SelectIds(keep);
  return S_OK;
}

void CClipShelfCtrl::OnCategorySelected() {
  CategoryFilter node;
  // Group nodes and nodes without a kind hold no contents of their own: choosing one keeps
  // condition_ and the list and only disables the play and delete buttons.
  if (SUCCEEDED(category_->GetSelectedFilter(&node)) && node.kind != CATEGORY_NONE && node.kind != CATEGORY_GROUP) {
    condition_ = node;
    HRESULT hr = RefillTitleCombo(false);
    if (SUCCEEDED(hr)) hr = ReloadList(true, true);
    if (FAILED(hr)) ShowContentDbError(hr, 1);
  }
  Button(2010)->setEnabled(false);
  Button(2011)->setEnabled(false);
}

void CClipShelfCtrl::UpdateCommandButtons() {
  const auto selected = list_->SelectedContents();
  // A button is enabled only if its action fits the whole selection: one content that is in use by
  // another tuner disables both, even next to free ones.
  bool play = !selected.empty(), del = !selected.empty();
  for (const auto& c : selected) {
    // The null message makes the check silent, since this runs at each change of the selection.
    if (FAILED(CheckPlayable(c, nullptr))) play = false;
    if (c.status_flag == 1 || c.status_flag == 2) del = false;
  }
  Button(2010)->setEnabled(play);
  Button(2011)->setEnabled(del);
}

void CClipShelfCtrl::ToggleStyle() { SetListStyle(!style_); }

// Keeps the style panel and the list in agreement with style_; all style changes after
// construction go through here.
void CClipShelfCtrl::SetListStyle(bool thumbnail) {
  style_ = thumbnail;
  panel_->SetStyle(thumbnail);
  list_->SetViewStyle(thumbnail ? 1 : 0);
}

void CClipShelfCtrl::AskAndDelete() {
  DeleteSelected(Ask("ビデオファイルも、コンピュータから削除しますか？", QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel));
}

void CClipShelfCtrl::OnCommand(int id) {
  switch (id) {
    case 2006: ExportToDvd(); break;
    case 2007: ImportFiles(); break;
    case 2010: {
      const HRESULT hr = PlaySelected(false);
      // E_FAIL has been explained by its own message already.
      if (FAILED(hr) && hr != E_FAIL) ShowContentDbError(hr, 1);
      break;
    }
    case 2011: AskAndDelete(); break;
    default: break;  // 2012 and the hidden reservation button 2014 do nothing
  }
}

// Runs WindowProc later from the event loop. A callback can therefore return to its widget before
// the handler opens a dialog or rebuilds the list, and calls from another thread end up on the
// control's thread.
void CClipShelfCtrl::PostAppMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  QMetaObject::invokeMethod(this, [this, msg, wParam, lParam] { WindowProc(msg, wParam, lParam); },
                            Qt::QueuedConnection);
}

// The control's single entry point for requests. Only WM_COMMAND and the WM_APP range are handled;
// everything else returns 0.
LRESULT CClipShelfCtrl::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_COMMAND) {
    // The command id is in the low word; the high word is ignored.
    OnCommand(static_cast<int>(wParam & 0xFFFF));
    return 0;
  }
  if (msg < WM_APP) return 0;
  switch (msg - WM_APP) {
    case 0x05: PlaySelected(wParam != 0); return 0;
    case 0x06: AskAndDelete(); return 0;
    case 0x07: ShowProperties(); return 0;
    case 0x08: SetProtection(static_cast<int>(wParam)); return 0;
    case 0x09: RequestThumbnail(static_cast<std::int32_t>(wParam)); return 0;
    // Returns the code itself, so the sender can tell a refusal (E_FAIL) from a database error; 0
    // means that the whole selection can be played.
    case 0x0A: {
      // Play test: the first refusal of the selection.
      for (const ContentInfo& c : list_->SelectedContents()) {
        const HRESULT hr = CheckPlayable(c, nullptr);
        if (FAILED(hr)) return hr;
      }
      return 0;
    }
    case 0x0B:
      // Delete test: nothing in use or being recorded.
      for (const ContentInfo& c : list_->SelectedContents())
        if (c.status_flag == 1 || c.status_flag == 2) return E_FAIL;
      return 0;
    case 0x15: RunSearch(); return 0;
    case 0x28:
      list_->RefreshPictures();
      list_->viewport()->update();
      return 0;
    case 0x32: SetListStyle(panel_->IsThumbnailChosen()); return 0;
    case 0x3C: {
      // Focus movement between the three panes: Tab forward, Shift+Tab back.
      auto* from = reinterpret_cast<QWidget*>(lParam);
      QWidget* to = nullptr;
      const bool forward = wParam != 0;
      // Forward goes from category to list, then combo, then category again; backward is the exact
      // reverse. The search panel and the style panel are not stops of their own.
      if (from == category_) to = forward ? static_cast<QWidget*>(list_) : combo_;
      else if (from == combo_) to = forward ? static_cast<QWidget*>(category_) : list_;
      else if (from == list_) to = forward ? static_cast<QWidget*>(combo_) : category_;
      if (to) to->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return 0;
    }
    case 0x3D: ToggleStyle(); return 0;
    default: return 0;  // 0x04, 0x1E and the rest: nothing
  }
}

void CClipShelfCtrl::ShowProperties() {
  const auto selected = list_->SelectedContents();
  // Without a selection the dialog gets id 0 as its first content; it still opens as long as the
  // list has rows.
  const std::int32_t first = selected.empty() ? 0 : selected.front().content_id;
  std::vector<ContentInfo> listed = list_->AllContents();
  if (listed.empty()) return;
  GenreMap genres;
  SubgenreMap subgenres;
  HRESULT hr = db_.GetGenreSet(&genres, &subgenres);
  if (FAILED(hr)) {
    ShowContentDbError(hr, 1);
    return;
  }
  DWORD changed = 0;
  {
    // The dialog works on the database and on this copy of the rows. Its flags are read before the
    // block ends, as it is destroyed there.
    CPropertyDlg dlg(this, &db_, list_, &listed, first, genres, subgenres, folder_);
    if (runPropertyDialog) runPropertyDialog(dlg);
    else dlg.exec();
    changed = dlg.ResultFlags();
  }
  if (changed == 0) return;
  // The widest refresh is tested first and only one branch runs: flags 0x31 rebuild the tree and
  // do not refill the titles here. 0x01 alone refreshes titles and rows, and 0xC2 the rows only.
  if (changed & 0x30) {
    hr = RebuildCategoryTree(true);
  } else if (changed & 0x01) {
    hr = RefillTitleCombo(true);
    if (SUCCEEDED(hr)) hr = ReloadList(false, true);
  } else if (changed & 0xC2) {
    hr = ReloadList(false, true);
  }
  if (FAILED(hr)) {
    ShowContentDbError(hr, 1);
    return;
  }
  if (onNotify) {
    VARIANT a, b;
    VariantInit(&a);
    VariantInit(&b);
    onNotify(2, &a, &b);
  }
}

void CClipShelfCtrl::LayoutChildren(int cx, int cy) {
  // A resize may come before the buttons exist; there is nothing to place then.
  if (!Button(2011)) return;
  cx = std::max(cx, 260);
  cy = std::max(cy, 60);
  const int y = cy - 25;
  // The four buttons stand 105 pixels apart, counted from the right edge: at a width of 800 they
  // are at 695, 590, 485 and 380. The minimum of 420 puts the leftmost at 0, so a narrower control
  // does not push it out on the left.
  const int del = std::max(cx, 420) - 105;
  Button(2011)->move(del, y);
  Button(2010)->move(del - 105, y);
  Button(2007)->move(del - 210, y);
  Button(2006)->move(del - 315, y);
  if (auto* label = findChild<QLabel*>(QStringLiteral("2018"))) label->move(265, 5);
  combo_->move(320, 5);
  // Follows the right edge but never goes left of 725, which leaves the title combo its place: a
  // width of 1000 gives 822.
  panel_->move(std::max(725, cx - 178), 5);
  list_->setGeometry(260, 30, cx - 265, cy - 60);
  // Above 580 there is room for the storage graph. At a height of 600 the category panel is 359
  // high and the graph starts at 375; at 580 or less the graph is hidden and the panel takes its
  // space.
  if (cy > 580) {
    category_->resize(250, cy - 241);
    graph_->move(5, cy - 225);
    graph_->show();
  } else {
    category_->resize(250, cy - 41);
    graph_->hide();
  }
  // The list fits its title column once it has its new size.
  QMetaObject::invokeMethod(list_, [this] { list_->FitTitleColumn(); }, Qt::QueuedConnection);
}

void CClipShelfCtrl::resizeEvent(QResizeEvent*) { LayoutChildren(width(), height()); }

void CClipShelfCtrl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), FromColorRef(colours_[0]));
}

namespace {

// The command of Alt+I, Alt+P or Alt+D (either case); 0 for any other key.
int ShortcutCommand(const QKeyEvent* e) {
  // Ctrl or Meta held as well rules the shortcut out, which also keeps characters typed with
  // AltGr, often reported as Ctrl+Alt, from running a command.
  if (!(e->modifiers() & Qt::AltModifier) || (e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) return 0;
  switch (e->key()) {
    case Qt::Key_I: return 2007;
    case Qt::Key_P: return 2010;
    case Qt::Key_D: return 2011;
    default: return 0;
  }
}

}  // namespace

void CClipShelfCtrl::keyPressEvent(QKeyEvent* e) {
  if (const int id = ShortcutCommand(e)) {
    PostAppMessage(WM_COMMAND, static_cast<WPARAM>(id), 0);
    return;
  }
  QWidget::keyPressEvent(e);
}

// The filter sits on the application and sees the events of every object, so it first narrows them
// to keys, then to this control and its descendants. isAncestorOf stays within one window, so keys
// typed in a dialog opened from here pass through.
bool CClipShelfCtrl::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type t = event->type();
  if (t != QEvent::KeyPress && t != QEvent::KeyRelease && t != QEvent::ShortcutOverride) return false;
  auto* w = qobject_cast<QWidget*>(watched);
  if (!w || (w != this && !isAncestorOf(w))) return false;
  const int id = ShortcutCommand(static_cast<QKeyEvent*>(event));
  if (!id) return false;
  // Seen before any child (or a button's own mnemonic) gets the key, and consumed.
  if (t == QEvent::ShortcutOverride) event->accept();
  else if (t == QEvent::KeyPress && !static_cast<QKeyEvent*>(event)->isAutoRepeat())
    PostAppMessage(WM_COMMAND, static_cast<WPARAM>(id), 0);
  return true;
}

// The control takes no keys for itself; focus given to it goes straight to the list.
void CClipShelfCtrl::focusInEvent(QFocusEvent*) { list_->setFocus(); }

}  // namespace clipshelf
