#!/usr/bin/env bash
# Times tools/m2vdec against ffmpeg's own single-threaded MPEG-2 decoding of the same
# 720x480 stream of about 8 Mbit/s with B pictures. Usage: bench/m2vdec_vs_ffmpeg.sh [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${1:-$top/build}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stream="$work/bench.m2v"
frames=600
# Light temporal noise keeps the encoder at the full rate (the bare test card needs less).
ffmpeg -v error -y -f lavfi -i "testsrc2=size=720x480:rate=30000/1001,noise=alls=6:allf=t" -frames:v $frames \
  -c:v mpeg2video -b:v 8M -minrate 8M -maxrate 8M -bufsize 1835k -g 15 -bf 2 -flags +ildct+ilme "$stream"
bytes=$(stat -c %s "$stream")
kbps=$(echo "$bytes * 8 * 30000 / 1001 / $frames / 1000" | bc)
echo "stream: 720x480, $frames pictures, $kbps kbit/s"

best() {  # runs a command three times, prints the best wall time in seconds
  local b=""
  for _ in 1 2 3; do
    local s e
    s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N)
    local t; t=$(echo "$e - $s" | bc -l)
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
  done
  echo "$b"
}
ours=$(best "$build/tools/m2vdec/m2vdec" "$stream" /dev/null)
theirs=$(best ffmpeg -v error -threads 1 -i "$stream" -f null -)
printf 'm2vdec:            %.1f fps\n' "$(echo "$frames / $ours" | bc -l)"
printf 'ffmpeg -threads 1: %.1f fps\n' "$(echo "$frames / $theirs" | bc -l)"
printf 'ratio (ours/ffmpeg): %.2f\n' "$(echo "$theirs / $ours" | bc -l)"
