#!/usr/bin/env bash
# Builds the screenshot program and runs it under Xvfb: tools/screenshots.sh [build dir] [out dir]
set -eu
build=${1:-build}
out=${2:-$build/screenshots}
cmake --build "$build" --target velmoran_screenshots
xvfb-run -a -s "-screen 0 1280x800x24" "$build/bin/velmoran_screenshots" "$out"
