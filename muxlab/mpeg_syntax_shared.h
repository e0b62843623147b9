// Pieces the MPEG-1 and MPEG-2 readers and writers share.
#pragma once

#include "muxlab/mpeg_syntax.h"

namespace MPEG {

// The system header of both versions: MPEG-1 checks its start code, marker bits and
// reserved bits, MPEG-2 keeps them as read.
HRESULT ReadSystemHeaderFields(MpegBitStream& s, SYSTEM_HEADER_FIELDS& f, bool mpeg2);
void WriteSystemHeaderFields(bank::BitStream& s, const SYSTEM_HEADER_FIELDS& f, bool mpeg2);

// Goes back to a length field left empty at fieldMark, writes the bytes written since
// bodyStart into it and returns to the end. False (mark dropped) when the length does
// not fit the field.
bool FillLength(bank::BitStream& s, LONG fieldMark, ULONGLONG bodyStart, int bits);

// Writes dataCount bytes of the payload from its read position (0: all that is left);
// E_UNEXPECTED when fewer are left, or when a payload that holds bytes is used up.
HRESULT WritePayload(bank::BitStream& s, CPacketPayload& payload, DWORD dataCount);

}  // namespace MPEG
