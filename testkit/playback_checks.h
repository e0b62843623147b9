// What the playback tests share: the Qt event loop (testkit/pump.h), and ffmpeg and ffprobe
// as the oracles of a clip (its length, the reference frame at a time) with the PSNR that
// compares a rendered frame to it. Header-only: Qt stays out of pel_testkit.
#pragma once

#include "testkit/pump.h"
#include "testkit/testkit.h"

#include <QCoreApplication>
#include <QImage>
#include <QString>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace pel::testkit {

// ffmpeg with the arguments (quiet, overwriting, no input); true when it succeeds.
inline bool Ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-nostdin", "-loglevel", "error", "-y"});
  return RunProgram(args).exitCode == 0;
}

// The file's length in seconds as ffprobe reads it; 0 when it cannot.
inline double ProbeDuration(const std::string& file) {
  const auto r = RunProgram({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file});
  return std::atof(r.out.c_str());
}

// ffmpeg's frame nearest to the time, as 24-bit RGB rows of the clip's own size.
inline QImage FfmpegFrame(const std::string& file, double seconds) {
  const std::string out = file + ".ref.png";
  char at[32];
  std::snprintf(at, sizeof at, "%.3f", seconds);
  if (!Ffmpeg({"-ss", at, "-i", file, "-frames:v", "1", out})) return {};
  QImage image(QString::fromStdString(out));
  std::filesystem::remove(out);
  return image.convertToFormat(QImage::Format_RGB888);
}

// The peak signal-to-noise ratio of two RGB888 images of one size in dB (99 when they are
// equal, 0 when the sizes differ).
inline double Psnr(const QImage& a, const QImage& b) {
  if (a.size() != b.size() || a.isNull()) return 0;
  double sse = 0;
  size_t n = 0;
  for (int y = 0; y < a.height(); ++y) {
    const uchar* p = a.constScanLine(y);
    const uchar* q = b.constScanLine(y);
    for (int x = 0; x < a.width() * 3; ++x, ++n) sse += (double(p[x]) - q[x]) * (double(p[x]) - q[x]);
  }
  return sse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * n / sse);
}

}  // namespace pel::testkit
