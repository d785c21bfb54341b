#!/usr/bin/env bash
# Review aid (not a test): runs the real QLR under Xvfb with trayer as the tray host, on a sample
# history that covers every download status plus live loopback downloads, and saves PNGs of the
# main window in both themes, the settings dialog's pages and a download prompt card.
#
#   tools/screenshots.sh OUT_DIR [BUILD_DIR]      (BUILD_DIR defaults to ./build)
#
# Needs Xvfb, trayer, xdotool, xclip, xwininfo, ImageMagick (import, convert) and python3.
# Everything it starts is ended by pid on exit; it talks only to 127.0.0.1.
set -euo pipefail

[ $# -ge 1 ] || { echo "usage: $0 OUT_DIR [BUILD_DIR]" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
out=$(realpath -m "$1")
build=$(realpath -m "${2:-$here/../build}")
qlr="$build/bin/QLR"
[ -x "$qlr" ] || { echo "no QLR at $qlr (build it first)" >&2; exit 1; }
for tool in Xvfb trayer xdotool xclip xwininfo import convert python3; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
mkdir -p "$out"

# QLR's hand-off channel is the fixed port 61111, which tests on this machine also use: where we
# may, run in a network namespace of our own (private loopback), so neither side reaches the other.
if [ -z "${QLR_SHOTS_NETNS:-}" ] && unshare --net true 2>/dev/null; then
    exec env QLR_SHOTS_NETNS=1 unshare --net bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi
if ss -ltn | grep -q '127.0.0.1:61111 '; then
    echo "port 61111 is in use (another QLR or a test); try again later" >&2
    exit 1
fi

work=$(mktemp -d)
pids=()
stop_pid() { # pid: TERM, then KILL after 5 s
    local pid=$1 _
    kill "$pid" 2>/dev/null || return 0
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
        sleep 0.1
    done
    echo "pid $pid ($(ps -o comm= -p "$pid" 2>/dev/null)) did not end on SIGTERM within 5 s; killing it" >&2
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
cleanup() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        stop_pid "${pids[i]}"
    done
    if [ -n "${KEEP_WORK:-}" ]; then echo "kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

# ---- a display of our own ----
n=97
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done
export DISPLAY=":$n"
export QT_QPA_PLATFORM=xcb
trayer --edge bottom --align right --widthtype request --height 30 --SetDockType true \
    --transparent false --tint 0x2b2f36 >"$work/trayer.log" 2>&1 &
pids+=($!)

# ---- loopback server: /slow/* trickles a large body, HEAD of /stall/* never answers ----
cat >"$work/server.py" <<'PY'
import http.server, socketserver, sys, time
class H(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def _head(self):
        if self.path.startswith("/stall/"):
            time.sleep(3600)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(400 * 1024 * 1024))
        self.end_headers()
    def do_HEAD(self): self._head()
    def do_GET(self):
        self._head()
        chunk = b"x" * 65536
        try:
            for _ in range(6400):
                self.wfile.write(chunk); time.sleep(0.05)
        except OSError:
            pass
class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
s = S(("127.0.0.1", 0), H)
open(sys.argv[1], "w").write(str(s.server_address[1]))
s.serve_forever()
PY
python3 "$work/server.py" "$work/port" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
base="http://127.0.0.1:$(cat "$work/port")"

# ---- sample history and settings ----
export HOME="$work/home" APPDATA="$work/appdata"
mkdir -p "$HOME/Downloads" "$APPDATA/Plindor"
today=$(date +%Y-%m-%d)
yesterday=$(date -d yesterday +%Y-%m-%d)
cat >"$APPDATA/Plindor/settings.json" <<JSON
{
    "theme": "light",
    "download_path": "$HOME/Downloads",
    "num_threads": 8,
    "concurrent_downloads": 2,
    "clipboard_monitor": true,
    "language": "en",
    "install_id": "00000000-0000-4000-8000-000000000000",
    "last_ping": "$today"
}
JSON
record() { # url filename status size date duration
    printf '    {"url": "%s", "filename": "%s", "status": "%s", "size": %s, "filepath": "%s", "date_added": "%s", "duration": "%s"}' \
        "$1" "$2" "$3" "$4" "$HOME/Downloads/$2" "$5" "$6"
}
{
    echo "["
    record "https://mirror.example.org/iso/debian-12.5.0-amd64-netinst.iso" "debian-12.5.0-amd64-netinst.iso" \
        Completed 659554304 "${today}T09:12:40" "1m 48s"; echo ","
    record "https://cdn.example.com/photos/holiday_2026.zip" "holiday_2026.zip" Paused 0 "${today}T08:03:11" ""; echo ","
    record "https://files.example.net/reports/annual-report.pdf" "annual-report.pdf" Error 0 \
        "${yesterday}T23:59:00" ""; echo ","
    record "https://www.youtube.com/watch?v=dQw4w9WgXcQ" "[MP4 1080p] Concert recording.mp4" Completed 187695104 \
        "${yesterday}T18:20:05" "3m 12s"; echo ","
    record "https://downloads.example.org/tools/setup-3.2.1.exe" "setup-3.2.1.exe" Completed 48234496 \
        "2026-03-05T09:41:00" "14s"; echo ","
    record "https://music.example.com/album/track-07.flac" "track-07.flac" Completed 31457280 \
        "2026-02-11T20:15:00" "6s"
    echo
    echo "]"
} >"$APPDATA/Plindor/downloads.json"

shot_window() { # window-id file
    import -window "$1" "$out/$2"
    echo "saved $out/$2"
}
wait_window() { # name regex -> id
    local id=""
    for _ in $(seq 100); do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true)
        [ -n "$id" ] && break
        sleep 0.1
    done
    [ -n "$id" ] || { echo "window '$1' did not appear" >&2; exit 1; }
    echo "$id"
}

"$qlr" >"$work/qlr.log" 2>&1 &
qlr_pid=$!
pids+=($qlr_pid)
main=$(wait_window '^Quillary QLR v')
for _ in $(seq 50); do ss -ltnp | grep ':61111 ' | grep -q "pid=$qlr_pid," && break; sleep 0.1; done
ss -ltnp | grep ':61111 ' | grep -q "pid=$qlr_pid," || { echo "QLR is not the listener on 61111" >&2; exit 1; }
# Live rows: a stalled start ("Waiting..."), a running one, and one queued behind the limit of 2.
timeout 10 "$qlr" "$base/stall/archive-2026.tar.gz"
timeout 10 "$qlr" "$base/slow/ubuntu-24.04-desktop-amd64.iso"
timeout 10 "$qlr" "$base/slow/dataset-full.7z"
xdotool windowmove "$main" 40 30 windowsize "$main" 1180 560
sleep 3 # let the refresh show speeds and a few percent
# Select the first history row (the fifth), so a selected row shows in both themes.
xdotool mousemove --window "$main" 330 300 click 1 mousemove 1270 10
sleep 0.3
shot_window "$main" main_light.png

# The toolbar's Settings button: last action, right of the second separator.
xdotool mousemove --window "$main" "${SETTINGS_X:-515}" 27 click 1
dialog=$(wait_window '^Settings$')
sleep 0.5
shot_window "$dialog" settings_general_light.png
xdotool mousemove --window "$dialog" 90 66 click 1
sleep 0.3
shot_window "$dialog" settings_downloads_light.png
xdotool mousemove --window "$dialog" 90 28 click 1
# Theme combo to Dark: opens the list, one step down, accept.
xdotool mousemove --window "$dialog" 540 102 click 1
sleep 0.3
xdotool key Down Return
sleep 0.5
shot_window "$dialog" settings_general_dark.png
xdotool mousemove --window "$dialog" 90 66 click 1
sleep 0.3
shot_window "$dialog" settings_downloads_dark.png
xdotool key Escape
sleep 0.5
shot_window "$main" main_dark.png

# A prompt card for a copied URL (the watcher polls every 800 ms).
printf '%s' "https://downloads.example.org/releases/quillary-sample-installer-2.5.exe" |
    xclip -selection clipboard -quiet >/dev/null 2>&1 &
pids+=($!)
card=""
for _ in $(seq 50); do
    card=$(xwininfo -root -tree | awk '/ 320x[0-9]+\+/ {print $1; exit}')
    [ -n "$card" ] && break
    sleep 0.1
done
if [ -n "$card" ]; then
    sleep 0.4
    shot_window "$card" prompt_card.png
else
    echo "no prompt card appeared" >&2
fi
import -window root "$out/screen_dark.png"
echo "saved $out/screen_dark.png"
