#!/usr/bin/env bash
# Runs one test program with its own config and runtime folders and stops its stand-in
# core service afterwards, so tests never share state or leave processes behind.
set -u
bindir=$1; shift
tmp=$(mktemp -d "${TMPDIR:-/tmp}/velmoran-test.XXXXXX")
mkdir -p "$tmp/config" "$tmp/runtime" "$tmp/home"
chmod 700 "$tmp/runtime"
export XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/runtime" VELMORAN_TEST_TMP="$tmp"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" VELMORAN_SIM_LINGER_MS="${VELMORAN_SIM_LINGER_MS:-1000}"
export PATH="$bindir:$PATH"
# Qt's own bound on one test function (five minutes) would end a slow function on a loaded
# machine before the program's bound (CTest's TIMEOUT) does.
export QTEST_FUNCTION_TIMEOUT="${QTEST_FUNCTION_TIMEOUT:-900000}"
"$@"
rc=$?
"$bindir/velmoran-simctl" stop >/dev/null 2>&1 || true
# Any process of the program still running from this test's runtime folder is ended.
pkill -f -- "$tmp" >/dev/null 2>&1 || true
rm -rf "$tmp"
exit $rc
