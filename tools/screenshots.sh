#!/usr/bin/env bash
# Pictures for checking the look, under Xvfb.
#   tools/screenshots.sh [build dir] [out dir]
#       the window frame: main window light and dark, a connection window with five tabs
#   tools/screenshots.sh remote [build dir] [out dir] [width height]
#       a remote window over the stand-in's picture of width x height (3840 2160 by default): its
#       toolbar, the open Display Settings menu, a message box and the quality monitor, light
#       and dark (remote_<state>_<theme>.png), each taken from the X server's screen
set -eu
if [ "${1:-}" = remote ]; then
  shift
  build=$(cd "${1:-build}" && pwd)
  out=${2:-$build/screenshots}
  pw=${3:-3840}
  ph=${4:-2160}
  mkdir -p "$out"
  out=$(cd "$out" && pwd)
  cmake --build "$build" --target velmoran_remote_screenshots velmoran-simcore velmoran-simctl
  peer=123456789
  for theme in light dark; do
    tmp=$(mktemp -d "${TMPDIR:-/tmp}/velmoran-shots.XXXXXX")
    mkdir -p "$tmp/config/velmoran-sim" "$tmp/runtime"
    chmod 700 "$tmp/runtime"
    # The stand-in's world: the peer with one display of that size, the stored theme, the
    # toolbar pinned (as a person who uses it leaves it).
    printf '{"peers":{"%s":{"displays":[{"x":0,"y":0,"width":%d,"height":%d}]}}}' "$peer" "$pw" "$ph" >"$tmp/world.json"
    printf '{"theme":"%s"}' "$theme" >"$tmp/config/velmoran-sim/local.json"
    printf '{"remoteMenubarState":"{\\"pin\\":true}"}' >"$tmp/config/velmoran-sim/fluxen.json"
    rc=0
    env XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/runtime" HOME="$tmp" QT_QPA_PLATFORM=xcb \
      VELMORAN_SIM_WORLD="$tmp/world.json" PATH="$build/bin:$PATH" \
      VELMORAN_SHOTS_OUT="$out" VELMORAN_SHOTS_THEME="$theme" VELMORAN_SHOTS_W=1600 VELMORAN_SHOTS_H=1000 \
      xvfb-run -a -s "-screen 0 1600x1000x24" "$build/bin/velmoran_remote_screenshots" || rc=$?
    env XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/runtime" "$build/bin/velmoran-simctl" stop >/dev/null 2>&1 || true
    rm -rf "$tmp"
    [ "$rc" = 0 ] || { echo "screenshots ($theme) failed: $rc" >&2; exit "$rc"; }
  done
  exit 0
fi
build=${1:-build}
out=${2:-$build/screenshots}
cmake --build "$build" --target velmoran_screenshots
xvfb-run -a -s "-screen 0 1280x800x24" "$build/bin/velmoran_screenshots" "$out"
