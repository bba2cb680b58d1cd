#!/usr/bin/env bash
# Start-up as the user sees it: from starting korvaViewer on a medium to the
# first lit pixel of its first panel, read from the screen of a private Xvfb,
# beside DCMTK reading the same DICOMDIR (dcmdump) and rendering the first
# image (dcm2pnm), on a medium of 2,000 CT images made as one study and as 125
# studies. Runs are interleaved (shape by shape, the viewer and DCMTK in
# turns); the medians and the ratio viewer / DCMTK are printed, with the
# target (under 1 s and at most 2x DCMTK).
#   bench/first_pixel.sh [BUILD_DIR]        (default: build; runs: KORVA_RUNS, 7)
# Needs Xvfb, DCMTK's tools and the targets korvaViewer, korvaMakeSample and
# korva_first_pixel (built here, 3 jobs at most).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
runs="${KORVA_RUNS:-7}"
cmake --build "$build" -j 3 --target korvaViewer korvaMakeSample korva_first_pixel >/dev/null
viewer="$build/bin/korvaViewer"
make_sample="$build/bin/korvaMakeSample"
probe="$(find "$build/bench" -maxdepth 2 -name korva_first_pixel -type f | head -n 1)"
for tool in Xvfb dcmdump dcm2pnm; do
  command -v "$tool" >/dev/null || { echo "first_pixel: $tool is not installed" >&2; exit 2; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/korva_first_pixel.XXXXXX")"
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

echo "first_pixel: writing the media in $work" >&2
"$make_sample" --shape 0 0 "$work/empty"
"$make_sample" --shape 1 2000 "$work/one"
"$make_sample" --shape 125 2000 "$work/many"

# One X server for every run: each probe connects and leaves, so no -terminate.
coproc XVFB { exec Xvfb -displayfd 1 -nolisten tcp -screen 0 1280x1024x24 2>/dev/null; }
xvfb_pid=$XVFB_PID
number=
read -r -t 30 number <&"${XVFB[0]}" || true
[ -n "$number" ] || { echo "first_pixel: Xvfb did not start" >&2; exit 2; }
export DISPLAY=":$number"

# The first panel's place: the window on a medium without studies, once still.
rect="$(cd "$work/empty" && "$probe" --timeout-ms 60000 --find-panel -- "$viewer")"
echo "first_pixel: first panel at $rect (x,y,w,h)" >&2

# The file of the first image record, as DCMTK reads it from the DICOMDIR.
first_image() {
  local id
  id="$(dcmdump -q +P 0004,1500 "$1/DICOMDIR" | head -n 1 | sed -e 's/^[^[]*\[//' -e 's/\].*$//')"
  echo "$1/${id//\\//}"
}

declare -A viewer_ms dcmtk_ms
shapes=(one many)
for ((r = 0; r <= runs; r++)); do
  for shape in "${shapes[@]}"; do
    m="$work/$shape"
    img="$(first_image "$m")"
    t_viewer() { (cd "$m" && "$probe" --timeout-ms 30000 --rect "$rect" -- "$viewer"); }
    t_dcmtk() {
      local a b
      a="$("$probe" --exit -- dcmdump -q "$m/DICOMDIR")"
      b="$("$probe" --exit -- dcm2pnm -q +Wi 1 "$img" "$work/first.pgm")"
      echo "$a + $b" | bc
    }
    # Viewer first on even runs, DCMTK first on odd ones; run 0 warms the caches.
    if ((r % 2 == 0)); then v="$(t_viewer)"; d="$(t_dcmtk)"; else d="$(t_dcmtk)"; v="$(t_viewer)"; fi
    ((r == 0)) && continue
    viewer_ms[$shape]+="$v "
    dcmtk_ms[$shape]+="$d "
  done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
printf '%-28s %12s %12s %8s  %s\n' "medium (2,000 images)" "viewer ms" "DCMTK ms" "ratio" "target: < 1000 ms and ratio <= 2"
status=0
for shape in "${shapes[@]}"; do
  v="$(echo "${viewer_ms[$shape]}" | median)"
  d="$(echo "${dcmtk_ms[$shape]}" | median)"
  ratio="$(echo "scale=2; $v / $d" | bc)"
  met="$(echo "$v < 1000 && $ratio <= 2" | bc)"
  [ "$met" = 1 ] && verdict=met || { verdict="NOT met"; status=1; }
  name="one study"; [ "$shape" = many ] && name="125 studies"
  printf '%-28s %12.1f %12.1f %8.2f  %s\n' "$name" "$v" "$d" "$ratio" "$verdict"
  echo "  runs: viewer ${viewer_ms[$shape]}| DCMTK ${dcmtk_ms[$shape]}" >&2
done
exit "$status"
