#!/bin/sh
# Makes docs/animation.gif, the README's animated picture: the screenshot's demo animation
# written by morvane-cli animate. No display needed.
# Usage: app/tools/animation.sh [BUILD_DIR]   (from the source tree; default build/)
set -eu
build=${1:-build}
ninja -C "$build" morvane_screenshot morvane-cli
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
QT_QPA_PLATFORM=offscreen "$build/bin/morvane_screenshot" --demo "$work"
"$build/bin/morvane-cli" animate --fps 4 --scale 3 "$work/sunrise.pca" docs/animation.gif
echo "wrote docs/animation.gif"
