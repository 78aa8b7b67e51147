#!/usr/bin/env bash
# Starts the standalone app inside a virtual display (started with -noreset, so the atoms made
# below outlive the short-lived client that makes them), closes its window as a user would, and
# requires a clean exit (status 0, in time, no framework assertion). Run through xvfb-run.
#   standalone-smoke.sh APP CLOSER
set -u
app="$1"
closer="$2"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT

# Fresh settings: the app keeps its audio set-up in the user's settings folder.
export HOME="$(mktemp -d)"
"$closer" --intern || { echo "standalone: no display"; exit 1; }
"$app" >"$log" 2>&1 &
pid=$!

if ! "$closer" "Nodewell Tonic" 30; then
    kill -KILL "$pid" 2>/dev/null
    echo "standalone: the window never appeared"; cat "$log"; exit 1
fi
for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"
    echo "standalone: still running 10 s after its window was closed"; cat "$log"; exit 1
fi
wait "$pid"
status=$?
if [ "$status" -ne 0 ]; then
    echo "standalone: exit status $status"; cat "$log"; exit 1
fi
if grep -qi "assert\|segmentation\|leaked" "$log"; then
    echo "standalone: problems reported"; cat "$log"; exit 1
fi
echo "standalone: started, showed its window and quit cleanly"
