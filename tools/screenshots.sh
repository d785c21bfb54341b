#!/usr/bin/env bash
# Review aid (not a test): in every language and both themes, runs the real QLR under Xvfb with
# trayer as the tray host, on a sample history that covers every download status (a paused row
# with real saved progress, a failed row whose reason an earlier run noted) plus live loopback
# downloads (failing, connecting to a server that never answers, retrying a busy server, running,
# queued), and saves PNGs of the main window, the details of the running download below its table,
# the window at its first 1000 px, its row menu, the question when removing a running
# download and the window of a first start with no downloads; qlr-screens adds the settings dialog's
# pages, the video format dialog, a question with Qt's own buttons and the prompt card. All land
# in OUT_DIR as VIEW_THEME_LANGUAGE.png, with one overview sheet per view and theme
# (overview_VIEW_THEME.png) that shows every language side by side. When the Windows program is
# built, QLR.exe from its layout adds windows_THEME_LANGUAGE.png under wine (QLR_SHOT_WINDOWS_LANGS,
# "en ja" by default, chosen with language.txt beside it).
#
#   tools/screenshots.sh OUT_DIR [BUILD_DIR]      (BUILD_DIR defaults to ./build)
#   QLR_SHOT_LANGS="en de" QLR_SHOT_THEMES=dark tools/screenshots.sh OUT_DIR   (a subset)
#
# Needs Xvfb, trayer, xdotool, xwininfo, ImageMagick (import, convert, montage) and python3.
# Everything it starts is ended by pid on exit; it talks only to 127.0.0.1.
set -euo pipefail

[ $# -ge 1 ] || { echo "usage: $0 OUT_DIR [BUILD_DIR]" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
out=$(realpath -m "$1")
build=$(realpath -m "${2:-$here/../build}")
qlr="$build/bin/QLR"
screens="$build/bin/qlr-screens"
[ -x "$qlr" ] || { echo "no QLR at $qlr (build it first)" >&2; exit 1; }
[ -x "$screens" ] || { echo "no qlr-screens at $screens (build it first)" >&2; exit 1; }
langs=${QLR_SHOT_LANGS:-"en tr de fr es pt ru ja it nl zh ko hi"}
themes=${QLR_SHOT_THEMES:-"light dark"}
for tool in Xvfb trayer xdotool xwininfo import convert montage python3; do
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

# ---- loopback server: /slow/* trickles a large body, HEAD of /stall/* never answers, /missing/* is a 404,
# /busy/* a 503 that asks for 30 s, /half/* sends 100 of 160 MiB at once and then nothing ----
cat >"$work/server.py" <<'PY'
import http.server, socketserver, sys, time
class H(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def _head(self):
        if self.path.startswith("/stall/"):
            time.sleep(3600)
        if self.path.startswith("/missing/") or self.path.startswith("/busy/"):
            self.send_response(404 if self.path.startswith("/missing/") else 503)
            self.send_header("Content-Length", "0")
            if self.path.startswith("/busy/"):
                self.send_header("Retry-After", "30")
            self.end_headers()
            return False
        size = (160 if self.path.startswith("/half/") else 400) * 1024 * 1024
        # /slow/ serves byte ranges with an ETag, so its download runs on several connections.
        ranged = self.path.startswith("/slow/")
        start, end = 0, size - 1
        wanted = self.headers.get("Range", "") if ranged else ""
        if wanted.startswith("bytes="):
            first, _, last = wanted[6:].partition("-")
            start, end = int(first or 0), int(last) if last else size - 1
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, size))
        else:
            self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if ranged:
            self.send_header("Accept-Ranges", "bytes")
            self.send_header("ETag", '"qlr-sample-2026"')
        self.send_header("Content-Length", str(end - start + 1))
        self.end_headers()
        self.length = end - start + 1
        return True
    def do_HEAD(self): self._head()
    def do_GET(self):
        if not self._head():
            return
        chunk = b"x" * 65536
        if self.path.startswith("/half/"):
            try:
                for _ in range(1600):
                    self.wfile.write(chunk)
                self.wfile.flush()
            except OSError:
                pass
            time.sleep(3600)
            return
        try:
            for _ in range(self.length // len(chunk)):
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

# ---- real saved progress for the paused row: qlr-get fetches 100 of 160 MiB, saves, and is killed.
# It stays in the Downloads folder for every run (a resume takes only the very file it saved).
export HOME="$work/home" APPDATA="$work/appdata"
mkdir -p "$HOME/Downloads"
"$build/bin/qlr-get" -d "$HOME/Downloads" "$base/half/holiday_2026.zip" >"$work/qlr-get.log" 2>&1 &
qlr_get_pid=$!
pids+=($qlr_get_pid)
saved_done() {
    python3 -c 'import json, sys; print(json.load(open(sys.argv[1])).get("stream_done", 0))' \
        "$HOME/Downloads/holiday_2026.zip.qlrstate" 2>/dev/null || echo 0
}
for _ in $(seq 200); do [ "$(saved_done)" -ge $((100 * 1024 * 1024)) ] && break; sleep 0.1; done
[ "$(saved_done)" -ge $((100 * 1024 * 1024)) ] || { echo "qlr-get saved no progress" >&2; cat "$work/qlr-get.log" >&2; exit 1; }
stop_pid "$qlr_get_pid"
kept=()
for p in "${pids[@]}"; do [ "$p" = "$qlr_get_pid" ] || kept+=("$p"); done
pids=("${kept[@]}")

# ---- sample history and settings ----
today=$(date +%Y-%m-%d)
yesterday=$(date -d yesterday +%Y-%m-%d)
record() { # url filename status size date duration
    printf '    {"url": "%s", "filename": "%s", "status": "%s", "size": %s, "filepath": "%s", "date_added": "%s", "duration": "%s"}' \
        "$1" "$2" "$3" "$4" "$HOME/Downloads/$2" "$5" "$6"
}
fresh_data() { # language theme: a new data folder with the sample history
    rm -rf "$APPDATA"
    mkdir -p "$APPDATA/Plindor"
    # The live downloads of the previous run are gone too, so no file-exists question holds them;
    # the paused download's working file and saved progress stay.
    find "$HOME/Downloads" -mindepth 1 -maxdepth 1 ! -name 'holiday_2026.zip.qlr*' -exec rm -rf {} +
    cat >"$APPDATA/Plindor/settings.json" <<JSON
{
    "theme": "$2",
    "download_path": "$HOME/Downloads",
    "num_threads": 8,
    "concurrent_downloads": 3,
    "clipboard_monitor": false,
    "language": "$1",
    "install_id": "00000000-0000-4000-8000-000000000000",
    "last_ping": "$today"
}
JSON
    {
        echo "["
        record "https://mirror.example.org/iso/debian-12.5.0-amd64-netinst.iso" "debian-12.5.0-amd64-netinst.iso" \
            Completed 659554304 "${today}T09:12:40" "1m 48s"; echo ","
        record "$base/half/holiday_2026.zip" "holiday_2026.zip" Paused 0 "${today}T08:03:11" ""; echo ","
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
    # What an earlier run noted beside the history: why the report failed.
    cat >"$APPDATA/Plindor/unfinished.json" <<JSON
[{"url": "https://files.example.net/reports/annual-report.pdf", "date_added": "${yesterday}T23:59:00", "folder": "",
  "failure": {"kind": "http_status", "http_status": 403, "technical": "HTTP error 403"}}]
JSON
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

main_window() { # language theme: the real window with live rows
    fresh_data "$1" "$2"
    "$qlr" >"$work/qlr_$1_$2.log" 2>&1 &
    local qlr_pid=$! main
    pids+=($qlr_pid)
    main=$(wait_window '^Quillary QLR v')
    for _ in $(seq 50); do ss -ltnp | grep ':61111 ' | grep -q "pid=$qlr_pid," && break; sleep 0.1; done
    ss -ltnp | grep ':61111 ' | grep -q "pid=$qlr_pid," || { echo "QLR is not the listener on 61111" >&2; exit 1; }
    # Live rows: a failure with its reason, a start to a server that never answers ("Connecting..."),
    # one waiting to try a busy server again ("Retrying"), a running one, and one queued behind the
    # limit of 3.
    timeout 10 "$qlr" "$base/missing/quarterly-report.pdf"
    sleep 0.5
    timeout 10 "$qlr" "$base/stall/archive-2026.tar.gz"
    timeout 10 "$qlr" "$base/busy/backup-2026-05.tar"
    sleep 0.3
    timeout 10 "$qlr" "$base/slow/ubuntu-24.04-desktop-amd64.iso"
    timeout 10 "$qlr" "$base/slow/dataset-full.7z"
    xdotool windowmove "$main" 40 30 windowsize "$main" 1180 560
    sleep 4 # let the refresh show speeds and a few percent
    # Select the first history row (the sixth), so a selected row shows too.
    xdotool mousemove --window "$main" 330 300 click 1 mousemove 1270 10
    sleep 0.3
    import -window "$main" "$out/main_$2_$1.png"
    echo "saved $out/main_$2_$1.png"
    # The details of the running download (the second row) below the table, shown with Ctrl+I.
    xdotool mousemove --window "$main" 330 133 click 1 mousemove 1270 10 key ctrl+i
    sleep 1
    import -window "$main" "$out/details_$2_$1.png"
    echo "saved $out/details_$2_$1.png"
    xdotool key ctrl+i
    # The window at its first size, 1000 px: every column in view, no sideways scrolling.
    xdotool windowsize "$main" 1000 600
    sleep 1
    import -window "$main" "$out/narrow_$2_$1.png"
    echo "saved $out/narrow_$2_$1.png"
    xdotool windowsize "$main" 1180 560
    sleep 0.5
    # The row menu of the running download (the second row), over the window.
    xdotool mousemove --window "$main" 330 133 sleep 0.3 click 3
    sleep 1
    import -window root -crop 1180x560+40+30 +repage "$out/menu_$2_$1.png"
    echo "saved $out/menu_$2_$1.png"
    xdotool key Escape
    # Removing the running download: the question offers to keep or delete what it fetched.
    sleep 0.3
    xdotool mousemove --window "$main" 330 133 click 1 sleep 0.3 key Delete
    sleep 1
    import -window root -crop 1180x560+40+30 +repage "$out/remove_$2_$1.png"
    echo "saved $out/remove_$2_$1.png"
    xdotool key Escape
    stop_pid "$qlr_pid"
    # Ended: off the list, so the clean-up never signals a process that has since taken its pid.
    local kept=() p
    for p in "${pids[@]}"; do [ "$p" = "$qlr_pid" ] || kept+=("$p"); done
    pids=("${kept[@]}")
}

empty_window() { # language theme: the window of a first start, with no downloads yet
    fresh_data "$1" "$2"
    rm -f "$APPDATA/Plindor/downloads.json"
    "$qlr" >"$work/qlr_empty_$1_$2.log" 2>&1 &
    local qlr_pid=$! main
    pids+=($qlr_pid)
    main=$(wait_window '^Quillary QLR v')
    # At the size a first start opens with (1000 x 600): the columns fit it without scrolling.
    xdotool windowmove "$main" 40 30
    sleep 1
    import -window "$main" "$out/empty_$2_$1.png"
    echo "saved $out/empty_$2_$1.png"
    stop_pid "$qlr_pid"
    local kept=() p
    for p in "${pids[@]}"; do [ "$p" = "$qlr_pid" ] || kept+=("$p"); done
    pids=("${kept[@]}")
}

for theme in $themes; do
    for lang in $langs; do
        main_window "$lang" "$theme"
        empty_window "$lang" "$theme"
        "$screens" "$out" "$lang" "$theme" >"$work/screens_${lang}_$theme.log" 2>&1 ||
            { cat "$work/screens_${lang}_$theme.log" >&2; exit 1; }
        grep '^saved' "$work/screens_${lang}_$theme.log" || true
    done
done

# ---- the Windows program: QLR.exe from the layout under wine, in a prefix of its own ----
# The language comes from language.txt beside QLR.exe, the way a Windows user sets one.
windows_window() { # language theme
    local prefix="$work/wineprefix" exe_dir="$work/QLR-win" appdata qlr_pid main
    appdata="$prefix/drive_c/users/$(id -un)/AppData/Roaming"
    rm -rf "$exe_dir" "$appdata/Plindor" "$work/win-downloads"
    cp -r "$layout" "$exe_dir"
    printf '%s\n' "$1" >"$exe_dir/language.txt"
    mkdir -p "$appdata/Plindor" "$work/win-downloads"
    local folder="Z:${work//\//\\\\}\\\\win-downloads"
    cat >"$appdata/Plindor/settings.json" <<JSON
{
    "theme": "$2",
    "download_path": "$folder",
    "concurrent_downloads": 2,
    "clipboard_monitor": false,
    "install_id": "00000000-0000-4000-8000-000000000000",
    "last_ping": "$today"
}
JSON
    {
        echo "["
        printf '    {"url": "%s", "filename": "%s", "status": "Completed", "size": 659554304, "filepath": "%s", "date_added": "%s", "duration": "1m 48s"},\n' \
            "https://mirror.example.org/iso/debian-12.5.0-amd64-netinst.iso" "debian-12.5.0-amd64-netinst.iso" \
            "$folder\\\\debian-12.5.0-amd64-netinst.iso" "${today}T09:12:40"
        printf '    {"url": "%s", "filename": "%s", "status": "Paused", "size": 0, "filepath": "", "date_added": "%s", "duration": ""},\n' \
            "https://cdn.example.com/photos/holiday_2026.zip" "holiday_2026.zip" "${today}T08:03:11"
        printf '    {"url": "%s", "filename": "%s", "status": "Completed", "size": 48234496, "filepath": "%s", "date_added": "%s", "duration": "14s"}\n' \
            "https://downloads.example.org/tools/setup-3.2.1.exe" "setup-3.2.1.exe" "$folder\\\\setup-3.2.1.exe" \
            "2026-03-05T09:41:00"
        echo "]"
    } >"$appdata/Plindor/downloads.json"
    WINEPREFIX=$prefix "$wine" "$exe_dir/QLR.exe" >"$work/qlr_win_$1_$2.log" 2>&1 &
    qlr_pid=$!
    pids+=($qlr_pid)
    main=$(wait_window '^Quillary QLR v')
    for url in "$base/missing/quarterly-report.pdf" "$base/slow/ubuntu-24.04-desktop-amd64.iso"; do
        WINEPREFIX=$prefix timeout 30 "$wine" "$exe_dir/QLR.exe" "$url" >/dev/null 2>&1 || true
    done
    xdotool windowmove "$main" 40 30 windowsize "$main" 1180 560
    sleep 4
    import -window "$main" "$out/windows_$2_$1.png"
    echo "saved $out/windows_$2_$1.png"
    stop_pid "$qlr_pid"
    local kept=() p
    for p in "${pids[@]}"; do [ "$p" = "$qlr_pid" ] || kept+=("$p"); done
    pids=("${kept[@]}")
}

layout="$build/windows/QLR"
wine=$(command -v wine64 || true)
[ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64
if [ -f "$layout/QLR.exe" ] && [ -n "$wine" ]; then
    # A prefix of its own, with a sans-serif face where Windows has Segoe UI and Tahoma (wine has
    # neither); it is ended with everything in it once the shots are taken.
    WINEPREFIX="$work/wineprefix" WINEDEBUG=-all "$wine" wineboot --init >"$work/wineboot.log" 2>&1
    for face in "Segoe UI" "Tahoma" "MS Shell Dlg" "MS Shell Dlg 2"; do
        WINEPREFIX="$work/wineprefix" WINEDEBUG=-all "$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' \
            /v "$face" /t REG_SZ /d "DejaVu Sans" /f >/dev/null 2>&1
    done
    export WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
    for theme in $themes; do
        for lang in ${QLR_SHOT_WINDOWS_LANGS:-en ja}; do
            windows_window "$lang" "$theme"
        done
    done
    WINEPREFIX="$work/wineprefix" "$(dirname "$wine")/wineserver64" -k 2>/dev/null ||
        WINEPREFIX="$work/wineprefix" wineserver -k 2>/dev/null || true
else
    echo "no QLR.exe in $layout or no wine64: the Windows shots are left out" >&2
fi

# ---- one sheet per view and theme, every language side by side ----
for theme in $themes; do
    for view in main details narrow menu remove empty settings_general settings_downloads video question; do
        files=()
        for lang in $langs; do files+=("$out/${view}_${theme}_$lang.png"); done
        columns=$(case $view in main | details | narrow | menu | remove | empty) echo 2 ;; *) echo 4 ;; esac)
        montage -font DejaVu-Sans -label '%t' -pointsize 14 "${files[@]}" -tile "${columns}x" -geometry +6+6 \
            -background '#888888' "$out/overview_${view}_$theme.png"
        echo "saved $out/overview_${view}_$theme.png"
    done
done
if [[ " $themes " == *" light "* ]]; then
    files=()
    for lang in $langs; do files+=("$out/card_$lang.png"); done
    montage -font DejaVu-Sans -label '%t' -pointsize 14 "${files[@]}" -tile 5x -geometry +6+6 -background '#888888' \
        "$out/overview_card.png"
    echo "saved $out/overview_card.png"
fi
