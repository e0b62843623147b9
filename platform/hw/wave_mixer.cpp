#include "platform/hw/wave_mixer.h"
#include "platform/hw/wave_in.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace pel::hw {
namespace {

constexpr char kProductName[] = "PELORIN Simulated Mixer";
constexpr DWORD kNoSource = 0xFFFFFFFF;

struct Control {
  DWORD id, type, lineId;
  const char* name;
  DWORD channels;  // values kept per channel (1 for uniform controls)
  DWORD items;     // 0, or the items of a MUX
  std::vector<DWORD> values;
};

struct Line {
  DWORD dest, source, id, componentType, channels;
  const char* name;
  const char* shortName;
  std::vector<size_t> controls;  // indexes into the control table
};

struct Mixer {
  std::mutex m;
  std::vector<Line> lines;  // destinations first
  std::vector<Control> controls;
  std::set<UINT_PTR> open;  // handles handed out
  UINT_PTR nextHandle = 0x100;
};

DWORD LineId(DWORD dest, DWORD source) { return source == kNoSource ? dest : ((source + 1) << 16) | dest; }

Mixer& TheMixer() {
  static Mixer* mixer = [] {
    auto* x = new Mixer;
    auto addControl = [&](Line& line, DWORD type, const char* name, DWORD items) {
      const bool uniform = type != MIXERCONTROL_CONTROLTYPE_VOLUME;
      Control c{static_cast<DWORD>(x->controls.size() + 1), type, line.id, name, uniform ? 1u : line.channels, items, {}};
      const DWORD initial = type == MIXERCONTROL_CONTROLTYPE_VOLUME ? 0xC000 : 0;
      c.values.assign(static_cast<size_t>(c.channels) * std::max<DWORD>(items, 1), initial);
      if (type == MIXERCONTROL_CONTROLTYPE_MUX) c.values[0] = 1;  // the first source records
      line.controls.push_back(x->controls.size());
      x->controls.push_back(std::move(c));
    };
    Line speakers{0, kNoSource, LineId(0, kNoSource), MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, 2, "Volume Control", "Volume", {}};
    addControl(speakers, MIXERCONTROL_CONTROLTYPE_VOLUME, "Volume", 0);
    addControl(speakers, MIXERCONTROL_CONTROLTYPE_MUTE, "Mute", 0);
    Line recording{1, kNoSource, LineId(1, kNoSource), MIXERLINE_COMPONENTTYPE_DST_WAVEIN, 2, "Recording Control",
                   "Recording", {}};
    addControl(recording, MIXERCONTROL_CONTROLTYPE_MUX, "Recording Source", 4);
    addControl(recording, MIXERCONTROL_CONTROLTYPE_VOLUME, "Recording Volume", 0);
    x->lines.push_back(speakers);
    x->lines.push_back(recording);
    struct Source {
      const char* name;
      DWORD type;
    };
    const Source play[] = {{"Wave", MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT},
                           {"Line In", MIXERLINE_COMPONENTTYPE_SRC_LINE},
                           {"CD Audio", MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC},
                           {"Microphone", MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE}};
    const Source record[] = {{"Line In", MIXERLINE_COMPONENTTYPE_SRC_LINE},
                             {"Microphone", MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE},
                             {"CD Audio", MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC},
                             {"Stereo Mix", MIXERLINE_COMPONENTTYPE_SRC_ANALOG}};
    for (DWORD s = 0; s < 4; ++s) {
      Line l{0, s, LineId(0, s), play[s].type, 2, play[s].name, play[s].name, {}};
      addControl(l, MIXERCONTROL_CONTROLTYPE_VOLUME, "Volume", 0);
      addControl(l, MIXERCONTROL_CONTROLTYPE_MUTE, "Mute", 0);
      x->lines.push_back(std::move(l));
    }
    for (DWORD s = 0; s < 4; ++s) {
      Line l{1, s, LineId(1, s), record[s].type, 2, record[s].name, record[s].name, {}};
      addControl(l, MIXERCONTROL_CONTROLTYPE_VOLUME, "Volume", 0);
      x->lines.push_back(std::move(l));
    }
    return x;
  }();
  return *mixer;
}

template <size_t N>
void CopyText(char (&to)[N], const char* from) {
  std::strncpy(to, from, N - 1);
  to[N - 1] = '\0';
}

// The object a call names: the device id (MIXER_OBJECTF_MIXER) or an open handle.
MMRESULT CheckObject(Mixer& x, HMIXEROBJ object, DWORD flags) {
  const DWORD kind = flags & 0xF0000000;
  const auto value = reinterpret_cast<UINT_PTR>(object);
  if (kind == MIXER_OBJECTF_MIXER) return value == 0 ? MMSYSERR_NOERROR : MMSYSERR_BADDEVICEID;
  if (kind == MIXER_OBJECTF_HMIXER) return x.open.count(value) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
  return MMSYSERR_INVALFLAG;
}

void FillLine(const Line& l, const Mixer& x, MIXERLINEA* out) {
  const DWORD cb = out->cbStruct;
  std::memset(out, 0, sizeof *out);
  out->cbStruct = cb;
  out->dwDestination = l.dest;
  out->dwSource = l.source == kNoSource ? 0 : l.source;
  out->dwLineID = l.id;
  out->fdwLine = MIXERLINE_LINEF_ACTIVE | (l.source == kNoSource ? 0 : MIXERLINE_LINEF_SOURCE);
  out->dwComponentType = l.componentType;
  out->cChannels = l.channels;
  out->cConnections = l.source == kNoSource ? 4 : 0;
  out->cControls = static_cast<DWORD>(l.controls.size());
  CopyText(out->szShortName, l.shortName);
  CopyText(out->szName, l.name);
  if (l.source == kNoSource) {
    out->Target.dwType = l.dest == 0 ? MIXERLINE_TARGETTYPE_WAVEOUT : MIXERLINE_TARGETTYPE_WAVEIN;
    CopyText(out->Target.szPname, kProductName);
  }
  (void)x;
}

void FillControl(const Control& c, MIXERCONTROLA* out) {
  std::memset(out, 0, sizeof *out);
  out->cbStruct = sizeof *out;
  out->dwControlID = c.id;
  out->dwControlType = c.type;
  out->fdwControl = (c.channels == 1 ? MIXERCONTROL_CONTROLF_UNIFORM : 0) |
                    (c.items ? MIXERCONTROL_CONTROLF_MULTIPLE : 0);
  out->cMultipleItems = c.items;
  CopyText(out->szShortName, c.name);
  CopyText(out->szName, c.name);
  if (c.type == MIXERCONTROL_CONTROLTYPE_VOLUME) {
    out->Bounds.dwMinimum = 0;
    out->Bounds.dwMaximum = 0xFFFF;
    out->Metrics.cSteps = 0xFFFF;
  } else {
    out->Bounds.lMinimum = 0;
    out->Bounds.lMaximum = 1;
    out->Metrics.cSteps = c.items;
  }
}

const Line* FindLine(const Mixer& x, DWORD id) {
  for (const Line& l : x.lines)
    if (l.id == id) return &l;
  return nullptr;
}

}  // namespace

UINT mixerGetNumDevs() { return 1; }

MMRESULT mixerGetDevCapsA(UINT_PTR deviceId, MIXERCAPSA* caps, UINT size) {
  if (!caps || size < sizeof(MIXERCAPSA)) return MMSYSERR_INVALPARAM;
  Mixer& x = TheMixer();
  std::lock_guard l(x.m);
  if (deviceId != 0 && !x.open.count(deviceId)) return MMSYSERR_BADDEVICEID;
  std::memset(caps, 0, sizeof *caps);
  caps->wMid = 0xFFFF;
  caps->wPid = 1;
  caps->vDriverVersion = 0x0100;
  CopyText(caps->szPname, kProductName);
  caps->cDestinations = 2;
  return MMSYSERR_NOERROR;
}

MMRESULT mixerOpen(HMIXER* mixer, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
  if (!mixer) return MMSYSERR_INVALPARAM;
  *mixer = nullptr;
  if (callback || instance || flags) return MMSYSERR_INVALFLAG;
  if (deviceId != 0) return MMSYSERR_BADDEVICEID;
  Mixer& x = TheMixer();
  std::lock_guard l(x.m);
  const UINT_PTR h = x.nextHandle++;
  x.open.insert(h);
  *mixer = reinterpret_cast<HMIXER>(h);
  return MMSYSERR_NOERROR;
}

MMRESULT mixerClose(HMIXER mixer) {
  Mixer& x = TheMixer();
  std::lock_guard l(x.m);
  return x.open.erase(reinterpret_cast<UINT_PTR>(mixer)) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

MMRESULT mixerGetLineInfoA(HMIXEROBJ object, MIXERLINEA* line, DWORD flags) {
  if (!line || line->cbStruct < sizeof(MIXERLINEA)) return MMSYSERR_INVALPARAM;
  Mixer& x = TheMixer();
  std::lock_guard l(x.m);
  if (MMRESULT r = CheckObject(x, object, flags)) return r;
  const Line* found = nullptr;
  switch (flags & MIXER_GETLINEINFOF_QUERYMASK) {
    case MIXER_GETLINEINFOF_DESTINATION:
      if (line->dwDestination < 2) found = FindLine(x, LineId(line->dwDestination, kNoSource));
      break;
    case MIXER_GETLINEINFOF_SOURCE:
      if (line->dwDestination < 2 && line->dwSource < 4) found = FindLine(x, LineId(line->dwDestination, line->dwSource));
      break;
    case MIXER_GETLINEINFOF_LINEID:
      found = FindLine(x, line->dwLineID);
      break;
    case MIXER_GETLINEINFOF_COMPONENTTYPE:
      for (const Line& c : x.lines)
        if (c.componentType == line->dwComponentType) {
          found = &c;
          break;
        }
      break;
    default:
      return MMSYSERR_INVALFLAG;
  }
  if (!found) return MIXERR_INVALLINE;
  FillLine(*found, x, line);
  return MMSYSERR_NOERROR;
}

MMRESULT mixerGetLineControlsA(HMIXEROBJ object, MIXERLINECONTROLSA* lc, DWORD flags) {
  if (!lc || lc->cbStruct < sizeof(MIXERLINECONTROLSA) || !lc->pamxctrl || lc->cbmxctrl < sizeof(MIXERCONTROLA))
    return MMSYSERR_INVALPARAM;
  Mixer& x = TheMixer();
  std::lock_guard l(x.m);
  if (MMRESULT r = CheckObject(x, object, flags)) return r;
  switch (flags & MIXER_GETLINECONTROLSF_QUERYMASK) {
    case MIXER_GETLINECONTROLSF_ALL: {
      const Line* line = FindLine(x, lc->dwLineID);
      if (!line) return MIXERR_INVALLINE;
      if (lc->cControls != line->controls.size()) return MMSYSERR_INVALPARAM;
      auto* out = reinterpret_cast<BYTE*>(lc->pamxctrl);
      for (size_t i = 0; i < line->controls.size(); ++i)
        FillControl(x.controls[line->controls[i]], reinterpret_cast<MIXERCONTROLA*>(out + i * lc->cbmxctrl));
      return MMSYSERR_NOERROR;
    }
    case MIXER_GETLINECONTROLSF_ONEBYID:
      if (lc->dwControlID == 0 || lc->dwControlID > x.controls.size()) return MIXERR_INVALCONTROL;
      FillControl(x.controls[lc->dwControlID - 1], lc->pamxctrl);
      lc->dwLineID = x.controls[lc->dwControlID - 1].lineId;
      return MMSYSERR_NOERROR;
    case MIXER_GETLINECONTROLSF_ONEBYTYPE: {
      const Line* line = FindLine(x, lc->dwLineID);
      if (!line) return MIXERR_INVALLINE;
      for (size_t i : line->controls)
        if (x.controls[i].type == lc->dwControlType) {
          FillControl(x.controls[i], lc->pamxctrl);
          return MMSYSERR_NOERROR;
        }
      return MIXERR_INVALCONTROL;
    }
    default:
      return MMSYSERR_INVALFLAG;
  }
}

namespace {

// Checks a details request against its control: the element size, the item count of a
// multiple-item control and the channel count (1, or the control's channels).
MMRESULT CheckDetails(Mixer& x, MIXERCONTROLDETAILS* d, DWORD elementSize, Control** control) {
  if (!d || d->cbStruct < sizeof(MIXERCONTROLDETAILS) || !d->paDetails) return MMSYSERR_INVALPARAM;
  if (d->dwControlID == 0 || d->dwControlID > x.controls.size()) return MIXERR_INVALCONTROL;
  Control& c = x.controls[d->dwControlID - 1];
  if (d->cbDetails != elementSize) return MMSYSERR_INVALPARAM;
  if (d->cChannels == 0 || d->cChannels > 2) return MMSYSERR_INVALPARAM;
  if (c.items ? d->cMultipleItems != c.items : d->cMultipleItems != 0) return MMSYSERR_INVALPARAM;
  *control = &c;
  return MMSYSERR_NOERROR;
}

}  // namespace

MMRESULT mixerGetControlDetailsA(HMIXEROBJ object, MIXERCONTROLDETAILS* d, DWORD flags) {
  Mixer& x = TheMixer();
  std::lock_guard l(x.m);
  if (MMRESULT r = CheckObject(x, object, flags)) return r;
  Control* c = nullptr;
  const DWORD query = flags & 0xF;
  if (query == MIXER_GETCONTROLDETAILSF_LISTTEXT) {
    if (MMRESULT r = CheckDetails(x, d, sizeof(MIXERCONTROLDETAILS_LISTTEXTA), &c)) return r;
    if (!c->items) return MMSYSERR_INVALPARAM;
    const Line* dest = FindLine(x, c->lineId);
    auto* out = static_cast<MIXERCONTROLDETAILS_LISTTEXTA*>(d->paDetails);
    for (DWORD ch = 0; ch < d->cChannels; ++ch)
      for (DWORD i = 0; i < c->items; ++i) {
        const Line* source = FindLine(x, LineId(dest->dest, i));
        MIXERCONTROLDETAILS_LISTTEXTA& t = out[ch * c->items + i];
        std::memset(&t, 0, sizeof t);
        t.dwParam1 = source->id;
        t.dwParam2 = source->componentType;
        CopyText(t.szName, source->name);
      }
    return MMSYSERR_NOERROR;
  }
  if (query != MIXER_GETCONTROLDETAILSF_VALUE) return MMSYSERR_INVALFLAG;
  if (MMRESULT r = CheckDetails(x, d, sizeof(DWORD), &c)) return r;
  const DWORD items = std::max<DWORD>(c->items, 1);
  auto* out = static_cast<DWORD*>(d->paDetails);
  for (DWORD ch = 0; ch < d->cChannels; ++ch)
    for (DWORD i = 0; i < items; ++i) out[ch * items + i] = c->values[std::min(ch, c->channels - 1) * items + i];
  return MMSYSERR_NOERROR;
}

MMRESULT mixerSetControlDetails(HMIXEROBJ object, MIXERCONTROLDETAILS* d, DWORD flags) {
  Mixer& x = TheMixer();
  std::lock_guard l(x.m);
  if (MMRESULT r = CheckObject(x, object, flags)) return r;
  if ((flags & 0xF) != MIXER_SETCONTROLDETAILSF_VALUE) return MMSYSERR_INVALFLAG;
  Control* c = nullptr;
  if (MMRESULT r = CheckDetails(x, d, sizeof(DWORD), &c)) return r;
  const DWORD items = std::max<DWORD>(c->items, 1);
  const auto* in = static_cast<const DWORD*>(d->paDetails);
  const DWORD maximum = c->type == MIXERCONTROL_CONTROLTYPE_VOLUME ? 0xFFFF : 1;
  for (DWORD i = 0; i < d->cChannels * items; ++i)
    if (in[i] > maximum) return MIXERR_INVALVALUE;
  if (c->type == MIXERCONTROL_CONTROLTYPE_MUX && std::count(in, in + items, 1u) != 1) return MIXERR_INVALVALUE;
  // One channel given sets every channel; a uniform control keeps the first channel's.
  for (DWORD ch = 0; ch < c->channels; ++ch)
    for (DWORD i = 0; i < items; ++i) c->values[ch * items + i] = in[std::min(ch, d->cChannels - 1) * items + i];
  return MMSYSERR_NOERROR;
}

double SimulatedRecordingGain() {
  Mixer& x = TheMixer();
  std::lock_guard l(x.m);
  // Controls of the recording destination: the MUX (id 3) and its volume (id 4); the
  // Line In recording source is its first source.
  const Line* recording = FindLine(x, LineId(1, kNoSource));
  const Control& mux = x.controls[recording->controls[0]];
  if (mux.values[0] != 1) return 0.0;
  const Control& master = x.controls[recording->controls[1]];
  const Control& line = x.controls[FindLine(x, LineId(1, 0))->controls[0]];
  const double a = std::max(master.values[0], master.values[1]) / 65535.0;
  const double b = std::max(line.values[0], line.values[1]) / 65535.0;
  return a * b;
}

}  // namespace pel::hw
