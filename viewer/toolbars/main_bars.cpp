#include "viewer/toolbars/main_bars.h"

CMainBars::CMainBars(QWidget* window, IToolbarHost* host, IButtonStateProvider* provider, IAppController* controller,
                     PlayTimeModel* model, SkinImageLoader loader)
    : m_window(window), m_host(host), m_provider(provider), m_controller(controller), m_model(model),
      m_loader(std::move(loader)) {}

CMainBars::~CMainBars() {
  if (m_model) {
    if (m_panel) m_model->RemoveView(m_panel);
    if (m_slider) m_model->RemoveView(m_slider);
  }
  if (m_provider && GetButtonStateProvider() == m_provider) SetButtonStateProvider(nullptr);
  m_repeat.reset();
  delete m_slider.data();
  for (auto& [id, bar] : m_bars) delete bar.data();
  delete m_container.data();
}

CSkinToolBar* CMainBars::MakeBar(int resourceId) {
  auto* bar = new CSkinToolBar(m_window);
  if (!bar->Create(resourceId, m_host, m_loader)) {
    delete bar;
    return nullptr;
  }
  m_bars[resourceId] = bar;
  return bar;
}

void CMainBars::Create(bool edition, unsigned autoHideControl, QColor panelTextColor) {
  // The window's looks for every skinned toolbar.
  if (m_provider) SetButtonStateProvider(m_provider);

  m_container = new CToolBarContainer(m_window);
  CSkinToolBar* caption = MakeBar(kToolbarCaption);
  m_panel = new CChannelPanel(m_controller, m_model, m_loader, m_container);
  if (panelTextColor.isValid()) m_panel->ReloadSkin(nullptr, panelTextColor);
  CSkinToolBar* channel = MakeBar(kToolbarChannel);
  if (caption) m_container->AddPane(0, caption);
  m_container->AddPane(caption ? 1 : 0, m_panel);
  if (channel) m_container->AddPane(2, channel);

  if (CSkinToolBar* sound = MakeBar(kToolbarSound)) {
    sound->AddButton(kButtonSoundMode, kSoundModeGroups);
    m_repeat = std::make_unique<RepeatToolbar>(m_host);
    m_repeat->Attach(sound);
    m_repeat->AddRepeatCommand(362);
    m_repeat->AddRepeatCommand(363);
  }
  MakeBar(kToolbarMode);
  if (CSkinToolBar* win = MakeBar(kToolbarWindow)) {
    win->SetDropDown(381);
    win->CheckButton(391, autoHideControl == 0);
  }
  if (CSkinToolBar* playback = MakeBar(kToolbarPlayback)) {
    playback->SetDropDown(441);
    if (!edition) playback->DeleteButton(436);
  }
  if (CSkinToolBar* recording = MakeBar(kToolbarRecording)) {
    recording->SetDropDown(439);
    recording->AddButton(kButtonRecQuality, kRecQualityGroups, 4);
    recording->SetDropDown(kButtonRecQuality);
  }
  if (edition) MakeBar(kToolbarEdition);

  m_slider = new SeekSlider(m_model, m_loader, m_window);
  if (m_model) {
    m_model->AddView(m_slider);
    m_model->AddView(m_panel);
  }
  m_panel->UpdateText();
}

void CMainBars::ReloadSkin(SkinImageLoader loader, QColor panelTextColor) {
  if (loader) m_loader = std::move(loader);
  for (auto& [id, bar] : m_bars)
    if (bar) bar->ReloadImages(m_loader);
  if (m_panel) {
    m_panel->ReloadSkin(m_loader, panelTextColor);
    m_panel->UpdateText();
  }
  if (m_slider) m_slider->ReloadSkin(m_loader);
  if (m_container) m_container->Relayout();
}

CSkinToolBar* CMainBars::Bar(int resourceId) const {
  auto it = m_bars.find(resourceId);
  return it == m_bars.end() ? nullptr : it->second.data();
}

std::vector<QWidget*> CMainBars::TopBands() const {
  std::vector<QWidget*> bands;
  if (m_container) bands.push_back(m_container.data());
  for (int id : {kToolbarSound, kToolbarMode, kToolbarWindow})
    if (CSkinToolBar* bar = Bar(id)) bands.push_back(bar);
  return bands;
}

std::vector<QWidget*> CMainBars::BottomBands() const {
  std::vector<QWidget*> bands;
  for (int id : {kToolbarPlayback, kToolbarRecording, kToolbarEdition})
    if (CSkinToolBar* bar = Bar(id)) bands.push_back(bar);
  return bands;
}

QRect CMainBars::ButtonScreenRect(int id) const {
  for (const auto& [res, bar] : m_bars) {
    if (!bar) continue;
    const QRect r = bar->ButtonRect(id);
    if (!r.isEmpty()) return QRect(bar->mapToGlobal(r.topLeft()), r.size());
  }
  return {};
}
