#!/usr/bin/env bash
# Runs a command with DISPLAY set to a private virtual X server. The server
# chooses a free display number itself (-displayfd), so parallel runs never
# collide, and it ends with the command (or by itself once its last client has
# gone, should this script be killed). Where Xvfb is not installed or does
# not start, the command runs as it is.
#   scripts/with-xvfb.sh program args...
set -u
if ! command -v Xvfb >/dev/null 2>&1; then
  exec "$@"
fi
coproc XVFB { exec Xvfb -displayfd 1 -nolisten tcp -terminate -screen 0 1280x1024x24 2>/dev/null; }
xvfb_pid=$XVFB_PID
trap 'kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null' EXIT
number=
read -r -t 30 number <&"${XVFB[0]}" || true
if [ -z "$number" ]; then
  kill "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null
  trap - EXIT
  exec "$@"
fi
DISPLAY=":$number" "$@"
rc=$?
exit "$rc"
