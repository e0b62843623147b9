# Shell helpers of the whole-process benchmarks; source this file.

# Runs a command; prints "wall user sys" in seconds, or stops the script when it fails.
timed() {
  local f
  f=$(mktemp)
  if ! /usr/bin/time -o "$f" -f '%e %U %S' "$@" >/dev/null 2>&1; then
    echo "failed: $*" >&2
    rm -f "$f"
    exit 1
  fi
  tail -1 "$f"
  rm -f "$f"
}

# The median line of the numbers on standard input (the upper one of an even count).
median() { sort -n | awk '{a[NR]=$0} END {print a[int((NR + 1) / 2)]}'; }

# Of "wall user sys" runs given as arguments, the run whose wall time is the median.
pick() {
  local m
  m=$(printf '%s\n' "$@" | awk '{print $1}' | median)
  printf '%s\n' "$@" | awk -v m="$m" '$1 == m {print; exit}'
}
