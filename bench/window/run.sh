#!/usr/bin/env bash
# Window benchmark: start-up time and memory with 1,000, 10,000 and 100,000 history records, the
# cost of one refresh tick with 20 active rows, and the CPU time of 50 adds in a burst until the
# history is on disk. Offscreen; 5 runs each (RUNS), medians printed.
#   bash bench/window/run.sh [BUILD_DIR]
set -euo pipefail
build=${1:-$(cd "$(dirname "$0")/../.." && pwd)/build}
# The program reads its icons and stylesheets from the resources beside it.
ninja -C "$build" qlr_window_bench qlr_resources >/dev/null
bench="$build/bin/qlr_window_bench"
export QT_QPA_PLATFORM=offscreen
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
runs=${RUNS:-5}
sizes=${SIZES:-1000 10000 100000}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
field() { sed -n "s/.*$1=\([0-9.-]*\).*/\1/p"; }

printf '%-10s %18s %21s %10s %14s\n' records main_to_shown_ms process_to_shown_ms rss_mib peak_rss_mib
for n in $sizes; do
    export HOME="$scratch/h$n" APPDATA="$scratch/h$n/appdata"
    mkdir -p "$HOME"
    "$bench" prepare "$n"
    out=$(for i in $(seq "$runs"); do "$bench" startup 2>/dev/null; done)
    printf '%-10s %18s %21s %10s %14s\n' "$n" \
        "$(field main_to_shown_ms <<<"$out" | median)" "$(field process_to_shown_ms <<<"$out" | median)" \
        "$(field rss_mib <<<"$out" | median)" "$(field peak_rss_mib <<<"$out" | median)"
done
echo
for n in $sizes; do
    export HOME="$scratch/h$n" APPDATA="$scratch/h$n/appdata"
    "$bench" tick 20 2>/dev/null
done
echo
printf '%-10s %6s %14s %20s %7s %22s %10s\n' records adds cpu_adds_ms cpu_until_saved_ms writes first_write_after_ms \
    rss_mib
for n in $sizes; do
    export HOME="$scratch/h$n" APPDATA="$scratch/h$n/appdata"
    out=$(for i in $(seq "$runs"); do "$bench" prepare "$n" && "$bench" adds 50 2>/dev/null; done)
    printf '%-10s %6s %14s %20s %7s %22s %10s\n' "$n" 50 \
        "$(field cpu_adds_ms <<<"$out" | median)" "$(field cpu_until_saved_ms <<<"$out" | median)" \
        "$(field writes <<<"$out" | median)" "$(field first_write_after_ms <<<"$out" | median)" \
        "$(field rss_mib <<<"$out" | median)"
done
