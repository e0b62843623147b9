#!/usr/bin/env bash
# Times tools/m2vdec against ffmpeg's own single-threaded MPEG-2 decoding of the same
# 60 s, 720x480 stream of about 8 Mbit/s with B pictures. Both run as whole processes
# (start-up included, which a 60 s stream makes small), in turns, several times; the
# medians and their ratio are printed. Both are pinned to the same CPU (M2V_BENCH_CPU, by
# default the last one) so that neither gets a second core or moves between cores.
# Usage: bench/m2vdec_vs_ffmpeg.sh [BUILD_DIR] [RUNS]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${1:-$top/build}"
runs="${2:-5}"
tool="$build/tools/m2vdec/m2vdec"
[ -x "$tool" ] || { echo "no $tool: build the m2vdec target first" >&2; exit 1; }
cpu="${M2V_BENCH_CPU:-$(($(nproc) - 1))}"
pin=()
if command -v taskset >/dev/null; then pin=(taskset -c "$cpu"); fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stream="$work/bench.m2v"
frames=1798  # 60 s at 30000/1001
# Light temporal noise keeps the encoder at the full rate (the bare test card needs less).
ffmpeg -v error -y -f lavfi -i "testsrc2=size=720x480:rate=30000/1001,noise=alls=6:allf=t" -frames:v $frames \
  -c:v mpeg2video -b:v 8M -minrate 8M -maxrate 8M -bufsize 1835k -g 15 -bf 2 -flags +ildct+ilme "$stream"
bytes=$(stat -c %s "$stream")
echo "stream: 720x480, $frames pictures (60 s), $((bytes * 8 * 30000 / 1001 / frames / 1000)) kbit/s"

# Both sides must decode every picture, or the times mean nothing.
ours_count=$("$tool" "$stream" /dev/null 2>&1 | sed -n 's/^m2vdec: \([0-9]*\) pictures$/\1/p')
theirs_count=$(ffmpeg -v error -threads 1 -i "$stream" -f framemd5 - | grep -vc '^#')
if [ "$ours_count" != "$frames" ] || [ "$theirs_count" != "$frames" ]; then
  echo "picture counts differ: m2vdec $ours_count, ffmpeg $theirs_count, stream $frames" >&2
  exit 1
fi

elapsed_ms() {  # wall time of one whole process, in milliseconds
  local s e
  s=$(date +%s%N)
  "${pin[@]}" "$@" >/dev/null 2>&1
  e=$(date +%s%N)
  echo $(((e - s) / 1000000))
}
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2)}'; }

ours=() theirs=()
for ((i = 0; i < runs; ++i)); do
  ours+=("$(elapsed_ms "$tool" "$stream" /dev/null)")
  theirs+=("$(elapsed_ms ffmpeg -v error -threads 1 -i "$stream" -f null -)")
done
echo "pinned to: ${pin[*]:-nothing (no taskset)}; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
o=$(median "${ours[@]}")
t=$(median "${theirs[@]}")
echo "m2vdec runs (ms):            ${ours[*]}"
echo "ffmpeg -threads 1 runs (ms): ${theirs[*]}"
printf 'm2vdec:            median %d ms, %.1f fps\n' "$o" "$(echo "$frames * 1000 / $o" | bc -l)"
printf 'ffmpeg -threads 1: median %d ms, %.1f fps\n' "$t" "$(echo "$frames * 1000 / $t" | bc -l)"
printf 'time ratio (m2vdec / ffmpeg): %.2f\n' "$(echo "$o / $t" | bc -l)"
