#!/usr/bin/env bash
# A private CUPS daemon for the system-printing tests. It listens only on a
# socket in its own folder and keeps its configuration, spool, logs and
# output there; the system's CUPS and the home folder are not touched. Its one
# queue, "KorvaFile", is a PDF printer (cups-filters' generic PDF driver)
# whose device is the file DIR/out/KorvaFile.pdf: every job replaces that
# file, so a test reads only what its own daemon printed.
#   scripts/start-cups.sh start DIR   start it; prints CUPS_SERVER=DIR/cups.sock
#   scripts/start-cups.sh stop DIR    stop the daemon started in DIR (by its pid)
# The test finds the daemon through KORVA_CUPS_DIR=DIR and skips without it.
# Exits 2 when cupsd or cups-filters is missing or the daemon does not answer.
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
if [ ! -x "$cupsd" ]; then
  echo "start-cups: cupsd missing" >&2
  exit 2
fi

mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
mkdir -p "$dir/spool/tmp" "$dir/cache" "$dir/state" "$dir/log" "$dir/ppd" "$dir/ssl" "$dir/out"
# The daemon's filters run as an unprivileged user: the output folder is theirs to write.
chmod 0777 "$dir/out"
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
FileDevice Yes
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
# A queue without a driver would complete its jobs without writing the file.
pdfppd="$(lpinfo -m 2>/dev/null | awk '/Generic-PDF_Printer-PDF/ {print $1; exit}')"
if [ -z "$pdfppd" ]; then
  echo "start-cups: the generic PDF printer of cups-filters is missing" >&2
  "$0" stop "$dir"
  exit 2
fi
lpadmin -p KorvaFile -E -v "file://$dir/out/KorvaFile.pdf" -m "$pdfppd" 2>/dev/null
cupsenable KorvaFile
cupsaccept KorvaFile
echo "CUPS_SERVER=$dir/cups.sock"
