#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer)
# into build-asan/ (shared with tools/sanitize.sh) and runs each for the given seconds (default
# 30), from its seed corpus in fuzz/corpus/<target>/. A crash leaves its input in fuzz/crashes/ and fails the script.
#
#   tools/fuzz.sh [seconds per target] [target...]     e.g. tools/fuzz.sh 60 server_config
#
# VELMORAN_JOBS limits the parallel compile jobs (default: every core); VELMORAN_FUZZ_PARALLEL is
# how many targets run at once. VELMORAN_FUZZ_RUNS, when set, stops each target after that many
# inputs instead of after the time; with VELMORAN_FUZZ_SEED as well, each run tries the same
# inputs every time (CI: a run that passed on a tree passes again on it).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
secs="${1:-30}"
shift || true
tools/setup.sh
. tools/asan_tree.sh
asan_configure
dir=$asan_dir
cmake --build "$dir" -j"${VELMORAN_JOBS:-$(nproc)}" --target fuzz_all

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/fuzz_*.cpp; do
    t=$(basename "$f" .cpp)
    targets+=("${t#fuzz_}")
  done
fi

mkdir -p fuzz/crashes
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_stack_use_after_return=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# The same accepted leak reports as the sanitizer suite (only whole stacks inside system libraries).
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/tools/sanitize.lsan.supp:print_suppressions=0}"
failed=()
summary=()
# One target's run; its exit code goes to a file beside its log.
run_one() {
  local t=$1
  # A program of its own, or the batched program, which runs the target it is told of
  # (fuzz/CMakeLists.txt writes which).
  local prog
  prog=$(awk -v t="fuzz_$t" '$1 == t { print $2 }' "$dir/bin/fuzz_programs.txt")
  [ -n "$prog" ] || { echo "no fuzz target $t" > "$dir/fuzz-$t.log"; echo 2 > "$dir/fuzz-$t.rc"; return; }
  local bin="$dir/bin/$prog"
  export VELMORAN_FUZZ_TARGET="fuzz_$t"
  local seeds="fuzz/corpus/$t"
  local work="$dir/corpus/$t"   # what the run adds stays out of the repository
  mkdir -p "$work" "$seeds"
  # -timeout: one input taking a minute is a hang; less trips on a machine that is busy.
  local args=(-max_total_time="$secs" -timeout=60 -rss_limit_mb=3072 -print_final_stats=1
        -artifact_prefix="$root/fuzz/crashes/$t-")
  if [ -n "${VELMORAN_FUZZ_RUNS:-}" ]; then
    args=(-runs="$VELMORAN_FUZZ_RUNS" "${args[@]:1}")
  fi
  [ -n "${VELMORAN_FUZZ_SEED:-}" ] && args+=(-seed="$VELMORAN_FUZZ_SEED")
  [ -f "fuzz/dict/$t.dict" ] && args+=(-dict="fuzz/dict/$t.dict")
  # Extra options of a target, one a line, each with its reason in a comment.
  if [ -f "fuzz/options/$t" ]; then
    while read -r opt; do
      opt="${opt%%#*}"; opt="${opt// /}"
      [ -n "$opt" ] && args+=("$opt")
    done < "fuzz/options/$t"
  fi
  local rc=0
  # Inputs that once crashed (fuzz/regressions/<target>/) are run with the seeds before any new one.
  local dirs=("$work" "$seeds")
  [ -d "fuzz/regressions/$t" ] && dirs+=("fuzz/regressions/$t")
  "$bin" "${args[@]}" "${dirs[@]}" > "$dir/fuzz-$t.log" 2>&1 || rc=$?
  echo $rc > "$dir/fuzz-$t.rc"
}

# Targets run side by side, VELMORAN_FUZZ_PARALLEL at a time. A timed run defaults to half the
# cores, so each keeps its pace (and its -timeout does not trip on a crowded machine); a run of a
# fixed number of inputs does the same work at any pace, and takes every core.
if [ -n "${VELMORAN_FUZZ_RUNS:-}" ]; then
  parallel_default=$(nproc)
else
  parallel_default=$(( ($(nproc) + 1) / 2 ))
fi
parallel="${VELMORAN_FUZZ_PARALLEL:-$parallel_default}"
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do sleep 1; done
  echo "== fuzz_$t (${secs}s)"
  rm -f "$dir/fuzz-$t.rc"
  run_one "$t" &
done
wait

for t in "${targets[@]}"; do
  log="$dir/fuzz-$t.log"
  rc=$(cat "$dir/fuzz-$t.rc" 2>/dev/null || echo 1)
  # A run that ended before its first report has none of these lines: that is not the script's end.
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1 || true)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1 || true)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2 || true)
  summary+=("$(printf '%-20s runs %-10s exec/s %-8s cov %s' "$t" "${runs:-?}" "${speed:-?}" "${cov:-?}")")
  if [ "$rc" -ne 0 ]; then
    failed+=("$t")
    echo "fuzz_$t failed (exit $rc); its log: $log"
    grep -E 'ERROR|SUMMARY|Test unit written|runtime error' "$log" | head -20 || true
  fi
done
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -ne 0 ]; then
  echo "tools/fuzz.sh: crashes in: ${failed[*]} (inputs in fuzz/crashes/)" >&2
  exit 1
fi
echo "tools/fuzz.sh: nothing found"
