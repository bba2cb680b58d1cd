#!/usr/bin/env bash
# Builds the project and runs every test.
#   scripts/run-tests.sh             normal build in build/
#   scripts/run-tests.sh --sanitize  address + undefined-behaviour build in build-asan/
#   scripts/run-tests.sh --tsan      ThreadSanitizer build in build-tsan/, threaded tests only
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

source scripts/build-options.sh
dir=build
korva_build_options normal
select=()
targets=()
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-asan
  korva_build_options sanitize
elif [ "${1:-}" = "--tsan" ]; then
  dir=build-tsan
  korva_build_options tsan
  select=(-L threaded)
  targets=(--target korva_threaded_tests)
fi
opts=("${build_opts[@]}")
# A compiler cache, where the machine has one, serves every object whose
# source and flags it has compiled before, in this clone or another: a second
# run, or CI on a machine that has built the same sources, compiles only what
# changed. Paths below the tree are taken relative to it, so clones in other
# folders share the cache.
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}
  opts+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
jobs=$(nproc)
cmake -S . -B "$dir" "${opts[@]}" >/dev/null
start=$SECONDS
cmake --build "$dir" -j "$jobs" "${targets[@]}"
echo "run-tests: $dir built in $((SECONDS - start)) s"
# The system-printing tests print through a private CUPS daemon whose PDF
# queue writes into its own folder, started here when this machine can run
# one (cupsd, cups-filters) and stopped on exit; without it they skip.
if [ -z "${KORVA_CUPS_DIR:-}" ] && [ "${1:-}" != "--tsan" ]; then
  cupsdir="$(mktemp -d /tmp/korva-cups.XXXXXX)"
  if bash scripts/start-cups.sh start "$cupsdir" >/dev/null 2>&1; then
    export KORVA_CUPS_DIR="$cupsdir"
    trap 'bash scripts/start-cups.sh stop "$cupsdir"; rm -rf "$cupsdir"' EXIT
  else
    rm -rf "$cupsdir"
  fi
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
# Qt is not built with ThreadSanitizer: what its own worker threads (image
# conversion and scaling while a window paints) do through the C library is
# not reported, since they synchronise in code the sanitizer cannot see; every
# access of the project's code still is.
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1}
start=$SECONDS
status=0
ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 "${select[@]}" || status=$?
echo "run-tests: $dir tests ran in $((SECONDS - start)) s"
exit $status
