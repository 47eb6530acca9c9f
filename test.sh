#!/usr/bin/env bash
# Sets up everything, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh
tools/build.sh
# Tests that need a real X server run under Xvfb; the rest are offscreen. Most of a test's time
# is spent waiting on windows, timers and the stand-in, not computing: two more at a time than
# there are cores (twice as many on two cores). VELMORAN_TEST_JOBS sets another number.
xvfb-run -a -s "-screen 0 1600x1000x24" ctest --test-dir build --output-on-failure \
  -j"${VELMORAN_TEST_JOBS:-$(($(nproc) + 2))}" "$@"
