#!/bin/sh
# Runs a command on the current X display (Xvfb) with a window manager, as a desktop has one: the
# framework's windows read properties that only a window manager creates, so the command starts
# once twm has made them. twm places windows where their program asks, without waiting for a
# click.
#   with-window-manager.sh <command> [args...]
set -u
config=$(mktemp)
printf 'UsePPosition "on"\nRandomPlacement\nNoTitle\n' >"$config"
twm -f "$config" >/dev/null 2>&1 &
wm=$!
tries=0
until xlsatoms -name WM_STATE 2>/dev/null | grep -q WM_STATE; do
    tries=$((tries + 1))
    if [ "$tries" -gt 200 ]; then
        echo "with-window-manager: twm did not start" >&2
        kill "$wm" 2>/dev/null
        rm -f "$config"
        exit 1
    fi
    sleep 0.05
done
"$@"
status=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
rm -f "$config"
exit "$status"
