#!/usr/bin/env bash
# The renderer's deinterlacing and conversion routines beside FFmpeg doing the nearest
# equivalent work on 720x480 frames, single-threaded, in one run: yadif and bwdif
# (4:2:2 planar) against the IP conversion and line interpolation, swscale
# yuv420p->yuyv422 against the planar conversion, rgb24->yuyv422 against the RGB
# conversion, and a yuyv422 halving against the reduced copy. Each side is timed five
# times; the medians in ms per frame and their ratio are printed. FFmpeg's times are
# its wall time less that of the same command with a null filter (reading the frames).
# Usage: bench/velview_vs_ffmpeg.sh [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${1:-$top/build}"
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
frames=200
loops=10  # the input is read this many times: start-up costs fade
for fmt in yuv422p yuv420p rgb24 yuyv422; do
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=720x480:rate=30000/1001,noise=alls=20:allf=t" -frames:v $frames \
    -pix_fmt $fmt -f rawvideo "$work/$fmt.raw"
done

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
wall() {  # seconds of one run
  local s e
  s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N)
  echo "$e - $s" | bc -l
}
# ms per frame of an ffmpeg filter chain on a raw input, less the null chain.
ff() {
  local fmt=$1 chain=$2 runs=()
  for _ in 1 2 3 4 5; do
    local base t
    base=$(wall ffmpeg -v error -threads 1 -filter_threads 1 -stream_loop $((loops - 1)) -f rawvideo -pix_fmt "$fmt" -s 720x480 \
      -i "$work/$fmt.raw" -vf null -f null -)
    t=$(wall ffmpeg -v error -threads 1 -filter_threads 1 -stream_loop $((loops - 1)) -f rawvideo -pix_fmt "$fmt" -s 720x480 \
      -i "$work/$fmt.raw" -vf "$chain" -f null -)
    runs+=("$(echo "($t - $base) * 1000 / ($frames * $loops)" | bc -l)")
  done
  printf '%s\n' "${runs[@]}" | median
}

# Ours: Google Benchmark medians of five repetitions (ms per frame).
ours_csv=$("$build/bench/bench_velview" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=csv 2>/dev/null)
ours() { echo "$ours_csv" | awk -F, -v n="\"$1_median\"" '$1 == n {print $3}'; }

row() {  # label, our benchmark, ffmpeg label, ffmpeg ms
  local o; o=$(ours "$2")
  if [ -n "$4" ]; then
    printf '%-34s %8.3f ms   %-34s %8.3f ms   ratio %.2f\n' "$1" "$o" "$3" "$4" "$(echo "$4 / $o" | bc -l)"
  else
    printf '%-34s %8.3f ms\n' "$1" "$o"
  fi
}

yadif=$(ff yuv422p "yadif=mode=0")
bwdif=$(ff yuv422p "bwdif=mode=0")
p2y=$(ff yuv420p "scale=flags=fast_bilinear,format=yuyv422")
r2y=$(ff rgb24 "scale=flags=fast_bilinear,format=yuyv422")
half=$(ff yuyv422 "scale=360:240:flags=fast_bilinear")

echo "720x480 frames, ms per frame (medians of 5); ratio = ffmpeg / ours"
row "IP conversion, per byte (SSE2)" "BM_ConvertProgressive/sse2/0" "yadif mode 0 (4:2:2 planar)" "$yadif"
row "IP conversion, per block (SSE2)" "BM_ConvertProgressive/sse2/1" "bwdif mode 0 (4:2:2 planar)" "$bwdif"
row "IP conversion, per byte (plain)" "BM_ConvertProgressive/plain/0" "" ""
row "IP conversion, per block (plain)" "BM_ConvertProgressive/plain/1" "" ""
row "line interpolation" "BM_InterpolateLines" "yadif mode 0 (4:2:2 planar)" "$yadif"
row "plain copy" "BM_CopyPlain" "" ""
row "I420 -> YUY2" "BM_PlanarToYUY2/0" "swscale yuv420p -> yuyv422" "$p2y"
row "I420 -> YUY2, field-interpolated" "BM_PlanarToYUY2/1" "swscale yuv420p -> yuyv422" "$p2y"
row "I420 -> YUY2 (plain)" "BM_PlanarToYUY2Plain/0" "swscale yuv420p -> yuyv422" "$p2y"
row "RGB24 -> YUY2" "BM_RgbToYUY2" "swscale rgb24 -> yuyv422" "$r2y"
row "YUY2 halved (reduced copy)" "BM_ReduceYUY2" "swscale yuyv422 -> 360x240" "$half"
row "chroma plane swap" "BM_SwapChromaPlanes" "" ""
