#!/usr/bin/env bash
# Runs every fuzz target of a QL_FUZZ build for a bounded time, each on a copy of its seed
# corpus in the build directory, so the committed corpus is never written. Fails when any
# target reports a crash, a sanitizer finding, a time-out or a leak; the reproducer is then
# left beside that target's log.
# Usage: tests/fuzz/run.sh BUILD_DIR SECONDS_PER_TARGET
set -euo pipefail

build=$(realpath "$1")
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
work="$build/fuzz-run"
rm -rf "$work"

status=0
for seeds in "$here"/corpus/*/; do
  target=$(basename "$seeds")
  binary="$build/tests/fuzz/$target"
  if [ ! -x "$binary" ]; then
    echo "$target: not built" >&2
    status=1
    continue
  fi
  out="$work/$target"
  mkdir -p "$out/corpus" "$out/tmp"
  cp "$seeds"* "$out/corpus/"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$out/")
  [ -f "$here/$target.dict" ] && options+=(-dict="$here/$target.dict")
  # Temporary files of the targets stay inside the build directory.
  if TMPDIR="$out/tmp" "$binary" "${options[@]}" "$out/corpus" >"$out/log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/log")
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$out/log")
    echo "$target: ${runs:-?} inputs in ${seconds} s (${speed:-?}/s), nothing found"
  else
    echo "$target: FINDING, log and reproducer in $out" >&2
    tail -n 60 "$out/log" >&2
    status=1
  fi
done
exit $status
