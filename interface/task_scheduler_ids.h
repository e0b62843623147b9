// The reservation manager's identities and its automation interfaces, shared by the
// server and by the programs that use it (the viewer, the guide grid, the link library).
#pragma once

#include "platform/com/class_table.h"
#include "platform/com/dispatch.h"

namespace pel::scheduler {

constexpr CLSID CLSID_TaskScheduler = pel::MakeGuid("{5CE24160-2082-4A94-A7DE-AA12A0EA0DBA}");
constexpr GUID LIBID_QUILLONLib = pel::MakeGuid("{94F7189A-98D0-40C7-8019-AA81FF309B09}");
constexpr IID IID_ITaskScheduler = pel::MakeGuid("{01BA985A-9F26-4376-B652-7F715093446A}");
constexpr IID DIID_ITaskSchedulerEvents = pel::MakeGuid("{3BB6E6CD-D7FF-4157-BB53-3140716F8E70}");

// The argument of ITaskSchedulerEvents::Update.
enum TaskUpdateCode : UINT {
  kTaskListChanged = 1,
  kTaskStateChanged = 2,
  kTaskRemoved = 3,
  kTaskRecorded = 4,
  kGuideUpdated = 5,
};

enum : DISPID {
  DISPID_Add = 1,
  DISPID_Remove,
  DISPID_GetNumOfTask,
  DISPID_GetTask,
  DISPID_Replace,
  DISPID_Reserve,
  DISPID_Select,
  DISPID_Search,
  DISPID_Reload,
  DISPID_GetProcessID,
  DISPID_RunTV,
};
inline constexpr DISPID DISPID_Update = 1;

inline const pel::InterfaceInfo& TaskSchedulerInfo() {
  using pel::ParamDir;
  static const pel::InterfaceInfo info{
      "ITaskScheduler",
      IID_ITaskScheduler,
      {
          {"Add", DISPID_Add, DISPATCH_METHOD,
           {{VT_BSTR}, {VT_BSTR}, {VT_DATE}, {VT_DATE}, {VT_I4}, {VT_I4}, {VT_I4}, {VT_I4}, {VT_I4},
            {VT_I4}, {VT_I4, ParamDir::Out}}},
          {"Remove", DISPID_Remove, DISPATCH_METHOD, {{VT_I4}}},
          {"GetNumOfTask", DISPID_GetNumOfTask, DISPATCH_METHOD, {{VT_I4, ParamDir::Out}}},
          {"GetTask", DISPID_GetTask, DISPATCH_METHOD,
           {{VT_I4}, {VT_BSTR, ParamDir::Out}, {VT_BSTR, ParamDir::Out}, {VT_DATE, ParamDir::Out},
            {VT_DATE, ParamDir::Out}, {VT_I4, ParamDir::Out}, {VT_I4, ParamDir::Out},
            {VT_I4, ParamDir::Out}, {VT_I4, ParamDir::Out}, {VT_I4, ParamDir::Out},
            {VT_I4, ParamDir::Out}, {VT_I4, ParamDir::Out}, {VT_I4, ParamDir::Out}}},
          {"Replace", DISPID_Replace, DISPATCH_METHOD,
           {{VT_I4}, {VT_BSTR}, {VT_BSTR}, {VT_DATE}, {VT_DATE}, {VT_I4}, {VT_I4}, {VT_I4}, {VT_I4},
            {VT_I4}, {VT_I4}}},
          {"Reserve", DISPID_Reserve, DISPATCH_METHOD,
           {{VT_BSTR}, {VT_BSTR}, {VT_DATE}, {VT_DATE}, {VT_I4}, {VT_I4}}},
          {"Select", DISPID_Select, DISPATCH_METHOD, {{VT_I4}}},
          {"Search", DISPID_Search, DISPATCH_METHOD, {}},
          {"Reload", DISPID_Reload, DISPATCH_METHOD, {}},
          {"GetProcessID", DISPID_GetProcessID, DISPATCH_METHOD, {{VT_UI4, ParamDir::Out}}},
          {"RunTV", DISPID_RunTV, DISPATCH_METHOD, {{VT_I4}}},
      }};
  return info;
}

inline const pel::InterfaceInfo& TaskSchedulerEventsInfo() {
  static const pel::InterfaceInfo info{
      "ITaskSchedulerEvents", DIID_ITaskSchedulerEvents, {{"Update", DISPID_Update, DISPATCH_METHOD, {{VT_UI4}}}}};
  return info;
}

}  // namespace pel::scheduler

// The reservation manager's dual interface, in slot order after IDispatch's. Indexes count
// the manual reservations only: the active ones first, then the waiting ones. DATE values
// are local times.
struct ITaskScheduler : IDispatch {
  static constexpr IID kIid = pel::scheduler::IID_ITaskScheduler;
  using Base = IDispatch;
  virtual HRESULT Add(BSTR bstrTitle, BSTR bstrGenre, DATE dStart, DATE dStop, LONG nWeekFlag,
                      LONG nQuality, LONG nServer, LONG nChannel, LONG nSound, LONG nExtendInfo,
                      LONG* pnID) = 0;
  virtual HRESULT Remove(LONG nIndex) = 0;
  virtual HRESULT GetNumOfTask(LONG* nTasks) = 0;
  virtual HRESULT GetTask(LONG nIndex, BSTR* pbstrTitle, BSTR* pbstrGenre, DATE* pdStart,
                          DATE* pdStop, LONG* pnWeekFlag, LONG* pnQuality, LONG* pnServer,
                          LONG* pnChannel, LONG* pnSound, LONG* pnExtendInfo, LONG* pnState,
                          LONG* pnID) = 0;
  virtual HRESULT Replace(LONG nIndex, BSTR bstrTitle, BSTR bstrGenre, DATE dStart, DATE dStop,
                          LONG nWeekFlag, LONG nQuarity, LONG nServer, LONG nChannel, LONG nSound,
                          LONG nExtendInfo) = 0;
  virtual HRESULT Reserve(BSTR bstrTitle, BSTR bstrGenre, DATE dStart, DATE dStop, LONG nServer,
                          LONG nChannel) = 0;
  virtual HRESULT Select(LONG nIndex) = 0;
  virtual HRESULT Search() = 0;
  virtual HRESULT Reload() = 0;
  virtual HRESULT GetProcessID(ULONG* pnProcID) = 0;
  virtual HRESULT RunTV(LONG nCmdShow) = 0;
};
