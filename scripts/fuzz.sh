#!/bin/sh
# Builds the libFuzzer targets with clang and runs each for a bounded time.
# Usage: scripts/fuzz.sh BUILD_DIR [SECONDS_PER_TARGET]
set -eu
dir=${1:-build-fuzz}
seconds=${2:-30}
root=$(cd "$(dirname "$0")/.." && pwd)
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DHARVANE_FUZZ=ON \
    -DHARVANE_TESTS=OFF -DHARVANE_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DHARVANE_WERROR="${HARVANE_WERROR:-OFF}" >/dev/null
cmake --build "$dir" -j "$(nproc)"
status=0
for target in "$dir"/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    corpus="$dir/corpus/$name"
    mkdir -p "$corpus"
    seeds="$root/fuzz/seeds/${name#fuzz_}"
    echo "== $name for ${seconds}s"
    if [ -d "$seeds" ]; then set -- "$corpus" "$seeds"; else set -- "$corpus"; fi
    if ! "$target" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
        -timeout=10 -print_final_stats=1 -artifact_prefix="$dir/" "$@" \
        >"$dir/$name.log" 2>&1; then
        echo "$name found a fault:"; tail -n 40 "$dir/$name.log"; status=1
    else
        grep -E 'stat::number_of_executed_units|Done' "$dir/$name.log" | tail -n 2
    fi
done
exit $status
