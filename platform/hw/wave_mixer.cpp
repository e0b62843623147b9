/*
 * Answers the winmm mixer calls from tables of lines and controls. A Mixer is built either as a
 * fixed simulated card or from the elements of an IMixerBackend. A call on a line or control locks
 * the shared Mixers, loads the devices if needed, resolves the device id or handle, then finds the
 * entry in that device's tables. Controls of a backend carry read and write functions that go to
 * the sound device, while the simulated ones keep their values in memory. SimulatedRecordingGain
 * turns those values into the level the simulated line input records at.
 */
#include "platform/hw/wave_mixer.h"
#include "platform/hw/mixer_backend.h"
#include "platform/hw/wave_in.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pel::hw {
namespace {

constexpr char kProductName[] = "PELORIN Simulated Mixer";
// Stands in Line::source for a line that is itself a destination.
constexpr DWORD kNoSource = 0xFFFFFFFF;

// A control's id is its position in Mixer::controls plus one, so controls may only be appended,
// never moved or removed. Values lie channel by channel: item i of channel ch is values[ch * items
// + i], with items taken as 1 when it is 0.
struct Control {
  DWORD id, type, lineId;
  std::string name;
  DWORD channels;  // values kept per channel (1 for uniform controls)
  DWORD items;     // 0, or the items of a MUX
  std::vector<DWORD> values;
  // A sound device's control: its values are read from and written to the device.
  std::function<bool(std::vector<DWORD>&)> read;
  std::function<bool(const std::vector<DWORD>&)> write;
};

// Sources are numbered from 0 without gaps within their destination, and destinations likewise
// within the mixer. The range checks in mixerGetLineInfoA depend on this.
struct Line {
  DWORD dest, source, id, componentType, channels;
  std::string name, shortName;
  std::vector<size_t> controls;  // indexes into the control table
};

// A null backend marks the simulated mixer. The read and write functions of the controls hold a
// plain pointer to the backend, so it must live as long as they can be called.
struct Mixer {
  std::string product;
  std::vector<Line> lines;  // destinations first
  std::vector<Control> controls;
  std::unique_ptr<IMixerBackend> backend;
  DWORD Destinations() const {
    DWORD n = 0;
    for (const Line& l : lines) n += l.source == kNoSource;
    return n;
  }
  DWORD Sources(DWORD dest) const {
    DWORD n = 0;
    for (const Line& l : lines) n += l.source != kNoSource && l.dest == dest;
    return n;
  }
};

// The mixer devices: the sound devices' first, the simulated one last.
struct Mixers {
  // Guards the fields here and the mixers behind them, including control values. It is not
  // recursive: Loaded, SetBackends and FindDevice expect the caller to hold it already.
  std::mutex m;
  std::vector<std::unique_ptr<Mixer>> devices;
  // The pointers refer to objects owned by devices, so a handle must go before its mixer does.
  std::map<UINT_PTR, Mixer*> open;  // handles handed out
  UINT_PTR nextHandle = 0x100;
  bool loaded = false;
};

// A destination's id is its own number and a source's id carries source + 1 in the high word, so
// the two cannot collide: destination 1 is 1, and its source 0 is 0x10001.
DWORD LineId(DWORD dest, DWORD source) { return source == kNoSource ? dest : ((source + 1) << 16) | dest; }

// Appends a control to the mixer and records its index in the line. This may reallocate
// x.controls, so a reference to an earlier control must not be used after the call. A stereo
// volume starts as two values of 0xC000, a MUX of four items as 1, 0, 0, 0.
void AddControl(Mixer& x, Line& line, DWORD type, const char* name, DWORD items) {
  const bool uniform = type != MIXERCONTROL_CONTROLTYPE_VOLUME;
  Control c{static_cast<DWORD>(x.controls.size() + 1), type, line.id, name, uniform ? 1u : line.channels, items, {}, {}, {}};
  const DWORD initial = type == MIXERCONTROL_CONTROLTYPE_VOLUME ? 0xC000 : 0;
  c.values.assign(static_cast<size_t>(c.channels) * std::max<DWORD>(items, 1), initial);
  if (type == MIXERCONTROL_CONTROLTYPE_MUX) c.values[0] = 1;  // the first source records
  line.controls.push_back(x.controls.size());
  x.controls.push_back(std::move(c));
}

// The order of the AddControl calls fixes the ids: speakers get 1 and 2, the recording destination
// 3 and 4, and the sources follow. SimulatedRecordingGain picks its controls by position, so a
// control put ahead of them on the same line would change what it reads.
std::unique_ptr<Mixer> SimulatedMixer() {
  auto x = std::make_unique<Mixer>();
  x->product = kProductName;
  Line speakers{0, kNoSource, LineId(0, kNoSource), MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, 2, "Volume Control", "Volume", {}};
  AddControl(*x, speakers, MIXERCONTROL_CONTROLTYPE_VOLUME, "Volume", 0);
  AddControl(*x, speakers, MIXERCONTROL_CONTROLTYPE_MUTE, "Mute", 0);
  Line recording{1, kNoSource, LineId(1, kNoSource), MIXERLINE_COMPONENTTYPE_DST_WAVEIN, 2, "Recording Control",
                 "Recording", {}};
  // The item count must equal the number of entries in record, because item i of a MUX is
  // described by source line i of the same destination.
  AddControl(*x, recording, MIXERCONTROL_CONTROLTYPE_MUX, "Recording Source", 4);
  AddControl(*x, recording, MIXERCONTROL_CONTROLTYPE_VOLUME, "Recording Volume", 0);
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
  // Line In has to stay first, since SimulatedRecordingGain takes item 0 of the MUX and source 0
  // to be it.
  const Source record[] = {{"Line In", MIXERLINE_COMPONENTTYPE_SRC_LINE},
                           {"Microphone", MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE},
                           {"CD Audio", MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC},
                           {"Stereo Mix", MIXERLINE_COMPONENTTYPE_SRC_ANALOG}};
  for (DWORD s = 0; s < 4; ++s) {
    Line l{0, s, LineId(0, s), play[s].type, 2, play[s].name, play[s].name, {}};
    AddControl(*x, l, MIXERCONTROL_CONTROLTYPE_VOLUME, "Volume", 0);
    AddControl(*x, l, MIXERCONTROL_CONTROLTYPE_MUTE, "Mute", 0);
    x->lines.push_back(std::move(l));
  }
  for (DWORD s = 0; s < 4; ++s) {
    Line l{1, s, LineId(1, s), record[s].type, 2, record[s].name, record[s].name, {}};
    AddControl(*x, l, MIXERCONTROL_CONTROLTYPE_VOLUME, "Volume", 0);
    x->lines.push_back(std::move(l));
  }
  return x;
}

// ---- A sound device's mixer from its backend ----

// 0..65535 over the element's range and back.
long ToDevice(DWORD v, long min, long max) {
  // Rounds to the nearest step, in 64 bits so that the product cannot overflow a 32-bit long. Over
  // a range of 0 to 100, 0xC000 becomes 75.
  return min + static_cast<long>((static_cast<long long>(v) * (max - min) + 32767) / 65535);
}
DWORD FromDevice(long v, long min, long max) {
  // An empty range would divide by zero below. Otherwise the value is clamped and rounded, so a
  // round trip may shift it slightly: 75 of 0 to 100 comes back as 49151, not 49152.
  if (max <= min) return 0;
  v = std::clamp(v, min, max);
  return static_cast<DWORD>((static_cast<long long>(v - min) * 65535 + (max - min) / 2) / (max - min));
}

// The first match wins and case matters. A name holding both Mic and Line counts as a microphone,
// and an unknown name falls back to the analog type.
DWORD SourceType(const std::string& name) {
  auto has = [&](const char* word) { return name.find(word) != std::string::npos; };
  if (has("PCM") || has("Wave")) return MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT;
  if (has("Mic")) return MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
  if (has("CD")) return MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC;
  if (has("Line")) return MIXERLINE_COMPONENTTYPE_SRC_LINE;
  return MIXERLINE_COMPONENTTYPE_SRC_ANALOG;
}

// Adds a volume control and ties it to element e of the backend, on its capture or playback side.
// The functions capture the range and channel count by value because el and the Control reference
// do not outlast the building of the mixer.
void AddVolume(Mixer& x, Line& line, IMixerBackend* b, size_t e, const MixerElement& el, bool capture,
               const char* name) {
  AddControl(x, line, MIXERCONTROL_CONTROLTYPE_VOLUME, name, 0);
  Control& c = x.controls.back();
  const long min = capture ? el.captureMin : el.playbackMin, max = capture ? el.captureMax : el.playbackMax;
  const DWORD channels = c.channels;
  // Overwrites v in place, so v must already hold one value per channel, as AddControl arranged.
  c.read = [=](std::vector<DWORD>& v) {
    for (DWORD ch = 0; ch < channels; ++ch) {
      long raw = 0;
      if (!b->GetVolume(e, capture, static_cast<int>(ch), &raw)) return false;
      v[ch] = FromDevice(raw, min, max);
    }
    return true;
  };
  c.write = [=](const std::vector<DWORD>& v) {
    for (DWORD ch = 0; ch < channels; ++ch)
      if (!b->SetVolume(e, capture, static_cast<int>(ch), ToDevice(v[ch], min, max))) return false;
    return true;
  };
}

// The mute is one value for the line: reading asks channel 0 alone, while writing sets the
// playback switch of every channel so they agree afterwards.
void AddMute(Mixer& x, Line& line, IMixerBackend* b, size_t e, int channels) {
  AddControl(x, line, MIXERCONTROL_CONTROLTYPE_MUTE, "Mute", 0);
  Control& c = x.controls.back();
  c.read = [=](std::vector<DWORD>& v) {
    bool on = true;
    if (!b->GetSwitch(e, false, 0, &on)) return false;
    v[0] = on ? 0 : 1;  // the switch is on while the line sounds
    return true;
  };
  c.write = [=](const std::vector<DWORD>& v) {
    for (int ch = 0; ch < channels; ++ch)
      if (!b->SetSwitch(e, false, ch, v[0] == 0)) return false;
    return true;
  };
}

// Builds the lines and controls of one sound device: first a playback destination with its
// sources, then a recording destination with its own. Either may be absent, and a device with
// neither yields null. Volumes and switches are bound to the backend by element index, so that
// order must stay fixed for the life of the mixer.
std::unique_ptr<Mixer> BackendMixer(std::unique_ptr<IMixerBackend> backend) {
  auto x = std::make_unique<Mixer>();
  // Taken before ownership moves into the mixer at the end; the object stays where it is, so the
  // pointer held by the control functions remains good.
  IMixerBackend* b = backend.get();
  x->product = b->DeviceName().substr(0, 31);
  const std::vector<MixerElement> els = b->Elements();
  // Returns els.size() when nothing matches, which the code below tests as "not there".
  auto find = [&](auto&& pred) -> size_t {
    for (size_t i = 0; i < els.size(); ++i)
      if (pred(els[i])) return i;
    return els.size();
  };
  // An element named Master is preferred; failing that, the first one with a playback volume
  // serves as the main volume.
  size_t master = find([](const MixerElement& e) { return e.name == "Master" && e.playbackVolume; });
  if (master == els.size()) master = find([](const MixerElement& e) { return e.playbackVolume; });
  const size_t capture = find([](const MixerElement& e) { return e.name == "Capture" && e.captureVolume; });
  const size_t sourceEnum = find([](const MixerElement& e) { return !e.items.empty(); });
  // The recording sources: the items of a capture-source enumeration, else the elements
  // with a capture switch.
  struct Recordable {
    std::string name;
    size_t element;  // its capture volume and switch, or els.size()
  };
  std::vector<Recordable> recordable;
  // An enumeration takes precedence over capture switches. Its items are only names, so each is
  // matched to an element of the same name with a capture volume; an item without one still gets a
  // line, but no volume control.
  if (sourceEnum < els.size()) {
    for (const std::string& item : els[sourceEnum].items)
      recordable.push_back({item, find([&](const MixerElement& e) { return e.name == item && e.captureVolume; })});
  } else {
    for (size_t i = 0; i < els.size(); ++i)
      if (els[i].captureSwitch && i != capture) recordable.push_back({els[i].name, i});
  }

  // Counts only the destinations that are made, so a device without playback has its recording
  // destination as number 0.
  DWORD dest = 0;
  if (master < els.size()) {
    const MixerElement& m = els[master];
    Line speakers{dest, kNoSource, LineId(dest, kNoSource), MIXERLINE_COMPONENTTYPE_DST_SPEAKERS,
                  static_cast<DWORD>(m.channels), "Volume Control", "Volume", {}};
    AddVolume(*x, speakers, b, master, m, false, "Volume");
    if (m.playbackSwitch) AddMute(*x, speakers, b, master, m.channels);
    x->lines.push_back(std::move(speakers));
    // Separate from i because skipped elements must not leave gaps in the source numbers.
    DWORD s = 0;
    for (size_t i = 0; i < els.size(); ++i) {
      if (i == master || !els[i].playbackVolume) continue;
      Line l{dest, s, LineId(dest, s), SourceType(els[i].name), static_cast<DWORD>(els[i].channels), els[i].name,
             els[i].name.substr(0, 15), {}};
      AddVolume(*x, l, b, i, els[i], false, "Volume");
      if (els[i].playbackSwitch) AddMute(*x, l, b, i, els[i].channels);
      x->lines.push_back(std::move(l));
      ++s;
    }
    ++dest;
  }
  if (!recordable.empty()) {
    Line rec{dest, kNoSource, LineId(dest, kNoSource), MIXERLINE_COMPONENTTYPE_DST_WAVEIN, 2, "Recording Control",
             "Recording", {}};
    AddControl(*x, rec, MIXERCONTROL_CONTROLTYPE_MUX, "Recording Source", static_cast<DWORD>(recordable.size()));
    // This reference is good only until the next AddControl, so read and write are set before the
    // recording volume is added.
    Control& mux = x->controls.back();
    const DWORD items = mux.items;
    if (sourceEnum < els.size()) {
      mux.read = [=](std::vector<DWORD>& v) {
        unsigned item = 0;
        if (!b->GetItem(sourceEnum, &item)) return false;
        for (DWORD i = 0; i < items; ++i) v[i] = i == item ? 1 : 0;
        return true;
      };
      mux.write = [=](const std::vector<DWORD>& v) {
        // mixerSetControlDetails has already made sure that exactly one item is 1, so the search
        // finds it.
        const auto chosen = std::find(v.begin(), v.begin() + items, 1u) - v.begin();
        return b->SetItem(sourceEnum, static_cast<unsigned>(chosen));
      };
    } else {
      std::vector<size_t> switches;
      for (const Recordable& r : recordable) switches.push_back(r.element);
      // Reports each capture switch as the device has it, so a read can show several items on, or
      // none, although a write through the mixer calls turns on exactly one.
      mux.read = [=](std::vector<DWORD>& v) {
        for (DWORD i = 0; i < items; ++i) {
          bool on = false;
          if (!b->GetSwitch(switches[i], true, 0, &on)) return false;
          v[i] = on ? 1 : 0;
        }
        return true;
      };
      mux.write = [=, els = els](const std::vector<DWORD>& v) {
        // Turns the chosen element's capture switch on and the others off, on all their channels.
        for (DWORD i = 0; i < items; ++i)
          for (int ch = 0; ch < els[switches[i]].channels; ++ch)
            if (!b->SetSwitch(switches[i], true, ch, v[i] == 1)) return false;
        return true;
      };
    }
    if (capture < els.size()) AddVolume(*x, rec, b, capture, els[capture], true, "Recording Volume");
    x->lines.push_back(std::move(rec));
    // Runs in the order of recordable, which keeps source s in step with item s of the MUX.
    for (DWORD s = 0; s < recordable.size(); ++s) {
      const Recordable& r = recordable[s];
      const bool volume = r.element < els.size() && els[r.element].captureVolume;
      Line l{dest, s, LineId(dest, s), SourceType(r.name),
             static_cast<DWORD>(r.element < els.size() ? els[r.element].channels : 2), r.name, r.name.substr(0, 15), {}};
      if (volume) AddVolume(*x, l, b, r.element, els[r.element], true, "Volume");
      x->lines.push_back(std::move(l));
    }
  }
  if (x->lines.empty()) return nullptr;  // nothing the mixer functions can show
  // Destinations first, then the sources in destination order.
  std::stable_partition(x->lines.begin(), x->lines.end(), [](const Line& l) { return l.source == kNoSource; });
  x->backend = std::move(backend);
  return x;
}

// Replaces the sound devices but carries the simulated mixer over, with its settings and open
// handles. Handles to the other devices are dropped before those are destroyed, as their pointers
// would dangle. The simulated mixer goes in last, where SimulatedDevice expects it, so its device
// id shifts with the number of sound devices.
void SetBackends(Mixers& all, std::vector<std::unique_ptr<IMixerBackend>> backends) {
  std::unique_ptr<Mixer> simulated;
  for (auto& d : all.devices)
    if (!d->backend) simulated = std::move(d);
  if (!simulated) simulated = SimulatedMixer();
  for (auto it = all.open.begin(); it != all.open.end();)
    it = it->second == simulated.get() ? std::next(it) : all.open.erase(it);
  all.devices.clear();
  for (auto& b : backends)
    if (auto m = BackendMixer(std::move(b))) all.devices.push_back(std::move(m));
  all.devices.push_back(std::move(simulated));
  all.loaded = true;
}

Mixers& TheMixers() {
  static Mixers* all = new Mixers;
  return *all;
}

// The devices, the machine's sound devices looked up on first use.
Mixers& Loaded() {
  Mixers& all = TheMixers();
  // Runs once, unless UseMixerBackends came first and supplied the devices.
  if (!all.loaded) SetBackends(all, AlsaMixerBackends());
  return all;
}

Mixer& SimulatedDevice(Mixers& all) { return *all.devices.back(); }

// Cuts text that is too long and always ends it with a zero: a 20-character name in a 16-character
// field keeps its first 15.
template <size_t N>
void CopyText(char (&to)[N], const std::string& from) {
  const size_t n = std::min(from.size(), N - 1);
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

// The device a call names: a device id (MIXER_OBJECTF_MIXER) or an open handle.
MMRESULT FindDevice(Mixers& all, HMIXEROBJ object, DWORD flags, Mixer** device) {
  // The top four bits of the flags say how object is to be read; the low bits belong to the
  // calling function's own query.
  const DWORD kind = flags & 0xF0000000;
  const auto value = reinterpret_cast<UINT_PTR>(object);
  if (kind == MIXER_OBJECTF_MIXER) {
    if (value >= all.devices.size()) return MMSYSERR_BADDEVICEID;
    *device = all.devices[value].get();
    return MMSYSERR_NOERROR;
  }
  if (kind == MIXER_OBJECTF_HMIXER) {
    auto it = all.open.find(value);
    if (it == all.open.end()) return MMSYSERR_INVALHANDLE;
    *device = it->second;
    return MMSYSERR_NOERROR;
  }
  return MMSYSERR_INVALFLAG;
}

// Clears the caller's structure except for cbStruct, so the query fields in it must have been used
// by then.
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
  // Only a destination has connections, and their number is what a caller counts through to list
  // its sources.
  out->cConnections = l.source == kNoSource ? x.Sources(l.dest) : 0;
  out->cControls = static_cast<DWORD>(l.controls.size());
  CopyText(out->szShortName, l.shortName);
  CopyText(out->szName, l.name);
  if (l.source == kNoSource) {
    out->Target.dwType = l.componentType == MIXERLINE_COMPONENTTYPE_DST_SPEAKERS ? MIXERLINE_TARGETTYPE_WAVEOUT
                                                                                : MIXERLINE_TARGETTYPE_WAVEIN;
    CopyText(out->Target.szPname, x.product);
  }
}

void FillControl(const Control& c, MIXERCONTROLA* out) {
  std::memset(out, 0, sizeof *out);
  out->cbStruct = sizeof *out;
  out->dwControlID = c.id;
  out->dwControlType = c.type;
  // The flag goes by the number of values kept, so the volume of a one-channel line is reported as
  // uniform too.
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

UINT mixerGetNumDevs() {
  Mixers& all = TheMixers();
  std::lock_guard l(all.m);
  return static_cast<UINT>(Loaded().devices.size());
}

MMRESULT mixerGetDevCapsA(UINT_PTR deviceId, MIXERCAPSA* caps, UINT size) {
  if (!caps || size < sizeof(MIXERCAPSA)) return MMSYSERR_INVALPARAM;
  Mixers& all = TheMixers();
  std::lock_guard l(all.m);
  Loaded();
  Mixer* x = nullptr;
  // Accepts an open handle as well as an id. Handles start at 0x100, so small numbers are tried as
  // ids first.
  if (deviceId < all.devices.size())
    x = all.devices[deviceId].get();
  else if (auto it = all.open.find(deviceId); it != all.open.end())
    x = it->second;
  if (!x) return MMSYSERR_BADDEVICEID;
  std::memset(caps, 0, sizeof *caps);
  caps->wMid = 0xFFFF;
  caps->wPid = x->backend ? 2 : 1;
  caps->vDriverVersion = 0x0100;
  CopyText(caps->szPname, x->product);
  caps->cDestinations = x->Destinations();
  return MMSYSERR_NOERROR;
}

MMRESULT mixerOpen(HMIXER* mixer, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
  if (!mixer) return MMSYSERR_INVALPARAM;
  *mixer = nullptr;
  // Change notifications are not offered, so a request for a callback is refused, not silently
  // ignored.
  if (callback || instance || flags) return MMSYSERR_INVALFLAG;
  Mixers& all = TheMixers();
  std::lock_guard l(all.m);
  Loaded();
  if (deviceId >= all.devices.size()) return MMSYSERR_BADDEVICEID;
  // Handles count upward and are not reused on close, so a stale one fails instead of reaching
  // another device.
  const UINT_PTR h = all.nextHandle++;
  all.open.emplace(h, all.devices[deviceId].get());
  *mixer = reinterpret_cast<HMIXER>(h);
  return MMSYSERR_NOERROR;
}

MMRESULT mixerClose(HMIXER mixer) {
  Mixers& all = TheMixers();
  std::lock_guard l(all.m);
  return all.open.erase(reinterpret_cast<UINT_PTR>(mixer)) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

MMRESULT mixerGetLineInfoA(HMIXEROBJ object, MIXERLINEA* line, DWORD flags) {
  if (!line || line->cbStruct < sizeof(MIXERLINEA)) return MMSYSERR_INVALPARAM;
  Mixers& all = TheMixers();
  std::lock_guard l(all.m);
  Loaded();
  Mixer* dev = nullptr;
  if (MMRESULT r = FindDevice(all, object, flags, &dev)) return r;
  const Mixer& x = *dev;
  const Line* found = nullptr;
  switch (flags & MIXER_GETLINEINFOF_QUERYMASK) {
    case MIXER_GETLINEINFOF_DESTINATION:
      // The bound matters because a destination's id is its bare number: without it, a destination
      // of 0x10001 would find source 0 of destination 1.
      if (line->dwDestination < x.Destinations()) found = FindLine(x, LineId(line->dwDestination, kNoSource));
      break;
    case MIXER_GETLINEINFOF_SOURCE:
      // The source bound also keeps out 0xFFFFFFFF, which LineId would take as kNoSource and
      // answer with the destination itself.
      if (line->dwDestination < x.Destinations() && line->dwSource < x.Sources(line->dwDestination))
        found = FindLine(x, LineId(line->dwDestination, line->dwSource));
      break;
    case MIXER_GETLINEINFOF_LINEID:
      found = FindLine(x, line->dwLineID);
      break;
    case MIXER_GETLINEINFOF_COMPONENTTYPE:
      // The first match in table order wins. On the simulated mixer the Line In type therefore
      // gives the playback source, not the recording one.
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
  Mixers& all = TheMixers();
  std::lock_guard l(all.m);
  Loaded();
  Mixer* dev = nullptr;
  if (MMRESULT r = FindDevice(all, object, flags, &dev)) return r;
  Mixer& x = *dev;
  switch (flags & MIXER_GETLINECONTROLSF_QUERYMASK) {
    case MIXER_GETLINECONTROLSF_ALL: {
      const Line* line = FindLine(x, lc->dwLineID);
      if (!line) return MIXERR_INVALLINE;
      // The caller must ask for the exact count, which it gets as cControls from
      // mixerGetLineInfoA.
      if (lc->cControls != line->controls.size()) return MMSYSERR_INVALPARAM;
      auto* out = reinterpret_cast<BYTE*>(lc->pamxctrl);
      // Steps by the caller's cbmxctrl, which may be larger than the structure known here.
      for (size_t i = 0; i < line->controls.size(); ++i)
        FillControl(x.controls[line->controls[i]], reinterpret_cast<MIXERCONTROLA*>(out + i * lc->cbmxctrl));
      return MMSYSERR_NOERROR;
    }
    case MIXER_GETLINECONTROLSF_ONEBYID:
      // Ids start at 1, so 0 is invalid and the table index is the id less one.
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
  // One or two channels are accepted whatever the control keeps; the get and set functions clamp
  // the channel index to bridge the difference.
  if (d->cChannels == 0 || d->cChannels > 2) return MMSYSERR_INVALPARAM;
  if (c.items ? d->cMultipleItems != c.items : d->cMultipleItems != 0) return MMSYSERR_INVALPARAM;
  *control = &c;
  return MMSYSERR_NOERROR;
}

}  // namespace

MMRESULT mixerGetControlDetailsA(HMIXEROBJ object, MIXERCONTROLDETAILS* d, DWORD flags) {
  Mixers& all = TheMixers();
  std::lock_guard l(all.m);
  Loaded();
  Mixer* dev = nullptr;
  if (MMRESULT r = FindDevice(all, object, flags, &dev)) return r;
  Mixer& x = *dev;
  Control* c = nullptr;
  const DWORD query = flags & 0xF;
  if (query == MIXER_GETCONTROLDETAILSF_LISTTEXT) {
    if (MMRESULT r = CheckDetails(x, d, sizeof(MIXERCONTROLDETAILS_LISTTEXTA), &c)) return r;
    if (!c->items) return MMSYSERR_INVALPARAM;
    // Despite its name this is the line that carries the control, and its dest field leads to the
    // sources. The MUX sits on a destination with one source line per item, so each lookup below
    // finds its line.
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
  if (c->read && !c->read(c->values)) return MMSYSERR_ERROR;  // the device's values now
  auto* out = static_cast<DWORD*>(d->paDetails);
  // A control with fewer channels repeats its last one: a mute asked for two channels gives its
  // value twice. Asking one channel of a stereo volume gives the first.
  for (DWORD ch = 0; ch < d->cChannels; ++ch)
    for (DWORD i = 0; i < items; ++i) out[ch * items + i] = c->values[std::min(ch, c->channels - 1) * items + i];
  return MMSYSERR_NOERROR;
}

MMRESULT mixerSetControlDetails(HMIXEROBJ object, MIXERCONTROLDETAILS* d, DWORD flags) {
  Mixers& all = TheMixers();
  std::lock_guard l(all.m);
  Loaded();
  Mixer* dev = nullptr;
  if (MMRESULT r = FindDevice(all, object, flags, &dev)) return r;
  Mixer& x = *dev;
  if ((flags & 0xF) != MIXER_SETCONTROLDETAILSF_VALUE) return MMSYSERR_INVALFLAG;
  Control* c = nullptr;
  if (MMRESULT r = CheckDetails(x, d, sizeof(DWORD), &c)) return r;
  const DWORD items = std::max<DWORD>(c->items, 1);
  const auto* in = static_cast<const DWORD*>(d->paDetails);
  const DWORD maximum = c->type == MIXERCONTROL_CONTROLTYPE_VOLUME ? 0xFFFF : 1;
  // All input is checked before anything is written, so a bad value leaves both the device and the
  // stored values alone.
  for (DWORD i = 0; i < d->cChannels * items; ++i)
    if (in[i] > maximum) return MIXERR_INVALVALUE;
  // Exactly one source must be chosen. Only the first channel's items are tested because only
  // those are kept.
  if (c->type == MIXERCONTROL_CONTROLTYPE_MUX && std::count(in, in + items, 1u) != 1) return MIXERR_INVALVALUE;
  // One channel given sets every channel; a uniform control keeps the first channel's.
  std::vector<DWORD> values(c->values.size());
  // With one value of 0x8000 given for a stereo volume, both channels become 0x8000. With two
  // given for a control of more channels, the further ones take the second.
  for (DWORD ch = 0; ch < c->channels; ++ch)
    for (DWORD i = 0; i < items; ++i) values[ch * items + i] = in[std::min(ch, d->cChannels - 1) * items + i];
  if (c->write && !c->write(values)) return MMSYSERR_ERROR;  // the device refused: nothing changed here
  c->values = std::move(values);
  return MMSYSERR_NOERROR;
}

// Invalidates open handles to the earlier sound devices, while handles to the simulated mixer go
// on working. Called before any other mixer function, it also keeps the machine's own devices from
// being looked up.
void UseMixerBackends(std::vector<std::unique_ptr<IMixerBackend>> backends) {
  Mixers& all = TheMixers();
  std::lock_guard l(all.m);
  SetBackends(all, std::move(backends));
}

// Called from the recording thread for each buffer, so a mixer change is heard from the next
// buffer filled. It takes the mixers' mutex itself and must not be called with that held.
double SimulatedRecordingGain() {
  Mixers& all = TheMixers();
  std::lock_guard l(all.m);
  const Mixer& x = SimulatedDevice(Loaded());
  // Controls of the recording destination: the MUX (id 3) and its volume (id 4); the
  // Line In recording source is its first source.
  const Line* recording = FindLine(x, LineId(1, kNoSource));
  const Control& mux = x.controls[recording->controls[0]];
  if (mux.values[0] != 1) return 0.0;
  const Control& master = x.controls[recording->controls[1]];
  const Control& line = x.controls[FindLine(x, LineId(1, 0))->controls[0]];
  // The louder channel counts, so moving the balance to one side does not lower the level. With
  // both volumes at the initial 0xC000, each factor is about 0.75 and the gain about 0.56.
  const double a = std::max(master.values[0], master.values[1]) / 65535.0;
  const double b = std::max(line.values[0], line.values[1]) / 65535.0;
  return a * b;
}

}  // namespace pel::hw
