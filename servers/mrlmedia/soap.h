// The SOAP texts of the control answers and faults.
#pragma once

#include "servers/mrlmedia/http_server.h"

#include <map>
#include <string>

namespace mrl {

inline constexpr const char kContentDirectoryType[] = "urn:schemas-upnp-org:service:ContentDirectory:1";
inline constexpr const char kConnectionManagerType[] = "urn:schemas-upnp-org:service:ConnectionManager:1";

// "WINDOWS, UPnP/1.1, <product token>".
std::string ServerHeaderValue();

// The arguments of a control request: the action element's children in the SOAP body
// (names without prefixes, texts unescaped). False when the body is not XML.
bool ParseSoapArguments(const std::string& body, std::string& action, std::map<std::string, std::string>& args);

// The streamed answer: head (status, headers, envelope start, response element).
void SoapStart(CHttpConnection& connection, const std::string& action, const char* serviceType);
void SoapEnd(CHttpConnection& connection, const std::string& action);
// A one-shot answer with the argument XML.
void SoapAnswer(CHttpConnection& connection, const std::string& action, const char* serviceType,
                const std::string& arguments);
// A UPnP fault.
void SoapError(CHttpConnection& connection, int code, const std::string& description);

}  // namespace mrl
