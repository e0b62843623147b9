#include "engine/formats/record_format_factory.h"

#include "engine/formats/avi_formats.h"
#include "engine/formats/card_formats.h"
#include "engine/formats/mp4_format.h"
#include "engine/formats/mpeg_formats.h"
#include "engine/formats/wmv_format.h"
#include "platform/win/product_registry.h"

#include <new>

namespace {

template <typename T>
IRecordFormat* Make(CRecordSettings* settings) {
  IRecordFormat* f = new (std::nothrow) T(settings);
  if (!f) delete settings;
  return f;
}

// The formats whose writer goes on in the next file while the encoder runs: a
// recording split into files that each play alone needs closed groups of pictures, so the
// first group of a continuation file refers to nothing in the file before.
template <typename T>
IRecordFormat* MakeSplittable(CRecordSettings* settings) {
  if (settings && settings->maxRecFileSize != 0)
    settings->dwordValues[pel::reg::kPresetClosedGop.prefix] = 1;
  return Make<T>(settings);
}

}  // namespace

IRecordFormat* CreateRecordFormat(CRecordSettings* settings, const std::string& model) {
  const std::string type = settings ? settings->formatType : std::string();
  auto has = [&](const char* key) { return model.find(key) != std::string::npos; };
  if (FindWmvCodec(type)) return Make<CRecordFormatWMV>(settings);
  if (type == "AVI" || type == "HWMPEG4 Video" || type == "その他") return Make<CRecordFormatAVI>(settings);
  if (type == "HWDivX") return Make<CRecordFormatDivX>(settings);
  if (type == "H264") return Make<CRecordFormatMP4>(settings);
  if (type == "MPEG2 Video" || type == "MPEG1 Video") return MakeSplittable<CRecordFormatMPEG>(settings);
  if (type == "HWMPEG2 Video") {
    if (has("1500TV") || has("miniHW")) return MakeSplittable<CRecordFormat1500TV>(settings);
    if (has("1000TV")) return MakeSplittable<CRecordFormat1000TV>(settings);
    if (has("1700TV")) return Make<CRecordFormat1700TV>(settings);
    if (has("M775")) return MakeSplittable<CRecordFormatM775>(settings);
    return Make<CRecordFormatHWStream>(settings);
  }
  if (type == "HWMPEG1 Video") {
    if (has("1700TV")) return Make<CRecordFormat1700TV>(settings);
    return Make<CRecordFormatHWStream>(settings);
  }
  // No format records this codec: the format holds no settings, which the recorder takes
  // as a request it cannot record.
  delete settings;
  return new (std::nothrow) CRecordFormatUnknown();
}
