// Wave-in as the winmm waveIn functions present it, for the simulated line input that
// carries the simulated cards' sound: one device ("PELORIN Simulated Line In") that
// records a 1 kHz tone at a level set by the simulated mixer (the recording volume
// times the Line In volume, silence when another recording source is selected). Buffers
// are filled at the real rate of the format on a thread of the device, which then calls
// the callback function with WIM_DATA.
#pragma once

#include "platform/dshow/media_types.h"
#include "platform/hw/wave_mixer.h"

namespace pel::hw {

using HWAVEIN = struct HWAVEIN__*;

inline constexpr UINT WIM_OPEN = 0x3BE, WIM_CLOSE = 0x3BF, WIM_DATA = 0x3C0;
inline constexpr DWORD CALLBACK_NULL = 0, CALLBACK_FUNCTION = 0x30000, CALLBACK_TYPEMASK = 0x70000,
                       WAVE_FORMAT_QUERY = 0x1;
inline constexpr DWORD WHDR_DONE = 0x1, WHDR_PREPARED = 0x2, WHDR_INQUEUE = 0x10;
inline constexpr MMRESULT WAVERR_BADFORMAT = 32, WAVERR_STILLPLAYING = 33, WAVERR_UNPREPARED = 34;

struct WAVEINCAPSA {
  WORD wMid, wPid;
  UINT vDriverVersion;
  char szPname[32];
  DWORD dwFormats;
  WORD wChannels;
  WORD wReserved1;
};
static_assert(sizeof(WAVEINCAPSA) == 48);

struct WAVEHDR {
  char* lpData;
  DWORD dwBufferLength;
  DWORD dwBytesRecorded;
  DWORD_PTR dwUser;
  DWORD dwFlags;
  DWORD dwLoops;
  WAVEHDR* lpNext;
  DWORD_PTR reserved;
};

using WaveInProc = void (*)(HWAVEIN device, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);

UINT waveInGetNumDevs();
MMRESULT waveInGetDevCapsA(UINT_PTR deviceId, WAVEINCAPSA* caps, UINT size);
// PCM only: 1 or 2 channels, 8 or 16 bits, 8000 to 48000 samples a second. Callbacks:
// CALLBACK_NULL or CALLBACK_FUNCTION (a WaveInProc given as the callback value).
MMRESULT waveInOpen(HWAVEIN* device, UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR callback,
                    DWORD_PTR instance, DWORD flags);
MMRESULT waveInPrepareHeader(HWAVEIN device, WAVEHDR* header, UINT size);
MMRESULT waveInUnprepareHeader(HWAVEIN device, WAVEHDR* header, UINT size);
MMRESULT waveInAddBuffer(HWAVEIN device, WAVEHDR* header, UINT size);
MMRESULT waveInStart(HWAVEIN device);
MMRESULT waveInStop(HWAVEIN device);
// Stops and hands every queued buffer back (done, with what it holds).
MMRESULT waveInReset(HWAVEIN device);
MMRESULT waveInClose(HWAVEIN device);

// The level the simulated line records at, 0..1, from the simulated mixer's settings.
double SimulatedRecordingGain();

}  // namespace pel::hw
