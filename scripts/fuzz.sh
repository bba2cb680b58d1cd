#!/usr/bin/env bash
# scripts/fuzz.sh [SECONDS]: builds every fuzz target with clang (-DKORVA_FUZZ=ON,
# in build-fuzz/) and runs each for SECONDS (default 600) from its regression
# corpus (<folder>/tests/corpus/<target>/, read only) and its own growing corpus
# in build-fuzz/fuzz-runs/<target>/corpus. Each input has a time limit and the
# process a memory limit, so a slow or greedy path is a finding. Prints a table;
# findings (crash-*, timeout-*, oom-*, slow-unit-*) stay in
# build-fuzz/fuzz-runs/<target>/: reduce them and add them to the regression corpus.
#
# Environment: KORVA_FUZZ_TARGETS="fuzz_a fuzz_b" runs only those;
# KORVA_FUZZ_TIMEOUT (seconds per input, default 10); KORVA_FUZZ_RSS_MB (2048);
# KORVA_FUZZ_JOBS (build jobs, default 4); KORVA_FUZZ_PARALLEL (targets fuzzed
# at once, default 1). Run it under `nice` on a shared machine.
set -euo pipefail

seconds=${1:-600}
[[ $seconds =~ ^[0-9]+$ && $seconds -gt 0 ]] || { echo "usage: $0 [SECONDS]" >&2; exit 2; }
timeout=${KORVA_FUZZ_TIMEOUT:-10}
rss=${KORVA_FUZZ_RSS_MB:-2048}
jobs=${KORVA_FUZZ_JOBS:-4}
parallel=${KORVA_FUZZ_PARALLEL:-1}
[[ $parallel =~ ^[0-9]+$ && $parallel -gt 0 ]] || { echo "bad KORVA_FUZZ_PARALLEL: $parallel" >&2; exit 2; }

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
runs=$build/fuzz-runs

# Every korva_fuzzer(NAME ...) line names a target; its corpus lies beside it.
declare -A corpus_of folder_of
while IFS=: read -r file line; do
  name=$(sed -E 's/.*korva_fuzzer\(([A-Za-z0-9_]+).*/\1/' <<<"$line")
  corpus_of[$name]=$(dirname "$file")/tests/corpus/$name
  folder_of[$name]=$(realpath --relative-to="$root" "$(dirname "$file")")
done < <(grep -r --include=CMakeLists.txt -H 'korva_fuzzer(' "$root" \
           --exclude-dir='build*' --exclude-dir=.git | grep -v 'function(korva_fuzzer')
targets=${KORVA_FUZZ_TARGETS:-$(printf '%s\n' "${!corpus_of[@]}" | sort | tr '\n' ' ')}
for t in $targets; do
  [[ -n ${corpus_of[$t]:-} ]] || { echo "no fuzz target $t" >&2; exit 2; }
done

mkdir -p "$build"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORVA_FUZZ=ON -DKORVA_BENCH=OFF "${launcher[@]}" >"$build/fuzz-configure.log" 2>&1 \
  || { echo "configure failed: $build/fuzz-configure.log" >&2; exit 1; }
# shellcheck disable=SC2086
cmake --build "$build" -j"$jobs" --target $targets >"$build/fuzz-build.log" 2>&1 \
  || { echo "build failed: $build/fuzz-build.log" >&2; exit 1; }

# One target's run; its table row goes to $dir/row, and a finding (or a run
# that did not start) to $dir/failed.
run_one() {
  local t=$1 dir=$runs/$1
  mkdir -p "$dir/corpus"
  rm -f "$dir/row" "$dir/failed"
  # Findings of earlier runs stay beside this one's: only newer files count.
  touch "$dir/started"
  local log=$dir/fuzz.log
  echo "fuzzing $t for $seconds s ..." >&2
  local start; start=$(date +%s)
  # libFuzzer stops at its first finding and then exits non-zero.
  (cd "$dir" && "$build/${folder_of[$t]}/$t" \
      -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb="$rss" \
      -print_final_stats=1 -artifact_prefix="$dir/" \
      corpus "${corpus_of[$t]}") >"$log" 2>&1 || true
  local took=$(( $(date +%s) - start ))
  local execs peak cov crashes timeouts
  execs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$log" | tail -1)
  peak=$(sed -nE 's/^stat::peak_rss_mb: *([0-9]+).*/\1/p' "$log" | tail -1)
  cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -1 | cut -d' ' -f2)
  crashes=$(find "$dir" -maxdepth 1 -newer "$dir/started" \( -name 'crash-*' -o -name 'leak-*' -o -name 'oom-*' \) | wc -l)
  timeouts=$(find "$dir" -maxdepth 1 -newer "$dir/started" \( -name 'timeout-*' -o -name 'slow-unit-*' \) | wc -l)
  [[ $crashes -eq 0 && $timeouts -eq 0 && -n $execs ]] || touch "$dir/failed"
  printf '%-24s %7s %12s %8s %7s %9s %9s\n' "$t" "$took" "${execs:-?}" "${cov:-?}" \
    "$crashes" "$timeouts" "${peak:-?}" >"$dir/row"
}

# At most KORVA_FUZZ_PARALLEL targets at once.
running=0
for t in $targets; do
  if (( running >= parallel )); then wait -n || true; running=$((running - 1)); fi
  run_one "$t" &
  running=$((running + 1))
done
wait

status=0
printf '%-24s %7s %12s %8s %7s %9s %9s\n' target seconds executions coverage crashes time-outs peak-MB
for t in $targets; do
  cat "$runs/$t/row" 2>/dev/null || printf '%-24s (no result)\n' "$t"
  [[ -f $runs/$t/row && ! -f $runs/$t/failed ]] || status=1
done
[[ $status -eq 0 ]] || echo "findings (or a run that did not start) under $runs: see each fuzz.log" >&2
exit $status
