// fractalshot: runs the capture fractal as it runs without a video input (its own
// 640 x 480 YUY2 frames), feeds it an audio envelope and writes the last frame as a PNG.
//
//   fractalshot OUT.png [FRAMES]     (FRAMES 60 by default)
//
// The audio is 16-bit stereo PCM at 48 kHz, one buffer per frame, with a loud beat every
// 14 frames over a quieter hum, so rows of discs of several heights travel across.
#include "filters/meterframe/capture_fractal.h"
#include "platform/dshow/allocator.h"

#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Put32(std::vector<unsigned char>& v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<unsigned char>(x >> s));
}

void Chunk(std::vector<unsigned char>& png, const char* type, const std::vector<unsigned char>& data) {
  Put32(png, static_cast<uint32_t>(data.size()));
  std::vector<unsigned char> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  Put32(png, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

unsigned char Clamp(double v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

// YUY2 (BT.601, full range) to an 8-bit RGB PNG.
bool WritePng(const std::string& path, const BYTE* yuy2, int width, int height) {
  std::vector<unsigned char> raw;
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // filter: none
    const BYTE* row = yuy2 + static_cast<size_t>(y) * width * 2;
    for (int x = 0; x < width; ++x) {
      const int Y = row[x * 2], U = row[(x & ~1) * 2 + 1] - 128, V = row[(x & ~1) * 2 + 3] - 128;
      raw.push_back(Clamp(Y + 1.402 * V));
      raw.push_back(Clamp(Y - 0.344136 * U - 0.714136 * V));
      raw.push_back(Clamp(Y + 1.772 * U));
    }
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<unsigned char> packed(size);
  if (compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) return false;
  packed.resize(size);
  std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<unsigned char> ihdr;
  Put32(ihdr, static_cast<uint32_t>(width));
  Put32(ihdr, static_cast<uint32_t>(height));
  for (unsigned char b : {8, 2, 0, 0, 0}) ihdr.push_back(b);  // 8 bits, RGB
  Chunk(png, "IHDR", ihdr);
  Chunk(png, "IDAT", packed);
  Chunk(png, "IEND", {});
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fractalshot OUT.png [FRAMES]\n");
    return 2;
  }
  const int frames = argc > 2 ? std::atoi(argv[2]) : 60;
  if (frames <= 0) {
    std::fprintf(stderr, "fractalshot: FRAMES must be a positive number\n");
    return 2;
  }
  HRESULT hr = S_OK;
  auto* filter = static_cast<CCaptureFractalFilter*>(CCaptureFractalFilter::CreateInstance(nullptr, &hr));
  if (!filter) return 1;
  filter->NonDelegatingAddRef();
  // Paused without a video input: the generated 640 x 480 picture, pass-through off.
  filter->Pause();

  CMemAllocator* allocator = CMemAllocator::Create();
  ALLOCATOR_PROPERTIES want{2, kGeneratedWidth * kGeneratedHeight * 2, 16, 0}, got{};
  allocator->SetProperties(&want, &got);
  allocator->Commit();
  IMediaSample* video = nullptr;
  IMediaSample* audio = nullptr;
  allocator->GetBuffer(&video, nullptr, nullptr, 0);
  allocator->GetBuffer(&audio, nullptr, nullptr, 0);
  BYTE* a = nullptr;
  audio->GetPointer(&a);
  const int samples = 1600;  // 48 kHz over one frame period
  for (int n = 0; n < frames; ++n) {
    const double amplitude = n % 14 < 2 ? 3000 + 2500 * ((n / 14) % 3) : 300;
    for (int s = 0; s < samples; ++s) {
      const auto v = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * 440 * s / 48000.0));
      for (int ch = 0; ch < 2; ++ch) {
        a[(s * 2 + ch) * 2] = static_cast<BYTE>(v & 0xFF);
        a[(s * 2 + ch) * 2 + 1] = static_cast<BYTE>((v >> 8) & 0xFF);
      }
    }
    audio->SetActualDataLength(samples * 4);
    filter->Receive(1, audio);
    video->SetActualDataLength(kGeneratedWidth * kGeneratedHeight * 2);
    filter->Receive(0, video);
  }
  BYTE* frame = nullptr;
  video->GetPointer(&frame);
  const bool ok = WritePng(argv[1], frame, kGeneratedWidth, kGeneratedHeight);
  audio->Release();
  video->Release();
  allocator->Decommit();
  allocator->Release();
  filter->Stop();
  filter->NonDelegatingRelease();
  if (!ok) {
    std::fprintf(stderr, "fractalshot: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("%s: %d x %d after %d frames\n", argv[1], kGeneratedWidth, kGeneratedHeight, frames);
  return 0;
}
