#include "servers/mrlmedia/soap.h"

#include "servers/mrlmedia/didl.h"
#include "servers/mrlmedia/server_config.h"

#include <QXmlStreamReader>

namespace mrl {

namespace {
const char kEnvelopeStart[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<s:Envelope "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">\r\n<s:Body>\r\n";

std::string AnswerHeaders() {
  return "EXT:\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\nSERVER: " + ServerHeaderValue() + "\r\n";
}
}  // namespace

std::string ServerHeaderValue() { return "WINDOWS, UPnP/1.1, " + ProductToken(); }

bool ParseSoapArguments(const std::string& body, std::string& action, std::map<std::string, std::string>& args) {
  action.clear();
  args.clear();
  QXmlStreamReader xml(QByteArray::fromRawData(body.data(), static_cast<int>(body.size())));
  int depth = 0, bodyDepth = -1, actionDepth = -1;
  QString argName;
  QString argText;
  while (!xml.atEnd()) {
    const auto token = xml.readNext();
    if (token == QXmlStreamReader::StartElement) {
      ++depth;
      const QString name = xml.name().toString();
      if (bodyDepth < 0 && name == QLatin1String("Body")) {
        bodyDepth = depth;
      } else if (bodyDepth > 0 && actionDepth < 0 && depth == bodyDepth + 1) {
        actionDepth = depth;
        action = name.toStdString();
      } else if (actionDepth > 0 && depth == actionDepth + 1) {
        argName = name;
        argText.clear();
      }
    } else if (token == QXmlStreamReader::Characters) {
      if (actionDepth > 0 && depth == actionDepth + 1) argText += xml.text();
    } else if (token == QXmlStreamReader::EndElement) {
      if (actionDepth > 0 && depth == actionDepth + 1) {
        args.emplace(argName.toStdString(), argText.toStdString());
      }
      --depth;
    }
  }
  return !xml.hasError() && bodyDepth > 0;
}

void SoapStart(CHttpConnection& c, const std::string& action, const char* serviceType) {
  c.StartStream("HTTP/1.1 200 OK", AnswerHeaders(), true);
  c.StreamData(std::string(kEnvelopeStart) + "<u:" + action + "Response xmlns:u=\"" + serviceType + "\">");
}

void SoapEnd(CHttpConnection& c, const std::string& action) {
  c.StreamData("</u:" + action + "Response>\r\n   </s:Body>\r\n</s:Envelope>");
  c.EndStream();
}

void SoapAnswer(CHttpConnection& c, const std::string& action, const char* serviceType, const std::string& arguments) {
  std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope "
                     "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
                     "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:" +
                     action + "Response xmlns:u=\"" + serviceType + "\">" + arguments + "</u:" + action +
                     "Response></s:Body></s:Envelope>";
  c.StartStream("HTTP/1.1 200 OK", AnswerHeaders() + "Content-Length: " + std::to_string(body.size()) + "\r\n", false);
  c.StreamData(body);
  c.EndStream();
}

void SoapError(CHttpConnection& c, int code, const std::string& description) {
  const std::string body =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<s:Envelope "
      "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n<s:Body>\r\n<s:Fault>\r\n"
      "<faultcode>s:Client</faultcode>\r\n<faultstring>UPnPError</faultstring>\r\n<detail>\r\n"
      "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\">\r\n<errorCode>" +
      std::to_string(code) + "</errorCode>\r\n<errorDescription>" + XmlEscape(description) +
      "</errorDescription>\r\n</UPnPError>\r\n</detail>\r\n</s:Fault>\r\n</s:Body>\r\n</s:Envelope>";
  c.SendFixed("HTTP/1.1 500 Internal\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\nSERVER: " + ServerHeaderValue() +
              "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

}  // namespace mrl
