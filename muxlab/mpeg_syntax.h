// Readers and writers of the MPEG-1 system stream and the MPEG-2 program stream.
//
// Readers first check that the fixed part of a header is present and return
// E_BITSTREAM_BOUNDARY without reading when it is not; a failure inside a header
// raises bank::BitStreamException (E_BITSTREAM_BOUNDARY or E_MPEG_SYNTAX) or
// MPEG::MpegException. Callers outside the library go through MPEG::Guarded.
#pragma once

#include "muxlab/bit_stream.h"
#include "muxlab/mpeg_headers.h"

namespace MPEG {

// Shared fields.
void ReadTimeStamp(MpegBitStream& s, TIME_STAMP& t, const char* label);
void WriteTimeStamp(bank::BitStream& s, const TIME_STAMP& t);
void ReadPStdBufferSize(MpegBitStream& s, PSTDBUFFERSIZE& b);
void ReadScrExt(MpegBitStream& s, SCR_EXT& t, const char* label);
void WriteScrExt(bank::BitStream& s, const SCR_EXT& t);

// MPEG-1 system stream.
HRESULT ReadMpeg1PackHeader(MpegBitStream& s, MPEG1_PACK_HEADER& pack);
void WriteMpeg1PackHeader(bank::BitStream& s, const MPEG1_PACK_HEADER& pack);
HRESULT ReadMpeg1SystemHeader(MpegBitStream& s, Mpeg1SystemHeader& header);
void WriteMpeg1SystemHeader(bank::BitStream& s, const MPEG1_SYSTEM_HEADER& header);
HRESULT ReadMpeg1Packet(MpegBitStream& s, MPEG1_PACKET& packet, int payloadMode);
HRESULT WriteMpeg1Packet(bank::BitStream& s, MPEG1_PACKET& packet, DWORD dataCount, bool keepLength);

// MPEG-2 program stream.
HRESULT ReadMpeg2PackHeader(MpegBitStream& s, MPEG2_PACK_HEADER& pack);
HRESULT ReadMpeg2PackWithSystemHeader(MpegBitStream& s, MPEG2_PACK_HEADER& pack);
void WriteMpeg2PackHeader(bank::BitStream& s, const MPEG2_PACK_HEADER& pack);
HRESULT ReadMpeg2SystemHeader(MpegBitStream& s, Mpeg2SystemHeader& header);
void WriteMpeg2SystemHeader(bank::BitStream& s, const MPEG2_SYSTEM_HEADER& header);
HRESULT ReadMpeg2Pes(MpegBitStream& s, MPEG2_PES& pes, int payloadMode);
HRESULT WriteMpeg2Pes(bank::BitStream& s, MPEG2_PES& pes, DWORD dataCount, bool keepPacketLength,
                      bool keepHeaderLength);

}  // namespace MPEG
