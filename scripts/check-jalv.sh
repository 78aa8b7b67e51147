#!/usr/bin/env bash
# Manual check of the LV2 bundle in jalv, a real LV2 host, on JACK's dummy backend under Xvfb:
# clicks the editor's on/off key twice and lists what the plug-in told the host. Expected: one
# value per parameter after instantiation, then "bypass = 1" and "bypass = 0", nothing else, and
# the key dark ("OFF") after the first click. Screenshots go to the work folder.
#   scripts/check-jalv.sh [LV2_DIR] [WORK]
set -euo pipefail
lv2_dir="$(realpath "${1:-build/Tonic_artefacts/Release/LV2}")"
work="${2:-build/jalv-check}"
uri="https://nodewell.audio/plugins/tonic"
mkdir -p "$work"
display=":$((90 + RANDOM % 9))"
server="tonic-check-$$"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

Xvfb "$display" -screen 0 1600x1200x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
sleep 1
DISPLAY="$display" twm >"$work/twm.log" 2>&1 &
pids+=($!)
jackd --no-realtime -n "$server" -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 &
pids+=($!)
sleep 2

export DISPLAY="$display" JACK_DEFAULT_SERVER="$server"
LV2_PATH="$lv2_dir:/usr/lib/lv2" stdbuf -oL -eL jalv.gtk3 --dump "$uri" >"$work/jalv.log" 2>&1 &
pids+=($!)
sleep 4
window=$(xdotool search --name "Nodewell Tonic" | head -1)
# The key's centre in editor units (134 + 81/2, 410 + 67/2), below jalv's menu bar.
read -r wx wy < <(xdotool getwindowgeometry "$window" | awk '/Position/ { split($2, p, ","); print p[1], p[2] }')
menu=$(( $(xdotool getwindowgeometry "$window" | awk '/Geometry/ { split($2, g, "x"); print g[2] }') - 550 ))
for click in 1 2; do
    xdotool mousemove $((wx + 175)) $((wy + menu + 444)) click 1
    sleep 1.5
    import -window root "$work/after-click-$click.png"
done

sets=$(grep -c "a patch:Set" "$work/jalv.log" || true)
echo "plug-in => host patch:Set messages: $sets"
grep -A2 "a patch:Set" "$work/jalv.log" | awk -F'[:>"]' '/property/ { p = $(NF-1) } /value/ { print "  " p " = " $3 }'
echo "overflow reports: $(grep -c overflow "$work/jalv.log" || true); screenshots in $work"
