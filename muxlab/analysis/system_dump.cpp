/*
 * Prints the structure of a stream as indented text and can split its payloads into one file per
 * stream. DumpSystemStream writes a banner, runs a block-wise parser over the input and ends with
 * the totals. The parser's callbacks print event lines and move the nesting depth held in the
 * shared line context. Field lines come from the bit stream itself, a subclass that prints values
 * as they are read while the callbacks have its trace flag on. DumpToFile wraps this with the
 * choice, opening and closing of the output file.
 */
#include "muxlab/analysis/system_dump.h"

#include "muxlab/analysis/block_file_parser.h"
#include "platform/win/trace.h"

#include <cstdarg>
#include <map>
#include <memory>
#include <vector>

PEL_TRACE_CHANNEL(muxlab);

namespace MPEG {

namespace {

// Where the lines go, and the nesting depth of the next one.
class CLineContext {
 public:
  CLineContext(std::FILE* out, bool crlf) : out_(out), crlf_(crlf) {}

  // The format attribute counts the implicit this as argument 1, so the format string is number 2.
  void Raw(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list a;
    va_start(a, format);
    VPrint(format, a);
    va_end(a);
  }
  // An event line: the depth's TABs, '>', the text.
  void Event(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    Tabs();
    Put(">");
    va_list a;
    va_start(a, format);
    VPrint(format, a);
    va_end(a);
  }
  // A field line: the depth's TABs and the text.
  void Field(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    Tabs();
    va_list a;
    va_start(a, format);
    VPrint(format, a);
    va_end(a);
  }

  // Raised and lowered by the parser's callbacks; each step is one TAB.
  int depth = 0;

 private:
  void Tabs() {
    for (int i = 0; i < depth; ++i) std::fputc('\t', out_);
  }
  void Put(const char* text) { std::fputs(text, out_); }
  // Formats into a small buffer first and into a string of the exact size when that is too short:
  // 511 characters still fit, 512 take the second pass. Line ends are converted only here, so text
  // sent through Tabs or Put must hold no newline.
  void VPrint(const char* format, va_list a) {
    char small[512];
    va_list copy;
    // The first pass uses up its argument list; the original is kept for a possible second one.
    va_copy(copy, a);
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    std::string text;
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof small) {
      text.assign(small, static_cast<size_t>(n));
    } else {
      // One byte more for the terminator, which the second resize cuts off again.
      text.resize(static_cast<size_t>(n) + 1);
      std::vsnprintf(text.data(), text.size(), format, a);
      text.resize(static_cast<size_t>(n));
    }
    for (char c : text) {
      if (c == '\n' && crlf_) std::fputc('\r', out_);
      std::fputc(c, out_);
    }
  }
  std::FILE* out_;
  bool crlf_;
};

// The block's bit stream with its field reads printed and its checks reported instead
// of raised.
class CDumpBitStream final : public MpegBitStream {
 public:
  DWORD ReadBits(int count, std::string_view field) override {
    const DWORD v = MpegBitStream::ReadBits(count, field);
    if (trace && lines) {
      const std::string name(FieldNameOf(field));
      lines->Field("%s:%u\n", name.c_str(), v);
    }
    return v;
  }
  // Prints the value in binary, grouped by four from the left, and in hex. For count 8 and value
  // 0x44 the built format is "%s:%s(0x%.2X)\n" and the line ends in '0100 0100'(0x44). It calls
  // the base ReadBits, as the override above would print the field a second time.
  DWORD ReadBits16(int count, std::string_view field) override {
    const DWORD v = MpegBitStream::ReadBits(count, field);
    if (trace && lines) {
      const std::string name(FieldNameOf(field));
      std::string bits = "'";
      for (int i = 0; i < count; ++i) {
        if (i != 0 && i % 4 == 0) bits += ' ';
        bits += (v >> (count - 1 - i)) & 1 ? '1' : '0';
      }
      bits += "'";
      // Only a minimum width: a 6-bit 0x2A gets digits 1 and still prints as 2A.
      const int digits = count < 4 ? 1 : count / 4;
      char format[32];
      std::snprintf(format, sizeof format, "%s%d%s", "%s:%s(0x%.", digits, "X)\n");
      lines->Field(format, name.c_str(), bits.c_str(), v);
    }
    return v;
  }
  // Returns the value read even on a mismatch, so the parse goes on. The report does not depend on
  // trace.
  DWORD Expect(DWORD value, DWORD expected) override {
    if (value != expected && lines) lines->Event("値チェック エラー\n");
    return value;
  }
  DWORD ExpectField(DWORD value, DWORD expected) override { return Expect(value, expected); }

  // Not owned; null until OnBlock sets it, and nothing is printed before that.
  CLineContext* lines = nullptr;
  bool trace = false;
};

struct EsFile {
  std::string name;
  std::unique_ptr<CWin32File> file;
};

// Nesting runs pack, pack header, system header: a system header is reported inside the pack
// header, so its fields stand at depth 3. Packets sit directly under the pack, with their fields
// at depth 2.
class CMpegDumpParser final : public CBlockFileParser {
 public:
  CMpegDumpParser(int version, const DumpSettings& settings, CLineContext& lines)
      : CBlockFileParser(version), settings_(settings), lines_(lines) {}

  HRESULT OnBegin() override {
    lines_.depth = 0;
    packs = packets = inPack_ = 0;
    return S_OK;
  }
  HRESULT OnPackBegin(SystemPack&) override {
    ++packs;
    inPack_ = 0;
    lines_.Event("MPG_PACK_START_CODE (No.%u)\n", packs);
    ++lines_.depth;
    packStart_ = stream_->position;
    return S_OK;
  }
  HRESULT OnPackHeaderBegin() override {
    lines_.Event("Pack header\n");
    ++lines_.depth;
    // Stays in force for a system header inside this pack header, until OnPacketBegin sets it from
    // bit 1.
    Stream().trace = (settings_.logLevel & 1) != 0;
    return S_OK;
  }
  HRESULT OnSystemHeaderBegin() override {
    lines_.Event("System header\n");
    ++lines_.depth;
    return S_OK;
  }
  HRESULT OnSystemHeader(CSystemHeaderBase* header) override {
    --lines_.depth;
    lines_.Event("System header End\n");
    // Once files are open, later system headers change nothing, so the first set of streams holds
    // for the whole dump.
    if (!settings_.outputES || !files_.empty() || !header) return S_OK;
    for (const Ref<PStdBufferInfo>& entry : header->Fields().entries) {
      const DWORD id = entry->record.stream_id;
      // 0xB8 and 0xB9 stand for all audio and all video streams; no packet carries them.
      if (id == 0xB8 || id == 0xB9) continue;
      // The id goes into the name in decimal: for es.mpg of version 2, 0xE0 gives es_224.mp2v and
      // 0xC0 gives es_192.mpa.
      const char* ext = id >= 0xC0 && id <= 0xDF ? ".mpa" : id >= 0xE0 && id <= 0xEF ? (Version() == 1 ? ".mp1v" : ".mp2v") : ".dat";
      EsFile es{ReplaceExtension(settings_.inputFile, "_" + std::to_string(id) + ext), std::make_unique<CWin32File>()};
      // A stream listed twice would lead to the same file name, so the dump ends here.
      if (files_.count(id)) {
        lines_.Event("ES dump failure\n");
        return E_UNEXPECTED;
      }
      if (FAILED(es.file->OpenWrite(es.name))) {
        lines_.Event("failed create ES dump file\n");
        return E_UNEXPECTED;
      }
      files_.emplace(id, std::move(es));
    }
    return S_OK;
  }
  HRESULT OnPackHeader(SystemPack& pack) override {
    // Both versions are brought to 27 MHz ticks: an MPEG-1 SCR of 90000 becomes 27000000 and
    // prints as 1.00000 seconds.
    const ULONGLONG ticks = pack.v2 ? ScrTicks(pack.v2->record.SCR) : TimeStampValue(pack.v1->record.SCR) * 300;
    lines_.Event("SCR:%.5f(%llu)\n", static_cast<double>(ticks) / 27000000.0, static_cast<unsigned long long>(ticks));
    --lines_.depth;
    lines_.Event("Pack header End\n");
    return S_OK;
  }
  HRESULT OnPacketBegin() override {
    ++inPack_;
    ++packets;
    lines_.Event("MPG_PACKET_START_CODE (No.%u/Pack : No.%u/ALL)\n", inPack_, packets);
    lines_.Event("Packet\n");
    ++lines_.depth;
    Stream().trace = (settings_.logLevel & 2) != 0;
    return S_OK;
  }
  HRESULT OnPacket(SystemPack*, const Ref<CPacketBase>& packet) override {
    const bool fields = (settings_.logLevel & 2) != 0;
    if (fields) lines_.Field("----\n");
    // An equality, not a bit test: the default level 19 does not print this line.
    if (settings_.logLevel == 16) lines_.Field("stream_id:%d\n", static_cast<int>(packet->GetStreamId()));
    if (fields) lines_.Field("stuffing byte:%d\n", static_cast<int>(StuffingOf(*packet)));
    const auto flags = packet->PTS_DTS_flags();
    if (flags == muxlab::TIMESTAMP_PTS || flags == muxlab::TIMESTAMP_PTSWITHDTS) Stamp("PTS", packet->PTSRecord());
    if (flags == muxlab::TIMESTAMP_PTSWITHDTS) Stamp("DTS", packet->DTSRecord());
    --lines_.depth;
    lines_.Event("Packet End\n");
    Consume();
    return S_OK;
  }
  HRESULT OnPacketData(const BYTE* data, ULONGLONG size, Ref<CPacketBase> packet) override {
    HRESULT hr = S_OK;
    if (settings_.outputES) {
      auto it = files_.find(packet->GetStreamId());
      // Packets of streams without a file are passed over without an error.
      if (it != files_.end()) hr = it->second.file->Write(data, static_cast<DWORD>(size));
      if (SUCCEEDED(hr) && hr != S_OK) hr = HRESULT_FROM_WIN32(ERROR_DISK_FULL);  // a short write lost data
    }
    packet.reset();
    return FAILED(hr) ? hr : S_OK;
  }
  HRESULT OnPackEnd(SystemPack&) override {
    lines_.Event("PackSize: %llu\n", static_cast<unsigned long long>(stream_->position - packStart_));
    --lines_.depth;
    Consume();  // a pack without packets is done as well
    return S_OK;
  }
  HRESULT OnProgramEnd() override {
    lines_.Event("MPEG_program_end_code\n");
    return CBlockFileParser::OnProgramEnd();
  }
  HRESULT OnBlock(MpegBitStream& s) override {
    // The cast relies on NewStream making each stream a CDumpBitStream, as does the one in
    // Stream().
    static_cast<CDumpBitStream&>(s).lines = &lines_;
    return S_OK;
  }
  void ReportException(const std::string& message) override { lines_.Raw("%s\n", message.c_str()); }

  DWORD packs = 0, packets = 0;

 protected:
  std::unique_ptr<MpegBitStream> NewStream() override { return std::make_unique<CDumpBitStream>(); }

 private:
  CDumpBitStream& Stream() { return static_cast<CDumpBitStream&>(*stream_); }
  // Time stamps count at 90 kHz, so 180000 prints as 2.00000(180000).
  void Stamp(const char* name, const TIME_STAMP& t) {
    const ULONGLONG ticks = TimeStampValue(t);
    lines_.Field("%s:%.5f(%llu)\n", name, static_cast<double>(ticks) / 90000.0, static_cast<unsigned long long>(ticks));
  }
  static DWORD StuffingOf(CPacketBase& p) {
    if (auto* v1 = dynamic_cast<Mpeg1PacketHeader*>(&p)) return v1->record.stuffing_count;
    if (auto* v2 = dynamic_cast<Mpeg2PES*>(&p)) return v2->record.stuffing_count;
    return 0;
  }

  // Held by reference, like the line context: both must outlive the parser.
  const DumpSettings& settings_;
  CLineContext& lines_;
  DWORD inPack_ = 0;
  ULONGLONG packStart_ = 0;
  std::map<DWORD, EsFile> files_;  // this dump's elementary-stream files, closed with it
};

}  // namespace

HRESULT DumpSystemStream(const DumpSettings& settings, std::FILE* out, bool crlf) {
  int version = 0;
  // Tests for S_OK because S_FALSE, the answer when no version is found, would pass a SUCCEEDED
  // test. An input that cannot be opened also ends as S_FALSE.
  if (DetectMpegVersion(settings.inputFile, &version) != S_OK) return S_FALSE;
  CLineContext lines(out, crlf);
  const std::string rule(78, '=');
  lines.Raw("%s\n", rule.c_str());
  if (version == 1) {
    lines.Raw(" m1dump - Dumps information about a MPEG-1 System Stream file\n");
    lines.Raw(" this file was outputted by m1dump.\n");
  } else {
    lines.Raw(" m2pdump - Dumps information about a MPEG-2 System Stream file\n");
    lines.Raw(" this file was outputted by m2pdump.\n");
  }
  lines.Raw("%s\n", rule.c_str());
  CMpegDumpParser parser(version, settings, lines);
  HRESULT hr;
  try {
    hr = parser.ParseFile(settings.inputFile);
  } catch (const bank::Exception& e) {
    // A packet length the syntax does not allow: the dump ends there.
    lines.Raw("%s\n", e.Message().c_str());
    hr = E_MPEG_SYNTAX;
  }
  // A failed parse adds its code to the text and still gets the totals below.
  if (FAILED(hr)) {
    PEL_TRACE(muxlab, "dump of %s ended with %08X", settings.inputFile.c_str(), static_cast<unsigned>(hr));
    lines.Raw("\n");
    lines.Raw("Return error code=0x%08X\n\n", static_cast<unsigned>(hr));
  }
  lines.Raw("%s\n", std::string(78, '-').c_str());
  lines.Raw("Packs=%u Packets=%u\n", parser.packs, parser.packets);
  return hr;
}

HRESULT DumpToFile(DumpSettings& settings) {
  // Written back to settings, so the caller can see which name was used.
  if (settings.outputFile.empty()) settings.outputFile = ReplaceExtension(settings.inputFile, ".log");
  int version = 0;
  // Tested before the output is opened, so an unsuitable input does not create or empty a log
  // file.
  if (DetectMpegVersion(settings.inputFile, &version) != S_OK) return S_FALSE;
  // Binary mode, since VPrint already adds the CR.
  std::FILE* out = std::fopen(settings.outputFile.c_str(), "wb");
  if (!out) return E_FAIL;
  const HRESULT hr = DumpSystemStream(settings, out, true);
  // Closing flushes buffered text, so a failure here can mean lost output; an error from the dump
  // itself takes precedence.
  if (std::fclose(out) != 0 && SUCCEEDED(hr)) return E_FAIL;
  return hr;
}

}  // namespace MPEG
