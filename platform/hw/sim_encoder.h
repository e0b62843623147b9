// The separate MPEG encoders of the M111, M775 and PX-TV432P: devices of the encoder
// category (KSCATEGORY_ENCODER) whose device path shares the card's bus instance, so that
// the device class finds the encoder of its own card by the prefix of the capture
// filter's path.
//
//   M111       "ELSA EX-VISION 1700TV PCI BDA MPEG VES Encoder"  VES out (MPEG-2, MPEG-1 or MPEG-4 video)
//   M775       "AVerMedia MPEG Encoder (61153)"                  MPEG out (MPEG-2 program stream, ids 0xE0/0xC0)
//   PX-TV432P  "PX-TV432P MPEG VES Encoder"                      VES out, and IPxVesEncoder
//
// The encoder's input ("Capture In") takes the card's digital picture bus from the
// capture filter's fixed output (index 4 on the M775, 5 on the others: "Encoder Out") and
// refuses another card's. It encodes only while that input is connected. The encoder
// answers ISimCardDriver as the capture filter does (the M111's driver reads and writes
// its MPEG record on the encoder), and IMpegEncoderConfig as the outside MPEG encoders do
// (video bit rate, MPEG version, VBR).
#pragma once

#include "platform/dshow/filter.h"
#include "platform/hw/sim_card.h"

#include <memory>
#include <string>

namespace pel::hw {

inline constexpr CLSID CLSID_SimEncoder = pel::MakeGuid("{B1E20C15-5A3E-4C71-9D2A-6E0F1A2B3C40}");
// The major type of the bus between a card's capture filter and its encoder.
inline constexpr GUID MEDIATYPE_SimCardBus = pel::MakeGuid("{B1E20C30-5A3E-4C71-9D2A-6E0F1A2B3C40}");
inline constexpr GUID MEDIATYPE_VBI = pel::MakeGuid("{F72A76E1-EB0A-11D0-ACE4-0000C0CC16BA}");
// The reference part of the encoders' device paths.
inline constexpr const char* kEncoderReference = "{86f9c4fc-ecb1-4e52-8625-08c974b0ee00}";

// The index among the capture filter's output pins of the pin that feeds the encoder,
// or -1 for a model without a separate encoder.
int EncoderFeedPin(const CardModel& model);

std::u16string EncoderFriendlyName(const CardModel& model);
HRESULT CreateEncoderFilter(std::shared_ptr<CSimCard> card, REFIID iid, void** object);

// A pin that carries no samples: the bus to the encoder, the VBI pin. It connects on one
// major type and reports its pin category through IKsPropertySet.
class CQuietPin : public CBasePin, public IKsPropertySet {
 public:
  CQuietPin(CBaseFilter* f, CCritSec* lock, HRESULT* hr, const WCHAR* name, PIN_DIRECTION dir, const GUID& major,
            const GUID& category);
  HRESULT QueryInterface(REFIID iid, void** object) override { return CBasePin::QueryInterface(iid, object); }
  ULONG AddRef() override { return CBasePin::AddRef(); }
  ULONG Release() override { return CBasePin::Release(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT BeginFlush() override { return S_OK; }
  HRESULT EndFlush() override { return S_OK; }
  HRESULT Set(REFGUID set, DWORD, void*, DWORD, void*, DWORD) override;
  HRESULT Get(REFGUID set, DWORD id, void*, DWORD, void* data, DWORD length, DWORD* returned) override;
  HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* support) override;

 private:
  GUID major_, category_;
};

}  // namespace pel::hw
