#!/bin/sh
# Seeding on loopback: a zev_client_back_end seed against a python3-libtorrent
# seed, each serving one fresh python3-libtorrent downloader
# (bench/seed_downloader.py) in turn, ROUNDS rounds each, interleaved. For
# each download: the seconds from the seed's handshake to its unchoke and to
# the first piece message, and from the handshake to the last byte. The
# seeds start afresh each round (their check is not timed).
#
# Usage: bench/seed_to_libtorrent.sh [BUILD_DIR] [SIZE_MIB] [ROUNDS]
# Run it in a network namespace of its own:
#   unshare -n sh -c 'ip link set lo up; bench/seed_to_libtorrent.sh build 256 3'
# BACK_END=path runs another zev_client_back_end (an older build, say);
# CPUS="a b" pins the seed to CPU a and the downloader to CPU b.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
size_mib=${2:-256}
rounds=${3:-3}
back_end=${BACK_END:-$build/tools/zev_client_back_end}
zev=$build/tools/zev
peer=$root/tests/peer/lt_peer.py
downloader=$root/bench/seed_downloader.py
py=/usr/bin/python3
[ -x "$back_end" ] && [ -x "$zev" ] || { echo "build zev and zev_client_back_end first"; exit 1; }
seed_cpu="" down_cpu=""
if [ -n "${CPUS:-}" ]; then
    set -- $CPUS
    seed_cpu="taskset -c $1" down_cpu="taskset -c $2"
fi

work=$(mktemp -d /tmp/harvane_seed_bench.XXXXXX)
pids=""
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null || true; done
    [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

echo "Making ${size_mib} MiB of data and its torrent in $work ..."
mkdir -p "$work/data"
head -c $((size_mib * 1048576)) /dev/urandom >"$work/data/data.bin"
$py -c "
import libtorrent as lt, sys
fs = lt.file_storage(); lt.add_files(fs, sys.argv[1] + '/data/data.bin')
t = lt.create_torrent(fs, 1048576, flags=lt.create_torrent.v1_only)
lt.set_piece_hashes(t, sys.argv[1] + '/data')
open(sys.argv[1] + '/t.torrent', 'wb').write(lt.bencode(t.generate()))" "$work"

admin=16879 peer_port=16881 tracker=12710
seed_pid=""
# Our seed: a back end whose Incompletes folder holds the data, the torrent
# opened and checked through the admin port.
start_ours() {
    rm -rf "$work/engine"
    mkdir -p "$work/engine/Incompletes"
    ln "$work/data/data.bin" "$work/engine/Incompletes/data.bin"
    (cd "$work" && exec $seed_cpu "$back_end" --dir "$work/engine" --admin-port $admin \
        --peer-port $peer_port --tracker-port $tracker --bind 127.0.0.81 \
        >"$work/seed.log" 2>&1) &
    seed_pid=$!
    pids="$pids $seed_pid"
    i=0
    until grep -q '^admin port' "$work/seed.log"; do
        i=$((i + 1)); [ $i -lt 100 ] || { echo "the engine did not start"; exit 1; }
        sleep 0.1
    done
    "$zev" --admin 127.0.0.1:$admin open "$work/t.torrent" >/dev/null
    i=0
    until "$zev" --admin 127.0.0.1:$admin status | grep -q '100'; do
        i=$((i + 1)); [ $i -lt 1200 ] || { echo "the torrent did not check"; exit 1; }
        sleep 0.1
    done
}
# The libtorrent seed; its standard input is a fifo held open on fd 3.
start_libtorrent() {
    rm -f "$work/lt.in"
    mkfifo "$work/lt.in"
    $seed_cpu $py "$peer" --torrent "$work/t.torrent" --save "$work/data" \
        --listen 127.0.0.81:$peer_port --timeout 3600 <"$work/lt.in" >"$work/seed.log" 2>&1 &
    seed_pid=$!
    pids="$pids $seed_pid"
    exec 3>"$work/lt.in"
    i=0
    until grep -q '^ready' "$work/seed.log"; do
        i=$((i + 1)); [ $i -lt 1200 ] || { echo "the libtorrent seed did not start"; exit 1; }
        sleep 0.1
    done
}
stop_seed() {
    [ -e "$work/lt.in" ] && exec 3>&- && rm -f "$work/lt.in"
    kill "$seed_pid" 2>/dev/null || true
    wait "$seed_pid" 2>/dev/null || true
}

rows=""
# download LABEL: one downloader against the running seed, one table row.
download() {
    rm -rf "$work/down"
    mkdir -p "$work/down"
    $down_cpu $py "$downloader" --torrent "$work/t.torrent" --save "$work/down" \
        --listen 127.0.0.82:16991 --connect 127.0.0.81:$peer_port --timeout 600 \
        >"$work/down.log" 2>&1 || { echo "$1: the download failed"; tail -3 "$work/down.log"; exit 1; }
    cmp -s "$work/data/data.bin" "$work/down/data.bin" || { echo "$1: DATA DIFFERS"; exit 1; }
    row=$(awk -v l="$1" -v m="$size_mib" '
        { t[$1] = $2 }
        END { h = t["handshake"]; w = t["finished"] - h
              printf "| %-32s | %9.3f | %11.3f | %8.2f | %7.1f |", l, t["unchoke"] - h,
                     t["first-piece"] - h, w, m / w }' "$work/down.log")
    rows="$rows
$row"
    echo "$row"
}

for r in $(seq 1 "$rounds"); do
    start_ours
    download "Harvane seed, round $r"
    stop_seed
    start_libtorrent
    download "python3-libtorrent seed, round $r"
    stop_seed
done

echo
echo "${size_mib} MiB, 1 MiB pieces, one python3-libtorrent downloader, loopback, data in the page cache"
echo "seconds after the seed's handshake:"
echo "| seed                             | unchoke s | 1st piece s | whole s  | MiB/s   |"
echo "|----------------------------------|-----------|-------------|----------|---------|$rows"
