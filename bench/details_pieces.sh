#!/bin/sh
# The details pane's piece data for a torrent of 100 000 pieces, once a second:
# our engine's copy under its lock and the piece map's redraw
# (bench_details_pieces), against python3-libtorrent's status with its piece
# bitfield, in alternating rounds.
#   bench/details_pieces.sh [BUILD_DIR] [ROUNDS]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
rounds=${2:-3}
bench=$build/bench/bench_details_pieces
[ -x "$bench" ] || { echo "build bench_details_pieces first ($bench)"; exit 1; }
i=0
while [ $i -lt "$rounds" ]; do
    i=$((i + 1))
    echo "== round $i: ours"
    QT_QPA_PLATFORM=offscreen "$bench" --benchmark_min_time=0.5 2>/dev/null | grep -E '^(engine|piece)'
    echo "== round $i: python3-libtorrent"
    /usr/bin/python3 "$root/bench/details_pieces_libtorrent.py" 2000
done
