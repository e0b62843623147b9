// The test classes shared by the cross-process tests and their helper programs: a
// calculator object with events, served by helpers/com_test_server.
#pragma once

#include "platform/com/class_table.h"
#include "platform/com/dispatch.h"

#include <string>

namespace calc {

constexpr IID IID_ICalc = pel::MakeGuid("{0B7C43D1-5E2F-4A60-9D11-3C5E7A9B2F01}");
constexpr IID IID_ICalcEvents = pel::MakeGuid("{0B7C43D1-5E2F-4A60-9D11-3C5E7A9B2F02}");
constexpr CLSID CLSID_Calc = pel::MakeGuid("{0B7C43D1-5E2F-4A60-9D11-3C5E7A9B2F03}");      // multiple use
constexpr CLSID CLSID_SoloCalc = pel::MakeGuid("{0B7C43D1-5E2F-4A60-9D11-3C5E7A9B2F04}");  // single use
constexpr CLSID CLSID_Broken = pel::MakeGuid("{0B7C43D1-5E2F-4A60-9D11-3C5E7A9B2F05}");    // server fails
constexpr CLSID CLSID_BareCalc = pel::MakeGuid("{0B7C43D1-5E2F-4A60-9D11-3C5E7A9B2F06}");  // no ProgID
constexpr CLSID CLSID_TwinCalc = pel::MakeGuid("{0B7C43D1-5E2F-4A60-9D11-3C5E7A9B2F07}");  // Calc's first part

enum : DISPID {
  kAdd = 1, kTotal, kPid, kEcho, kFireEvent, kLiveObjects, kName, kEchoVariant, kSum, kCallerPid, kCallerUid,
  kLastFarewell, kByteCount, kSleep, kSuspendFor
};

using pel::ParamDir;
inline const pel::InterfaceInfo& CalcInfo() {
  static const pel::InterfaceInfo info{
      "ICalc",
      IID_ICalc,
      {
          {"Add", kAdd, DISPATCH_METHOD, {{VT_I4}, {VT_I4}, {VT_I4, ParamDir::RetVal}}},
          {"Total", kTotal, DISPATCH_PROPERTYGET, {{VT_I4, ParamDir::RetVal}}},
          {"Pid", kPid, DISPATCH_METHOD, {{VT_UI4, ParamDir::Out}}},
          {"Echo", kEcho, DISPATCH_METHOD, {{VT_BSTR}, {VT_BSTR, ParamDir::RetVal}}},
          {"FireEvent", kFireEvent, DISPATCH_METHOD, {{VT_I4}, {VT_BOOL, ParamDir::Out}, {VT_I4, ParamDir::Out}}},
          {"LiveObjects", kLiveObjects, DISPATCH_METHOD, {{VT_I4, ParamDir::RetVal}}},
          {"Name", kName, DISPATCH_PROPERTYGET, {{VT_BSTR, ParamDir::RetVal}}},
          {"Name", kName, DISPATCH_PROPERTYPUT, {{VT_BSTR}}},
          {"EchoVariant", kEchoVariant, DISPATCH_METHOD, {{VT_VARIANT}, {VT_VARIANT, ParamDir::RetVal}}},
          {"Sum", kSum, DISPATCH_METHOD, {{VT_ARRAY | VT_I4}, {VT_I4, ParamDir::RetVal}}},
          {"CallerPid", kCallerPid, DISPATCH_METHOD, {{VT_UI4, ParamDir::Out}}},
          {"CallerUid", kCallerUid, DISPATCH_METHOD, {{VT_UI4, ParamDir::Out}}},
          {"LastFarewell", kLastFarewell, DISPATCH_METHOD, {{VT_I4, ParamDir::RetVal}}},
          {"ByteCount", kByteCount, DISPATCH_METHOD, {{VT_ARRAY | VT_UI1}, {VT_I4, ParamDir::RetVal}}},
          {"Sleep", kSleep, DISPATCH_METHOD, {{VT_I4}}},
          {"SuspendFor", kSuspendFor, DISPATCH_METHOD, {{VT_I4}}},
      }};
  return info;
}

inline const pel::InterfaceInfo& CalcEventsInfo() {
  static const pel::InterfaceInfo info{
      "_ICalcEvents", IID_ICalcEvents, {{"OnPing", 1, DISPATCH_METHOD, {{VT_I4}, {VT_BOOL, ParamDir::InOut}}}}};
  return info;
}

// Registers the interfaces and classes; server is the path of com_test_server.
inline void RegisterAll(const std::string& server) {
  pel::RegisterInterfaceInfo(&CalcInfo());
  pel::RegisterInterfaceInfo(&CalcEventsInfo());
  pel::ClassRegistration multi;
  multi.clsid = CLSID_Calc;
  multi.description = "Calc Class";
  multi.progId = "PelComTest.Calc.1";
  multi.versionIndependentProgId = "PelComTest.Calc";
  multi.localServer = "\"" + server + "\" multi";
  pel::RegisterClass(multi);
  pel::ClassRegistration solo = multi;
  solo.clsid = CLSID_SoloCalc;
  solo.progId = "PelComSolo.Calc.1";
  solo.versionIndependentProgId = "PelComSolo.Calc";
  solo.localServer = "\"" + server + "\" single";
  pel::RegisterClass(solo);
  pel::ClassRegistration broken = multi;
  broken.clsid = CLSID_Broken;
  broken.progId = "PelComBroken.Calc.1";
  broken.versionIndependentProgId = "PelComBroken.Calc";
  broken.localServer = "\"" + server + "\" fail";
  pel::RegisterClass(broken);
  pel::ClassRegistration bare;  // known by its CLSID only
  bare.clsid = CLSID_BareCalc;
  bare.localServer = "\"" + server + "\" bare";
  pel::RegisterClass(bare);
  pel::ClassRegistration twin = multi;
  twin.clsid = CLSID_TwinCalc;
  twin.progId = "PelComTest.Twin.1";
  twin.versionIndependentProgId = "PelComTest.Twin";
  twin.localServer = "\"" + server + "\" twin";
  pel::RegisterClass(twin);
}

}  // namespace calc
