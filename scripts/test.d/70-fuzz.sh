#!/usr/bin/env bash
# Every fuzz target for a bounded time (FUZZ_SECONDS, 60 by default) from its seed corpus.
# A crash, a hang (a single input running past 10 s) or a sanitizer report fails the run;
# the input that caused it is left in build/fuzz/findings/.
set -euo pipefail
cd "$ODFLASH_ROOT"
seconds=${FUZZ_SECONDS:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$JOBS"
mkdir -p build/fuzz/findings
status=0
for target in build/fuzz/fuzz/*_fuzz; do
  name=$(basename "$target")
  work=build/fuzz/work/$name
  mkdir -p "$work"
  echo "-- $name (${seconds}s)"
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix=build/fuzz/findings/"$name"- -print_final_stats=0 \
        "$work" "fuzz/corpus/$name" >"build/fuzz/$name.log" 2>&1; then
    echo "FAILED: $name"; tail -40 "build/fuzz/$name.log"; status=1
  fi
done
exit $status
