// The reservation pane: the video area the viewer places its picture over, the detail
// view of the chosen programme or reservation and the list of the user's reservations.
#include "guidegrid/guide_windows.h"

#include "common/epg_text.h"
#include "platform/win/codepage.h"

#include <QHeaderView>
#include <QMessageBox>
#include <QFontInfo>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTreeWidget>

namespace guidegrid {
namespace {

// The state icon beside the repeat icon, 35 by 16.
QIcon StatusIcon(int state, int repeat) {
  QPixmap pm(35, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  static const QColor stateColors[] = {QColor(0x33, 0x99, 0x33), QColor(0xDD, 0x22, 0x22), QColor(0x88, 0x88, 0x88),
                                       QColor(0x33, 0x66, 0xCC)};
  p.setBrush(stateColors[state & 3]);
  p.setPen(Qt::NoPen);
  p.drawEllipse(3, 3, 10, 10);
  if (repeat > 0) {
    p.setPen(QColor(0x33, 0x33, 0x66));
    QFont f;
    f.setPixelSize(10);
    p.setFont(f);
    static const char* const kinds[] = {"", "週", "月木", "月金", "月土", "毎"};
    p.drawText(QRect(16, 0, 19, 16), Qt::AlignCenter, QString::fromUtf8(kinds[repeat]));
  }
  return QIcon(pm);
}

QString WithLineBreaks(const std::string& utf8) {
  QString s = QString::fromStdString(utf8);
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return s;
}

}  // namespace

// ---- CRsvBaseWnd ----

CRsvBaseWnd::CRsvBaseWnd(CGuideGridCtrl* ctrl) : QWidget(ctrl), ctrl_(ctrl) {
  main_ = new QWidget(this);
  main_->setAutoFillBackground(true);
  QPalette pal = main_->palette();
  pal.setColor(QPalette::Window, Colorref(0xF6F6F6));
  main_->setPalette(pal);
  tv_ = new QWidget(this);
  tv_->setAutoFillBackground(true);
  QPalette tvPal = tv_->palette();
  tvPal.setColor(QPalette::Window, Colorref(0x0F0F0F));
  tv_->setPalette(tvPal);
  tv_->setGeometry(4, 4, 320, 240);
  bar_ = new CSplitBar(main_, 330, 5);
  info_ = new CRsvPrgInfoWnd(main_, ctrl);
  list_ = new CRsvListWnd(main_, ctrl);
  bar_->SetPanes(info_, list_);
  bar_->SetLimitWindow(main_);
}

void CRsvBaseWnd::resizeEvent(QResizeEvent*) {
  tv_->setGeometry(4, 4, 320, 240);
  main_->setGeometry(328, 0, std::max(0, width() - 7 - 328), 244);
  // The panes follow the split bar, which starts at x 330 for the detail view's width.
  bar_->ParentResized();
}

void CRsvBaseWnd::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Colorref(ctrl_->SkinColor()));
}

void CRsvBaseWnd::ShowDetail(const ReservationEntry& e, const COleDateTime& editTime, const std::string* detail) {
  info_->SetTimeText(WithLineBreaks(DetailTimeText(e, editTime)));
  info_->DetailBox()->setPlainText(WithLineBreaks(DetailBodyText(e, editTime, detail)));
}

void CRsvBaseWnd::ShowGuideProgram(int preset, const GridProgramme& g, bool /*show*/, const COleDateTime& editTime,
                                   bool reserve) {
  ReservationEntry e;
  e.channel = preset;
  e.start = g.start;
  e.stop = g.end;
  std::string title, genre, detail;
  pel::Cp932ToUtf8(g.CleanTitle(), title);
  pel::Cp932ToUtf8(std::string(g.genre), genre);
  pel::Cp932ToUtf8(g.CleanDetail(), detail);
  e.title = title;
  e.genre = genre;
  ShowDetail(e, editTime, detail.empty() ? nullptr : &detail);
  if (reserve) ctrl_->Scheduler().ReserveProgramme(e);
}

void CRsvBaseWnd::ShowFoundProgram(const FMT::CTVPrg& p, int preset, bool reserve) {
  ReservationEntry e;
  e.channel = preset;
  e.start = p.start;
  e.stop = p.end;
  std::string title, detail, text = GetSearchText(p);
  pel::Cp932ToUtf8(text, title);
  std::string longText = ruvur::CleanEpgText(p.longText);
  ruvur::ExpandEpgMarks(longText);
  pel::Cp932ToUtf8(longText, detail);
  e.title = title;
  e.genre = p.genreCode;
  ShowDetail(e, p.edited, detail.empty() ? nullptr : &detail);
  if (reserve) ctrl_->Scheduler().ReserveProgramme(e);
}

void CRsvBaseWnd::Reskin() {
  update();
  info_->update();
  list_->update();
}

// ---- CRsvPrgInfoWnd ----

CRsvPrgInfoWnd::CRsvPrgInfoWnd(QWidget* parent, CGuideGridCtrl* ctrl) : QWidget(parent), ctrl_(ctrl) {
  table_ = new CBMBtn(this, QStringLiteral("番組表情報"), QSize(80, 20));
  time_ = new QPlainTextEdit(this);
  time_->setReadOnly(true);
  QFont timeFont(QStringLiteral("ＭＳ ゴシック"));
  // 8.2 points at 96 dots per inch, smaller on a denser screen.
  const int dpi = logicalDpiX();
  timeFont.setPointSizeF((dpi > 0 ? static_cast<int>(96.0 / dpi * 82) : 82) / 10.0);
  timeFont_ = timeFont;
  time_->setFont(timeFont);
  time_->setLineWrapMode(QPlainTextEdit::NoWrap);
  time_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  time_->document()->setDocumentMargin(2);
  detail_ = new QPlainTextEdit(this);
  detail_->setReadOnly(true);
  QFont detailFont(QStringLiteral("ＭＳ ゴシック"));
  detailFont.setPointSizeF(9);
  detail_->setFont(detailFont);
  detail_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  reserve_ = new CTwoStateBtn(this, QStringLiteral("予約確認"), QStringLiteral("この番組を予約"), QSize(168, 30));
  reserve_->SetState(1);
  connect(reserve_, &QAbstractButton::clicked, this, [this] { ctrl_->ReshowSelection(); });
  connect(table_, &QAbstractButton::clicked, this, [this] {
    GuideData().ReloadMttText();
    detail_->setPlainText(FromCp932(GuideData().MttText()).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  });
}

void CRsvPrgInfoWnd::resizeEvent(QResizeEvent*) {
  const int cx = width(), cy = height();
  detail_->setGeometry(0, 30, cx, 160);
  time_->setGeometry(0, 194, 150, std::max(0, cy - 194));
  table_->move(cx - 80, 5);
  reserve_->move(158, 202);
  FitTimeText();
}

void CRsvPrgInfoWnd::SetTimeText(const QString& text) {
  time_->setPlainText(text);
  FitTimeText();
}

void CRsvPrgInfoWnd::FitTimeText() {
  const QStringList lines = time_->toPlainText().split(QLatin1Char('\n'));
  const int margin = 2 * static_cast<int>(time_->document()->documentMargin()) + 2 * time_->frameWidth() + 2;
  const int width = time_->width() - margin, height = time_->height() - margin;
  QFont font = timeFont_;
  int px = QFontInfo(font).pixelSize();
  for (;; --px) {
    font.setPixelSize(px);
    const QFontMetrics fm(font);
    int widest = 0;
    for (const QString& line : lines) widest = std::max(widest, fm.horizontalAdvance(line));
    if (px <= 8 || (widest <= width && static_cast<int>(lines.size()) * fm.lineSpacing() <= height)) break;
  }
  time_->setFont(font);
}

void CRsvPrgInfoWnd::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Colorref(ctrl_->SkinColor()));
  p.setPen(Qt::white);
  p.drawText(QRect(6, 5, width() - 90, 20), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("番組詳細"));
}

// ---- CRsvListWnd ----

CRsvListWnd::CRsvListWnd(QWidget* parent, CGuideGridCtrl* ctrl) : QWidget(parent), ctrl_(ctrl) {
  keyword_ = new CBMBtn(this, QStringLiteral("キーワード予約設定"), QSize(234, 28));
  keyword_->move(50, 10);
  delete_ = new CBMBtn(this, QStringLiteral("予約削除"), QSize(80, 18));
  delete_->SetDisabledMark(true);
  list_ = new QTreeWidget(this);
  list_->setColumnCount(5);
  list_->setHeaderHidden(true);
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setIconSize(QSize(35, 16));
  const int widths[] = {39, 110, 48, 52, 100};
  for (int i = 0; i < 5; ++i) list_->setColumnWidth(i, widths[i]);
  connect(list_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem*, int) { Clicked(); });
  connect(delete_, &QAbstractButton::clicked, this, [this] {
    DeleteSelected();
    list_->setFocus();
    ctrl_->ClearSelection();
  });
  connect(keyword_, &QAbstractButton::clicked, this, [this] {
    if (!ctrl_->Scheduler().OpenKeywordSettings())
      QMessageBox::information(this, QString(), QStringLiteral("キーワード予約設定ダイヤログの起動に失敗しました。"));
  });
  Fill(ctrl_->Scheduler().ListedReservations());
}

void CRsvListWnd::resizeEvent(QResizeEvent*) {
  const int cx = width(), cy = height();
  list_->setGeometry(0, 75, cx, std::max(0, cy - 75));
  int left = cx - 83;
  if (left < 200) left = 200;
  delete_->move(left, 52);
  int others = 0;
  for (int i = 0; i < 4; ++i) others += list_->columnWidth(i);
  list_->setColumnWidth(4, std::max(1, list_->viewport()->width() - others));
}

void CRsvListWnd::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Colorref(ctrl_->SkinColor()));
  p.setPen(Qt::white);
  p.drawText(QRect(6, 46, 180, 24), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("予約一覧"));
}

void CRsvListWnd::Refill() {
  Fill(ctrl_->Scheduler().ListedReservations());
  delete_->SetDisabledMark(true);
}

void CRsvListWnd::Fill(const std::vector<ReservationEntry>& entries) {
  shown_ = entries;
  selected_ = -1;
  list_->clear();
  const auto stations = ctrl_->Stations().CopyChannelList();
  for (const auto& e : shown_) {
    auto* item = new QTreeWidgetItem(list_);
    item->setIcon(0, StatusIcon(StateIcon(e.state), RepeatKind(e.weekFlags)));
    item->setText(1, QString::fromStdString(ReservationTimeText(e)));
    item->setText(2, QString::fromUtf8(QualityName(e.quality)));
    const std::string channel = ReservationChannelText(e.channel, stations);
    if (!channel.empty()) item->setText(3, QString::fromStdString(channel));
    item->setText(4, QString::fromStdString(e.title));
  }
  FitColumns();
  list_->viewport()->update();
}

void CRsvListWnd::FitColumns() {
  if (list_->topLevelItemCount() == 0) return;
  int widths[5] = {39, 39, 39, 39, 0};
  const QFontMetrics fm(list_->font());
  for (int r = 0; r < list_->topLevelItemCount(); ++r)
    for (int c = 0; c < 4; ++c) widths[c] = std::max(widths[c], fm.horizontalAdvance(list_->topLevelItem(r)->text(c)));
  for (int c = 1; c <= 3; ++c) widths[c] += 15;
  widths[4] = list_->viewport()->width() - widths[0] - widths[1] - widths[2] - widths[3] - 1;
  if (widths[4] <= 0) widths[4] = 100;
  for (int c = 0; c < 5; ++c) list_->setColumnWidth(c, widths[c]);
}

void CRsvListWnd::Clicked() {
  QTreeWidgetItem* item = list_->currentItem();
  const int row = item ? list_->indexOfTopLevelItem(item) : -1;
  CRsvBaseWnd* rsv = ctrl_->Reservations();
  if (row < 0) {
    selected_ = -1;
    delete_->SetDisabledMark(true);
    if (rsv) rsv->Info()->ReserveButton()->SetState(1);
    ctrl_->ClearSelection();
    return;
  }
  selected_ = row;
  delete_->SetDisabledMark(false);
  if (rsv) rsv->Info()->ReserveButton()->SetState(0);
  ctrl_->ShowReservation(row);
}

void CRsvListWnd::DeleteSelected() {
  if (selected_ < 0 || selected_ >= static_cast<int>(shown_.size())) return;
  const ReservationEntry entry = shown_[selected_];
  if (entry.state == 3 || entry.state == 1) return;  // recording or about to: left alone
  if (!ctrl_->Scheduler().RemoveReservation(entry))
    QMessageBox::information(this, QString(), QStringLiteral("削除に失敗しました。"));
}

}  // namespace guidegrid
