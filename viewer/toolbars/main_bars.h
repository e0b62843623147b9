// CMainBars: the main window's bars as its creation builds them, in one object: the
// toolbar container (caption button, channel panel, previous / next channel), the sound
// toolbar with its sound-mode button and repeating volume buttons, the display-mode and
// window toolbars for the top bar; the playback, recording and (edition flag only) extra
// toolbars for the bottom bar; the seek slider; the panel and the slider as views of the
// window's play-time model. The window puts the bands into its bars.
#pragma once

#include "viewer/toolbars/channel_panel.h"
#include "viewer/toolbars/repeat_toolbar.h"
#include "viewer/toolbars/seek_slider.h"
#include "viewer/toolbars/skin_toolbar.h"
#include "viewer/toolbars/toolbar_container.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>
#include <vector>

class IAppController;

class CMainBars {
 public:
  // window: the parent of every bar; host: the window's command and tooltip side;
  // provider: published as the process-wide button-state provider while the bars live
  // (null: none published).
  CMainBars(QWidget* window, IToolbarHost* host, IButtonStateProvider* provider, IAppController* controller,
            PlayTimeModel* model, SkinImageLoader loader);
  // Takes the bars away (those their window has not already destroyed).
  ~CMainBars();
  CMainBars(const CMainBars&) = delete;
  CMainBars& operator=(const CMainBars&) = delete;

  // Builds the bars. edition: the edition flag (toolbar 223 and button 436 only with it);
  // autoHideControl: the "auto hide control" setting (button 391 is checked when it is 0).
  // A toolbar whose resource is missing is left out.
  void Create(bool edition, unsigned autoHideControl, QColor panelTextColor = QColor());

  // After a skin change: every toolbar, the panel, the slider, then the container again.
  void ReloadSkin(SkinImageLoader loader, QColor panelTextColor = QColor());

  CToolBarContainer* Container() const { return m_container; }
  CChannelPanel* Panel() const { return m_panel; }
  SeekSlider* Slider() const { return m_slider; }
  RepeatToolbar* Repeat() const { return m_repeat.get(); }
  // The toolbar of that resource number (null when it was not made).
  CSkinToolBar* Bar(int resourceId) const;
  // The bands in order: top (container, 211, 212, 213), bottom (220, 221, 223).
  std::vector<QWidget*> TopBands() const;
  std::vector<QWidget*> BottomBands() const;
  // The screen rectangle of a command's button on any bar (empty when no bar has it):
  // where a refusal's balloon points.
  QRect ButtonScreenRect(int id) const;

 private:
  CSkinToolBar* MakeBar(int resourceId);

  QWidget* m_window;
  IToolbarHost* m_host;
  IButtonStateProvider* m_provider;
  IAppController* m_controller;
  PlayTimeModel* m_model;
  SkinImageLoader m_loader;
  // The bars go with this object (or before it, with their window).
  QPointer<CToolBarContainer> m_container;
  QPointer<CChannelPanel> m_panel;
  QPointer<SeekSlider> m_slider;
  std::unique_ptr<RepeatToolbar> m_repeat;
  std::map<int, QPointer<CSkinToolBar>> m_bars;
};
