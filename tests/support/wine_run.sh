#!/bin/sh
# sh wine_run.sh claim|release DIR
# A build folder has one wine prefix, one wine session and one X server for it, so two test runs
# there at once (a landing and a run by hand) would end each other's: the second run's setup kills
# the session and the X server that the first one's windows are on. The run that set them up is
# named in DIR/run by its ctest's process id and start time (so a reused id does not count).
#   claim    fails, naming that run, while another live ctest holds the session; otherwise takes it
#   release  fails while another live ctest holds it (its session must stay); otherwise lets go
# Run outside ctest, both just succeed.
set -u
dir=$2
run_file=$dir/run

# "PID START" of the nearest ctest above this script, empty when there is none.
this_run() {
    pid=$PPID
    while [ "$pid" -gt 1 ] 2>/dev/null; do
        stat=$(cat "/proc/$pid/stat" 2>/dev/null) || return
        rest=${stat##*) }
        comm=${stat#*(}
        comm=${comm%) *}
        if [ "$comm" = ctest ]; then
            echo "$pid $(echo "$rest" | cut -d' ' -f20)"
            return
        fi
        pid=$(echo "$rest" | cut -d' ' -f2)
    done
}

# Whether "PID START" names a process that is still running.
alive() {
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    rest=${stat##*) }
    [ "$(echo "$rest" | cut -d' ' -f20)" = "$2" ]
}

me=$(this_run)
other=$(cat "$run_file" 2>/dev/null || true)
if [ -n "$other" ] && [ "$other" != "$me" ] && alive $other; then
    echo "another test run in this build folder (ctest, process ${other%% *}) is using its wine session;" \
        "run the Windows tests once it has ended" >&2
    exit 1
fi
case $1 in
claim)
    mkdir -p "$dir"
    if [ -n "$me" ]; then echo "$me" >"$run_file"; else rm -f "$run_file"; fi
    ;;
release)
    rm -f "$run_file"
    ;;
esac
