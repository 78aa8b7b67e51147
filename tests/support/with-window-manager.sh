#!/bin/sh
# Runs a command on the current X display (Xvfb) with a window manager, as a desktop has one: the
# framework's windows read properties whose names only a window manager creates (a bare display
# lacks them and the framework stops on the first read). twm makes the older ones; the names of
# the newer window-manager hints, which twm does not use, are made here as a desktop's manager
# would. twm places windows where their program asks, without waiting for a click.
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
for hint in _NET_WM_STATE _NET_WM_STATE_HIDDEN _NET_WM_STATE_FULLSCREEN _NET_WM_WINDOW_TYPE _NET_WM_PING \
    _NET_FRAME_EXTENTS _NET_WORKAREA; do
    xprop -root -f TONIC_WM_HINT 32a -set TONIC_WM_HINT "$hint" # an atom value: the name is made
done
"$@"
status=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
rm -f "$config"
exit "$status"
