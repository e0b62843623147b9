// What the TV view and its on-screen display ask of the main window around them. The
// main window implements it in a few lines; tests give a fake.
#pragma once

#include "platform/win/types.h"

#include <QPoint>

class IAppController;
class QWidget;

class ITVViewSite {
 public:
  virtual ~ITVViewSite() = default;
  // The application controller (may be null before the engines exist).
  virtual IAppController* Controller() = 0;
  // The main window's widget (the view's parent; its client coordinates are the view's).
  virtual QWidget* MainWidget() = 0;
  // A WM_COMMAND posted to the main window.
  virtual void PostCommand(int id) = 0;
  // Left button down on the video in the TV and mini TV modes: move the main window.
  virtual void StartWindowDrag(const QPoint& globalPos) = 0;
  // Right button up on the video (not in guide mode): the main window's context menu.
  virtual void OpenContextMenu(const QPoint& globalPos) = 0;
  // The client height of the main window's control bar (0 without one).
  virtual int ControlBarHeight() = 0;
  // The current recording quality choice (0 high ... 6 user preset 3).
  virtual int RecordingQuality() = 0;
  // The planned length of the running recording in minutes (-1 when none runs).
  virtual int PlannedRecordingMinutes() = 0;
  // The page's calls on window.external, for the automation object.
  virtual void SetChannel(DWORD inputKind, DWORD channel) = 0;
  virtual void PlayVideo(DWORD contentId, bool fromHead) = 0;
  virtual void SwitchOSDOption(LONG row, LONG item) = 0;
};
