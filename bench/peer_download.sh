#!/bin/sh
# Peer wire benchmark on loopback, with one single-file torrent kept in the
# page cache (1 GiB by default):
#  1. download from one python3-libtorrent seed by our engine, by
#     python3-libtorrent and by Transmission, each into a fresh folder;
#  2. our engine seeding to a python3-libtorrent downloader (against the
#     libtorrent seed doing the same, which is row 1's libtorrent download);
#  3. a download by our engine from four libtorrent seeds at once.
# Prints wall time, CPU seconds and peak resident memory of each downloader
# (of the seeder for the seeding rows) as a table.
#
# Usage: bench/peer_download.sh [BUILD_DIR] [SIZE_MIB]
# Every peer has its own 127.0.0.x address; nothing leaves loopback. DHT,
# local discovery, port mapping and encryption requirements are off; every
# link is plain, as libtorrent's and Transmission's links here are
# (bench/encryption_download.sh measures encrypted ones).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
size_mib=${2:-1024}
engine=$build/bench/bench_peer_engine
peer=$root/tests/peer/lt_peer.py
py=/usr/bin/python3
[ -x "$engine" ] || { echo "build bench_peer_engine first ($engine)"; exit 1; }

. "$root/bench/lib.sh"
bench_work peer_bench
bench_seed_torrent "$size_mib"
cat "$work/seed/data.bin" >/dev/null # into the page cache

# A libtorrent seed in the background: start_seed NAME ADDRESS:PORT FD (its
# standard input is a fifo held open on FD).
start_seed() {
    mkfifo "$work/$1.in"
    $py "$peer" --torrent "$work/t.torrent" --listen "$2" --save "$work/seed" --timeout 3600 \
        <"$work/$1.in" >"$work/$1.log" 2>&1 &
    pids="$pids $!"
    eval "exec $3>\"$work/$1.in\""
    i=0
    until grep -q '^ready' "$work/$1.log"; do
        i=$((i + 1)); [ $i -lt 600 ] || { echo "$1 did not start"; exit 1; }
        sleep 0.1
    done
}

# measure LABEL COMMAND...: one table row from /usr/bin/time.
rows=""
measure() {
    label=$1; shift
    /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$@" >"$work/out.txt" 2>&1 || {
        echo "$label failed:"; tail -5 "$work/out.txt"; return 1; }
    read -r wall user sys rss <"$work/time.txt"
    row=$(awk -v l="$label" -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" -v m="$size_mib" \
        'BEGIN { printf "| %-44s | %7.2f | %7.1f | %6.2f | %7.1f |", l, w, m / w, u + s, r / 1024 }')
    rows="$rows
$row"
    echo "$row"
}
same() { cmp -s "$work/seed/data.bin" "$1" || { echo "DATA DIFFERS: $1"; exit 1; }; }

start_seed seed1 127.0.0.61:6901 7

echo "== downloads from one libtorrent seed"
mkdir -p "$work/ours1"
measure "our engine, from 1 libtorrent seed" "$engine" --dir "$work/ours1" --bind 127.0.0.62 \
    --encryption plain \
    --port 6911 --torrent "$work/t.torrent" --data "$work/ours1/data.bin" \
    --peer 127.0.0.61:6901 --exit-when-complete --timeout 600
same "$work/ours1/data.bin"
rm -rf "$work/ours1"

mkdir -p "$work/lt1"
measure "python3-libtorrent, from 1 libtorrent seed" $py "$peer" --torrent "$work/t.torrent" \
    --save "$work/lt1" --listen 127.0.0.63:6921 --connect 127.0.0.61:6901 --exit-on-finish \
    --timeout 600
same "$work/lt1/data.bin"
rm -rf "$work/lt1"

# Transmission never dials loopback addresses it learns: a second seed
# dials it instead.
tr="$work/tr"
mkdir -p "$tr/config" "$tr/data"
cat >"$tr/config/settings.json" <<JSON
{ "bind-address-ipv4": "127.0.0.65", "peer-port": 51500, "peer-port-random-on-start": false,
  "dht-enabled": false, "lpd-enabled": false, "pex-enabled": false, "utp-enabled": false,
  "port-forwarding-enabled": false, "encryption": 0, "rpc-enabled": true,
  "rpc-bind-address": "127.0.0.65", "rpc-port": 19191, "rpc-authentication-required": false,
  "rpc-whitelist-enabled": false, "rpc-host-whitelist-enabled": false,
  "download-dir": "$tr/data", "incomplete-dir-enabled": false, "ratio-limit-enabled": false,
  "message-level": 1 }
JSON
transmission-daemon -f -g "$tr/config" >"$work/tr.log" 2>&1 &
trpid=$!
pids="$pids $trpid"
remote() { transmission-remote 127.0.0.65:19191 "$@"; }
i=0
until remote -l >/dev/null 2>&1; do
    i=$((i + 1)); [ $i -lt 300 ] || { echo "transmission did not start"; exit 1; }
    sleep 0.1
done
cpu_of() { awk '{ print ($14 + $15) / 100 }' "/proc/$1/stat"; }
cpu0=$(cpu_of $trpid)
t0=$(date +%s.%N)
remote -a "$work/t.torrent" -w "$tr/data" >/dev/null
mkfifo "$work/seed_tr.in"
$py "$peer" --torrent "$work/t.torrent" --listen 127.0.0.66:6931 --save "$work/seed" \
    --connect 127.0.0.65:51500 --timeout 3600 <"$work/seed_tr.in" >"$work/seed_tr.log" 2>&1 &
pids="$pids $!"
exec 6>"$work/seed_tr.in"
i=0
until remote -t 1 -i | grep -q "Percent Done: 100%"; do
    i=$((i + 1)); [ $i -lt 6000 ] || { echo "transmission did not finish"; break; }
    sleep 0.1
done
t1=$(date +%s.%N)
cpu1=$(cpu_of $trpid)
hwm=$(awk '/VmHWM/ { print $2 }' /proc/$trpid/status)
same "$tr/data/data.bin"
row=$(awk -v t0="$t0" -v t1="$t1" -v c0="$cpu0" -v c1="$cpu1" -v r="$hwm" -v m="$size_mib" \
    'BEGIN { w = t1 - t0; printf "| %-44s | %7.2f | %7.1f | %6.2f | %7.1f |", "Transmission, from 1 libtorrent seed", w, m / w, c1 - c0, r / 1024 }')
rows="$rows
$row"
echo "$row"
exec 6>&-
kill $trpid 2>/dev/null || true
rm -rf "$tr/data"

echo "== seeding to a libtorrent downloader"
# Our engine seeds (timed from its start, its check included) until the
# downloader has everything; the downloader's own time is shown below it.
mkfifo "$work/ours_seed.in"
/usr/bin/time -f "%e %U %S %M" -o "$work/seed_time.txt" "$engine" --dir "$work/ours_seed" \
    --encryption plain \
    --bind 127.0.0.67 --port 6941 --torrent "$work/t.torrent" --data "$work/seed/data.bin" \
    --timeout 900 <"$work/ours_seed.in" >"$work/ours_seed.log" 2>&1 &
seedpid=$!
pids="$pids $seedpid"
exec 5>"$work/ours_seed.in"
i=0
until grep -q '^ready' "$work/ours_seed.log"; do
    i=$((i + 1)); [ $i -lt 3000 ] || { echo "our seed did not start"; exit 1; }
    sleep 0.1
done
mkdir -p "$work/lt2"
measure "libtorrent downloader, from our engine" $py "$peer" --torrent "$work/t.torrent" \
    --save "$work/lt2" --listen 127.0.0.68:6951 --connect 127.0.0.67:6941 --exit-on-finish \
    --timeout 600
same "$work/lt2/data.bin"
rm -rf "$work/lt2"
exec 5>&-
wait $seedpid || true
read -r wall user sys rss <"$work/seed_time.txt"
row=$(awk -v u="$user" -v s="$sys" -v r="$rss" \
    'BEGIN { printf "| %-44s | %7s | %7s | %6.2f | %7.1f |", "  our engine as that seed (check included)", "", "", u + s, r / 1024 }')
rows="$rows
$row"
echo "$row"
# The seed's own time from its first piece byte sent to the last.
up=$(grep '^uploaded' "$work/ours_seed.log" || true)
if [ -n "$up" ]; then
    row=$(echo "$up" | awk -v m="$size_mib" \
        '{ w = $3 - $2; printf "| %-44s | %7.2f | %7.1f | %6s | %7s |", "  our engine as that seed, first to last byte", w, m / w, "", "" }')
    rows="$rows
$row"
    echo "$row"
fi

echo "== our engine from four libtorrent seeds"
start_seed seed2 127.0.0.72:6902 4
start_seed seed3 127.0.0.73:6903 3
start_seed seed4 127.0.0.74:6904 8
mkdir -p "$work/ours4"
measure "our engine, from 4 libtorrent seeds" "$engine" --dir "$work/ours4" --bind 127.0.0.75 \
    --encryption plain \
    --port 6961 --torrent "$work/t.torrent" --data "$work/ours4/data.bin" \
    --peer 127.0.0.61:6901 --peer 127.0.0.72:6902 --peer 127.0.0.73:6903 \
    --peer 127.0.0.74:6904 --exit-when-complete --timeout 600
same "$work/ours4/data.bin"

echo
echo "${size_mib} MiB torrent, 1 MiB pieces, loopback, data in the page cache"
echo "| run                                          | wall s  | MiB/s   | CPU s  | peak MiB |"
echo "|----------------------------------------------|---------|---------|--------|----------|$rows"
