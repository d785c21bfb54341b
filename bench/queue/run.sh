#!/usr/bin/env bash
# Batch benchmark: SMALL files of SMALL_KIB and LARGE files of LARGE_MIB from a loopback nginx,
# handed to a running QLR (CONCURRENCY downloads at once, its default 8 connections each) and, for
# comparison, given to aria2c -jCONCURRENCY -i LIST. QLR gets the batch in two ways (MODES): all at
# once, queued in the history it starts with ("queued", timed from the process's start), and one
# URL at a time through the hand-off port as a sender hands it ("handoff", timed from the first
# hand-off; the listener takes a burst of 600, then 100 a second, and refuses the rest, which are
# offered again).
# Over HTTP and over HTTPS with the test CA in the system's trust store (a copy of /etc/ssl/certs
# with it, mounted over the real one in a private mount namespace: needs root). Prints the total
# time, QLR's CPU time and its GUI thread's longest stall while the batch runs: QLR runs on an Xvfb
# display and qlr_stall_probe pings its window (_NET_WM_PING, answered from the GUI thread) every
# 5 ms from outside. Every file is checked by SHA-256.
#   bash bench/queue/run.sh
# Knobs: RUNS=3 SMALL=500 SMALL_KIB=256 LARGE=50 LARGE_MIB=8 CONCURRENCY=8 SCHEMES="http https"
#        MODES="queued handoff"
#        FOLDER=where the downloads go (a folder of the run's own under TMPDIR, /tmp when unset; a
#        tmpfs such as /dev/shm takes the disk out: aria2c syncs every finished file, QLR does
#        not); TMPDIR also holds the served files and QLR's data folder
#        LATE_MS=list every GUI stall of at least this long, with when it began (off)
#        BUILD=build folder (built there when missing).
# Talks only to 127.0.0.1, never takes the machine's port 61111 (it runs in a network namespace of
# its own, see below) and ends every process it starts, also when interrupted.
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=bench/loopback.sh
. "$root/bench/loopback.sh"
RUNS=${RUNS:-3}
SMALL=${SMALL:-500}
SMALL_KIB=${SMALL_KIB:-256}
LARGE=${LARGE:-50}
LARGE_MIB=${LARGE_MIB:-8}
CONCURRENCY=${CONCURRENCY:-8}
SCHEMES=${SCHEMES:-"http https"}
MODES=${MODES:-"queued handoff"}
BUILD=${BUILD:-$root/build}
FOLDER=${FOLDER:-}
LATE_MS=${LATE_MS:-}

for scheme in $SCHEMES; do
    case $scheme in
    http | https) ;;
    *) bench_die "unknown scheme '$scheme' (http https)" ;;
    esac
done
for tool in nginx aria2c curl openssl Xvfb python3 /usr/bin/time sha256sum setsid unshare; do
    command -v "$tool" >/dev/null ||
        bench_die "$tool is missing (apt-get install nginx aria2 curl openssl xvfb time python3 libxcb1-dev)"
done
[[ " $SCHEMES " != *" https "* ]] || bench_own_mounts "$0" "$@" ||
    bench_die "HTTPS with the system's store needs root for a private mount namespace (or SCHEMES=http)"
# QLR takes port 61111 on 127.0.0.1: only in a network namespace of the run's own, which
# QLR_BENCH_NET_OF (the namespace the run started in) tells apart.
if [ -z "${QLR_BENCH_NET_OF:-}" ]; then
    [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null ||
        bench_die "needs root for a network namespace of its own (QLR takes port 61111)"
    QLR_BENCH_NET_OF=$(readlink /proc/self/ns/net) exec unshare -n bash "$0" "$@"
fi
[ "$QLR_BENCH_NET_OF" != "$(readlink /proc/self/ns/net)" ] || bench_die "not in a network namespace of its own"
ip link set lo up

if [ ! -x "$BUILD/bin/QLR" ] || [ ! -x "$BUILD/bin/qlr_stall_probe" ]; then
    cmake -S "$root" -B "$BUILD" -G Ninja -Wno-dev >/dev/null
    ninja -C "$BUILD" QLR qlr_stall_probe >/dev/null ||
        bench_die "could not build QLR and qlr_stall_probe (the probe needs libxcb1-dev)"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/qlr-queue-bench.XXXXXX")
chmod 755 "$work"
[ -n "$FOLDER" ] || FOLDER=$work
folder=$(mktemp -d "$FOLDER/qlr-queue-downloads.XXXXXX")
mkdir -p "$work/www" "$work/nginx" "$work/tls"
nginx_pid="" xvfb_pid="" qlr_pid="" probe_pid="" tool_pid=""
cleanup() {
    if [ -n "$probe_pid" ]; then kill "$probe_pid" 2>/dev/null || true; fi
    if [ -n "$qlr_pid" ]; then kill -KILL "$qlr_pid" 2>/dev/null || true; fi
    if [ -n "$tool_pid" ]; then kill -TERM -- "-$tool_pid" 2>/dev/null || true; fi
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; fi
    wait 2>/dev/null || true
    bench_untrust
    rm -rf "$work" "${folder:-}"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

port=$(bench_free_port)
tls_port=$(bench_free_port "$port")
bench_make_tls "$work/tls"
[[ " $SCHEMES " != *" https "* ]] || bench_trust_in_system "$work/tls"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
daemon off;
events { worker_connections 4096; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 100000;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    server {
        listen 127.0.0.1:$port reuseport;
        $(bench_tls_listen "$tls_port" "$work/tls")
        root $work/www;
    }
}
CONF
nginx -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
nginx_pid=$!
echo "making $SMALL files of $SMALL_KIB KiB and $LARGE of $LARGE_MIB MiB..." >&2
names=()
for ((i = 1; i <= SMALL; i++)); do
    name=$(printf 's-%04d.bin' "$i")
    head -c $((SMALL_KIB * 1024)) /dev/urandom >"$work/www/$name"
    names+=("$name")
done
for ((i = 1; i <= LARGE; i++)); do
    name=$(printf 'l-%03d.bin' "$i")
    head -c $((LARGE_MIB * 1048576)) /dev/urandom >"$work/www/$name"
    # The large files spread through the list, as a batch of mixed links would be.
    at=$(((i - 1) * ${#names[@]} / LARGE))
    names=("${names[@]:0:at}" "$name" "${names[@]:at}")
done
chmod 644 "$work/www/"*
(cd "$work/www" && sha256sum -- *.bin) >"$work/want.txt"
total=${#names[@]}
for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/${names[0]}" && break
    sleep 0.05
done
curl -sS -o /dev/null "http://127.0.0.1:$port/${names[0]}" || bench_die "nginx did not start: $(cat "$work/nginx/error.log")"
if [[ " $SCHEMES " == *" https "* ]]; then
    curl -sS -o /dev/null "https://127.0.0.1:$tls_port/${names[0]}" || bench_die "the test CA is not in the system's store"
fi

# One X display for QLR's window, chosen by Xvfb itself.
exec 5<> <(:)
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 10 -u 5 display || bench_die "Xvfb did not start"
exec 5<&-
export DISPLAY=":$display"

results="$work/results.txt"
: >"$results"
base_of() { [ "$1" = https ] && echo "https://127.0.0.1:$tls_port" || echo "http://127.0.0.1:$port"; }

# Waits until the download folder holds every file under its final name.
wait_for_all() {
    local out=$1 deadline=$((SECONDS + 600)) files
    shopt -s nullglob
    exec 6<> <(:)
    while :; do
        files=("$out"/*.bin)
        [ "${#files[@]}" -lt "$total" ] || break
        [ "$SECONDS" -lt "$deadline" ] || bench_die "only ${#files[@]} of $total files arrived in 10 minutes"
        read -r -t 0.01 -u 6 _ || true
    done
    exec 6<&-
    shopt -u nullglob
}

# Checks a run's files, then removes them: freeing their blocks (with online discard, as here, the
# device's work) and the dirty pages are done before the next run starts.
check_files() {
    (cd "$1" && sha256sum -- *.bin) | cmp -s - "$work/want.txt" || bench_die "$2 wrote wrong or missing files"
    rm -rf "$1"
    sync
}

# CPU seconds (user + system) of a running process so far.
cpu_of() { awk -v t="$(getconf CLK_TCK)" '{ print ($14 + $15) / t }' "/proc/$1/stat"; }

# Hands URLs (one a line on stdin) to QLR's hand-off port one by one, as a sender does: the message,
# the end of sending, then the listener's answer, a normal close when it took the URL and a reset
# when it refused it (it takes a limited rate); a refused URL is offered again 20 ms later. Prints
# how many offers were refused.
hand_over() {
    python3 -c '
import socket, sys, time
refused = 0
for url in sys.stdin.read().split():
    message = ("{\"url\": \"%s\"}" % url).encode()
    while True:
        s = socket.create_connection(("127.0.0.1", 61111))
        try:
            s.sendall(message)
            s.shutdown(socket.SHUT_WR)
            taken = s.recv(1) == b""
        except ConnectionResetError:
            taken = False
        finally:
            s.close()
        if taken:
            break
        refused += 1
        time.sleep(0.02)
print(refused)'
}

# A history in which every URL waits as "Queued", in the form QLR writes, for QLR to start with.
queued_history() {
    local base=$1 first=1
    printf '['
    for name in "${names[@]}"; do
        [ "$first" = 1 ] || printf ','
        first=0
        printf '\n    {\n        "url": "%s/%s",\n        "filename": "%s",\n        "status": "Queued",\n        "size": 0,\n        "filepath": "",\n        "date_added": "2026-01-01T10:00:00"\n    }' \
            "$base" "$name" "$name"
    done
    printf '\n]'
}

# One QLR run, with a fresh data folder. "handoff": QLR started and listening, the probe watching,
# then every URL handed over through the hand-off port; timed from the first hand-off to the last
# file's arrival. "queued": QLR started with every URL waiting in its history (as after a quit
# with a queue), the whole batch there at once; timed from the process's start.
qlr_run() {
    local scheme=$1 mode=$2 home="$work/home" out="$folder/qlr" base cpu0=0 started wall cpu line refused=0
    base=$(base_of "$scheme")
    rm -rf "$home"
    mkdir -p "$home/appdata/Plindor" "$out"
    printf '{\n    "theme": "light",\n    "download_path": "%s",\n    "num_threads": 8,\n    "concurrent_downloads": %d,\n    "clipboard_monitor": false\n}' \
        "$out" "$CONCURRENCY" >"$home/appdata/Plindor/settings.json"
    [ "$mode" = handoff ] || queued_history "$base" >"$home/appdata/Plindor/downloads.json"
    echo "-- $scheme, $mode: GUI stalls of $LATE_MS ms or more, as 'late BEGAN LASTED' in ms from when the probe began" >>"$work/late.txt"
    sync
    started=$EPOCHREALTIME
    HOME=$home APPDATA=$home/appdata QT_QPA_PLATFORM=xcb "$BUILD/bin/QLR" >"$work/qlr.log" 2>&1 &
    qlr_pid=$!
    coproc probe { exec "$BUILD/bin/qlr_stall_probe" "$qlr_pid" 5 "${LATE_MS:--1}" 2>>"$work/late.txt"; }
    probe_pid=$probe_PID
    read -r -t 70 -u "${probe[0]}" line ||
        bench_die "the stall probe found no window of QLR: $(cat "$work/qlr.log"; tail -n 3 "$work/late.txt")"
    if [ "$mode" = handoff ]; then
        for _ in $(seq 600); do
            grep -qs listening "$home/appdata/Plindor/instance.lock" && break
            sleep 0.05
        done
        grep -qs listening "$home/appdata/Plindor/instance.lock" ||
            bench_die "QLR did not start listening: $(cat "$work/qlr.log")"
        sleep 1 # the window settles
        cpu0=$(cpu_of "$qlr_pid")
        started=$EPOCHREALTIME
        refused=$(printf "$base/%s\n" "${names[@]}" | hand_over)
    fi
    wait_for_all "$out"
    wall=$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }')
    cpu=$(awk -v a="$cpu0" -v b="$(cpu_of "$qlr_pid")" 'BEGIN { printf "%.2f", b - a }')
    kill -TERM "$probe_pid"
    read -r -t 15 -u "${probe[0]}" line || line=""
    wait "$probe_pid" || true
    probe_pid=""
    kill -TERM "$qlr_pid"
    for _ in $(seq 200); do
        kill -0 "$qlr_pid" 2>/dev/null || break
        sleep 0.05
    done
    kill -KILL "$qlr_pid" 2>/dev/null || true
    wait "$qlr_pid" 2>/dev/null || true
    qlr_pid=""
    check_files "$out" QLR
    # "pings N answered M longest_ms X p99_ms Y"
    read -r _ pings _ answered _ longest _ p99 <<<"$line"
    echo "R $scheme qlr-$mode $wall $cpu ${longest:--} ${p99:--} ${pings:-0} ${answered:-0} $refused" >>"$results"
    echo "  $scheme QLR, $mode: ${wall}s, cpu ${cpu}s, longest stall ${longest:-?} ms" >&2
}

aria_run() {
    local scheme=$1 out="$folder/aria2c" base started wall user sys
    base=$(base_of "$scheme")
    rm -rf "$out"
    mkdir -p "$out"
    printf "$base/%s\n" "${names[@]}" >"$work/list.txt"
    sync
    started=$EPOCHREALTIME
    setsid /usr/bin/time -f "%U %S" -o "$work/time.txt" aria2c -q -j"$CONCURRENCY" -i "$work/list.txt" -d "$out" \
        --file-allocation=none --allow-overwrite=true --auto-file-renaming=false >"$work/aria.log" 2>&1 &
    tool_pid=$!
    wait "$tool_pid" || bench_die "aria2c failed: $(cat "$work/aria.log")"
    tool_pid=""
    wall=$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }')
    read -r user sys <"$work/time.txt"
    check_files "$out" aria2c
    echo "R $scheme aria2c $wall $(awk "BEGIN { print $user + $sys }") - - 0 0 0" >>"$results"
    echo "  $scheme aria2c: ${wall}s" >&2
}

for run in $(seq "$RUNS"); do
    for scheme in $SCHEMES; do
        echo "$scheme run $run/$RUNS" >&2
        # The tools take turns at going first.
        [ $((run % 2)) = 1 ] || aria_run "$scheme"
        for mode in $MODES; do qlr_run "$scheme" "$mode"; done
        [ $((run % 2)) = 0 ] || aria_run "$scheme"
    done
done

# ---- the table ----
median() {
    awk -v k="$1" -v f="$2" 'index($0, k " ") == 1 && $f != "-" { print $f }' "$results" | sort -g |
        awk '{ a[NR] = $1 } END { if (NR) print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}
span() {
    awk -v k="$1" -v f="$2" 'index($0, k " ") == 1 && $f != "-" { print $f }' "$results" | sort -g |
        awk 'NR == 1 { lo = $1 } { hi = $1 } END { if (NR) printf "%.2f-%.2f", lo, hi }'
}
worst() { awk -v k="$1" -v f="$2" 'index($0, k " ") == 1 && $f != "-" && (w == "" || $f > w) { w = $f } END { print w }' "$results"; }
verdict() { [ -n "$1" ] && awk -v v="$1" "BEGIN { print ($2) ? \"met\" : \"missed\" }" || echo -; }

size_mib=$(awk -v s="$SMALL" -v k="$SMALL_KIB" -v l="$LARGE" -v m="$LARGE_MIB" 'BEGIN { printf "%.0f", s * k / 1024 + l * m }')
echo
echo "batch benchmark: $SMALL files of $SMALL_KIB KiB and $LARGE of $LARGE_MIB MiB ($size_mib MiB), $CONCURRENCY at once;"
echo "medians of $RUNS runs, tools taking turns, every file checked by SHA-256; nginx on 127.0.0.1;"
echo "downloads into $(findmnt -n -o FSTYPE,OPTIONS -T "$folder" | head -n 1 | cut -c1-60)"
printf '  %-30s %8s %12s %8s %14s\n' "" "wall s" "range" "cpu s" "GUI stall ms"
row() { # label key
    printf '  %-30s %8s %12s %8s %14s\n' "$1" "$(median "R $2" 4)" "$(span "R $2" 4)" "$(median "R $2" 5)" \
        "$([ "${2#* }" = aria2c ] && echo - || echo "$(worst "R $2" 6) (p99 $(worst "R $2" 7))")"
}
for scheme in $SCHEMES; do
    [ "$scheme" = https ] && echo "HTTPS, the test CA in the system's trust store" || echo "HTTP"
    for mode in $MODES; do
        if [ "$mode" = queued ]; then
            row "QLR, the batch queued at start" "$scheme qlr-queued"
        else
            row "QLR, handed over one by one" "$scheme qlr-handoff"
            printf '  %-30s %8s\n' "  hand-offs refused, offered again" "$(median "R $scheme qlr-handoff" 10)"
        fi
    done
    row "aria2c -j$CONCURRENCY -i LIST" "$scheme aria2c"
    for mode in $MODES; do
        ratio=$(awk -v a="$(median "R $scheme qlr-$mode" 4)" -v b="$(median "R $scheme aria2c" 4)" 'BEGIN { if (b > 0) printf "%.2f", a / b }')
        printf '  %-30s %8s   goal %-12s %s\n' "QLR ($mode) / aria2c, wall" "$ratio" "<= 1.10" "$(verdict "$ratio" "v <= 1.1")"
        stall=$(worst "R $scheme qlr-$mode" 6)
        printf '  %-30s %8s   goal %-12s %s\n' "longest GUI stall ($mode, worst)" "$stall" "<= 50 ms" "$(verdict "$stall" "v <= 50")"
    done
done
if [ -n "$LATE_MS" ]; then
    echo
    cat "$work/late.txt"
fi
