#!/bin/sh
# sh wine_test.sh DISPLAY_FILE WINE PROGRAM.exe LOG [ARGS...]
# Runs a Qt Test program built for Windows under wine on the X server named in DISPLAY_FILE (see
# xvfb_fixture.sh), so that wine has a display driver even where the test draws offscreen
# (without one, wine's windows fail and some programs never end). Qt Test's log does not reach a
# pipe under wine (it takes the process for one without a console), so it is written to LOG and
# shown afterwards; the exit status is the program's.
set -u
display_file=$1
wine=$2
program=$3
log=$4
shift 4
rm -f "$log"
DISPLAY=$(cat "$display_file") || exit 1
export DISPLAY
"$wine" "$program" -o "Z:$log,txt" "$@"
rc=$?
cat "$log" 2>/dev/null
exit $rc
