#!/bin/sh
# Seeding to a transmission-daemon downloader, 64 MiB by default (1 MiB
# pieces, data in the page cache): our engine (bench_peer_engine) as the
# seed, against a second transmission-daemon seeding the same downloader
# setup as the reference, in interleaved rounds. With OTHER_ENGINE (another
# build's bench_peer_engine, e.g. an older commit's) it is a third row.
# Prints one line per round and a table of the median of each row.
#
# Usage, inside a private network namespace (the script refuses to run
# outside one: it adds addresses):
#   unshare -n sh -c 'ip link set lo up; bench/seed_to_transmission.sh [BUILD_DIR] [SIZE_MIB]
#                     [ROUNDS] [OTHER_ENGINE]'
# Transmission dials no loopback address it learns, and two Transmissions
# only meet through a tracker: every peer and an opentracker get an address
# of 10.201.0.0/24 on a veth pair made in the namespace (local addresses:
# the traffic still goes over the loopback device). DHT, local discovery,
# peer exchange, uTP and port mapping are off.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
size_mib=${2:-64}
rounds=${3:-3}
other=${4:-}
engine=$build/bench/bench_peer_engine
py=/usr/bin/python3
[ -x "$engine" ] || { echo "build bench_peer_engine first ($engine)"; exit 1; }
[ -z "$other" ] || [ -x "$other" ] || { echo "OTHER_ENGINE $other is not a program"; exit 1; }
if [ "$(readlink /proc/self/ns/net)" = "$(readlink /proc/1/ns/net)" ]; then
    echo "run me inside a private network namespace:"
    echo "  unshare -n sh -c 'ip link set lo up; $0 $*'"
    exit 1
fi
for tool in transmission-daemon transmission-remote opentracker; do
    command -v $tool >/dev/null || { echo "$tool is not installed"; exit 1; }
done

net=10.201.0
ip link add hvb0 type veth peer name hvb1
for a in 10 11 12 13; do ip addr add $net.$a/24 dev hvb0; done
ip link set hvb0 up
ip link set hvb1 up

work=$(mktemp -d /tmp/harvane_seed_tr.XXXXXX)
pids=""
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null || true; done
    sleep 0.5
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

echo "Making ${size_mib} MiB of data and its torrent in $work ..."
mkdir -p "$work/seed" "$work/ot"
head -c $((size_mib * 1048576)) /dev/urandom >"$work/seed/data.bin"
$py -c "
import libtorrent as lt, sys
w = sys.argv[1]
fs = lt.file_storage(); lt.add_files(fs, w + '/seed/data.bin')
t = lt.create_torrent(fs, 1048576, flags=lt.create_torrent.v1_only)
t.add_tracker('http://$net.10:6969/announce')
lt.set_piece_hashes(t, w + '/seed')
open(w + '/t.torrent', 'wb').write(lt.bencode(t.generate()))
print(str(lt.torrent_info(w + '/t.torrent').info_hash()))" "$work" >"$work/ot/whitelist"
cat "$work/seed/data.bin" >/dev/null # into the page cache
# The engine runs until its input ends: a fifo this script holds open.
mkfifo "$work/engine.in"
exec 7<>"$work/engine.in"

# opentracker takes only the torrents of its whitelist (in its root).
printf 'listen.tcp %s:6969\naccess.whitelist /whitelist\ntracker.rootdir %s\n' "$net.10" \
    "$work/ot" >"$work/ot.conf"
opentracker -f "$work/ot.conf" >"$work/ot.log" 2>&1 &
pids="$pids $!"

# start_tr NAME ADDRESS PEER_PORT RPC_PORT: a transmission-daemon with its
# own folder; sets trpid.
start_tr() {
    d="$work/$1"
    rm -rf "$d"
    mkdir -p "$d/config" "$d/data"
    cat >"$d/config/settings.json" <<JSON
{ "bind-address-ipv4": "$2", "peer-port": $3, "peer-port-random-on-start": false,
  "dht-enabled": false, "lpd-enabled": false, "pex-enabled": false, "utp-enabled": false,
  "port-forwarding-enabled": false, "encryption": 0, "rpc-enabled": true,
  "rpc-bind-address": "$2", "rpc-port": $4, "rpc-authentication-required": false,
  "rpc-whitelist-enabled": false, "rpc-host-whitelist-enabled": false,
  "download-dir": "$d/data", "incomplete-dir-enabled": false, "ratio-limit-enabled": false,
  "speed-limit-up-enabled": false, "speed-limit-down-enabled": false, "message-level": 1 }
JSON
    transmission-daemon -f -g "$d/config" >"$d.log" 2>&1 &
    trpid=$!
    pids="$pids $trpid"
    i=0
    until transmission-remote "$2:$4" -l >/dev/null 2>&1; do
        i=$((i + 1)); [ $i -lt 300 ] || { echo "transmission $1 did not start"; exit 1; }
        sleep 0.1
    done
}
# wait_done ADDRESS:RPC SECONDS: until torrent 1 is complete; false on
# timeout. Sets first to when it first had some of it.
wait_done() {
    i=0
    first=
    while :; do
        done_line=$(transmission-remote "$1" -t 1 -i 2>/dev/null | grep "Percent Done:" || true)
        case $done_line in
        *" 100%"*) break ;;
        *" 0%"* | *" 0.0%"* | "") ;;
        *) [ -n "$first" ] || first=$(date +%s.%N) ;;
        esac
        i=$((i + 1)); [ $i -lt $(($2 * 10)) ] || return 1
        sleep 0.1
    done
    [ -n "$first" ] || first=$(date +%s.%N)
}
stop() { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }
same() { cmp -s "$work/seed/data.bin" "$1" || { echo "DATA DIFFERS: $1"; exit 1; }; }

# The downloader of every round: its torrent added (the clock starts), its
# seed started by the caller.
leech_start() {
    start_tr leech "$net.11" 51601 19601
    leech=$trpid
    t0=$(date +%s.%N)
    transmission-remote "$net.11:19601" -a "$work/t.torrent" -w "$work/leech/data" >/dev/null
}
# leech_end LABEL: waits, records the seconds as a row of LABEL.
leech_end() {
    if wait_done "$net.11:19601" 900; then
        t1=$(date +%s.%N)
        same "$work/leech/data/data.bin"
        s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }')
        f=$(awk -v a="$first" -v b="$t1" 'BEGIN { printf "%.2f", b - a }')
    else
        s=timeout
        f=timeout
    fi
    echo "  $1: $s s from the torrent's start, $f s from its first data"
    echo "$1|$s|$f" >>"$work/results"
    stop $leech
}

round_engine() { # LABEL ENGINE
    leech_start
    rm -rf "$work/engine"
    mkdir -p "$work/engine"
    "$2" --dir "$work/engine" --bind "$net.12" --port 6981 --torrent "$work/t.torrent" \
        --data "$work/seed/data.bin" --peer "$net.11:51601" --timeout 1000 \
        <"$work/engine.in" >"$work/engine.log" 2>&1 &
    seed=$!
    pids="$pids $seed"
    leech_end "$1"
    stop $seed
}

round_transmission() {
    start_tr trseed "$net.13" 51602 19602
    trseed=$trpid
    ln -s "$work/seed/data.bin" "$work/trseed/data/data.bin"
    transmission-remote "$net.13:19602" -a "$work/t.torrent" -w "$work/trseed/data" >/dev/null
    wait_done "$net.13:19602" 120 || { echo "the Transmission seed did not verify"; exit 1; }
    leech_start
    leech_end "Transmission seed"
    stop $trseed
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
r=1
while [ $r -le "$rounds" ]; do
    echo "== round $r"
    round_engine "our engine" "$engine"
    round_transmission
    [ -z "$other" ] || round_engine "other engine" "$other"
    r=$((r + 1))
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

echo
echo "${size_mib} MiB, 1 MiB pieces, seed to a transmission-daemon downloader, $rounds rounds"
echo "Whole: from the torrent added to the downloader to its end (a seed's choke"
echo "step may hold the first data back); data: from its first data to its end."
echo "Medians; MiB/s = size / seconds."
echo "| seed                 | whole s | MiB/s  | data s  | MiB/s  | rounds, whole (s)      |"
echo "|----------------------|---------|--------|---------|--------|------------------------|"
median() { grep -v timeout | sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print "-" }'; }
for label in "our engine" "Transmission seed" "other engine"; do
    grep -q "^$label|" "$work/results" || continue
    all=$(grep "^$label|" "$work/results" | cut -d'|' -f2 | tr '\n' ' ')
    whole=$(grep "^$label|" "$work/results" | cut -d'|' -f2 | median)
    data=$(grep "^$label|" "$work/results" | cut -d'|' -f3 | median)
    awk -v l="$label" -v w="$whole" -v d="$data" -v all="$all" -v m="$size_mib" 'BEGIN {
        printf "| %-20s | %7s | %6s | %7s | %6s | %-22s |\n", l, w, w == "-" ? "-" : sprintf("%.2f", m / w),
            d, d == "-" ? "-" : sprintf("%.2f", m / d), all }'
done
