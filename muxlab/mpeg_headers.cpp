/*
 * Converts between the bit fields of MPEG records and plain values, computes header sizes, and
 * implements the objects that wrap the records. Time stamps and clock references are stored in
 * pieces, as they lie in the stream, and are joined or split by the functions at the top. The
 * objects build on these: their setters keep markers, flags and stamps in step, their sizes add up
 * from the parts they hold, and their texts nest those of their parts. The size functions have to
 * agree with what the syntax code writes.
 */
#include "muxlab/mpeg_headers.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace MPEG {
namespace {

using namespace muxlab;

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats in two passes, the first only to measure. An empty result or a formatting error gives an
// empty string.
std::string Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  // The first vsnprintf uses up ap, so the second pass needs its own copy.
  va_copy(ap2, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out;
  if (n > 0) {
    // vsnprintf also writes a terminating zero; it needs room here and is cut off again below.
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, ap2);
    out.resize(static_cast<size_t>(n));
  }
  va_end(ap2);
  return out;
}

bool OneOf(const GUID& iid, std::initializer_list<GUID> list) {
  for (const GUID& g : list)
    if (g == iid) return true;
  return false;
}

std::string ObjectText(long bytes) { return Format("Bytes:%ld bytes", bytes); }
std::string HeaderText(long bytes, long headerBytes) {
  return Format("%s\nHeaderBytes:%ld bytes", ObjectText(bytes).c_str(), headerBytes);
}

}  // namespace

// Joins the 3, 15 and 15 bits of a 33-bit stamp. For 90000 the parts are 0, 2 and 24464, as 2 *
// 32768 + 24464 = 90000.
ULONGLONG TimeStampValue(const TIME_STAMP& t) {
  return (static_cast<ULONGLONG>(t.ts_32_30) << 30) | (static_cast<ULONGLONG>(t.ts_29_15) << 15) | t.ts_14_0;
}

// marker_bsl is the 4-bit prefix in front of the stamp: 2 for a PTS alone, 3 for a PTS followed by
// a DTS, 1 for that DTS. Bits of value above the 33rd are dropped, so larger values wrap around.
void SetTimeStamp(TIME_STAMP& t, DWORD marker_bsl, ULONGLONG value) {
  t.marker_bsl = marker_bsl & 0xF;
  t.ts_32_30 = static_cast<DWORD>((value >> 30) & 0x7);
  t.ts_29_15 = static_cast<DWORD>((value >> 15) & 0x7FFF);
  t.ts_14_0 = static_cast<DWORD>(value & 0x7FFF);
  // The syntax requires the marker bits between the parts to be 1.
  t.marker_bit1 = t.marker_bit2 = t.marker_bit3 = 1;
}

ULONGLONG ScrBase(const SCR_EXT& s) {
  return (static_cast<ULONGLONG>(s.base_32_30) << 30) | (static_cast<ULONGLONG>(s.base_29_15) << 15) | s.base_14_0;
}
// The base counts at 90 kHz and the extension at 27 MHz, so one step of the base is 300 ticks.
ULONGLONG ScrTicks(const SCR_EXT& s) { return ScrBase(s) * 300 + s.extension; }

// Splits 27 MHz ticks into base and extension: 27000123 gives base 90000 and extension 123. The
// base is kept to 33 bits and wraps beyond them.
void SetScrExt(SCR_EXT& s, DWORD marker_bsl, ULONGLONG ticks) {
  const ULONGLONG base = ticks / 300;
  s.marker_bsl = marker_bsl & 3;
  s.base_32_30 = static_cast<DWORD>((base >> 30) & 0x7);
  s.base_29_15 = static_cast<DWORD>((base >> 15) & 0x7FFF);
  s.base_14_0 = static_cast<DWORD>(base & 0x7FFF);
  s.extension = static_cast<DWORD>(ticks % 300);
  s.marker_bit1 = s.marker_bit2 = s.marker_bit3 = s.marker_bit4 = 1;
}

// The bound counts units of 1024 bytes with the scale set and of 128 bytes without.
DWORD PStdBufferBytes(const PSTDBUFFERSIZE& b) {
  return b.PSTD_buffer_size_bound * (b.PSTD_buffer_bound_scale ? 1024u : 128u);
}

// Rounds down to whole units: 50000 bytes with scale 1 give a bound of 48, which reads back as
// 49152. The bound has 13 bits, so with scale 1 the largest size is 8191 * 1024 bytes; a larger
// one loses its high bits.
void SetPStdBufferSize(PSTDBUFFERSIZE& b, DWORD marker_bsl, DWORD scale, DWORD bytes) {
  b.marker_bsl = marker_bsl & 3;
  b.PSTD_buffer_bound_scale = scale & 1;
  b.PSTD_buffer_size_bound = (bytes / ((scale & 1) ? 1024u : 128u)) & 0x1FFF;
}

// Counts the 6 fixed bytes, the stuffing, the buffer field and the time stamps. Without a stamp
// one byte still stands in their place. A packet with a buffer field and a PTS, unstuffed, takes 6
// + 2 + 5 = 13 bytes.
long Mpeg1PacketHeaderSize(const MPEG1_PACKET& p) {
  long n = 6 + static_cast<long>(p.stuffing_count) + (p.std_buffer ? 2 : 0);
  switch (p.PTS.marker_bsl) {
    case 0: n += 1; break;
    case 2: n += 5; break;
    case 3: n += 10; break;
    default: break;
  }
  return n;
}

// Streams whose data follows the packet length at once. Reader, writer and size computation all
// ask this function, so a change to the list changes all three together.
bool IsPesWithoutHeader(DWORD id) {
  switch (id) {
    case 0xBC: case 0xBE: case 0xBF: case 0xF0: case 0xF1: case 0xF2: case 0xF8: case 0xFF: return true;
    default: return false;
  }
}

long Mpeg2PesHeaderSize(const MPEG2_PES& p) {
  if (IsPesWithoutHeader(p.stream_id)) return 6;
  // The 6 bytes up to the packet length, 2 of flags and 1 of header length. With PTS and DTS, an
  // ESCR and 2 stuffing bytes the size is 9 + 10 + 6 + 2 = 27.
  long n = 9;
  if (p.PTS_DTS_flags == 2) n += 5;
  if (p.PTS_DTS_flags == 3) n += 10;
  if (p.ESCR_flag) n += 6;
  if (p.ES_rate_flag) n += 3;
  if (p.DSM_trick_mode_flag) n += 1;
  if (p.additional_copy_info_flag) n += 1;
  if (p.PES_CRC_flag) n += 2;
  if (p.PES_extension_flag) {
    // The extension starts with a flag byte of its own, which says what follows.
    n += 1;
    if (p.ext.PES_private_data_flag) n += 16;
    // The added 1 is the byte that holds the length itself, here and for the second extension
    // below.
    if (p.ext.pack_header_field_flag) n += p.pack_field_length + 1;
    if (p.ext.program_packet_sequence_counter_flag) n += 2;
    if (p.ext.PSTD_buffer_flag) n += 2;
    if (p.ext.PES_extension_flag_2) n += p.ext2.PES_extension_field_length + 1;
  }
  return n + static_cast<long>(p.stuffing_count);
}

// %g keeps six significant digits, so 12345.678 seconds print as 12345.7.
std::string SecondsText(double seconds) { return Format("%g", seconds); }

// Derived classes name their interfaces through Answers; IUnknown is handled here and need not be
// listed. Each accepted interface gets this same object pointer, with a reference that the caller
// must release.
HRESULT CMpegObject::QueryInterface(const GUID& iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || Answers(iid)) {
    *out = this;
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// ---- buffer fields ----

bool PStdBufferSize::Answers(const GUID& iid) const {
  return OneOf(iid, {IID_IPStdBufferSize, IID_IDispatch, IID_IMpegObject});
}
std::string PStdBufferSize::ToString() const {
  return Format("%s\nPSTD_buffer_bound_scale:%u\nPSTD_buffer_size_bound:%u", ObjectText(Bytes()).c_str(),
                unsigned(record.PSTD_buffer_bound_scale), unsigned(record.PSTD_buffer_size_bound));
}

// The id is cut to 8 bits, and the size is rounded down to whole units by SetPStdBufferSize.
PStdBufferInfo::PStdBufferInfo(DWORD stream_id, DWORD marker_bsl, DWORD scale, DWORD bytes) {
  record.stream_id = stream_id & 0xFF;
  SetPStdBufferSize(record.buffer_size, marker_bsl, scale, bytes);
}
bool PStdBufferInfo::Answers(const GUID& iid) const {
  return OneOf(iid, {IID_IPStdBufferInfo, IID_IDispatch, IID_IMpegObject});
}
std::string PStdBufferInfo::ToString() const {
  return Format("%s\nstream_id:%u\nPSTD_buffer_bound_scale:%u\nPSTD_buffer_size_bound:%u",
                ObjectText(Bytes()).c_str(), unsigned(record.stream_id),
                unsigned(record.buffer_size.PSTD_buffer_bound_scale),
                unsigned(record.buffer_size.PSTD_buffer_size_bound));
}

// ---- system headers ----

Ref<PStdBufferInfo> CSystemHeaderBase::FindEntry(DWORD stream_id) const {
  // The first entry wins when an id occurs twice; without a match the returned reference is empty.
  for (const auto& e : Fields().entries)
    if (e->record.stream_id == stream_id) return e;
  return {};
}

std::string CSystemHeaderBase::FieldsText(bool mpeg2) const {
  const SYSTEM_HEADER_FIELDS& f = Fields();
  // The entry list: a title line, then each entry under a numbered line.
  std::string list = "PStdBufferInfo";
  for (size_t i = 0; i < f.entries.size(); ++i)
    list += Format("\nPStdBufferInfo(%zu)\n", i) + f.entries[i]->ToString();
  std::string text = Format(
      "%s\nsystem_header_start_code:%u\nheader_length:%u\nrate_bound:%u\naudio_bound:%u\nfixed_flag:%u\n"
      "CSPS_flag:%u\nsystem_audio_lock_flag:%u\nsystem_video_lock_flag:%u\nvideo_bound:%u",
      HeaderText(Bytes(), HeaderBytes()).c_str(), unsigned(f.system_header_start_code), unsigned(f.header_length),
      unsigned(f.rate_bound), unsigned(f.audio_bound), unsigned(f.fixed_flag), unsigned(f.CSPS_flag),
      unsigned(f.system_audio_lock_flag), unsigned(f.system_video_lock_flag), unsigned(f.video_bound));
  // Only MPEG-2 has this flag; it goes between the common fields and the entry list.
  if (mpeg2) text += Format("\npacket_rate_restriction_flag:%u", unsigned(f.packet_rate_restriction_flag));
  return text + "\n" + list;
}

bool Mpeg1SystemHeader::Answers(const GUID& iid) const {
  return OneOf(iid, {IID_IMpegSystemHeader, IID_IDispatch, IID_IMpegHeader});
}
bool Mpeg2SystemHeader::Answers(const GUID& iid) const {
  // Also answers as the plain system header, so code that knows only that interface can use an
  // MPEG-2 header.
  return OneOf(iid, {IID_IMpeg2SystemHeader, IID_IMpegSystemHeader, IID_IDispatch, IID_IMpegHeader});
}

// ---- packets ----

PTS_DTS_flag CPacketBase::PTS_DTS_flags() const {
  // Works for both packet kinds, because each one reduces its own fields to 0, 2 or 3 in
  // GetTimeStampKind.
  const DWORD k = GetTimeStampKind();
  return k == 2 ? TIMESTAMP_PTS : k == 3 ? TIMESTAMP_PTSWITHDTS : TIMESTAMP_NONE;
}

// Copies the whole payload or nothing: a buffer smaller than the payload is refused, not filled in
// part. out must not be null even when the payload is empty.
HRESULT CPacketBase::GetPacketData(DWORD cMax, BYTE* out) const {
  const CPacketPayload& p = GetPayload();
  if (!out) return E_POINTER;
  if (p.GetSize() > cMax) return E_INVALIDARG;
  // memcpy must not be given a null pointer even for zero bytes, so an empty payload skips it.
  if (p.GetSize()) std::memcpy(out, p.GetData(), p.GetSize());
  return S_OK;
}

std::vector<BYTE> CPacketBase::PacketData() const {
  const CPacketPayload& p = GetPayload();
  return p.GetSize() ? std::vector<BYTE>(p.GetData(), p.GetData() + p.GetSize()) : std::vector<BYTE>{};
}

bool Mpeg1PacketHeader::Answers(const GUID& iid) const {
  return OneOf(iid, {IID_IMpegPacketHeader, IID_IDispatch, IID_IMpegHeader});
}
DWORD Mpeg1PacketHeader::GetTimeStampKind() const {
  // MPEG-1 has no separate flag field: the prefix of the PTS tells which stamps are present, and
  // other values count as none.
  const DWORD k = record.PTS.marker_bsl;
  return k == 2 || k == 3 ? k : 0;
}
// Clearing the PTS prefix is enough to make the kind 0; the DTS fields keep their values.
void Mpeg1PacketHeader::ClearTimeStamps() { SetTimeStamp(record.PTS, 0, 0); }
void Mpeg1PacketHeader::SetPTS(ULONGLONG pts) {
  SetTimeStamp(record.PTS, 2, pts);
  // The DTS is zeroed so that no value from an earlier SetPTSDTS stays in the record.
  SetTimeStamp(record.DTS, 0, 0);
}
void Mpeg1PacketHeader::SetPTSDTS(ULONGLONG pts, ULONGLONG dts) {
  SetTimeStamp(record.PTS, 3, pts);
  SetTimeStamp(record.DTS, 1, dts);
}
std::string Mpeg1PacketHeader::ToString() const {
  // The text of a packet without buffer field keeps its line, with a fixed notice.
  const std::string buffer = record.std_buffer ? record.std_buffer->ToString() : std::string("STD_buffer:none");
  return Format(
      "%s\nstream_id:%u\npacket_length:%u\nstuffing_bytes:%u\n%s\nPTS:%s\nDTS:%s\npacket_data_bytes:%u\n"
      "padding_bytes:%u\nprogram_mux_rate:0\n",
      HeaderText(Bytes(), HeaderBytes()).c_str(), unsigned(record.stream_id), unsigned(record.packet_length),
      unsigned(record.stuffing_count), buffer.c_str(), SecondsText(PTSSeconds()).c_str(),
      SecondsText(DTSSeconds()).c_str(), unsigned(record.payload.GetSize()), unsigned(record.padding_count));
}

bool Mpeg2PES::Answers(const GUID& iid) const {
  return OneOf(iid, {IID_IMpeg2PES, IID_IMpegPacketHeader, IID_IDispatch});
}
DWORD Mpeg2PES::GetTimeStampKind() const {
  // Here the flags decide, not the prefix of the PTS as in MPEG-1.
  const DWORD k = record.PTS_DTS_flags;
  return k == 2 || k == 3 ? k : 0;
}
void Mpeg2PES::ClearTimeStamps() {
  record.PTS_DTS_flags = 0;
  SetTimeStamp(record.PTS, 0, 0);
}
// Flags and prefix must change together: the kind and the header size follow PTS_DTS_flags, while
// the prefix is part of the stamp itself.
void Mpeg2PES::SetPTS(ULONGLONG pts) {
  record.PTS_DTS_flags = 2;
  SetTimeStamp(record.PTS, 2, pts);
  SetTimeStamp(record.DTS, 0, 0);
}
void Mpeg2PES::SetPTSDTS(ULONGLONG pts, ULONGLONG dts) {
  // A flag value of 3 goes with prefix 3 on the PTS and 1 on the DTS, and makes the header 10
  // bytes longer.
  record.PTS_DTS_flags = 3;
  SetTimeStamp(record.PTS, 3, pts);
  SetTimeStamp(record.DTS, 1, dts);
}
std::string Mpeg2PES::ToString() const {
  const MPEG2_PES& r = record;
  return Format(
      "%s\nstream_id:%u\nPES_packet_length:%u\nPES_scrambling_control:%u\nPES_priority:%u\n"
      "data_alignment_indicator:%u\ncopyright:%u\noriginal_or_copy:%u\nPTS_DTS_flags:%u\nESCR_flag:%u\n"
      "ES_rate_flag:%u\nDSM_trick_mode_flag:%u\nadditional_copy_info_flag:%u\nPES_CRC_flag:%u\n"
      "PES_extension_flag:%u\nPES_header_data_length:%u\nPTS:%s\nDTS:%s\nESCR:%s\nstuffing_bytes:%u\n"
      "PES_packet_data_bytes:%u\npadding_bytes:%u\n",
      HeaderText(Bytes(), HeaderBytes()).c_str(), unsigned(r.stream_id), unsigned(r.PES_packet_length),
      unsigned(r.PES_scrambling_control), unsigned(r.PES_priority), unsigned(r.data_alignment_indicator),
      unsigned(r.copyright), unsigned(r.original_or_copy), unsigned(r.PTS_DTS_flags), unsigned(r.ESCR_flag),
      unsigned(r.ES_rate_flag), unsigned(r.DSM_trick_mode_flag), unsigned(r.additional_copy_info_flag),
      unsigned(r.PES_CRC_flag), unsigned(r.PES_extension_flag), unsigned(r.PES_header_data_length),
      SecondsText(PTSSeconds()).c_str(), SecondsText(DTSSeconds()).c_str(), SecondsText(ESCRSeconds()).c_str(),
      unsigned(r.stuffing_count), unsigned(r.payload.GetSize()), unsigned(r.padding_count));
}

// ---- packs ----

bool Mpeg1PackHeader::Answers(const GUID& iid) const {
  return OneOf(iid, {IID_IMpegPackHeader, IID_IDispatch, IID_IMpegHeader});
}
long Mpeg1PackHeader::Bytes() const {
  // An MPEG-1 pack header has a fixed 12 bytes; the system header, if present, and the packets
  // come on top.
  long n = 12 + (record.system_header ? record.system_header->Bytes() : 0);
  for (const auto& p : packets) n += p->Bytes();
  return n;
}
std::string Mpeg1PackHeader::ToString() const {
  // The line break belongs to the optional part, so a pack without system header ends without an
  // empty line.
  const std::string sys = record.system_header ? "\n" + record.system_header->ToString() : std::string();
  return Format("%s\npack_start_code:%u\nSCR:%s\nprogram_mux_rate:%u%s", HeaderText(Bytes(), HeaderBytes()).c_str(),
                unsigned(record.pack_start_code), SecondsText(SCRSeconds()).c_str(),
                unsigned(record.program_mux_rate), sys.c_str());
}

bool Mpeg2PackHeader::Answers(const GUID& iid) const {
  return OneOf(iid, {IID_IMpeg2PackHeader, IID_IMpegPackHeader, IID_IDispatch});
}
// Unlike in MPEG-1 the size varies with the pack stuffing. The system header is counted here, so
// Bytes adds only the packets and must not count it again.
long Mpeg2PackHeader::HeaderBytes() const {
  return Mpeg2PackHeaderSize(record.pack_stuffing_length) +
         (record.system_header ? record.system_header->Bytes() : 0);
}
long Mpeg2PackHeader::Bytes() const {
  long n = HeaderBytes();
  for (const auto& p : packets) n += p->Bytes();
  return n;
}
std::string Mpeg2PackHeader::ToString() const {
  const std::string sys = record.system_header ? "\n" + record.system_header->ToString() : std::string();
  return Format("%s\npack_start_code:%u\nSCR:%s\nprogram_mux_rate:%u\npack_stuffing_length:%u%s",
                HeaderText(Bytes(), HeaderBytes()).c_str(), unsigned(record.pack_start_code),
                SecondsText(SCRSeconds()).c_str(), unsigned(record.program_mux_rate),
                unsigned(record.pack_stuffing_length), sys.c_str());
}

}  // namespace MPEG
