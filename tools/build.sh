#!/usr/bin/env bash
# Configures (once) and builds the tree into build/. Safe to run again: only what changed rebuilds.
#   tools/build.sh               the program, the stand-in, every test and fuzz replay
#   tools/build.sh TARGET...     only those (e.g. velmoran, benchmarks)
# VELMORAN_JOBS limits the parallel compile jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/velmoran-ccache}"
# Paths inside the tree are hashed relative to it, so every checkout of the tree shares the cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
# A tree configured when the precompiled headers were off and the test programs carried debug
# information keeps those cached values: it is switched to today's defaults once (README, build cost).
if ! grep -q '^VELMORAN_BUILD_DEFAULTS:INTERNAL=3$' build/CMakeCache.txt; then
  cmake -S . -B build -DVELMORAN_PCH=ON -DVELMORAN_TEST_DEBUG_INFO=OFF -DVELMORAN_TEST_TIMEOUT=900 -DVELMORAN_BUILD_DEFAULTS:INTERNAL=3 >/dev/null
fi
if [ $# -gt 0 ]; then
  cmake --build build -j"${VELMORAN_JOBS:-$(nproc)}" --target "$@"
else
  cmake --build build -j"${VELMORAN_JOBS:-$(nproc)}"
fi
