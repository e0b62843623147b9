// The main window's side of the bars: CFrameBars builds them in the window's creation,
// puts their bands into the window's rows, sends their buttons' commands through the
// window's message map, and answers what the frame asks of its toolbars. The images come
// from the skin library; the play-time model is the window's, published for the other
// views of the play time (the on-screen display).
#pragma once

#include "viewer/frame/main_window.h"
#include "viewer/toolbars/main_bars.h"

#include <QObject>

class CUIResource;

#include <functional>
#include <memory>
#include <string>

class CFrameBars final : public QObject, public IFrameToolbars, public IToolbarHost {
 public:
  explicit CFrameBars(CMainWindow& window);
  ~CFrameBars() override;

  // The bars, their bands and the views of the play time; the window then asks this object
  // for its toolbars. provider: the window's button looks (null: none). The images come
  // from loader, the panel's text colour is panelText (invalid: the panel's own).
  void Create(std::unique_ptr<IButtonStateProvider> provider, SkinImageLoader loader, QColor panelText = QColor());
  // The same with the skin library's configured skin.
  void Create(std::unique_ptr<IButtonStateProvider> provider);
  // After a skin change: every bar from the new skin.
  void ReloadSkin(SkinImageLoader loader, QColor panelText = QColor());
  // The same from the skin library's configured skin.
  void ReloadSkin();

  // Where the buttons' tooltips come from (the hot-key table's command tooltips); none
  // until set.
  void SetToolTipSource(std::function<std::string(int id)> source) { m_tips = std::move(source); }

  CMainBars& Bars() { return *m_bars; }
  PlayTimeModel& Model() { return m_model; }

  // IToolbarHost
  void SendCommand(int id) override;
  std::string GetToolTipText(int id) override;

  // IFrameToolbars
  bool GetButtonRect(int toolbar, int button, QRect& buttonRect, QRect& toolbarRect) override;
  bool IsButtonChecked(int toolbar, int button) override;
  void SetButtonChecked(int toolbar, int button, bool checked) override;
  void HideButton(int toolbar, int button, bool hide) override;
  void EnableButton(int toolbar, int button, bool enabled) override;
  void Repaint(int toolbar) override;
  void FitBand(int toolbar) override;
  void PressButton(int toolbar, int button) override;
  void RefreshInfoPanel() override;
  void ShowSeekSlider(bool shown) override;
  void AdvanceTimeDisplay() override;
  void StartTimeDisplay() override;

 private:
  CSkinToolBar* Bar(int toolbar) const { return m_bars ? m_bars->Bar(toolbar) : nullptr; }
  void Detach();

  CMainWindow& m_window;
  std::unique_ptr<CUIResource> m_skin;
  std::unique_ptr<IButtonStateProvider> m_provider;
  PlayTimeModel m_model;
  std::unique_ptr<CMainBars> m_bars;
  std::function<std::string(int)> m_tips;
  bool m_attached = false;
  // The window timer being served (the playback timer outside the timers).
  UINT_PTR m_timer = kTimerPlayback;
};

// Steps 9 to 18 of the window's creation: makes the bars (owned by the window's widget,
// drawn from the configured skin) and hands them to the window.
CFrameBars* InstallMainBars(CMainWindow& window);
// Where the window's bars take their buttons' looks from (the command table); none: the
// pointer alone decides. Set before the window is created.
using ButtonStateSource = std::function<std::unique_ptr<IButtonStateProvider>(CMainWindow& window)>;
ButtonStateSource& MainBarsButtonStates();
// Where the buttons' tooltips come from when the bars have no source of their own (the
// command labels with their shortcuts); none: no tooltips.
using ToolTipSource = std::function<std::string(int id)>;
ToolTipSource& MainBarsToolTips();
// The images the window's bars are drawn from; unset, the skin library's configured skin.
SkinImageLoader& MainBarsSkinLoader();
