// The content directory's database side: one Browse turned into two queries on the
// recordings database (the listing and its count), and the rows turned one by one into
// objects with their resources.
//
// The suite's own remote client posts its Browse to a listing path (/genre/<name>,
// /broadcast_date/<bucket>, /lately_view/<days>, /channel/<name>, /unattention,
// /day/<weekday>, /live); a standard control point browses "0" and gets every recording.
// Every text from the request path or the ObjectID is a bound parameter.
#pragma once

#include "servers/mrlmedia/cds_object.h"
#include "servers/mrlmedia/media_db.h"

#include <ctime>
#include <string>

namespace mrl {

// UPnP error codes of the content directory.
inline constexpr int kUpnpNoSuchObject = 701;
inline constexpr int kUpnpActionFailed = 501;

struct DBIState {
  Recordset rows;
  long TotalCount = 0;
  long RowNumber = 0;
  bool listsChildren = false;
  bool rootOnly = false;   // BrowseMetadata of "0": the root container alone
  bool listingRow = false; // the current object is a listing form (no resource)
  long recordings = 0;     // the root's child count
  // Scratch of the current row for the resource step.
  std::string idText, formatText, filePath, liveChannel;
  std::vector<std::string> resourceColumns;  // columns 12-19 of a recording row
};

// Builds and runs the queries. 0 with the state ready for the walk, or the UPnP error code
// (501 for a refused path or a database failure, 701 for a Search).
int DBI_HandleQuery(DBIState& state, const CdsQuery& query, std::time_t now = std::time(nullptr));

// The next object: 1 when it was filled, 0 when the listing is over.
int DBI_HandleProcessObject(DBIState& state, const CdsQuery& query, CdsObject& object);

// Appends one resource per chosen server address (every address with ALLIP in the filter,
// else the one the request came to).
void AcquireResources(const DBIState& state, const CdsQuery& query, CdsObject& object);

// The escaping of resource URLs: letters, digits and . / : _ ? stay, every other byte
// becomes "%" and two lower-case hexadecimal digits.
std::string EscapeResourceUri(std::string_view uri);

// The listing's date text of a time: "YYYY-MM-DD HH:MM:SS.000", local time.
std::string LocalDateText(std::time_t t);
// Local midnight of the day that is dayOffset days from the day of t.
std::time_t LocalMidnight(std::time_t t, int dayOffset);

}  // namespace mrl
