#!/bin/sh
# Runs a command on the current X display (Xvfb) with a window manager, as a desktop has one: the
# framework's windows read properties that only a window manager creates. twm places windows
# where their program asks, without waiting for a click.
#   with-window-manager.sh <command> [args...]
set -u
config=$(mktemp)
printf 'UsePPosition "on"\nRandomPlacement\nNoTitle\n' >"$config"
twm -f "$config" >/dev/null 2>&1 &
wm=$!
sleep 0.5
"$@"
status=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
rm -f "$config"
exit "$status"
