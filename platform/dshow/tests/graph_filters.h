// Registered test filters for graph building: a converter from the numbers type to a
// second type (one class under several CLSIDs, to compare merits), a renderer of the
// second type, and a file source reading "NUMS" files (each byte after the marker is one
// number).
#pragma once

#include "test_filters.h"

#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/filter_mapper.h"
#include "platform/win/codepage.h"

#include <fstream>
#include <iterator>
#include <string>

namespace graphf {

// Differs from the numbers subtype, so the file source and renderer B accept no common type and
// need a converter between them.
inline constexpr GUID kSubtypeB = FourccSubtype(MakeFourcc('B', 'B', 'B', 'B'));
inline constexpr CLSID kClsidConvHigh = pel::MakeGuid("{6A1F0001-2C3B-4D5E-8F60-718293A4B5C6}");
inline constexpr CLSID kClsidConvLow = pel::MakeGuid("{6A1F0002-2C3B-4D5E-8F60-718293A4B5C6}");
inline constexpr CLSID kClsidConvOff = pel::MakeGuid("{6A1F0003-2C3B-4D5E-8F60-718293A4B5C6}");
inline constexpr CLSID kClsidRenderB = pel::MakeGuid("{6A1F0004-2C3B-4D5E-8F60-718293A4B5C6}");
inline constexpr CLSID kClsidNumsFile = pel::MakeGuid("{6A1F0005-2C3B-4D5E-8F60-718293A4B5C6}");

// Only the subtype changes; everything else stays as in the numbers type.
inline CMediaType TypeB() {
  CMediaType mt = testf::NumbersType();
  mt.SetSubtype(&kSubtypeB);
  return mt;
}

// Numbers in, type B out; adds the tag to every number.
class CConverter : public CTransformFilter {
 public:
  // The tag shows in the output which registration was picked, although the class is the same for
  // all three.
  CConverter(REFCLSID clsid, DWORD tag) : CTransformFilter("converter", nullptr, clsid), tag_(tag) {}
  HRESULT CheckInputType(const CMediaType* mt) override {
    return mt->subtype == testf::kSubtypeNumbers ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
    return in->subtype == testf::kSubtypeNumbers && out->subtype == kSubtypeB ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int pos, CMediaType* mt) override {
    if (pos < 0) return E_INVALIDARG;
    // There is a single output type at position 0, and any later position ends the enumeration.
    if (pos > 0) return VFW_S_NO_MORE_ITEMS;
    *mt = TypeB();
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* req) override {
    // One 4-byte buffer is enough, since each output sample holds a single DWORD. A larger count
    // asked for downstream is kept.
    ALLOCATOR_PROPERTIES want{std::max<LONG>(req->cBuffers, 1), 4, 1, 0}, got{};
    return a->SetProperties(&want, &got);
  }
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
    // With the tag 1000 an input of 7 leaves as 1007. The sum is an unsigned DWORD and would wrap
    // around rather than fail.
    const DWORD v = testf::NumberOf(in) + tag_;
    BYTE* p = nullptr;
    out->GetPointer(&p);
    std::memcpy(p, &v, 4);
    out->SetActualDataLength(4);
    return S_OK;
  }

 private:
  DWORD tag_;
};

// Records the numbers of type B it draws.
class CRendererB : public CBaseVideoRenderer {
 public:
  explicit CRendererB(HRESULT* hr) : CBaseVideoRenderer(kClsidRenderB, "renderer B", nullptr, hr) {}
  HRESULT CheckMediaType(const CMediaType* mt) override {
    return mt->subtype == kSubtypeB ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT DoRenderSample(IMediaSample* s) override {
    // Samples are drawn on a streaming thread while a test may call Numbers from its own, so both
    // take this lock. Numbers returns a copy that stays valid once the lock is gone.
    std::lock_guard l(m_);
    numbers_.push_back(testf::NumberOf(s));
    return S_OK;
  }
  std::vector<DWORD> Numbers() {
    std::lock_guard l(m_);
    return numbers_;
  }

 private:
  std::mutex m_;
  std::vector<DWORD> numbers_;
};

class CNumsFileSource;

class CNumsStream : public CSourceStream {
 public:
  CNumsStream(CSource* f, HRESULT* hr) : CSourceStream("nums stream", hr, f, u"Output") {}
  HRESULT GetMediaType(CMediaType* mt) override {
    *mt = testf::NumbersType();
    return S_OK;
  }
  using CSourceStream::GetMediaType;
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* req) override {
    ALLOCATOR_PROPERTIES want{std::max<LONG>(req->cBuffers, 2), 4, 1, 0}, got{};
    return a->SetProperties(&want, &got);
  }
  HRESULT OnThreadCreate() override {
    // Only the position is reset. The loaded numbers stay, so each new start plays the file from
    // its beginning.
    next_ = 0;
    return S_OK;
  }
  HRESULT FillBuffer(IMediaSample* s) override {
    // Reaching the end of the list ends the stream. A file with the marker alone, or no file
    // loaded, gives an empty list and no samples.
    if (next_ >= numbers.size()) return S_FALSE;
    const DWORD v = numbers[next_];
    BYTE* p = nullptr;
    s->GetPointer(&p);
    std::memcpy(p, &v, 4);
    s->SetActualDataLength(4);
    REFERENCE_TIME t0 = static_cast<REFERENCE_TIME>(next_) * testf::kFrame, t1 = t0 + testf::kFrame;
    s->SetTime(&t0, &t1);
    // Each number stands on its own, so every sample is marked as a point where decoding can
    // begin.
    s->SetSyncPoint(TRUE);
    ++next_;
    return S_OK;
  }
  // Filled by Load and read by FillBuffer on the streaming thread without a lock, so the file has
  // to be loaded before the graph streams.
  std::vector<DWORD> numbers;

 private:
  size_t next_ = 0;
};

class CNumsFileSource : public CSource, public IFileSourceFilter {
 public:
  // The output pin exists from construction on, before a file is loaded, and Load only fills its
  // list.
  CNumsFileSource() : CSource("nums file source", nullptr, kClsidNumsFile) {
    HRESULT hr = S_OK;
    stream_ = new CNumsStream(this, &hr);
  }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IFileSourceFilter::kIid) return GetInterface(static_cast<IFileSourceFilter*>(this), object);
    return CSource::NonDelegatingQueryInterface(iid, object);
  }
  // Reads the whole file into memory, checks the marker and hands the remaining bytes to the
  // stream. The name is stored last, so a failed load does not change what GetCurFile reports. The
  // media type argument is ignored.
  HRESULT Load(const WCHAR* file, const AM_MEDIA_TYPE*) override {
    std::string path;
    if (!file || !pel::Utf16ToUtf8(file, path)) return E_INVALIDARG;
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The iterators read from the stream's buffer directly and leave its state alone, so this
    // catches a file that could not be opened.
    if (!in.good() && !in.eof()) return E_FAIL;
    if (bytes.size() < 4 || bytes.compare(0, 4, "NUMS") != 0) return VFW_E_INVALID_FILE_FORMAT;
    // The cast avoids sign extension where char is signed: a byte of 0xFF becomes 255 and not
    // 4294967295. A file of the marker followed by bytes 1 and 255 gives two numbers.
    for (size_t i = 4; i < bytes.size(); ++i) stream_->numbers.push_back(static_cast<unsigned char>(bytes[i]));
    file_ = file;
    return S_OK;
  }
  HRESULT GetCurFile(WCHAR** file, AM_MEDIA_TYPE* mt) override {
    if (!file) return E_POINTER;
    *file = CopyToTaskMem(file_);
    if (mt) {
      CMediaType t = testf::NumbersType();
      CopyMediaType(mt, &t);
    }
    return S_OK;
  }

 private:
  CNumsStream* stream_;
  std::u16string file_;
};

// Turns each filter class into the CUnknown that the factory table expects. It writes hr only for
// a null object, so an error stored by a constructor, as renderer B's may be, is kept.
template <typename T>
CUnknown* Made(T* object, HRESULT* hr) {
  if (!object) *hr = E_OUTOFMEMORY;
  return object;
}
// The outer object is ignored by all these factories. The tags differ per CLSID, so an input of 5
// becomes 1005, 2005 or 3005 depending on the converter.
inline CUnknown* NewConvHigh(IUnknown*, HRESULT* hr) { return Made(new CConverter(kClsidConvHigh, 1000), hr); }
inline CUnknown* NewConvLow(IUnknown*, HRESULT* hr) { return Made(new CConverter(kClsidConvLow, 2000), hr); }
inline CUnknown* NewConvOff(IUnknown*, HRESULT* hr) { return Made(new CConverter(kClsidConvOff, 3000), hr); }
inline CUnknown* NewRenderB(IUnknown*, HRESULT* hr) { return Made(new CRendererB(hr), hr); }
inline CUnknown* NewNumsFile(IUnknown*, HRESULT* hr) { return Made(new CNumsFileSource(), hr); }

inline const AMOVIESETUP_MEDIATYPE kNumbersPinType{&MEDIATYPE_Video, &testf::kSubtypeNumbers};
inline const AMOVIESETUP_MEDIATYPE kBPinType{&MEDIATYPE_Video, &kSubtypeB};
// Both pin types are registered so that a search by media type can match the converter on either
// side. The pin count in each setup below must equal the length of its array.
inline const AMOVIESETUP_PIN kConvPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kNumbersPinType},
    {u"Output", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kBPinType},
};
// The first flag marks the input as rendered, which is what lets a search for renderers find this
// filter.
inline const AMOVIESETUP_PIN kRenderPins[] = {
    {u"Input", TRUE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kBPinType},
};
inline const AMOVIESETUP_PIN kSourcePins[] = {
    {u"Output", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kNumbersPinType},
};
// The three converters differ only in name, CLSID and merit, so merit alone decides between them.
// Automatic connection tries higher merits first and passes over MERIT_DO_NOT_USE.
inline const AMOVIESETUP_FILTER kConvHighSetup{&kClsidConvHigh, u"Converter High", MERIT_NORMAL, 2, kConvPins};
inline const AMOVIESETUP_FILTER kConvLowSetup{&kClsidConvLow, u"Converter Low", MERIT_UNLIKELY, 2, kConvPins};
inline const AMOVIESETUP_FILTER kConvOffSetup{&kClsidConvOff, u"Converter Off", MERIT_DO_NOT_USE, 2, kConvPins};
inline const AMOVIESETUP_FILTER kRenderSetup{&kClsidRenderB, u"Renderer B", MERIT_NORMAL, 1, kRenderPins};
inline const AMOVIESETUP_FILTER kSourceSetup{&kClsidNumsFile, u"Nums File Source", MERIT_UNLIKELY, 1, kSourcePins};

// The CLSID in a row must agree with the one in its setup and the one its factory gives the
// filter.
inline const CFactoryTemplate kTemplates[] = {
    {u"Converter High", &kClsidConvHigh, NewConvHigh, nullptr, &kConvHighSetup},
    {u"Converter Low", &kClsidConvLow, NewConvLow, nullptr, &kConvLowSetup},
    {u"Converter Off", &kClsidConvOff, NewConvOff, nullptr, &kConvOffSetup},
    {u"Renderer B", &kClsidRenderB, NewRenderB, nullptr, &kRenderSetup},
    {u"Nums File Source", &kClsidNumsFile, NewNumsFile, nullptr, &kSourceSetup},
};

// Registers the filters and the "NUMS" file type once per process.
inline void RegisterOnce() {
  // A local static is initialized once, even when several threads arrive together. Later calls do
  // nothing, and a failed registration is not tried again.
  static const HRESULT hr = [] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    HRESULT r = pel::RegisterFilterTemplates(kTemplates);
    if (FAILED(r)) return r;
    // Ties files that start with the marker to the source filter's CLSID. The four bytes must stay
    // the same as those Load checks, or a file matched here would be refused there.
    return pel::RegisterSourceType(
        pel::SourceType{MEDIATYPE_Stream, testf::kSubtypeNumbers, kClsidNumsFile, {{0, {}, {'N', 'U', 'M', 'S'}}}});
  }();
  (void)hr;
}

}  // namespace graphf
