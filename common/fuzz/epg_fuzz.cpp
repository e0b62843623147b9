// libFuzzer entry point: any byte string as a programme file, a table file, a body and a
// genre table, through the containers, the record walks, the programme text functions
// and the dump. Build with clang and -DPELORIN_FUZZ=ON (target fuzz_epg).
#include "common/epg_describe.h"
#include "common/epg_file.h"
#include "common/epg_store.h"
#include "common/epg_text.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace ruvur;

void Texts(const std::string& text) {
  std::string s = CleanEpgText(text);
  ExpandEpgMarks(s);
  volatile std::size_t sink = EpgTextToUtf8(s).size();
  std::string title;
  ExtractShortTitle(text, title);
  std::vector<std::string> names;
  ExtractPersonNames(text, names);
  sink = sink + title.size() + names.size();
  (void)sink;
}

// A body as the queries read it: header, programme records and, from the same bytes, the
// long texts.
void Body(const ByteArray& body) {
  EpgBodyHeader header;
  if (ParseEpgBodyHeader(body.data(), body.size(), header) == nullptr) return;
  const BYTE* begin = nullptr;
  const BYTE* end = nullptr;
  EpgRecordArea(body.data(), body.size(), header, begin, end);
  if (begin < body.data() || end > body.data() + body.size() || begin > end) __builtin_trap();
  for (const EpgExtText& t : WalkEpgExtRecords(begin, end)) Texts(t.text);
  EpgProgramList list;
  const int n = static_cast<int>(body.size());
  ParseEpgProgramBodies(list, body.data(), n, body.data(), n);
  for (const EpgProgramRecord& r : list.records) {
    if (r.text.size() > kEpgMaxProgramText || r.extText.size() > kEpgMaxExtText) __builtin_trap();
    Texts(r.text);
    (void)EpgRecordStart(list.header, r);
    (void)EpgRecordEnd(list.header, r);
  }
}

void Genres(ByteSpan body) {
  for (const GenreTableEntry& e : ParseGenreTable(body))
    if (e.name.size() > kEpgGenreNameMax) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteSpan in(data, size);
  const ByteArray bytes(data, data + size);

  // As files in their containers.
  ByteArray body;
  EpgFileInfo info{};
  if (SUCCEEDED(UnpackEpgFile(in, body, info))) Body(body);
  ByteArray table;
  BYTE kind = 0;
  if (SUCCEEDED(UnpackEpgTable(in, table, kind))) Genres(table);

  // As bodies and a genre table without their containers.
  Body(bytes);
  Genres(in);

  // As a zlib stream, cut or whole.
  ByteArray inflated;
  InflateEpgBody(in, inflated);
  if (inflated.size() > kEpgMaxInflateRounds * kEpgInflateWindow) __builtin_trap();

  // A body sealed in a scrambled and compressed container comes back unchanged.
  EpgFileInfo sealed{};
  sealed.kind = kEpgKindProgram;
  const ByteArray file = BuildEpgFile(sealed, in, 1);
  ByteArray back;
  if (UnpackEpgFile(file, back, info) != S_OK || back != bytes) __builtin_trap();

  // The dump of either kind of file never fails on a file that unpacks.
  std::string out, error;
  for (const char* name : {"01231220.EPT", "KC000001.KCT"}) DumpEpgFile(name, in, EpgScrambleKey{}, out, error);
  if (!DumpEpgFile("01231220.EPT", file, EpgScrambleKey{}, out, error)) __builtin_trap();
  return 0;
}
