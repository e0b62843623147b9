// CVELMORATV: the automation object through which the reservation manager drives a
// viewer process (one object per process: the class object is single use). It listens to
// the controller's events and reports the start and end of recordings and the closing of
// the main window through _IVELMORATVEvents.
#pragma once

#include "interface/app_controller.h"
#include "interface/velmora_tv_ids.h"
#include "platform/com/connection_point.h"
#include "viewer/app/main_window_hook.h"

#include <string>

class CVELMORATV final : public pel::CDispatchObject<CVELMORATV, IVELMORATV, IConnectionPointContainer>,
                         public IEventListener {
 public:
  CVELMORATV();
  ~CVELMORATV() override;

  // IVELMORATV
  HRESULT Initialize(DWORD dwDevice) override;
  HRESULT put_Show(DWORD dwCmdShow) override;
  HRESULT put_StartCapture(BSTR* bstrTitle, BSTR* bstrGenre, DWORD dwFormat, DWORD dwLanguage, DATE dStart,
                           DATE dStop, BSTR bstrLeave) override;
  HRESULT StopCapture() override;
  HRESULT LockCapture() override;
  HRESULT UnlockCapture() override;
  HRESULT TileWindow() override;
  HRESULT SetChannel(DWORD dwInput, DWORD dwChannel) override;
  HRESULT PlayVideo(DWORD dwContentID, LONG bFromHead) override;
  HRESULT putref_SwitchOSDOption(LONG nIndex, LONG nOption) override;

  // IConnectionPointContainer
  HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;

  // IEventListener: event 9 fires OnStartCapture or OnStopCapture.
  bool OnEvent(DWORD code, IEventSource* source) override;

  // Invokes the event on every sink in connection order; the HRESULT of the last
  // invocation (S_OK with none connected).
  HRESULT Fire(DISPID id);

 private:
  pel::CConnectionPoint* events_;
  IEventSource* source_ = nullptr;
};

// The process's automation object (null while there is none).
CVELMORATV* GetAutomationObject();

// The countdown dialog of LockCapture: answers 6 (keep the current recording), 7 (stop it)
// or 0 (no answer within the count). The window layer shows a dialog; a test sets its own.
using CountdownPrompt = std::function<int(int resourceId, int seconds)>;
void SetCountdownPrompt(CountdownPrompt prompt);

// What runs (from the event loop) once the client has let go of the automation object:
// the COM start's server ends there even while engine objects of this process (the capture
// graph's filters) are still alive, as they go with the controller. Empty: nothing.
void SetClientGoneHandler(std::function<void()> handler);

// dwLanguage 1, 2, 3 give TV language codes 2, 3, 4; any other value 2.
DWORD TVLanguageCode(DWORD dwLanguage);
