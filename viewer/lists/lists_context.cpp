#include "viewer/lists/lists_context.h"

#include "foundation/channel_table.h"
#include "interface/app_controller.h"
#include "interface/recorder_control.h"

CAppListsContext::CAppListsContext(std::function<void(const std::string&)> setInfoText, IAppController* controller)
    : setInfoText_(std::move(setInfoText)), controller_(controller) {}

IAppController* CAppListsContext::Controller() const { return controller_ ? controller_ : GetAppController(); }

CChannelTable* CAppListsContext::GetChannelTable() {
  IAppController* c = Controller();
  return c ? c->GetChannelTable() : nullptr;
}

bool CAppListsContext::IsRecording() {
  IAppController* c = Controller();
  IRecorderControl* recorder = c ? c->GetRecorder() : nullptr;
  if (!recorder) return false;
  bool recording = false;
  recorder->IsRecording(&recording, nullptr);
  return recording;
}

IPlayGraph* CAppListsContext::GetPlayGraph() {
  IAppController* c = Controller();
  return c ? c->GetPlayGraph() : nullptr;
}

int CAppListsContext::GetDeviceNumber() {
  IAppController* c = Controller();
  return c ? c->GetDeviceNumber() : 0;
}

IEventSource* CAppListsContext::GetEventSource() { return dynamic_cast<IEventSource*>(Controller()); }

void CAppListsContext::SetInfoText(const std::string& text) {
  if (setInfoText_) setInfoText_(text);
}
