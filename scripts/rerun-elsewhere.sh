#!/usr/bin/env bash
# Runs the address-sanitizer build's database test programs (those that start
# the embedded Firebird engine of testsupport/firebird_test.h, whose leak
# suppressions name the engine's library) once more, each program whole, from
# two other working folders and with environments of two other sizes. A process's memory layout
# moves with both, so a fault that depends on it (such as a leak check that
# dies at exit) shows here rather than at random in someone's clone.
#   scripts/rerun-elsewhere.sh [BUILD_DIR]     (default build-asan)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build-asan}")
work=$(mktemp -d /tmp/korva-elsewhere.XXXXXX)
trap 'rm -rf "$work"' EXIT
deep="$work/a/working/folder/deeper/than/any/of/the/suite/with/a/longer/name"
mkdir -p "$deep" "$work/logs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
export QT_QPA_PLATFORM=offscreen

programs=()
while IFS= read -r p; do
  if grep -qaF 'leak:libEngine12.so' "$p"; then programs+=("$p"); fi
done < <(find "$build" -type f -name '*_test_*' -perm -u+x | sort)
if [ ${#programs[@]} -eq 0 ]; then
  echo "rerun-elsewhere: no database test programs in $build" >&2
  exit 1
fi

# One run: the program from that folder with that many bytes of padding in
# the environment; its output goes to a log, its verdict to a .ok or .failed file.
run() {
  local p=$1 dir=$2 pad=$3
  local name
  name="$work/logs/$(basename "$p").$pad"
  if (cd "$dir" && env KORVA_LAYOUT_PAD="$(head -c "$pad" /dev/zero | tr '\0' x)" timeout 900 "$p" >"$name.log" 2>&1); then
    echo "passed: $(basename "$p") from $dir, environment padded by $pad bytes" >"$name.ok"
  else
    echo "FAILED: $(basename "$p") from $dir, environment padded by $pad bytes" >"$name.failed"
  fi
}

jobs=$(nproc)
for p in "${programs[@]}"; do
  for variant in "$work:1" "$deep:3000"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    run "$p" "${variant%:*}" "${variant##*:}" &
  done
done
wait

cat "$work"/logs/*.ok 2>/dev/null || true
failed=0
for f in "$work"/logs/*.failed; do
  [ -e "$f" ] || continue
  cat "$f"
  tail -n 60 "${f%.failed}.log"
  failed=1
done
exit $failed
