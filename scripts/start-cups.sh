#!/usr/bin/env bash
# A private CUPS daemon with one PDF queue ("KorvaPDF", cups-pdf), for the
# system-printing test. It listens only on a socket in its own folder and
# keeps its configuration, spool and logs there; the system's CUPS is not
# touched.
#   scripts/start-cups.sh start DIR   start it; prints CUPS_SERVER=DIR/cups.sock
#   scripts/start-cups.sh stop DIR    stop the daemon started in DIR (by its pid)
# The test finds the daemon through KORVA_CUPS_DIR=DIR and skips without it;
# cups-pdf reads its settings from /etc/cups only, so the PDF files land where
# the system's settings put them (Debian: ~/PDF of the job's owner).
# Exits 2 when cupsd or the cups-pdf backend is missing, or when not run as
# root (cups-pdf runs only as root).
set -euo pipefail
cmd="${1:-}"
dir="${2:-}"
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop DIR" >&2; exit 1; }

case "$cmd" in
stop)
  if [ -f "$dir/cupsd.pid" ]; then
    pid="$(cat "$dir/cupsd.pid")"
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    rm -f "$dir/cupsd.pid"
  fi
  exit 0
  ;;
start) ;;
*) echo "usage: $0 start|stop DIR" >&2; exit 1 ;;
esac

cupsd="$(command -v cupsd || echo /usr/sbin/cupsd)"
if [ ! -x "$cupsd" ] || [ ! -x /usr/lib/cups/backend/cups-pdf ] || [ "$(id -u)" != 0 ]; then
  echo "start-cups: cupsd, cups-pdf or root rights missing" >&2
  exit 2
fi

mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
mkdir -p "$dir/spool/tmp" "$dir/cache" "$dir/state" "$dir/log" "$dir/ppd" "$dir/ssl"
chmod 0755 "$dir"
cat >"$dir/cups-files.conf" <<CONF
ServerRoot $dir
RequestRoot $dir/spool
TempDir $dir/spool/tmp
CacheDir $dir/cache
StateDir $dir/state
ServerBin /usr/lib/cups
DataDir /usr/share/cups
DocumentRoot /usr/share/cups/doc-root
ErrorLog $dir/log/error_log
AccessLog $dir/log/access_log
PageLog $dir/log/page_log
ServerKeychain $dir/ssl
SystemGroup root
Sandboxing relaxed
CONF
cat >"$dir/cupsd.conf" <<CONF
Listen $dir/cups.sock
LogLevel warn
Browsing No
WebInterface No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
: >"$dir/printers.conf"

"$cupsd" -f -c "$dir/cupsd.conf" -s "$dir/cups-files.conf" >"$dir/log/cupsd.out" 2>&1 &
echo $! >"$dir/cupsd.pid"
export CUPS_SERVER="$dir/cups.sock"
for _ in $(seq 100); do
  lpstat -r >/dev/null 2>&1 && break
  sleep 0.1
done
if ! lpstat -r >/dev/null 2>&1; then
  echo "start-cups: the daemon did not answer; see $dir/log" >&2
  "$0" stop "$dir"
  exit 2
fi
ppd="$(lpinfo -m 2>/dev/null | awk '/CUPS-PDF/ {print $1; exit}')"
lpadmin -p KorvaPDF -E -v cups-pdf:/ ${ppd:+-m "$ppd"}
cupsenable KorvaPDF
cupsaccept KorvaPDF
echo "CUPS_SERVER=$dir/cups.sock"
