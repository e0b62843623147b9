#!/usr/bin/env bash
# Whole-process wall time of the multiplexer graph (tools/mpmux -t dvd: the elementary
# stream source, the MPEG-1/2 multiplexer and the File Writer) against ffmpeg remuxing the
# same two elementary streams into DVD packs (-f dvd -c copy), both writing a file in the
# same folder. The runs alternate, RUNS of each (default 5); the script prints every run,
# both medians with the throughput of the input, and their ratio.
#   Usage: bench/mux_vs_ffmpeg.sh [BUILD_DIR]
# The inputs are made once with ffmpeg (30 s of 8 Mbit/s MPEG-2 video and 224 kbit/s MP2
# audio, repeated to at least MUX_BENCH_MIB MiB of video, default 512) in MUX_BENCH_DIR
# (default /tmp/mux_bench).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${1:-$top/build}"
runs="${RUNS:-5}"
dir="${MUX_BENCH_DIR:-/tmp/mux_bench}"
target=$(( ${MUX_BENCH_MIB:-512} << 20 ))
mpmux="$build/tools/mpmux/mpmux"
[ -x "$mpmux" ] || { echo "no $mpmux: build the mpmux target first" >&2; exit 2; }
mkdir -p "$dir"
video="$dir/video.m2v" audio="$dir/audio.mp2"

if [ ! -f "$video" ] || [ "$(stat -c %s "$video")" -lt "$target" ]; then
  ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=720x480:rate=30000/1001:duration=30 \
    -c:v mpeg2video -b:v 8M -maxrate 9M -bufsize 1835k -g 15 -bf 2 -f mpeg2video "$dir/piece.m2v"
  ffmpeg -v error -nostdin -y -f lavfi -i sine=frequency=440:duration=30:sample_rate=48000 -ac 2 \
    -c:a mp2 -b:a 224k -f mp2 "$dir/piece.mp2"
  : > "$video"
  : > "$audio"
  while [ "$(stat -c %s "$video")" -lt "$target" ]; do
    cat "$dir/piece.m2v" >> "$video"
    cat "$dir/piece.mp2" >> "$audio"
  done
  rm -f "$dir/piece.m2v" "$dir/piece.mp2"
fi
insize=$(( $(stat -c %s "$video") + $(stat -c %s "$audio") ))
echo "input: $video + $audio, $insize bytes"

# shellcheck source=timing.sh
source "$top/bench/timing.sh"

ours=() theirs=()
for i in $(seq "$runs"); do
  o=$(timed "$mpmux" -t dvd "$video" "$audio" "$dir/ours.vob")
  t=$(timed ffmpeg -v error -nostdin -y -i "$video" -i "$audio" -map 0:v -map 1:a -c copy -f dvd "$dir/ffmpeg.vob")
  echo "run $i: mpmux $o | ffmpeg $t   (wall user sys, s)"
  ours+=("$o") theirs+=("$t")
done
o=$(pick "${ours[@]}")
t=$(pick "${theirs[@]}")
read -r ow ou os <<<"$o"
read -r tw tu ts <<<"$t"
mib=$(echo "$insize / 1048576" | bc -l)
printf 'mpmux -t dvd:           median %.2f s wall (user %.2f s, sys %.2f s), %.0f MiB/s\n' "$ow" "$ou" "$os" "$(echo "$mib / $ow" | bc -l)"
printf 'ffmpeg -f dvd -c copy:  median %.2f s wall (user %.2f s, sys %.2f s), %.0f MiB/s\n' "$tw" "$tu" "$ts" "$(echo "$mib / $tw" | bc -l)"
printf 'ratio (mpmux / ffmpeg wall): %.2f\n' "$(echo "$ow / $tw" | bc -l)"
