#!/bin/sh
# Runs the test suite of a ThreadSanitizer build (make tsan) and fails on any
# report, also one from a program a test started (the back end, zev, harvane),
# whose exit status the test may not look at.
# Usage: scripts/tsan.sh BUILD_DIR [JOBS]
set -eu
dir=${1:-build-tsan}
jobs=${2:-$(nproc)}
root=$(cd "$(dirname "$0")/.." && pwd)
reports="$(cd "$dir" && pwd)/tsan-reports"
rm -rf "$reports"
mkdir -p "$reports"
# Left out: tests whose programs start children through QProcess. Qt starts
# them with a raw clone(), after which the ThreadSanitizer runtime of clang 14
# stops the child on an internal check (ForkAfter) before it runs anything.
exclude='^front_end_(instance_tests|x11_tests|dlg_make_torrent_test|details_live_test)$'
export TSAN_OPTIONS="suppressions=$root/scripts/tsan_suppressions.txt second_deadlock_stack=1 log_path=$reports/tsan"
status=0
# As in the other suites, a test that fails is run once more (the rate tests
# measure ten seconds of traffic, slowed down many times here).
(cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 1800 -E "$exclude" \
    --repeat until-pass:2) || status=1
for report in "$reports"/tsan.*; do
    [ -f "$report" ] || continue
    echo "== ThreadSanitizer report $report"
    cat "$report"
    status=1
done
exit $status
