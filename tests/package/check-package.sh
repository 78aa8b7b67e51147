#!/usr/bin/env bash
# The Debian package as a user gets it: lintian finds no error, and the files unpacked into a
# scratch root work from there: tonic-render renders a file, lv2info describes the installed LV2
# bundle, and the VST3 bundle and man pages are where they belong.
#   tests/package/check-package.sh <package.deb> <scratch dir>
set -euo pipefail
deb="$1"
scratch="$2"

set +e
report="$(lintian --fail-on error --tag-display-limit 0 "$deb" 2>&1)"
status=$?
set -e
grep -v "^running with root privileges" <<<"$report" || true
if [ "$status" -ne 0 ]; then
    echo "package: lintian reports errors"
    exit 1
fi

rm -rf "$scratch"
mkdir -p "$scratch"
scratch="$(cd "$scratch" && pwd)" # LV2_PATH takes absolute folders only
dpkg -x "$deb" "$scratch/root"
root="$scratch/root"
for path in "usr/lib/lv2/Nodewell Tonic.lv2/manifest.ttl" "usr/lib/lv2/Nodewell Tonic.lv2/dsp.ttl" \
    "usr/lib/vst3/Nodewell Tonic.vst3/Contents/x86_64-linux/Nodewell Tonic.so" usr/bin/nodewell-tonic \
    usr/bin/tonic-render usr/share/man/man1/tonic-render.1.gz usr/share/doc/nodewell-tonic/copyright; do
    if [ ! -e "$root/$path" ]; then
        echo "package: /$path is missing"
        exit 1
    fi
done
# The CLAP is packaged when the build has it.
if grep -q '^TONIC_CLAP_EXTENSIONS_DIR:PATH=.' "$(dirname "$deb")/CMakeCache.txt" 2>/dev/null &&
    [ ! -e "$root/usr/lib/clap/Nodewell Tonic.clap" ]; then
    echo "package: /usr/lib/clap/Nodewell Tonic.clap is missing"
    exit 1
fi
dpkg-deb --field "$deb" Depends | grep -q "libc6" || {
    echo "package: no computed dependencies"
    exit 1
}

# A second of stereo noise through the installed renderer: same length out, and not silent.
sox -n -r 48000 -c 2 -b 24 "$scratch/in.wav" synth 1 pinknoise vol 0.3
"$root/usr/bin/tonic-render" --mode C --amount 80 --no-tail --quiet "$scratch/in.wav" "$scratch/out.wav"
[ "$(soxi -s "$scratch/out.wav")" = "$(soxi -s "$scratch/in.wav")" ] || {
    echo "package: rendered length differs"
    exit 1
}
rms="$(sox "$scratch/out.wav" -n stat 2>&1 | awk '/RMS +amplitude/ {print $3}')"
awk -v r="$rms" 'BEGIN { exit !(r > 0.01) }' || {
    echo "package: rendered output is silent (RMS $rms)"
    exit 1
}

# The installed LV2 bundle, found by a host tool through LV2_PATH.
info="$(LV2_PATH="$root/usr/lib/lv2:/usr/lib/lv2" lv2info https://nodewell.audio/plugins/tonic)"
grep -q "Bundle: *file://$root/usr/lib/lv2/Nodewell%20Tonic.lv2" <<<"$info" || {
    echo "package: lv2info did not find the installed bundle"
    echo "$info" | head -20
    exit 1
}
grep -q "Name: *Nodewell Tonic" <<<"$info"
echo "package: $(basename "$deb") is lintian-clean and works from $root"
