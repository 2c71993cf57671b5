#!/bin/sh
# Takes docs/screenshot.png and docs/screenshot-editing.png (the preview and the grid's menu):
# builds the screenshot helper and runs it on a private Xvfb display, under openbox when it is
# installed so that the windows have their frames and captions.
# Usage: app/tools/screenshot.sh [BUILD_DIR]   (from the source tree; default build/)
set -eu
build=${1:-build}
ninja -C "$build" morvane_screenshot
work=$(mktemp -d)
display=:97
xvfb=
wm=
trap 'kill $wm $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT

# shoot SCREEN-SIZE ARGUMENTS...: one run of the helper on a fresh display of that size (the
# pointer rests at its centre).
shoot() {
    size=$1
    shift
    Xvfb "$display" -screen 0 "${size}x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
    xvfb=$!
    sleep 1
    if command -v openbox >/dev/null; then
        DISPLAY=$display openbox >"$work/wm.log" 2>&1 &
        wm=$!
        sleep 1
    fi
    DISPLAY=$display QT_QPA_PLATFORM=xcb "$build/bin/morvane_screenshot" "$@"
    kill $wm $xvfb 2>/dev/null || true
    wait $wm $xvfb 2>/dev/null || true
    xvfb=
    wm=
}

shoot 640x560 docs/screenshot.png "$work"
shoot 960x640 --editing docs/screenshot-editing.png "$work"
echo "wrote docs/screenshot.png and docs/screenshot-editing.png"
