// The list view of the video list control: its rows in the detail and the thumbnail
// styles, their sorting, drawing, selection and menus.
#include "clipshelf/ui/clipshelf_ctrl.h"

#include "clipshelf/ui/text_format.h"
#include "platform/win/win_time.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace clipshelf {
namespace {

// The thumbnail rows' item data: whether column 0 shows the picture or the placeholder.
constexpr int kPictureRole = Qt::UserRole + 1;
// Indexed by SYSTEMTIME's wDayOfWeek, so the order must start with Sunday at 0.
const char* const kWeekdays[] = {"日", "月", "火", "水", "木", "金", "土"};

}  // namespace

// ---- CClipListView ----------------------------------------------------------------------

namespace {

int Sign(double d) { return d < 0 ? -1 : d > 0 ? 1 : 0; }

// The strings are decoded as UTF-8 before comparing, so case is folded by character rather than by
// byte. Sign reduces QString's result to -1, 0 or 1.
int CompareText(const std::string& a, const std::string& b) {
  return Sign(QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive));
}

// Weekday (Sunday 0) and seconds of the day of a date; -1 when it is no calendar date.
int WeekdayOf(DATE d) {
  SYSTEMTIME st{};
  return pel::DateToSystemTime(d, st) ? st.wDayOfWeek : -1;
}
// 01:02:03 gives 3723. A date that can't be converted gives -3, below midnight's 0, so such rows
// come first in an ascending sort by time.
int SecondsOf(DATE d) {
  SYSTEMTIME st{};
  if (!pel::DateToSystemTime(d, st)) return -3;
  return st.wHour * 3600 + st.wMinute * 60 + st.wSecond;
}

// The primary comparison of a sort column, then the step that keeps equal items newest
// first (that step is never turned round by a descending sort).
int PrimaryCompare(int key, const ContentInfo& a, const ContentInfo& b) {
  // The keys are the column numbers of the header. Column 0 puts unplayed rows (0) before played
  // ones (1) when ascending and settles ties by format; an unknown key makes all rows equal, which
  // leaves the order to NewestFirst.
  switch (key) {
    case 0: {
      const int r = Sign((a.play_times != 0) - (b.play_times != 0));
      return r ? r : CompareText(a.file_format, b.file_format);
    }
    case 1: return CompareText(a.content_title, b.content_title);
    case 2: return Sign(a.preset_number - b.preset_number);
    case 3: return Sign(a.created_date - b.created_date);
    case 4: return Sign(WeekdayOf(a.created_date) - WeekdayOf(b.created_date));
    case 5: return Sign(SecondsOf(a.created_date) - SecondsOf(b.created_date));
    case 6: return CompareText(a.file_format, b.file_format);
    case 7: return CompareText(a.genre_name, b.genre_name);
    default: return 0;
  }
}
// Negative when a is the newer one. For the date column the primary comparison has already used
// created_date, so there is nothing left to decide.
int NewestFirst(int key, const ContentInfo& a, const ContentInfo& b) {
  return key == 3 ? 0 : Sign(b.created_date - a.created_date);
}

// A row of the view that orders itself by its ContentInfo instead of its displayed text. Sorting
// moves the items only; the records stay where they are, and each item finds its own through the
// index stored in column 0's UserRole.
class CClipItem : public QTreeWidgetItem {
 public:
  CClipItem(QTreeWidget* view, const std::vector<ContentInfo>* rows) : QTreeWidgetItem(view), rows_(rows) {}
  const ContentInfo& Row() const { return (*rows_)[static_cast<size_t>(data(0, Qt::UserRole).toInt())]; }
  // Column and direction are read from the header, so the sort indicator must be set before the
  // sort runs; sortByColumn does it in that order. Qt sorts descending by calling this operator
  // with the operands exchanged, which is why the direction has to be known here.
  bool operator<(const QTreeWidgetItem& other) const override {
    const auto* o = dynamic_cast<const CClipItem*>(&other);
    QTreeWidget* view = treeWidget();
    if (!o || !view) return QTreeWidgetItem::operator<(other);
    const int key = view->header()->sortIndicatorSection();
    const bool descending = view->header()->sortIndicatorOrder() == Qt::DescendingOrder;
    if (!descending) {
      const int r = PrimaryCompare(key, Row(), o->Row());
      return (r ? r : NewestFirst(key, Row(), o->Row())) < 0;
    }
    // A descending sort asks whether other goes before this: the primary result turned
    // round, the newest-first step as it is.
    const int r = PrimaryCompare(key, o->Row(), Row());
    // Example: two rows with the same title, other being newer. r is 0, NewestFirst(other, this)
    // is -1 and the result is true, so the newer row comes first, just as in the ascending sort.
    return r ? r > 0 : NewestFirst(key, o->Row(), Row()) < 0;
  }

 private:
  // Points to the view's vector, not to an element, so it stays good when the vector reallocates.
  // The vector must outlive the items' use of it.
  const std::vector<ContentInfo>* rows_;
};

}  // namespace

CClipListView::CClipListView(QWidget* parent) : QTreeWidget(parent) {
  setRootIsDecorated(false);
  setAllColumnsShowFocus(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setUniformRowHeights(true);
  setHeaderLabels({"", QString::fromUtf8("番組名"), QString::fromUtf8("放送局"), QString::fromUtf8("日付"),
                   QString::fromUtf8("曜日"), QString::fromUtf8("時間"), QString::fromUtf8("形式"),
                   QString::fromUtf8("ジャンル")});
  // Sorting is the list's own (SortByColumnClick): every column keeps its next direction.
  setSortingEnabled(false);
  // setSortingEnabled(false) also switches off clickable sections and the indicator, so both have
  // to be switched on after it.
  header()->setSectionsClickable(true);
  header()->setSortIndicatorShown(true);
  QObject::connect(header(), &QHeaderView::sectionClicked, [this](int column) { SortByColumnClick(column); });
  // Slots: 0 the view's background; 1 and 2 row and synopsis box; 3 and 4 the same when selected
  // without focus; 6 and 7 when selected with focus; 5 and 8 the picture's frame without and with
  // focus; 9 to 12 the texts; 13 to 16 the synopsis; 17 the grid lines. DrawThumbnailRow picks
  // from them by index.
  colours_ = {0xDBDBDB, 0xF3F3F3, 0xFFFFFF, 0xCBBEBA, 0xDED8D7, 0xCBBEBA, 0xFFD7AE, 0xFFEAE9, 0xFFD7AE,
              0x666666, 0x000000, 0x0000C0, 0x0000C0, 0x666666, 0x000000, 0x0000C0, 0x0000C0, 0x999999};
  SetViewStyle(0);
  // Gives the header a valid column and direction, which Fill reads back when it has to keep the
  // current order.
  sortByColumn(3, Qt::DescendingOrder);
}

void CClipListView::FitTitleColumn() {
  // The standard widths of the other columns: 490 in details, 585 with thumbnails.
  const int fixed = style_ == 1 ? 585 : 490;
  // The title takes what the other columns leave, but at least 150. In details a viewport of 1000
  // gives 510, and one of 640 or less gives 150.
  const int client = viewport()->width();
  setColumnWidth(1, client <= fixed + 150 ? 150 : client - fixed);
}

// Each column remembers its own next direction, and sorting by another column doesn't reset it.
// With the flag of column 3 true, the first call sorts descending and the second ascending. Header
// clicks, the digit keys, the sort commands and Fill all come through here, so the flags stay in
// step.
void CClipListView::SortByColumnClick(int column) {
  if (column < 0 || column >= 8) return;
  const bool descending = nextDescending_[static_cast<size_t>(column)];
  sortByColumn(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
  nextDescending_[static_cast<size_t>(column)] = !descending;
}

// Builds the menu for the present selection, with each action carrying its command id as data. The
// caller deletes the menu; contextMenuEvent does so once a choice is made.
QMenu* CClipListView::BuildContextMenu() {
  auto* menu = new QMenu(this);
  auto add = [menu](const char* text, int id) {
    QAction* a = menu->addAction(QString::fromUtf8(text));
    a->setData(id);
    return a;
  };
  // The protection submenu of the menu's resource is taken out before the menu is shown.
  QAction* play = add("再生", kPlay);
  QAction* fromStart = add("先頭から再生", kPlayFromStart);
  QAction* del = add("削除", kDelete);
  menu->addSeparator();
  QAction* props = add("プロパティ", kProperties);
  const auto selected = SelectedContents();
  if (selected.empty()) {
    for (QAction* a : {play, fromStart, del, props}) a->setEnabled(false);
    return menu;
  }
  // Starting from the beginning and the properties apply to one recording; playing and deleting
  // remain available for several.
  if (selected.size() > 1) {
    fromStart->setEnabled(false);
    props->setEnabled(false);
  }
  // The answer is read as an HRESULT: a negative one means failure and disables the entries. The
  // question is asked each time a menu is built with something selected, so the entries follow the
  // state of that moment.
  if (static_cast<HRESULT>(Send(WM_APP + 0x0A)) < 0) {
    play->setEnabled(false);
    fromStart->setEnabled(false);
  }
  if (static_cast<HRESULT>(Send(WM_APP + 0x0B)) < 0) del->setEnabled(false);
  return menu;
}

void CClipListView::OnCommand(int id) {
  // Seven sort commands map to columns 0 to 6. Column 7 has none and is sorted by its header or
  // the 8 key.
  if (id >= kSortFirst && id <= kSortFirst + 6) {
    SortByColumnClick(id - kSortFirst);
    return;
  }
  switch (id) {
    // The second argument tells the variants of one message apart: 0 plays, 1 plays from the
    // start. The three protection commands below share WM_APP + 8 in the same way, with 0, 1 and
    // 2.
    case kPlay: Send(WM_APP + 5, 0); break;
    case kPlayFromStart: Send(WM_APP + 5, 1); break;
    case kDelete: Send(WM_APP + 6); break;
    case kProperties: Send(WM_APP + 7); break;
    case kProtect: Send(WM_APP + 8, 0); break;
    case kDeleteWhenPlayed: Send(WM_APP + 8, 1); break;
    case kDeleteUnplayed: Send(WM_APP + 8, 2); break;
    default: break;
  }
}

void CClipListView::contextMenuEvent(QContextMenuEvent* e) {
  QMenu* menu = BuildContextMenu();
  QAction* chosen = menu->exec(e->globalPos());
  // The id is taken out before the menu is deleted, because the action belongs to the menu. 0
  // stands for a menu closed without a choice, so no command may have the id 0.
  const int id = chosen ? chosen->data().toInt() : 0;
  delete menu;
  if (id) OnCommand(id);
}

void CClipListView::mouseDoubleClickEvent(QMouseEvent* e) {
  // The selection as the double click finds it (with Ctrl held two items stay selected).
  const bool one = selectedItems().size() == 1;
  QTreeWidget::mouseDoubleClickEvent(e);
  // The same command that releasing Enter posts, so both ways of opening a recording behave alike.
  if (one) Post(WM_COMMAND, 2010);
}

bool CClipListView::event(QEvent* e) {
  // Tab and Shift+Tab move the focus between the control's panes when they come up.
  if (e->type() == QEvent::KeyPress) {
    // Caught here because QWidget::event would use the key press to move Qt's own focus before
    // keyPressEvent is reached. The move is requested in keyReleaseEvent instead.
    const int key = static_cast<QKeyEvent*>(e)->key();
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab) return true;
  }
  return QTreeWidget::event(e);
}

void CClipListView::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    // Marks that the press was received by this list. Without the mark, an Enter pressed in
    // another window and released here would start an action.
    if (!e->isAutoRepeat()) enterDown_ = true;
    return;
  }
  QTreeWidget::keyPressEvent(e);
}

void CClipListView::keyReleaseEvent(QKeyEvent* e) {
  // Holding a key down produces repeated releases; dropping them makes each key act once, when it
  // is really let go.
  if (e->isAutoRepeat()) return;
  const int key = e->key();
  // Keys 1 to 8 stand for columns 0 to 7.
  if (key >= Qt::Key_1 && key <= Qt::Key_8) {
    SortByColumnClick(key - Qt::Key_1);
  } else if (key == Qt::Key_G || key == Qt::Key_T) {
    // swallowed
  } else if (key == Qt::Key_L) {
    Post(WM_APP + 0x3D);
  } else if (key == Qt::Key_Delete) {
    Post(WM_COMMAND, 2011);
  } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    if (enterDown_) Post(WM_COMMAND, 2010);
    enterDown_ = false;
  } else if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
    // Shift+Tab may arrive as Backtab or as Tab with the Shift modifier, so both count as
    // backward. The message carries 1 for forward and 0 for backward.
    const bool back = key == Qt::Key_Backtab || (e->modifiers() & Qt::ShiftModifier);
    // The cast to QWidget* comes first so that the number holds the QWidget address, which a
    // receiver can turn back into a QWidget*.
    Post(WM_APP + 0x3C, back ? 0 : 1, reinterpret_cast<LPARAM>(static_cast<QWidget*>(this)));
  } else {
    QTreeWidget::keyReleaseEvent(e);
  }
}

// Replaces the selection. Every row with the id is selected, and the view scrolls to each in turn,
// ending at the last; an id not in the list leaves nothing selected.
void CClipListView::SelectContent(std::int32_t contentId) {
  clearSelection();
  for (int i = 0; i < topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = topLevelItem(i);
    if (rows_[static_cast<size_t>(item->data(0, Qt::UserRole).toInt())].content_id != contentId) continue;
    item->setSelected(true);
    scrollToItem(item);
  }
}

// Copies only the fields whose mask bits are set, then redraws the row's texts. The row keeps its
// place, even when the changed field is the sort column, since nothing is sorted here.
void CClipListView::UpdateRow(const ContentInfo& content, DWORD mask) {
  for (int i = 0; i < topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = topLevelItem(i);
    ContentInfo& row = rows_[static_cast<size_t>(item->data(0, Qt::UserRole).toInt())];
    if (row.content_id != content.content_id) continue;
    if (mask & 0xC3) row.content_title = content.content_title;
    if (mask & 0x30) {
      row.genre_name = content.genre_name;
      row.subgenre_name = content.subgenre_name;
    }
    UpdateTexts(item, row);
  }
}

void CClipListView::SetViewStyle(int style) {
  // An unknown style keeps the current one, but the widths, icons and texts are still set again.
  if (style != 0 && style != 1) style = style_;
  style_ = style;
  // The title's 150 is provisional: FitTitleColumn replaces it below. It reads style_, as
  // UpdateTexts does, so style_ has to be set before either is called.
  const int widths[] = {style ? 120 : 25, 150, 90, 90, 40, 90, 55, 100};
  for (int i = 0; i < 8; ++i) setColumnWidth(i, widths[i]);
  setIconSize(style ? QSize(120, 90) : QSize(16, 16));
  FitTitleColumn();
  for (int i = 0; i < topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = topLevelItem(i);
    UpdateTexts(item, rows_[static_cast<size_t>(item->data(0, Qt::UserRole).toInt())]);
  }
  setStyleSheet(style ? QString("QTreeWidget { background: %1; }").arg(FromColorRef(colours_[0]).name()) : QString());
}

// Fills the item's texts, icon and colours from the record for the current style. Fill, UpdateRow,
// SetThumbnail, RefreshPictures and SetViewStyle rely on it after a change to the record, the
// picture file or the style.
void CClipListView::UpdateTexts(QTreeWidgetItem* item, const ContentInfo& c) {
  const bool thumb = style_ == 1;
  const bool noDate = thumb && c.created_date == 0;
  SYSTEMTIME st{};
  pel::DateToSystemTime(c.created_date, st);
  const std::string title = thumb && c.content_title.empty() ? "タイトル未設定" : c.content_title;
  const std::string texts[8] = {
      "",
      title,
      StationText(c, thumb),
      noDate ? "-" : Fmt("%04d/%02d/%02d", st.wYear, st.wMonth, st.wDay),
      noDate ? "-" : kWeekdays[st.wDayOfWeek % 7],
      noDate ? "-" : DurationText(c.created_date, c.duration),
      c.file_format,
      c.genre_name + " (" + c.subgenre_name + ")"};
  for (int i = 0; i < 8; ++i) {
    QString t = QString::fromStdString(texts[i].substr(0, 1023));
    item->setText(i, t);
    item->setToolTip(i, thumb && i == 1 ? QString::fromStdString(c.synopsis_short) : QString());
  }
  // The sort keys: the date column sorts by its DATE.
  item->setData(3, Qt::UserRole, c.created_date);
  if (thumb) {
    QPixmap pic;
    // A picture file cut short may still load (what is missing comes out as noise): only a
    // whole one is shown, a damaged one gets the placeholder until it is made again.
    const bool loaded = !c.thumbnail_uri.empty() && PictureFileIsWhole(c.thumbnail_uri) &&
                        pic.load(QString::fromStdString(c.thumbnail_uri));
    // Remembered for RefreshPictures, which tries the rows without a picture again, and for
    // ShowsPicture. Only the thumbnail style writes it.
    item->setData(0, kPictureRole, loaded);
    if (loaded) {
      // Fits the picture inside 120 by 90 without distortion: 1920 by 1080 becomes 120 by 67.
      pic = pic.scaled(120, 90, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    } else {
      pic = QPixmap(120, 90);
      pic.fill(QColor(0x40, 0x40, 0x40));
      QPainter p(&pic);
      p.setPen(Qt::white);
      p.drawText(pic.rect(), Qt::AlignCenter, QStringLiteral("NO IMAGE"));
    }
    item->setIcon(0, QIcon(pic));
    item->setSizeHint(0, QSize(120, 90));
  } else {
    QPixmap dot(12, 12);
    // Grey for a recording that has been played, green for one that hasn't.
    dot.fill(c.play_times ? QColor(0x99, 0x99, 0x99) : QColor(0x20, 0x90, 0x40));
    item->setIcon(0, QIcon(dot));
    item->setSizeHint(0, QSize(25, 18));
  }
  const QColor fg = c.status_flag == 2 ? QColor(0xC0, 0, 0) : QColor(0x66, 0x66, 0x66);
  for (int i = 0; i < 8; ++i) item->setForeground(i, fg);
}

void CClipListView::Fill(const std::list<ContentInfo>& contents, bool sortByDate) {
  // Read before the list is rebuilt, so that a refill without sortByDate keeps the user's column
  // and direction.
  const int sortColumn = header()->sortIndicatorSection();
  const Qt::SortOrder order = header()->sortIndicatorOrder();
  setUpdatesEnabled(false);
  // The items go before the records, because each item looks up its record by index.
  clear();
  rows_.clear();
  for (const ContentInfo& c : contents) {
    if (c.content_id == 0) continue;  // an empty entry
    rows_.push_back(c);
    // The format shown and sorted by is derived from the video codec and replaces the file_format
    // that came with the entry, also in the copies SelectedContents and AllContents return.
    rows_.back().file_format = CodecDisplayFormat(c.codec_video);
  }
  for (size_t i = 0; i < rows_.size(); ++i) {
    auto* item = new CClipItem(this, &rows_);
    item->setData(0, Qt::UserRole, static_cast<int>(i));
    UpdateTexts(item, rows_[i]);
  }
  if (sortByDate) {
    // Newest first, as a click on the date column whose next direction is descending.
    nextDescending_[3] = true;
    SortByColumnClick(3);
  } else {
    sortByColumn(sortColumn, order);
  }
  setUpdatesEnabled(true);
  viewport()->update();
}

// Returns copies in the order shown on screen, from top to bottom, rather than in the order the
// rows were selected.
std::vector<ContentInfo> CClipListView::SelectedContents() const {
  std::vector<ContentInfo> out;
  for (int i = 0; i < topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = topLevelItem(i);
    if (item->isSelected()) out.push_back(rows_[static_cast<size_t>(item->data(0, Qt::UserRole).toInt())]);
  }
  return out;
}

// Walks the items instead of copying rows_, because rows_ keeps the order of Fill while the items
// follow the sort.
std::vector<ContentInfo> CClipListView::AllContents() const {
  std::vector<ContentInfo> out;
  for (int i = 0; i < topLevelItemCount(); ++i)
    out.push_back(rows_[static_cast<size_t>(topLevelItem(i)->data(0, Qt::UserRole).toInt())]);
  return out;
}

// Sets every row's state, so rows not named are deselected and an empty list clears the selection.
// Ids without a row are ignored, and the view doesn't scroll.
void CClipListView::SelectIds(const std::vector<std::int32_t>& ids) {
  for (int i = 0; i < topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = topLevelItem(i);
    const auto& c = rows_[static_cast<size_t>(item->data(0, Qt::UserRole).toInt())];
    item->setSelected(std::find(ids.begin(), ids.end(), c.content_id) != ids.end());
  }
}

void CClipListView::SetThumbnail(std::int32_t contentId, const std::string& path) {
  for (int i = 0; i < topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = topLevelItem(i);
    auto& c = rows_[static_cast<size_t>(item->data(0, Qt::UserRole).toInt())];
    if (c.content_id == contentId) {
      // Kept in the record in both styles. In details nothing changes on screen; the path is used
      // when SetViewStyle switches to thumbnails.
      c.thumbnail_uri = path;
      UpdateTexts(item, c);
    }
  }
}

namespace {

// The thumbnail rows' geometry: the texts' band at the top, the NEW badge's place.
constexpr int kThumbWidth = 120, kThumbHeight = 90, kTextBand = 30;
// 85 + 35 = 120, so the badge ends at the right edge of the picture.
constexpr int kBadgeX = 85, kBadgeWidth = 35, kBadgeHeight = 23;

// The badge drawn over the picture of an unplayed recording.
const QPixmap& NewBadge() {
  // Drawn once, at the first call, and shared by all rows. A QPixmap needs the running GUI
  // application, so this can't be a constant built at program start.
  static const QPixmap badge = [] {
    QPixmap pm(kBadgeWidth, kBadgeHeight);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0xFF, 0xFF, 0xFF), 1.5));
    p.setBrush(QColor(0xE0, 0x20, 0x20));
    p.drawRoundedRect(QRectF(1, 2, kBadgeWidth - 2, kBadgeHeight - 4), 6, 6);
    QFont f;
    f.setPixelSize(11);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 1, kBadgeWidth, kBadgeHeight - 2), Qt::AlignCenter, QStringLiteral("NEW"));
    return pm;
  }();
  return badge;
}

// Text wrapped at words inside the box, as many whole lines as fit, the last one ending
// in an ellipsis when the text goes on.
void DrawWrappedText(QPainter& p, const QRect& box, const QString& text) {
  const QFontMetrics fm(p.font());
  const int lineHeight = fm.height() > 0 ? fm.height() : 20;
  // Whole lines only: a box 54 high with lines of 16 gives 3. A box lower than one line draws
  // nothing.
  const int lines = box.height() / lineHeight;
  if (lines <= 0 || text.isEmpty()) return;
  QTextLayout layout(text, p.font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  // The whole text is laid out, even beyond the box, since having more spans than lines is what
  // shows that the text goes on.
  std::vector<std::pair<int, int>> spans;  // start, length
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(box.width());
    spans.emplace_back(line.textStart(), line.textLength());
  }
  layout.endLayout();
  for (int i = 0; i < lines && i < static_cast<int>(spans.size()); ++i) {
    QString piece = text.mid(spans[static_cast<size_t>(i)].first, spans[static_cast<size_t>(i)].second);
    const bool last = i == lines - 1 && static_cast<int>(spans.size()) > lines;
    // Elides everything from this line's start, not just the line's own piece, which would fit the
    // width and get no ellipsis.
    if (last) piece = fm.elidedText(text.mid(spans[static_cast<size_t>(i)].first), Qt::ElideRight, box.width());
    p.drawText(QRect(box.left(), box.top() + i * lineHeight, box.width(), lineHeight),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, piece.trimmed());
  }
}

}  // namespace

// Details are left to Qt. A thumbnail row is painted whole, because its synopsis box runs across
// several columns, which drawing cell by cell can't do.
void CClipListView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QTreeWidgetItem* item = itemFromIndex(index);
  if (style_ != 1 || !item) {
    QTreeWidget::drawRow(painter, option, index);
    return;
  }
  // Composed off screen and copied in one step.
  const QRect row(0, option.rect.top(), viewport()->width(), option.rect.height());
  // A new pixmap has undefined content; DrawThumbnailRow fills the full row first. The painter
  // must be ended before the buffer is copied.
  QPixmap buffer(row.size());
  QPainter p(&buffer);
  p.setFont(font());
  DrawThumbnailRow(p, QRect(QPoint(0, 0), row.size()), item, selectionModel()->isSelected(index));
  p.end();
  painter->drawPixmap(row.topLeft(), buffer);
}

void CClipListView::DrawThumbnailRow(QPainter& p, const QRect& row, const QTreeWidgetItem* item, bool selected) const {
  const ContentInfo& c = rows_[static_cast<size_t>(item->data(0, Qt::UserRole).toInt())];
  const bool focused = hasFocus();
  const auto slot = [this](int i) { return FromColorRef(colours_[static_cast<size_t>(i)]); };
  // Example: a selected recording in progress (status_flag 2) in a list without focus uses slot 3
  // for the row, 4 for the box, 5 for the frame, 11 for the texts and 15 for the synopsis.
  const QColor rowFill = slot(selected ? (focused ? 6 : 3) : 1);
  const QColor boxFill = slot(selected ? (focused ? 7 : 4) : 2);
  const QColor frame = slot(focused ? 8 : 5);
  const bool recording = c.status_flag == 2;
  const QColor text = slot(recording ? (selected ? 11 : 12) : (selected ? 10 : 9));
  const QColor synopsisText = slot(recording ? (selected ? 15 : 16) : (selected ? 14 : 13));
  const QPen grid(slot(17), 1);
  p.fillRect(row, rowFill);
  const int scroll = header()->offset();
  // Replaced by the real width of column 0 in the loop; 120 remains only when that column is
  // hidden.
  int pictureWidth = kThumbWidth;
  for (int visual = 0; visual < header()->count(); ++visual) {
    // Walks the columns as they appear, so columns the user has moved are drawn in their new
    // places.
    const int column = header()->logicalIndex(visual);
    if (header()->isSectionHidden(column)) continue;
    const int width = columnWidth(column);
    if (width < 0) continue;
    const int x = header()->sectionPosition(column) - scroll;
    const QRect cell(x, row.top(), width, row.height());
    p.fillRect(cell, rowFill);
    if (column == 0) {
      pictureWidth = width;
      const QPixmap picture = item->icon(0).pixmap(kThumbWidth, kThumbHeight);
      p.drawPixmap(cell.topLeft(), picture);
      if (c.play_times == 0) p.drawPixmap(cell.left() + kBadgeX, cell.top(), NewBadge());
      if (selected) {
        p.setPen(QPen(frame, 3));
        p.setBrush(Qt::NoBrush);
        // The pen is 3 wide and centred on the rectangle, so the inset of 2 keeps the frame within
        // the cell.
        p.drawRect(QRect(QPoint(cell.left() + 2, cell.top() + 2), QPoint(cell.right() - 2, cell.bottom() - 2)));
      }
    } else {
      p.setPen(text);
      const QRect band(cell.left() + 4, cell.top(), std::max(0, width - 4), kTextBand);
      const QString elided = p.fontMetrics().elidedText(item->text(column), Qt::ElideRight, band.width());
      p.drawText(band, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, elided);
    }
    p.setPen(grid);
    p.drawLine(cell.right(), cell.top(), cell.right(), cell.bottom());
  }
  // The synopsis box under the texts, right of the picture.
  const QRect box(QPoint(row.left() + pictureWidth - 1 - scroll, row.top() + kTextBand), row.bottomRight());
  // Drawn after the cells so that it covers their lower part. Its left edge falls on column 0's
  // grid line: with a width of 120 and no scrolling both are at 119.
  p.fillRect(box, boxFill);
  p.setPen(grid);
  p.setBrush(Qt::NoBrush);
  // drawRect paints its right and bottom lines one pixel beyond the size, hence the -1 to keep
  // them inside.
  p.drawRect(box.adjusted(0, 0, -1, -1));
  p.drawRect(row.adjusted(0, 0, -1, -1));
  p.setPen(synopsisText);
  const QString synopsis = QString::fromStdString(c.content_subtitle + c.synopsis_short + c.synopsis_long);
  DrawWrappedText(p, box.adjusted(3, 3, -3, -3), synopsis);
}

void CClipListView::RefreshPictures() {
  if (style_ != 1) return;
  for (int i = 0; i < topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = topLevelItem(i);
    // Rows already showing a picture are skipped, so repeated calls only check the files still
    // awaited. If loading fails, the mark stays false and the next call tries again.
    if (item->data(0, kPictureRole).toBool()) continue;
    const auto& c = rows_[static_cast<size_t>(item->data(0, Qt::UserRole).toInt())];
    if (!c.thumbnail_uri.empty() && PictureFileIsWhole(c.thumbnail_uri)) UpdateTexts(item, c);
  }
}

// Answers for the first row with the id, and false when there is none.
bool CClipListView::ShowsPicture(std::int32_t contentId) const {
  for (int i = 0; i < topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = topLevelItem(i);
    if (rows_[static_cast<size_t>(item->data(0, Qt::UserRole).toInt())].content_id == contentId)
      return item->data(0, kPictureRole).toBool();
  }
  return false;
}

void CClipListView::SetColours(const std::vector<DWORD>& eighteen) {
  // Exactly 18 are needed, since DrawThumbnailRow indexes up to slot 17 without a check. Any other
  // count leaves the present colours.
  if (eighteen.size() != 18) return;
  colours_ = eighteen;
  if (style_ == 1) setStyleSheet(QString("QTreeWidget { background: %1; }").arg(FromColorRef(colours_[0]).name()));
}

}  // namespace clipshelf
