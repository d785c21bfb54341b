#!/bin/sh
# sh xvfb_fixture.sh start|stop DIR
# The X server that the Windows test programs share under wine (wine's desktop process stays on
# the display it started with, so they all get the same one): start leaves it running with its
# process id in DIR/xvfb.pid and its display in DIR/display; stop ends it by that id. Xvfb picks
# a free display itself, so build folders testing at the same time never meet.
set -eu
dir=$2
case $1 in
start)
    mkdir -p "$dir"
    if [ -f "$dir/xvfb.pid" ] && kill -0 "$(cat "$dir/xvfb.pid")" 2>/dev/null; then
        kill "$(cat "$dir/xvfb.pid")"
    fi
    rm -f "$dir/xvfb.pid" "$dir/display" "$dir/displayfd"
    mkfifo "$dir/displayfd"
    # Detached from the test that starts it, which ends at once.
    setsid Xvfb -displayfd 3 -screen 0 2560x1440x24 -nolisten tcp 3>"$dir/displayfd" </dev/null >/dev/null 2>&1 &
    echo $! >"$dir/xvfb.pid"
    read -r display <"$dir/displayfd"
    rm -f "$dir/displayfd"
    [ -n "$display" ] || { echo "Xvfb did not start" >&2; exit 1; }
    echo ":$display" >"$dir/display"
    echo "Xvfb on :$display"
    ;;
stop)
    if [ -f "$dir/xvfb.pid" ]; then
        kill "$(cat "$dir/xvfb.pid")" 2>/dev/null || true
        rm -f "$dir/xvfb.pid" "$dir/display"
    fi
    ;;
esac
