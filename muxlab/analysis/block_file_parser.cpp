/*
 * Searches MPEG system-stream files for start codes and drives the system reader over a file in
 * blocks. The two searches open the file themselves and share no state with the parser. ParseFile
 * reads a block, ParseBlock runs Parse on a fresh bit stream over it, and when the data runs out
 * the consumed bytes are added to baseOffset, where the next read begins. A unit cut by a block's
 * end is thus read again whole. A subclass has to call Consume after each finished unit, as
 * nothing here does.
 */
#include "muxlab/analysis/block_file_parser.h"

#include "platform/win/trace.h"

#include <cstdio>
#include <filesystem>
#include <vector>

PEL_TRACE_CHANNEL(muxlab);

namespace MPEG {

namespace {
constexpr DWORD kPackStart = 0x1BA;
constexpr DWORD kProgramEnd = 0x1B9;
constexpr ULONGLONG kDetectWindow = 1 << 20;
}  // namespace

std::string ReplaceExtension(const std::string& name, const std::string& suffix) {
  // The suffix brings its own dot: "a.b.mpg" with ".idx" gives "a.b.idx".
  const size_t dot = name.rfind('.');
  return (dot == std::string::npos ? name : name.substr(0, dot)) + suffix;
}

HRESULT DetectMpegVersion(const std::string& path, int* version) {
  if (!version) return E_POINTER;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return E_FAIL;
  CWin32File f;
  HRESULT hr = f.OpenRead(path);
  if (FAILED(hr)) return hr;
  ULONGLONG length = 0;
  if (FAILED(hr = f.GetSize(&length))) return hr;
  // Four start code bytes plus the byte that tells the version.
  if (length < 5) return S_FALSE;
  BYTE head[4];
  if (FAILED(hr = f.Read(head, 4))) return hr;
  if (!(head[0] == 0 && head[1] == 0 && head[2] == 1 && head[3] == 0xBA)) {
    const ULONGLONG window = length < kDetectWindow ? length : kDetectWindow;
    std::vector<BYTE> data(window);
    if (FAILED(hr = f.Seek(0))) return hr;
    if (FAILED(hr = f.Read(data.data(), static_cast<DWORD>(window)))) return hr;
    MpegBitStream s(data.data(), f.GetTransferred());
    ULONGLONG at = 0;
    if (FAILED(s.FindCodeForward(kPackStart, &at, 0))) return S_FALSE;
    if (FAILED(hr = f.Seek(static_cast<LONGLONG>(at + 4)))) return hr;
  }
  // Both paths leave the file just after the start code. An MPEG-2 pack header goes on with bits
  // 01, an MPEG-1 one with 0010: 0x44 gives 2, 0x21 gives 1.
  BYTE b = 0;
  if (FAILED(hr = f.Read(&b, 1))) return hr;
  *version = b >= 0x40 ? 2 : 1;
  return S_OK;
}

HRESULT FindStartCodeBackward(const std::string& path, DWORD code, ULONGLONG x, ULONGLONG* found) {
  if (!found) return E_POINTER;
  CWin32File f;
  HRESULT hr = f.OpenRead(path);
  if (FAILED(hr)) return hr;
  ULONGLONG length = 0;
  if (FAILED(hr = f.GetSize(&length))) return hr;
  if (x > length) return E_INVALIDARG;
  // The window ends past a code that begins at x.
  ULONGLONG position = length - x > 4 ? x + 4 : x;
  CLockedBuffer buffer;
  if (FAILED(hr = buffer.Allocate()) && !buffer.GetAddress()) return hr;
  auto* block = static_cast<BYTE*>(buffer.GetAddress());
  const ULONGLONG size = CLockedBuffer::AllocationGranularity();
  for (;;) {
    // With size 65536 and position 100000 this reads 34464 to 100000; the next position is 34468,
    // so h equals position and that block is the last.
    const ULONGLONG h = position < size ? position : size;
    if (h < 4) return E_FAIL;
    if (FAILED(hr = f.Seek(static_cast<LONGLONG>(position - h)))) return hr;
    if (FAILED(hr = f.Read(block, static_cast<DWORD>(h)))) return hr;
    if (f.GetTransferred() != h) return E_FAIL;  // the file shrank under the search
    MpegBitStream s(block, h);
    s.position = h;
    ULONGLONG k = 0;
    if (SUCCEEDED(s.FindCodeBackward(code, &k, 0))) {
      *found = position - h + k;
      return S_OK;
    }
    // The block began at the start of the file: there is nothing before it.
    if (h == position) return E_FAIL;
    // The next block overlaps this one by 4 bytes: a code across the two is found.
    position -= h - 4;
  }
}

void CBlockFileParser::ReportException(const std::string& message) { std::printf("%s\n", message.c_str()); }

HRESULT CBlockFileParser::ReadPackets(SystemPack* pack) {
  // A pack may hold no packet at all: the next pack (or the end code) follows its headers.
  DWORD code = 0;
  // A failed lookup is not returned: the base reader then runs and its result counts.
  if (SUCCEEDED(stream_->NextStartCode(&code, nullptr, false)) && (code == kPackStart || code == kProgramEnd))
    return S_OK;
  return CSystemReader::ReadPackets(pack);
}

HRESULT CBlockFileParser::OnProgramEnd() {
  programEnded_ = true;
  return S_OK;
}

HRESULT CBlockFileParser::ParseBlock(const BYTE* block, DWORD length) {
  std::unique_ptr<MpegBitStream> s = NewStream();
  s->SetBuffer(block, length);
  HRESULT hr = OnBlock(*s);
  if (FAILED(hr)) return hr;
  consumed = 0;
  hr = Parse(s.get());
  // Running out of data is the normal end of a block, so it becomes success. Only this path
  // advances baseOffset.
  if (hr == E_MPEG_NEED_MORE_DATA) {
    baseOffset += consumed;
    return S_OK;
  }
  return hr;
}

HRESULT CBlockFileParser::ParseFile(const std::string& path) {
  CWin32File f;
  CLockedBuffer buffer;
  HRESULT hr = f.OpenRead(path);
  if (FAILED(hr)) return hr;
  try {
    ULONGLONG length = 0;
    if (FAILED(hr = f.GetSize(&length))) return hr;
    if (FAILED(hr = OnFileOpened(f, length))) return hr;
    if (FAILED(hr = buffer.Allocate())) return hr;
    auto* block = static_cast<BYTE*>(buffer.GetAddress());
    const DWORD size = buffer.GetSize();
    programEnded_ = false;
    for (;;) {
      ULONGLONG p = 0;
      if (FAILED(hr = f.GetPosition(&p))) return hr;
      const DWORD n = length - p < size ? static_cast<DWORD>(length - p) : size;
      if (FAILED(hr = f.Read(block, n))) return hr;
      if (f.GetTransferred() != n) return E_FILEREAD_END;  // the file shrank under the parse
      const ULONGLONG before = baseOffset;
      hr = ParseBlock(block, n);
      if (FAILED(hr)) return hr;
      if (programEnded_) return S_OK;  // nothing of the stream follows its end code
      // Must precede the progress test below: a last block that completes no unit ends with S_OK,
      // and its unfinished tail is dropped.
      if (p + n == length) return S_OK;
      if (baseOffset == before) {
        // A full block without one completed unit would be read again for ever.
        PEL_TRACE(muxlab, "%s: no unit completed in the block at %llu", path.c_str(),
                  static_cast<unsigned long long>(before));
        return E_UNIT_TOO_LONG;
      }
      // If a block read from 0 to 65536 completes units up to 65000, the file goes back to 65000
      // and the last 536 bytes are read again.
      if (p + n != baseOffset && FAILED(hr = f.Seek(static_cast<LONGLONG>(baseOffset)))) return hr;
    }
  } catch (const bank::BitStreamException& e) {
    // The throw skipped the advance in ParseBlock, so baseOffset still gives the start of the
    // block being parsed.
    ReportException(e.Message());
    return E_FAIL;
  }
}

}  // namespace MPEG
