#include "platform/hw/encoder_program.h"

#include <string_view>
#include <vector>

namespace pel::hw {
namespace {

enum class Field { Width, Height, RateNum, RateDen, VideoKbps, PeakKbps, Vbr, AudioKbps, AudioRate, Gop, ClosedGop, Video };

// One place a setting is read from: a value on the card and what it means.
struct Source {
  const char* key;
  Field field;
  LONG (*convert)(LONG);  // null: as it stands
};

LONG Low16(LONG v) { return v & 0xFFFF; }
LONG High16(LONG v) { return (v >> 16) & 0xFFFF; }
LONG Flag(LONG v) { return v ? 1 : 0; }
// Stream types of the 1000TV (0 MPEG-2, 1 MPEG-1, 2 DVD, 3 VCD) and 1500TV (1 MPEG-1).
LONG Type1000(LONG v) { return v == 1 || v == 3 ? static_cast<LONG>(EncodedVideo::Mpeg1) : static_cast<LONG>(EncodedVideo::Mpeg2); }
LONG Type1500(LONG v) { return v == 1 ? static_cast<LONG>(EncodedVideo::Mpeg1) : static_cast<LONG>(EncodedVideo::Mpeg2); }
// Stream types of the M111 (3 MPEG-1, 4 MPEG-2, 5 DivX, 6 MPEG-4).
LONG TypeM111(LONG v) {
  if (v == 3) return static_cast<LONG>(EncodedVideo::Mpeg1);
  if (v == 5) return static_cast<LONG>(EncodedVideo::DivX);
  if (v == 6) return static_cast<LONG>(EncodedVideo::Mpeg4);
  return static_cast<LONG>(EncodedVideo::Mpeg2);
}
// Stream types of the 1700TV's single setter (2 MPEG-2, 3 MPEG-1, 0 DivX, 1 MPEG-4).
LONG Type1700(LONG v) {
  if (v == 3) return static_cast<LONG>(EncodedVideo::Mpeg1);
  if (v == 0) return static_cast<LONG>(EncodedVideo::DivX);
  if (v == 1) return static_cast<LONG>(EncodedVideo::Mpeg4);
  return static_cast<LONG>(EncodedVideo::Mpeg2);
}

// The MPEG parameter record of each driver family ("MPEG<n>" is value n, from 0).
const std::vector<Source>& RecordLayout(std::string_view model) {
  static const std::vector<Source> k1000 = {
      {"MPEG1", Field::AudioRate, nullptr},   {"MPEG2", Field::AudioKbps, nullptr}, {"MPEG4", Field::VideoKbps, Low16},
      {"MPEG4", Field::PeakKbps, High16},     {"MPEG5", Field::Vbr, Flag},          {"MPEG6", Field::Gop, nullptr},
      {"MPEG8", Field::Width, nullptr},       {"MPEG9", Field::Height, nullptr},    {"MPEG10", Field::Video, Type1000},
      {"MPEG11", Field::ClosedGop, Flag}};
  static const std::vector<Source> k1500 = {
      {"MPEG1", Field::AudioRate, nullptr},  {"MPEG2", Field::AudioKbps, nullptr}, {"MPEG4", Field::VideoKbps, nullptr},
      {"MPEG5", Field::PeakKbps, nullptr},   {"MPEG6", Field::Vbr, Flag},          {"MPEG7", Field::Gop, nullptr},
      {"MPEG9", Field::Width, nullptr},      {"MPEG10", Field::Height, nullptr},   {"MPEG11", Field::Video, Type1500},
      {"MPEG12", Field::ClosedGop, Flag}};
  static const std::vector<Source> kM111 = {
      {"MPEG4", Field::VideoKbps, nullptr}, {"MPEG5", Field::PeakKbps, nullptr}, {"MPEG6", Field::Vbr, Flag},
      {"MPEG9", Field::Width, nullptr},     {"MPEG10", Field::Height, nullptr},  {"MPEG11", Field::Video, TypeM111}};
  static const std::vector<Source> kM775 = {
      {"MPEG2", Field::AudioKbps, nullptr}, {"MPEG4", Field::VideoKbps, nullptr}, {"MPEG5", Field::PeakKbps, nullptr},
      {"MPEG6", Field::Vbr, Flag},          {"MPEG9", Field::Width, nullptr},     {"MPEG10", Field::Height, nullptr},
      {"MPEG12", Field::ClosedGop, Flag}};
  static const std::vector<Source> kNone;
  if (model == "1000TV") return k1000;
  if (model == "1500TV" || model == "miniHW") return k1500;
  if (model == "M111") return kM111;
  if (model == "M775") return kM775;
  return kNone;
}

// The helper libraries' single setters, the same on every family that has them.
const std::vector<Source>& SingleSetters(std::string_view model) {
  static const std::vector<Source> common = {{"VideoWidth", Field::Width, nullptr},
                                             {"VideoHeight", Field::Height, nullptr},
                                             {"VideoBitRate", Field::VideoKbps, nullptr},
                                             {"AudioSampleRate", Field::AudioRate, nullptr},
                                             {"AudioBitRate", Field::AudioKbps, nullptr}};
  static const std::vector<Source> k1700 = [] {
    std::vector<Source> v = common;
    v.push_back({"StreamType", Field::Video, Type1700});
    return v;
  }();
  return model == "1700TV" ? k1700 : common;
}

// What a pin's format and the vendor records store.
const std::vector<Source>& ProgramValues() {
  static const std::vector<Source> v = {
      {"Enc.Width", Field::Width, nullptr},        {"Enc.Height", Field::Height, nullptr},
      {"Enc.RateNum", Field::RateNum, nullptr},    {"Enc.RateDen", Field::RateDen, nullptr},
      {"Enc.VideoKbps", Field::VideoKbps, nullptr}, {"Enc.PeakKbps", Field::PeakKbps, nullptr},
      {"Enc.Vbr", Field::Vbr, nullptr},            {"Enc.Video", Field::Video, nullptr}};
  return v;
}

}  // namespace

EncoderSettings ProgrammedSettings(const CSimCard& card) {
  constexpr int kFields = static_cast<int>(Field::Video) + 1;
  LONG value[kFields] = {};
  std::uint64_t stamp[kFields] = {};
  bool peakSet = false;
  auto take = [&](const std::vector<Source>& sources) {
    for (const Source& s : sources) {
      LONG v = 0;
      std::uint64_t at = 0;
      if (!card.GetDriverValue(s.key, &v, &at)) continue;
      const int f = static_cast<int>(s.field);
      if (at < stamp[f]) continue;
      v = s.convert ? s.convert(v) : v;
      // A size, rate or bit rate of 0 was not given: the chip keeps what it had.
      const bool flag = s.field == Field::Vbr || s.field == Field::ClosedGop || s.field == Field::Video;
      if (!flag && v == 0) continue;
      value[f] = v;
      stamp[f] = at;
      if (s.field == Field::PeakKbps) peakSet = true;
    }
  };
  const std::string_view model = card.Model().key;
  take(RecordLayout(model));
  take(SingleSetters(model));
  take(ProgramValues());

  EncoderSettings s;
  auto get = [&](Field f, int& out) {
    if (stamp[static_cast<int>(f)]) out = static_cast<int>(value[static_cast<int>(f)]);
  };
  get(Field::Width, s.width);
  get(Field::Height, s.height);
  get(Field::RateNum, s.rateNum);
  get(Field::RateDen, s.rateDen);
  get(Field::VideoKbps, s.videoKbps);
  get(Field::PeakKbps, s.peakKbps);
  get(Field::AudioKbps, s.audioKbps);
  get(Field::AudioRate, s.audioRate);
  get(Field::Gop, s.gop);
  int flag = 0, video = 0;
  if (stamp[static_cast<int>(Field::Vbr)]) s.vbr = (get(Field::Vbr, flag), flag != 0);
  if (stamp[static_cast<int>(Field::ClosedGop)]) s.closedGop = (get(Field::ClosedGop, flag), flag != 0);
  if (stamp[static_cast<int>(Field::Video)]) {
    get(Field::Video, video);
    s.video = static_cast<EncodedVideo>(video);
  }
  // A constant bit rate peaks at the video bit rate; a variable one without a usable peak
  // at one and a half times it.
  if (!s.vbr)
    s.peakKbps = s.videoKbps;
  else if (!peakSet || s.peakKbps < s.videoKbps)
    s.peakKbps = 0;
  return s;
}

void StoreProgram(CSimCard& card, const EncoderProgram& p) {
  if (p.width > 0 && p.height > 0) {
    card.SetDriverValue("Enc.Width", p.width);
    card.SetDriverValue("Enc.Height", p.height);
  }
  if (p.rateNum > 0 && p.rateDen > 0) {
    card.SetDriverValue("Enc.RateNum", p.rateNum);
    card.SetDriverValue("Enc.RateDen", p.rateDen);
  }
  if (p.videoKbps > 0) card.SetDriverValue("Enc.VideoKbps", p.videoKbps);
  if (p.peakKbps > 0) card.SetDriverValue("Enc.PeakKbps", p.peakKbps);
  if (p.vbr >= 0) card.SetDriverValue("Enc.Vbr", p.vbr);
  if (p.setVideo) card.SetDriverValue("Enc.Video", static_cast<LONG>(p.video));
}

}  // namespace pel::hw
