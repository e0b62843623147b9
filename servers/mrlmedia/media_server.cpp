#include "servers/mrlmedia/media_server.h"

#include "servers/mrlmedia/cds_query.h"
#include "servers/mrlmedia/didl.h"
#include "servers/mrlmedia/soap.h"

#include <cstdio>

namespace mrl {

std::string SourceProtocolList() {
  static const char* const kTypes[] = {"audio/lpcm", "audio/mpeg",  "audio/x-mpeg", "audio/mpg",
                                       "audio/mp3",  "video/mpeg",  "video/mpeg2",  "video/x-mpeg",
                                       "video/mpg",  "video/MP1S",  "image/jpeg",   "image/jpg",
                                       "image/bmp",  "image/x-ms-bmp", "audio/mpegurl", "audio/x-mpegurl"};
  std::string list;
  for (const char* t : kTypes) {
    if (!list.empty()) list += ',';
    list += std::string("http-get:*:") + t + ":*";
  }
  return list;
}

CMediaServer::CMediaServer() : caps_(FilterToText(SortSearchFields())) {}

void CMediaServer::UpdateIpInfo(std::vector<std::string> addresses) {
  std::lock_guard<std::mutex> hold(lock_);
  addresses_ = std::move(addresses);
}

std::vector<std::string> CMediaServer::PopulateIpInfo(const std::string& localAddress) {
  std::vector<std::string> list;
  {
    std::lock_guard<std::mutex> hold(lock_);
    list = addresses_;
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i] == localAddress) {
      std::swap(list[0], list[i]);
      return list;
    }
  }
  list.insert(list.begin(), localAddress);
  return list;
}

void ProcessQuery(CHttpConnection& c, const CdsQuery& query, const std::string& action) {
  const std::uint32_t set = ParseFilter(query.filter);
  DBIState state;
  const int error = DBI_HandleQuery(state, query);
  if (error == kUpnpNoSuchObject) return SoapError(c, 701, "ObjectID does not exist.");
  if (error == 710) return SoapError(c, 710, "The specified ObjectID or ContainerID identifies an object that is not a container.");
  if (error) return SoapError(c, 501, "Action failed. Internal error encountered.");

  SoapStart(c, action, kContentDirectoryType);
  c.StreamData("<Result>" + DidlOpenEscaped());
  std::uint32_t index = 0, returned = 0, total = 0;
  CdsObject object;
  std::string text;
  while (DBI_HandleProcessObject(state, query, object) == 1) {
    if (index >= query.startingIndex && (query.requestedCount == 0 || returned < query.requestedCount)) {
      if (set & kFilterAnyRes) AcquireResources(state, query, object);
      const int reason = CdsToDidl_GetMediaObjectDidlEscaped(object, set, text);
      if (reason < 0) {
        std::fprintf(stderr, "_MSL_ProcessQueue() failed to serialize object %s. Reason=%d.\r\n", object.id.c_str(),
                     reason);
      } else {
        c.StreamData(text);
        ++returned;
      }
    }
    ++index;
    ++total;
  }
  c.StreamData(DidlCloseEscaped() + "</Result>\r\n<NumberReturned>" + std::to_string(returned) +
               "</NumberReturned>\r\n<TotalMatches>" + std::to_string(total) +
               "</TotalMatches>\r\n<UpdateID>0</UpdateID>\r\n");
  SoapEnd(c, action);
}

void CMediaServer::HandleQuery(const std::shared_ptr<CHttpConnection>& connection, CdsQuery query,
                               const std::string& action) {
  if (stopped_) return connection->Close();
  query.connection = connection;
  query.addresses = PopulateIpInfo(connection->LocalAddress());
  query.port = port_;
  query.pathKind = connection->pathKind;
  query.pathText = connection->pathText;
  ProcessQuery(*connection, query, action);
}

void CMediaServer::HandleSimple(CHttpConnection& c, const std::string& action, const char* serviceType) {
  if (stopped_) return c.Close();
  if (action == "GetSearchCapabilities") return SoapAnswer(c, action, serviceType, "<SearchCaps>" + XmlEscape(caps_) + "</SearchCaps>");
  if (action == "GetSortCapabilities") return SoapAnswer(c, action, serviceType, "<SortCaps>" + XmlEscape(caps_) + "</SortCaps>");
  if (action == "GetSystemUpdateID") return SoapAnswer(c, action, serviceType, "<Id>0</Id>");
  if (action == "GetCurrentConnectionIDs")
    return SoapAnswer(c, action, serviceType, "<ConnectionIDs>0</ConnectionIDs>");
  if (action == "GetCurrentConnectionInfo") return SoapError(c, 706, "Specified connection does not exist.");
  if (action == "GetProtocolInfo")
    return SoapAnswer(c, action, serviceType, "<Source>" + XmlEscape(SourceProtocolList()) + "</Source><Sink></Sink>");
  SoapError(c, 401, "Invalid Action");
}

}  // namespace mrl
