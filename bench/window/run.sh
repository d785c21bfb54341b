#!/usr/bin/env bash
# Window benchmark: start-up time and memory with 1,000 and 10,000 history records, and the cost
# of one refresh tick with 20 active rows. Offscreen; 5 runs each, medians printed.
#   bash bench/window/run.sh [BUILD_DIR]
set -euo pipefail
build=${1:-$(cd "$(dirname "$0")/../.." && pwd)/build}
ninja -C "$build" qlr_window_bench >/dev/null
bench="$build/bin/qlr_window_bench"
export QT_QPA_PLATFORM=offscreen
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
runs=${RUNS:-5}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p"; }

printf '%-10s %18s %21s %10s %14s\n' records main_to_shown_ms process_to_shown_ms rss_mib peak_rss_mib
for n in 1000 10000; do
    export HOME="$scratch/h$n" APPDATA="$scratch/h$n/appdata"
    mkdir -p "$HOME"
    "$bench" prepare "$n"
    out=$(for i in $(seq "$runs"); do "$bench" startup 2>/dev/null; done)
    printf '%-10s %18s %21s %10s %14s\n' "$n" \
        "$(field main_to_shown_ms <<<"$out" | median)" "$(field process_to_shown_ms <<<"$out" | median)" \
        "$(field rss_mib <<<"$out" | median)" "$(field peak_rss_mib <<<"$out" | median)"
done
echo
for n in 1000 10000; do
    export HOME="$scratch/h$n" APPDATA="$scratch/h$n/appdata"
    "$bench" tick 20 2>/dev/null
done
