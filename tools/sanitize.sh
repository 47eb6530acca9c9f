#!/usr/bin/env bash
# Builds the tree with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/ (shared
# with tools/fuzz.sh) and runs every test program there as ./test.sh runs them. Clean means no
# sanitizer report from any process of the run (test programs, windows they start, the stand-in
# service): every report is also written to build-asan/reports/, and any file there fails it.
#
#   tools/sanitize.sh [ctest arguments...]     e.g. tools/sanitize.sh -R 'window_host|bridge'
#
# Every test program runs with the leak check on: objects that go end the work waiting on them
# (dialogs dismissed, reads failed, pauses cut short) and tests let those endings run before they
# end. ASAN_EXTRA adds sanitizer options (ASAN_EXTRA=fast_unwind_on_malloc=0 gives full stacks).
#
# VELMORAN_JOBS limits the parallel compile and test jobs (default: every core).
# VELMORAN_SANITIZE_TARGETS (space-separated) builds only those targets (and what they need)
# instead of the whole tree: for a run limited with -R.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
tools/setup.sh
jobs="${VELMORAN_JOBS:-$(nproc)}"
. tools/asan_tree.sh
asan_configure
dir=$asan_dir
if [ -n "${VELMORAN_SANITIZE_TARGETS:-}" ]; then
  # shellcheck disable=SC2086
  cmake --build "$dir" -j"$jobs" --target $VELMORAN_SANITIZE_TARGETS
else
  cmake --build "$dir" -j"$jobs"
fi

reports="$root/$dir/reports"
rm -rf "$reports"
mkdir -p "$reports"
# Every process writes its reports to a file of its own there (name and process id).
export ASAN_OPTIONS="log_path=$reports/asan:suppressions=$root/tools/sanitize.asan.supp:detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0:strict_string_checks=1:check_initialization_order=1${ASAN_EXTRA:+:$ASAN_EXTRA}"
export UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1:halt_on_error=1:suppressions=$root/tools/sanitize.ubsan.supp"
export LSAN_OPTIONS="suppressions=$root/tools/sanitize.lsan.supp:print_suppressions=0"
# The program's own timing is slower under the sanitizers; the stand-in service lingers longer
# between test steps so it is not restarted for each.
export VELMORAN_SIM_LINGER_MS="${VELMORAN_SIM_LINGER_MS:-3000}"
# and a window just started answers its first inter-window calls only once it has built its page,
# which here may take longer than the 5 s a window is given.
export VELMORAN_WINDOW_CALL_TIMEOUT_MS="${VELMORAN_WINDOW_CALL_TIMEOUT_MS:-30000}"
# Qt's own bound on one test function (five minutes) would cut a slow case short before the
# program's bound (VELMORAN_TEST_TIMEOUT, 1800 s here) is reached: one function of many rows may
# take the program's whole bound.
export QTEST_FUNCTION_TIMEOUT="${QTEST_FUNCTION_TIMEOUT:-1800000}"

rc=0
xvfb-run -a -s "-screen 0 1600x1000x24" ctest --test-dir "$dir" --output-on-failure -j"$jobs" \
  --timeout 1800 "$@" || rc=$?

found=0
for f in "$reports"/*; do
  [ -e "$f" ] || continue
  found=1
  echo "==== sanitizer report: ${f#$root/}"
  cat "$f"
done
if [ $found -ne 0 ]; then
  echo "tools/sanitize.sh: sanitizer reports found (above)" >&2
  exit 1
fi
if [ $rc -ne 0 ]; then
  echo "tools/sanitize.sh: tests failed" >&2
  exit $rc
fi
echo "tools/sanitize.sh: clean"
