#!/usr/bin/env bash
# Every fuzz target for a bounded time (FUZZ_SECONDS, 60 by default) from its seed corpus,
# the targets side by side. A crash, a hang (a single input running past 10 s) or a
# sanitizer report fails the run; the input that caused it is left in build/fuzz/findings/.
# A longer run of one target: FUZZ_SECONDS=3600 FUZZ_ONLY=dispatcher_fuzz bash scripts/test.d/70-fuzz.sh
source "$(dirname "$0")/../prelude.sh"
seconds=${FUZZ_SECONDS:-60}
only=${FUZZ_ONLY:-}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$JOBS"
mkdir -p build/fuzz/findings
declare -A pids=()
for target in build/fuzz/fuzz/*_fuzz; do
  name=$(basename "$target")
  [[ -n "$only" && "$name" != "$only" ]] && continue
  [[ -d "fuzz/corpus/$name" ]] || continue  # a target whose source is gone
  work=build/fuzz/work/$name
  mkdir -p "$work"
  echo "-- $name (${seconds}s)"
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix=build/fuzz/findings/"$name"- -print_final_stats=0 \
      "$work" "fuzz/corpus/$name" >"build/fuzz/$name.log" 2>&1 &
  pids[$name]=$!
done
status=0
for name in "${!pids[@]}"; do
  if ! wait "${pids[$name]}"; then
    echo "FAILED: $name"; tail -40 "build/fuzz/$name.log"; status=1
  fi
done
exit $status
