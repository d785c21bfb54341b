#!/usr/bin/env bash
# Times qlr-get against aria2c and one curl stream on a local nginx, and prints one table.
#   bash bench/engine/run.sh            (RUNS=5 SIZE_MB=1024 THROTTLED_MB=64 PARTS=8 by default)
# Needs nginx, aria2c, curl and GNU time; builds qlr-get into build/ when QLR_GET is not set.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
RUNS=${RUNS:-5}
SIZE_MB=${SIZE_MB:-1024}
THROTTLED_MB=${THROTTLED_MB:-64}
PARTS=${PARTS:-8}
SCENARIOS=${SCENARIOS:-"unthrottled throttled"}

for tool in nginx aria2c curl /usr/bin/time sha256sum; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing (apt-get install nginx aria2 curl time)" >&2; exit 1; }
done
if [ -z "${QLR_GET:-}" ]; then
    cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
    ninja -C "$root/build" qlr-get >/dev/null
    QLR_GET=$root/build/bin/qlr-get
fi

work=$(mktemp -d /tmp/qlr-bench.XXXXXX)
chmod 755 "$work"
mkdir -p "$work/www" "$work/out" "$work/nginx"
nginx_pid=""
cleanup() {
    if [ -n "$nginx_pid" ]; then
        kill "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# A port nobody answers on (61111 stays out of the way of the product's hand-off channel).
while :; do
    port=$((20000 + RANDOM % 30000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || break
done
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
daemon off;
events { worker_connections 1024; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    server {
        listen 127.0.0.1:$port;
        root $work/www;
        location /slow/ { alias $work/www/; limit_rate 1m; }
    }
}
CONF
nginx -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
nginx_pid=$!
for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" && break
    sleep 0.05
done

echo "making random files..." >&2
head -c $((SIZE_MB * 1048576)) /dev/urandom >"$work/www/big.bin"
head -c $((THROTTLED_MB * 1048576)) /dev/urandom >"$work/www/small.bin"
chmod 644 "$work/www/"*.bin
declare -A want
want[big.bin]=$(sha256sum "$work/www/big.bin" | cut -d' ' -f1)
want[small.bin]=$(sha256sum "$work/www/small.bin" | cut -d' ' -f1)

results="$work/results.txt"
: >"$results"
# One timed run: scenario tool command...; the output must land as $work/out/<file>.
timed() {
    local scenario=$1 tool=$2 file=$3
    shift 3
    rm -f "$work/out/"*
    sync
    /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt" || {
        echo "bench: $tool failed:" >&2
        cat "$work/stderr.txt" >&2
        exit 1
    }
    local got
    got=$(sha256sum "$work/out/$file" | cut -d' ' -f1)
    if [ "$got" != "${want[$file]}" ]; then
        echo "bench: $tool wrote wrong bytes to $file" >&2
        exit 1
    fi
    read -r wall user sys rss <"$work/time.txt"
    echo "$scenario $tool $wall $(awk "BEGIN { print $user + $sys }") $rss" >>"$results"
    echo "  $scenario $tool: ${wall}s" >&2
}

for scenario in $SCENARIOS; do
    if [ "$scenario" = unthrottled ]; then
        file=big.bin url="http://127.0.0.1:$port/big.bin" piece=1M
    else
        file=small.bin url="http://127.0.0.1:$port/slow/small.bin" piece=8M
    fi
    for run in $(seq "$RUNS"); do
        echo "$scenario run $run/$RUNS" >&2
        timed "$scenario" qlr-get "$file" "$QLR_GET" -n "$PARTS" -d "$work/out" --overwrite "$url"
        timed "$scenario" aria2c "$file" aria2c -q -x"$PARTS" -s"$PARTS" -k"$piece" --file-allocation=none \
            --allow-overwrite=true --auto-file-renaming=false -d "$work/out" -o "$file" "$url"
        timed "$scenario" curl "$file" curl -sS -o "$work/out/$file" "$url"
    done
done

echo
echo "engine benchmark: $RUNS runs each, alternating; ${SIZE_MB} MiB unthrottled, ${THROTTLED_MB} MiB at 1 MiB/s per connection, $PARTS parts"
awk '
function median(list,    n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
{ key = $1 SUBSEP $2; wall[key] = wall[key] " " $3; cpu[key] = cpu[key] " " $4; mem[key] = mem[key] " " $5
  if (!(($1) in seen)) { seen[$1] = 1; order[++ns] = $1 } }
END {
    printf "%-12s %-8s %10s %10s %12s %10s %10s %10s\n", "scenario", "tool", "wall s", "cpu s", "peak MiB", "wall/aria", "cpu/aria", "mem/aria"
    split("qlr-get aria2c curl", tools, " ")
    for (s = 1; s <= ns; s++) {
        sc = order[s]
        aw = median(wall[sc, "aria2c"]); ac = median(cpu[sc, "aria2c"]); am = median(mem[sc, "aria2c"]) / 1024
        for (t = 1; t <= 3; t++) {
            k = sc SUBSEP tools[t]
            w = median(wall[k]); c = median(cpu[k]); m = median(mem[k]) / 1024
            printf "%-12s %-8s %10.2f %10.2f %12.1f %10.2f %10.2f %10.2f\n", sc, tools[t], w, c, m, w / aw, c / ac, m / am
        }
    }
}' "$results"
