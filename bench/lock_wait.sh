#!/bin/sh
# Lock wait benchmark on loopback: our engine downloads a single-file torrent
# (2 GiB by default) from one python3-libtorrent seed, then opens it again
# over the complete data, which runs a hashing check pass, while a thread
# polls the status as the front end does. Prints how long the status calls
# and the waits for the server's lock took in each phase (the goal is a
# longest wait under 20 ms) and how long open and close took.
#
# Usage: bench/lock_wait.sh [BUILD_DIR] [SIZE_MIB]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
size_mib=${2:-2048}
engine=$build/bench/bench_lock_wait
peer=$root/tests/peer/lt_peer.py
py=/usr/bin/python3
[ -x "$engine" ] || { echo "build bench_lock_wait first ($engine)"; exit 1; }

. "$root/bench/lib.sh"
bench_work lock_bench
bench_seed_torrent "$size_mib"
mkdir -p "$work/ours"

mkfifo "$work/seed.in"
$py "$peer" --torrent "$work/t.torrent" --listen 127.0.0.71:6951 --save "$work/seed" \
    --timeout 3600 <"$work/seed.in" >"$work/seed.log" 2>&1 &
pids="$pids $!"
exec 7>"$work/seed.in"
i=0
until grep -q '^ready' "$work/seed.log"; do
    i=$((i + 1)); [ $i -lt 600 ] || { echo "the seed did not start"; exit 1; }
    sleep 0.1
done

"$engine" --dir "$work/ours" --bind 127.0.0.72 --port 6961 --torrent "$work/t.torrent" \
    --data "$work/ours/data.bin" --peer 127.0.0.71:6951 --timeout 900
cmp -s "$work/seed/data.bin" "$work/ours/data.bin" || { echo "DATA DIFFERS"; exit 1; }
