// What the viewer's lists (the on-screen video list, the video-list control host and the
// programme list) need of the viewer around them: the channel table, whether a recording
// runs, the player, the device number, the controller's event source and the TV view's
// info bar. The TV view hands one of these to each list; CAppListsContext gives it from
// the application controller in a few lines.
#pragma once

#include "platform/win/types.h"

#include <functional>
#include <string>

class CChannelTable;
class IPlayGraph;
class IEventSource;
class IAppController;

class IListsContext {
 public:
  virtual ~IListsContext() = default;
  // The channel table, or null while there is none.
  virtual CChannelTable* GetChannelTable() = 0;
  // The recorder's answer to "is a recording running"; false without a recorder.
  virtual bool IsRecording() = 0;
  // The player, or null while there is none.
  virtual IPlayGraph* GetPlayGraph() = 0;
  // The viewer's device number (the tuner the video-list control is told).
  virtual int GetDeviceNumber() = 0;
  // Where listeners of the controller's viewer events register; may be null.
  virtual IEventSource* GetEventSource() = 0;
  // Shows text in the TV view's info bar (and its tooltip).
  virtual void SetInfoText(const std::string& text) = 0;
};

// The context over the application controller (GetAppController() when controller is
// null at the time of each call) and the TV view's info-bar setter.
class CAppListsContext final : public IListsContext {
 public:
  explicit CAppListsContext(std::function<void(const std::string&)> setInfoText = {},
                            IAppController* controller = nullptr);
  CChannelTable* GetChannelTable() override;
  bool IsRecording() override;
  IPlayGraph* GetPlayGraph() override;
  int GetDeviceNumber() override;
  IEventSource* GetEventSource() override;
  void SetInfoText(const std::string& text) override;

 private:
  IAppController* Controller() const;
  std::function<void(const std::string&)> setInfoText_;
  IAppController* controller_;
};
