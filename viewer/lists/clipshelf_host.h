// The host of the video-list control in the video-list display mode: a child window of
// the TV view that creates the ClipShelf control by its CLSID through the platform's
// control host, tells it the tuner number and the skin, hears its Notify events on a
// sink, plays what the user chose and tells the other viewers when the recordings changed.
#pragma once

#include "interface/app_controller.h"
#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"
#include "platform/win/hresult.h"
#include "platform/win/types.h"

#include <QWidget>

#include <cstdint>
#include <vector>

class IListsContext;

// The content ids of a play request's first argument (a VT_ARRAY | VT_VARIANT of VT_I4,
// one dimension, lower to upper bound). E_INVALIDARG for anything else; the array
// call's error when one fails; ids is left empty then.
HRESULT PlayRequestIds(const VARIANT* selection, std::vector<DWORD>& ids);

// The TV view reaches SetPalette and UpdateContents also by name (they are invokable).
class CClipShelfHost : public QWidget, private IEventListener {
  Q_OBJECT
 public:
  // Creates the control (see the constructor's steps in the source). context must outlive
  // the window.
  explicit CClipShelfHost(IListsContext* context, QWidget* parent = nullptr);
  ~CClipShelfHost() override;

  // _DClipShelf::SetPalette; logs when the control has no dispatch interface.
  Q_INVOKABLE void SetPalette();
  // _DClipShelf::UpdateContents (a StateBoard broadcast "recordings changed" arrived).
  Q_INVOKABLE void UpdateContents();
  // The Notify handler: code 2 broadcasts "recordings changed" to every viewer; code 1
  // opens the selection in the player and starts it. S_OK, or the failure of a
  // malformed play request (nothing played).
  HRESULT OnNotify(long code, const VARIANT* param1, const VARIANT* param2);

  // What the window holds (for its owner and the tests); null when the control is missing.
  IDispatch* Control() const { return dispatch_.Get(); }
  QWidget* ControlWindow() const { return controlWindow_; }

 private:
  class CEventSink;
  bool OnEvent(DWORD code, IEventSource* source) override;
  HRESULT Call(DISPID id, VARIANT* argument = nullptr);

  IListsContext* context_;
  CComPtr<IUnknown> control_;
  CComPtr<IDispatch> dispatch_;
  CEventSink* sink_ = nullptr;  // one reference of ours while set
  DWORD cookie_ = 0;
  QWidget* controlWindow_ = nullptr;
  IEventSource* listening_ = nullptr;
};
