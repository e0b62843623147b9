// The guide control: its window with the four panes and the selection they share, the
// skin colour, the host binding and the layout.
#include "guidegrid/guide_windows.h"

#include "guidegrid/guide_registry.h"
#include "platform/win/trace.h"

#include <QPainter>
#include <QPlainTextEdit>

PEL_TRACE_CHANNEL(guidegrid);

namespace guidegrid {
namespace {
CGuideGridCtrl* g_current = nullptr;

QFont GuideFont(double points, bool bold) {
  QFont f(QStringLiteral("ＭＳ Ｐゴシック"));
  f.setPointSizeF(points);
  if (bold) f.setWeight(QFont::Bold);
  return f;
}
}  // namespace

CGuideGridCtrl* CurrentControl() { return g_current; }

CGuideGridCtrl::CGuideGridCtrl() {
  bold_ = GuideFont(9, true);
  regular2_ = GuideFont(9, false);
  regular3_ = GuideFont(9, false);
  client_ = std::make_unique<GuideSchedulerClient>([this](UINT code) { OnSchedulerUpdate(code); });
  g_current = this;
  skin_ = 0x999998;
  ReadSkinName();
  // Window creation: the station table, then the panes.
  stations_.LoadStationSelection();
  rsv_ = new CRsvBaseWnd(this);
  tool_ = new CToolWnd(this);
  rate_ = new CRateBaseWnd(this);
  srch_ = new CSrchBaseWnd(this);
  ShowMainPane(1000);
  resize(1024, 700);
}

CGuideGridCtrl::~CGuideGridCtrl() {
  // The panes go first (they use the client), then the client.
  delete srch_;
  delete rate_;
  delete tool_;
  delete rsv_;
  client_.reset();
  if (g_current == this) g_current = nullptr;
}

void CGuideGridCtrl::ReadSkinName() {
  const auto path = ReadUiResourcePath();
  if (!path) return;
  const std::size_t cut = path->find_last_of("\\/");
  const std::string last = cut == std::string::npos ? *path : path->substr(cut);
  struct Skin {
    const char* name;
    DWORD color;
  };
  static constexpr Skin kSkins[] = {{"シルバー", 0x999998}, {"パープル", 0xAA7979}, {"ホワイト", 0xF6F6F6}};
  for (const auto& s : kSkins)
    if (last.find(s.name) != std::string::npos) {
      skin_ = s.color;
      return;
    }
}

DWORD CGuideGridCtrl::DrawingFill() const {
  if (skin_ == 0x999998) return 0x878787;
  if (skin_ == 0xAA7979) return 0x9E6E6E;
  return 0xE1E1E1;
}

void CGuideGridCtrl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  p.fillRect(rect(), Colorref(DrawingFill()));
}

void CGuideGridCtrl::resizeEvent(QResizeEvent*) { Layout(width(), height()); }

void CGuideGridCtrl::ShowMainPane(int id) {
  rate_->setVisible(id == 1000);
  tool_->DateTabs()->setVisible(id == 1000);
  srch_->setVisible(id == 1001);
  mainPane_ = id;
}

void CGuideGridCtrl::MoveVideoToArea() {
  CComPtr<IGuideHost> host = QueryGuideHost();
  if (!host) return;
  QWidget* area = rsv_->VideoArea();
  const QPoint g = area->mapToGlobal(QPoint(0, 0));
  host->MoveVideoWindow(g.x(), g.y(), g.x() + area->width(), g.y() + area->height());
}

void CGuideGridCtrl::Layout(int cx, int cy) {
  const int h = CToolWnd::kHeight;
  const bool hidden = tool_->VideoButton()->State() == 1;
  if (hidden) {
    rsv_->setGeometry(0, 0, 0, 0);
    tool_->setGeometry(0, 0, cx, h);
    rate_->setGeometry(0, h, cx, std::max(0, cy - h));
    srch_->setGeometry(0, h, cx, std::max(0, cy - h));
    if (CComPtr<IGuideHost> host = QueryGuideHost()) host->MoveVideoWindow(-1, -1, -1, -1);
    return;
  }
  rsv_->setGeometry(5, 5, std::max(0, cx - 10), 248);
  tool_->setGeometry(0, 256, cx, h);
  rate_->setGeometry(0, 256 + h, cx, std::max(0, cy - 256 - h));
  srch_->setGeometry(0, 256 + h, cx, std::max(0, cy - 256 - h));
  MoveVideoToArea();
}

// ---- _DGuideGrid ----

void CGuideGridCtrl::SetAEPGIF(IUnknown* hostUnknown) {
  SetHostSlot(hostUnknown);
  CComPtr<IGuideHost> host = QueryGuideHost();
  if (!host) return;  // stays stored: later users ask again and find nothing
  host->BeginAccess();
  GuideData().ReloadGuideData();
  stations_.LoadStationSelection();
  rate_->Rebuild();
  tool_->FillDateTabs();
  tool_->FillGenreFilter();
  MoveVideoToArea();
  host->EndAccess();
}

void CGuideGridCtrl::UnsetAEPGIF() { SetHostSlot(nullptr); }

long CGuideGridCtrl::UpdateDispOption() { return 0; }

long CGuideGridCtrl::ChangeResource() {
  ReadSkinName();
  rsv_->Reskin();
  update();
  return 0;
}

void CGuideGridCtrl::UpdateEPGParam() {
  GuideData().Genres().LoadColors();
  stations_.LoadStationSelection();
  rate_->ReloadFonts();
  rate_->Rebuild();
  Layout(1, 1);
  Layout(width(), height());
}

// ---- the selection ----

void CGuideGridCtrl::ShowGridProgram(StationDayList* day, GridProgramme* programme, bool show, bool reserve) {
  selection_ = {};
  selection_.gridDay = day;
  selection_.gridProgramme = programme;
  if (day == nullptr || programme == nullptr) return;
  int preset = 0;
  std::string name;
  stations_.GetRuvurStationName(day->header.stationCode, preset, name);
  rsv_->ShowGuideProgram(preset, *programme, show, day->header.editTime, reserve);
  rsv_->List()->Refill();
}

void CGuideGridCtrl::ShowSearchResult(std::shared_ptr<const FMT::CTVPrg> programme, bool reserve) {
  selection_ = {};
  selection_.searchResult = programme;
  rate_->Grid()->ClearHighlight();
  rsv_->List()->Refill();
  if (programme == nullptr) return;
  int preset = 0;
  std::string name;
  stations_.GetRuvurStationName(programme->stationCode, preset, name);
  rsv_->ShowFoundProgram(*programme, preset, reserve);
}

void CGuideGridCtrl::ShowReservation(int index) {
  selection_ = {};
  selection_.reservation = index;
  rate_->Grid()->ClearHighlight();
  const auto& listed = client_->Listed();
  if (index >= 0 && index < static_cast<int>(listed.size())) rsv_->ShowDetail(listed[index], COleDateTime(0.0), nullptr);
}

void CGuideGridCtrl::ClearSelection() {
  selection_ = {};
  rsv_->List()->Refill();
  rsv_->Info()->TimeBox()->clear();
  rsv_->Info()->DetailBox()->clear();
  rsv_->Info()->ReserveButton()->SetState(1);
}

void CGuideGridCtrl::ReshowSelection() {
  if (selection_.gridDay && selection_.gridProgramme) {
    ShowGridProgram(selection_.gridDay, selection_.gridProgramme, true, true);
  } else if (selection_.searchResult) {
    ShowSearchResult(selection_.searchResult, true);
  } else if (selection_.reservation >= 0) {
    const auto& listed = client_->Listed();
    if (selection_.reservation < static_cast<int>(listed.size()))
      client_->ShowInManager(listed[selection_.reservation].index);
  }
}

void CGuideGridCtrl::ReloadGuide() {
  GuideData().ReloadGuideData();
  stations_.LoadStationSelection();
  rate_->Rebuild();
  tool_->FillDateTabs();
  tool_->GenreBox()->hide();
  tool_->FillGenreFilter();
  tool_->GenreBox()->setVisible(width() >= 459);
  tool_->SearchButton()->SetState(0);
  ClearSelection();
  srch_->EmptyResults();
  ShowMainPane(1000);
  rate_->Grid()->update();
  srch_->DropSearchData();
}

void CGuideGridCtrl::OnSchedulerUpdate(UINT code) {
  if (code == pel::scheduler::kGuideUpdated) {
    tool_->ReloadButton()->SetMark(true);
    return;
  }
  rsv_->List()->Fill(client_->ListedReservations());
}

}  // namespace guidegrid
