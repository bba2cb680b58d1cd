#!/usr/bin/env bash
# Builds the viewer and runs it on a medium.
#   scripts/run-viewer.sh [FOLDER]
# FOLDER holds a DICOMDIR (the viewer reads ./DICOMDIR and ./korvaViewer.conf
# from the folder it runs in); without one, the sample medium that the project
# writes itself (build/sample-medium). Without a display (no DISPLAY), or with
# KORVA_SCREENSHOT=FILE, the viewer runs under Xvfb, saves a PNG picture of its
# window once the first study is shown (FILE, or build/korvaViewer.png) and
# ends; the exit status is 0 when it started and showed a study.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh

source scripts/build-options.sh
korva_build_options normal
build="$root/build"
cmake -S . -B "$build" "${build_opts[@]}" >/dev/null
jobs=$(nproc); [ "$jobs" -gt 3 ] && jobs=3
cmake --build "$build" -j "$jobs" --target korvaViewer korvaMakeSample

if [ $# -ge 1 ]; then
  medium="$(cd "$1" && pwd)"
else
  medium="$build/sample-medium"
  if [ ! -f "$medium/DICOMDIR" ] || [ ! -f "$medium/korvaViewer.conf" ]; then
    rm -rf "$medium.tmp"
    "$build/bin/korvaMakeSample" "$medium.tmp"
    rm -rf "$medium"
    mv "$medium.tmp" "$medium"
  fi
fi
# The viewer also finds the DICOMDIR of a medium mounted with other names
# ("dicomdir", "DICOMDIR;1", "DICOMDIR.;1"): so does this warning.
if [ -z "$(find "$medium" -maxdepth 1 -type f \( -iname DICOMDIR -o -iname 'DICOMDIR;1' -o -iname 'DICOMDIR.;1' \) -print -quit)" ]; then
  echo "run-viewer: no DICOMDIR in $medium" >&2
fi

viewer="$build/bin/korvaViewer"
cd "$medium"
if [ -z "${DISPLAY:-}" ] || [ -n "${KORVA_SCREENSHOT:-}" ]; then
  shot="${KORVA_SCREENSHOT:-$build/korvaViewer.png}"
  case "$shot" in /*) ;; *) shot="$root/$shot" ;; esac
  echo "run-viewer: screenshot to $shot"
  KORVA_SCREENSHOT="$shot" exec xvfb-run -a -s "-screen 0 1440x900x24" \
    timeout 120 "$viewer"
fi
exec "$viewer"
