// The mrllive program as a service: the switches that install and remove it (a systemd
// user unit of Type=notify stands in for the service control manager's entry, the AppID
// keys for its COM identity), and the run: COM, the filters and simulated devices the
// live graphs use, the hidden window "MIRELLE TV2 Live Server" that hosts the live server
// (created: RunLiveServer; destroyed: Stop), and its message loop until a stop request
// (SIGTERM or SIGINT, as the service manager's stop) ends it.
#pragma once

#include "platform/win/guid.h"
#include "platform/win/hresult.h"

#include <filesystem>
#include <string>
#include <vector>

namespace mrllive {

inline constexpr const char* kServiceName = "mrllive";
inline constexpr const char* kServiceDisplayName = "MRL LiveServer";
inline constexpr const char* kServiceDescription = "Mirelleのライブサーバーを提供します。";
inline constexpr GUID APPID_LiveServer = pel::MakeGuid("{E3859F60-AE09-48DC-9DB4-AB20B08F179D}");
inline constexpr const char* kAppIdExeName = "mrllive.exe";
inline constexpr const char* kWindowCaption = "MIRELLE TV2 Live Server";

inline constexpr const char* kTextNoServiceManager = "Could not open Service Manager";
inline constexpr const char* kTextNoStart = "Could not start service";
inline constexpr const char* kTextNoOpen = "Could not open service";
inline constexpr const char* kTextNoStop = "Could not stop service";
inline constexpr const char* kTextNoDelete = "Could not delete service";

// What the command line asks for: the switch after "-" or "/", ASCII case ignored.
enum class Command { Run, RegServer, UnregServer, Service, Bad };
Command ParseCommand(const std::vector<std::string>& args);

// $XDG_CONFIG_HOME/systemd/user/mrllive.service ($HOME/.config in place of a missing or
// relative XDG_CONFIG_HOME; empty without either).
std::filesystem::path ServiceUnitPath();
// The unit's text for the program at programPath.
std::string ServiceUnitText(const std::string& programPath);

HRESULT RegisterServer(const std::string& programPath);
HRESULT InstallService(const std::string& programPath);
HRESULT UnregisterServer();
// The AppID's "LocalService" value; empty when not registered as a service.
std::string LocalServiceValue();

// Once per process, after CoInitialize: the filter graph, the capture graph builder, the
// system and media filters, the network writer, PelArbiter's interfaces and the
// simulated cards of the instance. The first failure is returned.
HRESULT RegisterLiveRuntime();

// Runs the window and its loop until a stop request; the exit code.
int RunLiveService();

}  // namespace mrllive
