#!/usr/bin/env bash
# Sets up everything and starts the program: the main window on the stand-in core. With no
# display it runs under Xvfb and saves a screenshot of the main window to build/screenshots/main.png.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh
# The program and the stand-in it starts; the tests are built by ./test.sh.
tools/build.sh velmoran
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/bin/velmoran "$@"
fi
mkdir -p build/screenshots
echo "No display: running under Xvfb and saving build/screenshots/main.png"
xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
  build/bin/velmoran "$@" & pid=$!
  sleep "${VELMORAN_SCREENSHOT_DELAY:-4}"
  import -window root build/screenshots/main.png || true
  kill $pid 2>/dev/null || true
  wait $pid 2>/dev/null || true
  build/bin/velmoran-simctl stop >/dev/null 2>&1 || true
' bash "$@"
echo "Saved build/screenshots/main.png"
