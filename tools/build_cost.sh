#!/usr/bin/env bash
# What a cold start costs: a fresh clone of the committed tree, no compiler cache, pinned to two
# cores. Times the build and the plain suite of ./test.sh, and then the whole of .ci/run in a
# second fresh clone, each with its wall time and the CPU time of everything it ran, printed as a
# table (and written to <work>/cost.tsv).
#
#   tools/build_cost.sh [work folder]      (default: a new folder under ${TMPDIR:-/tmp})
#
# VELMORAN_COST_CPUS   the cores to pin to, as taskset takes them (default "0,1")
# VELMORAN_COST_STEPS  which steps to time, of "build suite ci" (default: all three)
# VELMORAN_COST_TARGETS  builds only these targets instead of the whole tree (a quick try of the
#                      script itself); VELMORAN_COST_TESTS is a ctest -R regex for the suite.
# The whole run takes hours on two cores and keeps them busy: run it on a machine that is
# otherwise quiet, or on cores nobody else uses.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
cpus="${VELMORAN_COST_CPUS:-0,1}"
steps="${VELMORAN_COST_STEPS:-build suite ci}"
work="${1:-$(mktemp -d "${TMPDIR:-/tmp}/velmoran-cost.XXXXXX")}"
mkdir -p "$work"
work=$(cd "$work" && pwd)
ncpu=$(awk -F, '{ n = 0; for (i = 1; i <= NF; ++i) { if (split($i, r, "-") == 2) n += r[2] - r[1] + 1; else ++n } print n }' <<<"$cpus")

tools/setup.sh
command -v taskset >/dev/null || { echo "build_cost.sh: taskset is missing (util-linux)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "build_cost.sh: /usr/bin/time is missing (package time)" >&2; exit 1; }

# Nothing from any compiler cache, and no cache filled by the measurement either.
export CCACHE_DISABLE=1
export VELMORAN_JOBS=$ncpu
results="$work/cost.tsv"
: >"$results"

# Runs "$@" pinned to the cores; appends "<step>\t<wall s>\t<cpu s>\t<exit code>" to the table.
timed() {
  local step=$1
  shift
  local t="$work/$step.time" rc=0
  echo "== $step: $*" >&2
  /usr/bin/time -f '%e %U %S' -o "$t" taskset -c "$cpus" "$@" >"$work/$step.log" 2>&1 || rc=$?
  # time(1) writes a note before its figures when the command failed: the last line holds them.
  read -r wall user sys < <(tail -1 "$t")
  printf '%s\t%s\t%s\t%s\n' "$step" "$wall" "$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.1f", u + s }')" "$rc" >>"$results"
  return 0
}

# The tree measured: the commit checked out at the start (the checkout may move on meanwhile).
measured=$(git rev-parse --short HEAD)

fresh_clone() {
  rm -rf "$1"
  git clone -q --no-hardlinks "$src" "$1"
  git -C "$1" checkout -q "$measured"
}

build_args=()
if [ -n "${VELMORAN_COST_TARGETS:-}" ]; then
  # shellcheck disable=SC2206
  build_args=(--target ${VELMORAN_COST_TARGETS})
fi
suite_args=()
[ -n "${VELMORAN_COST_TESTS:-}" ] && suite_args=(-R "$VELMORAN_COST_TESTS")

if [[ " $steps " == *" build "* || " $steps " == *" suite "* ]]; then
  fresh_clone "$work/tree"
  cd "$work/tree"
  # ./test.sh's two parts, timed apart: tools/build.sh, then the suite as it runs it.
  if [[ " $steps " == *" build "* ]]; then
    timed build bash -c 'cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null && cmake --build build -j"$VELMORAN_JOBS" "$@"' \
      build "${build_args[@]}"
  fi
  if [[ " $steps " == *" suite "* ]]; then
    timed suite xvfb-run -a -s "-screen 0 1600x1000x24" ctest --test-dir build --output-on-failure -j"$((ncpu + 2))" "${suite_args[@]}"
  fi
  cd "$src"
fi
if [[ " $steps " == *" ci "* ]]; then
  fresh_clone "$work/ci-tree"
  timed ci "$work/ci-tree/.ci/run"
fi

fmt() { awk -v s="$1" 'BEGIN { printf "%dm%02ds", int(s / 60), int(s) % 60 }'; }
printf '\n%-10s %10s %12s  %s\n' "step" "wall" "cpu" "result  (cores $cpus, no compiler cache, $measured)"
while IFS=$'\t' read -r step wall cpu rc; do
  printf '%-10s %10s %12s  %s\n' "$step" "$(fmt "$wall")" "$(fmt "$cpu")" "$([ "$rc" = 0 ] && echo passed || echo "failed ($rc): $work/$step.log")"
done <"$results"
