#!/bin/sh
# Time to find a torrent's peers, and the datagrams the lookup sends, in a
# local DHT of 50 python3-libtorrent nodes (tests/engine/lt_dht.py) where a
# libtorrent seed announced the torrent: a fresh node of ours
# (bench_dht_lookup) and a fresh libtorrent session in alternating rounds,
# each on a loopback address of its own; then the memory of 100 000 stored
# peers. Run it in a network namespace of its own:
#   unshare -n sh -c 'ip link set lo up; bench/dht_lookup.sh build 3'
set -eu
build=${1:-build}
rounds=${2:-3}
nodes=${NODES:-50}
root=$(cd "$(dirname "$0")/.." && pwd)
bench=$build/bench/bench_dht_lookup
work=$(mktemp -d /tmp/harvane-dht-bench.XXXXXX)
echo "work folder $work" >&2
lt_pid=
cleanup() {
    [ -n "$lt_pid" ] && kill "$lt_pid" 2>/dev/null || true
    [ -n "$lt_pid" ] && wait "$lt_pid" 2>/dev/null || true
    [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT INT TERM

head -c 1000000 /dev/urandom >"$work/data.bin"
hash=$(cd "$work" && /usr/bin/python3 -c "
import libtorrent as lt
fs = lt.file_storage(); lt.add_files(fs, 'data.bin')
t = lt.create_torrent(fs, 65536, flags=lt.create_torrent.v1_only); lt.set_piece_hashes(t, '.')
open('t.torrent', 'wb').write(lt.bencode(t.generate()))
print(lt.torrent_info('t.torrent').info_hashes().v1)")

mkfifo "$work/in"
/usr/bin/python3 "$root/tests/engine/lt_dht.py" --nodes "$nodes" --first 127.0.60.10 \
    --seed "$work/t.torrent" --seed-dir "$work" --timeout 900 <"$work/in" >"$work/lt.log" 2>&1 &
lt_pid=$!
exec 3>"$work/in"
# The swarm settles: every node knows a few others.
i=0
while [ $i -lt 600 ]; do
    n=$(grep '^nodes' "$work/lt.log" | tail -n 1 | cut -d' ' -f2)
    [ -n "$n" ] && [ "$n" -ge 3 ] && break
    sleep 0.1
    i=$((i + 1))
done
sleep 3
boot=127.0.60.10:6881,127.0.60.11:6881

echo "round  who     join_s  first_s  done_s  peers  datagrams"
r=1
while [ $r -le "$rounds" ]; do
    line=$(taskset -c 1 "$bench" --lookup "$hash" --bind "127.0.61.$r" --port 6881 \
        --bootstrap "$boot" || true)
    set -- $line
    printf "%-6s %-7s %6s  %7s  %6s  %5s  %9s\n" "$r" ours "${2:--}" "${3:--}" "${4:--}" "${5:--}" "${6:--}"
    before=$(grep -c '^theirs' "$work/lt.log" || true)
    echo "lookup $hash" >&3
    i=0
    while [ $i -lt 1200 ] && [ "$(grep -c '^theirs' "$work/lt.log" || true)" -le "$before" ]; do
        sleep 0.1
        i=$((i + 1))
    done
    set -- $(grep '^theirs' "$work/lt.log" | tail -n 1)
    printf "%-6s %-7s %6s  %7s  %6s  %5s  %9s\n" "$r" libtorrent "${2:--}" - "${3:--}" "${4:--}" "${5:--}"
    r=$((r + 1))
done
exec 3>&-
echo
"$bench" --store 100000
