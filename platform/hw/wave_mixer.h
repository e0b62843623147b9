// The waveform-audio mixer as the winmm mixer functions present it. The mixer devices
// are the machine's sound devices' mixers (ALSA, see mixer_backend.h), in card order,
// then the simulated sound of the simulated cards, "PELORIN Simulated Mixer" (device 0
// where the machine has no sound device): a speaker destination (target wave-out; volume
// and mute; sources Wave, Line In, CD Audio, Microphone, each with volume and mute) and a
// recording destination (target wave-in; a MUX control choosing the recording source and
// a volume; sources Line In, Microphone, CD Audio, Stereo Mix, each with a volume). The
// simulated values live for the process; a sound device's are read from and written to
// the device at each call.
//
// Line ids: destination d is d; source s of destination d is (s + 1) << 16 | d.
#pragma once

#include "platform/win/hresult.h"
#include "platform/win/types.h"

namespace pel::hw {

using MMRESULT = UINT;
using HMIXER = struct HMIXER__*;
using HMIXEROBJ = struct HMIXEROBJ__*;

inline constexpr MMRESULT MMSYSERR_NOERROR = 0, MMSYSERR_ERROR = 1, MMSYSERR_BADDEVICEID = 2, MMSYSERR_INVALHANDLE = 5,
                          MMSYSERR_INVALFLAG = 10, MMSYSERR_INVALPARAM = 11, MIXERR_INVALLINE = 1024,
                          MIXERR_INVALCONTROL = 1025, MIXERR_INVALVALUE = 1026;

inline constexpr DWORD MIXER_OBJECTF_MIXER = 0, MIXER_OBJECTF_HMIXER = 0x80000000;
inline constexpr DWORD MIXER_GETLINEINFOF_DESTINATION = 0, MIXER_GETLINEINFOF_SOURCE = 1,
                       MIXER_GETLINEINFOF_LINEID = 2, MIXER_GETLINEINFOF_COMPONENTTYPE = 3,
                       MIXER_GETLINEINFOF_QUERYMASK = 0xF;
inline constexpr DWORD MIXER_GETLINECONTROLSF_ALL = 0, MIXER_GETLINECONTROLSF_ONEBYID = 1,
                       MIXER_GETLINECONTROLSF_ONEBYTYPE = 2, MIXER_GETLINECONTROLSF_QUERYMASK = 0xF;
inline constexpr DWORD MIXER_GETCONTROLDETAILSF_VALUE = 0, MIXER_GETCONTROLDETAILSF_LISTTEXT = 1,
                       MIXER_SETCONTROLDETAILSF_VALUE = 0;

inline constexpr DWORD MIXERLINE_COMPONENTTYPE_DST_SPEAKERS = 4, MIXERLINE_COMPONENTTYPE_DST_WAVEIN = 7,
                       MIXERLINE_COMPONENTTYPE_SRC_LINE = 0x1002, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE = 0x1003,
                       MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC = 0x1005, MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT = 0x1008,
                       MIXERLINE_COMPONENTTYPE_SRC_ANALOG = 0x100A;
inline constexpr DWORD MIXERLINE_TARGETTYPE_UNDEFINED = 0, MIXERLINE_TARGETTYPE_WAVEOUT = 1,
                       MIXERLINE_TARGETTYPE_WAVEIN = 2;
inline constexpr DWORD MIXERLINE_LINEF_ACTIVE = 0x1, MIXERLINE_LINEF_SOURCE = 0x80000000;
inline constexpr DWORD MIXERCONTROL_CONTROLTYPE_VOLUME = 0x50030001, MIXERCONTROL_CONTROLTYPE_MUTE = 0x20010002,
                       MIXERCONTROL_CONTROLTYPE_MUX = 0x70010001;
inline constexpr DWORD MIXERCONTROL_CONTROLF_UNIFORM = 0x1, MIXERCONTROL_CONTROLF_MULTIPLE = 0x2;

struct MIXERCAPSA {
  WORD wMid, wPid;
  UINT vDriverVersion;
  char szPname[32];
  DWORD fdwSupport;
  DWORD cDestinations;
};
static_assert(sizeof(MIXERCAPSA) == 48);

struct MIXERLINEA {
  DWORD cbStruct, dwDestination, dwSource, dwLineID, fdwLine;
  DWORD_PTR dwUser;
  DWORD dwComponentType, cChannels, cConnections, cControls;
  char szShortName[16];
  char szName[64];
  struct {
    DWORD dwType, dwDeviceID;
    WORD wMid, wPid;
    UINT vDriverVersion;
    char szPname[32];
  } Target;
};

struct MIXERCONTROLA {
  DWORD cbStruct, dwControlID, dwControlType, fdwControl, cMultipleItems;
  char szShortName[16];
  char szName[64];
  union {
    struct {
      LONG lMinimum, lMaximum;
    };
    struct {
      DWORD dwMinimum, dwMaximum;
    };
    DWORD dwReserved[6];
  } Bounds;
  union {
    DWORD cSteps;
    DWORD cbCustomData;
    DWORD dwReserved[6];
  } Metrics;
};
static_assert(sizeof(MIXERCONTROLA) == 148);

struct MIXERLINECONTROLSA {
  DWORD cbStruct, dwLineID;
  union {
    DWORD dwControlID;
    DWORD dwControlType;
  };
  DWORD cControls, cbmxctrl;
  MIXERCONTROLA* pamxctrl;
};

struct MIXERCONTROLDETAILS {
  DWORD cbStruct, dwControlID, cChannels;
  union {
    HWND hwndOwner;
    DWORD cMultipleItems;
  };
  DWORD cbDetails;
  void* paDetails;
};
struct MIXERCONTROLDETAILS_UNSIGNED {
  DWORD dwValue;
};
struct MIXERCONTROLDETAILS_BOOLEAN {
  LONG fValue;
};
struct MIXERCONTROLDETAILS_LISTTEXTA {
  DWORD dwParam1, dwParam2;
  char szName[64];
};
static_assert(sizeof(MIXERCONTROLDETAILS_LISTTEXTA) == 72);

UINT mixerGetNumDevs();
MMRESULT mixerGetDevCapsA(UINT_PTR deviceId, MIXERCAPSA* caps, UINT size);
// No callbacks: callback and instance must be 0, flags 0 (CALLBACK_NULL).
MMRESULT mixerOpen(HMIXER* mixer, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
MMRESULT mixerClose(HMIXER mixer);
MMRESULT mixerGetLineInfoA(HMIXEROBJ mixer, MIXERLINEA* line, DWORD flags);
MMRESULT mixerGetLineControlsA(HMIXEROBJ mixer, MIXERLINECONTROLSA* controls, DWORD flags);
MMRESULT mixerGetControlDetailsA(HMIXEROBJ mixer, MIXERCONTROLDETAILS* details, DWORD flags);
MMRESULT mixerSetControlDetails(HMIXEROBJ mixer, MIXERCONTROLDETAILS* details, DWORD flags);

}  // namespace pel::hw
