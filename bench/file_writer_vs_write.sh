#!/usr/bin/env bash
# Overlapped writer against plain sequential write() of the same 256 MiB, in one run:
# the two sides alternate (bench_file_writer interleaves its repetitions), RUNS of each
# (default 7); prints every run, both medians in MB/s and their ratio.
#   Usage: bench/file_writer_vs_write.sh [BUILD_DIR]   (FILE_WRITER_BENCH_DIR: the folder written to)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${1:-$top/build}"
runs="${RUNS:-7}"
bench="$build/bench/bench_file_writer"
[ -x "$bench" ] || { echo "no $bench: build the bench_file_writer target first" >&2; exit 2; }
json=$(mktemp)
trap 'rm -f "$json"' EXIT
"$bench" --benchmark_repetitions="$runs" --benchmark_enable_random_interleaving=true \
  --benchmark_min_time=1x --benchmark_format=json >"$json" 2>/dev/null ||
  "$bench" --benchmark_repetitions="$runs" --benchmark_format=json >"$json"
python3 - "$json" <<'PY'
import json, statistics, sys
runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") == "iteration":
        runs.setdefault(b["run_name"].split("/")[0], []).append(b["bytes_per_second"] / 1e6)
o = runs["BM_OverlappedWriter"]; s = runs["BM_SequentialWrite"]
for i, (a, b) in enumerate(zip(o, s), 1):
    print(f"run {i}: overlapped {a:8.1f} MB/s | sequential write() {b:8.1f} MB/s")
mo, ms = statistics.median(o), statistics.median(s)
print(f"median: overlapped {mo:.1f} MB/s, sequential write() {ms:.1f} MB/s, ratio {mo / ms:.2f}")
PY
