// How a card's encoder was programmed. The device classes program it in several ways: the
// helper library's MPEG parameter record (13 values, laid out differently by each card
// family's driver) and its single setters, the vendor configuration record of the PLEXTOR
// cards, and IAMStreamConfig::SetFormat on the encoded pin. All of them end as values on
// the card; each setting of the encoder comes from whichever way set it last. A size,
// frame rate or bit rate of 0 counts as not given.
#pragma once

#include "platform/hw/hw_encoder.h"
#include "platform/hw/sim_card.h"

namespace pel::hw {

// The settings the encoder of the card runs with now (defaults where nothing was set).
EncoderSettings ProgrammedSettings(const CSimCard& card);

// What a pin's format or a vendor record programs; unset fields (0, or no codec) are left
// as they were.
struct EncoderProgram {
  int width = 0, height = 0;
  int rateNum = 0, rateDen = 0;
  int videoKbps = 0, peakKbps = 0;
  int vbr = -1;  // 0 or 1; -1 unset
  bool setVideo = false;
  EncodedVideo video = EncodedVideo::Mpeg2;
};
void StoreProgram(CSimCard& card, const EncoderProgram& program);

}  // namespace pel::hw
