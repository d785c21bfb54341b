#!/bin/sh
# Runs a command beside its own unlocked Secret Service: gnome-keyring in a throw-away home, on the
# session bus that dbus-run-session made for this script. Ends the keyring daemon it started.
set -eu
home=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    rm -rf "$home"
}
trap cleanup EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# --unlock reads the new login keyring's password from standard input.
printf 'keyring password of the test' | gnome-keyring-daemon --foreground --unlock --components=secrets \
    >"$home/keyring.log" 2>&1 &
pid=$!
i=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.freedesktop.secrets 2>/dev/null | grep -q true; do
    i=$((i + 1))
    if [ "$i" -gt 200 ]; then
        echo "the Secret Service did not start:" >&2
        cat "$home/keyring.log" >&2
        exit 1
    fi
    sleep 0.05
done
"$@"
