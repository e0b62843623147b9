#!/usr/bin/env bash
# Times tools/m2vdec against ffmpeg's own single-threaded MPEG-2 decoding on a table of
# stream kinds, for each instruction-set level the processor has (m2vdec --simd=LEVEL).
# Every stream is made with ffmpeg at run time. Both decoders run as whole processes
# (start-up included), pinned to the same CPU (M2V_BENCH_CPU, by default the last one),
# in turns: one run of each level, then one of ffmpeg, RUNS times. For each stream and
# level the median of the paired speed ratios (ffmpeg's time / m2vdec's time: above 1
# means m2vdec is faster) is printed with the median times.
# Before timing, every level's output is checked to be the same bytes and the picture
# counts to agree with ffmpeg's.
# Usage: bench/m2vdec_vs_ffmpeg.sh [BUILD_DIR] [RUNS]
# M2V_BENCH_FRAMES: pictures per stream (600, 20 s at 30 Hz); M2V_BENCH_LEVELS: the levels
# to time (by default every one the processor has among avx512, avx2 and sse2; "plain"
# may be added); M2V_BENCH_STREAMS: the stream names to run (default all).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${1:-$top/build}"
runs="${2:-5}"
tool="$build/tools/m2vdec/m2vdec"
[ -x "$tool" ] || { echo "no $tool: build the m2vdec target first" >&2; exit 1; }
frames="${M2V_BENCH_FRAMES:-600}"
cpu="${M2V_BENCH_CPU:-$(($(nproc) - 1))}"
pin=()
if command -v taskset >/dev/null; then pin=(taskset -c "$cpu"); fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The levels the processor has, best first (m2vdec tells the one it falls back to).
level_in_use() { "$tool" "--simd=$1" /dev/null /dev/null 2>&1 | sed -n 's/^m2vdec: instruction set //p'; }
if [ -n "${M2V_BENCH_LEVELS:-}" ]; then
  read -r -a levels <<<"$M2V_BENCH_LEVELS"
else
  levels=()
  for l in avx512 avx2 sse2; do
    [ "$(level_in_use "$l")" = "$l" ] && levels+=("$l")
  done
fi
[ ${#levels[@]} -gt 0 ] || { echo "$tool does not tell its instruction set (no --simd?)" >&2; exit 1; }

# name | lavfi source | encoder options
ntsc="size=720x480:rate=30000/1001"
streams=(
  "bench|testsrc2=$ntsc,noise=alls=6:allf=t|-b:v 8M -minrate 8M -maxrate 8M -bufsize 1835k -g 15 -bf 2 -flags +ildct+ilme"
  "noise10|testsrc2=$ntsc,noise=alls=10:allf=t|-b:v 8M -g 15 -bf 2"
  "clean4M|testsrc2=$ntsc|-b:v 4M -g 15 -bf 2"
  "mandel576|mandelbrot=size=720x576:rate=25|-b:v 6M -g 12 -bf 2"
  "422ilace|testsrc2=$ntsc,noise=alls=6:allf=t|-pix_fmt yuv422p -b:v 12M -g 15 -bf 2 -flags +ildct+ilme -alternate_scan 1"
)

elapsed_ms() {  # wall time of one whole process, in milliseconds
  local s e
  s=$(date +%s%N)
  "${pin[@]}" "$@" >/dev/null 2>&1
  e=$(date +%s%N)
  echo $(((e - s) / 1000000))
}
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

echo "m2vdec against ffmpeg -threads 1: $frames pictures a stream, $runs paired runs, levels: ${levels[*]}"
echo "pinned to: ${pin[*]:-nothing (no taskset)}; load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-10s %-7s %10s %10s %8s\n' stream level m2vdec_ms ffmpeg_ms speed
for entry in "${streams[@]}"; do
  IFS='|' read -r name source opts <<<"$entry"
  if [ -n "${M2V_BENCH_STREAMS:-}" ] && [[ " $M2V_BENCH_STREAMS " != *" $name "* ]]; then continue; fi
  stream="$work/$name.m2v"
  # shellcheck disable=SC2086
  ffmpeg -v error -y -f lavfi -i "$source" -frames:v "$frames" -c:v mpeg2video $opts "$stream"

  # Every level decodes every picture to the same bytes, or the times mean nothing.
  theirs_count=$(ffmpeg -v error -threads 1 -i "$stream" -f framemd5 - | grep -vc '^#')
  first=""
  for l in "${levels[@]}"; do
    count=$("$tool" "--simd=$l" "$stream" "$work/$name.$l.yuv" 2>&1 | sed -n 's/^m2vdec: \([0-9]*\) pictures$/\1/p')
    sum=$(md5sum <"$work/$name.$l.yuv" | cut -d' ' -f1)
    rm -f "$work/$name.$l.yuv"
    if [ "$count" != "$frames" ] || [ "$theirs_count" != "$frames" ]; then
      echo "$name: picture counts differ: m2vdec --simd=$l $count, ffmpeg $theirs_count, stream $frames" >&2
      exit 1
    fi
    [ -z "$first" ] && first=$sum
    if [ "$sum" != "$first" ]; then
      echo "$name: --simd=$l decodes to other bytes than --simd=${levels[0]}" >&2
      exit 1
    fi
  done

  declare -A ours=() ratios=()
  theirs=()
  for ((i = 0; i < runs; ++i)); do
    declare -A now=()
    for l in "${levels[@]}"; do now[$l]=$(elapsed_ms "$tool" "--simd=$l" "$stream" /dev/null); done
    t=$(elapsed_ms ffmpeg -v error -threads 1 -i "$stream" -f null -)
    theirs+=("$t")
    for l in "${levels[@]}"; do
      ours[$l]+="${now[$l]} "
      ratios[$l]+="$(echo "$t / ${now[$l]}" | bc -l) "
    done
  done
  for l in "${levels[@]}"; do
    # shellcheck disable=SC2086
    printf '%-10s %-7s %10.0f %10.0f %7.2fx\n' "$name" "$l" "$(median ${ours[$l]})" "$(median "${theirs[@]}")" \
      "$(median ${ratios[$l]})"
  done
  unset ours ratios
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
