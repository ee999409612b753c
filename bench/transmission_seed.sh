#!/bin/sh
# Downloads from a transmission-daemon seed (64 MiB, 1 MiB pieces, in the page
# cache by default): by our engine (bench_peer_engine) and, as the reference,
# by a second transmission-daemon, in alternating rounds. Prints seconds and
# MiB/s per row and round.
#
# Usage (root): bench/transmission_seed.sh [BUILD_DIR] [SIZE_MIB] [ROUNDS]
# It runs in a network namespace of its own (unshare -n) on addresses of
# 10.98.0.0/24 given to its loopback: Transmission dials no 127.x address it
# learns, so both downloaders find the seed through an opentracker beside it;
# nothing leaves the namespace.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${HARVANE_TR_BENCH_NS:-}" != 1 ]; then
    HARVANE_TR_BENCH_NS=1 exec unshare -n "$0" "$@"
fi
build=$(cd "${1:-$root/build}" && pwd)
size_mib=${2:-64}
rounds=${3:-3}
engine=$build/bench/bench_peer_engine
py=/usr/bin/python3
[ -x "$engine" ] || { echo "build bench_peer_engine first ($engine)"; exit 1; }
for tool in transmission-daemon transmission-remote opentracker; do
    command -v $tool >/dev/null || { echo "$tool is not installed (scripts/packages.txt)"; exit 1; }
done
ip link set lo up
for a in 1 2 3 10; do ip addr add 10.98.0.$a/32 dev lo; done
seed_ip=10.98.0.1
tracker_ip=10.98.0.10

work=$(mktemp -d /tmp/harvane_tr_seed.XXXXXX)
pids=""
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null || true; done
    sleep 0.5
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

echo "Making ${size_mib} MiB of data and its torrent in $work ..."
mkdir -p "$work/seed" "$work/tracker"
head -c $((size_mib * 1048576)) /dev/urandom >"$work/seed/data.bin"
$py -c "
import libtorrent as lt, sys
fs = lt.file_storage(); lt.add_files(fs, sys.argv[1] + '/seed/data.bin')
t = lt.create_torrent(fs, 1048576, flags=lt.create_torrent.v1_only)
t.add_tracker(sys.argv[2])
lt.set_piece_hashes(t, sys.argv[1] + '/seed')
open(sys.argv[1] + '/t.torrent', 'wb').write(lt.bencode(t.generate()))
print(str(lt.torrent_info(sys.argv[1] + '/t.torrent').info_hash()))" \
    "$work" "http://$tracker_ip:6969/announce" >"$work/tracker/whitelist"
cat "$work/seed/data.bin" >/dev/null # into the page cache
printf 'listen.tcp %s:6969\nlisten.udp %s:6969\naccess.whitelist /whitelist\ntracker.rootdir %s\n' \
    "$tracker_ip" "$tracker_ip" "$work/tracker" >"$work/tracker/opentracker.conf"
opentracker -f "$work/tracker/opentracker.conf" >"$work/tracker.log" 2>&1 &
pids="$pids $!"

now() { date +%s.%N; }
# wait_until SECONDS COMMAND...: polls every 0.05 s; false on timeout.
wait_until() {
    limit=$1; shift
    i=0
    until "$@" >/dev/null 2>&1; do
        i=$((i + 1)); [ $i -lt $((limit * 20)) ] || return 1
        sleep 0.05
    done
}
same() { cmp -s "$work/seed/data.bin" "$1" || { echo "DATA DIFFERS: $1"; exit 1; }; }

# start_tr NAME ADDRESS PORT RPC_PORT DATA_DIR: a daemon in the background.
start_tr() {
    c=$work/$1
    rm -rf "$c"; mkdir -p "$c/config" "$5"
    cat >"$c/config/settings.json" <<JSON
{ "bind-address-ipv4": "$2", "peer-port": $3, "peer-port-random-on-start": false,
  "dht-enabled": false, "lpd-enabled": false, "pex-enabled": false, "utp-enabled": false,
  "port-forwarding-enabled": false, "encryption": 0, "rpc-enabled": true,
  "rpc-bind-address": "$2", "rpc-port": $4, "rpc-authentication-required": false,
  "rpc-whitelist-enabled": false, "rpc-host-whitelist-enabled": false,
  "download-dir": "$5", "incomplete-dir-enabled": false, "ratio-limit-enabled": false,
  "message-level": 1 }
JSON
    transmission-daemon -f -g "$c/config" >"$c.log" 2>&1 &
    trpid=$!
    pids="$pids $trpid"
    wait_until 30 transmission-remote "$2:$4" -l || { echo "$1 did not start"; exit 1; }
}
done_100() { transmission-remote "$1" -t 1 -i | grep -q "Percent Done: 100%"; }

start_tr trseed "$seed_ip" 51601 19201 "$work/seed"
transmission-remote "$seed_ip:19201" -a "$work/t.torrent" -w "$work/seed" >/dev/null
wait_until 120 done_100 "$seed_ip:19201" || { echo "the seed did not check its data"; exit 1; }
seedpid=$trpid

rows=""
row() {
    line=$(awk -v l="$1" -v r="$2" -v s="$3" -v m="$size_mib" \
        'BEGIN { printf "| %-40s | %5s | %7.2f | %7.1f |", l, r, s, m / s }')
    rows="$rows
$line"
    echo "$line"
}

r=1
while [ "$r" -le "$rounds" ]; do
    d=$work/ours
    rm -rf "$d"; mkdir -p "$d"
    "$engine" --dir "$d" --bind 10.98.0.2 --port 6911 --torrent "$work/t.torrent" \
        --data "$d/data.bin" --peer "$seed_ip:51601" --exit-when-complete --timeout 600 \
        >"$d.log" 2>&1 || { echo "our engine failed"; tail -3 "$d.log"; }
    same "$d/data.bin"
    row "our engine, from a Transmission seed" "$r" "$(awk '/^complete/ { print $2 }' "$d.log")"

    rm -rf "$work/trdown_data"
    start_tr trdown 10.98.0.3 51602 19202 "$work/trdown_data"
    t0=$(now)
    transmission-remote 10.98.0.3:19202 -a "$work/t.torrent" -w "$work/trdown_data" >/dev/null
    wait_until 600 done_100 10.98.0.3:19202 || echo "transmission did not finish"
    t1=$(now)
    kill "$trpid" 2>/dev/null || true
    wait "$trpid" 2>/dev/null || true
    same "$work/trdown_data/data.bin"
    row "Transmission, from a Transmission seed" "$r" "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')"
    r=$((r + 1))
done
kill "$seedpid" 2>/dev/null || true

echo
echo "${size_mib} MiB torrent, 1 MiB pieces, transmission-daemon seed, one namespace"
echo "| downloader                               | round | seconds | MiB/s   |"
echo "|------------------------------------------|-------|---------|---------|$rows"
