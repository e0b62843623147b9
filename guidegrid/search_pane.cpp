// The search pane: genre, person and keyword pages on the left, the result list on the
// right, a split bar between them.
#include "guidegrid/guide_windows.h"


#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>

namespace guidegrid {
namespace {

constexpr int kRoleCount = 8;
struct Role {
  const char* name;
  const char* marker;
};
constexpr Role kRoles[kRoleCount] = {{"司会", "<cc"}, {"キャスター、実況", "<yy"}, {"監督", "<dd"},
                                     {"演出", "<ff"}, {"脚本", "<ss"},           {"解説", "<ee"},
                                     {"声の出演", "<vv"}, {"出演", "<pp"}};

constexpr int kValueRole = Qt::UserRole;
constexpr int kListRole = Qt::UserRole + 1;

QString GenreNameText(const GenreEntry& e) { return FromCp932(e.name); }

bool SameMarker(const std::string& a, const char* b) {
  if (a.size() < 3) return false;
  for (int i = 0; i < 3; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A small picture of the genre or role images: a coloured square with the number.
QIcon NumberIcon(int n, QColor color) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setBrush(color);
  p.setPen(color.darker(140));
  p.drawRoundedRect(1, 1, 13, 13, 3, 3);
  p.setPen(Qt::white);
  QFont f;
  f.setPixelSize(9);
  p.setFont(f);
  p.drawText(QRect(1, 1, 14, 14), Qt::AlignCenter, QString::number(n));
  return QIcon(pm);
}

}  // namespace

CSrchBaseWnd::CSrchBaseWnd(CGuideGridCtrl* ctrl) : QWidget(ctrl), ctrl_(ctrl) {
  bar_ = new CSplitBar(this, 200, 3);
  results_ = new QTreeWidget(this);
  results_->setRootIsDecorated(false);
  results_->setSelectionMode(QAbstractItemView::SingleSelection);
  results_->setSelectionBehavior(QAbstractItemView::SelectRows);
  results_->setColumnCount(4);
  results_->setHeaderLabels({QStringLiteral("CH"), QStringLiteral("放送局"), QStringLiteral("放送日時"),
                             QStringLiteral("番組情報")});
  results_->setColumnWidth(0, 50);
  results_->setColumnWidth(1, 100);
  results_->setColumnWidth(2, 140);
  results_->header()->setStretchLastSection(true);  // the last column follows the list's width
  results_->header()->setSectionsClickable(true);
  results_->setAlternatingRowColors(false);
  tabs_ = new QTabWidget(this);
  QFont tabFont(QStringLiteral("ＭＳ Ｐゴシック"));
  tabFont.setPointSizeF(8.5);
  tabs_->setFont(tabFont);
  genreTree_ = new QTreeWidget;
  genreTree_->setHeaderHidden(true);
  personTree_ = new QTreeWidget;
  personTree_->setHeaderHidden(true);
  freePanel_ = new QWidget;
  freePanel_->setAutoFillBackground(true);
  keyword_ = new QLineEdit(freePanel_);
  keyword_->setMaxLength(256);
  searchButton_ = new QPushButton(QStringLiteral("検索"), freePanel_);
  tabs_->addTab(genreTree_, QStringLiteral("ジャンル"));
  tabs_->addTab(personTree_, QStringLiteral("人名"));
  tabs_->addTab(freePanel_, QStringLiteral("フリーキーワード"));
  bar_->SetPanes(tabs_, results_);
  // Dragging is kept within the reservation pane's main window, as for its own bar.
  if (ctrl->Reservations()) bar_->SetLimitWindow(ctrl->Reservations()->MainWindow());

  connect(tabs_, &QTabWidget::currentChanged, this, [this](int) { EmptyResults(); });
  connect(searchButton_, &QPushButton::clicked, this, [this] { KeywordSearch(keyword_->text()); });
  connect(keyword_, &QLineEdit::returnPressed, this, [this] { KeywordSearch(keyword_->text()); });
  connect(genreTree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item, QTreeWidgetItem*) {
    if (!filling_ && item) GenreSearch(item->data(0, kValueRole).toInt());
  });
  connect(personTree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item, QTreeWidgetItem*) {
    if (filling_ || !item) return;
    PersonSearch(reinterpret_cast<const ProgrammeList*>(item->data(0, kListRole).value<quintptr>()));
  });
  connect(results_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
    ctrl_->ShowSearchResult(RowOf(item), false);
  });
  connect(results_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
    ctrl_->ShowSearchResult(RowOf(item), true);
  });
  connect(results_->header(), &QHeaderView::sectionClicked, this, [this](int column) { HeaderClicked(column); });
}

void CSrchBaseWnd::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Colorref(0xB49C9C));
}

void CSrchBaseWnd::resizeEvent(QResizeEvent*) {
  bar_->ParentResized();
  const int w = freePanel_->width();
  keyword_->setGeometry(8, 8, std::max(0, w - 56 - 8), 20);
  searchButton_->setGeometry(w - 48, 8, 40, 20);
}

void CSrchBaseWnd::FillSearchTrees() {
  filling_ = true;
  genreTree_->clear();
  const auto& entries = GuideData().Genres().Entries();
  std::map<char, QTreeWidgetItem*> roots;
  int n = 0;
  for (const auto& e : entries) {
    if (e.code[1] != '*') continue;
    ++n;
    auto* item = new QTreeWidgetItem(genreTree_, {GenreNameText(e)});
    if (n < 12) item->setIcon(0, NumberIcon(n, Colorref(GuideData().Genres().ColorOf(e.code[0]))));
    item->setData(0, kValueRole, (static_cast<int>(e.code[0]) << 16) | e.code[1]);
    roots[e.code[0]] = item;
  }
  auto* none = new QTreeWidgetItem(genreTree_, {QStringLiteral("なし")});
  none->setData(0, kValueRole, ('?' << 16) | '?');
  for (const auto& e : entries) {
    if (e.code[1] == '*') continue;
    auto it = roots.find(e.code[0]);
    if (it == roots.end()) continue;
    auto* child = new QTreeWidgetItem(it->second, {GenreNameText(e)});
    child->setData(0, kValueRole, (static_cast<int>(e.code[0]) << 16) | static_cast<unsigned char>(e.code[1]));
  }
  personTree_->clear();
  QTreeWidgetItem* roles[kRoleCount];
  for (int r = 0; r < kRoleCount; ++r) {
    roles[r] = new QTreeWidgetItem(personTree_, {QString::fromUtf8(kRoles[r].name)});
    if (r + 1 < 9) roles[r]->setIcon(0, NumberIcon(r + 1, QColor(0x66, 0x88, 0xAA)));
    roles[r]->setData(0, kListRole, QVariant::fromValue<quintptr>(0));
  }
  if (!personIndex_) personIndex_ = std::make_unique<CTagProgramIndex>();
  struct Person {
    std::string marker, display, sortKey;
    const ProgrammeList* list;
  };
  std::vector<Person> persons;
  for (const auto& [key, list] : personIndex_->Index()) {
    // "<pp" name ";" reading "pp>": the name is shown, the reading sorts.
    const std::size_t semi = key.find(';');
    Person p;
    p.marker = key.substr(0, 3);
    p.display = key.substr(3, semi == std::string::npos ? std::string::npos : semi - 3);
    p.sortKey = semi == std::string::npos ? p.display : key.substr(semi + 1, key.size() >= semi + 4 ? key.size() - semi - 4 : 0);
    if (p.sortKey.empty()) p.sortKey = p.display;
    p.list = list.get();
    persons.push_back(std::move(p));
  }
  std::sort(persons.begin(), persons.end(), [](const Person& a, const Person& b) { return a.sortKey < b.sortKey; });
  for (auto it = persons.rbegin(); it != persons.rend(); ++it) {
    for (int r = 0; r < kRoleCount; ++r) {
      if (!SameMarker(it->marker, kRoles[r].marker)) continue;
      auto* item = new QTreeWidgetItem({FromCp932(it->display)});
      item->setData(0, kListRole, QVariant::fromValue(reinterpret_cast<quintptr>(it->list)));
      roles[r]->insertChild(0, item);
      break;
    }
  }
  filling_ = false;
}

void CSrchBaseWnd::EmptyResults() {
  results_->clear();
  rows_.clear();
}

void CSrchBaseWnd::DropSearchData() {
  EmptyResults();
  personTree_->clear();  // its items point into the person index
  keywordIndex_.reset();
  genreIndex_.reset();
  personIndex_.reset();
}

void CSrchBaseWnd::AddRows(const ProgrammeList& list) {
  for (const auto& p : list) rows_.push_back(std::make_shared<const FMT::CTVPrg>(*p));
}

std::shared_ptr<const FMT::CTVPrg> CSrchBaseWnd::RowOf(const QTreeWidgetItem* item) const {
  if (!item) return nullptr;
  bool ok = false;
  const int row = item->data(0, kValueRole).toInt(&ok);
  if (!ok || row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
  return rows_[static_cast<std::size_t>(row)];
}

int CSrchBaseWnd::RowPreset(const FMT::CTVPrg& p) const {
  int preset = 0;
  std::string name;
  ctrl_->Stations().GetRuvurStationName(p.stationCode, preset, name);
  return preset == 0 ? -1 : preset;
}

void CSrchBaseWnd::ShowRows() {
  results_->clear();
  const auto channels = ctrl_->Stations().CopyChannelList();
  int row = 0;
  for (const auto& p : rows_) {
    int preset = 0;
    std::string name;
    ctrl_->Stations().GetRuvurStationName(p->stationCode, preset, name);
    QString channel;
    if (preset != 0) {
      for (const auto& s : channels) {
        if (s.preset_number != preset) continue;
        const char* format = s.inputKind == 3 ? "C%u" : s.inputKind == 4 ? "V%u" : s.inputKind == 5 ? "S%u" : nullptr;
        char text[32];
        if (format) std::snprintf(text, sizeof text, format, static_cast<unsigned>(s.channel_number));
        else std::snprintf(text, sizeof text, "TV%d", preset);
        channel = QString::fromLatin1(text);
        break;
      }
    }
    char when[96];
    std::snprintf(when, sizeof when, "%02d/%02d(%s) %02d:%02d - %02d:%02d", p->start.GetMonth(), p->start.GetDay(),
                  WeekdayName(p->start.GetDayOfWeek()), p->start.GetHour(), p->start.GetMinute(), p->end.GetHour(),
                  p->end.GetMinute());
    auto* item = new QTreeWidgetItem(results_, {channel, FromUtf8(name), QString::fromUtf8(when),
                                                FromCp932(GetSearchText(*p))});
    item->setData(0, kValueRole, row++);
  }
}

void CSrchBaseWnd::SortResults(int column, bool descending) {
  auto compare = [&](const std::shared_ptr<const FMT::CTVPrg>& a, const std::shared_ptr<const FMT::CTVPrg>& b) {
    int r = 0;
    switch (column) {
      case 0: {
        const int x = RowPreset(*a), y = RowPreset(*b);
        r = x < y ? -1 : x > y ? 1 : 0;
        break;
      }
      case 1: {
        int pa = 0, pb = 0;
        std::string na, nb;
        ctrl_->Stations().GetRuvurStationName(a->stationCode, pa, na);
        ctrl_->Stations().GetRuvurStationName(b->stationCode, pb, nb);
        r = na.compare(nb);
        break;
      }
      case 2:
        r = a->start < b->start ? -1 : b->start < a->start ? 1 : 0;
        break;
      default:
        r = GetSearchText(*a).compare(GetSearchText(*b));
        break;
    }
    if (descending) r = -r;
    return r < 0;
  };
  std::stable_sort(rows_.begin(), rows_.end(), compare);
  sortColumn_ = column;
  sortDescending_ = descending;
  ShowRows();
}

void CSrchBaseWnd::DefaultSort() {
  SortResults(2, false);
  SortResults(0, false);
}

void CSrchBaseWnd::HeaderClicked(int column) {
  if (column == sortColumn_) SortResults(column, !sortDescending_);
  else SortResults(column, false);
}

void CSrchBaseWnd::KeywordSearch(const QString& keyword) {
  const QString text = keyword.left(256);
  if (text.isEmpty()) return;
  EmptyResults();
  if (!keywordIndex_) keywordIndex_ = std::make_unique<CAllProgramCollector>();
  ProgrammeList found;
  keywordIndex_->FindProgramsByKeyword(text.toStdString(), found);
  if (found.empty()) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("番組表"), QStringLiteral("該当する番組はありませんでした。"),
                    QMessageBox::Ok, results_);
    box.exec();
    return;
  }
  AddRows(found);
  DefaultSort();
}

void CSrchBaseWnd::GenreSearch(int value) {
  EmptyResults();
  if (!genreIndex_) genreIndex_ = std::make_unique<CGenreProgramIndex>(GuideData().GenreCodeTable());
  const char key[3] = {static_cast<char>((value >> 16) & 0xFF), static_cast<char>(value & 0xFF), '\0'};
  if (const ProgrammeList* list = genreIndex_->Find(key)) AddRows(*list);
  DefaultSort();
}

void CSrchBaseWnd::PersonSearch(const ProgrammeList* list) {
  EmptyResults();
  if (list) AddRows(*list);
  DefaultSort();
}

}  // namespace guidegrid
