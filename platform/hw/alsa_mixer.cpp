// The ALSA simple-mixer backend of the waveform mixer.
#include "platform/hw/mixer_backend.h"

#include "platform/win/trace.h"

#include <alsa/asoundlib.h>

#include <cstdio>

PEL_TRACE_CHANNEL(hw);

namespace pel::hw {
namespace {

// Channel 0 is the left one; any other number is taken as the right.
snd_mixer_selem_channel_id_t Channel(int c) { return c == 0 ? SND_MIXER_SCHN_FRONT_LEFT : SND_MIXER_SCHN_FRONT_RIGHT; }

// Wraps one card's open mixer handle. The list of elements is read once in Open, while volumes,
// switches and selected items are fetched from ALSA on each call. An index i means the same
// element in elems_ and elements_.
class CAlsaMixer final : public IMixerBackend {
 public:
  static std::unique_ptr<CAlsaMixer> Open(int card) {
    char device[32];
    std::snprintf(device, sizeof device, "hw:%d", card);
    snd_mixer_t* mixer = nullptr;
    if (snd_mixer_open(&mixer, 0) < 0) return nullptr;
    // ALSA needs this order: attach the card, register the simple-element class, then load the
    // elements. Until the object below exists, nothing owns the handle, so a failure has to close
    // it here.
    if (snd_mixer_attach(mixer, device) < 0 || snd_mixer_selem_register(mixer, nullptr, nullptr) < 0 ||
        snd_mixer_load(mixer) < 0) {
      PEL_TRACE(hw, "mixer of %s not opened", device);
      snd_mixer_close(mixer);
      return nullptr;
    }
    auto m = std::unique_ptr<CAlsaMixer>(new CAlsaMixer(mixer));
    char* name = nullptr;
    m->name_ = snd_card_get_name(card, &name) == 0 && name ? name : device;
    // snd_card_get_name allocates the string and leaves the caller to free it. If it fails, the
    // device string, such as "hw:0", serves as the name.
    std::free(name);
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer); e; e = snd_mixer_elem_next(e)) {
      if (!snd_mixer_selem_is_active(e)) continue;
      MixerElement x;
      x.name = snd_mixer_selem_get_name(e);
      x.playbackVolume = snd_mixer_selem_has_playback_volume(e);
      x.playbackSwitch = snd_mixer_selem_has_playback_switch(e);
      x.captureVolume = snd_mixer_selem_has_capture_volume(e);
      x.captureSwitch = snd_mixer_selem_has_capture_switch(e);
      if (x.playbackVolume) snd_mixer_selem_get_playback_volume_range(e, &x.playbackMin, &x.playbackMax);
      if (x.captureVolume) snd_mixer_selem_get_capture_volume_range(e, &x.captureMin, &x.captureMax);
      // Counts as one channel only if both directions report mono; mono playback with stereo
      // capture gives 2.
      x.channels = snd_mixer_selem_is_playback_mono(e) && snd_mixer_selem_is_capture_mono(e) ? 1 : 2;
      // Only capture enumerations, such as an input source selector, are listed, with at most 32
      // items.
      if (snd_mixer_selem_is_enumerated(e) && snd_mixer_selem_is_enum_capture(e)) {
        const int n = snd_mixer_selem_get_enum_items(e);
        for (int i = 0; i < n && i < 32; ++i) {
          char item[64] = {};
          if (snd_mixer_selem_get_enum_item_name(e, static_cast<unsigned>(i), sizeof item - 1, item) == 0)
            x.items.push_back(item);
        }
      }
      // An element with nothing to control is left out of both vectors, which must grow together
      // to keep their indexes matched.
      if (!x.playbackVolume && !x.playbackSwitch && !x.captureVolume && !x.captureSwitch && x.items.empty()) continue;
      m->elems_.push_back(e);
      m->elements_.push_back(std::move(x));
    }
    return m;
  }
  // Closing the mixer also frees the elements that elems_ points to.
  ~CAlsaMixer() override { snd_mixer_close(mixer_); }

  std::string DeviceName() override { return name_; }
  std::vector<MixerElement> Elements() override { return elements_; }
  bool GetVolume(size_t i, bool capture, int c, long* v) override {
    if (i >= elems_.size()) return false;
    // Takes in pending change events first, so a volume set by another program is seen and not the
    // library's older cached value. The result is in the element's raw range, as reported in its
    // minimum and maximum.
    snd_mixer_handle_events(mixer_);
    return (capture ? snd_mixer_selem_get_capture_volume(elems_[i], Channel(c), v)
                    : snd_mixer_selem_get_playback_volume(elems_[i], Channel(c), v)) == 0;
  }
  bool SetVolume(size_t i, bool capture, int c, long v) override {
    if (i >= elems_.size()) return false;
    return (capture ? snd_mixer_selem_set_capture_volume(elems_[i], Channel(c), v)
                    : snd_mixer_selem_set_playback_volume(elems_[i], Channel(c), v)) == 0;
  }
  bool GetSwitch(size_t i, bool capture, int c, bool* on) override {
    if (i >= elems_.size()) return false;
    // Starts at 0 so that a failed read reports the switch as off along with the false result.
    int value = 0;
    snd_mixer_handle_events(mixer_);
    const int r = capture ? snd_mixer_selem_get_capture_switch(elems_[i], Channel(c), &value)
                          : snd_mixer_selem_get_playback_switch(elems_[i], Channel(c), &value);
    *on = value != 0;
    return r == 0;
  }
  bool SetSwitch(size_t i, bool capture, int c, bool on) override {
    if (i >= elems_.size()) return false;
    return (capture ? snd_mixer_selem_set_capture_switch(elems_[i], Channel(c), on ? 1 : 0)
                    : snd_mixer_selem_set_playback_switch(elems_[i], Channel(c), on ? 1 : 0)) == 0;
  }
  bool GetItem(size_t i, unsigned* item) override {
    if (i >= elems_.size()) return false;
    snd_mixer_handle_events(mixer_);
    return snd_mixer_selem_get_enum_item(elems_[i], SND_MIXER_SCHN_FRONT_LEFT, item) == 0;
  }
  bool SetItem(size_t i, unsigned item) override {
    if (i >= elems_.size()) return false;
    return snd_mixer_selem_set_enum_item(elems_[i], SND_MIXER_SCHN_FRONT_LEFT, item) == 0;
  }

 private:
  explicit CAlsaMixer(snd_mixer_t* mixer) : mixer_(mixer) {}
  snd_mixer_t* mixer_;
  std::string name_;
  std::vector<snd_mixer_elem_t*> elems_;
  std::vector<MixerElement> elements_;
};

}  // namespace

std::vector<std::unique_ptr<IMixerBackend>> AlsaMixerBackends() {
  std::vector<std::unique_ptr<IMixerBackend>> v;
  int card = -1;
  // Starting from -1 yields the first card, and ALSA sets -1 again after the last: cards 0 and 2
  // give 0, 2, -1. A card that fails to open or has no usable elements is skipped without ending
  // the search.
  while (snd_card_next(&card) == 0 && card >= 0) {
    auto m = CAlsaMixer::Open(card);
    if (m && !m->Elements().empty()) v.push_back(std::move(m));
  }
  return v;
}

}  // namespace pel::hw
