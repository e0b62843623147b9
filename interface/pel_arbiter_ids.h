// PelArbiter's identities and its automation interfaces, shared by the server and by
// the programs that use it.
#pragma once

#include "platform/com/class_table.h"
#include "platform/com/dispatch.h"

#include <string>

namespace pel::arbiter {

constexpr CLSID CLSID_PelArbiter = pel::MakeGuid("{1F6DD122-522F-42A1-AB79-B3BD788967E6}");
constexpr GUID LIBID_PelArbiter = pel::MakeGuid("{4AA3A2EE-9CAA-4CAF-8357-0029E33FF0FE}");
constexpr GUID APPID_PelArbiter = pel::MakeGuid("{4AA3A2EE-9CAA-4CAF-8357-0029E33FF0FE}");
constexpr IID IID_IPelArbiter = pel::MakeGuid("{4E8520AC-C9B3-4B4D-9B73-75C9CD64F3EE}");
constexpr IID DIID__IPelArbiterEvents = pel::MakeGuid("{7435A3E3-FB4C-493B-A9CE-5793A6EC51E1}");

inline constexpr const char* kClassDescription = "PelArbiter Object";
inline constexpr const char* kProgId = "PelArbiter.PelArbiter.1";
inline constexpr const char* kVersionIndependentProgId = "PelArbiter.PelArbiter";
inline constexpr const char* kAppIdName = "PelArbiter";
inline constexpr const char* kExeName = "PelArbiter.EXE";
inline constexpr const char* kTypeLibName = "PelArbiter";
inline constexpr const char* kTypeLibHelp = "PelArbiter 1.0 タイプ ライブラリ";
inline constexpr const char* kClassHelp = "PelArbiter Class";

// The service.
inline constexpr const char* kServiceName = "PelArbiter";
inline constexpr const char* kServiceDisplayName = "PELORIN Device Manager";
inline constexpr const char* kServiceDescription = "PELORINで使用するデバイスを管理します。";

enum : DISPID {
  DISPID_GetCount = 1,
  DISPID_GetDevicePath,
  DISPID_GetDeviceName,
  DISPID_IsAvailable,
  DISPID_AllocateDevice,
  DISPID_ReleaseDevice,
  DISPID_Update,
};
inline constexpr DISPID DISPID_OnReleaseRequest = 1;

inline const pel::InterfaceInfo& PelArbiterInfo() {
  using pel::ParamDir;
  static const pel::InterfaceInfo info{
      "IPelArbiter",
      IID_IPelArbiter,
      {
          {"GetCount", DISPID_GetCount, DISPATCH_METHOD, {{VT_UI4, ParamDir::Out}}},
          {"GetDevicePath", DISPID_GetDevicePath, DISPATCH_METHOD, {{VT_UI4}, {VT_BSTR, ParamDir::Out}}},
          {"GetDeviceName", DISPID_GetDeviceName, DISPATCH_METHOD, {{VT_UI4}, {VT_BSTR, ParamDir::Out}}},
          {"IsAvailable", DISPID_IsAvailable, DISPATCH_METHOD, {{VT_UI4}, {VT_UI4}, {VT_BOOL, ParamDir::Out}}},
          {"AllocateDevice", DISPID_AllocateDevice, DISPATCH_METHOD, {{VT_UI4}, {VT_UI4}}},
          {"ReleaseDevice", DISPID_ReleaseDevice, DISPATCH_METHOD, {{VT_UI4}}},
          {"Update", DISPID_Update, DISPATCH_METHOD, {}},
      }};
  return info;
}

// nIndex travels as VT_I4, pbReleased as VT_BOOL by reference.
inline const pel::InterfaceInfo& PelArbiterEventsInfo() {
  using pel::ParamDir;
  static const pel::InterfaceInfo info{"_IPelArbiterEvents",
                                       DIID__IPelArbiterEvents,
                                       {{"OnReleaseRequest",
                                         DISPID_OnReleaseRequest,
                                         DISPATCH_METHOD,
                                         {{VT_I4}, {VT_BOOL, ParamDir::InOut}}}}};
  return info;
}

// Makes the interfaces known to this process (with a typed proxy for IPelArbiter) and
// registers the class (in this process) with serverCommand as its LocalServer32 command.
void RegisterPelArbiterClass(const std::string& serverCommand);
// What a client of the arbiter registers in its own process: the class as the registry
// knows it (RegisterPelArbiterClass with its LocalServer32), or, when the registry has no
// such class, the interfaces alone. False in that second case.
bool RegisterPelArbiterForClients();

}  // namespace pel::arbiter

// The arbiter's dual interface, in slot order after IDispatch's.
struct IPelArbiter : IDispatch {
  static constexpr IID kIid = pel::arbiter::IID_IPelArbiter;
  using Base = IDispatch;
  virtual HRESULT GetCount(ULONG* pnCount) = 0;
  virtual HRESULT GetDevicePath(ULONG nIndex, BSTR* pbstrDevicePath) = 0;
  virtual HRESULT GetDeviceName(ULONG nIndex, BSTR* pbstrDeviceName) = 0;
  virtual HRESULT IsAvailable(ULONG nIndex, ULONG nPriority, VARIANT_BOOL* pbAvailable) = 0;
  virtual HRESULT AllocateDevice(ULONG nIndex, ULONG nPriority) = 0;
  virtual HRESULT ReleaseDevice(ULONG nIndex) = 0;
  virtual HRESULT Update() = 0;
};
