/*
 * Feeds a video file and an audio file into a graph as timed samples without copying their bytes.
 * Create maps each file, has it cut into units and moves the mapping and the cut into one stream
 * pin. On connection the pin describes its format from the cut and hands the receiver an allocator
 * whose samples have no memory. While running, FillBuffer points each sample at the next unit in
 * the mapping, so the pin and its mapping must outlive every sample still in use downstream.
 */
#include "tools/mpmux/es_source.h"

#include "platform/win/unique_fd.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mpmux {

namespace {

inline constexpr CLSID CLSID_EsSource = pel::MakeGuid("{6B1F4C2E-2D8A-4E57-9C3B-71A0E5D2F804}");
inline constexpr GUID kMpeg1AudioPayload = FourccSubtype(0x00000050);

// 90 kHz to 100 ns, rounded up so that the multiplexer's truncating conversion back
// gives the same tick.
REFERENCE_TIME ToReferenceTime(ULONGLONG ticks) {
  // Tick 1 is 111.1 units: rounded up to 112 it converts back to 1.008 and truncates to 1, while
  // 111 would give 0.999 and truncate to 0.
  return static_cast<REFERENCE_TIME>((ticks * 10000000ull + 89999) / 90000);
}

// Sample objects without memory of their own: the pin points each at its unit in the
// mapped file. There is one for every unit, so that a sample is never waited for.
class CMappedAllocator final : public CBaseAllocator {
 public:
  explicit CMappedAllocator(HRESULT* hr) : CBaseAllocator("mpmux mapped samples", nullptr, hr) {}
  ~CMappedAllocator() override {
    Decommit();
    DeleteFreeSamples();
  }

 protected:
  HRESULT Alloc() override {
    HRESULT hr = CBaseAllocator::Alloc();
    if (FAILED(hr)) return hr;
    // Free leaves the sample objects in place, so the set from an earlier commit is deleted here
    // before a new one is made.
    DeleteFreeSamples();
    LONG count;
    {
      std::lock_guard l(m_);
      count = m_lCount;
    }
    for (LONG i = 0; i < count; ++i) {
      HRESULT shr = S_OK;
      AddFree(new CMediaSample("mpmux mapped sample", this, &shr, nullptr, 0));
    }
    return S_OK;
  }
  // Nothing to release on decommit: the samples own no memory, and the objects are deleted in
  // Alloc or the destructor.
  void Free() override {}
};

}  // namespace

CMappedFile::~CMappedFile() {
  if (data_) ::munmap(const_cast<BYTE*>(data_), size_);
}

// The source is emptied so that only one object unmaps the file.
CMappedFile::CMappedFile(CMappedFile&& o) noexcept : data_(o.data_), size_(o.size_) {
  o.data_ = nullptr;
  o.size_ = 0;
}

bool CMappedFile::Open(const std::string& path) {
  pel::CUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  struct stat st{};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size_ = static_cast<size_t>(st.st_size);
  // mmap refuses a length of zero, so an empty file opens with null data and size 0.
  if (size_ == 0) return true;
  // The mapping stays valid after fd closes on return.
  void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd.Get(), 0);
  if (p == MAP_FAILED) {
    size_ = 0;
    return false;
  }
  ::madvise(p, size_, MADV_SEQUENTIAL);
  data_ = static_cast<const BYTE*>(p);
  return true;
}

CEsStream::CEsStream(CEsSource* filter, HRESULT* hr, const WCHAR* name, CMappedFile bytes, mpg2mux::EsCut cut)
    : CSourceStream("mpmux elementary stream", hr, filter, name), bytes_(std::move(bytes)), cut_(std::move(cut)) {
  for (const auto& u : cut_.units) largest_ = std::max(largest_, u.length);
}

HRESULT CEsStream::GetMediaType(CMediaType* mt) {
  mt->InitMediaType();
  if (cut_.video) {
    mt->SetType(&MEDIATYPE_Video);
    // The sequence header of the stream, up to its first GOP or picture.
    size_t seq = 0;
    // The search starts behind the first start code and stays inside the mapping. A 12-byte header
    // followed by a GOP gives seq = 12, so bytes 0 to 11 are copied; with no match in the first
    // 4096 bytes seq stays 0 and the format carries no header bytes.
    for (size_t i = 4; i + 3 < bytes_.size() && i < 4096; ++i)
      if (bytes_[i] == 0 && bytes_[i + 1] == 0 && bytes_[i + 2] == 1 && (bytes_[i + 3] == 0xB8 || bytes_[i + 3] == 0)) {
        seq = i;
        break;
      }
    if (cut_.mpeg2) {
      mt->SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
      mt->SetFormatType(&FORMAT_MPEG2Video);
      auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(mt->AllocFormatBuffer(SIZE_MPEG2VIDEOINFO(static_cast<ULONG>(seq))));
      if (!info) return E_OUTOFMEMORY;
      info->hdr.dwBitRate = static_cast<DWORD>(cut_.byteRate * 8);
      info->cbSequenceHeader = static_cast<DWORD>(seq);
      std::memcpy(info->dwSequenceHeader, bytes_.data(), seq);
    } else {
      mt->SetSubtype(&MEDIASUBTYPE_MPEG1Payload);
      mt->SetFormatType(&FORMAT_MPEGVideo);
      auto* info = reinterpret_cast<MPEG1VIDEOINFO*>(mt->AllocFormatBuffer(SIZE_MPEG1VIDEOINFO(static_cast<ULONG>(seq))));
      if (!info) return E_OUTOFMEMORY;
      info->hdr.dwBitRate = static_cast<DWORD>(cut_.byteRate * 8);
      info->cbSequenceHeader = static_cast<DWORD>(seq);
      std::memcpy(info->bSequenceHeader, bytes_.data(), seq);
    }
  } else {
    mt->SetType(&MEDIATYPE_Audio);
    mt->SetSubtype(cut_.mpeg2 ? &MEDIASUBTYPE_MPEG2_AUDIO : &kMpeg1AudioPayload);
    mt->SetFormatType(&FORMAT_WaveFormatEx);
    auto* w = reinterpret_cast<MPEG1WAVEFORMAT*>(mt->AllocFormatBuffer(sizeof(MPEG1WAVEFORMAT)));
    if (!w) return E_OUTOFMEMORY;
    w->wfx.wFormatTag = WAVE_FORMAT_MPEG;
    w->wfx.nChannels = static_cast<WORD>(cut_.channels);
    w->wfx.nSamplesPerSec = cut_.sampleRate;
    w->wfx.nAvgBytesPerSec = static_cast<DWORD>(cut_.byteRate);
    w->wfx.nBlockAlign = 1;
    // cbSize counts only the bytes that follow the WAVEFORMATEX part.
    w->wfx.cbSize = sizeof(MPEG1WAVEFORMAT) - sizeof(WAVEFORMATEX);
    w->dwHeadBitrate = static_cast<DWORD>(cut_.byteRate * 8);
  }
  return S_OK;
}

HRESULT CEsStream::DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* request) {
  // Enough buffers for the units the multiplexer queues while the other stream catches up.
  ALLOCATOR_PROPERTIES want{std::max<LONG>(request->cBuffers, 64), static_cast<LONG>(std::max<ULONG>(largest_, 4)), 1,
                            0};
  ALLOCATOR_PROPERTIES got{};
  HRESULT hr = a->SetProperties(&want, &got);
  if (FAILED(hr)) return hr;
  return got.cbBuffer >= want.cbBuffer ? S_OK : E_FAIL;
}

// Uses an allocator of its own and drops one passed in, because FillBuffer casts the samples to
// CMediaSample and replaces their pointers.
HRESULT CEsStream::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
  if (!pin || !allocator) return E_POINTER;
  if (*allocator) {
    (*allocator)->Release();
    *allocator = nullptr;
  }
  HRESULT hr = S_OK;
  auto* a = new CMappedAllocator(&hr);
  a->NonDelegatingAddRef();
  ALLOCATOR_PROPERTIES want{static_cast<LONG>(cut_.units.size() + 8), static_cast<LONG>(std::max<ULONG>(largest_, 4)),
                            1, 0};
  ALLOCATOR_PROPERTIES got{};
  hr = a->SetProperties(&want, &got);
  // TRUE marks the samples read-only; the mapping is PROT_READ, so a write by the receiver would
  // fault.
  if (SUCCEEDED(hr)) hr = pin->NotifyAllocator(a, TRUE);
  if (FAILED(hr)) {
    // On failure the reference taken above is dropped; on success it passes to the caller.
    a->NonDelegatingRelease();
    return hr;
  }
  *allocator = a;
  return S_OK;
}

HRESULT CEsStream::OnThreadStartPlay() {
  // Each run starts again at the first unit.
  next_ = 0;
  return DeliverNewSegment(0, 0x7FFFFFFFFFFFFFFFll, 1.0);
}

HRESULT CEsStream::FillBuffer(IMediaSample* s) {
  // S_FALSE makes the base class end the stream.
  if (next_ >= cut_.units.size()) return S_FALSE;
  const mpg2mux::EsUnit& u = cut_.units[next_++];
  // The sample points at the unit in the mapping (the multiplexer only reads it).
  static_cast<CMediaSample*>(s)->SetPointer(const_cast<BYTE*>(bytes_.data() + u.offset), static_cast<LONG>(u.length));
  REFERENCE_TIME t = ToReferenceTime(u.pts);
  s->SetTime(&t, nullptr);
  s->SetSyncPoint(TRUE);
  s->SetPreroll(u.decodesEarly ? TRUE : FALSE);
  return S_OK;
}

CEsSource::CEsSource() : CSource("mpmux elementary streams", nullptr, CLSID_EsSource) {}

// Both files are mapped and cut before the filter is made, so a bad input returns null with
// nothing to release. On success the caller owns one reference.
CEsSource* CEsSource::Create(const std::string& video, const std::string& audio, HRESULT* hr, std::string* error) {
  CMappedFile vb, ab;
  mpg2mux::EsCut vc, ac;
  if (!vb.Open(video)) {
    *error = "cannot read " + video;
    *hr = E_FAIL;
    return nullptr;
  }
  if (!ab.Open(audio)) {
    *error = "cannot read " + audio;
    *hr = E_FAIL;
    return nullptr;
  }
  if (FAILED(mpg2mux::CutVideo(vb.data(), vb.size(), &vc))) {
    *error = video + ": no MPEG video pictures";
    *hr = E_INVALIDARG;
    return nullptr;
  }
  if (FAILED(mpg2mux::CutAudio(ab.data(), ab.size(), &ac))) {
    *error = audio + ": no MPEG audio frames";
    *hr = E_INVALIDARG;
    return nullptr;
  }
  auto* f = new CEsSource();
  f->NonDelegatingAddRef();
  HRESULT local = S_OK;
  // The pins add themselves to the filter, which deletes them.
  new CEsStream(f, &local, u"Video", std::move(vb), std::move(vc));
  // Made after the video pin, because Video() and Audio() take pins 0 and 1 by position.
  new CEsStream(f, &local, u"Audio", std::move(ab), std::move(ac));
  *hr = local;
  return f;
}

}  // namespace mpmux
