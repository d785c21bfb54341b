#!/usr/bin/env bash
# Times qlr-get against aria2c, one curl stream and the local floor on a loopback nginx, and prints
# one table of medians with the goals beside them. Every output is checked by SHA-256.
#   bash bench/engine/run.sh
# Scenarios (SCENARIOS, all by default):
#   unthrottled  SIZE_MB from nginx as fast as it goes; cp of the same file is the floor
#   skewed       SKEWED_MB, each new connection throttled to the next of SKEW_RATES in turn;
#                the floor is the size over the sum of the rates the PARTS connections get
#   throttled    THROTTLED_MB at 1 MiB/s per connection
#   https        SIZE_MB over TLS with a test CA made here; qlr-get needs --ca-file
#   system       the same with the test CA in the system's trust store (a copy of /etc/ssl/certs with
#                it, mounted over the real one in a private mount namespace: needs root), qlr-get at
#                PARTS and at 2 x PARTS connections against one curl stream, and a 2-byte file
#                fetched TINY_RUNS times by each; nginx's log tells how many handshakes resumed
#   limit        qlr-get --limit RATE against the unthrottled server, for each RATE:MiB in LIMITS;
#                the rate that reaches the tool's sockets is sampled with ss every 0.1 s
# Knobs: RUNS=5 SIZE_MB=1024 SKEWED_MB=64 THROTTLED_MB=64 PARTS=8 SKEW_RATES="512k 1m 1536k 2m"
#        LIMITS="2M:64 500K:8" TINY_RUNS=20 QLR_GET=path (otherwise qlr-get is built into build/).
# Talks only to 127.0.0.1 and ends every process it starts, also when interrupted.
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=bench/loopback.sh
. "$root/bench/loopback.sh"
RUNS=${RUNS:-5}
SIZE_MB=${SIZE_MB:-1024}
SKEWED_MB=${SKEWED_MB:-64}
THROTTLED_MB=${THROTTLED_MB:-64}
PARTS=${PARTS:-8}
SKEW_RATES=${SKEW_RATES:-"512k 1m 1536k 2m"}
LIMITS=${LIMITS:-"2M:64 500K:8"}
TINY_RUNS=${TINY_RUNS:-20}
SCENARIOS=${SCENARIOS:-"unthrottled skewed throttled https system limit"}

die() { bench_die "$@"; }
has() { [[ " $SCENARIOS " == *" $1 "* ]]; }

for scenario in $SCENARIOS; do
    case $scenario in
    unthrottled | skewed | throttled | https | system | limit) ;;
    *) die "unknown scenario '$scenario' (unthrottled skewed throttled https system limit)" ;;
    esac
done
# The system scenario puts the test CA into the system's store, inside a mount namespace of the
# run's own.
if has system && ! bench_own_mounts "$0" "$@"; then
    echo "bench: the system scenario needs root for a private mount namespace; left out" >&2
    SCENARIOS=$(echo " $SCENARIOS " | sed 's/ system / /')
fi
read -r -a skew_rates <<<"$SKEW_RATES"
[ "${#skew_rates[@]}" -eq 4 ] || die "SKEW_RATES wants four nginx rates, such as \"512k 1m 1536k 2m\""

# Bytes per second of a rate written as nginx or qlr-get take it (512k, 1m, 2M, 500K, 1048576).
rate_bytes() {
    local value=${1%[kKmM]} unit=${1: -1}
    case $unit in
    k | K) echo $((value * 1024)) ;;
    m | M) echo $((value * 1048576)) ;;
    *) echo "$1" ;;
    esac
}

needs=(curl /usr/bin/time sha256sum setsid nginx)
has unthrottled && needs+=(aria2c)
has skewed || has throttled && needs+=(aria2c)
has https && needs+=(aria2c openssl)
has system && needs+=(openssl mount)
has limit && needs+=(ss)
for tool in "${needs[@]}"; do
    command -v "$tool" >/dev/null ||
        die "$tool is missing (apt-get install nginx aria2 curl time openssl iproute2 util-linux)"
done
if [ -z "${QLR_GET:-}" ]; then
    cmake -S "$root" -B "$root/build" -G Ninja -Wno-dev >/dev/null
    ninja -C "$root/build" qlr-get >/dev/null
    QLR_GET=$root/build/bin/qlr-get
fi

work=$(mktemp -d /tmp/qlr-bench.XXXXXX)
chmod 755 "$work"
mkdir -p "$work/www" "$work/out" "$work/nginx" "$work/tls" "$work/probe"
nginx_pid="" tool_pid="" sampler_pid=""
cleanup() {
    # A tool runs in its own process group: GNU time and the tool under it.
    if [ -n "$tool_pid" ]; then kill -TERM -- "-$tool_pid" 2>/dev/null || true; fi
    if [ -n "$sampler_pid" ]; then kill "$sampler_pid" 2>/dev/null || true; fi
    if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; fi
    wait 2>/dev/null || true
    bench_untrust
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

port=$(bench_free_port)
tls_port=$(bench_free_port "$port")
base="http://127.0.0.1:$port"
tls_base="https://127.0.0.1:$tls_port"

# A test CA and a server certificate for 127.0.0.1, made for this run only.
tls="$work/tls" tls_conf=""
if has https || has system; then
    bench_make_tls "$tls"
    tls_conf="$(bench_tls_listen "$tls_port" "$tls") access_log $work/nginx/tls.log tls if=\$https;"
fi
has system && bench_trust_in_system "$tls"

# $connection is nginx's serial number of the connection, counted across all workers. Its residue
# modulo 4, read off the last two decimal digits (n mod 4 = (2 * tens + units) mod 4), picks the
# rate, so any four consecutive connections get the four rates and eight get two of each.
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
    map \$connection \$skew_rate {
        "~(^|[02468])[048]\$|[13579][26]\$" ${skew_rates[0]};
        "~(^|[02468])[159]\$|[13579][37]\$" ${skew_rates[1]};
        "~(^|[02468])[26]\$|[13579][048]\$" ${skew_rates[2]};
        default ${skew_rates[3]};
    }
    log_format tls '\$connection \$connection_requests \$ssl_session_reused \$ssl_protocol';
    log_format skew '\$connection \$connection_requests \$request_method \$status \$bytes_sent \$request_time \$msec \$skew_rate';
    server {
        listen 127.0.0.1:$port;
        $tls_conf
        root $work/www;
        location = /rate { return 200 "\$connection \$skew_rate\n"; }
        location /slow/ { alias $work/www/; limit_rate 1m; }
        location /skewed/ { alias $work/www/; limit_rate \$skew_rate; access_log $work/nginx/skewed.log skew; }
    }
}
CONF
nginx -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
nginx_pid=$!
for _ in $(seq 100); do
    curl -s -o /dev/null "$base/" && break
    sleep 0.05
done
curl -s -o /dev/null "$base/" || die "nginx did not start: $(cat "$work/nginx/error.log")"
if has system; then
    curl -sS -o /dev/null "$tls_base/" || die "the test CA is not in the system's store"
fi

# The map itself: eight connections one after another get each rate twice, in turn.
spread=$(for _ in 1 2 3 4 5 6 7 8; do curl -s "$base/rate"; done | awk '{ print $2 }' | sort | uniq -c | awk '{ print $1 }' | sort -u)
[ "$spread" = 2 ] || die "the rate map does not spread: $(for _ in 1 2 3 4; do curl -s "$base/rate"; done | tr '\n' ' ')"

echo "making random files..." >&2
declare -A want
make_file() {
    head -c $(($2 * 1048576)) /dev/urandom >"$work/www/$1"
    chmod 644 "$work/www/$1"
    want[$1]=$(sha256sum "$work/www/$1" | cut -d' ' -f1)
}
has unthrottled || has https || has system && make_file big.bin "$SIZE_MB"
has skewed && make_file skewed.bin "$SKEWED_MB"
has throttled && make_file throttled.bin "$THROTTLED_MB"
if has limit; then
    for entry in $LIMITS; do
        [ -e "$work/www/limit-${entry#*:}.bin" ] || make_file "limit-${entry#*:}.bin" "${entry#*:}"
    done
fi
if has system; then
    printf 'ok' >"$work/www/tiny.bin"
    chmod 644 "$work/www/tiny.bin"
    want[tiny.bin]=$(sha256sum "$work/www/tiny.bin" | cut -d' ' -f1)
fi
head -c 65536 /dev/urandom >"$work/www/probe.bin"
chmod 644 "$work/www/probe.bin"

# Runs a command in its own process group, so that an interrupted run can end it and its children;
# returns its exit status.
in_group() {
    local rc=0
    setsid "$@" &
    tool_pid=$!
    wait "$tool_pid" || rc=$?
    tool_pid=""
    return "$rc"
}

# Whether this qlr-get has an option: "ok" after a good trial run on a small file, otherwise the
# first line of what it said.
probe() {
    rm -f "$work/probe/"*
    if in_group "$QLR_GET" "$@" -d "$work/probe" --overwrite >/dev/null 2>"$work/probe.err" &&
        cmp -s "$work/probe/probe.bin" "$work/www/probe.bin"; then
        echo ok
    else
        head -n 1 "$work/probe.err"
    fi
}
has https && ca_probe=$(probe --ca-file "$tls/ca.crt" "$tls_base/probe.bin")
has limit && limit_probe=$(probe --limit 500K "$base/probe.bin")

results="$work/results.txt"
: >"$results"
# One timed run: scenario tool file command...; the output must land as $work/out/<file>.
# Appends "R scenario tool wall cpu peak-KiB".
timed() {
    local scenario=$1 tool=$2 file=$3
    shift 3
    rm -f "$work/out/"*
    sync
    # Wall time from the shell's clock in microseconds (GNU time's is in hundredths); CPU and peak
    # memory from GNU time.
    local started=$EPOCHREALTIME
    if ! in_group /usr/bin/time -f "%U %S %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt"; then
        echo "bench: $tool failed:" >&2
        cat "$work/stderr.txt" >&2
        exit 1
    fi
    local wall
    wall=$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }')
    [ "$(sha256sum "$work/out/$file" | cut -d' ' -f1)" = "${want[$file]}" ] ||
        die "$tool wrote wrong bytes to $file"
    read -r user sys rss <"$work/time.txt"
    echo "R $scenario $tool $wall $(awk "BEGIN { print $user + $sys }") $rss" >>"$results"
    echo "  $scenario $tool: ${wall}s" >&2
}

aria=(aria2c -q -x"$PARTS" -s"$PARTS" --file-allocation=none --allow-overwrite=true --auto-file-renaming=false
    -d "$work/out")

# Which connections one tool's run used, from the skewed log lines it added: appends
# "S tool connections requests spread" and one "P tool rate bytes seconds" per connection.
skew_check() {
    local tool=$1 from=$2
    tail -n +"$from" "$work/nginx/skewed.log" | awk -v tool="$tool" -v parts="$PARTS" -v rates="$SKEW_RATES" '
        $3 == "GET" && $4 ~ /^20/ {
            c = $1 + 0; if (!(c in rate)) { order[++n] = c; rate[c] = $8; start[c] = $7 - $6 }
            if ($7 - $6 < start[c]) start[c] = $7 - $6
            if ($7 > end[c]) end[c] = $7
            bytes[c] += $5; requests++
        }
        END {
            # The log is in the order requests ended; the map goes by the order connections began.
            for (i = 2; i <= n; i++) for (j = i; j > 1 && order[j - 1] > order[j]; j--) { c = order[j]; order[j] = order[j - 1]; order[j - 1] = c }
            for (i = 1; i <= n && i <= parts; i++) count[rate[order[i]]]++
            spread = ""
            k = split(rates, rate_list, " ")
            for (i = 1; i <= k; i++) spread = spread " " count[rate_list[i]] + 0 "x" rate_list[i]
            print "S", tool, n, requests, spread
            for (i = 1; i <= n; i++) { c = order[i]; print "P", tool, rate[c], bytes[c], end[c] - start[c] }
        }' >>"$results"
}

# The TLS connections one run made and how many of them resumed a session, from the lines it added
# to nginx's TLS log: appends "H label connections resumed".
tls_check() {
    local label=$1 from=$2
    tail -n +"$from" "$work/nginx/tls.log" | awk -v label="$label" '
        $2 == 1 { n++; if ($3 == "r") r++ }
        END { print "H", label, n + 0, r + 0 }' >>"$results"
}
tls_mark() {
    touch "$work/nginx/tls.log"
    echo $(($(wc -l <"$work/nginx/tls.log") + 1))
}
# Runs the command after it TINY_RUNS times, so the CPU time of a tiny fetch rises above GNU time's
# hundredths of a second.
tiny_runs=(bash -c 'n=$1; shift; for _ in $(seq "$n"); do "$@" >/dev/null || exit 1; done' _ "$TINY_RUNS")

# Samples, every 0.1 s, the bytes received so far on every socket to port $1, as "T time" lines
# followed by ss's own lines.
sampler() {
    mkfifo "$work/tick"
    exec 7<>"$work/tick"
    while :; do
        echo "T $EPOCHREALTIME"
        ss -Htni "( dport = :$1 )" 2>/dev/null || true
        read -r -t 0.1 -u 7 _ || true
    done
}

# One limited run: label rate file. Appends "L label wall cpu peak-KiB average/limit highest/limit".
limited() {
    local label=$1 rate=$2 file=$3
    rm -f "$work/tick"
    sampler "$port" >"$work/samples.txt" &
    sampler_pid=$!
    timed "limit-$label" qlr-get "$file" "$QLR_GET" -n "$PARTS" --limit "$rate" -d "$work/out" --overwrite "$base/$file"
    kill "$sampler_pid"
    wait "$sampler_pid" 2>/dev/null || true
    sampler_pid=""
    local wall
    wall=$(awk 'END { print $4 }' "$results")
    # A socket's count is its last value seen; a socket gone since still counts with that value.
    awk -v limit="$(rate_bytes "$rate")" -v size="$(stat -c %s "$work/www/$file")" -v wall="$wall" -v label="$label" '
        function total(    s, k) { s = 0; for (k in last) s += last[k]; return s }
        $1 == "T" { if (n) b[n] = total(); t[++n] = $2; next }
        /^[A-Z]/ { sock = $4; next }
        match($0, /bytes_received:[0-9]+/) { v = substr($0, RSTART + 15, RLENGTH - 15) + 0; if (v > last[sock]) last[sock] = v }
        # Bytes at time x, read off the samples by linear interpolation.
        function at(x,    j) {
            for (j = 2; j < n && t[j] < x; j++) ;
            return b[j - 1] + (b[j] - b[j - 1]) * (x - t[j - 1]) / (t[j] - t[j - 1])
        }
        END {
            if (n) b[n] = total()
            # Second k is [start + k, start + k + 1), start being the last sample before the first
            # byte; the first second and a last partial one are left out.
            for (first = 1; first <= n && b[first] == 0; first++) ;
            start = t[first > 1 ? first - 1 : 1]
            best = "-"
            for (k = 1; start + k + 1 <= t[n]; k++) {
                r = at(start + k + 1) - at(start + k)
                if (best == "-" || r > best) best = r
            }
            print "L", label, size / wall / limit, best == "-" ? "-" : best / limit
        }' "$work/samples.txt" >>"$results"
}

for scenario in $SCENARIOS; do
    for run in $(seq "$RUNS"); do
        echo "$scenario run $run/$RUNS" >&2
        case $scenario in
        unthrottled)
            timed unthrottled qlr-get big.bin "$QLR_GET" -n "$PARTS" -d "$work/out" --overwrite "$base/big.bin"
            timed unthrottled aria2c big.bin "${aria[@]}" -k1M -o big.bin "$base/big.bin"
            timed unthrottled curl big.bin curl -sS -o "$work/out/big.bin" "$base/big.bin"
            cat "$work/www/big.bin" >/dev/null # its pages in cache, as nginx has them
            timed unthrottled cp big.bin cp "$work/www/big.bin" "$work/out/big.bin"
            ;;
        skewed)
            for tool in qlr-get aria2c; do
                touch "$work/nginx/skewed.log"
                from=$(($(wc -l <"$work/nginx/skewed.log") + 1))
                if [ "$tool" = qlr-get ]; then
                    timed skewed qlr-get skewed.bin "$QLR_GET" -n "$PARTS" -d "$work/out" --overwrite "$base/skewed/skewed.bin"
                else
                    timed skewed aria2c skewed.bin "${aria[@]}" -k1M -o skewed.bin "$base/skewed/skewed.bin"
                fi
                skew_check "$tool" "$from"
            done
            ;;
        throttled)
            timed throttled qlr-get throttled.bin "$QLR_GET" -n "$PARTS" -d "$work/out" --overwrite "$base/slow/throttled.bin"
            timed throttled aria2c throttled.bin "${aria[@]}" -k8M -o throttled.bin "$base/slow/throttled.bin"
            timed throttled curl throttled.bin curl -sS -o "$work/out/throttled.bin" "$base/slow/throttled.bin"
            ;;
        https)
            if [ "$ca_probe" = ok ]; then
                timed https qlr-get big.bin "$QLR_GET" -n "$PARTS" --ca-file "$tls/ca.crt" -d "$work/out" --overwrite "$tls_base/big.bin"
            fi
            timed https aria2c big.bin "${aria[@]}" -k1M --ca-certificate="$tls/ca.crt" -o big.bin "$tls_base/big.bin"
            timed https curl big.bin curl -sS --cacert "$tls/ca.crt" -o "$work/out/big.bin" "$tls_base/big.bin"
            ;;
        system)
            from=$(tls_mark)
            timed system qlr-get big.bin "$QLR_GET" -n "$PARTS" -d "$work/out" --overwrite "$tls_base/big.bin"
            tls_check "qlr-get -n $PARTS" "$from"
            from=$(tls_mark)
            timed system qlr-get-wide big.bin "$QLR_GET" -n $((2 * PARTS)) -d "$work/out" --overwrite "$tls_base/big.bin"
            tls_check "qlr-get -n $((2 * PARTS))" "$from"
            timed system curl big.bin curl -sS -o "$work/out/big.bin" "$tls_base/big.bin"
            timed tiny qlr-get tiny.bin "${tiny_runs[@]}" "$QLR_GET" -n "$PARTS" -d "$work/out" --overwrite "$tls_base/tiny.bin"
            timed tiny curl tiny.bin "${tiny_runs[@]}" curl -sS -o "$work/out/tiny.bin" "$tls_base/tiny.bin"
            ;;
        limit)
            [ "$limit_probe" = ok ] || break
            for entry in $LIMITS; do
                limited "$entry" "${entry%%:*}" "limit-${entry#*:}.bin"
            done
            ;;
        esac
    done
done

# ---- the table ----
# Median of field f over the result lines that start with the given words.
median() {
    awk -v k="$1" -v f="$2" 'index($0, k " ") == 1 { print $f }' "$results" | sort -g |
        awk '{ a[NR] = $1 } END { if (NR) print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}
range() {
    awk -v k="$1" -v f="$2" 'index($0, k " ") == 1 { print $f }' "$results" | sort -g |
        awk 'NR == 1 { lo = $1 } { hi = $1 } END { if (NR) printf "%.2f-%.2f", lo, hi }'
}
fmt() { [ -n "$2" ] && awk -v v="$2" "BEGIN { printf \"$1\", v }" || printf -- '-'; }
# tool row: label scenario tool
row() {
    local w c m
    w=$(median "R $2 $3" 4)
    [ -n "$w" ] || return 0
    c=$(median "R $2 $3" 5)
    m=$(median "R $2 $3" 6)
    printf '  %-34s %8s %12s %8s %9s\n' "$1" "$(fmt %.2f "$w")" "$(range "R $2 $3" 4)" "$(fmt %.2f "$c")" \
        "$(awk -v v="$m" 'BEGIN { printf "%.1f", v / 1024 }')"
}
# goal row: label value goal-text awk-condition-on-v
goal() {
    local verdict=-
    [ -n "$2" ] && verdict=$(awk -v v="$2" "BEGIN { print ($4) ? \"met\" : \"missed\" }")
    printf '  %-34s %8s   goal %-12s %s\n' "$1" "$(fmt %.2f "$2")" "$3" "$verdict"
}
ratio() { [ -n "$1" ] && [ -n "$2" ] && awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) print a / b }' || true; }

echo
echo "engine benchmark: medians of $RUNS runs, tools alternating, every output checked by SHA-256;"
echo "$PARTS connections for qlr-get and aria2c (-x$PARTS -s$PARTS); nginx on 127.0.0.1"
printf '  %-34s %8s %12s %8s %9s\n' "" "wall s" "range" "cpu s" "peak MiB"
if has unthrottled; then
    echo "${SIZE_MB} MiB unthrottled"
    row qlr-get unthrottled qlr-get
    row "aria2c -k1M" unthrottled aria2c
    row "curl, one stream" unthrottled curl
    row "cp of the same file (floor)" unthrottled cp
    q=$(median "R unthrottled qlr-get" 4)
    goal "qlr-get / cp, wall" "$(ratio "$q" "$(median "R unthrottled cp" 4)")" "<= 1.40" "v <= 1.4"
    goal "qlr-get / aria2c, wall" "$(ratio "$q" "$(median "R unthrottled aria2c" 4)")" "<= 0.40" "v <= 0.4"
    goal "qlr-get peak memory, MiB" "$(ratio "$(median "R unthrottled qlr-get" 6)" 1024)" "<= 32" "v <= 32"
fi
if has skewed; then
    sum=0
    for ((i = 0; i < PARTS; i++)); do sum=$((sum + $(rate_bytes "${skew_rates[i % 4]}"))); done
    floor=$(awk -v s="$SKEWED_MB" -v r="$sum" 'BEGIN { print s * 1048576 / r }')
    echo "${SKEWED_MB} MiB skewed: each new connection at the next of ${SKEW_RATES// /, } per second"
    row qlr-get skewed qlr-get
    row "aria2c -k1M" skewed aria2c
    printf '  %-34s %8s\n' "floor (size / sum of rates)" "$(fmt %.2f "$floor")"
    # nginx lets each request send one second's worth at once, which a tool gets again with every
    # request: with one request per connection the rates alone allow this.
    printf '  %-34s %8s\n' "nginx's floor, 1 request a connection" "$(fmt %.2f "$(awk -v f="$floor" 'BEGIN { print (f > 1) ? f - 1 : 0 }')")"
    q=$(median "R skewed qlr-get" 4)
    goal "qlr-get / floor" "$(ratio "$q" "$floor")" "<= 1.15" "v <= 1.15"
    goal "qlr-get / aria2c" "$(ratio "$q" "$(median "R skewed aria2c" 4)")" "< 1.00" "v < 1"
    for tool in qlr-get aria2c; do
        # The log's view: connections and requests per run, rates of the first connections, and
        # the rate each rate's connections were served at (bytes over their time open).
        awk -v tool="$tool" -v parts="$PARTS" -v rates="$SKEW_RATES" '
            $1 == "S" && $2 == tool {
                runs++; c[runs] = $3; q[runs] = $4
                spread = $5; for (i = 6; i <= NF; i++) spread = spread " " $i; s[spread]++
            }
            $1 == "P" && $2 == tool { b[$3] += $4; t[$3] += $5 }
            END {
                if (!runs) exit
                printf "  nginx log, %s: connections a run %s, requests %s\n", tool, list(c, runs), list(q, runs)
                for (k in s) printf "  nginx log, %s: first %d connections at %s in %d of %d runs\n", tool, parts, k, s[k], runs
                line = ""; k = split(rates, rate_list, " ")
                for (i = 1; i <= k; i++) {
                    r = rate_list[i]
                    if (r in b) line = line sprintf("%s %s %s", line == "" ? "" : ",", r, t[r] > 0 ? sprintf("%.2f", b[r] / t[r] / 1048576) : "at once")
                }
                printf "  nginx log, %s: MiB/s served per connection, by rate:%s\n", tool, line
            }
            function list(a, n,    i, out) { out = a[1]; for (i = 2; i <= n; i++) out = out "," a[i]; return out }
        ' "$results"
    done
fi
if has throttled; then
    echo "${THROTTLED_MB} MiB at 1 MiB/s per connection"
    row qlr-get throttled qlr-get
    row "aria2c -k8M" throttled aria2c
    row "curl, one stream" throttled curl
    goal "qlr-get / aria2c, wall" "$(ratio "$(median "R throttled qlr-get" 4)" "$(median "R throttled aria2c" 4)")" "<= 1.00" "v <= 1"
fi
if has https; then
    echo "${SIZE_MB} MiB over HTTPS (test CA made for this run)"
    if [ "$ca_probe" = ok ]; then
        row "qlr-get --ca-file" https qlr-get
    else
        echo "  qlr-get: skipped, no --ca-file yet ($ca_probe)"
    fi
    row "aria2c -k1M" https aria2c
    row "curl, one stream" https curl
    goal "qlr-get cpu / curl cpu" "$(ratio "$(median "R https qlr-get" 5)" "$(median "R https curl" 5)")" "<= 1.20" "v <= 1.2"
    others=$(printf '%s\n' "$(median "R https aria2c" 4)" "$(median "R https curl" 4)" | sort -g | head -n 1)
    goal "qlr-get wall / fastest other" "$(ratio "$(median "R https qlr-get" 4)" "$others")" "< 1.00" "v < 1"
fi
if has system; then
    echo "${SIZE_MB} MiB over HTTPS, the test CA in the system's trust store"
    row "qlr-get -n $PARTS" system qlr-get
    row "qlr-get -n $((2 * PARTS))" system qlr-get-wide
    row "curl, one stream" system curl
    c=$(median "R system curl" 5)
    goal "qlr-get -n $PARTS cpu / curl cpu" "$(ratio "$(median "R system qlr-get" 5)" "$c")" "<= 1.20" "v <= 1.2"
    goal "qlr-get -n $((2 * PARTS)) cpu / curl cpu" "$(ratio "$(median "R system qlr-get-wide" 5)" "$c")" "<= 1.20" "v <= 1.2"
    for label in "qlr-get -n $PARTS" "qlr-get -n $((2 * PARTS))"; do
        awk -v label="$label" '$1 == "H" && index($0, "H " label " ") == 1 { c = c sep $(NF - 1); r = r sep $NF; sep = "," }
            END { if (c != "") printf "  nginx log, %s: TLS connections a run %s, of them resumed %s\n", label, c, r }' "$results"
    done
    echo "2-byte file over HTTPS, system store, $TINY_RUNS fetches a run"
    row "qlr-get" tiny qlr-get
    row "curl" tiny curl
    goal "qlr-get cpu / curl cpu" "$(ratio "$(median "R tiny qlr-get" 5)" "$(median "R tiny curl" 5)")" "<= 2.00" "v <= 2"
fi
if has limit; then
    for entry in $LIMITS; do
        echo "qlr-get --limit ${entry%%:*} over ${entry#*:} MiB, unthrottled server"
        if [ "$limit_probe" != ok ]; then
            echo "  skipped, no --limit yet ($limit_probe)"
            continue
        fi
        row "qlr-get --limit ${entry%%:*}" "limit-$entry" qlr-get
        goal "average rate / limit" "$(median "L $entry" 3)" "0.95-1.05" "v >= 0.95 && v <= 1.05"
        worst=$(awk -v k="$entry" '$1 == "L" && $2 == k && $4 != "-" && (w == "" || $4 > w) { w = $4 } END { print w }' "$results")
        goal "highest second / limit (worst run)" "$worst" "<= 2.00" "v <= 2"
    done
fi
