// The text dump of an MPEG-1 system stream (m1dump) or an MPEG-2 program stream
// (m2pdump): every pack, pack header, system header and packet with their fields, time
// stamps and sizes, one line each, indented by nesting depth; on request the payload of
// each elementary stream of the first system header into a file of its own.
#pragma once

#include "platform/win/hresult.h"
#include "platform/win/types.h"

#include <cstdio>
#include <string>

namespace MPEG {

struct DumpSettings {
  std::string inputFile;
  std::string outputFile;
  int logLevel = 19;   // bit 0: pack and system header fields; bit 1: packet fields; 16: stream ids
  bool outputES = false;
};

// Dumps settings.inputFile to out (crlf: CR LF line ends). S_FALSE without writing
// anything when the version test does not succeed; otherwise the parse's result. The
// elementary-stream files of a dump are closed when it ends.
HRESULT DumpSystemStream(const DumpSettings& settings, std::FILE* out, bool crlf);

// The dump as the automation object runs it: to settings.outputFile (the input name with
// ".log" for its extension when empty), CR LF line ends; E_FAIL when the output cannot
// be opened.
HRESULT DumpToFile(DumpSettings& settings);

}  // namespace MPEG
