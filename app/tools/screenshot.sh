#!/bin/sh
# Takes docs/screenshot.png: builds the screenshot helper and runs it on a private Xvfb display,
# under openbox when it is installed so that the window has its frame and caption.
# Usage: app/tools/screenshot.sh [BUILD_DIR]   (from the source tree; default build/)
set -eu
build=${1:-build}
ninja -C "$build" morvane_screenshot
work=$(mktemp -d)
display=:97
Xvfb "$display" -screen 0 640x560x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
wm=
trap 'kill $wm "$xvfb" 2>/dev/null || true; rm -rf "$work"' EXIT
sleep 1
if command -v openbox >/dev/null; then
    DISPLAY=$display openbox >"$work/wm.log" 2>&1 &
    wm=$!
    sleep 1
fi
DISPLAY=$display QT_QPA_PLATFORM=xcb "$build/bin/morvane_screenshot" docs/screenshot.png "$work"
echo "wrote docs/screenshot.png"
