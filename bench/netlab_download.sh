#!/bin/sh
# Downloads over a delayed link: two network namespaces joined by
# ../shared/netlab/delay-link.sh (RTT 50 ms and 100 ms by default), one
# python3-libtorrent seed and an opentracker on side a; on side b, in turns,
# our back end (zev_client_back_end, the torrent opened with zev), a
# python3-libtorrent downloader and aria2c fetch the same torrent (1 MiB
# pieces, 256 MiB by default), and one iperf3 TCP stream over the same link
# gives the ceiling. Each round runs every downloader once; prints MiB/s per
# row and round, and the median.
#
# Usage (root): bench/netlab_download.sh [BUILD_DIR] [SIZE_MIB] [ROUNDS] [RTT_MS...]
# NETLAB_NAME / NETLAB_N (default rq / 21) name the namespaces and subnet.
# Times run from the start of each downloader (or the open of the torrent)
# to its last piece: the announce and the first round trips are included.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
size_mib=${2:-256}
rounds=${3:-3}
[ $# -gt 3 ] && shift 3 || set --
rtts=${*:-50 100}
name=${NETLAB_NAME:-rq}
n=${NETLAB_N:-21}
link=$root/../shared/netlab/delay-link.sh
[ -x "$link" ] || link=/work/shared/netlab/delay-link.sh
back_end=$build/tools/zev_client_back_end
zev=$build/tools/zev
peer=$root/tests/peer/lt_peer.py
py=/usr/bin/python3
for tool in "$back_end" "$zev"; do
    [ -x "$tool" ] || { echo "build $(basename "$tool") first ($tool)"; exit 1; }
done
for tool in iperf3 aria2c opentracker; do
    command -v $tool >/dev/null || { echo "$tool is not installed (scripts/packages.txt)"; exit 1; }
done
A=$name-a
B=$name-b
seed_ip=10.99.$n.1
tracker_ip=10.99.$n.10
down_ip=10.99.$n.2

work=$(mktemp -d /tmp/harvane_netlab.XXXXXX)
pids=""
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null || true; done
    sleep 0.3
    "$link" down "$name" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM
inb() { ip netns exec "$B" "$@"; }

echo "Making ${size_mib} MiB of data and its torrent in $work ..."
mkdir -p "$work/seed"
head -c $((size_mib * 1048576)) /dev/urandom >"$work/seed/data.bin"
$py -c "
import libtorrent as lt, sys
fs = lt.file_storage(); lt.add_files(fs, sys.argv[1] + '/seed/data.bin')
t = lt.create_torrent(fs, 1048576, flags=lt.create_torrent.v1_only)
t.add_tracker(sys.argv[2])
lt.set_piece_hashes(t, sys.argv[1] + '/seed')
open(sys.argv[1] + '/t.torrent', 'wb').write(lt.bencode(t.generate()))
print(str(lt.torrent_info(sys.argv[1] + '/t.torrent').info_hash()))" \
    "$work" "http://$tracker_ip:6969/announce" >"$work/hash"
hash=$(cat "$work/hash")
cat "$work/seed/data.bin" >/dev/null # into the page cache

same() { cmp -s "$work/seed/data.bin" "$1" || { echo "DATA DIFFERS: $1"; exit 1; }; }
now() { date +%s.%N; }
rate() { awk -v a="$1" -v b="$2" -v m="$size_mib" 'BEGIN { printf "%.1f", m / (b - a) }'; }
# wait_until SECONDS COMMAND...: polls every 0.05 s; false on timeout.
wait_until() {
    limit=$1; shift
    i=0
    until "$@" >/dev/null 2>&1; do
        i=$((i + 1)); [ $i -lt $((limit * 20)) ] || return 1
        sleep 0.05
    done
}

# One row per downloader: "label r1 r2 ...".
results="$work/results"
: >"$results"
record() { echo "$1|$2|$3" >>"$results"; } # rtt label MiB/s

run_ours() {
    d=$work/ours
    rm -rf "$d"; mkdir -p "$d"
    (cd "$d" && exec ip netns exec "$B" "$back_end" --dir "$d" --bind "$down_ip" \
        --peer-port 6911 --admin-port 6912 --tracker-port 6913) >"$d.log" 2>&1 &
    bpid=$!
    pids="$pids $bpid"
    wait_until 30 grep -q '^admin port' "$d.log" || { echo "back end did not start"; cat "$d.log"; exit 1; }
    t0=$(now)
    inb "$zev" --admin 127.0.0.1:6912 open "$work/t.torrent" >/dev/null
    left() { inb "$zev" --admin 127.0.0.1:6912 --json status | grep -q "\"left\": 0,"; }
    wait_until 600 left || echo "our back end did not finish"
    t1=$(now)
    kill "$bpid" 2>/dev/null || true
    wait "$bpid" 2>/dev/null || true
    same "$(find "$d" -name data.bin | head -1)"
    record "$1" "Harvane (zev_client_back_end)" "$(rate "$t0" "$t1")"
}

run_libtorrent() {
    d=$work/lt
    rm -rf "$d"; mkdir -p "$d"
    t0=$(now)
    inb $py "$peer" --torrent "$work/t.torrent" --save "$d" --listen "$down_ip:6921" \
        --connect "$seed_ip:6901" --exit-on-finish --timeout 600 >"$d.log" 2>&1 ||
        { echo "libtorrent failed"; tail -3 "$d.log"; }
    t1=$(now)
    same "$d/data.bin"
    record "$1" "python3-libtorrent" "$(rate "$t0" "$t1")"
}

# aria2c keeps a short fixed queue: at 100 ms it runs below 1 MiB/s, so it
# stops after ARIA2_SECONDS (default 60) and its rate is what its last
# progress line says it had by then.
run_aria2() {
    d=$work/aria2
    rm -rf "$d"; mkdir -p "$d"
    t0=$(now)
    status=0
    timeout "${ARIA2_SECONDS:-60}" ip netns exec "$B" aria2c --dir="$d" --seed-time=0 \
        --enable-dht=false --enable-dht6=false --bt-enable-lpd=false \
        --enable-peer-exchange=false --bt-require-crypto=false --listen-port=6931 \
        --summary-interval=0 --console-log-level=warn --file-allocation=none \
        --bt-stop-timeout=600 "$work/t.torrent" >"$d.log" 2>&1 || status=$?
    t1=$(now)
    if [ "$status" = 0 ]; then
        same "$d/data.bin"
        record "$1" "aria2c" "$(rate "$t0" "$t1")"
    elif [ "$status" = 124 ]; then
        got=$(grep -o '[0-9.]*MiB/[0-9.]*MiB' "$d.log" | tail -1 | cut -d M -f 1)
        record "$1" "aria2c" "$(awk -v a="$t0" -v b="$t1" -v g="${got:-0}" 'BEGIN { printf "%.1f", g / (b - a) }')"
    else
        echo "aria2c failed"; tail -3 "$d.log"
    fi
}

run_iperf() {
    ip netns exec "$A" iperf3 -s -1 -B "$seed_ip" -p 5201 >"$work/iperf_s.log" 2>&1 &
    spid=$!
    pids="$pids $spid"
    sleep 0.5
    inb iperf3 -c "$seed_ip" -p 5201 -t 8 -J >"$work/iperf.json" 2>&1 || true
    wait "$spid" 2>/dev/null || true
    mib=$($py -c "
import json, sys
e = json.load(open(sys.argv[1]))['end']['sum_received']
print('%.1f' % (e['bytes'] / e['seconds'] / 1048576))" "$work/iperf.json" 2>/dev/null || echo 0)
    record "$1" "iperf3, one TCP stream (ceiling)" "$mib"
}

for rtt in $rtts; do
    echo "== RTT $rtt ms"
    "$link" up "$name" $((rtt / 2)) "$n" >/dev/null
    echo "ping: $("$link" ping "$name" 5)"
    mkdir -p "$work/tracker"
    echo "$hash" >"$work/tracker/whitelist"
    printf 'listen.tcp %s:6969\nlisten.udp %s:6969\naccess.whitelist /whitelist\ntracker.rootdir %s\n' \
        "$tracker_ip" "$tracker_ip" "$work/tracker" >"$work/tracker/opentracker.conf"
    ip netns exec "$A" opentracker -f "$work/tracker/opentracker.conf" >"$work/tracker.log" 2>&1 &
    tpid=$!
    pids="$pids $tpid"
    mkfifo "$work/seed.in"
    ip netns exec "$A" $py "$peer" --torrent "$work/t.torrent" --listen "$seed_ip:6901" \
        --save "$work/seed" --timeout 3600 <"$work/seed.in" >"$work/seed.log" 2>&1 &
    seedpid=$!
    pids="$pids $seedpid"
    exec 7>"$work/seed.in"
    wait_until 60 grep -q '^ready' "$work/seed.log" || { echo "seed did not start"; exit 1; }
    r=1
    while [ $r -le "$rounds" ]; do
        run_iperf "$rtt"
        run_ours "$rtt"
        run_libtorrent "$rtt"
        run_aria2 "$rtt"
        tail -4 "$results" | sed "s/^/round $r: /"
        r=$((r + 1))
    done
    exec 7>&-
    kill "$seedpid" "$tpid" 2>/dev/null || true
    wait "$seedpid" "$tpid" 2>/dev/null || true
    rm -f "$work/seed.in"
    "$link" down "$name" >/dev/null
done

echo
echo "${size_mib} MiB torrent, 1 MiB pieces, one python3-libtorrent seed over a delayed link"
echo "| RTT | downloader                        | MiB/s per round      | median |"
echo "|-----|-----------------------------------|----------------------|--------|"
awk -F'|' '
    { key = $1 "|" $2; if (!(key in seen)) { seen[key] = 1; order[++k] = key }
      v[key] = v[key] (v[key] == "" ? "" : " ") $3; c[key]++; x[key, c[key]] = $3 }
    END {
        for (i = 1; i <= k; i++) {
            key = order[i]; split(key, p, "|"); m = c[key]
            for (a = 1; a <= m; a++) s[a] = x[key, a] + 0
            for (a = 1; a <= m; a++) for (b = a + 1; b <= m; b++) if (s[b] < s[a]) { t = s[a]; s[a] = s[b]; s[b] = t }
            med = m % 2 ? s[(m + 1) / 2] : (s[m / 2] + s[m / 2 + 1]) / 2
            printf "| %3s | %-33s | %-20s | %6.1f |\n", p[1], p[2], v[key], med
        }
    }' "$results"
