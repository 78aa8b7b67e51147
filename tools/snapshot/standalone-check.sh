#!/usr/bin/env bash
# Opens the standalone app under a virtual display, clicks mode key C and the on/off key, drags
# both knobs, and checks on screenshots that the panel shows and reacts. Writes the screenshots
# to <build>/snapshots/standalone-*.png. Needs xvfb-run, xdotool and ImageMagick.
#   tools/snapshot/standalone-check.sh [build-dir]
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
app="$build/Tonic_artefacts/Release/Standalone/Nodewell Tonic"
[ -x "$app" ] || { echo "standalone check: $app not built"; exit 1; }
mkdir -p "$build/snapshots"

if [ -z "${TONIC_IN_XVFB:-}" ]; then
  TONIC_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$build"
fi

"$app" >/dev/null 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
sleep 6

# The editor sits at the bottom of the window, centred, at 880 x 550 units (1x).
eval "$(xdotool getwindowgeometry --shell "$(xdotool search --name 'Nodewell Tonic' | head -1)")"
ox=$((X + (WIDTH - 880) / 2 - 2))
oy=$((Y + HEIGHT - 553))

shot() { import -window root "$build/snapshots/standalone-$1.png"; }
# Brightness 0..100 of the screen pixel at editor point (x, y) in screenshot $1.
luma() { convert "$build/snapshots/standalone-$1.png" -crop "1x1+$((ox + $2))+$((oy + $3))" -format '%[fx:int(100*luma)]' info:; }
fail=0
expect() { if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; fail=1; fi; }

shot start
expect "key A lit at start" "[ $(luma start 310 436) -gt 60 ] && [ $(luma start 455 436) -lt 40 ]"
expect "on/off key shows ON" "[ $(luma start 150 425) -gt 60 ]"

xdotool mousemove $((ox + 474)) $((oy + 450)) click 1
sleep 0.4
xdotool mousemove $((ox + 170)) $((oy + 443)) click 1
sleep 0.4
xdotool mousemove $((ox + 436)) $((oy + 227)) mousedown 1
for _ in $(seq 1 20); do xdotool mousemove_relative -- 0 -4; sleep 0.02; done
xdotool mouseup 1
xdotool mousemove $((ox + 699)) $((oy + 433)) mousedown 1
for _ in $(seq 1 10); do xdotool mousemove_relative -- 0 -4; sleep 0.02; done
xdotool mouseup 1
xdotool mousemove $((ox + 620)) $((oy + 300))
sleep 1
shot after

expect "key C lit after its click, key A dark" "[ $(luma after 455 436) -gt 60 ] && [ $(luma after 310 436) -lt 40 ]"
expect "on/off key dark (OFF) after its click" "[ $(luma after 150 425) -lt 40 ]"
knob="220x220+$((ox + 326))+$((oy + 117))"
tmp=$(mktemp -d)
convert "$build/snapshots/standalone-start.png" -crop "$knob" +repage "$tmp/a.png"
convert "$build/snapshots/standalone-after.png" -crop "$knob" +repage "$tmp/b.png"
changed=$(compare -metric AE -fuzz 10% "$tmp/a.png" "$tmp/b.png" null: 2>&1 || true)
rm -rf "$tmp"
expect "Amount knob turned (indicator moved)" "[ ${changed%%.*} -gt 100 ]"

echo "screenshots: $build/snapshots/standalone-start.png, standalone-after.png"
exit $fail
