// The viewer's automation object: its identities and interfaces, shared by the viewer
// and by the programs that drive it (the reservation manager).
#pragma once

#include "platform/com/class_table.h"
#include "platform/com/dispatch.h"

namespace pel::viewer {

constexpr CLSID CLSID_VELMORATV = pel::MakeGuid("{29B6BDF1-7A99-47A5-B235-7D868D9A7727}");
constexpr GUID LIBID_PELORINLib = pel::MakeGuid("{EF6128A2-ACD3-4F73-989D-659DC01DE057}");
constexpr IID IID_IVELMORATV = pel::MakeGuid("{30785D72-1F0C-4391-A497-B9BB82BC4CD7}");
constexpr IID DIID__IVELMORATVEvents = pel::MakeGuid("{3C20E30C-3317-456C-A965-FD9CAC624AF3}");

enum : DISPID {
  DISPID_Initialize = 1,
  DISPID_Show,
  DISPID_StartCapture,
  DISPID_StopCapture,
  DISPID_LockCapture,
  DISPID_UnlockCapture,
  DISPID_TileWindow,
  DISPID_SetChannel,
  DISPID_PlayVideo,
  DISPID_SwitchOSDOption,
};

enum : DISPID {
  DISPID_OnStartCapture = 1,
  DISPID_OnStopCapture,
  DISPID_OnWindowClosed,
};

// Show and StartCapture are property puts, SwitchOSDOption a put by reference; DWORD
// arguments travel as VT_UI4, the flag of PlayVideo as VT_I4.
inline const pel::InterfaceInfo& VelmoraTvInfo() {
  using pel::ParamDir;
  static const pel::InterfaceInfo info{
      "IVELMORATV",
      IID_IVELMORATV,
      {
          {"Initialize", DISPID_Initialize, DISPATCH_METHOD, {{VT_UI4}}},
          {"Show", DISPID_Show, DISPATCH_PROPERTYPUT, {{VT_UI4}}},
          {"StartCapture", DISPID_StartCapture, DISPATCH_PROPERTYPUT,
           {{VT_BSTR, ParamDir::InOut}, {VT_BSTR, ParamDir::InOut}, {VT_UI4}, {VT_UI4}, {VT_DATE}, {VT_DATE},
            {VT_BSTR}}},
          {"StopCapture", DISPID_StopCapture, DISPATCH_METHOD, {}},
          {"LockCapture", DISPID_LockCapture, DISPATCH_METHOD, {}},
          {"UnlockCapture", DISPID_UnlockCapture, DISPATCH_METHOD, {}},
          {"TileWindow", DISPID_TileWindow, DISPATCH_METHOD, {}},
          {"SetChannel", DISPID_SetChannel, DISPATCH_METHOD, {{VT_UI4}, {VT_UI4}}},
          {"PlayVideo", DISPID_PlayVideo, DISPATCH_METHOD, {{VT_UI4}, {VT_I4}}},
          {"SwitchOSDOption", DISPID_SwitchOSDOption, DISPATCH_PROPERTYPUTREF, {{VT_I4}, {VT_I4}}},
      }};
  return info;
}

inline const pel::InterfaceInfo& VelmoraTvEventsInfo() {
  static const pel::InterfaceInfo info{"_IVELMORATVEvents",
                                       DIID__IVELMORATVEvents,
                                       {{"OnStartCapture", DISPID_OnStartCapture, DISPATCH_METHOD, {}},
                                        {"OnStopCapture", DISPID_OnStopCapture, DISPATCH_METHOD, {}},
                                        {"OnWindowClosed", DISPID_OnWindowClosed, DISPATCH_METHOD, {}}}};
  return info;
}

}  // namespace pel::viewer

// The viewer's dual interface, in slot order after IDispatch's.
struct IVELMORATV : IDispatch {
  static constexpr IID kIid = pel::viewer::IID_IVELMORATV;
  using Base = IDispatch;
  virtual HRESULT Initialize(DWORD dwDevice) = 0;
  virtual HRESULT put_Show(DWORD dwCmdShow) = 0;
  virtual HRESULT put_StartCapture(BSTR* bstrTitle, BSTR* bstrGenre, DWORD dwFormat, DWORD dwLanguage,
                                   DATE dStart, DATE dStop, BSTR bstrLeave) = 0;
  virtual HRESULT StopCapture() = 0;
  virtual HRESULT LockCapture() = 0;
  virtual HRESULT UnlockCapture() = 0;
  virtual HRESULT TileWindow() = 0;
  virtual HRESULT SetChannel(DWORD dwInput, DWORD dwChannel) = 0;
  virtual HRESULT PlayVideo(DWORD dwContentID, LONG bFromHead) = 0;
  virtual HRESULT putref_SwitchOSDOption(LONG nIndex, LONG nOption) = 0;
};
