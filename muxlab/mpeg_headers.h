// Records of the MPEG-1 system stream and the MPEG-2 program stream, and the
// reference-counted header objects that carry them.
#pragma once

#include "muxlab/muxlab_guids.h"
#include "muxlab/win32_file.h"
#include "platform/win/types.h"

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace MPEG {

// ---- shared pieces -------------------------------------------------------------

// 33-bit time stamp with its 4-bit prefix: SCR of MPEG-1 packs, PTS and DTS.
struct TIME_STAMP {
  // The seven fields add up to 40 bits, 5 bytes in the stream, but the struct in memory is laid
  // out by the compiler. TimeStampSyntax moves it field by field; a raw copy of the struct would
  // not give stream bytes.
  DWORD marker_bsl : 4 = 0;
  DWORD ts_32_30 : 3 = 0;
  // Marker bits start at 1 because the writer emits them as stored, while TimeStampSyntax on the
  // reading side demands 1.
  DWORD marker_bit1 : 1 = 1;
  // The value is cut into 3, 15 and 15 bits. One second, 90000, is ts_32_30 = 0, ts_29_15 = 2 and
  // ts_14_0 = 24464, as 2 * 32768 + 24464 = 90000.
  DWORD ts_29_15 : 15 = 0;
  DWORD marker_bit2 : 1 = 1;
  DWORD ts_14_0 : 15 = 0;
  DWORD marker_bit3 : 1 = 1;
};
ULONGLONG TimeStampValue(const TIME_STAMP& t);
// The largest 33-bit value is about 95443.7 seconds, so stamps wrap after some 26.5 hours and a
// plain comparison fails across the wrap.
inline double TimeStampSeconds(const TIME_STAMP& t) { return static_cast<double>(TimeStampValue(t)) / 90000.0; }
void SetTimeStamp(TIME_STAMP& t, DWORD marker_bsl, ULONGLONG value);

// 33-bit base and 9-bit extension: SCR of MPEG-2 packs, ESCR of PES packets.
struct SCR_EXT {
  DWORD marker_bsl : 2 = 1;
  DWORD base_32_30 : 3 = 0;
  DWORD marker_bit1 : 1 = 1;
  DWORD base_29_15 : 15 = 0;
  DWORD marker_bit2 : 1 = 1;
  DWORD base_14_0 : 15 = 0;
  DWORD marker_bit3 : 1 = 1;
  // Counts the 27 MHz ticks left over within one 90 kHz tick, so its normal range is 0 to 299
  // although nine bits hold more. 1000 ticks are base 3 and extension 100.
  DWORD extension : 9 = 0;
  DWORD marker_bit4 : 1 = 1;
};
ULONGLONG ScrBase(const SCR_EXT& s);
// Ticks of 27 MHz: base * 300 + extension.
ULONGLONG ScrTicks(const SCR_EXT& s);
inline double ScrSeconds(const SCR_EXT& s) { return static_cast<double>(ScrTicks(s)) / 27000000.0; }
void SetScrExt(SCR_EXT& s, DWORD marker_bsl, ULONGLONG ticks27MHz);

struct PSTDBUFFERSIZE {
  DWORD marker_bsl : 2 = 3;
  // Picks the unit of the bound below: scale 0 with bound 32 is 4096 bytes, scale 1 with bound 46
  // is 47104 bytes. With 13 bits, scale 0 reaches at most 8191 * 128 = 1048448 bytes.
  DWORD PSTD_buffer_bound_scale : 1 = 0;
  DWORD PSTD_buffer_size_bound : 13 = 0;
};
// Buffer size in bytes: the bound times 1024 (scale 1) or 128 (scale 0).
DWORD PStdBufferBytes(const PSTDBUFFERSIZE& b);
void SetPStdBufferSize(PSTDBUFFERSIZE& b, DWORD marker_bsl, DWORD scale, DWORD bytes);

struct PSTDBUFFERINFO {
  // Held as a full DWORD, but the system header syntax reads and writes only 8 bits of it.
  DWORD stream_id = 0;
  PSTDBUFFERSIZE buffer_size;
};

// ---- reference-counted objects --------------------------------------------------

class CMpegObject {
 public:
  CMpegObject() = default;
  // The count belongs to one object at one address, so objects are shared through Ref and never
  // copied.
  CMpegObject(const CMpegObject&) = delete;
  CMpegObject& operator=(const CMpegObject&) = delete;
  // Must stay virtual: Release deletes derived objects through this base class.
  virtual ~CMpegObject() = default;

  ULONG AddRef() { return ++refs_; }
  // The last Release destroys the object, so it must have been made with new. The new count is
  // kept in a local because refs_ no longer exists after the delete.
  ULONG Release() {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  // Answers the interfaces of the object's class; every one is the same pointer.
  HRESULT QueryInterface(const GUID& iid, void** out);
  virtual bool Answers(const GUID& iid) const = 0;

  // Bytes the object takes in the stream, and its text.
  virtual long Bytes() const = 0;
  virtual std::string ToString() const = 0;

 private:
  // Starts at 0, not 1: the first Ref brings it to 1. Only the count is atomic; the records in
  // derived classes have no locking of their own.
  std::atomic<ULONG> refs_{0};
};

// A counted reference to an object.
template <class T>
class Ref {
 public:
  Ref() = default;
  // Adds a reference of its own and does not take over one the caller holds; a caller that has
  // already called AddRef still owes its Release.
  Ref(T* p) : p_(p) {  // NOLINT: takes a reference, as a COM smart pointer does
    if (p_) p_->AddRef();
  }
  Ref(const Ref& o) : Ref(o.p_) {}
  // Moves the pointer and empties the source, so the count does not change.
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  // The static_cast also compiles from a base to a derived type, with no check at run time, so the
  // caller must know the object's real type.
  template <class U>
  Ref(const Ref<U>& o) : Ref(static_cast<T*>(o.get())) {}
  ~Ref() { reset(); }
  // Takes its argument by value and swaps, which covers copy, move and self-assignment. The old
  // object is released when o goes out of scope, after p_ already holds the new one.
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  void reset() {
    // Clears p_ before calling Release, so a destructor that leads back to this Ref finds it null;
    // a second reset does nothing.
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

template <class T, class... Args>
Ref<T> MakeRef(Args&&... args) {
  // The new object has count 0 and the Ref makes it 1, so no extra Release is owed.
  return Ref<T>(new T(std::forward<Args>(args)...));
}

class PStdBufferSize : public CMpegObject {
 public:
  PSTDBUFFERSIZE record;
  bool Answers(const GUID& iid) const override;
  long Bytes() const override { return 2; }
  std::string ToString() const override;
};

class PStdBufferInfo : public CMpegObject {
 public:
  // Needed by SystemHeaderSyntax, which makes a blank entry first and then reads the fields into
  // it.
  PStdBufferInfo() = default;
  PStdBufferInfo(DWORD stream_id, DWORD marker_bsl, DWORD scale, DWORD bytes);
  PSTDBUFFERINFO record;
  bool Answers(const GUID& iid) const override;
  long Bytes() const override { return 3; }
  std::string ToString() const override;
};

// ---- system headers --------------------------------------------------------------

struct SYSTEM_HEADER_FIELDS {
  DWORD system_header_start_code = 0x1BB;
  // Counts the bytes after itself: 6 fixed ones and 3 per entry. With two entries it is 12 and the
  // whole header takes 18 bytes; the reader goes back the same way, (12 - 6) / 3 = 2.
  DWORD header_length : 16 = 0;
  DWORD marker_bit1 : 1 = 1;
  DWORD rate_bound : 22 = 0;
  DWORD marker_bit2 : 1 = 1;
  DWORD audio_bound : 6 = 0;
  DWORD fixed_flag : 1 = 0;
  DWORD CSPS_flag : 1 = 0;
  DWORD system_audio_lock_flag : 1 = 0;
  DWORD system_video_lock_flag : 1 = 0;
  DWORD marker_bit3 : 1 = 1;
  DWORD video_bound : 5 = 0;
  // MPEG-2 only: packet_rate_restriction_flag takes the first of the 8 reserved bits.
  DWORD packet_rate_restriction_flag : 1 = 0;
  // Eight bits in MPEG-1, where the reader demands 0xFF; in MPEG-2 only seven remain after the
  // restriction flag, and the writer masks the value with 0x7F.
  DWORD reserved_bits : 8 = 0xFF;
  // Copying the struct copies the references, so both copies share the same entry objects and a
  // change to an entry shows in both.
  std::vector<Ref<PStdBufferInfo>> entries;
};
struct MPEG1_SYSTEM_HEADER : SYSTEM_HEADER_FIELDS {};
struct MPEG2_SYSTEM_HEADER : SYSTEM_HEADER_FIELDS {
  MPEG2_SYSTEM_HEADER() { reserved_bits = 0x7F; }
};

// 12 + 3 per entry.
inline long SystemHeaderSize(size_t entries) { return static_cast<long>(12 + 3 * entries); }

class CSystemHeaderBase : public CMpegObject {
 public:
  long Bytes() const override { return HeaderBytes(); }
  // Follows the entry list, not the stored header_length, so it changes as soon as an entry is
  // added or removed.
  virtual long HeaderBytes() const { return SystemHeaderSize(Fields().entries.size()); }
  // Each derived class returns its own record here, which lets the shared methods serve both
  // versions. The reference is good only while the object lives.
  virtual const SYSTEM_HEADER_FIELDS& Fields() const = 0;
  bool GetCSPSFlag() const { return Fields().CSPS_flag; }
  bool GetFixedFlag() const { return Fields().fixed_flag; }
  Ref<PStdBufferInfo> FindEntry(DWORD stream_id) const;

 protected:
  std::string FieldsText(bool mpeg2) const;
};

class Mpeg1SystemHeader : public CSystemHeaderBase {
 public:
  MPEG1_SYSTEM_HEADER record;
  const SYSTEM_HEADER_FIELDS& Fields() const override { return record; }
  bool Answers(const GUID& iid) const override;
  std::string ToString() const override { return FieldsText(false); }
};

class Mpeg2SystemHeader : public CSystemHeaderBase {
 public:
  MPEG2_SYSTEM_HEADER record;
  const SYSTEM_HEADER_FIELDS& Fields() const override { return record; }
  bool Answers(const GUID& iid) const override;
  std::string ToString() const override { return FieldsText(true); }
};

// ---- packs -------------------------------------------------------------------------

struct MPEG1_PACK_HEADER {
  // The prefix stays 0 until Mpeg1PackHeader::SetSCR sets it to 2; the writer emits whatever is
  // stored.
  MPEG1_PACK_HEADER() { SCR.marker_bsl = 0; }
  DWORD pack_start_code = 0x1BA;
  TIME_STAMP SCR;
  DWORD marker_bit4 : 1 = 1;
  DWORD program_mux_rate : 22 = 0;
  DWORD marker_bit5 : 1 = 1;
  // Null when the pack has no system header. Mpeg1PackHeaderSize does not count it.
  Ref<Mpeg1SystemHeader> system_header;
};

struct MPEG2_PACK_HEADER {
  DWORD pack_start_code = 0x1BA;
  SCR_EXT SCR;
  // In units of 50 bytes per second: 25200 means 1260000 bytes per second, or 10.08 Mbit/s.
  DWORD program_mux_rate : 22 = 0;
  DWORD marker_bit5 : 1 = 1;
  DWORD marker_bit6 : 1 = 1;
  DWORD reserved : 5 = 0x1F;
  DWORD pack_stuffing_length : 3 = 0;
  // The reader sets this from pack_stuffing_length, but the writing side of Mpeg2PackHeaderSyntax
  // uses only the 3-bit field, for both the length and the 0xFF bytes. Keep the two equal.
  DWORD stuffing_length = 0;
  Ref<Mpeg2SystemHeader> system_header;
};

inline constexpr long Mpeg1PackHeaderSize() { return 12; }
// The 14 bytes are 4 of start code, 6 of SCR, 3 of mux rate with markers and 1 of reserved bits
// with the stuffing length.
inline constexpr long Mpeg2PackHeaderSize(DWORD stuffing) { return static_cast<long>(14 + stuffing); }

// ---- packets -----------------------------------------------------------------------

struct MPEG1_PACKET {
  DWORD packet_start_code_prefix : 24 = 1;
  DWORD stream_id : 8 = 0;
  DWORD packet_length : 16 = 0;
  DWORD stuffing_count = 0;
  Ref<PStdBufferSize> std_buffer;
  // Its 4-bit prefix doubles as the packet's time stamp kind: 2 for PTS alone, 3 for PTS and DTS.
  TIME_STAMP PTS;
  TIME_STAMP DTS;
  CPacketPayload payload;
  DWORD padding_count = 0;
};
long Mpeg1PacketHeaderSize(const MPEG1_PACKET& p);

struct MPEG2_PES {
  DWORD packet_start_code_prefix : 24 = 1;
  DWORD stream_id : 8 = 0;
  DWORD PES_packet_length : 16 = 0;
  DWORD marker_bsl : 2 = 2;
  DWORD PES_scrambling_control : 2 = 0;
  DWORD PES_priority : 1 = 0;
  DWORD data_alignment_indicator : 1 = 0;
  DWORD copyright : 1 = 0;
  DWORD original_or_copy : 1 = 0;
  // 2 announces a PTS (5 bytes), 3 a PTS and a DTS (10 bytes); other values carry neither. Fields
  // whose flag is clear are not read, so they keep their earlier contents.
  DWORD PTS_DTS_flags : 2 = 0;
  DWORD ESCR_flag : 1 = 0;
  DWORD ES_rate_flag : 1 = 0;
  DWORD DSM_trick_mode_flag : 1 = 0;
  DWORD additional_copy_info_flag : 1 = 0;
  DWORD PES_CRC_flag : 1 = 0;
  DWORD PES_extension_flag : 1 = 0;
  DWORD PES_header_data_length : 8 = 0;
  TIME_STAMP PTS;
  TIME_STAMP DTS;
  SCR_EXT ESCR;
  struct {
    DWORD marker_bit1 : 1 = 1;
    DWORD ES_rate : 22 = 0;
    DWORD marker_bit2 : 1 = 1;
  } es_rate;
  DWORD trick_mode_control : 3 = 0;
  // By trick_mode_control: field_id (2), intra_slice_refresh (1) and
  // frequency_truncation (2); or rep_cntrl (5); or field_id (2) and reserved (3).
  DWORD trick_mode_fields : 5 = 0;
  struct {
    DWORD marker_bit1 : 1 = 1;
    DWORD additional_copy_info : 7 = 0;
  } copy_info;
  DWORD previous_PES_packet_CRC : 16 = 0;
  struct {
    DWORD PES_private_data_flag : 1 = 0;
    DWORD pack_header_field_flag : 1 = 0;
    DWORD program_packet_sequence_counter_flag : 1 = 0;
    DWORD PSTD_buffer_flag : 1 = 0;
    DWORD reserved : 3 = 7;
    DWORD PES_extension_flag_2 : 1 = 0;
  } ext;
  // Four 32-bit numbers, 16 bytes in all, moved in index order; this is not a byte array to copy
  // from.
  DWORD PES_private_data[4] = {0, 0, 0, 0};
  // Bounds the embedded pack header: the reader parses it inside exactly this many bytes and then
  // skips to their end. The writer emits the stored value without deriving it from pack_header, so
  // set it to match, 14 for a bare header without stuffing.
  DWORD pack_field_length : 8 = 0;
  MPEG2_PACK_HEADER pack_header;
  struct {
    DWORD marker_bit1 : 1 = 1;
    DWORD program_packet_sequence_counter : 7 = 0;
    DWORD marker_bit2 : 1 = 1;
    DWORD MPEG1_MPEG2_identifier : 1 = 0;
    DWORD original_stuff_length : 6 = 0;
  } sequence_counter;
  struct {
    DWORD marker_bsl : 2 = 1;
    DWORD PSTD_buffer_scale : 1 = 0;
    DWORD PSTD_buffer_size : 13 = 0;
  } pstd;
  struct {
    DWORD marker_bit : 1 = 1;
    // Seven bits, so at most 127 bytes. The writer emits this number but then writes the full size
    // of extension_field_data, so the two must agree.
    DWORD PES_extension_field_length : 7 = 0;
  } ext2;
  CDataBuffer extension_field_data;
  DWORD stuffing_count = 0;
  CPacketPayload payload;
  DWORD padding_count = 0;
};
// Stream ids whose PES carries no optional header: program stream map, padding,
// private stream 2, ECM, EMM, directory, DSM-CC, H.222.1 type E.
bool IsPesWithoutHeader(DWORD stream_id);
long Mpeg2PesHeaderSize(const MPEG2_PES& p);

// ---- packet and pack objects -------------------------------------------------------

class CPacketBase : public CMpegObject {
 public:
  virtual long HeaderBytes() const = 0;
  virtual const CPacketPayload& GetPayload() const = 0;
  virtual CPacketPayload& GetPayload() = 0;
  virtual DWORD GetStreamId() const = 0;
  virtual void SetStreamId(DWORD id) = 0;
  // Both versions share the codes 0, 2 and 3; MPEG-1 keeps them in the PTS prefix and MPEG-2 in
  // PTS_DTS_flags.
  virtual DWORD GetTimeStampKind() const = 0;
  // Changes only the code, not the stamp values, so fill in the stamps that the new kind
  // announces.
  virtual void SetTimeStampKind(DWORD kind) = 0;
  virtual TIME_STAMP& GetPTSRecord() = 0;
  virtual TIME_STAMP& GetDTSRecord() = 0;
  virtual DWORD GetPaddingCount() const = 0;
  virtual void ClearTimeStamps() = 0;
  virtual void SetPTS(ULONGLONG pts) = 0;
  virtual void SetPTSDTS(ULONGLONG pts, ULONGLONG dts) = 0;
  // The length field as stored in the record; it does not follow later changes to the payload,
  // unlike Bytes.
  virtual DWORD PacketLength() const = 0;
  virtual const TIME_STAMP& PTSRecord() const = 0;
  virtual const TIME_STAMP& DTSRecord() const = 0;

  // Padding counts as part of the packet: a 19-byte header, 2005 payload bytes and 10 of padding
  // make 2034.
  long Bytes() const override {
    return HeaderBytes() + static_cast<long>(GetPayload().GetSize()) + static_cast<long>(GetPaddingCount());
  }
  long GetTotalBytes() const { return Bytes(); }
  long GetHeaderBytes() const { return HeaderBytes(); }
  BYTE GetStampsWritten() const { return stampsWritten_; }
  void SetStampsWritten(BYTE v) { stampsWritten_ = v; }

  // The automation view: PTS_DTS_flags, PTS and DTS in seconds, the payload.
  muxlab::PTS_DTS_flag PTS_DTS_flags() const;
  // Converts the record whatever the kind says, so a packet without a PTS still gives a number.
  // Check PTS_DTS_flags first.
  double PTSSeconds() const { return TimeStampSeconds(PTSRecord()); }
  double DTSSeconds() const { return TimeStampSeconds(DTSRecord()); }
  DWORD PacketDataByte() const { return GetPayload().GetSize(); }
  DWORD PaddingDataByte() const { return GetPaddingCount(); }
  // Copies the whole payload when it fits cMax bytes, else E_INVALIDARG.
  HRESULT GetPacketData(DWORD cMax, BYTE* out) const;
  std::vector<BYTE> PacketData() const;

 private:
  BYTE stampsWritten_ = 0;
};

class Mpeg1PacketHeader : public CPacketBase {
 public:
  MPEG1_PACKET record;
  bool Answers(const GUID& iid) const override;
  std::string ToString() const override;
  long HeaderBytes() const override { return Mpeg1PacketHeaderSize(record); }
  const CPacketPayload& GetPayload() const override { return record.payload; }
  CPacketPayload& GetPayload() override { return record.payload; }
  DWORD GetStreamId() const override { return record.stream_id; }
  void SetStreamId(DWORD id) override { record.stream_id = id; }
  DWORD GetTimeStampKind() const override;
  void SetTimeStampKind(DWORD kind) override { record.PTS.marker_bsl = kind; }
  TIME_STAMP& GetPTSRecord() override { return record.PTS; }
  TIME_STAMP& GetDTSRecord() override { return record.DTS; }
  const TIME_STAMP& PTSRecord() const override { return record.PTS; }
  const TIME_STAMP& DTSRecord() const override { return record.DTS; }
  DWORD GetPaddingCount() const override { return record.padding_count; }
  void ClearTimeStamps() override;
  void SetPTS(ULONGLONG pts) override;
  void SetPTSDTS(ULONGLONG pts, ULONGLONG dts) override;
  DWORD PacketLength() const override { return record.packet_length; }
  DWORD StuffingLength() const { return record.stuffing_count; }
  // Hands out the packet's own object, not a copy, so changes through it alter the packet; it may
  // be null.
  Ref<PStdBufferSize> STDBUFFER_SIZE() const { return record.std_buffer; }
};

class Mpeg2PES : public CPacketBase {
 public:
  MPEG2_PES record;
  bool Answers(const GUID& iid) const override;
  std::string ToString() const override;
  std::string GetText() const { return ToString(); }
  long HeaderBytes() const override { return Mpeg2PesHeaderSize(record); }
  const CPacketPayload& GetPayload() const override { return record.payload; }
  CPacketPayload& GetPayload() override { return record.payload; }
  DWORD GetStreamId() const override { return record.stream_id; }
  void SetStreamId(DWORD id) override { record.stream_id = id; }
  DWORD GetTimeStampKind() const override;
  void SetTimeStampKind(DWORD kind) override { record.PTS_DTS_flags = kind; }
  TIME_STAMP& GetPTSRecord() override { return record.PTS; }
  TIME_STAMP& GetDTSRecord() override { return record.DTS; }
  const TIME_STAMP& PTSRecord() const override { return record.PTS; }
  const TIME_STAMP& DTSRecord() const override { return record.DTS; }
  DWORD GetPaddingCount() const override { return record.padding_count; }
  void ClearTimeStamps() override;
  void SetPTS(ULONGLONG pts) override;
  void SetPTSDTS(ULONGLONG pts, ULONGLONG dts) override;
  DWORD PacketLength() const override { return record.PES_packet_length; }
  // The automation view keeps these fixed for MPEG-2 packets.
  DWORD StuffingLength() const { return 0; }
  // Always a null Ref, so test it before use.
  Ref<PStdBufferSize> STDBUFFER_SIZE() const { return {}; }
  double ESCRSeconds() const { return ScrSeconds(record.ESCR); }
};

class Mpeg1PackHeader : public CMpegObject {
 public:
  MPEG1_PACK_HEADER record;
  // The pack holds counted references, so a packet lives on while someone else still holds it
  // after the pack is gone.
  std::vector<Ref<Mpeg1PacketHeader>> packets;
  bool Answers(const GUID& iid) const override;
  long Bytes() const override;
  long HeaderBytes() const { return Mpeg1PackHeaderSize(); }
  std::string ToString() const override;
  double SCRSeconds() const { return TimeStampSeconds(record.SCR); }
  // 90 kHz units, prefix 0010.
  void SetSCR(ULONGLONG value) { SetTimeStamp(record.SCR, 2, value); }
};

class Mpeg2PackHeader : public CMpegObject {
 public:
  MPEG2_PACK_HEADER record;
  std::vector<Ref<Mpeg2PES>> packets;
  bool Answers(const GUID& iid) const override;
  long Bytes() const override;
  long HeaderBytes() const;
  std::string ToString() const override;
  // MPEG-1 packs count SCR at 90 kHz and these at 27 MHz; a value carried over from there must be
  // multiplied by 300, 90000 becoming 27000000 for one second.
  double SCRSeconds() const { return ScrSeconds(record.SCR); }
  // 27 MHz units, prefix 01.
  void SetSCR(ULONGLONG ticks) { SetScrExt(record.SCR, 1, ticks); }
};

// Text of the double the way the header texts print seconds (six significant digits).
std::string SecondsText(double seconds);

}  // namespace MPEG
