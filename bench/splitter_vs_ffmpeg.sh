#!/usr/bin/env bash
# Whole-process wall time of the splitter graph (tools/mpsplit --null: File Source, splitter,
# a Null Renderer on every pin) against ffmpeg's stream copy into the null muxer, on the same
# program stream of at least 1 GiB. The runs alternate, RUNS of each (default 5); the script
# prints every run, both medians and their ratio, and the user and system time of the median
# runs.
#   Usage: bench/splitter_vs_ffmpeg.sh [BUILD_DIR]
# The stream is made once with ffmpeg (30 s of 8 Mbit/s MPEG-2 video and MP2 audio in DVD
# packs, repeated without its end code) at SPLITTER_BENCH_STREAM or
# /tmp/splitter_bench_1GiB.mpg, the file the Google Benchmark program uses too.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${1:-$top/build}"
runs="${RUNS:-5}"
stream="${SPLITTER_BENCH_STREAM:-/tmp/splitter_bench_1GiB.mpg}"
target=$((1 << 30))
mpsplit="$build/tools/mpsplit/mpsplit"
[ -x "$mpsplit" ] || { echo "no $mpsplit: build the mpsplit target first" >&2; exit 2; }

if [ ! -f "$stream" ] || [ "$(stat -c %s "$stream")" -lt "$target" ]; then
  piece="$stream.piece"
  ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=720x480:rate=25:duration=30 \
    -f lavfi -i sine=frequency=440:duration=30:sample_rate=48000 \
    -c:v mpeg2video -b:v 8M -c:a mp2 -b:a 192k -f vob "$piece"
  size=$(stat -c %s "$piece")
  body="$stream.body"
  head -c $((size - 4)) "$piece" > "$body"  # without the program end code
  : > "$stream"
  while [ "$(stat -c %s "$stream")" -lt "$target" ]; do cat "$body" >> "$stream"; done
  rm -f "$piece" "$body"
fi
echo "stream: $stream, $(stat -c %s "$stream") bytes"

# shellcheck source=timing.sh
source "$top/bench/timing.sh"

ours=() theirs=()
for i in $(seq "$runs"); do
  o=$(timed "$mpsplit" --null "$stream")
  t=$(timed ffmpeg -v error -nostdin -i "$stream" -map 0 -c copy -f null -)
  echo "run $i: splitter $o | ffmpeg $t   (wall user sys, s)"
  ours+=("$o") theirs+=("$t")
done
o=$(pick "${ours[@]}")
t=$(pick "${theirs[@]}")
read -r ow ou os <<<"$o"
read -r tw tu ts <<<"$t"
printf 'splitter graph (mpsplit --null): median %.2f s wall (user %.2f s, sys %.2f s)\n' "$ow" "$ou" "$os"
printf 'ffmpeg -c copy -f null:          median %.2f s wall (user %.2f s, sys %.2f s)\n' "$tw" "$tu" "$ts"
printf 'ratio (splitter / ffmpeg wall): %.2f\n' "$(echo "$ow / $tw" | bc -l)"
