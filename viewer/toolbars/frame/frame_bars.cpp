#include "viewer/toolbars/frame/frame_bars.h"

#include "interface/settings.h"
#include "viewer/frame/window_place.h"
#include "viewer/skin/skin_library.h"

#include "platform/win/messages.h"

#include <QPointer>
#include <QWidget>

namespace {

SkinImageLoader LoaderOf(const CUIResource* skin) {
  return [skin](int id) { return skin ? skin->LoadBitmap(id) : QImage(); };
}

QColor PanelTextOf(const CUIResource* skin) {
  QColor colour;
  if (skin && skin->GetPanelTextColor(colour)) return colour;
  return {};
}

}  // namespace

CFrameBars::CFrameBars(CMainWindow& window)
    : QObject(window.Widget()), m_window(window), m_model(nullptr) {}

CFrameBars::~CFrameBars() {
  Detach();
  m_bars.reset();
}

void CFrameBars::Detach() {
  if (!m_attached) return;
  m_attached = false;
  if (m_window.Toolbars() == this) m_window.SetToolbars(nullptr);
  if (GetMainPlayTimeModel() == &m_model) SetMainPlayTimeModel(nullptr);
}

void CFrameBars::Create(std::unique_ptr<IButtonStateProvider> provider) {
  m_skin = std::make_unique<CUIResource>();
  Create(std::move(provider), LoaderOf(m_skin.get()), PanelTextOf(m_skin.get()));
}

void CFrameBars::Create(std::unique_ptr<IButtonStateProvider> provider, SkinImageLoader loader, QColor panelText) {
  QWidget* widget = m_window.Widget();
  m_provider = std::move(provider);
  m_bars = std::make_unique<CMainBars>(widget, this, m_provider.get(), nullptr, &m_model, std::move(loader));
  // "auto hide control" 0: the bars stay, button 391 checked.
  const DWORD autoHide = QueryUserSetting(pel::reg::kAutoHideControl.name,
                                          static_cast<DWORD>(GetSettings().defaultAutoHideControl));
  m_bars->Create(m_window.Veru(), autoHide, panelText);
  m_bars->Panel()->SetChannelMenu(m_window.ChannelMenu());
  for (QWidget* band : m_bars->TopBands()) m_window.AddBand(kTopRebarId, band);
  for (QWidget* band : m_bars->BottomBands()) m_window.AddBand(kBottomRebarId, band);
  // The slider takes the room the bottom row leaves (as its maximised band).
  m_bars->Slider()->setMinimumWidth(240);
  m_window.AddBand(kBottomRebarId, m_bars->Slider());
  ShowSeekSlider(false);
  SetMainPlayTimeModel(&m_model);
  m_window.SetToolbars(this);
  m_attached = true;
  // The window lets its widget (and these bars with it) go after its destruction: from
  // then on the bars neither answer for the window nor reach it.
  QPointer<CFrameBars> self(this);
  m_window.AddMessageHook(WM_DESTROY, [self](UINT, WPARAM, LPARAM, bool& handled) -> LRESULT {
    if (self) self->Detach();
    handled = false;
    return 0;
  });
  // Which of the window's timers asks the time display to advance.
  m_window.AddMessageHook(WM_TIMER, [self](UINT, WPARAM id, LPARAM, bool& handled) -> LRESULT {
    if (self) self->m_timer = id;
    handled = false;
    return 0;
  });
}

void CFrameBars::ReloadSkin(SkinImageLoader loader, QColor panelText) {
  if (!m_bars) return;
  m_bars->ReloadSkin(std::move(loader), panelText);
  m_window.UpdateLayout();
}

void CFrameBars::ReloadSkin() {
  RefreshUIResourcePath();
  auto skin = std::make_unique<CUIResource>();
  ReloadSkin(LoaderOf(skin.get()), PanelTextOf(skin.get()));
  m_skin = std::move(skin);
}

void CFrameBars::SendCommand(int id) {
  if (m_attached) m_window.Command(id);
}

std::string CFrameBars::GetToolTipText(int id) {
  if (m_tips) return m_tips(id);
  return MainBarsToolTips() ? MainBarsToolTips()(id) : std::string();
}

bool CFrameBars::GetButtonRect(int toolbar, int button, QRect& buttonRect, QRect& toolbarRect) {
  CSkinToolBar* bar = Bar(toolbar);
  if (!bar || !bar->isVisible()) return false;
  const QRect r = bar->ButtonRect(button);
  if (r.isEmpty()) return false;
  buttonRect = QRect(bar->mapToGlobal(r.topLeft()), r.size());
  toolbarRect = QRect(bar->mapToGlobal(QPoint(0, 0)), bar->size());
  return true;
}

bool CFrameBars::IsButtonChecked(int toolbar, int button) {
  CSkinToolBar* bar = Bar(toolbar);
  return bar && bar->IsChecked(button);
}

void CFrameBars::SetButtonChecked(int toolbar, int button, bool checked) {
  if (CSkinToolBar* bar = Bar(toolbar)) bar->CheckButton(button, checked);
}

void CFrameBars::HideButton(int toolbar, int button, bool hide) {
  if (CSkinToolBar* bar = Bar(toolbar)) bar->HideButton(button, hide);
}

void CFrameBars::EnableButton(int toolbar, int button, bool enabled) {
  if (CSkinToolBar* bar = Bar(toolbar)) bar->EnableButton(button, enabled);
}

void CFrameBars::Repaint(int toolbar) {
  if (CSkinToolBar* bar = Bar(toolbar)) bar->update();
  // The panel shows the mode and the station with the caption button's bar.
  if (toolbar == kToolbarCaption && m_bars->Panel()) m_bars->Panel()->update();
}

void CFrameBars::FitBand(int toolbar) {
  CSkinToolBar* bar = Bar(toolbar);
  if (!bar) return;
  bar->updateGeometry();
  if (bar->parentWidget() == m_bars->Container()) m_bars->Container()->Relayout();
  m_window.UpdateLayout();
}

void CFrameBars::PressButton(int toolbar, int button) {
  if (CSkinToolBar* bar = Bar(toolbar)) bar->Click(button);
}

void CFrameBars::RefreshInfoPanel() {
  if (m_bars && m_bars->Panel()) m_bars->Panel()->UpdateText();
}

void CFrameBars::ShowSeekSlider(bool shown) {
  if (!m_bars || !m_bars->Slider()) return;
  m_bars->Slider()->setVisible(shown);
  m_window.UpdateLayout();
}

void CFrameBars::AdvanceTimeDisplay() {
  // The playback timer moves the position on; the recording tick starts the views' time
  // again (they show the recording's elapsed time).
  const UINT_PTR timer = m_timer;
  m_timer = kTimerPlayback;
  if (timer == kTimerRecording)
    m_model.NotifyReset();
  else
    m_model.Refresh();
}

void CFrameBars::StartTimeDisplay() {
  m_model.RefreshDuration();
  m_model.Refresh();
}

CFrameBars* InstallMainBars(CMainWindow& window) {
  auto* bars = new CFrameBars(window);
  std::unique_ptr<IButtonStateProvider> provider = MainBarsButtonStates() ? MainBarsButtonStates()(window) : nullptr;
  if (MainBarsSkinLoader())
    bars->Create(std::move(provider), MainBarsSkinLoader());
  else
    bars->Create(std::move(provider));
  return bars;
}

ToolTipSource& MainBarsToolTips() {
  static ToolTipSource source;
  return source;
}

ButtonStateSource& MainBarsButtonStates() {
  static ButtonStateSource source;
  return source;
}

SkinImageLoader& MainBarsSkinLoader() {
  static SkinImageLoader loader;
  return loader;
}
