/*
 * Lists Windows Media codec formats, gathers chosen ones as the streams of a profile, and reads a
 * finished profile back as plain settings. A caller gets a stream from the manager's codec list or
 * from a profile's CreateNewStream, adjusts it through its interfaces, and hands it to AddStream,
 * which stores a copy. ReadProfileStreams then walks the profile, reaches the concrete stream
 * objects behind the interfaces and checks their media types. A private interface identifier ties
 * the steps together: only streams made by this code answer it, so others are refused. Nothing
 * here takes a lock, so callers must not change one object from several threads.
 */
#include "platform/media/wm_profile.h"

#include "platform/com/class_table.h"
#include "platform/com/unknown.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Lengths count characters with the closing zero, so u"Video" needs 6. A null out only asks for
// the size. A short buffer gets an error and the needed length but no partial text, so the caller
// can allocate and call again.
HRESULT CopyText(const std::u16string& text, WCHAR* out, DWORD* length) {
  if (!length) return E_POINTER;
  const DWORD need = static_cast<DWORD>(text.size() + 1);
  if (!out) {
    *length = need;
    return S_OK;
  }
  if (*length < need) {
    *length = need;
    return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(out, text.c_str(), need * sizeof(WCHAR));
  *length = need;
  return S_OK;
}
// The stream interfaces carry lengths as WORD and the profile ones as DWORD. This widens the
// length, lets CopyText do the work and writes the result back even on failure, so the needed size
// still reaches the caller.
HRESULT CopyText16(const std::u16string& text, WCHAR* out, WORD* length) {
  if (!length) return E_POINTER;
  DWORD n = *length;
  HRESULT hr = CopyText(text, out, &n);
  *length = static_cast<WORD>(n);
  return hr;
}

// A stream object of this model answers this identifier with itself.
constexpr IID kIidWmStreamObject = pel::MakeGuid("{3A1C5E7B-2D4F-4C8A-8B6E-9F0D1C2B3A70}");

// One stream configuration: what the codec lists as a format and what a profile holds.
class CWmStream final : public pel::CComObjectBase<CWmStream, IWMStreamConfig3, IWMVideoMediaProps, IWMPropertyVault> {
 public:
  explicit CWmStream(const GUID& type) : type_(type) {}
  // Only the listed fields are copied; the base is built afresh, so the copy does not inherit the
  // reference count of its source. A field added to the class must be added here too, or AddStream
  // and ReconfigStream will lose its value.
  CWmStream(const CWmStream& o)
      : type_(o.type_), number_(o.number_), name_(o.name_), connection_(o.connection_), bitrate_(o.bitrate_),
        window_(o.window_), language_(o.language_), mt_(o.mt_), keySpacing_(o.keySpacing_), quality_(o.quality_),
        props_(o.props_) {}

  // IWMStreamConfig
  HRESULT GetStreamType(GUID* type) override { return type ? (*type = type_, S_OK) : E_POINTER; }
  HRESULT GetStreamNumber(WORD* n) override { return n ? (*n = number_, S_OK) : E_POINTER; }
  // Accepts 1 to 63. Zero marks a stream that has no number yet, so it cannot be set from outside;
  // AddStream looks for it to decide whether to assign one.
  HRESULT SetStreamNumber(WORD n) override {
    if (n < 1 || n > 63) return E_INVALIDARG;
    number_ = n;
    return S_OK;
  }
  HRESULT GetStreamName(WCHAR* name, WORD* length) override { return CopyText16(name_, name, length); }
  HRESULT SetStreamName(const WCHAR* name) override { return name ? (name_ = name, S_OK) : E_POINTER; }
  HRESULT GetConnectionName(WCHAR* name, WORD* length) override { return CopyText16(connection_, name, length); }
  HRESULT SetConnectionName(const WCHAR* name) override { return name ? (connection_ = name, S_OK) : E_POINTER; }
  HRESULT GetBitrate(DWORD* b) override { return b ? (*b = bitrate_, S_OK) : E_POINTER; }
  // Kept apart from the rate inside the format block: setting one does not change the other, and
  // ReadProfileStreams reports this one.
  HRESULT SetBitrate(DWORD b) override {
    bitrate_ = b;
    return S_OK;
  }
  HRESULT GetBufferWindow(DWORD* ms) override { return ms ? (*ms = window_, S_OK) : E_POINTER; }
  HRESULT SetBufferWindow(DWORD ms) override {
    window_ = ms;
    return S_OK;
  }
  // IWMStreamConfig2
  HRESULT GetTransportType(DWORD* t) override { return t ? (*t = 0, S_OK) : E_POINTER; }
  HRESULT SetTransportType(DWORD) override { return S_OK; }
  // No extension is ever stored, which is why the count is 0 and every index is refused.
  HRESULT AddDataUnitExtension(GUID, WORD, BYTE*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetDataUnitExtensionCount(WORD* n) override { return n ? (*n = 0, S_OK) : E_POINTER; }
  HRESULT GetDataUnitExtension(WORD, GUID*, WORD*, BYTE*, DWORD*) override { return E_INVALIDARG; }
  HRESULT RemoveAllDataUnitExtensions() override { return S_OK; }
  // IWMStreamConfig3
  HRESULT GetLanguage(WCHAR* language, WORD* length) override { return CopyText16(language_, language, length); }
  HRESULT SetLanguage(const WCHAR* language) override { return language ? (language_ = language, S_OK) : E_POINTER; }
  // IWMMediaProps
  HRESULT GetType(GUID* type) override { return GetStreamType(type); }
  HRESULT GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) override {
    if (!size) return E_POINTER;
    // The structure and its format bytes go into one caller buffer, so the size is their sum.
    const DWORD need = static_cast<DWORD>(sizeof(WM_MEDIA_TYPE) + mt_.cbFormat);
    if (!type) {
      *size = need;
      return S_OK;
    }
    if (*size < need) {
      *size = need;
      return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    }
    // Copies only the plain AM_MEDIA_TYPE part of the object. The two pointers copied with it
    // still belong to this stream, so the next lines must replace them.
    std::memcpy(type, static_cast<const AM_MEDIA_TYPE*>(&mt_), sizeof(WM_MEDIA_TYPE));
    // The raw copy took no reference on this pointer, so it must not be handed out.
    type->pUnk = nullptr;
    // Points into the caller's own buffer, just behind the structure. It goes away with that
    // buffer and must not be freed by itself.
    type->pbFormat = reinterpret_cast<BYTE*>(type) + sizeof(WM_MEDIA_TYPE);
    if (mt_.cbFormat) std::memcpy(type->pbFormat, mt_.pbFormat, mt_.cbFormat);
    *size = need;
    return S_OK;
  }
  // The major type is fixed when the stream is created, so a video stream cannot be turned into an
  // audio one here. A format length without a pointer is refused before CMediaType gets to read
  // the block.
  HRESULT SetMediaType(WM_MEDIA_TYPE* type) override {
    if (!type) return E_POINTER;
    if (type->majortype != type_) return E_INVALIDARG;
    if (type->cbFormat && !type->pbFormat) return E_INVALIDARG;
    mt_ = CMediaType(*type);
    return S_OK;
  }
  // IWMVideoMediaProps
  HRESULT GetMaxKeyFrameSpacing(LONGLONG* t) override { return t ? (*t = keySpacing_, S_OK) : E_POINTER; }
  HRESULT SetMaxKeyFrameSpacing(LONGLONG t) override {
    if (t < 0) return E_INVALIDARG;
    keySpacing_ = t;
    return S_OK;
  }
  HRESULT GetQuality(DWORD* q) override { return q ? (*q = quality_, S_OK) : E_POINTER; }
  HRESULT SetQuality(DWORD q) override {
    if (q > 100) return E_INVALIDARG;
    quality_ = q;
    return S_OK;
  }
  // IWMPropertyVault: "_VBRENABLED", "_VBRQUALITY", "_RMAX", "_BMAX", kept as given.
  HRESULT GetPropertyCount(DWORD* n) override { return n ? (*n = static_cast<DWORD>(props_.size()), S_OK) : E_POINTER; }
  // Names are matched exactly. With a null value the caller learns the type and the byte count
  // without copying anything.
  HRESULT GetPropertyByName(const WCHAR* name, WMT_ATTR_DATATYPE* type, BYTE* value, DWORD* size) override {
    if (!name || !type || !size) return E_POINTER;
    auto it = props_.find(name);
    if (it == props_.end()) return NS_E_UNSUPPORTED_PROPERTY;
    *type = it->second.type;
    const DWORD need = static_cast<DWORD>(it->second.bytes.size());
    if (value && *size < need) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    if (value) std::memcpy(value, it->second.bytes.data(), need);
    *size = need;
    return S_OK;
  }
  HRESULT SetProperty(const WCHAR* name, WMT_ATTR_DATATYPE type, BYTE* value, DWORD size) override {
    if (!name || (size && !value)) return E_POINTER;
    // Both kinds are held as four bytes, so a BOOL passed as a single byte is refused.
    if ((type == WMT_TYPE_DWORD || type == WMT_TYPE_BOOL) && size != 4) return E_INVALIDARG;
    // Takes a copy of the bytes and replaces an earlier value under the same name, so the property
    // count grows only for new names.
    props_[name] = Prop{type, std::vector<BYTE>(value, value + size)};
    return S_OK;
  }
  HRESULT GetPropertyByIndex(DWORD index, WCHAR* name, DWORD* nameLength, WMT_ATTR_DATATYPE* type, BYTE* value,
                             DWORD* size) override {
    if (index >= props_.size()) return E_INVALIDARG;
    // The map is sorted by name, so the index follows that order and not the order of setting:
    // "_BMAX" comes before "_VBRENABLED" even if it was set later. Adding or clearing properties
    // between calls shifts the indexes.
    auto it = props_.begin();
    std::advance(it, index);
    HRESULT hr = CopyText(it->first, name, nameLength);
    if (FAILED(hr)) return hr;
    return GetPropertyByName(it->first.c_str(), type, value, size);
  }
  HRESULT CopyPropertiesFrom(IWMPropertyVault*) override { return E_NOTIMPL; }
  HRESULT Clear() override {
    props_.clear();
    return S_OK;
  }

  // Hands out the object itself as a CWmStream pointer, not as one of its interfaces. Mine casts
  // the void pointer straight back to CWmStream, which is right only while exactly this pointer is
  // stored here. The reference added belongs to the caller.
  HRESULT QueryExtra(REFIID iid, void** object) {
    if (iid != kIidWmStreamObject) return E_NOINTERFACE;
    AddRef();
    *object = this;
    return S_OK;
  }
  const CMediaType& Type() const { return mt_; }
  // Lets the format builders below fill in the type directly, past the major type check in
  // SetMediaType. They have to keep the major type equal to the one given to the constructor.
  CMediaType& MutableType() { return mt_; }
  bool PropertyTrue(const char16_t* name) const {
    auto it = props_.find(name);
    return it != props_.end() && it->second.bytes.size() == 4 && it->second.bytes[0] != 0;
  }

 private:
  struct Prop {
    WMT_ATTR_DATATYPE type;
    std::vector<BYTE> bytes;
  };
  GUID type_;
  // Zero until SetStreamNumber or AddStream gives a number.
  WORD number_ = 0;
  std::u16string name_, connection_;
  DWORD bitrate_ = 0, window_ = 0;
  std::u16string language_;
  CMediaType mt_;
  LONGLONG keySpacing_ = 0;
  DWORD quality_ = 0;
  std::map<std::u16string, Prop> props_;
};

// Holds its own stream objects, found by position or by number. AddStream and ReconfigStream copy
// what they are given, so later edits to the caller's object do not reach the profile. GetStream
// and GetStreamByNumber return the held object itself, so edits made through those do.
class CWmProfile final : public pel::CComObjectBase<CWmProfile, IWMProfile> {
 public:
  explicit CWmProfile(WMT_VERSION v) : version_(v) {}
  HRESULT GetVersion(WMT_VERSION* v) override { return v ? (*v = version_, S_OK) : E_POINTER; }
  HRESULT GetName(WCHAR* name, DWORD* length) override { return CopyText(name_, name, length); }
  HRESULT SetName(const WCHAR* name) override { return name ? (name_ = name, S_OK) : E_POINTER; }
  HRESULT GetDescription(WCHAR* text, DWORD* length) override { return CopyText(description_, text, length); }
  HRESULT SetDescription(const WCHAR* text) override { return text ? (description_ = text, S_OK) : E_POINTER; }
  HRESULT GetStreamCount(DWORD* n) override { return n ? (*n = static_cast<DWORD>(streams_.size()), S_OK) : E_POINTER; }
  HRESULT GetStream(DWORD index, IWMStreamConfig** stream) override {
    if (!stream) return E_POINTER;
    if (index >= streams_.size()) return E_INVALIDARG;
    return streams_[index]->QueryInterface(IWMStreamConfig::kIid, reinterpret_cast<void**>(stream));
  }
  HRESULT GetStreamByNumber(WORD number, IWMStreamConfig** stream) override {
    if (!stream) return E_POINTER;
    for (auto& s : streams_) {
      WORD n = 0;
      s->GetStreamNumber(&n);
      if (n == number) return s->QueryInterface(IWMStreamConfig::kIid, reinterpret_cast<void**>(stream));
    }
    return E_INVALIDARG;
  }
  // Goes by number and not by identity, so the caller's original removes the copy that AddStream
  // stored, provided both carry the same number.
  HRESULT RemoveStream(IWMStreamConfig* stream) override {
    if (!stream) return E_POINTER;
    WORD n = 0;
    stream->GetStreamNumber(&n);
    return RemoveStreamByNumber(n);
  }
  HRESULT RemoveStreamByNumber(WORD number) override {
    for (size_t i = 0; i < streams_.size(); ++i) {
      WORD n = 0;
      streams_[i]->GetStreamNumber(&n);
      if (n == number) {
        // Erasing moves the later streams down by one, so positions a caller remembers are stale
        // afterwards; stream numbers stay valid.
        streams_.erase(streams_.begin() + static_cast<ptrdiff_t>(i));
        return S_OK;
      }
    }
    return E_INVALIDARG;
  }
  // The number is assigned to the stored copy only; the caller's object stays unnumbered, so
  // adding it twice gives two streams. A number already set is kept, but refused if the profile
  // has it.
  HRESULT AddStream(IWMStreamConfig* stream) override {
    if (!stream) return E_POINTER;
    auto* mine = Mine(stream);
    if (!mine) return E_INVALIDARG;  // only streams this profile model made
    CComPtr<CWmStream> copy;
    // Attach takes over the reference that the new object starts with; plain assignment would add
    // a second one and leak the copy.
    copy.Attach(new CWmStream(*mine));
    WORD n = 0;
    copy->GetStreamNumber(&n);
    if (n == 0) {
      n = 1;
      for (auto& s : streams_) {
        WORD m = 0;
        s->GetStreamNumber(&m);
        // Ends one above the highest number in use and does not fill gaps: with streams 1 and 3
        // present, the new one becomes 4. An empty profile gives 1.
        if (m >= n) n = static_cast<WORD>(m + 1);
      }
      copy->SetStreamNumber(n);
    } else {
      for (auto& s : streams_) {
        WORD m = 0;
        s->GetStreamNumber(&m);
        if (m == n) return E_INVALIDARG;
      }
    }
    streams_.push_back(copy);
    return S_OK;
  }
  // Finds the held stream with the same number and puts a fresh copy in its place, so its position
  // is kept. A pointer got earlier from GetStream then refers to the replaced object, no longer to
  // the profile's stream.
  HRESULT ReconfigStream(IWMStreamConfig* stream) override {
    auto* mine = Mine(stream);
    if (!mine) return E_INVALIDARG;
    WORD n = 0;
    mine->GetStreamNumber(&n);
    for (auto& s : streams_) {
      WORD m = 0;
      s->GetStreamNumber(&m);
      if (m == n) {
        s.Attach(new CWmStream(*mine));
        return S_OK;
      }
    }
    return E_INVALIDARG;
  }
  // The new stream is not part of the profile until it is passed to AddStream. It has no number
  // and no format yet, and the caller owns its reference.
  HRESULT CreateNewStream(REFGUID type, IWMStreamConfig** stream) override {
    if (!stream) return E_POINTER;
    if (type != WMMEDIATYPE_Video && type != WMMEDIATYPE_Audio) return E_INVALIDARG;
    *stream = new CWmStream(type);
    return S_OK;
  }
  HRESULT GetMutualExclusionCount(DWORD* n) override { return n ? (*n = 0, S_OK) : E_POINTER; }
  HRESULT GetMutualExclusion(DWORD, IWMMutualExclusion**) override { return E_INVALIDARG; }
  HRESULT RemoveMutualExclusion(IWMMutualExclusion*) override { return E_INVALIDARG; }
  HRESULT AddMutualExclusion(IWMMutualExclusion*) override { return E_NOTIMPL; }
  HRESULT CreateNewMutualExclusion(IWMMutualExclusion**) override { return E_NOTIMPL; }

  const std::vector<CComPtr<CWmStream>>& Streams() const { return streams_; }
  static CWmStream* Mine(IWMStreamConfig* stream);

 private:
  WMT_VERSION version_;
  std::u16string name_, description_;
  std::vector<CComPtr<CWmStream>> streams_;
};

// Returns a borrowed pointer, or null for a null stream or one that does not answer the private
// identifier. Use it only while the interface it came from is held.
CWmStream* CWmProfile::Mine(IWMStreamConfig* stream) {
  if (!stream) return nullptr;
  void* p = nullptr;
  if (FAILED(stream->QueryInterface(kIidWmStreamObject, &p)) || !p) return nullptr;
  auto* mine = static_cast<CWmStream*>(p);
  mine->Release();  // the caller holds the stream
  return mine;
}

// ---- The codec list ----

struct VideoCodec {
  const char16_t* name;
  GUID subtype;  // as listed
};
// The position in this table is the codec index callers pass, so reordering it changes what an
// index means.
const VideoCodec kVideoCodecs[] = {
    {u"Windows Media Video 9 (recorded as Windows Media Video 8, WMV2)", WMMEDIASUBTYPE_WMV3},
    {u"Windows Media Video 8", WMMEDIASUBTYPE_WMV2},
    {u"Windows Media Video 7", WMMEDIASUBTYPE_WMV1},
};

struct AudioFormat {
  int rate, channels;
  DWORD kbps;
};
// Builds the list in a fixed order: by rate, then stereo before mono, then falling bit rate. The
// position is the format index that the manager hands out.
std::vector<AudioFormat> AudioFormats() {
  std::vector<AudioFormat> v;
  for (int rate : {48000, 44100, 32000, 22050, 16000, 11025, 8000})
    for (int channels : {2, 1})
      for (DWORD kbps : {192u, 160u, 128u, 96u, 80u, 64u, 48u, 40u, 32u, 24u, 20u, 16u}) {
        // What the encoder can make: at most about 1.5 bits a sample, at least 0.1.
        const double bits = kbps * 1000.0 / (rate * channels);
        // At 48000 Hz stereo, 160 kbps is about 1.67 bits a sample and is dropped, while 128 kbps
        // is about 1.33 and stays. At 8000 Hz stereo, 24 kbps is exactly 1.5 and stays. Mono at
        // 8000 Hz gets no entry, since even 16 kbps makes 2 bits.
        if (bits <= 1.5 && bits >= 0.1) v.push_back({rate, channels, kbps});
      }
  return v;
}

// Returns a new stream whose reference passes to the caller. The picture size, rate and frame time
// are starting values that a caller can replace through SetMediaType and SetBitrate.
CWmStream* MakeVideoFormat(const VideoCodec& c) {
  auto* s = new CWmStream(WMMEDIATYPE_Video);
  CMediaType& mt = s->MutableType();
  mt = CMediaType(WMMEDIATYPE_Video);
  mt.SetSubtype(&c.subtype);
  mt.SetFormatType(&WMFORMAT_VideoInfo);
  mt.SetTemporalCompression(TRUE);
  VIDEOINFOHEADER v{};
  v.rcSource = v.rcTarget = {0, 0, 320, 240};
  v.dwBitRate = 1000000;
  // In units of 100 ns, so about 29.97 frames a second.
  v.AvgTimePerFrame = 333667;
  // The first field of the subtype GUID is also the FOURCC, so it serves directly as the
  // compression code.
  v.bmiHeader = {40, 320, 240, 1, 24, c.subtype.Data1, 0, 0, 0, 0, 0};
  mt.SetFormat(reinterpret_cast<const BYTE*>(&v), sizeof v);
  s->SetBitrate(1000000);
  s->SetConnectionName(u"Video");
  return s;
}

CWmStream* MakeAudioFormat(const AudioFormat& f) {
  auto* s = new CWmStream(WMMEDIATYPE_Audio);
  CMediaType& mt = s->MutableType();
  mt = CMediaType(WMMEDIATYPE_Audio);
  mt.SetSubtype(&WMMEDIASUBTYPE_WMAudioV8);
  mt.SetFormatType(&WMFORMAT_WaveFormatEx);
  // The format tag equals the first field of the WMAudioV8 subtype, and the two must agree. The
  // fourth value is bytes a second: 128 kbps gives 16000.
  WAVEFORMATEX w{0x0161, static_cast<WORD>(f.channels), static_cast<DWORD>(f.rate), f.kbps * 1000 / 8, 1, 16, 0};
  mt.SetFormat(reinterpret_cast<const BYTE*>(&w), sizeof w);
  s->SetBitrate(f.kbps * 1000);
  s->SetConnectionName(u"Audio");
  return s;
}

// Answers both as profile factory and as codec list. Codecs and formats are addressed by index,
// and the count methods give the valid ranges: each video codec has one format, and the single
// audio codec has one for each entry of audio_.
class CWmProfileManager final : public pel::CComObjectBase<CWmProfileManager, IWMProfileManager, IWMCodecInfo3> {
 public:
  HRESULT CreateEmptyProfile(WMT_VERSION v, IWMProfile** profile) override {
    if (!profile) return E_POINTER;
    if (v != WMT_VER_4_0 && v != WMT_VER_7_0 && v != WMT_VER_8_0 && v != WMT_VER_9_0) return E_INVALIDARG;
    *profile = new CWmProfile(v);
    return S_OK;
  }
  HRESULT LoadProfileByID(REFGUID, IWMProfile**) override { return E_NOTIMPL; }
  HRESULT LoadProfileByData(const WCHAR*, IWMProfile**) override { return E_NOTIMPL; }
  HRESULT SaveProfile(IWMProfile*, WCHAR*, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetSystemProfileCount(DWORD* n) override { return n ? (*n = 0, S_OK) : E_POINTER; }
  HRESULT LoadSystemProfile(DWORD, IWMProfile**) override { return E_INVALIDARG; }

  HRESULT GetCodecInfoCount(REFGUID type, DWORD* count) override {
    if (!count) return E_POINTER;
    if (type == WMMEDIATYPE_Video) *count = static_cast<DWORD>(std::size(kVideoCodecs));
    else if (type == WMMEDIATYPE_Audio) *count = 1;
    else return E_INVALIDARG;
    return S_OK;
  }
  HRESULT GetCodecFormatCount(REFGUID type, DWORD codec, DWORD* count) override {
    if (!count) return E_POINTER;
    if (type == WMMEDIATYPE_Video && codec < std::size(kVideoCodecs)) *count = 1;
    else if (type == WMMEDIATYPE_Audio && codec == 0) *count = static_cast<DWORD>(audio_.size());
    else return E_INVALIDARG;
    return S_OK;
  }
  // Each call makes a new unnumbered stream owned by the caller, so changing it does not affect
  // the list. On a bad index the caller gets null.
  HRESULT GetCodecFormat(REFGUID type, DWORD codec, DWORD format, IWMStreamConfig** config) override {
    if (!config) return E_POINTER;
    *config = nullptr;
    if (type == WMMEDIATYPE_Video && codec < std::size(kVideoCodecs) && format == 0) {
      *config = MakeVideoFormat(kVideoCodecs[codec]);
      return S_OK;
    }
    if (type == WMMEDIATYPE_Audio && codec == 0 && format < audio_.size()) {
      *config = MakeAudioFormat(audio_[format]);
      return S_OK;
    }
    return E_INVALIDARG;
  }
  HRESULT GetCodecName(REFGUID type, DWORD codec, WCHAR* name, DWORD* length) override {
    if (type == WMMEDIATYPE_Video && codec < std::size(kVideoCodecs)) return CopyText(kVideoCodecs[codec].name, name, length);
    if (type == WMMEDIATYPE_Audio && codec == 0) return CopyText(u"Windows Media Audio 9", name, length);
    return E_INVALIDARG;
  }
  HRESULT GetCodecFormatDesc(REFGUID type, DWORD codec, DWORD format, IWMStreamConfig** config, WCHAR* text,
                             DWORD* length) override {
    // The stream is optional: with a null config only the text is wanted, and the indexes are then
    // checked by the branches below.
    HRESULT hr = config ? GetCodecFormat(type, codec, format, config) : S_OK;
    if (FAILED(hr)) return hr;
    std::u16string d;
    if (type == WMMEDIATYPE_Audio && codec == 0 && format < audio_.size()) {
      const auto& f = audio_[format];
      // The rate is cut to whole kHz, so 44100 Hz at 128 kbps in stereo reads "128 kbps, 44 kHz,
      // stereo". The text is plain ASCII, so widening it character by character is enough.
      for (char c : std::to_string(f.kbps) + " kbps, " + std::to_string(f.rate / 1000) + " kHz, " +
                        (f.channels == 2 ? "stereo" : "mono"))
        d.push_back(static_cast<char16_t>(c));
    } else if (type == WMMEDIATYPE_Video && codec < std::size(kVideoCodecs) && format == 0) {
      d = kVideoCodecs[codec].name;
    } else {
      return E_INVALIDARG;
    }
    return length ? CopyText(d, text, length) : S_OK;
  }
  HRESULT GetCodecFormatProp(REFGUID, DWORD, DWORD, const WCHAR*, WMT_ATTR_DATATYPE*, BYTE*, DWORD*) override {
    return NS_E_UNSUPPORTED_PROPERTY;
  }
  HRESULT GetCodecProp(REFGUID, DWORD, const WCHAR*, WMT_ATTR_DATATYPE*, BYTE*, DWORD*) override {
    return NS_E_UNSUPPORTED_PROPERTY;
  }
  // The encoders here code at a constant rate in one pass: "_VBRENABLED" takes FALSE,
  // "_PASSESUSED" takes 1; anything else is refused as the codecs refuse it.
  HRESULT SetCodecEnumerationSetting(REFGUID, DWORD, const WCHAR* name, WMT_ATTR_DATATYPE t, const BYTE* value,
                                     DWORD size) override {
    if (!name || !value) return E_POINTER;
    if (size != 4) return E_INVALIDARG;
    DWORD v = 0;
    // Copied out because a byte pointer need not be aligned for a DWORD.
    std::memcpy(&v, value, 4);
    const std::u16string n = name;
    if (n == u"_VBRENABLED" && t == WMT_TYPE_BOOL) return v == 0 ? S_OK : NS_E_UNSUPPORTED_PROPERTY;
    // Zero is accepted as well as one. Nothing is stored for either setting, so S_OK only says
    // that the value fits, and the listed formats stay the same.
    if (n == u"_PASSESUSED" && t == WMT_TYPE_DWORD) return v <= 1 ? S_OK : NS_E_UNSUPPORTED_PROPERTY;
    return NS_E_UNSUPPORTED_PROPERTY;
  }
  HRESULT GetCodecEnumerationSetting(REFGUID, DWORD, const WCHAR*, WMT_ATTR_DATATYPE*, BYTE*, DWORD*) override {
    return NS_E_UNSUPPORTED_PROPERTY;
  }

 private:
  std::vector<AudioFormat> audio_ = AudioFormats();
};

}  // namespace

// The caller owns the returned reference. Each call builds a separate manager with its own audio
// list.
HRESULT WMCreateProfileManager(IWMProfileManager** manager) {
  if (!manager) return E_POINTER;
  *manager = new (std::nothrow) CWmProfileManager();
  return *manager ? S_OK : E_OUTOFMEMORY;
}

namespace pel::media {

// Collects into a local list and moves it out at the end, so the caller's vector is unchanged on
// any error. One unsuitable stream fails the whole profile.
HRESULT ReadProfileStreams(IWMProfile* profile, std::vector<WmStreamSettings>* streams) {
  if (!profile || !streams) return E_POINTER;
  DWORD n = 0;
  HRESULT hr = profile->GetStreamCount(&n);
  if (FAILED(hr)) return hr;
  std::vector<WmStreamSettings> out;
  bool video = false, audio = false;
  for (DWORD i = 0; i < n; ++i) {
    CComPtr<IWMStreamConfig> s;
    if (FAILED(hr = profile->GetStream(i, &s))) return hr;
    // Borrowed from s, which holds the stream until the end of this pass.
    CWmStream* mine = CWmProfile::Mine(s);
    if (!mine) return E_INVALIDARG;
    const CMediaType& mt = mine->Type();
    WmStreamSettings w;
    s->GetStreamNumber(&w.number);
    s->GetBitrate(&w.bitrate);
    w.subtype = mt.subtype;
    if (mt.majortype == WMMEDIATYPE_Video) {
      // The length check has to come before the copy below, which reads a full VIDEOINFOHEADER. A
      // longer block is fine; only its head is used.
      if (video || (mt.subtype != WMMEDIASUBTYPE_WMV1 && mt.subtype != WMMEDIASUBTYPE_WMV2 && mt.subtype != WMMEDIASUBTYPE_WMV3) ||
          mt.formattype != FORMAT_VideoInfo || mt.cbFormat < sizeof(VIDEOINFOHEADER))
        return E_INVALIDARG;
      VIDEOINFOHEADER v;
      std::memcpy(&v, mt.pbFormat, sizeof v);
      w.video = true;
      w.width = v.bmiHeader.biWidth;
      // A negative height marks a top-down picture; only the size matters here, so -240 becomes
      // 240.
      w.height = v.bmiHeader.biHeight < 0 ? -v.bmiHeader.biHeight : v.bmiHeader.biHeight;
      w.frameTime = v.AvgTimePerFrame;
      mine->GetQuality(&w.quality);
      mine->GetMaxKeyFrameSpacing(&w.keySpacing);
      // Both sides must be even and above zero: 320x240 passes, 321x240 does not.
      if (w.width <= 0 || w.height <= 0 || (w.width % 2) || (w.height % 2)) return E_INVALIDARG;
      video = true;
    } else if (mt.majortype == WMMEDIATYPE_Audio) {
      // The same order as for video: a second audio stream, a foreign subtype or a short block is
      // refused before the WAVEFORMATEX is read.
      if (audio || mt.subtype != WMMEDIASUBTYPE_WMAudioV8 || mt.formattype != FORMAT_WaveFormatEx ||
          mt.cbFormat < sizeof(WAVEFORMATEX))
        return E_INVALIDARG;
      WAVEFORMATEX wf;
      std::memcpy(&wf, mt.pbFormat, sizeof wf);
      w.channels = wf.nChannels;
      w.rate = static_cast<int>(wf.nSamplesPerSec);
      if (w.channels < 1 || w.channels > 2 || w.rate < 8000) return E_INVALIDARG;
      audio = true;
    } else {
      return E_INVALIDARG;
    }
    out.push_back(w);
  }
  // A profile without streams passes the loop untouched, so it has to be refused here.
  if (out.empty()) return E_INVALIDARG;
  *streams = std::move(out);
  return S_OK;
}

}  // namespace pel::media
